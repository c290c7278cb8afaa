/*
 * Tests the project window's own rules against an offline service graph, scripted presenters and a
 * review factory that only counts calls. Fixture builds the window. Its helpers create a project,
 * import clips, or start a cancellable run through window.run, and each step waits for the window
 * to go idle before labels and buttons are read. Other tests feed built snapshots through run to
 * check status lines, enable rules, recovery notices and the completion sheet. Stop, quit and
 * close handling is checked against FakeReview's delayed termination and FakeExport's settable
 * export state.
 */
#include "MorvaneMac/Windows/ProjectWindow.h"

#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMac/Windows/SequenceTableController.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace morvane {
namespace {

using test::mediaFixture;

std::string text(const QLabel* label) { return label->text().toStdString(); }

// A clip of `seconds` at `rate` frames a second with a tone of its own, so
// every clip has its own fingerprint. Without a capture time the import
// orders clips by when their files were made, which for shared fixtures is
// whenever some test first asked for them.
std::filesystem::path clip(const std::string& name, int rate, int frequency, const std::string& size = "320x240",
                           const std::string& captured = "") {
    // Each clip lasts one second. When captured is given, the extra flags write it as the file's
    // creation date metadata, and the import then orders clips by that date.
    return mediaFixture(name, "-f lavfi -i testsrc=size=" + size + ":rate=" + std::to_string(rate) +
                                  " -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                  ":sample_rate=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest" +
                                  (captured.empty() ? std::string()
                                                    : " -movflags use_metadata_tags "
                                                      "-metadata com.apple.quicktime.creationdate=" + captured));
}

// Stands in for the review window: records what the project window asks.
struct ReviewLog {
    // Each counter counts one kind of call on a FakeReview. The log is shared by the factory and
    // every review it makes, so the counts outlive a review the window discards.
    int opened = 0;
    int raised = 0;
    int refreshed = 0;
    int closed = 0;
    int cancelled = 0;
    int prepared = 0;
    // Every export handle passed to openReview, in order, so a reopened review can be checked to
    // reuse the same controller.
    std::vector<std::shared_ptr<ExportHandle>> exportsSeen;
};

class FakeExport final : public ExportHandle {
public:
    explicit FakeExport(std::filesystem::path package) : package_(std::move(package)) {}
    const std::filesystem::path& package() const override { return package_; }
    // exporting is set directly by a test; cancelExport clears it and counts the call.
    bool isExporting() const override { return exporting; }
    void cancelExport() override { exporting = false; ++cancels; }
    bool exporting = false;
    int cancels = 0;

private:
    std::filesystem::path package_;
};

class FakeReview final : public ReviewWindowHandle {
public:
    FakeReview(std::filesystem::path package, std::shared_ptr<ReviewLog> log) : package_(std::move(package)), log_(log) {}
    const std::filesystem::path& package() const override { return package_; }
    bool isOpen() const override { return open_; }
    void raise() override { ++log_->raised; }
    void refresh() override { ++log_->refreshed; }
    void close() override {
        open_ = false;
        ++log_->closed;
    }
    // Always reports a running task, so every termination check sees work in the review.
    bool isTaskRunning() const override { return true; }
    void cancelTask() override { ++log_->cancelled; }
    void prepareForTermination(std::function<void()> done) override {
        // Ends later, as a real session end on the store queue does.
        QTimer::singleShot(20, [log = log_, done = std::move(done)] {
            // prepared is incremented before done runs, so a reply callback can check that the
            // review finished preparing first.
            ++log->prepared;
            done();
        });
    }
    // Marks the review closed without counting a close, as when the user closes it, so the
    // window's next request must make a new review.
    void closeByUser() { open_ = false; }

private:
    std::filesystem::path package_;
    std::shared_ptr<ReviewLog> log_;
    bool open_ = true;
};

class FakeFactory final : public ReviewWindowFactory {
public:
    std::shared_ptr<ReviewLog> log = std::make_shared<ReviewLog>();
    // A pointer to the most recent review, which the window owns through the returned unique_ptr;
    // it does not own the review.
    FakeReview* last = nullptr;
    std::shared_ptr<ExportHandle> makeExportController(const std::filesystem::path& package,
                                                       std::shared_ptr<DesktopProjectService>) override {
        return std::make_shared<FakeExport>(package);
    }
    std::unique_ptr<ReviewWindowHandle> openReview(const std::filesystem::path& package,
                                                   std::shared_ptr<DesktopProjectService>,
                                                   std::shared_ptr<ExportHandle> exports,
                                                   ReviewWindowCallbacks) override {
        ++log->opened;
        log->exportsSeen.push_back(exports);
        auto review = std::make_unique<FakeReview>(package, log);
        last = review.get();
        return review;
    }
};

// Members are built in declaration order: the folder before the graph that uses it, and the
// presenters and factory before the window that takes them.
struct Fixture {
    test::TemporaryDirectory folder;
    std::shared_ptr<ServiceGraph> graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters presenters;
    std::shared_ptr<FakeFactory> reviews = std::make_shared<FakeFactory>();
    ProjectWindow window{graph, presenters.presenters(), reviews};
    // Points into the window, so it is valid only while window lives.
    ProjectWindowContent& content = *window.content();

    // ASSERT in a void helper returns only from the helper, so after a timeout the test goes on
    // with the failure recorded.
    void waitIdle() { ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000)); }

    void create(const std::string& name = "Talk") {
        // The queued path answers the save panel that createProject asks for, and the name becomes
        // the project title.
        presenters.panels->paths.push_back(folder / (name + ".morvane"));
        window.createProject();
        waitIdle();
        ASSERT_TRUE(window.snapshot().has_value());
    }

    void add(const std::vector<std::filesystem::path>& files) {
        // One queued file list answers the open panel that importClips asks for.
        presenters.panels->fileLists.push_back(files);
        window.importClips();
        waitIdle();
        ASSERT_TRUE(window.snapshot()->sequence.has_value()) << text(content.detail);
    }

    // A tracked run that works until the window stops it, as a transcription
    // does; returns once it has started.
    void runUntilStopped(const std::string& status, DiagnosticCode code, bool analysis) {
        // The flag is held by a shared pointer because the work runs on another thread and may
        // still read it after this helper returns.
        auto started = std::make_shared<std::atomic<bool>>(false);
        // The work returns the snapshot the window already shows, so the run leaves the display as
        // it was.
        const DesktopSnapshot shown = *window.snapshot();
        window.run(status, code, analysis, true, [shown, started] {
            *started = true;
            while (!TaskContext::isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The loop exits only once the window cancels the task, and checkCancellation then
            // reports that cancellation to the run.
            TaskContext::checkCancellation();
            return shown;
        });
        // Returning only after the work has started ensures the run is active before the caller
        // checks busy, status or tracking.
        ASSERT_TRUE(QTest::qWaitFor([&] { return started->load(); }, 60'000));
    }

    // Lists the file names in the current sequence order; it needs a snapshot with a sequence.
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& member : window.snapshot()->sequence->members) result.push_back(member.source.originalFilename);
        return result;
    }
};

// Lists button states in the order content.buttons() returns them, which the first test names in
// its comment.
std::vector<bool> enabled(const ProjectWindowContent& content) {
    std::vector<bool> result;
    for (auto* button : content.buttons()) result.push_back(button->isEnabled());
    return result;
}

TEST(ProjectWindowTests, WithoutAProjectOnlyNewOpenAndSettingsWork) {
    Fixture f;
    // new, open, import, up, down, relink, confirm, review, backup, recovery, settings, transcribe, analyse, cleanup
    EXPECT_EQ(enabled(f.content), (std::vector<bool>{true, true, false, false, false, false, false, false, false, false,
                                                     true, false, false, false}));
    // The Doubao provider is configured: nothing to retry.
    EXPECT_TRUE(f.content.cleanupButton->isHidden());
    EXPECT_TRUE(f.content.transcriptionPanel->isHidden());
    EXPECT_EQ(f.window.windowTitle().toStdString(), "kestrove \u2014 Recording sequence");
    EXPECT_EQ(text(f.content.status), "No project open");

    // Actions that need a project do nothing.
    f.window.moveUp();
    f.window.confirm();
    f.window.importClips();
    f.window.reviewTranscript();
    EXPECT_FALSE(f.window.busy());
    // No open panel was requested, so importClips did not even ask for files without a project.
    EXPECT_TRUE(f.presenters.panels->openRequests.empty());
}

TEST(ProjectWindowTests, CreateAddMoveAndTheEnableRules) {
    Fixture f;
    // A cancelled save panel changes nothing.
    f.window.createProject();
    EXPECT_FALSE(f.window.snapshot().has_value());
    ASSERT_EQ(f.presenters.panels->saveRequests.size(), 1u);
    EXPECT_EQ(f.presenters.panels->saveRequests[0].defaultName.toStdString(), "Untitled.morvane");

    f.create();
    EXPECT_EQ(text(f.content.title), "Talk");
    EXPECT_EQ(text(f.content.status), "Project ready \u2014 add your clips");
    EXPECT_EQ(text(f.content.detail), (f.folder / "Talk.morvane").string());
    EXPECT_TRUE(f.content.importButton->isEnabled());
    EXPECT_FALSE(f.content.confirmButton->isEnabled());

    // Three one-second clips with different tones, so each has its own fingerprint.
    f.add({clip("a.mov", 30, 300), clip("b.mov", 30, 400), clip("c.mov", 30, 500)});
    ASSERT_EQ(f.names().size(), 3u);
    EXPECT_TRUE(f.content.confirmButton->isEnabled());
    EXPECT_FALSE(f.content.transcribeButton->isEnabled());
    // rfind at position 0 checks that the status begins with Revision, whatever the number after
    // it.
    EXPECT_EQ(text(f.content.status).rfind("Revision ", 0), 0u);

    // The last row: down is off, up and relink on.
    f.content.table->selectRow(2);
    EXPECT_FALSE(f.content.downButton->isEnabled());
    EXPECT_TRUE(f.content.upButton->isEnabled());
    EXPECT_TRUE(f.content.relinkButton->isEnabled());
    // The last row's name is kept so the move can be checked by name rather than by index.
    const std::string moved = f.names()[2];
    f.window.moveUp();
    f.waitIdle();
    EXPECT_EQ(f.names()[1], moved);
    EXPECT_EQ(f.window.tableController()->selectedRow(), 1);
    // Moving the first row up does nothing.
    f.content.table->selectRow(0);
    const auto before = f.names();
    f.window.moveUp();
    // Not busy right after the call, so moving the first row up starts no task at all.
    EXPECT_FALSE(f.window.busy());
    EXPECT_EQ(f.names(), before);

    // Every clip left out: confirm is off.
    for (int row = 0; row < 3; ++row) {
        f.window.setClip(row, false);
        f.waitIdle();
    }
    EXPECT_FALSE(f.content.confirmButton->isEnabled());
    // Including any one clip is enough to turn confirm back on.
    f.window.setClip(1, true);
    f.waitIdle();
    EXPECT_TRUE(f.content.confirmButton->isEnabled());

    f.window.confirm();
    f.waitIdle();
    EXPECT_EQ(f.window.snapshot()->sequence->status, RecordingSequence::Status::confirmed);
    EXPECT_TRUE(f.content.transcribeButton->isEnabled());
    // Right after confirming, with no transcript, only transcribe becomes available; analysis and
    // review stay off.
    EXPECT_FALSE(f.content.analyzeButton->isEnabled());
    EXPECT_FALSE(f.content.reviewButton->isEnabled());
}

TEST(ProjectWindowTests, IncompatibleClipsAreListedWithoutADiagnosticsEntry) {
    Fixture f;
    f.create();
    // The store's check compares picture sizes, not frame rates, so the odd
    // clip differs in both. It was recorded second, so "a.mov" is the
    // reference the odd one is measured against.
    const auto odd = clip("odd.mov", 25, 450, "640x360", "2026-03-14T10:05:00+0000");
    f.add({clip("a.mov", 30, 300, "320x240", "2026-03-14T10:00:00+0000"), odd});
    // Captured before confirming, so the test can show that the refusal adds no diagnostics entry.
    const std::string logBefore = ReviewDiagnostics::reportText();
    f.window.confirm();
    f.waitIdle();
    EXPECT_EQ(text(f.content.status), "Sequence not confirmed \u2014 some clips do not match or cannot be found");
    const std::string detail = text(f.content.detail);
    EXPECT_NE(detail.find(odd.filename().string()), std::string::npos) << detail;
    // The advice follows the list of clips after a newline.
    EXPECT_NE(detail.find("\nLeave those clips out or add matching originals, then try again."), std::string::npos);
    EXPECT_EQ(ReviewDiagnostics::reportText(), logBefore);
    // The refusal appears only in the window's labels, never as an alert, and the sequence stays a
    // draft.
    EXPECT_TRUE(f.presenters.alerts->shown.empty());
    EXPECT_EQ(f.window.snapshot()->sequence->status, RecordingSequence::Status::draft);
}

TEST(ProjectWindowTests, AStaleRevisionIsReportedWithTheActionsCode) {
    Fixture f;
    f.create();
    f.add({clip("a.mov", 30, 300), clip("b.mov", 30, 400)});
    // Another road moves the package on behind the window's back.
    const auto shown = *f.window.snapshot();
    // Revising with the two members swapped moves the package to a newer revision while the window
    // still holds the old one.
    f.graph->service->revise(shown.project, *shown.sequence, {shown.sequence->members[1].source.id,
                                                              shown.sequence->members[0].source.id}, {});
    f.content.table->selectRow(0);
    // moveDown works from the stale revision, so the service refuses it and the window shows the
    // sequence error's code.
    f.window.moveDown();
    f.waitIdle();
    EXPECT_EQ(text(f.content.status), "Couldn\u2019t complete this action");
    EXPECT_NE(text(f.content.detail).find("\n[project.sequence \u00B7 RecordingSequenceError.staleRevision]"),
              std::string::npos)
        << text(f.content.detail);
    // The shown project stays and the window works on.
    EXPECT_EQ(f.window.snapshot()->sequence->id, shown.sequence->id);
    // New stays enabled, so the refusal did not leave the window stuck busy.
    EXPECT_TRUE(f.content.newButton->isEnabled());
}

TEST(ProjectWindowTests, RelinkingAnotherVideoIsRefused) {
    Fixture f;
    f.create();
    const auto original = clip("a.mov", 30, 300);
    f.add({original});
    f.content.table->selectRow(0);
    // The queued path answers the relink panel with a different video, whose tone differs from the
    // original, so the check refuses it.
    f.presenters.panels->paths.push_back(clip("other.mov", 30, 900));
    f.window.relinkSelectedClip();
    f.waitIdle();
    // The relink panel is titled after the file being looked for.
    ASSERT_EQ(f.presenters.panels->openRequests.back().title.toStdString(), "Find " + original.filename().string());
    EXPECT_EQ(f.presenters.panels->openRequests.back().prompt.toStdString(), "Check and relink");
    EXPECT_EQ(text(f.content.status), "Couldn\u2019t complete this action");
    EXPECT_NE(text(f.content.detail).find("[project.relink \u00B7 SourceRelinkFailure."), std::string::npos)
        << text(f.content.detail);
}

TEST(ProjectWindowTests, AnOpenFailureKeepsTheLastProject) {
    Fixture f;
    f.create();
    // The path is never created, so opening fails.
    f.window.open(f.folder / "nothing-here.morvane");
    f.waitIdle();
    EXPECT_EQ(text(f.content.status), "Couldn\u2019t complete this action");
    EXPECT_NE(text(f.content.detail).find("[project.open \u00B7 "), std::string::npos);
    // The failed open leaves the last project on show.
    EXPECT_EQ(f.window.snapshot()->project.name, "Talk");
}

TEST(ProjectWindowTests, BackupAndRecoveryTexts) {
    Fixture f;
    f.create();
    // A copy in the project folder is imported so it can be deleted later to make the clip
    // missing, without touching the shared fixture.
    const auto copy = f.folder / "kept.mov";
    std::filesystem::copy_file(clip("a.mov", 30, 300), copy);
    f.add({copy});
    f.presenters.panels->paths.push_back(f.folder / "Copy.morvane");
    f.window.backupProject();
    f.waitIdle();
    // The default backup name is the project name followed by Backup.
    EXPECT_EQ(f.presenters.panels->saveRequests.back().defaultName.toStdString(), "Talk Backup.morvane");
    EXPECT_EQ(text(f.content.status), "Project backup saved");
    EXPECT_EQ(text(f.content.detail), (f.folder / "Copy.morvane").string() +
                                          "\nThe backup holds the project data only. Keep your original clips "
                                          "separately.");
    // Onto a package that exists: refused.
    f.presenters.panels->paths.push_back(f.folder / "Copy.morvane");
    f.window.backupProject();
    f.waitIdle();
    EXPECT_EQ(text(f.content.status), "Backup not saved");
    EXPECT_NE(text(f.content.detail).find("[project.backup \u00B7 "), std::string::npos);

    // Removing the copy makes the imported clip missing, which the recovery report then lists.
    std::filesystem::remove(copy);
    std::string report;
    // onShow runs as each alert is presented and reads the recoveryReport label from its accessory
    // widget; report stays empty when there is none.
    f.presenters.alerts->onShow = [&](const AlertRequest& request) {
        if (auto* label = request.accessory ? request.accessory->findChild<QLabel*>("recoveryReport") : nullptr) {
            report = label->text().toStdString();
        }
    };
    f.window.showRecovery();
    f.waitIdle();
    ASSERT_EQ(f.presenters.alerts->shown.size(), 1u);
    EXPECT_EQ(f.presenters.alerts->shown[0].message.toStdString(), "Project recovery status");
    // kept.mov is listed as missing because its file was removed above, and the project has no
    // exports.
    EXPECT_EQ(report,
              "The project file holds your transcript, AI results and edits. Your original clips stay where they are "
              "and are not copied.\n\n"
              "Temporary files are present. They can be deleted safely; Kestrove recreates them when needed.\n\n"
              "Missing prepared audio files: 0. They are recreated when needed; nothing starts on its own.\n\n"
              "Doubao receives audio directly, so there is no uploaded file to delete afterwards; this says nothing "
              "about the provider\u2019s own logs. To finish an interrupted transcription, choose Transcribe with "
              "Doubao again: finished clips are reused and nothing resumes on its own.\n\n"
              "Clip cannot be used: kept.mov (missing)\n\n"
              "No saved exports.");
    EXPECT_FALSE(f.window.busy());
}

TEST(ProjectWindowTests, ASecondActionWhileBusyIsDroppedAndStopShowsWhatThePackageSaved) {
    Fixture f;
    f.create();
    // A run with the transcription code and the tracking flag counts as cloud work until it is
    // stopped.
    f.runUntilStopped("First", DiagnosticCode::projectTranscribe, false);
    EXPECT_EQ(f.window.activeCloudWork(), "Transcription is still running");
    f.window.run("Second", DiagnosticCode::projectOpen, false, false, [] { return DesktopSnapshot{}; });
    // The status keeps the first run's text and New stays off, so the first run is still the one
    // in charge.
    EXPECT_EQ(text(f.content.status), "First");
    EXPECT_FALSE(f.content.newButton->isEnabled());

    // Records of the run: an older one is dropped, an equal one and another
    // run's are shown.
    TranscriptionProgress progress;
    progress.runID = "run-1";
    progress.phase = TranscriptionProgress::Phase::transcribing;
    progress.totalClips = 3;
    progress.completedClips = 1;
    // Audio lengths are in microseconds, so 1,000,000 of 3,000,000 is a third of the audio.
    progress.totalAudioUS = 3'000'000;
    progress.completedAudioUS = 1'000'000;
    progress.startedAt = 100;
    progress.updatedAt = 200;
    // Progress is posted to the window's thread, so the test must wait for it to arrive.
    f.window.postProgress(progress);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.transcriptionProgress().has_value(); }, 60'000));
    EXPECT_NE(text(f.content.transcriptionTitle).find("1 of 3 clips saved"), std::string::npos);
    EXPECT_FALSE(f.content.transcriptionPanel->isHidden());
    EXPECT_TRUE(f.content.cancelTranscription->isEnabled());
    auto older = progress;
    // An updatedAt of 150 is before the shown record's 200, so this record is dropped and
    // completedClips stays 1.
    older.updatedAt = 150;
    older.completedClips = 0;
    f.window.postProgress(older);
    // Posted events run in order: once this one has, the older record has.
    bool delivered = false;
    QMetaObject::invokeMethod(&f.window, [&] { delivered = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered; }, 60'000));
    EXPECT_EQ(f.window.transcriptionProgress()->completedClips, 1);
    auto other = older;
    // A different runID is shown although its updatedAt is older, because the age check applies
    // only within one run.
    other.runID = "run-2";
    f.window.postProgress(other);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.transcriptionProgress()->runID == "run-2"; }, 60'000));
    // Switching back to run-1 also takes effect, since it is again a run other than the one shown.
    f.window.postProgress(progress);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.window.transcriptionProgress()->runID == "run-1"; }, 60'000));

    const std::string logBefore = ReviewDiagnostics::reportText();
    f.window.stopTranscription();
    EXPECT_EQ(text(f.content.status), "Stopping transcription. Finished clips are kept\u2026");
    // Cancel is disabled while stopping, so a second stop cannot be sent.
    EXPECT_FALSE(f.content.cancelTranscription->isEnabled());
    f.waitIdle();
    // The stopped sentence counts what the package saved, and nothing was.
    EXPECT_EQ(text(f.content.status),
              "Transcription stopped. Completed clips are saved. Transcribe again to continue with the unfinished "
              "clips.");
    // Stopping clears the progress record and the cloud-work tracking, and writes nothing to
    // diagnostics.
    EXPECT_FALSE(f.window.transcriptionProgress().has_value());
    EXPECT_EQ(ReviewDiagnostics::reportText(), logBefore);
    EXPECT_FALSE(f.window.activeCloudWork().has_value());
    EXPECT_FALSE(f.window.trackingTranscription());
}

TEST(ProjectWindowTests, StoppedMessageAndInterruptionWarnings) {
    // With no progress record the sentence stays general; with counts it names them, for example 3
    // of 8.
    EXPECT_EQ(ProjectWindow::stoppedMessage(std::nullopt),
              "Transcription stopped. Completed clips are saved. Transcribe again to continue with the unfinished "
              "clips.");
    TranscriptionProgress progress;
    progress.completedClips = 3;
    progress.totalClips = 8;
    EXPECT_EQ(ProjectWindow::stoppedMessage(progress),
              "Transcription stopped. 3 of 8 clips saved. Transcribe again to continue with the unfinished clips.");

    // With neither running work nor an export the result is nullopt. An export alone gives its own
    // sentence, work alone gains a full stop, and both are joined with ", and an export is still
    // rendering."
    EXPECT_EQ(ProjectWindow::interruptionWarning(std::nullopt, false), std::nullopt);
    EXPECT_EQ(ProjectWindow::interruptionWarning(std::nullopt, true), "An export is still rendering.");
    EXPECT_EQ(ProjectWindow::interruptionWarning("Transcription is still running", false),
              "Transcription is still running.");
    EXPECT_EQ(ProjectWindow::interruptionWarning("Transcription and the AI Rough Cut request are still running", true),
              "Transcription and the AI Rough Cut request are still running, and an export is still rendering.");
}

TEST(ProjectWindowTests, ReviewIsRaisedWhileOpenAndRemadeWithTheSameExportsAfterClosing) {
    Fixture f;
    f.create();
    // No transcript yet; the review opens all the same when asked directly.
    f.window.reviewTranscript();
    f.window.reviewTranscript();
    EXPECT_EQ(f.reviews->log->opened, 1);
    EXPECT_EQ(f.reviews->log->raised, 2);
    EXPECT_EQ(f.reviews->log->refreshed, 2);
    // closeByUser makes isOpen false, so the next request builds a new review.
    f.reviews->last->closeByUser();
    f.window.reviewTranscript();
    EXPECT_EQ(f.reviews->log->opened, 2);
    ASSERT_EQ(f.reviews->log->exportsSeen.size(), 2u);
    // The new review gets the same export controller as the first one.
    EXPECT_EQ(f.reviews->log->exportsSeen[0], f.reviews->log->exportsSeen[1]);
}

TEST(ProjectWindowTests, QuitAsksAboutRunningWorkAndAwaitsTheReview) {
    Fixture f;
    f.create();
    f.window.reviewTranscript();
    // The window's export controller comes from FakeFactory::makeExportController, which makes
    // FakeExport objects.
    auto* exports = static_cast<FakeExport*>(f.window.exportController().get());
    exports->exporting = true;

    // Keep Running (the default) cancels the quit and stops nothing.
    bool replied = false;
    // With no queued answer the alert takes Keep Running, so confirmTermination returns false and
    // cancels nothing.
    EXPECT_FALSE(f.window.confirmTermination([&] { replied = true; }));
    ASSERT_EQ(f.presenters.alerts->shown.size(), 1u);
    EXPECT_EQ(f.presenters.alerts->shown[0].message.toStdString(), "An export is still rendering.");
    EXPECT_EQ(f.presenters.alerts->shown[0].buttons, (QStringList{"Keep Running", "Stop and Quit"}));
    EXPECT_EQ(exports->cancels, 0);

    // 1001 picks the second button, Stop and Quit.
    f.presenters.alerts->answers.push_back(1001);
    // True lets the quit proceed. The export and the review task are cancelled at once, and
    // replied becomes true only if the review's delayed prepareForTermination has already counted
    // itself.
    EXPECT_TRUE(f.window.confirmTermination([&] { replied = f.reviews->log->prepared == 1; }));
    EXPECT_EQ(exports->cancels, 1);
    EXPECT_EQ(f.reviews->log->cancelled, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return replied; }, 60'000));
}

TEST(ProjectWindowTests, CloseMidRunAsksWithStopAndClose) {
    Fixture f;
    f.create();
    // With the analysis flag set, the warning names both the transcription and the AI Rough Cut
    // request.
    f.runUntilStopped("Running", DiagnosticCode::projectAnalyze, true);
    f.window.show();
    // close() returns false because the window ignored the close event after the default Keep
    // Running answer, and the run goes on.
    EXPECT_FALSE(f.window.close());
    ASSERT_EQ(f.presenters.alerts->shown.size(), 1u);
    EXPECT_EQ(f.presenters.alerts->shown[0].message.toStdString(),
              "Transcription and the AI Rough Cut request are still running.");
    EXPECT_EQ(f.presenters.alerts->shown[0].buttons, (QStringList{"Keep Running", "Stop and Close"}));
    EXPECT_TRUE(f.window.busy());

    f.presenters.alerts->answers.push_back(1001);
    EXPECT_TRUE(f.window.close());
    f.waitIdle();
    // Only the second close showed a further alert; none appears while the stopped run winds down.
    EXPECT_EQ(f.presenters.alerts->shown.size(), 2u);
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

TEST(ProjectWindowTests, SnapshotToolSavesTheFourProjectWindowStates) {
    test::TemporaryDirectory folder;
    // Runs the snapshot tool as a separate process on the offscreen platform with its output
    // discarded, and requires exit status 0.
    ASSERT_EQ(test::runCommand("QT_QPA_PLATFORM=offscreen '" MORVANE_UI_SNAPSHOT "' --window project --fixture " +
                               test::shellQuoted(folder / "fixture") + " --out " + test::shellQuoted(folder / "shots") +
                               " >/dev/null 2>&1"),
              0);
    std::vector<QImage> images;
    for (const char* name : {"project-window-empty.png", "project-window-clips.png", "project-window-incompatible.png",
                             "project-window-stopped.png"}) {
        images.emplace_back(QString::fromStdString((folder / "shots" / name).string()));
        EXPECT_FALSE(images.back().isNull()) << name;
    }
    // Each image must differ from the one before it, so each state draws something new; images
    // further apart are not compared.
    for (size_t i = 1; i < images.size(); ++i) EXPECT_NE(images[i - 1], images[i]);
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// Builds a snapshot for a package under /projects/ named after the package. A sequence with
// revision 4 is added only when members are given, so made(name) alone has none.
DesktopSnapshot made(const std::string& package, std::vector<SequenceMember> members = {},
                     RecordingSequence::Status status = RecordingSequence::Status::draft) {
    DesktopSnapshot snapshot;
    snapshot.project.packageURL = "/projects/" + package;
    snapshot.project.name = package;
    if (!members.empty()) {
        RecordingSequence sequence;
        sequence.id = SequenceRevisionID("revision");
        sequence.revisionNumber = 4;
        sequence.status = status;
        sequence.members = std::move(members);
        snapshot.sequence = std::move(sequence);
    }
    return snapshot;
}

// Builds a member whose id and file name come from id, for example "a" and "a.mov", with the given
// availability.
SequenceMember made(const std::string& id, SourceClipLocation::Availability availability) {
    SequenceMember member;
    member.source.id = SourceClipID(id);
    member.source.originalFilename = id + ".mov";
    member.location.availability = availability;
    return member;
}

// Shows `snapshot` as if an action had returned it.
void show(Fixture& f, DesktopSnapshot snapshot, bool notify = false) {
    // The work returns snapshot at once. The wait and the event processing let the result's
    // labels, buttons and any alert be handled before the test reads them. notify goes in as run's
    // third flag, which the completion-sheet test sets.
    f.window.run("Working", DiagnosticCode::projectOpen, notify, false, [snapshot] { return snapshot; });
    f.waitIdle();
    QApplication::processEvents();
}

TEST(ProjectWindowTests, TheRecoveryNoticeSurvivesAnActionOnTheSamePackageOnly) {
    Fixture f;
    auto opened = made("A.morvane");
    ExportRecoveryStatus missing;
    missing.id = ExportID("export-1");
    missing.availability = ExportRecoveryStatus::Availability::missing;
    ExportRecoveryStatus fine = missing;
    fine.availability = ExportRecoveryStatus::Availability::available;
    // One missing and one available export, so the notice counts only the missing one, giving (1).
    opened.recovery = ProjectRecoveryReport{true, 0, {missing, fine}};
    show(f, opened);
    EXPECT_EQ(text(f.content.recoveryNotice), "Saved exports need attention (1). See Recovery status.");
    // A snapshot of the same package without a report keeps the notice, and a different package
    // clears it.
    show(f, made("A.morvane"));
    EXPECT_EQ(text(f.content.recoveryNotice), "Saved exports need attention (1). See Recovery status.");
    show(f, made("B.morvane"));
    EXPECT_EQ(text(f.content.recoveryNotice), "");

    auto noCache = made("B.morvane");
    // A false first field in the report yields the notice about missing temporary files.
    noCache.recovery = ProjectRecoveryReport{false, 0, {}};
    show(f, noCache);
    EXPECT_EQ(text(f.content.recoveryNotice), "Some temporary files are missing. Your saved edits are intact. ");
}

TEST(ProjectWindowTests, UnavailableClipsInUseInTheStatusLines) {
    using Availability = SourceClipLocation::Availability;
    Fixture f;
    auto left = made("c", Availability::missing);
    left.isIncluded = false;
    // a and b cannot be found, c is missing but left out, and d is available. That gives 3 clips
    // in use, of which 2 cannot be found; an ambiguous location counts as not found.
    const std::vector<SequenceMember> members = {made("a", Availability::missing), made("b", Availability::ambiguous),
                                                 left, made("d", Availability::available)};
    show(f, made("A.morvane", members));
    EXPECT_EQ(text(f.content.status), "Revision 4 \u00B7 Draft \u00B7 3 clips in use");
    EXPECT_EQ(text(f.content.detail), "2 clips in use cannot be found. Relink them to preview or export the parts "
                                      "that need them; everything else still plays.");

    show(f, made("A.morvane", members, RecordingSequence::Status::confirmed));
    EXPECT_EQ(text(f.content.status), "Sequence confirmed \u2014 ready to transcribe");
    EXPECT_EQ(text(f.content.detail), "Choose Transcribe with Doubao to create the transcript. The rough cut does not "
                                      "start on its own. Some clips cannot be found. Relink them before previewing or "
                                      "exporting the parts that use them.");
    // The detail label's tooltip carries the same text as the label.
    EXPECT_EQ(f.content.detail->toolTip(), f.content.detail->text());
    // Confirmed without a transcript: transcribe on, analyse and review off;
    // with one all three.
    EXPECT_TRUE(f.content.transcribeButton->isEnabled());
    EXPECT_FALSE(f.content.analyzeButton->isEnabled());
    EXPECT_FALSE(f.content.reviewButton->isEnabled());
    auto transcribed = made("A.morvane", members, RecordingSequence::Status::confirmed);
    transcribed.project.state.currentTranscriptVersionID = TranscriptVersionID("t");
    show(f, transcribed);
    EXPECT_TRUE(f.content.analyzeButton->isEnabled());
    EXPECT_TRUE(f.content.reviewButton->isEnabled());
    // A superseded sequence with an included clip can be confirmed.
    show(f, made("A.morvane", members, RecordingSequence::Status::superseded));
    EXPECT_TRUE(f.content.confirmButton->isEnabled());
}

TEST(ProjectWindowTests, TheCompletionSheetOnlyWithATranscriptAndAnAICut) {
    Fixture f;
    auto transcriptOnly = made("A.morvane");
    transcriptOnly.project.state.currentTranscriptVersionID = TranscriptVersionID("t");
    // The notify flag is set but the snapshot has no AI cut, so no completion sheet appears.
    show(f, transcriptOnly, true);
    EXPECT_TRUE(f.presenters.alerts->shown.empty());

    auto both = transcriptOnly;
    both.project.state.currentAICleanCutID = CutVariantID("c");
    // 1001 chooses Later, so the sheet shows and the review is not opened.
    f.presenters.alerts->answers = {1001};
    show(f, both, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.presenters.alerts->shown.size() == 1; }, 60'000));
    EXPECT_EQ(f.presenters.alerts->shown[0].message.toStdString(), "Analysis complete");
    EXPECT_EQ(f.presenters.alerts->shown[0].buttons, (QStringList{"Review now", "Later"}));
    EXPECT_EQ(f.reviews->log->opened, 0);

    // 1000 chooses Review now, which opens the review. With an AI cut present, the analyze button
    // now offers to run the analysis again.
    f.presenters.alerts->answers = {1000};
    show(f, both, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.reviews->log->opened == 1; }, 60'000));
    EXPECT_EQ(f.content.analyzeButton->text().toStdString(), "Run analysis again\u2026");
}

TEST(ProjectWindowTests, TheCleanupButtonShowsForAnotherProvider) {
    Fixture f;
    EXPECT_TRUE(f.content.cleanupButton->isHidden());
    test::TemporaryDirectory otherFolder;
    auto graph = test::offlineServiceGraph(otherFolder);
    // A service whose transcription configuration names another provider, with the other arguments
    // null, makes the window show the cleanup button.
    graph->service = std::make_shared<DesktopProjectService>(nullptr, TranscriptionConfiguration{"fake", "m", "v", "en"},
                                                             nullptr, nullptr, nullptr, nullptr, nullptr,
                                                             graph->preferences);
    // The second window shares f's presenters but uses its own graph and folder.
    ProjectWindow other(graph, f.presenters.presenters());
    EXPECT_FALSE(other.content()->cleanupButton->isHidden());
}

} // namespace
} // namespace morvane

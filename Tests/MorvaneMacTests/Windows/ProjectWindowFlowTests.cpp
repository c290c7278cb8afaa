/*
 * Drives a project window through a whole session against the service harness. The session creates
 * and reopens a package, imports and reorders clips, meets the confirm refusal for a mismatched
 * clip, transcribes with a cancel and a resume, and generates the rough cut until the review
 * opens. ReviewingFactory records the package, service and export controller the window passes to
 * openReview. Its review's refresh loads the editing review, which the test compares with the
 * window's snapshot. A second test checks that declined questions start nothing, and that a
 * transcription is refused with its diagnostic code while another analysis holds the service.
 */
#include "MorvaneMac/Windows/ProjectWindow.h"

#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMac/Windows/SequenceTableController.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/MediaFixtures.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

std::string text(const QLabel* label) { return label->text().toStdString(); }

// The review window's stand-in: its refresh reads what a review would load.
class ReviewingFactory final : public ReviewWindowFactory {
public:
    // refresh stores the service's editingReview for this package in the owning factory, so the
    // result of an analysis becomes visible through loaded once the window refreshes the review.
    struct Review final : ReviewWindowHandle {
        Review(ReviewingFactory& owner, std::filesystem::path package, std::shared_ptr<DesktopProjectService> service)
            : owner(owner), where(std::move(package)), service(std::move(service)) {}
        const std::filesystem::path& package() const override { return where; }
        bool isOpen() const override { return true; }
        void raise() override {}
        void refresh() override { owner.loaded = service->editingReview(where); }
        void close() override {}
        bool isTaskRunning() const override { return false; }
        void cancelTask() override {}
        // done is called at once, so termination never waits on this review.
        void prepareForTermination(std::function<void()> done) override { done(); }
        ReviewingFactory& owner;
        std::filesystem::path where;
        std::shared_ptr<DesktopProjectService> service;
    };
    struct Exports final : ExportHandle {
        explicit Exports(std::filesystem::path package) : where(std::move(package)) {}
        const std::filesystem::path& package() const override { return where; }
        bool isExporting() const override { return false; }
        void cancelExport() override {}
        std::filesystem::path where;
    };

    std::shared_ptr<ExportHandle> makeExportController(const std::filesystem::path& package,
                                                       std::shared_ptr<DesktopProjectService>) override {
        return std::make_shared<Exports>(package);
    }
    std::unique_ptr<ReviewWindowHandle> openReview(const std::filesystem::path& package,
                                                   std::shared_ptr<DesktopProjectService> service,
                                                   std::shared_ptr<ExportHandle> exports,
                                                   ReviewWindowCallbacks) override {
        // The raw pointers are kept only for identity checks against the harness's service and the
        // window's export controller.
        openedWith = {package, service.get(), exports.get()};
        return std::make_unique<Review>(*this, package, std::move(service));
    }

    // Filled on each openReview call and overwritten by the next one.
    std::tuple<std::filesystem::path, DesktopProjectService*, ExportHandle*> openedWith;
    std::optional<EditingReviewSnapshot> loaded;
};

TEST(ProjectWindowFlowTests, FromANewProjectToTheReviewOfItsAIRoughCut) {
    test::ServiceHarness h;
    // The window shares the harness's graph without owning it.
    const std::shared_ptr<ServiceGraph> graph(std::shared_ptr<void>(), h.graph.get());
    test::ScriptedPresenters presenters;
    auto reviews = std::make_shared<ReviewingFactory>();
    ProjectWindow window(graph, presenters.presenters(), reviews);
    ProjectWindowContent& content = *window.content();
    // Each action runs in the background, and idle waits up to 60 seconds for the window to stop
    // being busy before the next step.
    const auto idle = [&] { ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000)); };

    const auto package = h.folder / "Talk.morvane";
    // The same path is queued twice: once for the new-project save panel and once for the open
    // panel below, so the package is created and then reopened from disk.
    presenters.panels->paths.push_back(package);
    content.newButton->click();
    idle();
    presenters.panels->paths.push_back(package);
    content.openButton->click();
    idle();
    ASSERT_TRUE(window.snapshot().has_value()) << text(content.detail);
    EXPECT_TRUE(presenters.panels->openRequests.back().directories);

    const auto clips = test::ServiceHarness::standardClips();
    const auto odd = test::mediaFixture("flow-odd.mov", "-f lavfi -i testsrc=size=640x360:rate=30 -f lavfi -i "
                                                        "sine=frequency=700:sample_rate=48000 -t 2 -c:v libx264 "
                                                        "-pix_fmt yuv420p -c:a aac -shortest");
    // The three clips arrive out of order, with a fourth clip made with other settings, so both
    // the reordering and the confirm refusal have work to do.
    presenters.panels->fileLists.push_back({clips[1], clips[0], clips[2], odd});
    content.importButton->click();
    idle();
    ASSERT_EQ(window.snapshot()->sequence->members.size(), 4u);
    // Put the clips in their spoken order: find the first clip and move it up.
    const auto row = [&](const std::filesystem::path& clip) {
        const auto& members = window.snapshot()->sequence->members;
        for (size_t index = 0; index < members.size(); ++index) {
            if (members[index].source.originalFilename == clip.filename().string()) return static_cast<int>(index);
        }
        return -1;
    };
    // Earlier clips already sit at their indexes, so moving clip number place up one row at a time
    // stops at index place without passing them.
    for (size_t place = 0; place < clips.size(); ++place) {
        while (row(clips[place]) > static_cast<int>(place)) {
            content.table->selectRow(row(clips[place]));
            content.upButton->click();
            idle();
            // The selection follows the moved clip, so the selected row is the clip's new row.
            EXPECT_EQ(window.tableController()->selectedRow(), row(clips[place]));
        }
    }
    // Moving up and back down leaves the order as it was.
    content.table->selectRow(1);
    content.upButton->click();
    idle();
    EXPECT_EQ(row(clips[1]), 0);
    content.downButton->click();
    idle();
    EXPECT_EQ(row(clips[1]), 1);

    // The diagnostics report is captured so the test can show that the refused confirmation writes
    // no entry.
    const std::string logBefore = ReviewDiagnostics::reportText();
    content.confirmButton->click();
    idle();
    EXPECT_EQ(text(content.status), "Sequence not confirmed \u2014 some clips do not match or cannot be found");
    EXPECT_NE(text(content.detail).find(odd.filename().string()), std::string::npos);
    EXPECT_NE(text(content.detail).find("Leave those clips out or add matching originals, then try again."),
              std::string::npos);
    EXPECT_EQ(ReviewDiagnostics::reportText(), logBefore);

    // Leaving the odd clip out removes the mismatch, so the second confirmation succeeds.
    window.setClip(row(odd), false);
    idle();
    content.confirmButton->click();
    idle();
    ASSERT_EQ(window.snapshot()->sequence->status, RecordingSequence::Status::confirmed) << text(content.detail);

    // No consent yet: the settings, no question.
    content.transcribeButton->click();
    // Without consent, transcribe opens the cloud settings window and asks no question.
    ASSERT_NE(window.cloudSettings(), nullptr);
    EXPECT_TRUE(window.cloudSettings()->isVisible());
    EXPECT_TRUE(presenters.alerts->shown.empty());

    h.authorize();
    h.speakStandardClips();
    // The second clip and the rest wait at the peer.
    h.holdSpeech(1);
    // 1001 answers the question with its second button, Transcribe.
    presenters.alerts->answers.push_back(1001);
    content.transcribeButton->click();
    ASSERT_EQ(presenters.alerts->shown.back().message.toStdString(), "Transcribe with Doubao?");
    EXPECT_EQ(presenters.alerts->shown.back().buttons, (QStringList{"Cancel", "Transcribe"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(content.transcriptionTitle).find("1 of 3 clips saved") !=
                                             std::string::npos; },
                                60'000))
        << text(content.transcriptionTitle);
    EXPECT_TRUE(QTest::qWaitFor([&] { return content.transcriptionBar->value() > 0; }, 60'000));
    // Waiting until all three requests have reached the peer makes the cancel happen while two of
    // them are still held.
    ASSERT_TRUE(h.waitForSpeech(3));
    content.cancelTranscription->click();
    EXPECT_EQ(text(content.status), "Stopping transcription. Finished clips are kept\u2026");
    // The held requests are released only after the cancel, and the final status still counts 1 of
    // 3 clips saved.
    h.releaseSpeech();
    idle();
    EXPECT_EQ(text(content.status),
              "Transcription stopped. 1 of 3 clips saved. Transcribe again to continue with the unfinished clips.");

    // The peer answered the first request to arrive; the other two are what
    // is left to send.
    const auto firstRun = h.spokenSeconds();
    ASSERT_FALSE(firstRun.empty());
    std::vector<int> unfinished;
    // Removing the first run's saved value from {3, 4, 5} leaves what the resume must send; for
    // example, a first value of 4 leaves {3, 5}.
    for (int seconds : {3, 4, 5}) {
        if (seconds != firstRun.front()) unfinished.push_back(seconds);
    }
    // Only requests past this count belong to the second run, and they are sorted because their
    // order of arrival is not fixed.
    const size_t sentBefore = firstRun.size();
    presenters.alerts->answers.push_back(1001);
    content.transcribeButton->click();
    idle();
    ASSERT_TRUE(window.snapshot()->project.state.currentTranscriptVersionID.has_value()) << text(content.detail);
    auto sent = h.spokenSeconds();
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sentBefore));
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, unfinished);

    // With no AI cut yet, the analyze button offers to generate one.
    EXPECT_EQ(content.analyzeButton->text().toStdString(), "Generate rough cut\u2026");
    presenters.alerts->answers.push_back(1001);  // Continue analysis?
    presenters.alerts->answers.push_back(1000);  // Review now
    content.analyzeButton->click();
    idle();
    // loaded is set only when the review's refresh runs, which follows choosing Review now on the
    // completion alert.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reviews->loaded.has_value(); }, 30'000)) << text(content.detail);
    const auto& shown = presenters.alerts->shown;
    ASSERT_GE(shown.size(), 3u);
    // The last two alerts are the analysis question and the completion sheet; the earlier ones
    // belong to the transcription runs.
    EXPECT_EQ(shown[shown.size() - 2].message.toStdString(), "Continue analysis?");
    EXPECT_EQ(shown.back().message.toStdString(), "Analysis complete");
    EXPECT_EQ(std::get<0>(reviews->openedWith), package);
    EXPECT_EQ(std::get<1>(reviews->openedWith), h.graph->service.get());
    // The review receives the window's own export controller, so both windows work with the same
    // export handle.
    EXPECT_EQ(std::get<2>(reviews->openedWith), window.exportController().get());
    // The loaded review's current clean cut must match the AI cut the window's snapshot records.
    EXPECT_EQ(reviews->loaded->currentCleanID, window.snapshot()->project.state.currentAICleanCutID);
    EXPECT_FALSE(reviews->loaded->cuts.empty());
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

TEST(ProjectWindowFlowTests, CloudQuestionsAndARefusalWhileTheServiceIsBusy) {
    test::ServiceHarness h;
    h.authorize();
    h.speakStandardClips();
    // confirmedProject yields a package whose sequence is already confirmed, so analysis and
    // transcription can both be asked for at once.
    const auto project = h.confirmedProject(test::ServiceHarness::standardClips());
    const std::shared_ptr<ServiceGraph> graph(std::shared_ptr<void>(), h.graph.get());
    test::ScriptedPresenters presenters;
    ProjectWindow window(graph, presenters.presenters());
    // The same idle wait as in the previous test, with the 60-second limit.
    const auto idle = [&] { ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000)); };
    window.open(project.project.packageURL);
    idle();

    // Declining (Cancel is the default) starts nothing.
    window.startAnalysis();
    ASSERT_EQ(presenters.alerts->shown.size(), 1u);
    EXPECT_EQ(presenters.alerts->shown[0].message.toStdString(), "Start analysis?");
    EXPECT_EQ(presenters.alerts->shown[0].buttons, (QStringList{"Cancel", "Start analysis"}));
    window.startTranscription();
    EXPECT_FALSE(window.busy());
    // No speech request reached the harness, so declining the transcription started no cloud work
    // either.
    EXPECT_EQ(h.speechRequests(), 0u);

    // An AI Rough Cut asked for elsewhere (the review window) holds the
    // service: the window's transcription is refused with its own code.
    h.holdSpeech(0);
    // The analysis is started on its own task, straight on the service, not through the window.
    auto other = Task<DesktopSnapshot>::start([&] {
        return h.service().startAnalysis(project.project.packageURL, project.sequence->id, std::nullopt, false);
    });
    // Waiting for its first request at the peer shows the service is occupied before the window
    // tries.
    ASSERT_TRUE(h.waitForSpeech(1));
    // 1001 answers the transcription question with its second button, so the window does send the
    // request that the service then refuses.
    presenters.alerts->answers.push_back(1001);
    window.startTranscription();
    idle();
    EXPECT_EQ(text(window.content()->status), "Couldn\u2019t complete this action");
    EXPECT_NE(text(window.content()->detail).find("[project.transcribe \u00B7 TranscriptionFailure.invalidState]"),
              std::string::npos)
        << text(window.content()->detail);
    // After the refusal the button is enabled again, so the action can be tried once the service
    // is free.
    EXPECT_TRUE(window.content()->transcribeButton->isEnabled());
    h.releaseSpeech();
    // Reading the task's value waits for the released analysis, so it ends before the harness is
    // destroyed.
    other.value();
}

} // namespace
} // namespace morvane

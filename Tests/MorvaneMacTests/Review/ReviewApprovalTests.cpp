/*
 * Drives the review window over the real service, using the fixture's scripted save panels and
 * alerts, through approval, export and playback. Approval must be refused until the cut has been
 * watched in full. Export accepts only a new MP4 outside the package, and only one export runs at
 * a time. Cancelling, closing a window mid-task and playing rows each leave the files, the export
 * records and the window in a checked state. A test marks the cut watched before opening the
 * window whenever it needs approval to succeed.
 */
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"

#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace morvane {
namespace {

using namespace morvane::test;

// Windows show this text followed by more detail, so the tests compare only the start; the bracket
// names the action and the error.
constexpr const char* kApprovalFailed =
    "The approval was not saved. Watch the full preview of the current cut and make sure its clips are available. "
    "[preview.approve \u00B7 CutPreviewError.incompletePlayback]";
// Each refused destination in the export test reports as an invalid destination.
constexpr const char* kExportFailed =
    "Export failed. Check that the clips are available, the cut is approved and there is disk space, then choose a "
    "new file. Anything already written stays at the chosen path. [export.run \u00B7 "
    "LocalExportError.invalidDestination]";

class ReviewApprovalTests : public ReviewApprovalFixture {};

TEST_F(ReviewApprovalTests, ApprovingAnUnwatchedCutIsRefusedAndTheWindowStaysUsable) {
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->approveButton->isEnabled());
    // The button is disabled, so the test calls the window directly; the refusal must come from
    // the service, not the button state.
    window->approveSelectedCut();
    // Approval runs as background work, so the window turns busy right away and reports only
    // later.
    EXPECT_TRUE(window->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_TRUE(text(window->status).starts_with(kApprovalFailed)) << text(window->status);
    // The status label's tooltip repeats its full text, so a long message can still be read in
    // full.
    EXPECT_EQ(window->status->toolTip(), window->status->text());
    EXPECT_FALSE(h.service().previewCut(url, *window->selectedCutID(), false).approved);
    EXPECT_TRUE(window->reloadButton->isEnabled());

    // Without an approval the save panel never opens.
    window->exportSelectedCut();
    EXPECT_TRUE(presenters.panels->saveRequests.empty());
}

TEST_F(ReviewApprovalTests, ExportsOnlyToANewMP4OutsideThePackage) {
    // Records a full viewing so that the service accepts the approval.
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    approve(*window);
    EXPECT_TRUE(h.service().previewCut(url, *window->selectedCutID(), false).approved);
    EXPECT_EQ(text(window->previewDetails), "Approved as it is now \u00B7 Clips are checked again before export.");

    // Dismissing the panel changes nothing.
    presenters.panels->paths.push_back(std::nullopt);
    window->exportButton->click();
    ASSERT_EQ(presenters.panels->saveRequests.size(), 1u);
    const SavePanelRequest& request = presenters.panels->saveRequests[0];
    EXPECT_EQ(request.title.toStdString(), "Export the approved cut");
    EXPECT_EQ(request.defaultName.toStdString(), "kestrove.mp4");
    EXPECT_EQ(request.folder, url.parent_path()) << "an export starts beside its package";
    EXPECT_EQ(request.message.toStdString(),
              "Choose a new file. Existing files are never replaced. You can keep editing while the export renders.");
    EXPECT_FALSE(exports->isExporting());
    EXPECT_TRUE(window->exportDetails->isHidden());

    const auto existing = h.folder.path() / "taken.mp4";
    { std::ofstream(existing) << "keep me"; }
    // The three refused destinations are an existing file, a path inside the package directory and
    // a non-MP4 name.
    const std::filesystem::path refused[] = {existing, url / "inside.mp4", h.folder.path() / "movie.mov"};
    for (const auto& destination : refused) {
        presenters.panels->paths.push_back(destination);
        window->exportButton->click();
        // This status is read right after the click, before the asynchronous request has answered.
        EXPECT_EQ(exportStatus(*window), "Requesting export\u2026");
        EXPECT_TRUE(window->isBusy());
        QTRY_VERIFY_WITH_TIMEOUT(!exports->isExporting(), 30000);
        EXPECT_TRUE(exportStatus(*window).starts_with(kExportFailed)) << destination << ": " << exportStatus(*window);
        EXPECT_EQ(window->exportDetails->toolTip(), window->exportDetails->text());
        EXPECT_FALSE(window->isBusy());
        EXPECT_TRUE(window->exportButton->isEnabled());
    }
    // The existing file must keep its bytes, and the refused paths must not have been created.
    std::ifstream kept(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me");
    EXPECT_FALSE(std::filesystem::exists(url / "inside.mp4"));
    EXPECT_FALSE(std::filesystem::exists(h.folder.path() / "movie.mov"));
}

TEST_F(ReviewApprovalTests, CancellingWhileTheExportIsRequestedWritesNothing) {
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    approve(*window);
    const auto destination = h.folder.path() / "cancelled.mp4";
    presenters.panels->paths.push_back(destination);
    window->exportButton->click();
    EXPECT_TRUE(window->cancelExportButton->isEnabled());
    // Cancels at once, while the export is still being requested and before any rendering.
    window->cancelExportButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exports->isExporting(), 30000);
    EXPECT_EQ(exportStatus(*window), "Export cancelled. No existing file was changed.");
    EXPECT_FALSE(std::filesystem::exists(destination));
    // A request that saw the cancellation records nothing; one that did not
    // is marked cancelled by the run that follows.
    const auto status = ServiceHarness::column(url, "SELECT status FROM export_record");
    EXPECT_TRUE(!status || *status == "cancelled") << *status;
    EXPECT_FALSE(window->isBusy());
}

TEST_F(ReviewApprovalTests, ClosingTheWindowDuringARenderLetsTheExportFinish) {
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    approve(*window);
    const auto destination = h.folder.path() / "finished.mp4";
    presenters.panels->paths.push_back(destination);
    window->exportButton->click();
    // The status shows that the render has begun, and the window is no longer busy, so editing can
    // continue.
    QTRY_COMPARE_WITH_TIMEOUT(exportStatus(*window),
                              std::string("Rendering the export on this computer\u2026 You can keep editing."), 30000);
    EXPECT_FALSE(window->isBusy());
    // One export at a time: no second panel, and a direct second export is
    // ignored.
    const size_t panels = presenters.panels->saveRequests.size();
    window->exportSelectedCut();
    EXPECT_EQ(presenters.panels->saveRequests.size(), panels);
    // Reaches the controller behind the window's export handle to start a second export without
    // the window's checks; the running export must make it a no-op.
    const auto controller = std::dynamic_pointer_cast<ReviewExportHandle>(exports)->controller();
    controller->exportCut(*window->selectedCut(), h.folder.path() / "second.mp4");
    EXPECT_EQ(exportStatus(*window), "Rendering the export on this computer\u2026 You can keep editing.");
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(!exports->isExporting(), 60000);
    EXPECT_FALSE(std::filesystem::exists(h.folder.path() / "second.mp4"));
    // One export record shows that the second request left nothing behind.
    EXPECT_EQ(ServiceHarness::column(url, "SELECT count(*) FROM export_record"), "1");
    // The closed window was not told.
    EXPECT_EQ(exportStatus(*window), "Rendering the export on this computer\u2026 You can keep editing.");
    EXPECT_TRUE(std::filesystem::exists(destination));
    EXPECT_EQ(ServiceHarness::column(url, "SELECT status FROM export_record"), "completed");

    // The next window of the package shows how it ended.
    TranscriptReviewWindow* next = open();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(exportStatus(*next), "Export complete: " + destination.string());
    EXPECT_EQ(next->exportDetails->toolTip().toStdString(), destination.string());
}

TEST_F(ReviewApprovalTests, ACancelledApprovalEndsSilentlyAndLeavesTheWindowToWhoeverCancelled) {
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    const QString before = window->status->text();
    window->approveButton->click();
    // Cancels right after the click, so the approval task ends without reporting.
    window->cancelTask();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isTaskRunning(), 30000);
    // Cancelling leaves the window busy and its status untouched; whoever cancelled decides what
    // happens next.
    EXPECT_TRUE(window->isBusy());
    EXPECT_EQ(window->status->text(), before);
}

TEST_F(ReviewApprovalTests, AWindowClosedMidWorkHearsNothingMore) {
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    // An approval and a preparation under way when the window goes.
    window->approveButton->click();
    // Destroys the window while its approval is still running.
    handle.reset();
    // Every edit session must be closed and every holder of the service gone, with no alert shown.
    QTRY_VERIFY_WITH_TIMEOUT(closedSessions() && settled(), 30000);
    EXPECT_TRUE(presenters.alerts->shown.empty());

    window = open();
    ASSERT_NE(window, nullptr);
    window->preview->previewButton->click();
    EXPECT_TRUE(window->preview->isPreparing());
    // QPointer becomes null once the window is deleted, which shows that closing the handle
    // destroyed it.
    QPointer<TranscriptReviewWindow> gone(window);
    handle.reset();
    // The preparation finishes on its own and reports to nobody.
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull() && settled(), 30000);
    EXPECT_TRUE(presenters.alerts->shown.empty());
}

// A sound device that is not there.
class AbsentDevice final : public AudioOutput {
public:
    // Refusing to start means no audio plays, so playback runs without sound.
    bool start(int, int) override { return false; }
    int64_t write(const float*, int64_t) override { return -1; }
    int64_t playedFrames() override { return 0; }
    void pause() override {}
    void resume() override {}
    void flush() override {}
    void stop() override {}
};

TEST_F(ReviewApprovalTests, RowsPlayFromTheirClipsOnTheWindowsPlayer) {
    // Without a sound device the window's player plays silently.
    auto made = std::make_shared<int>(0);
    // The maker is swapped only for this open and restored straight after, so later windows get
    // the usual output; one call shows the window made exactly one output.
    const auto previous = TranscriptReviewWindow::audioOutputMaker();
    TranscriptReviewWindow::audioOutputMaker() = [made](std::shared_ptr<const PlaybackClock>) {
        ++*made;
        return std::unique_ptr<AudioOutput>(std::make_unique<AbsentDevice>());
    };
    TranscriptReviewWindow* window = open();
    TranscriptReviewWindow::audioOutputMaker() = previous;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(*made, 1);
    const SequenceMember& member = project.sequence->members[0];
    const std::filesystem::path clip = *member.location.localPathHint;
    // Held by the callback too, which may outlive a failed check.
    auto heard = std::make_shared<std::vector<TranscriptPlaybackPosition>>();
    auto ended = std::make_shared<bool>(false);
    // An empty position after at least one heard position marks the end of playback.
    window->rowPlayback->onPosition = [heard, ended](std::optional<TranscriptPlaybackPosition> position) {
        if (position) {
            heard->push_back(*position);
        } else if (!heard->empty()) {
            *ended = true;
        }
    };
    // Plays 200,000 to 700,000 µs of the first member's clip.
    window->rowPlayback->play({{clip, SourceMediaRange{member.source.id, 200'000, 700'000}}});
    // It plays from the part's start and lets go at its end.
    QTRY_VERIFY_WITH_TIMEOUT(*ended, 30000);
    EXPECT_EQ(heard->front().timeUS, 200'000);
    for (const auto& position : *heard) {
        EXPECT_EQ(position.clipID, member.source.id);
        EXPECT_LT(position.timeUS, 700'000);
    }
    EXPECT_FALSE(window->playerView->displayImage().isNull());

    // Starting the preview stops a row that plays.
    heard->clear();
    window->rowPlayback->play({{clip, SourceMediaRange{member.source.id, 0, 2'000'000}}});
    QTRY_VERIFY_WITH_TIMEOUT(!heard->empty(), 30000);
    // Starting the preview must raise the row player's generation, stopping the row that is
    // playing.
    const int64_t generation = window->rowPlayback->generation();
    window->preview->previewButton->click();
    EXPECT_GT(window->rowPlayback->generation(), generation);
    EXPECT_TRUE(window->preview->isPreparing());
    // Cancels the preparation so the preview is not left loading for the next step.
    window->preview->cancelLoading();

    // A part whose file is gone says so with the prepare code.
    window->rowPlayback->play({{h.folder.path() / "gone.mp4", SourceMediaRange{member.source.id, 0, 500'000}}});
    QTRY_VERIFY_WITH_TIMEOUT(text(window->status).starts_with("This part could not be prepared for playback. Try "
                                                               "again or refresh. [playback.prepare \u00B7 "),
                             30000);
    EXPECT_EQ(window->status->toolTip(), window->status->text());
}

} // namespace
} // namespace morvane

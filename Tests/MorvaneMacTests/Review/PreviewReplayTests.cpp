#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"

#include <QSlider>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace morvane::test;
using State = CutPreviewPlayback::State;

constexpr const char* kPreviewStopped = "Preview stopped; approval was not recorded.";

// The review window's own preview, on its own player over the standard
// package's clips, in real time.
class PreviewReplay : public ReviewApprovalFixture {
protected:
    CutPreviewController& controls() { return *window->preview; }
    std::shared_ptr<CutPreviewPlayback> playback() { return window->preview->playback(); }
    // The playback has come to rest in `state` exactly at `positionUS`, with
    // the window free again.
    bool restsAt(State state, int64_t positionUS) {
        return QTest::qWaitFor(
            [&] {
                const auto p = playback();
                return !window->isBusy() && p && p->state() == state && p->coverage().positionUS() == positionUS;
            },
            30000);
    }
    // Playing, past `positionUS`.
    bool playsPast(int64_t positionUS) {
        return QTest::qWaitFor(
            [&] {
                const auto p = playback();
                return !presenters.alerts->shown.empty() ||
                       (!window->isBusy() && p && p->state() == State::playing &&
                        p->coverage().positionUS() > positionUS);
            },
            30000) &&
               presenters.alerts->shown.empty();
    }
    void expectNoDiagnostic() {
        EXPECT_TRUE(presenters.alerts->shown.empty())
            << presenters.alerts->shown.front().informative.toStdString();
        EXPECT_FALSE(text(window->status).starts_with(kPreviewStopped)) << text(window->status);
    }
    // +10s until the playback has ended at the cut's end.
    void forwardToTheEnd() {
        for (int i = 0; i < 3 && playback()->state() != State::ended; ++i) {
            controls().forwardButton->click();
            QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy() && playback()->state() != State::seeking, 30000);
        }
        ASSERT_TRUE(restsAt(State::ended, duration));
    }

    TranscriptReviewWindow* window = nullptr;
    int64_t duration = 0;
};

TEST_F(PreviewReplay, PlayAfterTheEndPlaysTheCutAgainFromZeroAndSeeksFromTheEndLandExactly) {
    window = open();
    ASSERT_NE(window, nullptr);
    duration = window->selectedCut()->durationUS;
    ASSERT_GT(duration, 10'000'000);

    // Watched to its end.
    controls().previewButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(playback() && playback()->state() == State::ended, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(text(window->status), std::string("Full cut reviewed \u00B7 Approve this cut when ready."),
                              30000);
    const auto watched = playback();

    // Play: the same playback, from the start, moving on.
    controls().previewButton->click();
    ASSERT_TRUE(playsPast(500'000));
    expectNoDiagnostic();
    EXPECT_EQ(playback(), watched);

    // Paused and resumed, it plays on from where it stood.
    controls().previewButton->click();
    ASSERT_EQ(playback()->state(), State::paused);
    const int64_t paused = playback()->coverage().positionUS();
    controls().previewButton->click();
    ASSERT_TRUE(playsPast(paused));
    expectNoDiagnostic();

    // From the end: Restart, the slider to the middle, and back ten seconds
    // each land exactly where they were sent.
    forwardToTheEnd();
    controls().restartButton->click();
    EXPECT_TRUE(restsAt(State::paused, 0));
    forwardToTheEnd();
    const int middleMS = static_cast<int>(duration / 2'000);
    controls().seekSlider->setValue(middleMS);
    EXPECT_TRUE(restsAt(State::paused, middleMS * int64_t{1'000}));
    forwardToTheEnd();
    controls().backwardButton->click();
    EXPECT_TRUE(restsAt(State::paused, duration - 10'000'000));
    expectNoDiagnostic();
    EXPECT_EQ(playback(), watched);
}

TEST_F(PreviewReplay, ALaterApprovalOrExportReplacesAStaleFailureInTheStatusLine) {
    window = open();
    ASSERT_NE(window, nullptr);
    // A preview stopped because its clips were checked again meanwhile.
    const auto failPreview = [&] {
        presenters.alerts->shown.clear();
        controls().previewButton->click();
        ASSERT_TRUE(playsPast(0));
        controls().previewButton->click();
        h.service().mediaInspector()->invalidate();
        controls().previewButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!presenters.alerts->shown.empty(), 30000);
        ASSERT_TRUE(text(window->status).starts_with(kPreviewStopped)) << text(window->status);
    };
    const auto expectCleared = [&] {
        EXPECT_EQ(text(window->status), "");
        EXPECT_EQ(window->status->toolTip().toStdString(), "");
    };

    // The road: watched in full, a preview that failed after, then
    // the approval.
    recordWatched();
    failPreview();
    window->approveSelectedCut();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    ASSERT_TRUE(h.service().previewCut(url, cutID, false).approved);
    expectCleared();

    // A failed preview, then a completed export.
    failPreview();
    const auto destination = h.folder.path() / "replayed.mp4";
    presenters.panels->paths.push_back(destination);
    window->exportButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!exports->isExporting(), 120000);
    ASSERT_EQ(exportStatus(*window), "Export complete: " + destination.string());
    expectCleared();

    // Whatever was written after the failure stays.
    failPreview();
    window->status->setText("Edit saved");
    window->exports->exportCut(*window->selectedCut(), h.folder.path() / "again.mp4");
    QTRY_VERIFY_WITH_TIMEOUT(!exports->isExporting(), 120000);
    EXPECT_EQ(text(window->status), "Edit saved");
}

} // namespace
} // namespace morvane

#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"

extern "C" {
#include <libswscale/swscale.h>
}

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

// The last picture of the composition the window plays, decoded by a pull
// of its whole timeline and turned into colour as the player does (BT.601
// at this size, video range in, full range out).
QImage lastPictureOf(const CutComposition& composition) {
    TimelineDecoder decoder(composition);
    FramePtr last;
    while (auto frame = decoder.nextVideoFrame()) last = std::move(frame->frame);
    if (!last) return {};
    QImage picture(last->width, last->height, QImage::Format_RGB32);
    SwsContext* scaler = sws_getContext(last->width, last->height, static_cast<AVPixelFormat>(last->format),
                                        last->width, last->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr,
                                        nullptr);
    if (!scaler) return {};
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler, coefficients, 0, coefficients, 1, 0, 1 << 16, 1 << 16);
    uint8_t* planes[4] = {picture.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(picture.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler, last->data, last->linesize, 0, last->height, planes, strides);
    sws_freeContext(scaler);
    return picture;
}

// How far two pictures of one size lie apart: the mean difference of their
// channels, 0 to 255.
double distance(const QImage& a, const QImage& b) {
    if (a.size() != b.size() || a.isNull()) return 255.0;
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return total / (3.0 * a.width() * a.height());
}

// The picture at the end of the cut: paused elsewhere, a seek that lands at
// the end shows the cut's last frame, never the one shown before.
class EndFrame : public PreviewReplay {};

TEST_F(EndFrame, PausedASeekToTheEndBySliderOrForwardShowsTheCutsLastFrame) {
    window = open();
    ASSERT_NE(window, nullptr);
    duration = window->selectedCut()->durationUS;
    const CutPreviewSnapshot snapshot = h.service().previewCut(url, cutID, true);
    const QImage last = lastPictureOf(AVFoundationCutPreview::prepare(snapshot, *h.service().mediaInspector()).composition());
    ASSERT_FALSE(last.isNull());
    const auto shown = [&] { return window->playerView->displayImage(); };
    // The frame that stays on screen when nothing new is shown: the first.
    const auto restartPaused = [&] {
        controls().restartButton->click();
        ASSERT_TRUE(restsAt(State::paused, 0));
        ASSERT_GT(distance(shown(), last), 10.0) << "the first frame looks like the last";
    };

    controls().previewButton->click();
    ASSERT_TRUE(playsPast(500'000));
    controls().previewButton->click();
    ASSERT_EQ(playback()->state(), State::paused);

    // The slider let go at its right end.
    restartPaused();
    QSlider* slider = controls().seekSlider;
    slider->setSliderDown(true);
    slider->setSliderPosition(slider->maximum());
    slider->setSliderDown(false);
    ASSERT_TRUE(restsAt(State::ended, duration));
    EXPECT_LT(distance(shown(), last), 2.0) << "after the slider";

    // +10s until the end; and once more there, where the seek lands on the
    // end again.
    restartPaused();
    forwardToTheEnd();
    EXPECT_LT(distance(shown(), last), 2.0) << "after +10s";
    controls().forwardButton->click();
    ASSERT_TRUE(restsAt(State::ended, duration));
    EXPECT_LT(distance(shown(), last), 2.0) << "after +10s at the end";
    expectNoDiagnostic();
}

// A cut whose length is not a whole number of milliseconds: its ranges run
// to the ends of clips on a camera's clock.
class PreviewEnd : public PreviewReplay {
protected:
    void SetUp() override {
        h.authorize();
        h.speakStandardClips();
        project = h.confirmedProject(ServiceHarness::standardClips(true));
        url = project.project.packageURL;
        analyseThenShare();
    }
};

TEST_F(PreviewEnd, TheSlidersRightEndIsTheCutsExactEndAndTheNextPlayStartsFromTheBeginning) {
    window = open();
    ASSERT_NE(window, nullptr);
    duration = window->selectedCut()->durationUS;
    ASSERT_NE(duration % 1'000, 0) << "the cut ends on a whole millisecond: " << duration;
    const CutPreviewSnapshot snapshot = h.service().previewCut(url, cutID, true);
    const QImage last = lastPictureOf(AVFoundationCutPreview::prepare(snapshot, *h.service().mediaInspector()).composition());
    ASSERT_FALSE(last.isNull());

    controls().previewButton->click();
    ASSERT_TRUE(playsPast(500'000));
    controls().previewButton->click();
    ASSERT_EQ(playback()->state(), State::paused);

    // Let go at its right end: ended exactly at the end, on the last picture,
    // with the slider still at its end.
    QSlider* slider = controls().seekSlider;
    slider->setSliderDown(true);
    slider->setSliderPosition(slider->maximum());
    slider->setSliderDown(false);
    ASSERT_TRUE(restsAt(State::ended, duration)) << "at " << playback()->coverage().positionUS() << " of " << duration;
    EXPECT_LT(distance(window->playerView->displayImage(), last), 2.0);
    EXPECT_EQ(slider->value(), slider->maximum());

    // Play: the cut again from its beginning, not the sliver before its end.
    controls().previewButton->click();
    ASSERT_TRUE(playsPast(500'000));
    expectNoDiagnostic();
}

} // namespace
} // namespace morvane

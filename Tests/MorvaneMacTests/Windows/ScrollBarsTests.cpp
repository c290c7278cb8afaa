/*
 * Checks that the scroll bar handle in three real windows stands out from its track at rest, under
 * the pointer and while held down. part() asks the bar's style where a sub-part lies, using an
 * option filled from the bar's current state. painted() grabs the bar and samples the middle of
 * the handle and the middle of the longer stretch of track beside it. expectHandleReads() requires
 * at least 3:1 contrast with the handle darker. expectHandleReadsInEveryState() moves and presses
 * the pointer through the bar's native window, and it also requires hovering and pressing to
 * change the handle's colour.
 */
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/Review/ReviewWorkspace.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Review/TranscriptTableFixture.h"
#include "MorvaneMacTests/Support/Contrast.h"
#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::contrast;
using test::hex;
using test::luminance;

// Where the style puts the parts of `bar` as it stands now.
QRect part(const QScrollBar& bar, QStyle::SubControl control) {
    // The option copies the bar's range, position and steps, so the style lays out the handle
    // where the bar actually paints it; left at its defaults, the slider rectangle would sit in
    // the wrong place.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    // Every sub-control is asked for, so the style computes the whole layout before the requested
    // part is picked out.
    option.subControls = QStyle::SC_All;
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, control, &bar);
}

struct Painted {
    QColor handle, track;
};

// The colour at the middle of the handle and at the middle of the longer
// stretch of track beside it, as the bar paints itself now.
Painted painted(QScrollBar& bar) {
    // Pending repaints after a hover or press are run first, so the grab shows the new state.
    QApplication::processEvents();
    // Converting to RGB32 gives opaque pixels, so pixelColor values compare directly with each
    // other and with the contrast helpers.
    const QImage image = bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect handle = part(bar, QStyle::SC_ScrollBarSlider);
    const QRect groove = part(bar, QStyle::SC_ScrollBarGroove);
    const bool vertical = bar.orientation() == Qt::Vertical;
    const int start = vertical ? groove.top() : groove.left();
    const int end = vertical ? groove.bottom() : groove.right();
    const int handleStart = vertical ? handle.top() : handle.left();
    const int handleEnd = vertical ? handle.bottom() : handle.right();
    // The track sample is taken on whichever side of the handle is longer. For a vertical groove
    // running from 0 to 199 with the handle at 150–199, the stretch above is 150 and the stretch
    // below is 0, so along is (0+150)/2 = 75.
    const int along = handleStart - start > end - handleEnd ? (start + handleStart) / 2 : (handleEnd + end) / 2;
    // Across the bar, the sample sits on the groove's centre line.
    const QPoint trackPoint = vertical ? QPoint(groove.center().x(), along) : QPoint(along, groove.center().y());
    return {image.pixelColor(handle.center()), image.pixelColor(trackPoint)};
}

void expectHandleReads(QScrollBar& bar, const char* state) {
    SCOPED_TRACE(state);
    const Painted colours = painted(bar);
    EXPECT_GE(contrast(colours.handle, colours.track), 3.0) << hex(colours.handle) << " on " << hex(colours.track);
    EXPECT_LT(luminance(colours.handle), luminance(colours.track))
        << "the handle " << hex(colours.handle) << " is the lighter of the two";
}

// Checks the bar at rest, with the pointer over its handle and with the
// handle held down, moving and pressing through the window as a pointer does.
void expectHandleReadsInEveryState(QScrollBar& bar) {
    ASSERT_TRUE(bar.isVisible());
    // Without a scroll range there would be no track beside the handle to sample.
    ASSERT_GT(bar.maximum(), bar.minimum()) << "nothing to scroll";
    // Pointer events go to the native window, as a real pointer's would, so enter and hover
    // handling runs.
    QWindow* window = bar.window()->windowHandle();
    ASSERT_NE(window, nullptr);
    const Painted resting = painted(bar);
    expectHandleReads(bar, "normal");

    // The handle's centre is mapped from the bar's coordinates into the window's, which the QTest
    // calls on a QWindow expect.
    const QPoint onHandle = bar.mapTo(bar.window(), part(bar, QStyle::SC_ScrollBarSlider).center());
    // From somewhere else in the window onto the handle, so the bar sees the
    // pointer come in.
    QTest::mouseMove(window, QPoint(1, 1));
    QTest::mouseMove(window, onHandle);
    // The test waits up to 10 seconds for the move to reach the bar; without this, the hovered
    // grab could still show the resting look.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.underMouse(); }, 10'000)) << "the pointer never reached the bar";
    const Painted hovered = painted(bar);
    EXPECT_NE(hovered.handle, resting.handle) << "hovering leaves the handle as it was";
    expectHandleReads(bar, "hovered");

    QTest::mousePress(window, Qt::LeftButton, {}, onHandle);
    // If the press did not grab the slider, the pressed checks would be measuring the hovered
    // look.
    ASSERT_TRUE(bar.isSliderDown());
    EXPECT_NE(painted(bar).handle, hovered.handle) << "pressing leaves the handle as it was";
    expectHandleReads(bar, "pressed");
    QTest::mouseRelease(window, Qt::LeftButton, {}, onHandle);
    // Away again, so the next bar starts from rest.
    QTest::mouseMove(window, QPoint(1, 1));
}

// At 220 pixels high, the fixture's rows are expected to overflow, since the shared check asserts
// there is something to scroll.
TEST(ScrollBarsTests, TheTranscriptTableHandleReadsAgainstItsTrack) {
    testing_review::TranscriptFixture fixture;
    TranscriptTableController controller;
    controller.setContext([&fixture] { return fixture.context(); });
    controller.table->resize(640, 220);
    controller.table->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.table));
    // The context is set before reload, and reload runs after the table is exposed.
    controller.reload();
    QApplication::processEvents();
    expectHandleReadsInEveryState(*controller.table->verticalScrollBar());
}

TEST(ScrollBarsTests, TheReviewWindowsLeftColumnHandleReadsAgainstItsTrack) {
    test::TemporaryDirectory folder;
    test::ScriptedPresenters presenters;
    TranscriptReviewWindow window(folder / "Talk.morvane", ReviewServiceCalls{}, presenters.presenters());
    window.show();
    // The window's smallest allowed size is what makes its left column scroll.
    window.resize(TranscriptReviewWindow::smallestWidth, TranscriptReviewWindow::smallestHeight);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    // Widget 0 of the workspace must be a QScrollArea; the test stops if it is not.
    auto* left = qobject_cast<QScrollArea*>(window.workspace->widget(0));
    ASSERT_NE(left, nullptr);
    expectHandleReadsInEveryState(*left->verticalScrollBar());
}

TEST(ScrollBarsTests, TheCloudSettingsHandleReadsAgainstItsTrackAtTheTop) {
    test::TemporaryDirectory folder;
    const auto graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters presenters;
    CloudSettingsWindow window(graph->cloud, graph->preferences, presenters.presenters());
    window.showSettings();
    // The width is kept and only the height is shortened, to 480.
    window.resize(window.width(), 480);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    auto* scroll = window.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar& bar = *scroll->verticalScrollBar();
    // At value 0 the handle sits against the top of the groove, so the track is sampled below it.
    EXPECT_EQ(bar.value(), 0) << "the window opens at its top";
    expectHandleReadsInEveryState(bar);
}

} // namespace
} // namespace morvane

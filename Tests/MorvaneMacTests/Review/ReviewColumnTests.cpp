#include "MorvaneMac/Presentation/CutPreviewControls.h"
#include "MorvaneMac/Windows/Review/CutPreviewController.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "MorvaneMacTests/Support/FocusMarks.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QProgressBar>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace morvane {
namespace {

using namespace morvane::test;
using State = CutPreviewPlayback::State;

// The review window of the standard package over the real service, its own
// preview on its own player, at a given size.
class PreviewWindow : public ReviewApprovalFixture {
protected:
    void openAt(QSize size) {
        window = open();
        ASSERT_NE(window, nullptr);
        window->resize(size);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        settle();
    }
    static void settle() {
        for (int round = 0; round < 4; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    CutPreviewController& controls() { return *window->preview; }
    std::shared_ptr<CutPreviewPlayback> playback() { return window->preview->playback(); }
    // The window free again, with a playback showing the cut.
    bool idleWithPlayback() {
        return QTest::qWaitFor(
            [&] {
                const auto p = playback();
                return !window->isBusy() && p && CutPreviewControls::isShowing(p->state());
            },
            30000);
    }
    QRect inWindow(const QWidget* widget) const { return {widget->mapTo(window, QPoint(0, 0)), widget->size()}; }

    TranscriptReviewWindow* window = nullptr;
};

// The scroll area of the review window's left column.
QScrollArea* columnOf(QWidget* video) {
    for (QWidget* up = video->parentWidget(); up; up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) return area;
    }
    return nullptr;
}

// The left column stays where the creator left it: controls clicked, or
// pressed from the keyboard and disabled by what they start, scroll nothing.
class ReviewColumn : public PreviewWindow, public ::testing::WithParamInterface<QSize> {
protected:
    int pictureTop() const { return window->playerView->mapTo(window, QPoint(0, 0)).y(); }
};

TEST_P(ReviewColumn, PreviewControlsLeaveThePictureWhereItStands) {
    openAt(GetParam());
    QScrollArea* column = columnOf(window->playerView);
    ASSERT_NE(column, nullptr);
    column->verticalScrollBar()->setValue(0);
    settle();
    const int top = pictureTop();
    const auto stays = [&](const std::string& after) {
        settle();
        EXPECT_NEAR(pictureTop(), top, 1) << after;
        EXPECT_EQ(column->verticalScrollBar()->value(), 0) << after;
    };
    // Pressed and let go through the pointer; the press leaves the keyboard
    // focus where it was.
    const auto click = [&](QWidget* control, const std::string& name, QPoint at) {
        ASSERT_TRUE(control->isEnabled()) << name;
        QTest::mousePress(control, Qt::LeftButton, {}, at);
        EXPECT_FALSE(control->hasFocus()) << name << " took the keyboard focus";
        QTest::mouseRelease(control, Qt::LeftButton, {}, at);
        stays(name);
        ASSERT_TRUE(idleWithPlayback()) << name << ": " << text(window->status);
        stays(name);
    };
    const auto centre = [](QWidget* control) { return control->rect().center(); };

    click(controls().previewButton, "Play", centre(controls().previewButton));
    QTRY_VERIFY_WITH_TIMEOUT(playback()->state() == State::playing || playback()->state() == State::ended, 30000);
    stays("playing");
    click(controls().forwardButton, "+10 s", centre(controls().forwardButton));
    click(controls().backwardButton, "-10 s", centre(controls().backwardButton));
    // The slider, a third of the way along its groove.
    QSlider* slider = controls().seekSlider;
    const int before = slider->value();
    click(slider, "the slider", QPoint(slider->width() / 3, slider->height() / 2));
    EXPECT_NE(slider->value(), before) << "the click did not move the slider";
    click(controls().nextJoinButton, "Next join", centre(controls().nextJoinButton));

    // From the keyboard, paused: Play has the focus, is disabled while the
    // preview checks its clips and hands the focus on; the column stays.
    if (playback()->state() == State::playing) click(controls().previewButton, "Pause", centre(controls().previewButton));
    controls().previewButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(controls().previewButton->hasFocus());
    QTest::keyClick(controls().previewButton, Qt::Key_Space);
    const QWidget* focused = QApplication::focusWidget();
    stays(std::string("Play from the keyboard; the focus went to ") +
          (focused ? focused->metaObject()->className() + std::string(" ") + focused->accessibleName().toStdString()
                   : "nothing"));
    ASSERT_TRUE(idleWithPlayback());
    stays("Play from the keyboard, playing");
}

INSTANTIATE_TEST_SUITE_P(ReviewColumnAtTheSmallestAndALaptopsWindow, ReviewColumn,
                         ::testing::Values(QSize(1366, 768), QSize(900, 660)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// The round play button: teal whether it acts or not, faded while it does not.
class PlayDisc : public PreviewWindow {};

// `over` seen through `colour` at `alpha`.
QColor blended(const QColor& colour, const QColor& over, double alpha) {
    const auto mix = [&](int a, int b) { return static_cast<int>(std::lround(a * alpha + b * (1.0 - alpha))); };
    return QColor(mix(colour.red(), over.red()), mix(colour.green(), over.green()), mix(colour.blue(), over.blue()));
}

int channelDistance(const QColor& a, const QColor& b) {
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

TEST_F(PlayDisc, WhileAPreviewPreparesTheDiscIsTealFadedAndOnceItPlaysFullTeal) {
    openAt(QSize(1366, 768));
    QPushButton* disc = controls().previewButton;
    // Inside the disc, clear of its symbol: above it and left of it.
    const std::vector<QPoint> fill = {QPoint(30, 8), QPoint(8, 30)};
    const auto looks = [&](double alpha, const char* when) {
        const QImage image = window->grab(inWindow(disc)).toImage();
        // What the disc stands on shows at its corner.
        const QColor ground = image.pixelColor(1, 1);
        const QColor expected = blended(StudioTheme::teal(), ground, alpha);
        for (const QPoint point : fill) {
            EXPECT_LE(channelDistance(image.pixelColor(point), expected), 2)
                << when << " at " << point.x() << "," << point.y() << ": " << image.pixelColor(point).name().toStdString()
                << " where " << expected.name().toStdString() << " was expected";
        }
    };

    ASSERT_TRUE(disc->isEnabled());
    looks(1.0, "ready");
    disc->click();
    ASSERT_TRUE(controls().isPreparing());
    ASSERT_FALSE(disc->isEnabled());
    looks(0.45, "preparing");
    ASSERT_TRUE(idleWithPlayback()) << text(window->status);
    ASSERT_TRUE(disc->isEnabled());
    looks(1.0, "playing");
}


// --- The time row ------------------------------------------------------------

// "Cancel loading" and the spinner come and go while a preview prepares;
// nothing else in the column moves for them, whether Play is clicked or
// pressed.
class PreviewRow : public ReviewColumn {
protected:
    // Lays out what changed, and nothing else: the preparation's answers
    // stay queued, so the preview is still preparing afterwards.
    static void layOutOnly() {
        for (int round = 0; round < 8; ++round) QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // The approval panel: the part of the column that holds the approval
    // button.
    QWidget* approvalPanel() const {
        QWidget* column = window->playerView->parentWidget();
        QWidget* panel = window->approveButton;
        while (panel && panel->parentWidget() != column) panel = panel->parentWidget();
        return panel;
    }
};

TEST_P(PreviewRow, FromThePressOnPlayThroughPreparingToPlayingNothingInTheColumnMoves) {
    openAt(GetParam());
    ASSERT_NE(approvalPanel(), nullptr);
    const std::vector<std::pair<std::string, QWidget*>> watched = {
        {"the play disc", controls().previewButton},  {"-10 s", controls().backwardButton},
        {"+10 s", controls().forwardButton},          {"the slider", controls().seekSlider},
        {"the approval panel", approvalPanel()},      {"the picture", window->playerView},
        {"the column", window->playerView->parentWidget()}};
    const auto read = [&] {
        std::map<std::string, QRect> where;
        for (const auto& [name, widget] : watched) where[name] = inWindow(widget);
        return where;
    };
    const auto same = [&](const std::map<std::string, QRect>& before, const std::map<std::string, QRect>& now,
                          const std::string& when) {
        for (const auto& [name, rect] : before) {
            const QRect& other = now.at(name);
            EXPECT_LE(std::abs(other.x() - rect.x()), 1) << name << " " << when;
            EXPECT_LE(std::abs(other.y() - rect.y()), 1) << name << " " << when;
            EXPECT_LE(std::abs(other.width() - rect.width()), 1) << name << " " << when;
            EXPECT_LE(std::abs(other.height() - rect.height()), 1) << name << " " << when;
        }
    };

    const auto before = read();
    QTest::mouseClick(controls().previewButton, Qt::LeftButton, {}, controls().previewButton->rect().center());
    ASSERT_TRUE(controls().isPreparing());
    layOutOnly();
    ASSERT_TRUE(controls().isPreparing());
    ASSERT_TRUE(controls().stopPreviewButton->isVisible());
    ASSERT_TRUE(controls().previewProgress->isVisible());
    same(before, read(), "while the preview prepares");
    ASSERT_TRUE(idleWithPlayback()) << text(window->status);
    settle();
    ASSERT_FALSE(controls().stopPreviewButton->isVisible());
    same(before, read(), "once it plays");
}

INSTANTIATE_TEST_SUITE_P(PreviewRowAtTheSmallestAndALaptopsWindow, PreviewRow,
                         ::testing::Values(QSize(1366, 768), QSize(900, 660)),
                         [](const auto& info) {
                             return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
                         });

// --- The slider --------------------------------------------------------------

// A slider of the same size and range as another, to read where the style
// puts its groove and handle.
class ProbeSlider : public QSlider {
public:
    explicit ProbeSlider(const QSlider& like) : QSlider(like.orientation()) {
        setRange(like.minimum(), like.maximum());
        setValue(like.value());
        resize(like.size());
    }
    QRect part(QStyle::SubControl control) const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_Slider, &option, control, this);
    }
};

class SliderClick : public PreviewWindow {
protected:
    int64_t position() { return playback()->coverage().positionUS(); }
    // Where a press puts the handle's middle for `share` of the cut.
    QPoint at(double share) {
        const ProbeSlider probe(*controls().seekSlider);
        const QRect groove = probe.part(QStyle::SC_SliderGroove);
        const QRect handle = probe.part(QStyle::SC_SliderHandle);
        span = groove.width() - handle.width();
        return {groove.x() + handle.width() / 2 + static_cast<int>(std::lround(span * share)),
                controls().seekSlider->height() / 2};
    }
    // The time one pixel of the groove stands for.
    int64_t perPixel() const { return window->selectedCut()->durationUS / std::max(span, 1) + 1; }
    int span = 1;
};

TEST_F(SliderClick, APressOnTheGrooveSeeksThereWhenLetGoAndTheKeysStepWholeSeconds) {
    openAt(QSize(1366, 768));
    QSlider* slider = controls().seekSlider;
    const std::string status = text(window->status);
    // Before any preview the slider cannot act: a click changes nothing.
    ASSERT_FALSE(slider->isEnabled());
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(slider->width() / 3, slider->height() / 2));
    settle();
    EXPECT_EQ(slider->value(), 0);
    EXPECT_EQ(playback(), nullptr);
    EXPECT_EQ(text(window->status), status);

    controls().previewButton->click();
    ASSERT_TRUE(idleWithPlayback()) << text(window->status);
    if (playback()->state() == State::playing) controls().previewButton->click();
    ASSERT_TRUE(idleWithPlayback());
    ASSERT_EQ(playback()->state(), State::paused);
    const int64_t total = window->selectedCut()->durationUS;
    // A frame of the clips, at most.
    const int64_t frame = 1'000'000 / 24;

    // Pressed a third of the way along: the handle goes there at once, the
    // preview when the press is let go.
    const int64_t paused = position();
    const QPoint third = at(1.0 / 3);
    QTest::mousePress(slider, Qt::LeftButton, {}, third);
    settle();
    EXPECT_EQ(position(), paused) << "the press sought before it was let go";
    EXPECT_NEAR(slider->sliderPosition() * int64_t{1'000}, total / 3, perPixel() + 1'000);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, third);
    ASSERT_TRUE(idleWithPlayback()) << text(window->status);
    EXPECT_NEAR(position(), total / 3, perPixel() + frame);
    EXPECT_EQ(playback()->state(), State::paused);

    // Near the end, then from the keyboard: Page Down goes back ten seconds,
    // an arrow on one; the slider keeps the focus through each seek.
    const QPoint late = at(0.95);
    QTest::mouseClick(slider, Qt::LeftButton, {}, late);
    ASSERT_TRUE(idleWithPlayback());
    const int64_t before = position();
    ASSERT_GT(before, 10'000'000);
    slider->setFocus(Qt::TabFocusReason);
    for (const auto& [key, step] : {std::pair{Qt::Key_PageDown, int64_t{-10'000'000}}, std::pair{Qt::Key_Right, int64_t{1'000'000}}}) {
        const int64_t from = position();
        ASSERT_EQ(QApplication::focusWidget(), slider) << "the focus went to " << describe(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), key);
        ASSERT_TRUE(idleWithPlayback());
        // The slider counts whole milliseconds.
        EXPECT_NEAR(position(), from + step, 1'000);
    }
    EXPECT_EQ(QApplication::focusWidget(), slider);

    // The wheel over the slider is left to the column around it.
    const int value = slider->value();
    QWheelEvent wheel(QPointF(slider->rect().center()), QPointF(slider->mapToGlobal(slider->rect().center())),
                      QPoint(0, -120), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(slider, &wheel);
    EXPECT_FALSE(wheel.isAccepted()) << "the slider took the wheel";
    settle();
    EXPECT_EQ(slider->value(), value);
    EXPECT_FALSE(window->isBusy());
}

// --- The keyboard --------------------------------------------------------------

// From the transcript's search field, Tab and Shift+Tab walk the window to the
// preview's play disc; Space on it plays and, once playing, pauses.
class KeyboardWalk : public PreviewWindow {
protected:
    // Each scroll area around `widget` shows the whole of it.
    static bool inView(const QWidget* widget) {
        for (const QWidget* up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
            const auto* area = qobject_cast<const QScrollArea*>(up);
            if (!area) continue;
            const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
            if (!area->viewport()->rect().contains(shown)) return false;
        }
        return true;
    }

    // Walks from the search field until the disc has the focus, checking
    // each stop on the way.
    void walkToTheDisc(bool forward) {
        window->transcript->searchField->setFocus(Qt::OtherFocusReason);
        QScrollArea* column = columnOf(window->playerView);
        QWidget* last = nullptr;
        for (int press = 0; press < 120 && QApplication::focusWidget() != controls().previewButton; ++press) {
            pressTab(forward);
            settle();
            QWidget* now = QApplication::focusWidget();
            ASSERT_NE(now, nullptr) << "Tab left the focus nowhere";
            ASSERT_NE(now, last) << describe(now) << " kept the focus";
            if (column->isAncestorOf(now)) EXPECT_TRUE(inView(now)) << describe(now) << " is out of view";
            expectWholeRing(now);
            last = now;
        }
        ASSERT_EQ(QApplication::focusWidget(), controls().previewButton)
            << "Tab did not reach the play disc; it rests on " << describe(QApplication::focusWidget());
    }
};

TEST_F(KeyboardWalk, TabFromTheSearchFieldReachesTheDiscAndSpaceThenPlaysAndPauses) {
    openAt(QSize(1366, 768));
    walkToTheDisc(true);
    ASSERT_TRUE(controls().previewButton->isEnabled());
    // While the preview prepares (nothing else runs between these presses),
    // Shift+Tab goes back from the disc to "Cancel loading", and Space there
    // cancels: the button goes and the focus goes on to the disc.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_TRUE(controls().isPreparing()) << "Space did not start the preview";
    pressTab(false);
    ASSERT_EQ(QApplication::focusWidget(), controls().stopPreviewButton) << describe(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(controls().isPreparing());
    ASSERT_EQ(QApplication::focusWidget(), controls().previewButton) << describe(QApplication::focusWidget());

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(controls().isPreparing()) << "Space did not start the preview";
    ASSERT_TRUE(idleWithPlayback()) << text(window->status);
    QTRY_VERIFY_WITH_TIMEOUT(playback()->state() == State::playing, 30000);
    ASSERT_EQ(QApplication::focusWidget(), controls().previewButton)
        << "the disc did not get the focus back; it rests on " << describe(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(playback()->state(), State::paused) << "the second Space did not pause";
}

TEST_F(KeyboardWalk, ShiftTabFromTheSearchFieldWalksTheColumnBackToTheDiscBringingEachControlIntoView) {
    openAt(QSize(1366, 768));
    walkToTheDisc(false);
}

} // namespace
} // namespace morvane

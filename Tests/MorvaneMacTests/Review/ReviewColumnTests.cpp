#include "MorvaneMac/Presentation/CutPreviewControls.h"
#include "MorvaneMac/Windows/Review/CutPreviewController.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include <gtest/gtest.h>

#include <cstdlib>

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

} // namespace
} // namespace morvane

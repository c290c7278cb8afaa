#include "MorvaneMac/App/QtPlayerExecutor.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMacTests/Support/Contrast.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Player/PlaybackClock.h"
#include "MorvaneMedia/Player/TimelinePlayer.h"
#include "Support/MediaFixtures.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace morvane::test;

// The view over the real player, with nothing on it as the review window
// opens.
struct IdleView {
    IdleView() {
        view.resize(480, 270);
        view.show();
        view.attach(player);
    }
    ~IdleView() {
        player->replaceCurrentItem(nullptr);
        player.reset();
    }

    QImage picture() {
        QApplication::processEvents();
        return view.grab().toImage();
    }
    // The shade the bar is drawn on: its corner, where no control is.
    static QColor shade(const QImage& picture, const PlayerView& view) {
        const QPoint corner = view.controlsBar()->geometry().topLeft() + QPoint(1, 1);
        return picture.pixelColor(corner);
    }
    // The strongest contrast any pixel of `control` makes against the shade.
    double strongest(const QImage& picture, const QWidget* control) const {
        const QColor background = shade(picture, view);
        const QRect place(control->mapTo(&view, QPoint(0, 0)), control->size());
        double most = 1.0;
        for (int y = place.top(); y <= place.bottom(); ++y) {
            for (int x = place.left(); x <= place.right(); ++x) {
                most = std::max(most, contrast(picture.pixelColor(x, y), background));
            }
        }
        return most;
    }
    // Clicks the play symbol and three places of the slider.
    void clickEverything() {
        QTest::mouseClick(view.playPauseButton(), Qt::LeftButton);
        QSlider* slider = view.positionSlider();
        for (const int x : {slider->width() / 4, slider->width() / 2, slider->width() - 3}) {
            QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(x, slider->height() / 2));
        }
        QTest::keyClick(slider, Qt::Key_End);
        QApplication::processEvents();
    }

    std::shared_ptr<QtPlayerExecutor> executor = std::make_shared<QtPlayerExecutor>();
    std::shared_ptr<SteadyPlaybackClock> clock = std::make_shared<SteadyPlaybackClock>();
    PlayerView view;
    std::shared_ptr<TimelinePlayer> player = std::make_shared<TimelinePlayer>(executor, clock, view.output(), nullptr);
};

void expectIdle(IdleView& f, const char* when) {
    SCOPED_TRACE(when);
    const QImage before = f.picture();
    const PlayerView& view = f.view;
    EXPECT_FALSE(view.playPauseButton()->isEnabled());
    EXPECT_FALSE(view.positionSlider()->isEnabled());
    EXPECT_FALSE(view.positionLabel()->isEnabled());
    EXPECT_EQ(view.positionLabel()->text().toStdString(), "00:00.0 / 00:00.0");
    // Drawn greyed: nothing of the bar stands out from its shade as far as
    // a control that acts must (3:1).
    for (const QWidget* control : {static_cast<const QWidget*>(view.playPauseButton()),
                                   static_cast<const QWidget*>(view.positionSlider()),
                                   static_cast<const QWidget*>(view.positionLabel())}) {
        EXPECT_LT(f.strongest(before, control), 3.0) << control->metaObject()->className();
    }

    // Clicks change nothing: not the player, not the bar.
    f.clickEverything();
    EXPECT_EQ(f.player->currentItem(), nullptr);
    EXPECT_EQ(f.player->rate(), 0.0f);
    EXPECT_EQ(view.positionSlider()->value(), 0);
    EXPECT_EQ(view.playPauseButton()->accessibleName().toStdString(), "Play");
    EXPECT_TRUE(f.picture() == before);
}

TEST(IdlePlayer, WithNoItemTheBarIsGreyedAndTakesNoClicksAndWithOneItActs) {
    IdleView f;
    expectIdle(f, "as the window opens");

    // A clip on the player: the same bar reads as ready and acts.
    const auto clip = mediaFixture("idle-player.mp4",
                                   "-f lavfi -i testsrc=s=320x180:r=25 -t 2 -c:v libx264 -pix_fmt yuv420p");
    auto item = f.player->makeItem(AVFoundationCutPreview::wholeFile(clip, SourceClipID("clip")));
    f.player->replaceCurrentItem(item);
    ASSERT_TRUE(QTest::qWaitFor([&] { return item->status() == PlayerItem::Status::readyToPlay; }, 30000));
    f.view.refreshControls();
    const QImage ready = f.picture();
    EXPECT_TRUE(f.view.playPauseButton()->isEnabled());
    EXPECT_TRUE(f.view.positionSlider()->isEnabled());
    EXPECT_GE(f.strongest(ready, f.view.playPauseButton()), 4.5);
    EXPECT_GE(f.strongest(ready, f.view.positionSlider()), 3.0);
    EXPECT_GE(f.strongest(ready, f.view.positionLabel()), 4.5);
    EXPECT_EQ(f.view.positionLabel()->text().toStdString(), "00:00.0 / 00:02.0");
    QTest::mouseClick(f.view.playPauseButton(), Qt::LeftButton);
    EXPECT_EQ(f.player->rate(), 1.0f);
    QTest::mouseClick(f.view.playPauseButton(), Qt::LeftButton);
    EXPECT_EQ(f.player->rate(), 0.0f);

    // The item taken away again (an export, a refresh): idle once more.
    f.player->replaceCurrentItem(nullptr);
    f.view.refreshControls();
    expectIdle(f, "after the item went");
    EXPECT_TRUE(f.player->waitForThreads(std::chrono::seconds(30)));
}

} // namespace
} // namespace morvane

#include "MorvaneMac/App/QtPlayerExecutor.h"
#include "MorvaneMac/Windows/Review/CutPreviewController.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMacTests/Review/FakePreviewItems.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/FakePlayer.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace morvane {
namespace {

using namespace morvane::test;

bool called(const FakePlayer& player, const std::string& call) {
    return std::find(player.calls.begin(), player.calls.end(), call) != player.calls.end();
}

bool seeked(const FakePlayer& player) {
    return std::any_of(player.calls.begin(), player.calls.end(),
                       [](const std::string& call) { return call.rfind("seek", 0) == 0; });
}

// A view over a fake player whose callbacks come through the Qt event loop,
// as the window's do.
struct ViewOverPlayer {
    ViewOverPlayer() {
        view.resize(320, 180);
        view.attach(player);
    }
    // Puts a ten-second item on the player, at `atUS`.
    void load(int64_t atUS = 0) {
        item = std::make_shared<FakePlayerItem>(executor, 10'000'000);
        item->timeUS = atUS;
        player->replaceCurrentItem(item);
        view.refreshControls();
    }
    std::string shownTime() const { return view.positionLabel()->text().toStdString(); }
    std::string buttonTitle() const { return view.playPauseButton()->accessibleName().toStdString(); }

    std::shared_ptr<QtPlayerExecutor> executor = std::make_shared<QtPlayerExecutor>();
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>(executor);
    std::shared_ptr<FakePlayerItem> item;
    PlayerView view;
};

TEST(PlayerViewControlsTest, PlayPauseAndAReleasedSliderReachTheCurrentItem) {
    ViewOverPlayer f;
    // Nothing to act on yet.
    EXPECT_FALSE(f.view.playPauseButton()->isEnabled());
    EXPECT_FALSE(f.view.positionSlider()->isEnabled());
    f.view.playPauseButton()->click();
    EXPECT_TRUE(f.player->calls.empty());

    f.load();
    EXPECT_EQ(f.shownTime(), "00:00.0 / 00:10.0");
    ASSERT_TRUE(f.view.playPauseButton()->isEnabled());
    EXPECT_EQ(f.buttonTitle(), "Play");
    f.view.playPauseButton()->click();
    EXPECT_EQ(f.player->calls.back(), "play");
    EXPECT_EQ(f.buttonTitle(), "Pause");
    f.view.playPauseButton()->click();
    EXPECT_EQ(f.player->calls.back(), "pause");
    EXPECT_EQ(f.buttonTitle(), "Play");

    // A drag moves the slider without seeking; its release seeks once, in
    // milliseconds of the item's own time.
    QSlider* slider = f.view.positionSlider();
    ASSERT_TRUE(slider->isEnabled());
    EXPECT_EQ(slider->maximum(), 10'000);
    slider->setSliderDown(true);
    slider->setSliderPosition(4'000);
    EXPECT_FALSE(seeked(*f.player));
    slider->setSliderDown(false);
    ASSERT_EQ(f.player->seeks.size(), 1u);
    EXPECT_EQ(f.player->seeks.front().first, 4'000'000);
    f.player->landSeek();
    QTRY_COMPARE_WITH_TIMEOUT(f.view.positionLabel()->text(), QString("00:04.0 / 00:10.0"), 60000);
    EXPECT_EQ(f.shownTime(), "00:04.0 / 00:10.0");
    EXPECT_EQ(slider->value(), 4'000);
}

TEST(PlayerViewControlsTest, TheSliderFollowsTheTicksWithoutSeekingAndSeesPlayingStop) {
    ViewOverPlayer f;
    f.load();
    f.view.playPauseButton()->click();
    f.item->timeUS = 2'500'000;
    f.player->tick();
    QTRY_COMPARE_WITH_TIMEOUT(f.view.positionSlider()->value(), 2'500, 60000);
    EXPECT_EQ(f.view.positionSlider()->value(), 2'500);
    EXPECT_EQ(f.shownTime(), "00:02.5 / 00:10.0");

    // A slider held by the user stays where the user holds it.
    QSlider* slider = f.view.positionSlider();
    slider->setSliderDown(true);
    slider->setSliderPosition(7'000);
    f.item->timeUS = 3'000'000;
    f.player->tick();
    QTRY_COMPARE_WITH_TIMEOUT(f.view.positionLabel()->text(), QString("00:03.0 / 00:10.0"), 60000);
    EXPECT_EQ(f.shownTime(), "00:03.0 / 00:10.0");
    EXPECT_EQ(slider->sliderPosition(), 7'000);
    slider->setSliderDown(false);
    f.player->seeks.clear();
    f.player->calls.clear();

    // Playing stopped elsewhere (a row's end): no tick tells, yet the button
    // turns back to Play, and reading the time never seeks.
    EXPECT_EQ(f.buttonTitle(), "Pause");
    f.item->timeUS = 3'200'000;
    f.player->setRate(0.0f);
    QTRY_COMPARE_WITH_TIMEOUT(f.view.playPauseButton()->accessibleName(), QString("Play"), 60000);
    EXPECT_EQ(f.buttonTitle(), "Play");
    EXPECT_EQ(f.shownTime(), "00:03.2 / 00:10.0");
    EXPECT_FALSE(seeked(*f.player));

    // A player let go by its owner leaves a bar that does nothing.
    f.player->calls.clear();
    f.player.reset();
    f.view.refreshControls();
    EXPECT_FALSE(f.view.playPauseButton()->isEnabled());
}

// The bar over the preview's player: a preview playback brings its own
// controls, so the bar gives way for as long as that playback exists.
class PlayerViewControlsPreviewTest : public StandardProjectTest {
protected:
    void SetUp() override {
        StandardProjectTest::SetUp();
        ASSERT_TRUE(analyze().project.state.currentAICleanCutID.has_value());
        const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &h.service());
        controller = std::make_unique<CutPreviewController>(
            CutPreviewController::Environment{player, executor, clock, items.maker()}, service, url);
        view.attach(player);
        controller->playerView = &view;
        controller->onBusy = [this](bool busy) { controller->busy = busy; };
        const auto review = h.service().editingReview(url);
        controller->cut = review.cuts.front();
        controller->preview = h.service().previewCut(url, review.cuts.front().id, false);
        controller->applyControls();
    }
    void TearDown() override {
        controller.reset();
        executor->runPending();
    }
    template <class Predicate>
    void pumpUntil(Predicate done) {
        while (!done()) {
            ASSERT_TRUE(executor->waitForWork()) << "nothing arrived";
            executor->runPending();
        }
    }
    bool barShown() const { return !view.controlsBar()->isHidden(); }

    std::shared_ptr<ManualPlayerExecutor> executor = std::make_shared<ManualPlayerExecutor>();
    std::shared_ptr<ManualPlaybackClock> clock = std::make_shared<ManualPlaybackClock>(1'000'000'000);
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>(executor);
    FakePreviewItems items{executor};
    PlayerView view;
    std::unique_ptr<CutPreviewController> controller;
};

TEST_F(PlayerViewControlsPreviewTest, TheBarShowsOnlyWhileThereIsNoPreviewPlayback) {
    EXPECT_TRUE(barShown());
    controller->toggle();
    // Preparing makes no playback yet.
    EXPECT_TRUE(controller->isPreparing());
    EXPECT_TRUE(barShown());
    pumpUntil([&] { return controller->playback() != nullptr; });
    EXPECT_FALSE(barShown());
    EXPECT_EQ(view.controlsStyle(), PlayerView::ControlsStyle::none);
    // Only the preview's own controls act meanwhile.
    player->calls.clear();
    view.playPauseButton()->click();
    view.positionSlider()->setValue(1'000);
    EXPECT_TRUE(player->calls.empty());

    controller->cancelLoading();
    EXPECT_TRUE(barShown());
    EXPECT_EQ(view.controlsStyle(), PlayerView::ControlsStyle::inlineBar);

    // A second preview hides it again, and its stop brings it back.
    controller->toggle();
    pumpUntil([&] { return controller->playback() != nullptr; });
    EXPECT_FALSE(barShown());
    controller->stop();
    EXPECT_TRUE(barShown());
}

} // namespace
} // namespace morvane

/*
 * Drives CutPreviewController through whole preview sessions against fake playback parts. A
 * FakePlayer and FakePreviewItems post their reports through a HoldingExecutor, a
 * ManualPlaybackClock supplies time, and the project service of StandardProjectTest supplies the
 * cut and stores receipts. The fixture wires the controller's callbacks into lists of statuses,
 * failures and recorded previews, and the tests pump the manual queue until an expected state
 * appears. Cases cover a full viewing that records a receipt, cancelling a preparation partway,
 * join and slider seeks, stale plans, missing clips, and stopping while the receipt is saved.
 */
#include "MorvaneMac/Windows/Review/CutPreviewController.h"

#include "MorvaneCore/Editing/PauseShortening.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Presentation/CutPreviewControls.h"
#include "MorvaneMacTests/Review/FakePreviewItems.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/FakePlayer.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace morvane {
namespace {

using namespace morvane::test;
using Status = PlayerItem::Status;

// The manual queue, able to hold the worker that makes a chosen post from
// another thread until the test lets it go, so the test can act while a
// preparation stands at a known clip.
class HoldingExecutor final : public PlayerExecutor {
public:
    // Queues first, then blocks, so the held work is already queued when the worker stops. The
    // test can run it and see the state at that post. Posts from the interface thread are never
    // counted or held.
    void post(std::function<void()> work) override {
        queue.post(std::move(work));
        if (std::this_thread::get_id() == interfaceThread) return;
        std::unique_lock lock(mutex_);
        // The count is pre-incremented from 0, so a holdAt of 0 never matches and nothing is held.
        if (++workerPosts_ != holdAt) return;
        held_ = true;
        changed_.notify_all();
        // The worker waits here until release() clears held_. The predicate guards against
        // spurious wakeups.
        changed_.wait(lock, [this] { return !held_; });
    }
    bool waitUntilHeld() {
        std::unique_lock lock(mutex_);
        // Gives up after 30 s and returns false, so a worker that never reaches holdAt fails the
        // assertion instead of hanging.
        return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return held_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

    ManualPlayerExecutor queue;
    // Captured when the executor is built, which happens on the test thread as a fixture member.
    // Posts from any other thread count as worker posts.
    std::thread::id interfaceThread = std::this_thread::get_id();
    // The worker's post (counting from 1) to hold; 0 holds none.
    int holdAt = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int workerPosts_ = 0;
    bool held_ = false;
};

class CutPreviewControllerTests : public StandardProjectTest {
protected:
    void SetUp() override {
        StandardProjectTest::SetUp();
        h.dropFromCleanup("So today we");
        // The tests need an AI clean cut to preview, so setup stops if analysis did not produce
        // one.
        ASSERT_TRUE(analyze().project.state.currentAICleanCutID.has_value());
        // Aliasing constructor with an empty owner, giving a non-owning pointer to the harness's
        // service. The service outlives the controller because TearDown resets the controller
        // first.
        const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &h.service());
        controller = std::make_unique<CutPreviewController>(
            CutPreviewController::Environment{player, executor, clock, items.maker()}, service, url);
        controller->onStatus = [this](std::string text) { statuses.push_back(text); };
        // Mirrors the window: busy is stored on the controller and the controls are reapplied at
        // once, so enabled states can be checked after each step.
        controller->onBusy = [this](bool busy) {
            controller->busy = busy;
            controller->applyControls();
        };
        controller->onControlsChanged = [this] { controller->applyControls(); };
        controller->onFailure = [this](std::exception_ptr error, PreviewDiagnostic::Rule phase) {
            failures.push_back(PreviewDiagnostic::message(error, phase));
        };
        controller->onPreviewRecorded = [this](CutVariantID id, CutPreviewSnapshot snapshot) {
            recorded.emplace_back(std::move(id), std::move(snapshot));
        };
        select();
    }
    void TearDown() override {
        controller.reset();
        // Late answers of stopped work find nobody; let them arrive.
        executor->queue.runPending();
    }

    // The window's part: the current cut and its stored preview.
    void select() {
        // Takes the first cut of the editing review and its stored preview. It then applies
        // controls so that labels such as the join count are filled before any test acts.
        const auto review = h.service().editingReview(url);
        cut = review.cuts.front();
        controller->cut = cut;
        controller->preview = h.service().previewCut(url, cut.id, false);
        controller->applyControls();
    }
    // Runs what arrives until `done` holds.
    template <class Predicate>
    void pumpUntil(Predicate done) {
        while (!done()) {
            // waitForWork returns false when nothing was posted in time. That ends the helper with
            // a failure rather than looping forever.
            ASSERT_TRUE(executor->queue.waitForWork()) << "nothing arrived";
            executor->queue.runPending();
        }
    }
    void run() { executor->queue.runPending(); }
    FakePlayerItem& current() { return items.current(); }
    // From the new playback's first report to playing at 0.
    void startPlaying() {
        pumpUntil([&] { return controller->playback() != nullptr; });
        // Order matters: the item becomes ready, the seek to the start lands, then preroll ends.
        // Each step is followed by run() so the controller sees it.
        current().setStatus(Status::readyToPlay);
        run();
        player->landSeek();
        run();
        player->finishPreroll();
        run();
        ASSERT_EQ(controller->playback()->state(), CutPreviewPlayback::State::playing);
    }
    // Plays in real time, clock and item together, up to `untilUS`.
    void playTo(int64_t untilUS) {
        while (*current().timeUS < untilUS) {
            // Each step is at most one tick interval and never passes untilUS, so the last step
            // may be shorter.
            const int64_t step = std::min<int64_t>(CutPreviewPlayback::tickIntervalUS, untilUS - *current().timeUS);
            clock->advance(step);
            current().timeUS = *current().timeUS + step;
            player->tick();
            run();
        }
    }

    std::shared_ptr<HoldingExecutor> executor = std::make_shared<HoldingExecutor>();
    std::shared_ptr<ManualPlaybackClock> clock = std::make_shared<ManualPlaybackClock>(1'000'000'000);
    std::shared_ptr<FakePlayer> player = std::make_shared<FakePlayer>(executor);
    FakePreviewItems items{executor};
    std::unique_ptr<CutPreviewController> controller;
    EditingCutSnapshot cut;
    std::vector<std::string> statuses;
    std::vector<std::string> failures;
    std::vector<std::pair<CutVariantID, CutPreviewSnapshot>> recorded;
};

TEST_F(CutPreviewControllerTests, AFullViewingIsRecordedAndTellsTheCreatorToApprove) {
    EXPECT_EQ(controller->playbackTime->text().toStdString(), "00:00.0 / " + CutPreviewControls::cutTime(cut.durationUS));
    ASSERT_TRUE(controller->previewButton->isEnabled());
    controller->previewButton->click();
    EXPECT_TRUE(controller->busy);
    EXPECT_TRUE(controller->isPreparing());
    EXPECT_FALSE(controller->stopPreviewButton->isHidden());
    startPlaying();
    EXPECT_FALSE(controller->busy);
    EXPECT_FALSE(controller->isPreparing());
    EXPECT_EQ(controller->previewButton->accessibleName().toStdString(), "Pause");
    // Playing to the cut's full duration completes the viewing; the receipt arrives later through
    // the queue.
    playTo(cut.durationUS);
    pumpUntil([&] { return !recorded.empty(); });

    // Preparation reports each of the three clips, counting from 0, then assembles and loads the
    // first frame. The last status comes from the saved viewing.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Checking clips and preparing the preview\u2026",
                                                  "Preparing preview \u00B7 0 of 3 clips",
                                                  "Preparing preview \u00B7 1 of 3 clips",
                                                  "Preparing preview \u00B7 2 of 3 clips", "Assembling preview\u2026",
                                                  "Loading the first frame\u2026",
                                                  "Preview ready \u00B7 Pause, resume, or seek.",
                                                  "Full cut reviewed \u00B7 Approve this cut when ready."}));
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].first, cut.id);
    EXPECT_TRUE(recorded[0].second.previewed);
    EXPECT_EQ(controller->preview, recorded[0].second);
    // The store holds the viewing of this very plan.
    const auto stored = h.service().previewCut(url, cut.id, false);
    EXPECT_TRUE(stored.previewed);
    // The stored receipt carries the same plan hash as the cut that was played.
    EXPECT_EQ(stored.cut.planHash, cut.planHash);

    // Ended: playing again validates, then starts from the beginning.
    current().postEnded();
    run();
    ASSERT_EQ(controller->playback()->state(), CutPreviewPlayback::State::ended);
    // After the end, toggling re-validates the clips and seeks to 0 instead of resuming at the
    // end.
    controller->toggle();
    EXPECT_EQ(statuses.back(), "Checking clips\u2026");
    pumpUntil([&] { return !player->seeks.empty(); });
    EXPECT_EQ(player->seeks.back().first, 0);
    EXPECT_FALSE(controller->busy);
}

TEST_F(CutPreviewControllerTests, CancellingWhileTheSecondClipIsCheckedLeavesNothingBehind) {
    // Holding the second worker post stops preparation just after it has reported the first clip.
    executor->holdAt = 2;
    controller->toggle();
    ASSERT_TRUE(executor->waitUntilHeld());
    run();
    ASSERT_EQ(statuses.back(), "Preparing preview \u00B7 1 of 3 clips");
    controller->stopPreviewButton->click();
    EXPECT_EQ(statuses.back(), "Preview loading cancelled.");
    EXPECT_FALSE(controller->busy);
    EXPECT_FALSE(controller->isPreparing());
    const size_t shown = statuses.size();
    const auto calls = player->calls;
    // Releasing lets the stopped worker go on posting. Those late reports must change no status,
    // failure, playback or player call.
    executor->release();
    // Whatever the stopped preparation still reports changes nothing.
    ASSERT_TRUE(executor->queue.waitForWork());
    run();
    EXPECT_EQ(statuses.size(), shown);
    EXPECT_TRUE(failures.empty());
    EXPECT_EQ(controller->playback(), nullptr);
    EXPECT_EQ(player->calls, calls);
    // The preview can be started again once cancelled.
    EXPECT_TRUE(controller->previewButton->isEnabled());
}

TEST_F(CutPreviewControllerTests, JoinsAreVisitedFromOneSecondBeforeAndFollowThePlan) {
    ASSERT_GE(cut.ranges.size(), 3u);
    const auto joins = CutJoinReview::positions(cut.ranges);
    EXPECT_EQ(controller->joinPositionLabel->text().toStdString(), std::to_string(joins.size()) + " joins");
    controller->toggle();
    startPlaying();
    EXPECT_TRUE(controller->nextJoinButton->isEnabled());
    EXPECT_FALSE(controller->previousJoinButton->isEnabled());

    controller->nextJoinButton->click();
    EXPECT_TRUE(controller->busy);
    // A second visit while the first validates does nothing.
    controller->nextJoin();
    pumpUntil([&] { return !controller->busy; });
    ASSERT_EQ(player->seeks.size(), 1u);
    // The first join is visited 1 s early, clamped at 0 if the join lies within the first second.
    EXPECT_EQ(player->seeks.back().first, std::max<int64_t>(joins[0] - 1'000'000, 0));
    EXPECT_EQ(controller->joinPositionLabel->text().toStdString(),
              "Join 1 of " + std::to_string(joins.size()));
    player->landSeek();
    run();

    controller->nextJoin();
    pumpUntil([&] { return !controller->busy; });
    // No clamp is applied here, so the second join is expected to lie at least 1 s into the cut.
    EXPECT_EQ(player->seeks.back().first, joins[1] - 1'000'000);
    player->landSeek();
    run();
    EXPECT_TRUE(controller->previousJoinButton->isEnabled());
    controller->previousJoin();
    pumpUntil([&] { return !controller->busy; });
    EXPECT_EQ(player->seeks.back().first, std::max<int64_t>(joins[0] - 1'000'000, 0));
    player->landSeek();
    run();

    // The slider seeks once, when a drag is let go.
    controller->seekSlider->setSliderDown(true);
    // Slider units are milliseconds, so 1,500 becomes a seek to 1,500,000 µs. Moving the slider
    // while held down seeks nothing.
    controller->seekSlider->setSliderPosition(1'500);
    EXPECT_FALSE(controller->busy);
    controller->seekSlider->setSliderDown(false);
    pumpUntil([&] { return !controller->busy; });
    EXPECT_EQ(player->seeks.back().first, 1'500'000);
    player->landSeek();
    run();

    // Back from near the start asks for a time before it; the playback
    // clamps. Restart leaves the preview paused at 0.
    controller->backward();
    pumpUntil([&] { return !controller->busy; });
    // Backward from 1.5 s asks for a time before 0, and the seek lands at 0.
    EXPECT_EQ(player->seeks.back().first, 0);
    player->landSeek();
    run();
    controller->restart();
    pumpUntil([&] { return !controller->busy; });
    player->landSeek();
    run();
    EXPECT_EQ(controller->playback()->state(), CutPreviewPlayback::State::paused);
    EXPECT_TRUE(failures.empty());

    // A changed plan recomputes the joins and forgets the visit.
    EditingCutSnapshot shorter = cut;
    shorter.ranges.pop_back();
    shorter.planHash = "changed";
    controller->cut = shorter;
    controller->applyControls();
    // New ranges and a new plan hash clear the current join index and recompute the positions from
    // the shorter ranges.
    EXPECT_EQ(controller->joinIndex(), std::nullopt);
    EXPECT_EQ(controller->joinPositions(), CutJoinReview::positions(shorter.ranges));
}

TEST_F(CutPreviewControllerTests, MediaCheckedAgainBeforeTheReceiptFailsItAsAStalePlan) {
    controller->toggle();
    startPlaying();
    // What a relink does: the inspector forgets what it knew.
    h.service().mediaInspector()->invalidate();
    playTo(cut.durationUS);
    pumpUntil([&] { return !failures.empty(); });
    EXPECT_EQ(failures[0], "Preview stopped; approval was not recorded.\n"
                           "Preview diagnostic: save_preview_receipt; reason=stale_plan.");
    EXPECT_TRUE(recorded.empty());
    // No receipt is stored, and the player is left without an item.
    EXPECT_FALSE(h.service().previewCut(url, cut.id, false).previewed);
    EXPECT_EQ(controller->playback(), nullptr);
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_FALSE(controller->busy);
}

TEST_F(CutPreviewControllerTests, AStaleCopyOfTheCutFailsThePreparation) {
    EditingCutSnapshot older = cut;
    // A revision that differs from the stored cut makes preparation refuse the plan before any
    // playback starts.
    older.revision += 1;
    controller->cut = older;
    controller->toggle();
    pumpUntil([&] { return !failures.empty(); });
    EXPECT_EQ(failures[0], "Preview stopped; approval was not recorded.\n"
                           "Preview diagnostic: prepare_preview; reason=stale_plan.");
    EXPECT_FALSE(controller->busy);
    EXPECT_FALSE(controller->isPreparing());
}

TEST_F(CutPreviewControllerTests, AClipCutShortOrGoneFailsThePreparationAndPlaysNothing) {
    const auto& members = project.sequence->members;
    const std::filesystem::path clip = *members[1].location.localPathHint;
    // The clip is first truncated to 20,000 bytes, then deleted, and both end in
    // source_unavailable. The second pass also shows that a failed preparation leaves the
    // controller able to start again.
    for (const bool removed : {false, true}) {
        failures.clear();
        if (removed) {
            std::filesystem::remove(clip);
        } else {
            std::filesystem::resize_file(clip, 20'000);
        }
        controller->toggle();
        pumpUntil([&] { return !failures.empty(); });
        EXPECT_EQ(failures[0], "Preview stopped; approval was not recorded.\n"
                               "Preview diagnostic: prepare_preview; reason=source_unavailable.")
            << (removed ? "removed" : "cut short");
        EXPECT_EQ(controller->playback(), nullptr);
        EXPECT_EQ(player->currentItem(), nullptr);
        EXPECT_FALSE(controller->busy);
    }
}

TEST_F(CutPreviewControllerTests, StoppingWhileTheReceiptIsSavedReportsNothing) {
    controller->toggle();
    startPlaying();
    const auto before = controller->preview;
    playTo(cut.durationUS);
    // The receipt is on its way to the store; the creator stops.
    controller->stop();
    // Waits for the saving work to answer; the return value is not checked.
    executor->queue.waitForWork(std::chrono::seconds(30));
    run();
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(controller->preview, before);
    EXPECT_EQ(statuses.back(), "Preview ready \u00B7 Pause, resume, or seek.");
    EXPECT_TRUE(failures.empty());
}

TEST_F(CutPreviewControllerTests, NothingStartsWhileBusyOrWithoutACut) {
    // Busy blocks toggle, and a cut reset to empty blocks it too. Neither attempt leaves a status
    // or a player call.
    controller->busy = true;
    controller->toggle();
    controller->busy = false;
    controller->cut.reset();
    controller->toggle();
    EXPECT_TRUE(statuses.empty());
    EXPECT_TRUE(player->calls.empty());
}

} // namespace
} // namespace morvane

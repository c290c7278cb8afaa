/*
 * Drives SourceRowPlayback against a FakePlayer and a ManualPlayerExecutor, so every posted step
 * runs only when runPending() is called. Each list of parts is worked through one item at a time:
 * the loader given to create() makes the item, the player seeks it to the part's start and plays
 * it, and playback moves on when the item ends. Positions, failures and messages are collected
 * through the three callbacks. A later play() or stop() supersedes earlier work, whose late
 * results must be dropped.
 */
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Presentation/SourceRowPlayback.h"
#include "MorvaneMacTests/Support/FakePlayer.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace morvane {
namespace {

using Status = PlayerItem::Status;
using Position = std::optional<TranscriptPlaybackPosition>;

SourceRowPlayback::Part part(const std::string& clip, int64_t startUS, int64_t endUS) {
    return {"/media/" + clip + ".mov", SourceMediaRange{SourceClipID(clip), startUS, endUS}};
}

Position at(const std::string& clip, int64_t timeUS) { return TranscriptPlaybackPosition{SourceClipID(clip), timeUS}; }

class SourceRowPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loader throws for broken.mov and blocks on slow.mov until release is set, so a list
        // can be superseded while its item is still being made.
        rows = SourceRowPlayback::create(player, executor, [this](const std::filesystem::path& path, std::stop_token) {
            if (path.filename() == "broken.mov") throw std::runtime_error("cannot open");
            if (path.filename() == "slow.mov") gate.wait();
            return std::shared_ptr<PlayerItem>(std::make_shared<test::FakePlayerItem>(executor, 10'000'000));
        });
        rows->onPosition = [this](Position position) { positions.push_back(position); };
        rows->onFailure = [this](std::exception_ptr, DiagnosticCode code, std::string message) {
            failures.push_back(std::string(DiagnosticCodes::rawValue(code)) + " " + message);
        };
        rows->onMessage = [this](std::string message) { messages.push_back(message); };
    }
    // Waits for the item being made off the interface thread, then runs
    // what it posted.
    void prepared() {
        ASSERT_TRUE(executor->waitForWork());
        executor->runPending();
    }
    test::FakePlayerItem& current() { return dynamic_cast<test::FakePlayerItem&>(*player->currentItem()); }

    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::shared_ptr<ManualPlayerExecutor> executor = std::make_shared<ManualPlayerExecutor>();
    std::shared_ptr<test::FakePlayer> player = std::make_shared<test::FakePlayer>(executor);
    std::shared_ptr<SourceRowPlayback> rows;
    std::vector<Position> positions;
    std::vector<std::string> failures;
    std::vector<std::string> messages;
};

TEST_F(SourceRowPlaybackTest, PlaysPartsInOrderEachFromItsStartToItsEnd) {
    rows->play({part("a", 1'000'000, 2'000'000), part("b", 500'000, 700'000)});
    prepared();
    // The item's forward end is the part's end, and the player first seeks to the part's start.
    // play follows only once that seek lands.
    EXPECT_EQ(current().forwardEndUS, 2'000'000);
    EXPECT_EQ(player->calls.back(), "seek 1000000");
    player->landSeek();
    executor->runPending();
    EXPECT_EQ(player->calls.back(), "play");
    EXPECT_EQ(positions.back(), at("a", 1'000'000));

    // Ticks report only times inside the part.
    for (const auto& [time, expected] : std::vector<std::pair<std::optional<int64_t>, Position>>{
             {1'500'000, at("a", 1'500'000)}, {999'999, std::nullopt}, {2'000'000, std::nullopt},
             {std::nullopt, std::nullopt}}) {
        // A part covers its start up to but not including its end. So 999'999 and 2'000'000 fall
        // outside it, and they report nullopt, as does a missing time.
        current().timeUS = time;
        player->tick();
        executor->runPending();
        EXPECT_EQ(positions.back(), expected);
    }

    // An ended item advances the index and clears the reported position before the next item is
    // prepared.
    current().postEnded();
    executor->runPending();
    EXPECT_EQ(rows->index, 1);
    EXPECT_EQ(positions.back(), std::nullopt);
    prepared();
    EXPECT_EQ(current().forwardEndUS, 700'000);
    player->landSeek();
    executor->runPending();
    EXPECT_EQ(positions.back(), at("b", 500'000));

    // After the last part: cleared, paused on its last frame, nothing more.
    current().postEnded();
    executor->runPending();
    // After the last part the last item stays paused in the player instead of being removed, and
    // no further work is posted.
    EXPECT_TRUE(rows->sources.empty());
    EXPECT_NE(player->currentItem(), nullptr);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(positions.back(), std::nullopt);
    EXPECT_EQ(executor->pendingCount(), 0u);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(messages.empty());
}

TEST_F(SourceRowPlaybackTest, APartThatCannotBePreparedStopsTheListWithOneFailure) {
    rows->play({part("broken", 0, 1'000), part("b", 0, 1'000)});
    prepared();
    // The second part is never tried: there is one failure with the playback.prepare code and no
    // seek.
    EXPECT_EQ(failures, std::vector<std::string>{
                            "playback.prepare This part could not be prepared for playback. Try again or refresh."});
    EXPECT_TRUE(rows->sources.empty());
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_EQ(player->seeks.size(), 0u);
}

TEST_F(SourceRowPlaybackTest, ASeekThatDoesNotLandOrLosesTheItemStopsWithAMessage) {
    for (const bool loseItem : {false, true}) {
        SCOPED_TRACE(loseItem ? "item lost" : "seek not finished");
        // The fixture persists across both passes, so messages are cleared each time. In both
        // cases the player is emptied and its tick observers are removed, without any failure.
        messages.clear();
        rows->play({part("a", 0, 1'000)});
        prepared();
        if (loseItem) player->replaceCurrentItem(nullptr);
        player->landSeek(loseItem);
        executor->runPending();
        EXPECT_EQ(messages, std::vector<std::string>{"Playback could not start at this part. Try again or refresh."});
        EXPECT_TRUE(failures.empty());
        EXPECT_EQ(player->currentItem(), nullptr);
        EXPECT_EQ(player->tickObservers.size(), 0u);
    }
}

TEST_F(SourceRowPlaybackTest, ASupersededListNeitherMovesThePlayerNorReports) {
    rows->play({part("slow", 0, 1'000)});
    // This play() supersedes the first while slow.mov is still blocked, so only b's item is
    // seeked.
    rows->play({part("b", 0, 2'000)});
    prepared();
    ASSERT_EQ(player->seeks.size(), 1u);
    EXPECT_EQ(current().forwardEndUS, 2'000);
    // The first list's item arrives late and is dropped.
    release.set_value();
    prepared();
    EXPECT_EQ(player->seeks.size(), 1u);
    EXPECT_EQ(current().forwardEndUS, 2'000);
    EXPECT_TRUE(failures.empty());

    // A stop silences the pending seek and the ticks of the part.
    rows->stop();
    // Counted after stop(), which itself reports nullopt. The late seek and tick then add nothing.
    const size_t reported = positions.size();
    player->landSeek();
    player->tick();
    executor->runPending();
    EXPECT_EQ(positions.size(), reported);
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_EQ(positions.back(), std::nullopt);
}

TEST_F(SourceRowPlaybackTest, StopWhileIdleAndAnEmptyListStillEmptyThePlayer) {
    const int64_t before = rows->generation();
    rows->stop();
    // stop() advances the generation by one even with nothing playing. It also pauses, empties the
    // player and reports nullopt once.
    EXPECT_EQ(rows->generation(), before + 1);
    EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "replace none"}));
    EXPECT_EQ(positions, std::vector<Position>{std::nullopt});
    rows->play({});
    EXPECT_EQ(player->seeks.size(), 0u);
    // An empty list posts no preparing work within 50 ms.
    EXPECT_FALSE(executor->waitForWork(std::chrono::milliseconds(50)));
    EXPECT_TRUE(failures.empty());
}

} // namespace
} // namespace morvane

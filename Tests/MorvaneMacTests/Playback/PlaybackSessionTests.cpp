/*
 * Drives CutPreviewPlayback over a fake player, a manual executor queue and a manual clock, so
 * callbacks and time move only when a test says. The fixture builds a one-range snapshot one
 * second long. It creates a session whose close and change callbacks are counted and whose results
 * are collected. startPlaying walks start-up through ready, seek landing and preroll. play moves
 * clock and item together one tick at a time, and sample sets both by hand. Tests check state
 * transitions, failures by rule, receipts for full viewing, coverage holes and observer removal.
 */
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneMac/Presentation/CutPreviewPlayback.h"
#include "MorvaneMacTests/Support/FakePlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace morvane {
namespace {

using Rule = PreviewDiagnostic::Rule;
using State = CutPreviewPlayback::State;
using Status = PlayerItem::Status;

// One tick interval in microseconds, 100'000 as the tests use it: play(4) leaves the position at
// 400'000, and ten ticks cover the whole 1'000'000.
constexpr int64_t step = CutPreviewPlayback::tickIntervalUS;

// A cut of one range of clip "a", from 0 to durationUS, with one available segment. Tests clear
// the segments or mark the clip missing to make snapshots that cannot be covered.
CutPreviewSnapshot snapshotOf(int64_t durationUS) {
    SequenceMember member;
    member.location.availability = SourceClipLocation::Availability::available;
    member.location.localPathHint = "/media/a.mov";
    CutPreviewSnapshot snapshot;
    snapshot.cut.id = CutVariantID("cut");
    snapshot.cut.ranges = {SourceMediaRange{SourceClipID("a"), 0, durationUS}};
    snapshot.cut.durationUS = durationUS;
    snapshot.segments = {CutPreviewSegment{snapshot.cut.ranges[0], member}};
    return snapshot;
}

// A session over a fake player on a manual clock and queue; results and
// change counts are collected as the session reports them.
class PlaybackSessionTest : public ::testing::Test {
public:
    // One second, which is ten ticks of step.
    static constexpr int64_t duration = 1'000'000;

    void SetUp() override { make(duration); }

    // A fresh player, queue and session; what the last one reported is
    // forgotten.
    void make(int64_t durationUS) {
        // The old session is dropped first, so its teardown fires its close callback before closes
        // is zeroed and each row starts from 0.
        session.reset();
        executor = std::make_shared<ManualPlayerExecutor>();
        player = std::make_shared<test::FakePlayer>(executor);
        results.clear();
        changes = 0;
        closes = 0;
        item = std::make_shared<test::FakePlayerItem>(executor, durationUS);
        // create takes the environment (player, executor, clock), the item, a close callback, the
        // snapshot, a change callback and a result callback. The clock is not rebuilt here, so
        // time only moves forward across rows.
        session = CutPreviewPlayback::create({player, executor, clock}, item, [this] { ++closes; },
                                             snapshotOf(durationUS), [this] { ++changes; },
                                             [this](CutPreviewPlayback::Result result) {
                                                 results.push_back(std::move(result));
                                             });
    }
    // Callbacks queued by the player, item or session run only when this is called.
    void run() { executor->runPending(); }

    // Start-up to coverage playback, every step landing as it should.
    void startPlaying() {
        // Order matters here. The seek to zero goes out only after the item reports ready and the
        // queue runs. Preroll starts only after the seek lands, and playing only after preroll
        // finishes. Each run() delivers the step just taken.
        session->start();
        item->setStatus(Status::readyToPlay);
        run();
        player->landSeek();
        run();
        player->finishPreroll();
        run();
        ASSERT_EQ(session->state(), State::playing);
    }
    // Plays `ticks` intervals in real time: the clock and the item move
    // together, then the tick is sampled.
    void play(int ticks) {
        for (int i = 0; i < ticks; ++i) {
            clock->advance(step);
            // Item time advances by the same amount as the clock, so each sample is in real time
            // and adds one step of coverage.
            item->timeUS = *item->timeUS + step;
            player->tick();
            run();
        }
    }
    // Moves the clock and item by hand, then samples once.
    void sample(std::optional<int64_t> timeUS, int64_t elapsedUS) {
        clock->advance(elapsedUS);
        item->timeUS = timeUS;
        player->tick();
        run();
    }
    // Returns the first result that is an exception holding a PreviewDiagnostic. Other exceptions
    // are caught and skipped, and with none it returns nullopt.
    std::optional<PreviewDiagnostic> failure() const {
        for (const auto& result : results) {
            if (auto* error = std::get_if<std::exception_ptr>(&result)) {
                try {
                    std::rethrow_exception(*error);
                } catch (const PreviewDiagnostic& diagnostic) {
                    return diagnostic;
                } catch (...) {
                }
            }
        }
        return std::nullopt;
    }
    // Counts the CompletedCutPreview results, the receipts a full viewing produces.
    size_t receipts() const {
        return std::count_if(results.begin(), results.end(),
                             [](const auto& result) { return std::holds_alternative<CompletedCutPreview>(result); });
    }
    // A stop by failure means exactly one result, carrying a diagnostic of the given rule. The
    // session is stopped, the last player call replaced the item with none, and close ran once.
    void expectStoppedWith(Rule rule) {
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(failure());
        EXPECT_EQ(failure()->rule(), rule);
        EXPECT_EQ(session->state(), State::stopped);
        EXPECT_EQ(player->calls.back(), "replace none");
        EXPECT_EQ(player->currentItem(), nullptr);
        EXPECT_EQ(closes, 1);
    }

    std::shared_ptr<ManualPlayerExecutor> executor = std::make_shared<ManualPlayerExecutor>();
    std::shared_ptr<ManualPlaybackClock> clock = std::make_shared<ManualPlaybackClock>(1'000'000'000);
    std::shared_ptr<test::FakePlayer> player = std::make_shared<test::FakePlayer>(executor);
    std::shared_ptr<test::FakePlayerItem> item;
    std::shared_ptr<CutPreviewPlayback> session;
    std::vector<CutPreviewPlayback::Result> results;
    int changes = 0;
    int closes = 0;
};

TEST_F(PlaybackSessionTest, StartsOnceWithOneExactSeekToZeroThenPrerollsAndPlays) {
    // The repeated start and repeated ready status are duplicates. The call log still holds one
    // pause, one replace and one seek 0.
    session->start();
    session->start();
    item->setStatus(Status::readyToPlay);
    item->setStatus(Status::readyToPlay);
    run();
    EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "replace", "seek 0"}));
    EXPECT_EQ(session->state(), State::preparing);
    // Pause and seek during preparing leave the state unchanged and add no player calls, as the
    // later call list shows.
    session->pause();
    session->seek(500'000, true);
    EXPECT_EQ(session->state(), State::preparing);
    player->landSeek();
    run();
    player->finishPreroll();
    run();
    EXPECT_EQ(player->calls, (std::vector<std::string>{"pause", "replace", "seek 0", "preroll", "play immediately"}));
    EXPECT_EQ(session->state(), State::playing);
    // Only the move into playing counts as a change.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(results.empty());
    // The time-out was cancelled when playing began.
    clock->advance(CutPreviewPlayback::startupTimeoutUS);
    // A false wait within 50 ms means no timer was queued.
    EXPECT_FALSE(executor->waitForWork(std::chrono::milliseconds(50)));
}

TEST_F(PlaybackSessionTest, StartUpFailures) {
    struct Row {
        const char* name;
        std::function<void(PlaybackSessionTest&)> script;
        Rule rule;
    };
    // Each row scripts one way start-up can fail after start(). The loop then runs the queue and
    // expects a stop with that rule and no elapsed time.
    const Row rows[] = {
        {"zero seek lands elsewhere",
         [](PlaybackSessionTest& t) {
             t.item->setStatus(Status::readyToPlay);
             t.run();
             // The seek finishes, but at 40 µs instead of 0, which already fails the exact-zero
             // start rule.
             t.player->landSeek(true, 40);
         },
         Rule::startupPosition},
        {"zero seek does not finish",
         [](PlaybackSessionTest& t) {
             t.item->setStatus(Status::readyToPlay);
             t.run();
             t.player->landSeek(false);
         },
         Rule::startupPosition},
        {"item replaced before the seek lands",
         [](PlaybackSessionTest& t) {
             t.item->setStatus(Status::readyToPlay);
             t.run();
             // Taking the item off before the landing makes the landed seek count as a wrong start
             // position.
             t.player->replaceCurrentItem(nullptr);
             t.player->landSeek();
         },
         Rule::startupPosition},
        {"preroll does not finish",
         [](PlaybackSessionTest& t) {
             t.item->setStatus(Status::readyToPlay);
             t.run();
             t.player->landSeek();
             t.run();
             t.player->finishPreroll(false);
         },
         Rule::startupPreroll},
        {"item fails before it is ready", [](PlaybackSessionTest& t) { t.item->setStatus(Status::failed); },
         Rule::itemFailed},
        {"item never ready",
         [](PlaybackSessionTest& t) {
             t.run();
             // One microsecond short of the timeout nothing is queued; the last microsecond queues
             // it.
             t.clock->advance(CutPreviewPlayback::startupTimeoutUS - 1);
             EXPECT_FALSE(t.executor->waitForWork(std::chrono::milliseconds(50)));
             t.clock->advance(1);
             EXPECT_TRUE(t.executor->waitForWork());
         },
         Rule::startupTimeout},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make(duration);
        session->start();
        row.script(*this);
        run();
        expectStoppedWith(row.rule);
        EXPECT_EQ(failure()->elapsedUS, std::nullopt);
    }
}

// Each row: after 0.5 s played, one sample at a time and elapsed set by hand.
TEST_F(PlaybackSessionTest, SampleRules) {
    struct Row {
        const char* name;
        std::optional<int64_t> timeUS;
        int64_t elapsedUS;
        float rate;
        Status status;
        std::optional<Rule> rule;
    };
    // After play(5), 500'000 is covered at position 500'000. The end takes a 50'000 µs tolerance,
    // so duration+50'000 passes and +50'001 fails beyondEnd. Only rates 0 and 1 pass: 0.5 fails
    // even though it moved 50'000 in 100'000 as that rate would. A missing time outranks a failed
    // status. Moving 200'000 in 100'000, moving backwards, or a gap over 2'000'000 without moving
    // all fail coverage.
    const Row rows[] = {
        {"to the end in time", duration, 500'000, 1.0f, Status::readyToPlay, std::nullopt},
        {"50 ms past the end counts as the end", duration + 50'000, 550'000, 1.0f, Status::readyToPlay,
         std::nullopt},
        {"one microsecond more", duration + 50'001, 550'000, 1.0f, Status::readyToPlay, Rule::beyondEnd},
        {"rate 0 standing still passes", 500'000, 100'000, 0.0f, Status::readyToPlay, std::nullopt},
        {"rate 2", 600'000, 100'000, 2.0f, Status::readyToPlay, Rule::rate},
        {"rate 0.5", 550'000, 100'000, 0.5f, Status::readyToPlay, Rule::rate},
        {"time not a number, before a failed status", std::nullopt, 100'000, 1.0f, Status::failed,
         Rule::invalidTime},
        {"failed item", 600'000, 100'000, 1.0f, Status::failed, Rule::itemFailed},
        {"more than 2 s between samples without moving", 500'000, 2'000'001, 0.0f, Status::readyToPlay,
         Rule::coverage},
        {"ahead of real time", 700'000, 100'000, 1.0f, Status::readyToPlay, Rule::coverage},
        {"backwards", 400'000, 100'000, 1.0f, Status::readyToPlay, Rule::coverage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make(duration);
        startPlaying();
        play(5);
        player->setRate(row.rate);
        // Changes the status without telling observers, so only the next sample sees it.
        item->setStatusSilently(row.status);
        sample(row.timeUS, row.elapsedUS);
        if (!row.rule) {
            EXPECT_FALSE(failure());
            EXPECT_NE(session->state(), State::stopped);
            continue;
        }
        expectStoppedWith(*row.rule);
        EXPECT_EQ(failure()->elapsedUS, row.elapsedUS);
        EXPECT_EQ(failure()->positionUS, row.timeUS);
        EXPECT_EQ(failure()->rate, row.rate);
        EXPECT_EQ(failure()->itemStatus, static_cast<int>(row.status));
        // Every failing row reports 500'000 covered, so the failing sample adds nothing to
        // coverage.
        EXPECT_EQ(failure()->coveredUS, 500'000);
    }
}

TEST_F(PlaybackSessionTest, FullViewingDeliversOneReceiptAndKeepsPlaying) {
    startPlaying();
    // Nine ticks cover 900'000, short of the duration. The tenth completes coverage and yields a
    // receipt carrying the snapshot the session was made from, while play continues.
    play(9);
    EXPECT_EQ(receipts(), 0u);
    play(1);
    ASSERT_EQ(receipts(), 1u);
    EXPECT_EQ(std::get<CompletedCutPreview>(results[0]).snapshot(), snapshotOf(duration));
    EXPECT_EQ(session->state(), State::playing);
    // The end notice sets ended and rate 0 without another result.
    item->postEnded();
    run();
    EXPECT_EQ(session->state(), State::ended);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_EQ(results.size(), 1u);
    // A failure may still follow the receipt.
    item->postFailedToPlayToEnd();
    run();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(failure()->rule(), Rule::failedToEnd);
}

TEST_F(PlaybackSessionTest, ForwardSeekLeavesAHoleThatPlayingItBackFills) {
    startPlaying();
    play(3);
    // After three ticks, 0..300'000 is covered. The seek to 600'000 cancels the item's pending
    // seek once. Four ticks from there cover up to 1'000'000, totalling 700'000 with a hole from
    // 300'000 to 600'000, so the end gives no receipt.
    session->seek(600'000);
    EXPECT_EQ(session->state(), State::seeking);
    EXPECT_EQ(item->cancelledSeeks, 1);
    player->landSeek();
    run();
    EXPECT_EQ(session->state(), State::playing);
    EXPECT_EQ(session->coverage().coveredUS(), 300'000);
    play(4);
    item->postEnded();
    run();
    EXPECT_EQ(session->state(), State::ended);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(session->coverage().coveredUS(), 700'000);

    session->seek(300'000, true);
    player->landSeek();
    run();
    EXPECT_EQ(session->state(), State::playing);
    // Paused there for a while: elapsed counts from the landing.
    play(2);
    // Two ticks from 300'000 reach 500'000 and leave 500'000..600'000 open. The third closes the
    // hole and yields the receipt.
    EXPECT_EQ(receipts(), 0u);
    play(1);
    EXPECT_EQ(receipts(), 1u);
    EXPECT_FALSE(failure());
}

TEST_F(PlaybackSessionTest, PauseThenResumeAtThePositionLeavesNoHole) {
    startPlaying();
    play(4);
    // Four ticks cover 400'000. Resuming by a seek to that same position after 5 s paused is not
    // held against the gap rule, and six more ticks reach 1'000'000 with nothing missing.
    session->pause();
    EXPECT_EQ(session->state(), State::paused);
    EXPECT_EQ(session->coverage().positionUS(), 400'000);
    clock->advance(5'000'000);
    session->seek(session->coverage().positionUS(), true);
    player->landSeek();
    run();
    play(6);
    EXPECT_EQ(receipts(), 1u);
}

TEST_F(PlaybackSessionTest, SeekingToTheEndEndsWithoutPlayingAndOnlyTheLatestSeekCounts) {
    startPlaying();
    play(2);
    // The first landing belongs to the superseded 300'000 seek and leaves the state seeking. The
    // second, past the end, ends play with no receipt because only 200'000 was covered.
    session->seek(300'000, true);
    session->seek(duration + 5, true);
    player->landSeek();
    run();
    EXPECT_EQ(session->state(), State::seeking);
    player->landSeek();
    run();
    EXPECT_EQ(session->state(), State::ended);
    EXPECT_EQ(player->rate(), 0.0f);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(player->seeks.size(), 0u);
}

TEST_F(PlaybackSessionTest, ALaterSeekThatLandsElsewhereFails) {
    startPlaying();
    session->seek(300'000);
    // Later seeks must also land exactly: 299'999 against 300'000 fails with the start-position
    // rule.
    player->landSeek(true, 299'999);
    run();
    expectStoppedWith(Rule::startupPosition);
}

TEST_F(PlaybackSessionTest, TimeJumps) {
    using Setup = std::function<void(PlaybackSessionTest&)>;
    struct Row {
        const char* name;
        Setup setup;
        std::optional<int64_t> jumpUS;
        std::optional<Rule> rule;
        State state;
    };
    const Setup nothing = [](PlaybackSessionTest&) {};
    const Setup seeking = [](PlaybackSessionTest& t) { t.session->seek(100'000); };
    // A jump is accepted while seeking, near the latest seek target, to the start while nothing is
    // covered, or exactly to the end when enough time has elapsed. Anywhere else fails timeJump,
    // and a missing time fails invalidTime even during a seek.
    const Row rows[] = {
        {"while seeking", seeking, 900'000, std::nullopt, State::seeking},
        {"near the latest seek target, however much later",
         [](PlaybackSessionTest& t) {
             t.session->seek(500'000, true);
             t.player->landSeek();
             t.run();
             t.play(3);
         },
         500'900, std::nullopt, State::playing},
        {"to the start before anything is covered", nothing, 1'000, std::nullopt, State::playing},
        {"to the start after something is covered", [](PlaybackSessionTest& t) { t.play(1); }, 1'000,
         Rule::timeJump, State::stopped},
        {"to exactly the end, in time",
         [](PlaybackSessionTest& t) {
             t.play(9);
             t.clock->advance(step);
         },
         duration, std::nullopt, State::ended},
        {"anywhere else", nothing, 800'000, Rule::timeJump, State::stopped},
        {"not a number, even while seeking", seeking, std::nullopt, Rule::invalidTime, State::stopped},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        make(duration);
        startPlaying();
        row.setup(*this);
        // The time is set before the notice, so the session reads the jumped-to value.
        item->timeUS = row.jumpUS;
        item->postTimeJumped();
        run();
        EXPECT_EQ(session->state(), row.state);
        if (row.rule) {
            expectStoppedWith(*row.rule);
            EXPECT_EQ(failure()->elapsedUS, std::nullopt);
        } else {
            EXPECT_FALSE(failure());
        }
    }
}

TEST_F(PlaybackSessionTest, StopSilencesEveryPendingCallbackAndIsFinal) {
    session->start();
    item->setStatus(Status::readyToPlay);
    run();
    // After stop, a seek landing, a failed status and the timeout all arrive, yet no result,
    // change or player call follows. A second stop and a restart do nothing, and close fires once.
    session->stop();
    const auto callsAtStop = player->calls;
    player->landSeek();
    item->setStatus(Status::failed);
    clock->advance(CutPreviewPlayback::startupTimeoutUS);
    run();
    session->stop();
    session->start();
    run();
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(player->calls, callsAtStop);
    EXPECT_EQ(session->state(), State::stopped);
    EXPECT_TRUE(session->coverage().invalidated());
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(item->statusObservers.size(), 0u);
}

TEST_F(PlaybackSessionTest, LettingGoStopsQuietlyAndTakesEveryObserverOff) {
    startPlaying();
    play(2);
    EXPECT_EQ(player->tickObservers.size(), 1u);
    EXPECT_EQ(item->endObservers.size() + item->jumpObservers.size() + item->failureObservers.size(), 3u);
    // Dropping the last reference works as a quiet stop: every observer comes off, the item is
    // cleared and close runs once. Later ticks and failures produce no result.
    session.reset();
    EXPECT_EQ(player->tickObservers.size(), 0u);
    EXPECT_EQ(item->endObservers.size() + item->jumpObservers.size() + item->failureObservers.size(), 0u);
    EXPECT_EQ(player->currentItem(), nullptr);
    EXPECT_EQ(closes, 1);
    player->tick();
    item->postFailedToPlayToEnd();
    run();
    EXPECT_TRUE(results.empty());
}

TEST_F(PlaybackSessionTest, UncoverableSnapshotsMakeNoSession) {
    CutPreviewSnapshot empty = snapshotOf(duration);
    empty.segments.clear();
    CutPreviewSnapshot missing = snapshotOf(duration);
    missing.segments[0].source.location.availability = SourceClipLocation::Availability::missing;
    // create throws instead of returning a session: emptyPlan when there are no segments,
    // sourceUnavailable when a segment's clip is missing.
    for (const auto& [snapshot, kase] : {std::pair{empty, CutPreviewError::Case::emptyPlan},
                                         std::pair{missing, CutPreviewError::Case::sourceUnavailable}}) {
        try {
            CutPreviewPlayback::create({player, executor, clock}, item, {}, snapshot, {}, {});
            ADD_FAILURE() << "made a session";
        } catch (const CutPreviewError& error) {
            EXPECT_EQ(error.kase, kase);
        }
    }
}

TEST_F(PlaybackSessionTest, ElapsedTimeThatOverflowsFailsTheGapRuleInsteadOfWrapping) {
    startPlaying();
    play(1);
    // Pushes the clock to the int64 maximum, so elapsed since the last tick is huge. The gap check
    // must see that size and fail coverage rather than a wrapped value.
    clock->advance(std::numeric_limits<int64_t>::max() - clock->nowUS());
    item->timeUS = 100'000;
    player->tick();
    run();
    expectStoppedWith(Rule::coverage);
    EXPECT_GT(*failure()->elapsedUS, CutPreviewCoverage::maximumTickGapUS);
}

} // namespace
} // namespace morvane

#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Player/PlayerExecutor.h"
#include "MorvaneMedia/Player/TimelinePlayer.h"
#include "MorvaneMediaTests/Player/PlayerTestSupport.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace morvane {
namespace {

using Status = PlayerItem::Status;
using test::RecordingVideoOutput;

constexpr int64_t stepUS = 10'000;

// A player on a manual clock and a manual executor: the test steps the clock,
// lets the player settle, then runs what it posted, as the interface thread
// would.
struct Harness {
    explicit Harness(const std::function<void(test::RecordingAudioOutput&)>& configure = {}) {
        auto device = std::make_unique<test::RecordingAudioOutput>(clock);
        if (configure) configure(*device);
        audio = device.get();
        player = std::make_unique<TimelinePlayer>(executor, clock, video, std::move(device));
    }

    void settle() {
        for (int round = 0; round < 1'000; ++round) {
            ASSERT_TRUE(player->waitUntilSettled(std::chrono::seconds(30))) << "the player did not settle";
            if (executor->runPending() == 0) return;
        }
        FAIL() << "callbacks kept coming";
    }
    // Steps the clock by `us` in steps of 10 ms, settling after each.
    void play(int64_t us) {
        for (int64_t done = 0; done < us; done += stepUS) {
            clock->advance(stepUS);
            settle();
        }
    }

    std::shared_ptr<ManualPlayerExecutor> executor = std::make_shared<ManualPlayerExecutor>();
    std::shared_ptr<ManualPlaybackClock> clock = std::make_shared<ManualPlaybackClock>(1'000'000'000);
    std::shared_ptr<RecordingVideoOutput> video = std::make_shared<RecordingVideoOutput>(clock);
    test::RecordingAudioOutput* audio = nullptr;
    std::unique_ptr<TimelinePlayer> player;
};

// Three ranges over two clips, cut inside frames, clip A used twice; joins
// at 0.48 s and 0.98 s, 1.47 s in all.
struct LumaCut {
    std::filesystem::path a = test::lumaClip(0, 440);
    std::filesystem::path b = test::lumaClip(25, 880);
    CutComposition cut = test::cutOf({{a, 1'020'000, 1'500'000}, {b, 300'000, 800'000}, {a, 2'510'000, 3'000'000}});

    // The luma index of the source frame the cut shows at `timeUS`.
    int expectedIndex(int64_t timeUS) const {
        const auto& segment = cut.segments[*cut.segmentAt(timeUS)];
        const int64_t source = segment.sourceStartUS + (timeUS - segment.placedAtUS);
        const int offset = segment.clipID == cut.segments[0].clipID ? 0 : 25;
        return int((source / 40'000 + offset) % 50);
    }
};

const LumaCut& lumaCut() {
    static const LumaCut shared;
    return shared;
}

TEST(TimelinePlayer, PlaysACutInRealTimeShowingEachFrameAtItsTimeAndEndsOnce) {
    const LumaCut& f = lumaCut();
    Harness h;
    auto item = h.player->makeItem(f.cut);
    std::vector<Status> statuses;
    PlayerObservation status = item->observeStatus([&](Status s) { statuses.push_back(s); });
    int ended = 0;
    PlayerObservation end = item->onDidPlayToEnd([&] {
        ++ended;
        EXPECT_EQ(item->currentTimeUS(), f.cut.durationUS);
        EXPECT_EQ(h.player->rate(), 0.0f);
    });
    int64_t start = 0;
    std::vector<std::pair<int64_t, int64_t>> ticks;
    PlayerObservation tick = h.player->addPeriodicObserver(100'000, [&] {
        ticks.emplace_back(h.clock->nowUS() - start, *item->currentTimeUS());
    });

    h.player->replaceCurrentItem(item);
    h.settle();
    EXPECT_EQ(statuses, (std::vector<Status>{Status::unknown, Status::readyToPlay}));
    ASSERT_TRUE(h.video->last());
    EXPECT_EQ(h.video->last()->index, f.expectedIndex(0));

    // A preroll fills the buffers and keeps the time.
    std::optional<bool> prerolled;
    h.player->preroll(1.0f, [&](bool finished) { prerolled = finished; });
    h.settle();
    EXPECT_EQ(prerolled, true);
    EXPECT_EQ(item->currentTimeUS(), 0);

    h.video->reset();
    start = h.clock->nowUS();
    h.player->playImmediately(1.0f);
    EXPECT_EQ(h.player->rate(), 1.0f);
    h.play(f.cut.durationUS + 500'000);

    // The time is the clock's, to the microsecond, tick after tick.
    ASSERT_EQ(ticks.size(), 14u);
    for (size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_EQ(ticks[i].first, int64_t(i + 1) * 100'000);
        EXPECT_EQ(ticks[i].second, ticks[i].first);
    }
    // Every frame after the first shows once, in order, in the step its time
    // falls in, and is the source frame the cut places there.
    const std::vector<RecordingVideoOutput::Shown> shown = h.video->shown();
    EXPECT_EQ(shown.size(), 38u);
    int64_t previous = 0;
    for (const auto& picture : shown) {
        EXPECT_GT(picture.presentationUS, previous);
        previous = picture.presentationUS;
        EXPECT_GE(picture.clockUS - start, picture.presentationUS);
        EXPECT_LT(picture.clockUS - start, picture.presentationUS + stepUS);
        EXPECT_EQ(picture.index, f.expectedIndex(picture.presentationUS)) << picture.presentationUS;
    }
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(item->currentTimeUS(), f.cut.durationUS);
    // Playing on at the end does nothing.
    h.player->play();
    h.play(200'000);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(h.player->rate(), 0.0f);
}

TEST(TimelinePlayer, PlaysToTheEndOnTheSteadyClock) {
    // In real time: what is checked is the order of things, never how long
    // they took.
    const LumaCut& f = lumaCut();
    auto executor = std::make_shared<ManualPlayerExecutor>();
    auto clock = std::make_shared<SteadyPlaybackClock>();
    auto video = std::make_shared<RecordingVideoOutput>(clock);
    TimelinePlayer player(executor, clock, video, std::make_unique<SilentAudioOutput>(clock));
    auto item = player.makeItem(f.cut);
    int ended = 0;
    std::vector<int64_t> times;
    PlayerObservation end = item->onDidPlayToEnd([&] { ++ended; });
    PlayerObservation tick = player.addPeriodicObserver(100'000, [&] { times.push_back(*item->currentTimeUS()); });
    player.replaceCurrentItem(item);
    player.play();
    while (ended == 0) {
        ASSERT_TRUE(executor->waitForWork()) << "the player stopped reporting";
        executor->runPending();
    }
    EXPECT_EQ(item->currentTimeUS(), f.cut.durationUS);
    EXPECT_EQ(player.rate(), 0.0f);
    EXPECT_FALSE(times.empty());
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_FALSE(video->shown().empty());
}

TEST(TimelinePlayer, SeeksLandExactlyOnTheTargetShowingItsFrameAndOnlyTheLatestFinishes) {
    const LumaCut& f = lumaCut();
    Harness h;
    auto item = h.player->makeItem(f.cut);
    std::vector<std::string> events;
    PlayerObservation jumped = item->onTimeJumped([&] { events.push_back("jumped"); });
    h.player->replaceCurrentItem(item);
    h.settle();

    // On joins, inside frames, one microsecond around a join, the ends.
    for (const int64_t target : {480'000, 500'001, 979'999, 980'000, 1'100'001, 0, 1'469'999, 1'470'000}) {
        events.clear();
        h.player->seek(target, [&](bool finished) {
            events.push_back(finished ? "landed" : "not landed");
            EXPECT_EQ(item->currentTimeUS(), target);
        });
        h.settle();
        EXPECT_EQ(events, (std::vector<std::string>{"jumped", "landed"})) << target;
        EXPECT_EQ(item->currentTimeUS(), target);
        if (target < f.cut.durationUS) {
            EXPECT_EQ(h.video->last()->index, f.expectedIndex(target)) << target;
        }
    }

    // A seek superseded, and one cancelled, finish false; a seek past the
    // end lands at the end.
    std::vector<std::pair<int, bool>> done;
    h.player->seek(300'000, [&](bool finished) { done.emplace_back(1, finished); });
    h.player->seek(9'000'000, [&](bool finished) { done.emplace_back(2, finished); });
    h.settle();
    h.player->seek(200'000, [&](bool finished) { done.emplace_back(3, finished); });
    item->cancelPendingSeeks();
    h.settle();
    EXPECT_EQ(done, (std::vector<std::pair<int, bool>>{{1, false}, {2, true}, {3, false}}));

    // Playing after a seek goes on from the target.
    h.player->seek(700'000, [](bool) {});
    h.settle();
    h.player->play();
    h.play(100'000);
    EXPECT_EQ(item->currentTimeUS(), 800'000);
}

// The last picture a pull of the whole timeline gives: its time, and the
// frame number its grey level tells.
std::pair<int64_t, int> lastPulledFrame(const CutComposition& composition) {
    TimelineDecoder decoder(composition);
    std::pair<int64_t, int> last{-1, -1};
    while (auto frame = decoder.nextVideoFrame()) {
        const AVFrame* picture = frame->frame.get();
        const int luma = picture->data[0][(picture->height / 2) * picture->linesize[0] + picture->width / 2];
        last = {frame->presentationUS, (luma - 16 + 2) / 4};
    }
    return last;
}

TEST(EndFramePlayer, ASeekThatLandsAtTheEndShowsTheLastFrameOfTheTimeline) {
    const LumaCut& f = lumaCut();
    const auto [lastUS, lastIndex] = lastPulledFrame(f.cut);
    ASSERT_GE(lastUS, 0);
    ASSERT_EQ(lastIndex, f.expectedIndex(f.cut.durationUS - 1));
    Harness h;
    auto item = h.player->makeItem(f.cut);
    h.player->replaceCurrentItem(item);
    h.settle();
    ASSERT_EQ(h.video->last()->index, f.expectedIndex(0));

    // Paused at the start, at the end exactly, then past it (which lands at
    // the end) from inside the first range: each time the picture is the
    // last one, shown anew.
    for (const int64_t from : {int64_t{0}, int64_t{300'000}}) {
        for (const int64_t target : {f.cut.durationUS, int64_t{9'000'000}}) {
            h.player->seek(from, [](bool) {});
            h.settle();
            h.video->reset();
            std::optional<bool> landed;
            h.player->seek(target, [&](bool finished) { landed = finished; });
            h.settle();
            ASSERT_EQ(landed, true) << target;
            EXPECT_EQ(item->currentTimeUS(), f.cut.durationUS);
            ASSERT_TRUE(h.video->last()) << "nothing shown for " << target << " from " << from;
            EXPECT_EQ(h.video->last()->presentationUS, lastUS);
            EXPECT_EQ(h.video->last()->index, lastIndex);
        }
    }

    // From there, a seek back shows its own frame and plays on to the end,
    // where the last frame stays.
    h.player->seek(1'200'000, [](bool) {});
    h.settle();
    EXPECT_EQ(h.video->last()->index, f.expectedIndex(1'200'000));
    h.player->play();
    h.play(f.cut.durationUS - 1'200'000 + 100'000);
    EXPECT_EQ(item->currentTimeUS(), f.cut.durationUS);
    EXPECT_EQ(h.video->last()->presentationUS, lastUS);
    EXPECT_EQ(h.video->last()->index, lastIndex);
}

TEST(TimelinePlayer, PauseHoldsTheTimeAndTheTicksUntilPlayResumes) {
    const LumaCut& f = lumaCut();
    Harness h;
    auto item = h.player->makeItem(f.cut);
    int ticks = 0;
    PlayerObservation tick = h.player->addPeriodicObserver(100'000, [&] { ++ticks; });
    h.player->replaceCurrentItem(item);
    h.settle();
    h.player->play();
    h.play(300'000);
    h.player->pause();
    EXPECT_EQ(h.player->rate(), 0.0f);
    EXPECT_EQ(item->currentTimeUS(), 300'000);
    const int ticksBefore = ticks;
    const auto picture = h.video->last();
    h.play(600'000);
    EXPECT_EQ(item->currentTimeUS(), 300'000);
    EXPECT_EQ(ticks, ticksBefore);
    EXPECT_EQ(h.video->last()->presentationUS, picture->presentationUS);

    h.player->play();
    h.play(200'000);
    EXPECT_EQ(item->currentTimeUS(), 500'000);
    EXPECT_EQ(ticks, ticksBefore + 2);
    // An observation let go stops its ticks.
    tick.cancel();
    h.play(300'000);
    EXPECT_EQ(ticks, ticksBefore + 2);
}

// The moments a flash is shown and a beep heard, in clock time.
struct Sync {
    std::vector<int64_t> flashes;
    std::vector<int64_t> beeps;
};

Sync syncOf(const Harness& h, int64_t since) {
    Sync sync;
    bool lit = false;
    for (const auto& picture : h.video->shown()) {
        if (picture.clockUS < since) continue;
        const bool bright = picture.grey > 128;
        if (bright && !lit) sync.flashes.push_back(picture.clockUS);
        lit = bright;
    }
    const std::vector<float> left = h.audio->writtenLeft();
    int64_t quietSince = -48'000;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::fabs(left[i]) > 0.25f) {
            if (int64_t(i) - quietSince > 4'800) {
                if (auto heard = h.audio->heardAt(int64_t(i))) sync.beeps.push_back(*heard);
            }
            quietSince = int64_t(i);
        }
    }
    return sync;
}

TEST(TimelinePlayer, FlashesAndBeepsStayTogetherInEveryRangeAndAfterSeeks) {
    // A flash and a beep at 0.48 s of every second of both clips: in the cut
    // at 0.18 s, 0.98 s and 1.78 s.
    const auto one = test::flashBeepClip(1);
    const auto two = test::flashBeepClip(2);
    const CutComposition cut =
        test::cutOf({{one, 300'000, 1'000'000}, {two, 1'200'000, 1'700'000}, {one, 2'900'000, 3'600'000}});
    Harness h;
    auto item = h.player->makeItem(cut);
    h.player->replaceCurrentItem(item);
    h.settle();
    ASSERT_TRUE(h.audio->started());

    int64_t start = h.clock->nowUS();
    h.player->play();
    h.play(cut.durationUS + 100'000);
    Sync sync = syncOf(h, start);
    ASSERT_EQ(sync.flashes.size(), 3u);
    ASSERT_EQ(sync.beeps.size(), 3u);
    const std::vector<int64_t> placed{180'000, 980'000, 1'780'000};
    for (size_t i = 0; i < 3; ++i) {
        // Within one frame of each other, and of where the cut places them:
        // nothing drifts along the cut.
        EXPECT_LE(std::llabs(sync.flashes[i] - sync.beeps[i]), 40'000) << i;
        EXPECT_LE(std::llabs(sync.flashes[i] - start - placed[i]), stepUS) << i;
        EXPECT_LE(std::llabs(sync.beeps[i] - start - placed[i]), 40'000) << i;
    }

    // After a seek back before the second flash, the same.
    h.player->seek(900'000, [](bool) {});
    h.settle();
    start = h.clock->nowUS();
    h.player->play();
    h.play(cut.durationUS - 900'000 + 100'000);
    sync = syncOf(h, start);
    ASSERT_EQ(sync.flashes.size(), 2u);
    ASSERT_EQ(sync.beeps.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_LE(std::llabs(sync.flashes[i] - sync.beeps[i]), 40'000) << i;
        EXPECT_LE(std::llabs(sync.flashes[i] - start - (placed[i + 1] - 900'000)), stepUS) << i;
    }
}

TEST(TimelinePlayer, RowPartsStopAtTheirForwardEndTimeAndAReplacedItemReportsNothingMore) {
    const auto a = test::lumaClip(0, 440);
    const auto b = test::lumaClip(25, 880);
    Harness h;
    auto first = h.player->makeItem(AVFoundationCutPreview::wholeFile(a, SourceClipID("clip-a")));
    auto second = h.player->makeItem(AVFoundationCutPreview::wholeFile(b, SourceClipID("clip-b")));
    int firstEnded = 0;
    int secondEnded = 0;
    PlayerObservation endFirst = first->onDidPlayToEnd([&] { ++firstEnded; });
    PlayerObservation endSecond = second->onDidPlayToEnd([&] {
        ++secondEnded;
        EXPECT_EQ(second->currentTimeUS(), 2'400'000);
    });

    // A part played to its end time.
    first->setForwardPlaybackEndTimeUS(1'000'000);
    h.player->replaceCurrentItem(first);
    std::optional<bool> landed;
    h.player->seek(600'000, [&](bool finished) { landed = finished; });
    h.settle();
    EXPECT_EQ(landed, true);
    EXPECT_EQ(h.video->last()->index, 15);
    h.player->play();
    h.play(600'000);
    EXPECT_EQ(firstEnded, 1);
    EXPECT_EQ(first->currentTimeUS(), 1'000'000);
    EXPECT_EQ(h.video->last()->index, 24);

    // Played again and replaced mid-play, with a seek pending: the seek
    // finishes false, the item keeps its time and never reports its end.
    h.player->seek(600'000, [](bool) {});
    h.settle();
    h.player->play();
    h.play(100'000);
    std::optional<bool> pending;
    h.player->seek(900'000, [&](bool finished) { pending = finished; });
    second->setForwardPlaybackEndTimeUS(2'400'000);
    h.player->replaceCurrentItem(second);
    h.player->seek(2'000'000, [](bool) {});
    h.settle();
    EXPECT_EQ(pending, false);
    EXPECT_EQ(first->currentTimeUS(), 700'000);
    EXPECT_EQ(h.player->currentItem(), second);
    EXPECT_EQ(h.video->last()->index, (50 + 25) % 50);
    h.play(600'000);
    EXPECT_EQ(secondEnded, 1);
    EXPECT_EQ(firstEnded, 1);

    // An end already posted when its item is let go is not delivered.
    second->setForwardPlaybackEndTimeUS(std::nullopt);
    h.player->seek(3'900'000, [](bool) {});
    h.settle();
    h.player->play();
    for (int step = 0; step < 20; ++step) {
        h.clock->advance(stepUS);
        ASSERT_TRUE(h.player->waitUntilSettled(std::chrono::seconds(30)));
    }
    ASSERT_GT(h.executor->pendingCount(), 0u);
    h.player->replaceCurrentItem(first);
    h.settle();
    EXPECT_EQ(secondEnded, 1);

    // Taking the item away clears the picture.
    h.player->replaceCurrentItem(nullptr);
    h.settle();
    EXPECT_EQ(h.video->clearCount(), 1);
    EXPECT_EQ(h.player->currentTimeUS(), std::nullopt);
}

TEST(TimelinePlayer, ADeepColourClipShowsTheSamePictures) {
    // The luma clip's pictures coded losslessly in 10-bit HEVC.
    const auto clip = test::mediaFixture(
        "luma-0-hevc10.mp4", "-i " + test::shellQuoted(test::lumaClip(0, 440)) +
                                 " -t 2 -c:v libx265 -x265-params lossless=1:log-level=error -pix_fmt yuv420p10le "
                                 "-tag:v hvc1 -c:a copy");
    const CutComposition composition = AVFoundationCutPreview::wholeFile(clip, SourceClipID("clip"));
    ASSERT_TRUE(composition.deepColor);
    Harness h;
    h.player->replaceCurrentItem(h.player->makeItem(composition));
    for (const int64_t target : {0, 520'000, 1'999'999}) {
        h.player->seek(target, [](bool) {});
        h.settle();
        EXPECT_EQ(h.video->last()->index, int(target / 40'000 % 50)) << target;
    }
}

TEST(TimelinePlayer, AFileThatCannotBeReadFailsTheItem) {
    const auto good = test::lumaClip(0, 440);
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> damage;
    };
    const std::vector<Case> cases{
        {"missing", [](const std::filesystem::path& file) { std::filesystem::remove(file); }},
        {"cut short", [](const std::filesystem::path& file) { std::filesystem::resize_file(file, 20'000); }},
        {"not media", [](const std::filesystem::path& file) { test::writeFile(file, "not a movie at all\n"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TemporaryDirectory directory;
        const auto file = directory / "clip.mp4";
        std::filesystem::copy_file(good, file);
        const CutComposition composition = AVFoundationCutPreview::wholeFile(file, SourceClipID("clip"));
        c.damage(file);

        Harness h;
        auto item = h.player->makeItem(composition);
        std::vector<Status> statuses;
        PlayerObservation status = item->observeStatus([&](Status s) { statuses.push_back(s); });
        h.player->replaceCurrentItem(item);
        h.player->play();
        h.settle();
        EXPECT_EQ(statuses, (std::vector<Status>{Status::unknown, Status::failed}));
        EXPECT_EQ(item->status(), Status::failed);
        ASSERT_TRUE(item->error());
        EXPECT_THROW(std::rethrow_exception(item->error()), FFmpegError);

        std::vector<bool> done;
        h.player->seek(100'000, [&](bool finished) { done.push_back(finished); });
        h.player->preroll(1.0f, [&](bool finished) { done.push_back(finished); });
        h.settle();
        EXPECT_EQ(done, (std::vector<bool>{false, false}));
        // A failed item stays failed when made current again.
        h.player->replaceCurrentItem(nullptr);
        h.player->replaceCurrentItem(item);
        h.settle();
        EXPECT_EQ(item->status(), Status::failed);
    }
}

TEST(TimelinePlayer, AClipCutShortWhilePlayingFailsToPlayToEnd) {
    // An MP4 reads as an error past the cut; a Matroska file simply ends.
    const auto mp4 = test::lumaClip(0, 440);
    const auto mkv = test::mediaFixture("luma-0-440.mkv", "-i " + test::shellQuoted(mp4) + " -c copy");
    for (const auto& source : {mp4, mkv}) {
        SCOPED_TRACE(source.extension().string());
        test::TemporaryDirectory directory;
        const auto file = directory / ("clip" + source.extension().string());
        std::filesystem::copy_file(source, file);
        Harness h;
        auto item = h.player->makeItem(AVFoundationCutPreview::wholeFile(file, SourceClipID("clip")));
        int failed = 0;
        int ended = 0;
        PlayerObservation failure = item->onFailedToPlayToEnd([&] { ++failed; });
        PlayerObservation end = item->onDidPlayToEnd([&] { ++ended; });
        h.player->replaceCurrentItem(item);
        h.settle();
        ASSERT_EQ(item->status(), Status::readyToPlay);

        std::filesystem::resize_file(file, std::filesystem::file_size(file) * 35 / 100);
        h.player->play();
        h.play(4'500'000);
        EXPECT_EQ(failed, 1);
        EXPECT_EQ(ended, 0);
        EXPECT_EQ(h.player->rate(), 0.0f);
        EXPECT_EQ(item->status(), Status::readyToPlay);
        EXPECT_TRUE(item->error());
        EXPECT_LT(*item->currentTimeUS(), 3'000'000);
    }
}

TEST(TimelinePlayer, TheTimeFollowsTheClockWithoutADeviceWithOneLostOrTellingInSteps) {
    const LumaCut& f = lumaCut();
    const std::vector<std::pair<const char*, std::function<void(test::RecordingAudioOutput&)>>> cases{
        {"no device", [](test::RecordingAudioOutput& device) { device.refuseStart = true; }},
        {"device lost", [](test::RecordingAudioOutput& device) { device.loseAfterFrames = 24'000; }},
        // 30 ms steps: between them the clock carries the time.
        {"device telling in steps", [](test::RecordingAudioOutput& device) { device.reportStepFrames = 1'440; }},
    };
    for (const auto& [name, configure] : cases) {
        SCOPED_TRACE(name);
        Harness h(configure);
        auto item = h.player->makeItem(f.cut);
        int ended = 0;
        int failed = 0;
        PlayerObservation end = item->onDidPlayToEnd([&] { ++ended; });
        PlayerObservation failure = item->onFailedToPlayToEnd([&] { ++failed; });
        const int64_t start = h.clock->nowUS() + 0;
        std::vector<std::pair<int64_t, int64_t>> ticks;
        int64_t playingSince = 0;
        PlayerObservation tick = h.player->addPeriodicObserver(100'000, [&] {
            ticks.emplace_back(h.clock->nowUS() - playingSince, *item->currentTimeUS());
        });
        h.player->replaceCurrentItem(item);
        h.settle();
        playingSince = h.clock->nowUS();
        h.player->play();
        h.play(f.cut.durationUS + 200'000);
        EXPECT_GE(h.clock->nowUS(), start);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(item->currentTimeUS(), f.cut.durationUS);
        ASSERT_EQ(ticks.size(), 14u);
        for (const auto& [elapsed, time] : ticks) EXPECT_LE(std::llabs(time - elapsed), 1'000) << elapsed;
    }
}

TEST(TimelinePlayer, NoCallWaitsForADecoderHeldInARead) {
    // A clip whose file is a pipe that stays open with nothing in it: the
    // player's reading thread waits in a read for as long as the test wants.
    test::TemporaryDirectory directory;
    const auto pipe = directory / "held.mp4";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    CutComposition composition = AVFoundationCutPreview::wholeFile(test::lumaClip(0, 440), SourceClipID("clip"));
    composition.clips[0].file = pipe;

    auto h = std::make_unique<Harness>();
    auto item = h->player->makeItem(composition);
    h->player->replaceCurrentItem(item);
    // The writer's end opens once the player's thread waits at the other.
    int writer = -1;
    for (int attempt = 0; attempt < 3'000 && writer < 0; ++attempt) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0);

    std::vector<bool> done;
    h->player->play();
    h->player->pause();
    h->player->seek(500'000, [&](bool finished) { done.push_back(finished); });
    h->player->preroll(1.0f, [&](bool finished) { done.push_back(finished); });
    h->player->replaceCurrentItem(nullptr);
    h->executor->runPending();
    EXPECT_EQ(done, (std::vector<bool>{false, false}));
    EXPECT_EQ(item->status(), Status::unknown);
    EXPECT_FALSE(h->player->waitForThreads(std::chrono::milliseconds(0)));

    // Once the read gives up, the threads let go end and nothing is reported.
    ::close(writer);
    EXPECT_TRUE(h->player->waitForThreads(std::chrono::seconds(30)));
    h->executor->runPending();
    EXPECT_EQ(item->status(), Status::unknown);

    // Destroyed while held again: the player waits a bounded time, returns,
    // and reports nothing more.
    h->player->replaceCurrentItem(item);
    writer = -1;
    for (int attempt = 0; attempt < 3'000 && writer < 0; ++attempt) {
        writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(writer, 0);
    bool called = false;
    h->player->seek(500'000, [&](bool) { called = true; });
    const auto executor = h->executor;
    h->player.reset();
    executor->runPending();
    EXPECT_FALSE(called);
    ::close(writer);
    // The thread let go ends once its read gives up, and lets the item go.
    for (int attempt = 0; attempt < 3'000 && item.use_count() > 1; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(item.use_count(), 1);
    h.reset();
}

TEST(SilentAudioOutput, KeepsTheClockHoldsAtWhatWasWrittenAndRunsOnFromTheNextWrite) {
    auto clock = std::make_shared<ManualPlaybackClock>();
    SilentAudioOutput output(clock, 500'000);
    ASSERT_TRUE(output.start(48'000, 2));
    const std::vector<float> block(48'000 * 2, 0.25f);
    // Paused: nothing is heard; the buffer takes half a second at most.
    EXPECT_EQ(output.write(block.data(), 48'000), 24'000);
    clock->advance(100'000);
    EXPECT_EQ(output.playedFrames(), 0);

    output.resume();
    clock->advance(100'000);
    EXPECT_EQ(output.playedFrames(), 4'800);
    // Starved: it holds at what was written, however long it waits ...
    clock->advance(2'000'000);
    EXPECT_EQ(output.playedFrames(), 24'000);
    // ... and runs on from the next write, not from where the clock got to.
    EXPECT_EQ(output.write(block.data(), 4'800), 4'800);
    clock->advance(50'000);
    EXPECT_EQ(output.playedFrames(), 26'400);

    output.pause();
    clock->advance(1'000'000);
    EXPECT_EQ(output.playedFrames(), 26'400);
    output.flush();
    EXPECT_EQ(output.playedFrames(), 0);
    EXPECT_EQ(output.writtenFrames(), 0);
}

} // namespace
} // namespace morvane

// The player beside what it is built on and beside the command line:
//  - a seek to its first picture (the landing reported to the interface
//    thread, the picture converted for painting) against the timeline
//    decoder's bare seek and first frame, on the same random targets of the
//    render's 10-minute 1080p30 cut, alternating; median and 95th percentile;
//  - the processor time of 20 s of 1080p playback, played in real time on
//    the steady clock, against `ffmpeg -pix_fmt bgra -f null` decoding the
//    same 20 s.

#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Player/PlayerExecutor.h"
#include "MorvaneMedia/Player/TimelinePlayer.h"
#include "Support/MediaFixtures.h"

#include "BenchmarkTiming.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

namespace morvane::bench {
CutComposition tenMinuteCut();               // MediaBenchmarks.cpp
std::filesystem::path clip1080(int index);   // MediaBenchmarks.cpp
} // namespace morvane::bench

using namespace morvane;
using namespace morvane::bench;

namespace {

// Play from 10 s for 20 s, so the end lands at 30 s, well inside the 150 s clip.
constexpr int64_t playedFromUS = 10'000'000;
constexpr int64_t playedUS = 20'000'000;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs the executor's queue on this thread until `done` holds.
void pump(ManualPlayerExecutor& executor, const std::function<bool()>& done) {
    // done is checked before each wait, so a condition that already holds returns at once without
    // running the queue.
    while (!done()) {
        executor.waitForWork(std::chrono::milliseconds(50));
        executor.runPending();
    }
}

// Counts each picture the player delivers instead of painting it. playOurs reads the count to work
// out dropped pictures.
struct NullVideo final : VideoOutput {
    void show(std::shared_ptr<const VideoImage>) override { ++shown; }
    void clear() override {}
    std::atomic<int64_t> shown{0};
};

// Player and decoder seeks are kept in separate lists so printPlayerResults can compare their
// medians and 95th percentiles.
std::vector<double>& playerSeeks() {
    static std::vector<double> milliseconds;
    return milliseconds;
}
std::vector<double>& decoderSeeks() {
    static std::vector<double> milliseconds;
    return milliseconds;
}

void seekBoth(benchmark::State& state) {
    const CutComposition cut = tenMinuteCut();
    TimelineDecoder decoder(cut);
    decoder.nextVideoFrame(); // files opened, as in a running player

    auto executor = std::make_shared<ManualPlayerExecutor>();
    TimelinePlayer player(executor, std::make_shared<SteadyPlaybackClock>(), std::make_shared<NullVideo>(), nullptr);
    auto item = player.makeItem(cut);
    player.replaceCurrentItem(item);
    // Waits until the item leaves the unknown status, so its loading is not part of any timed
    // seek.
    pump(*executor, [&] { return item->status() != PlayerItem::Status::unknown; });

    // Each iteration draws one target, and both sides seek to it.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int64_t> position(0, cut.durationUS - 1);
    const auto bare = [&](int64_t target) {
        const auto start = std::chrono::steady_clock::now();
        decoder.seek(target);
        benchmark::DoNotOptimize(decoder.nextVideoFrame());
        decoderSeeks().push_back(seconds(start) * 1000.0);
    };
    const auto played = [&](int64_t target) {
        // Stays empty until the seek's completion handler runs; pump polls it.
        std::optional<bool> landed;
        const auto start = std::chrono::steady_clock::now();
        player.seek(target, [&](bool finished) { landed = finished; });
        pump(*executor, [&] { return landed.has_value(); });
        const double took = seconds(start);
        // A seek that reports it did not finish throws, which stops the benchmark instead of
        // recording a time.
        if (!*landed) throw std::runtime_error("a seek did not land");
        playerSeeks().push_back(took * 1000.0);
        return took;
    };
    bool playerFirst = false;
    for (auto _ : state) {
        // Each side goes first every other time: the second reads what the
        // first brought into the page cache.
        const int64_t target = position(random);
        double took = 0;
        if (playerFirst) {
            took = played(target);
            bare(target);
        } else {
            bare(target);
            took = played(target);
        }
        playerFirst = !playerFirst;
        // Only the player's time goes to the library. The bare decoder times go only to
        // decoderSeeks.
        state.SetIterationTime(took);
    }
}

// Measures processor time for the whole process across all its threads, so work on the player's
// other threads counts too.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Sums user and system time of finished, waited-for children, which is what std::system leaves
// behind. The difference before and after one command isolates that command.
double childSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Summed across every playback round.
int64_t framesDropped = 0;

void playOurs(benchmark::State& state) {
    const CutComposition clip = AVFoundationCutPreview::wholeFile(clip1080(0), SourceClipID("clip"));
    for (auto _ : state) {
        auto executor = std::make_shared<ManualPlayerExecutor>();
        auto video = std::make_shared<NullVideo>();
        TimelinePlayer player(executor, std::make_shared<SteadyPlaybackClock>(), video, nullptr);
        auto item = player.makeItem(clip);
        // With playback ending at 30 s, playing from the 10 s seek covers 20 s.
        item->setForwardPlaybackEndTimeUS(playedFromUS + playedUS);
        bool ended = false;
        // Held in end for the whole iteration, alongside the item.
        PlayerObservation end = item->onDidPlayToEnd([&] { ended = true; });
        std::optional<bool> landed;
        // Taken before replaceCurrentItem, so loading, the seek and playback all count.
        const double before = processSeconds();
        player.replaceCurrentItem(item);
        player.seek(playedFromUS, [&](bool finished) { landed = finished; });
        pump(*executor, [&] { return landed.has_value(); });
        player.play();
        // Playback runs on the steady clock, so this wait takes about 20 s of wall time.
        pump(*executor, [&] { return ended; });
        const double used = processSeconds() - before;
        // Processor seconds are reported, not wall time.
        state.SetIterationTime(used);
        // Expected pictures are 20,000,000 × 30 / 1,000,000 = 600; if 597 were shown, 3 would be
        // added.
        measured()["play/ours"].push_back(used);
        // 30 pictures a second, the first shown by the seek.
        framesDropped += playedUS * 30 / 1'000'000 - video->shown.load();
    }
}

void playFFmpeg(benchmark::State& state) {
    // The "us" suffix means microseconds. Putting -ss before -i makes ffmpeg seek on the input.
    const std::string command = "ffmpeg -nostdin -v error -ss " + std::to_string(playedFromUS) + "us -t " +
                                std::to_string(playedUS) + "us -i " + test::shellQuoted(clip1080(0)) +
                                " -pix_fmt bgra -f null -";
    for (auto _ : state) {
        // Child processor time, so only the ffmpeg command launched by shell is counted.
        const double before = childSeconds();
        shell(command);
        const double used = childSeconds() - before;
        state.SetIterationTime(used);
        measured()["play/ffmpeg"].push_back(used);
    }
}

const bool registered = [] {
    // The seek benchmark is registered once with 60 iterations. Playback alternates ours and
    // ffmpeg for MORVANE_BENCH_ROUNDS rounds.
    benchmark::RegisterBenchmark("player/seek", seekBoth)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
    const char* roundsText = std::getenv("MORVANE_BENCH_ROUNDS");
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 2);
    for (int round = 0; round < rounds; ++round) {
        benchmark::RegisterBenchmark("player/play/ours", playOurs)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("player/play/ffmpeg", playFFmpeg)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    }
    return true;
}();

// Takes its argument by value, so sorting leaves the stored lists in order. It is only called on
// non-empty lists.
std::pair<double, double> medianAndP95(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))]};
}

} // namespace

namespace morvane::bench {

void printPlayerResults() {
    if (!playerSeeks().empty() && !decoderSeeks().empty()) {
        const auto [playerMedian, playerP95] = medianAndP95(playerSeeks());
        const auto [decoderMedian, decoderP95] = medianAndP95(decoderSeeks());
        std::printf("player seek to first picture: median %.1f ms, 95th percentile %.1f ms; decoder alone %.1f ms, "
                    "%.1f ms\n",
                    playerMedian, playerP95, decoderMedian, decoderP95);
        // Player over decoder: for example, 60 ms against 50 ms prints 1.200.
        std::printf("ratio player_seek_median %.3f (aim <= 1.2)\n", playerMedian / decoderMedian);
        std::printf("ratio player_seek_p95 %.3f (aim <= 1.2)\n", playerP95 / decoderP95);
    }
    if (measured().count("play/ours")) {
        std::printf("player playback: %.2f s of processor per 20 s of 1080p, %lld pictures dropped in all\n",
                    mean(measured().at("play/ours")), static_cast<long long>(framesDropped));
    }
    printRatio("player_playback_cpu", "play/ours", "play/ffmpeg", 1.2);
}

} // namespace morvane::bench

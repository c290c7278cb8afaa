// Speed of line-edge snapping on a one-hour recording beside the command-line
// tools doing the same reads (two SHA-256 passes, the video packet list three
// times, a decode of the audio), and of a retake audio excerpt at the end of
// the hour beside one at its start.

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneMedia/Boundary/AVFoundationBoundaryClient.h"
#include "MorvaneMedia/Boundary/AVFoundationRetakeBoundary.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "Support/MediaFixtures.h"

#include "BenchmarkTiming.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace morvane;
using namespace morvane::bench;
using test::shellQuoted;

namespace {

constexpr int64_t hourSeconds = 3600;

std::filesystem::path hour() {
    return test::mediaFixture("boundary-hour-640x360.mp4",
                              "-f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                              "-t " + std::to_string(hourSeconds) +
                                  " -c:v libx264 -preset ultrafast -g 60 -pix_fmt yuv420p -c:a aac -ar 48000");
}

const SequenceMember& member() {
    static const SequenceMember shared = test::memberFor(hour(), "hour");
    return shared;
}

void snapOurs(benchmark::State& state) {
    const SequenceMember& clip = member();
    // Read as microseconds, like the excerpt centers below. The original range spans 1,800 s to
    // 1,810 s, the middle of the hour. The requested range starts 40,000 µs later and ends 50,000
    // µs earlier.
    const SourceMediaRange original{clip.source.id, 1'800'000'000, 1'810'000'000};
    const SourceMediaRange requested{clip.source.id, 1'800'040'000, 1'809'950'000};
    // Each iteration builds a fresh client, so no state carries from one run to the next.
    timed(state, "boundary/snap/ours",
          [&] { benchmark::DoNotOptimize(AVFoundationBoundaryClient().snap(clip, original, requested)); });
}

void snapTools(benchmark::State& state) {
    const std::string file = shellQuoted(hour());
    timed(state, "boundary/snap/tools", [&] {
        for (int i = 0; i < 2; ++i) shell("openssl dgst -sha256 " + file + " > /dev/null");
        for (int i = 0; i < 3; ++i) shell("ffprobe -v error -select_streams v -show_packets " + file + " > /dev/null");
        shell("ffmpeg -nostdin -v error -i " + file + " -map 0:a -f null -");
    });
}

// The duration is read once, outside the timing. Each timed iteration cuts 20 excerpts around
// centerUS, so the end-versus-start ratio compares totals of 20 calls each.
void excerptAt(benchmark::State& state, const std::string& name, int64_t centerUS) {
    const std::filesystem::path file = hour();
    const int64_t duration = member().source.metadata.durationUS;
    timed(state, name, [&] {
        for (int i = 0; i < 20; ++i) {
            benchmark::DoNotOptimize(AVFoundationRetakeBoundary::pcm(file, centerUS, duration, {}));
        }
    });
}

void excerptStart(benchmark::State& state) { excerptAt(state, "boundary/pcm/0:01", 1'000'000); }
void excerptEnd(benchmark::State& state) { excerptAt(state, "boundary/pcm/59:59", 3'599'000'000); }

// This runs at static initialization, before main calls Initialize. It registers three interleaved
// rounds of the four, so each name collects three single-iteration samples, and printRatio
// averages them.
const bool registered = [] {
    const auto once = [](benchmark::internal::Benchmark* b) {
        // The library takes the seconds that timed() reports, not its own clock.
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    };
    for (int round = 0; round < 3; ++round) {
        once(benchmark::RegisterBenchmark("boundary/snap/ours", snapOurs));
        once(benchmark::RegisterBenchmark("boundary/snap/tools", snapTools));
        once(benchmark::RegisterBenchmark("boundary/pcm/0:01", excerptStart));
        once(benchmark::RegisterBenchmark("boundary/pcm/59:59", excerptEnd));
    }
    return true;
}();

} // namespace

namespace morvane::bench {

void printBoundaryResults() {
    if (measured().count("boundary/snap/ours")) {
        const double seconds = mean(measured().at("boundary/snap/ours"));
        // This is the real-time factor. For example, a 4.5 s snap gives 3600 / 4.5 = 800 x.
        std::printf("boundary snap on one hour: %.2f s, %.0f x real time\n", seconds, double(hourSeconds) / seconds);
        // At least 200 times faster than the hour plays.
        std::printf("ratio boundary_snap_vs_realtime_200x %.3f (aim <= 1.0)\n", seconds / (double(hourSeconds) / 200.0));
    }
    printRatio("boundary_snap", "boundary/snap/ours", "boundary/snap/tools", 1.2);
    // The aim of 2.0 lets an excerpt at 59:59 take up to twice as long as one at 0:01.
    printRatio("boundary_pcm_end_vs_start", "boundary/pcm/59:59", "boundary/pcm/0:01", 2.0);
}

} // namespace morvane::bench

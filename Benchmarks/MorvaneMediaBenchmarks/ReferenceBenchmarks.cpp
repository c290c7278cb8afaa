// Speed of reference reconstruction on a 10-minute 1080p final cut from
// 60 minutes of 1080p sources (four 15-minute files):
//  - the whole chain (analysis, matching, visual resolution, report) beside
//    the final's own playing time, with the time of each stage;
//  - `audioFeatures` beside `ffmpeg -vn -ac 1 -ar 16000 -f f32le` and
//    `fingerprint` beside `sha256sum`, on one source, alternating.
// MORVANE_BENCH_REFERENCE_MINUTES (default 60) scales the sources; the final
// is a sixth of them. Fixtures are made once into the bench cache as cheaply
// as the shape allows: each source loops one encoded minute of picture
// (stream copy) under its own made-up speech and tones, and the final
// joins 30 s pieces cut at keyframes (one a second) by stream copy.

#include "MorvaneMedia/Reference/ReferenceMediaAnalyzer.h"
#include "MorvaneMediaTests/Reference/ReferenceChain.h"
#include "Support/MediaFixtures.h"

#include "BenchmarkTiming.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::bench;
using test::shellQuoted;

namespace {

constexpr int sourceCount = 4;
constexpr int pieceSeconds = 30;

int sourceMinutes() {
    const char* configured = std::getenv("MORVANE_BENCH_REFERENCE_MINUTES");
    const int minutes = configured && *configured ? std::atoi(configured) : 60;
    return std::max(sourceCount * 3, minutes);
}

int sourceSeconds() { return sourceMinutes() * 60 / sourceCount; }
int finalSeconds() { return sourceMinutes() * 60 / 6 / pieceSeconds * pieceSeconds; }

const std::string keyframeEverySecond =
    "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -keyint_min 25 -sc_threshold 0 "
    "-force_key_frames 'expr:gte(t,n_forced*1)'";

// Made-up words (seeded), spoken by espeak-ng over four faint tones that
// jump every 50 ms: made-up speech alone repeats its few syllables so often
// in an hour that a frame's true place falls out of the matcher's seeds.
fs::path speech(int index, int seconds) {
    const std::string words = std::to_string(seconds * 3);
    const std::string seed = std::to_string(1000 + index);
    std::string tones;
    const int steps[] = {7919, 104729, 1299709, 15485863};
    const int spans[] = {5851, 5857, 5861, 5867};
    for (int i = 0; i < 4; ++i) {
        tones += std::string(i ? "+" : "") + "0.1*sin(2*PI*t*(150+mod((floor(t*20)+" + std::to_string(index * 1000003) +
                 ")*" + std::to_string(steps[i]) + "\\," + std::to_string(spans[i]) + ")))";
    }
    return test::commandFixture(
        "reference-speech-" + std::to_string(index) + "-" + std::to_string(seconds) + ".wav",
        "awk 'BEGIN { srand(" + seed + "); c = \"bdfgklmnprstvz\"; v = \"aeiou\"; for (i = 0; i < " + words +
            "; i++) { w = \"\"; n = 2 + int(rand() * 2); for (j = 0; j < n; j++) w = w substr(c, 1 + int(rand() * 14), 1) "
            "substr(v, 1 + int(rand() * 5), 1); printf \"%s \", w } }' | espeak-ng -v en-us -s 170 --stdout | "
            "ffmpeg -nostdin -hide_banner -loglevel error -y -i - -f lavfi -i \"aevalsrc=" + tones +
            ":s=22050\" -filter_complex \"[0:a][1:a]amix=inputs=2:duration=first:normalize=0\" {output}");
}

// One minute of 1080p25 picture per source, looped by stream copy under the
// source's own speech.
fs::path source(int index) {
    const std::string hue = std::to_string(index * 90);
    const fs::path picture =
        test::mediaFixture("reference-picture-" + std::to_string(index) + ".mp4",
                           "-f lavfi -i testsrc2=size=1920x1080:rate=25,hue=h=" + hue + " -t 60 " + keyframeEverySecond);
    const int seconds = sourceSeconds();
    return test::mediaFixture("reference-source-" + std::to_string(index) + "-" + std::to_string(seconds) + ".mp4",
                              "-stream_loop -1 -i " + shellQuoted(picture) + " -i " + shellQuoted(speech(index, seconds)) +
                                  " -map 0:v -map 1:a -t " + std::to_string(seconds) + " -c:v copy -c:a aac -b:a 128k");
}

struct FinalPiece {
    int source = 0;
    int startSeconds = 0;
};

std::vector<FinalPiece> pieces() {
    std::vector<FinalPiece> result;
    const int span = sourceSeconds() - pieceSeconds - 1;
    for (int i = 0; i < finalSeconds() / pieceSeconds; ++i) result.push_back({i % sourceCount, (i * 97 + 13) % span});
    return result;
}

// Pieces cut at whole seconds (keyframes) with the picture copied and the
// sound re-encoded, joined by the concat demuxer.
fs::path finalCut() {
    static const fs::path made = [] {
        std::string list;
        int index = 0;
        for (const auto& piece : pieces()) {
            const fs::path file = test::mediaFixture(
                "reference-piece-" + std::to_string(index++) + "-" + std::to_string(piece.startSeconds) + ".mp4",
                "-ss " + std::to_string(piece.startSeconds) + " -t " + std::to_string(pieceSeconds) + " -i " +
                    shellQuoted(source(piece.source)) + " -c:v copy -c:a aac -b:a 128k");
            list += "file " + shellQuoted(file) + "\n";
        }
        const fs::path listFile = test::commandFixture("reference-final-" + std::to_string(finalSeconds()) + ".txt",
                                                       "printf %s " + shellQuoted(list) + " > {output}");
        return test::mediaFixture("reference-final-" + std::to_string(finalSeconds()) + ".mp4",
                                  "-f concat -safe 0 -i " + shellQuoted(listFile) + " -c copy");
    }();
    return made;
}

std::vector<test::ReferenceInput> sources() {
    std::vector<test::ReferenceInput> result;
    for (int i = 0; i < sourceCount; ++i) result.push_back({"source-" + std::to_string(i), source(i)});
    return result;
}

test::ReferenceChainTimes chainTimes;
size_t chainSegments = 0;
double placedSeconds = 0;

void chain(benchmark::State& state) {
    const auto final = finalCut();
    const auto inputs = sources();
    timed(state, "reference/chain", [&] {
        const ReferenceReport report = test::reconstruct({"final", final}, inputs,
                                                         [] { return std::string("00000000-0000-4000-8000-000000000000"); },
                                                         &chainTimes);
        chainSegments = report.matches().size();
        placedSeconds = 0;
        for (const auto& match : report.matches())
            if (match.sourceID) placedSeconds += double(match.finalEndUS - match.finalStartUS) / 1e6;
    });
}

void audioFeaturesOurs(benchmark::State& state) {
    const auto file = source(0);
    timed(state, "reference/audio-features/ours", [&] {
        benchmark::DoNotOptimize(ReferenceMediaAnalyzer().audioFeatures(Location::file(file), "source"));
    });
}

void audioFeaturesFFmpeg(benchmark::State& state) {
    const auto file = source(0);
    timed(state, "reference/audio-features/ffmpeg", [&] {
        shell("ffmpeg -nostdin -v error -y -i " + shellQuoted(file) + " -vn -ac 1 -ar 16000 -f f32le /dev/null");
    });
}

void fingerprintOurs(benchmark::State& state) {
    const auto file = source(0);
    timed(state, "reference/fingerprint/ours",
          [&] { benchmark::DoNotOptimize(ReferenceMediaAnalyzer().fingerprint(Location::file(file))); });
}

void fingerprintTool(benchmark::State& state) {
    const auto file = source(0);
    timed(state, "reference/fingerprint/sha256sum", [&] { shell("sha256sum " + shellQuoted(file) + " > /dev/null"); });
}

const bool registered = [] {
    const auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    };
    once(benchmark::RegisterBenchmark("reference/chain", chain));
    for (int round = 0; round < 3; ++round) {
        once(benchmark::RegisterBenchmark("reference/audio-features/ours", audioFeaturesOurs));
        once(benchmark::RegisterBenchmark("reference/audio-features/ffmpeg", audioFeaturesFFmpeg));
        once(benchmark::RegisterBenchmark("reference/fingerprint/ours", fingerprintOurs));
        once(benchmark::RegisterBenchmark("reference/fingerprint/sha256sum", fingerprintTool));
    }
    return true;
}();

} // namespace

namespace morvane::bench {

void printReferenceResults() {
    if (measured().count("reference/chain")) {
        const double chainSeconds = mean(measured().at("reference/chain"));
        std::printf("reference chain: %d min of sources, %d s final, %zu segments (%.1f s placed): analysis %.1f s, matching %.1f s, "
                    "visual %.1f s, whole %.1f s\n",
                    sourceMinutes(), finalSeconds(), chainSegments, placedSeconds, chainTimes.analysisSeconds,
                    chainTimes.matchingSeconds, chainTimes.visualSeconds, chainSeconds);
        // Four times faster than the final plays (150 s for ten minutes).
        std::printf("ratio reference_chain_vs_playback %.3f (aim <= 0.25)\n", chainSeconds / double(finalSeconds()));
    }
    printRatio("reference_audio_features", "reference/audio-features/ours", "reference/audio-features/ffmpeg", 1.2);
    printRatio("reference_fingerprint", "reference/fingerprint/ours", "reference/fingerprint/sha256sum", 1.1);
}

} // namespace morvane::bench

// Speed of the media layer beside the FFmpeg command-line tools doing the
// same work on the same files, in one process run, alternating:
//  - rendering a 10-minute 1080p30 cut of 40 ranges from four clips, whole
//    (checks included) and its encode alone, beside one ffmpeg command with
//    one -ss/-t input per range, concat and the same encoder settings;
//  - the timeline decoder's first frame after a random seek;
//  - inspecting, extracting the audio of and preparing speech audio for a
//    10-minute 1080p clip, beside ffprobe + sha256sum and ffmpeg.
// Fixtures are made once, by the tests' fixture maker, into
// $MORVANE_TEST_TMP/media-fixtures, and outputs go to $MORVANE_BENCH_CACHE
// (scripts/bench.sh points both at the build tree). The run ends with one "ratio" line per comparison.

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Audio/DoubaoAudioPreparer.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"
#include "MorvaneMedia/Composition/TimelineDecoder.h"
#include "MorvaneMedia/Export/AVFoundationMP4Renderer.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "Support/MediaFixtures.h"

#include "BenchmarkTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvane;
using namespace morvane::bench;
using test::shellQuoted;

namespace {

constexpr int64_t rangeLengthUS = 15'000'000;
// 40 ranges of 15 s make a 600 s cut, which is what durationUS adds up to in cut().
constexpr int rangeCount = 40;
constexpr int64_t clipLengthSeconds = 150;

fs::path cacheDirectory() {
    // If the variable is unset or empty, this falls back to bench-cache under the working
    // directory. The directory is created on every call.
    const char* configured = std::getenv("MORVANE_BENCH_CACHE");
    fs::path path = configured && *configured ? fs::path(configured) : fs::current_path() / "bench-cache";
    fs::create_directories(path);
    return path;
}

// 150 s of 1080p30 H.264 (a keyframe every second) with stereo AAC at 48 kHz.
fs::path clip(int index) {
    // Clip indexes 0 to 3 give hues 0, 90, 180 and 270 and tones of 400 to 700 Hz, so the four
    // clips differ in both picture and sound.
    const int hue = index * 90;
    return test::mediaFixture("clip1080-" + std::to_string(index) + ".mp4",
                              "-f lavfi -i testsrc2=size=1920x1080:rate=30,hue=h=" + std::to_string(hue) +
                                  " -f lavfi -i sine=frequency=" + std::to_string(400 + 100 * index) +
                                  ":sample_rate=48000 -t " + std::to_string(clipLengthSeconds) +
                                  " -c:v libx264 -preset ultrafast -g 30 -pix_fmt yuv420p -color_primaries bt709 "
                                  "-color_trc bt709 -colorspace bt709 -c:a aac -ac 2 -b:a 128k");
}

// The four clips back to back: 10 minutes.
fs::path tenMinuteClip() {
    const fs::path list = cacheDirectory() / "ten-minutes.txt";
    {
        // The list is rewritten on every call. The inner scope closes the file before ffmpeg reads
        // it.
        std::ofstream out(list);
        for (int i = 0; i < 4; ++i) out << "file " << shellQuoted(clip(i)) << "\n";
    }
    // Stream copy joins the four clips without re-encoding.
    return test::mediaFixture("clip1080-10min.mp4", "-f concat -safe 0 -i " + shellQuoted(list) + " -c copy");
}

// Holds both sides' view of one cut. Our renderer uses members and segments. ffmpeg uses
// ffmpegInputs (one -ss/-t input per range) and concatPads (the [i:v][i:a] labels for the concat
// filter). Both are built in the same loop, so the two sides render identical ranges.
struct Cut {
    std::vector<SequenceMember> members;
    std::vector<CutPreviewSegment> segments;
    int64_t durationUS = 0;
    std::string ffmpegInputs;
    std::string concatPads;
};

// 40 ranges of 15 s, cycling through the clips, starting between keyframes.
const Cut& cut() {
    // Built on the first call only, so the clips are made and inspected once per process.
    static const Cut shared = [] {
        Cut made;
        for (int i = 0; i < 4; ++i) made.members.push_back(test::memberFor(clip(i), "clip-" + std::to_string(i)));
        for (int i = 0; i < rangeCount; ++i) {
            const SequenceMember& member = made.members[size_t(i % 4)];
            // The start advances 3.7 s per range, modulo 130 s. For example, i = 1 gives 3.7 s,
            // and i = 36 gives 133.2 mod 130 = 3.2 s. The latest start stays under 130 s, so start
            // plus 15 s is under 145 s, inside the 150 s clips.
            const int64_t start = (int64_t(i) * 3'700'000) % ((clipLengthSeconds - 20) * 1'000'000);
            made.segments.push_back({SourceMediaRange{member.source.id, start, start + rangeLengthUS}, member});
            made.durationUS += rangeLengthUS;
            // The "us" suffix gives ffmpeg microseconds. Putting -ss and -t before -i seeks and
            // trims that input.
            made.ffmpegInputs += "-ss " + std::to_string(start) + "us -t " + std::to_string(rangeLengthUS) + "us -i " +
                                 shellQuoted(*member.location.localPathHint) + " ";
            // Input i's video and audio pads, in range order, feed concat=n=40.
            made.concatPads += "[" + std::to_string(i) + ":v][" + std::to_string(i) + ":a]";
        }
        return made;
    }();
    return shared;
}

fs::path output(const std::string& name) {
    const fs::path path = cacheDirectory() / "out" / name;
    fs::create_directories(path.parent_path());
    // Any output from an earlier run is deleted first, and the "out" directory is created if
    // needed.
    fs::remove(path);
    return path;
}

// --- Rendering ---------------------------------------------------------------

void renderOurs(benchmark::State& state) {
    const Cut& c = cut();
    // The plan is built outside the timed block, so only render() is measured.
    const LocalExportPlan plan{ExportID("BENCH"), CutVariantID("cut"), c.segments, c.durationUS, "hash",
                               Location::file(output("ours.mp4"))};
    timed(state, "render/ours", [&] { AVFoundationMP4Renderer().render(plan); });
}

void encodeOurs(benchmark::State& state) {
    const Cut& c = cut();
    AVFoundationMediaInspector inspector;
    // Preparation happens before timing starts. So encode/ours excludes the inspection and
    // preparation that render/ours includes, yet both are compared with the same render/ffmpeg
    // mean.
    const PreparedCutPreview prepared = AVFoundationCutPreview::prepare(c.segments, c.durationUS, inspector);
    const fs::path destination = output("encode.mp4");
    timed(state, "encode/ours", [&] {
        // The first clip's metadata is passed for the output's format.
        AVFoundationMP4Renderer::encode(prepared.composition(), c.members.front().source.metadata, destination);
    });
}

void renderFFmpeg(benchmark::State& state) {
    const Cut& c = cut();
    // The bit rate comes from our renderer's own function, so both sides encode at the same video
    // bit rate.
    const int64_t bitRate = AVFoundationMP4Renderer::videoBitRate(1920, 1080, false);
    const std::string command =
        "ffmpeg -nostdin -v error -y " + c.ffmpegInputs + "-filter_complex '" + c.concatPads + "concat=n=" +
        std::to_string(rangeCount) + ":v=1:a=1[v][a]' -map '[v]' -map '[a]' -c:v libx264 -preset veryfast -bf 0 -b:v " +
        std::to_string(bitRate) + " -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 " +
        "-c:a aac -b:a 192k -movie_timescale 1000000 " + shellQuoted(output("ffmpeg.mp4"));
    // The command string is built once, outside the timing.
    timed(state, "render/ffmpeg", [&] { shell(command); });
}

// --- Seeking -----------------------------------------------------------------

std::vector<double>& seekLatencies() {
    // Seek latencies are kept apart from measured(). They have no tools side and are reported by
    // main as a median and a 95th percentile.
    static std::vector<double> milliseconds;
    return milliseconds;
}

void seekTimeline(benchmark::State& state) {
    const Cut& c = cut();
    AVFoundationMediaInspector inspector;
    const PreparedCutPreview prepared = AVFoundationCutPreview::prepare(c.segments, c.durationUS, inspector);
    TimelineDecoder decoder(prepared.composition());
    decoder.nextVideoFrame(); // files opened, as in a running player
    // A fixed seed makes every run seek the same targets.
    std::mt19937_64 random(42);
    // The bounds are inclusive, so durationUS - 1 keeps each target inside the cut.
    std::uniform_int_distribution<int64_t> position(0, c.durationUS - 1);
    for (auto _ : state) {
        const int64_t target = position(random);
        const auto start = std::chrono::steady_clock::now();
        // The time covers the seek plus decoding the first frame after it.
        decoder.seek(target);
        benchmark::DoNotOptimize(decoder.nextVideoFrame());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        seekLatencies().push_back(seconds * 1000.0);
    }
}

// --- Inspection, extraction, speech audio ------------------------------------

void inspectOurs(benchmark::State& state) {
    const fs::path file = tenMinuteClip();
    timed(state, "inspect/ours", [&] { AVFoundationMediaInspector().inspect(Location::file(file), {}); });
}

void inspectTools(benchmark::State& state) {
    const fs::path file = tenMinuteClip();
    timed(state, "inspect/tools", [&] {
        // The tools' side of inspection lists each packet's pts and duration, then hashes the
        // whole file.
        shell("ffprobe -v error -select_streams v:0 -show_entries stream:format:packet=pts,duration -of compact " +
              shellQuoted(file) + " > /dev/null && sha256sum " + shellQuoted(file) + " > /dev/null");
    });
}

const TranscriptionAudio& extractedAudio() {
    // Extracted once and cached, so prepareOurs and prepareTools both start from the same audio.
    static const TranscriptionAudio audio = AVFoundationAudioExtractor().extractAudio(test::memberFor(tenMinuteClip(), "ten"));
    return audio;
}

void extractOurs(benchmark::State& state) {
    // The member is built outside the timing, so only extraction is measured.
    const SequenceMember member = test::memberFor(tenMinuteClip(), "ten");
    timed(state, "extract/ours", [&] { AVFoundationAudioExtractor().extractAudio(member); });
}

void extractTools(benchmark::State& state) {
    const fs::path file = tenMinuteClip();
    timed(state, "extract/tools", [&] {
        shell("sha256sum " + shellQuoted(file) + " > /dev/null && ffmpeg -nostdin -v error -y -i " + shellQuoted(file) +
              " -vn -c:a aac -b:a 128k " + shellQuoted(output("extract.m4a")));
    });
}

void prepareOurs(benchmark::State& state) {
    const TranscriptionAudio& audio = extractedAudio();
    // A fresh preparer is made on each iteration.
    timed(state, "speech-audio/ours", [&] { DoubaoAudioPreparer(100'000'000).prepare(audio); });
}

void prepareTools(benchmark::State& state) {
    const TranscriptionAudio& audio = extractedAudio();
    const fs::path input = output("speech-input.m4a");
    {
        // The extracted bytes are written to disk outside the timing, so ffmpeg converts exactly
        // the audio our preparer receives. The scope closes the file before the command runs.
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(audio.byteView().data()), std::streamsize(audio.byteView().size()));
    }
    timed(state, "speech-audio/tools", [&] {
        // Converts to 16 kHz mono 16-bit PCM WAV.
        shell("ffmpeg -nostdin -v error -y -i " + shellQuoted(input) + " -ar 16000 -ac 1 -c:a pcm_s16le -f wav " +
              shellQuoted(output("speech.wav")));
    });
}

} // namespace

namespace morvane::bench {
// These are called from main after all runs, so every file's results print in one output.
void printReferenceResults(); // ReferenceBenchmarks.cpp
void printBoundaryResults();  // BoundaryBenchmarks.cpp
void printPlayerResults();    // PlayerBenchmarks.cpp

// What the player's benchmarks play: the render's cut, prepared, and one of
// its 1080p clips.
CutComposition tenMinuteCut() {
    const Cut& c = cut();
    AVFoundationMediaInspector inspector;
    return AVFoundationCutPreview::prepare(c.segments, c.durationUS, inspector).composition();
}
fs::path clip1080(int index) { return clip(index); }
} // namespace morvane::bench

int main(int argc, char** argv) {
    const auto once = [](benchmark::internal::Benchmark* b) {
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
    };
    // Our side and the tools' side alternate, for MORVANE_BENCH_ROUNDS
    // rounds of the render (default 2: one load spike on a shared machine
    // then weighs less).
    const char* roundsText = std::getenv("MORVANE_BENCH_ROUNDS");
    // A non-numeric value makes atoi return 0, and zero or negative values are raised to 1.
    const int rounds = std::max(1, roundsText ? std::atoi(roundsText) : 2);
    for (int round = 0; round < rounds; ++round) {
        once(benchmark::RegisterBenchmark("render/ours", renderOurs));
        once(benchmark::RegisterBenchmark("render/ffmpeg", renderFFmpeg));
        once(benchmark::RegisterBenchmark("encode/ours", encodeOurs));
        // render/ffmpeg is registered twice per round so that each of our runs is followed by an
        // ffmpeg run. All ffmpeg runs share one name, so both render ratios divide by the same
        // mean.
        once(benchmark::RegisterBenchmark("render/ffmpeg", renderFFmpeg));
    }
    // Sixty single seeks, reported in milliseconds.
    benchmark::RegisterBenchmark("seek/timeline", seekTimeline)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
    once(benchmark::RegisterBenchmark("inspect/ours", inspectOurs));
    once(benchmark::RegisterBenchmark("inspect/tools", inspectTools));
    once(benchmark::RegisterBenchmark("extract/ours", extractOurs));
    once(benchmark::RegisterBenchmark("extract/tools", extractTools));
    once(benchmark::RegisterBenchmark("speech-audio/ours", prepareOurs));
    once(benchmark::RegisterBenchmark("speech-audio/tools", prepareTools));

    benchmark::Initialize(&argc, argv);
    // Unknown flags end the process with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    printRatio("media_render_whole", "render/ours", "render/ffmpeg", 1.1);
    printRatio("media_render_encode", "encode/ours", "render/ffmpeg", 1.1);
    printRatio("media_inspect", "inspect/ours", "inspect/tools", 1.2);
    printRatio("media_extract", "extract/ours", "extract/tools", 1.2);
    printRatio("media_speech_audio", "speech-audio/ours", "speech-audio/tools", 1.2);
    bench::printReferenceResults();
    bench::printBoundaryResults();
    bench::printPlayerResults();
    // Copies the latencies so they can be sorted.
    std::vector<double> latencies = seekLatencies();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        // The median takes the upper middle value: with 60 samples, that is index 30.
        const double median = latencies[latencies.size() / 2];
        // With 60 samples, 60 × 0.95 = 57 picks index 57. The min keeps small counts in range, so
        // a single sample gives index 0.
        const double p95 = latencies[std::min(latencies.size() - 1, size_t(double(latencies.size()) * 0.95))];
        std::printf("seek first frame: median %.1f ms, 95th percentile %.1f ms\n", median, p95);
        // A 95th percentile of 80 ms prints 0.800.
        std::printf("ratio media_seek_p95_vs_100ms %.3f (aim <= 1.0)\n", p95 / 100.0);
    }
    return 0;
}

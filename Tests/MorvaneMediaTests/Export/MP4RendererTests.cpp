/*
 * Checks AVFoundationMP4Renderer against FFmpeg. A five-range cut is rendered and compared with an
 * ffmpeg trim-and-concat reference, frame by frame by PSNR and by the continuity of the 1 kHz tone
 * across each join. Further tests check that colour, orientation and silence carry over. Others
 * cover refused destinations and formats, the static colour and bit-rate rules, and events during
 * a render that must leave no output. The helpers run ffprobe and sha256sum through the shell,
 * list folder entries in sorted order, and build plans whose duration is the sum of their range
 * lengths.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Export/LocalExportError.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneMedia/Export/AVFoundationMP4Renderer.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"
#include "MorvaneMediaTests/Composition/CompositionTestSupport.h"
#include "MorvaneMediaTests/Inspection/InspectionFixtures.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>

namespace morvane {
namespace {

using test::segmentOf;
using test::shellQuoted;

// Throws with the command text on any non-zero exit, so a test fails loudly instead of comparing
// empty output.
std::string run(const std::string& command) {
    std::string output;
    if (test::runCommand(command, &output) != 0) throw std::runtime_error("command failed: " + command);
    return output;
}

// Trailing newlines are stripped so the result compares directly with plain strings.
std::string probe(const std::filesystem::path& file, const std::string& arguments) {
    std::string text = run("ffprobe -v error " + arguments + " " + shellQuoted(file));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The ID, variant and hash are fixed placeholders; only the segments, duration and destination
// vary.
LocalExportPlan planFor(std::vector<CutPreviewSegment> segments, const std::filesystem::path& destination) {
    int64_t duration = 0;
    for (const auto& segment : segments) duration += segment.range.endUS - segment.range.startUS;
    return LocalExportPlan{ExportID("EXPORT"), CutVariantID("cut"), std::move(segments), duration, "hash",
                           Location::file(destination)};
}

// Sorted so that comparisons do not depend on the order the directory lists its entries in.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<LocalExportError::Case> exportErrorOf(const std::function<void()>& work) {
    return test::errorCaseOf<LocalExportError>(work);
}

// How far a window of the tone strays from one steady 1 kHz sine: the
// residual of a least-squares fit relative to the fitted amplitude.
double toneBreak(const std::vector<float>& samples, int64_t from, int64_t to) {
    // Accumulates the normal-equation sums for fitting y ≈ a·sin + b·cos at 1 kHz over [from, to).
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (int64_t n = from; n < to; ++n) {
        const double phase = 2 * std::numbers::pi * 1000.0 * double(n) / 48'000.0;
        const double s = std::sin(phase), c = std::cos(phase), y = samples[size_t(n)];
        ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
    }
    // Solves the 2×2 normal equations by Cramer's rule.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    double residual = 0;
    for (int64_t n = from; n < to; ++n) {
        const double phase = 2 * std::numbers::pi * 1000.0 * double(n) / 48'000.0;
        const double e = samples[size_t(n)] - (a * std::sin(phase) + b * std::cos(phase));
        residual += e * e;
    }
    // The RMS error is divided by the fitted amplitude √(a² + b²). An unbroken 10 ms window of the
    // tone gives nearly 0, while a gap or phase jump raises it.
    return std::sqrt(residual / double(to - from)) / std::hypot(a, b);
}

TEST(MP4Renderer, RendersFramesAndToneLikeFFmpegTrimAndConcat) {
    const SequenceMember a = test::memberFor(test::letterClip('A'), "clip-A");
    const SequenceMember b = test::memberFor(test::letterClip('B'), "clip-B");
    const SequenceMember c = test::memberFor(test::letterClip('C'), "clip-C");
    struct Range {
        const SequenceMember* member;
        int64_t start, end;
    };
    // The lengths 800,000 + 800,000 + 600,000 + 800,000 + 400,000 give 3,400,000 µs, with joins at
    // 0.8, 1.6, 2.2 and 3.0 s.
    const std::vector<Range> ranges = {{&a, 200'000, 1'000'000},   {&b, 400'000, 1'200'000},
                                       {&a, 2'000'000, 2'600'000}, {&c, 1'000'000, 1'800'000},
                                       {&b, 3'000'000, 3'400'000}};
    std::vector<CutPreviewSegment> segments;
    std::string inputs, graph, pads;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const Range& r = ranges[i];
        segments.push_back(segmentOf(*r.member, r.start, r.end));
        const std::string at = std::to_string(i), start = std::to_string(r.start) + "us",
                          end = std::to_string(r.end) + "us";
        inputs += "-i " + shellQuoted(*r.member->location.localPathHint) + " ";
        // Each input is trimmed in microseconds on both streams, and its timestamps are restarted
        // at zero before concat.
        graph += "[" + at + ":v]trim=start=" + start + ":end=" + end + ",setpts=PTS-STARTPTS[v" + at + "];[" + at +
                 ":a]atrim=start=" + start + ":end=" + end + ",asetpts=PTS-STARTPTS[a" + at + "];";
        pads += "[v" + at + "][a" + at + "]";
    }
    graph += pads + "concat=n=5:v=1:a=1[v][a]";
    // -qp 0 makes x264 lossless, so the reference frames equal the decoded source. {output} is
    // filled in by commandFixture.
    const auto reference = test::commandFixture(
        "trim-concat-reference.mp4", "ffmpeg -nostdin -v error -y " + inputs + "-filter_complex '" + graph +
                                         "' -map '[v]' -map '[a]' -c:v libx264 -qp 0 -pix_fmt yuv420p -c:a aac {output}");

    test::TemporaryDirectory folder;
    const auto destination = folder / "kestrove.mp4";
    std::vector<double> progress;
    // Progress fractions are collected; they must be non-decreasing and end at exactly 1.0.
    AVFoundationMP4Renderer renderer([&](double fraction) { progress.push_back(fraction); });
    const LocalExportOutput output = renderer.render(planFor(segments, destination));

    // Only the destination may remain, with no temporary files beside it.
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"kestrove.mp4"});
    EXPECT_EQ(output.durationUS, 3'400'000);
    EXPECT_EQ(output.fingerprint, run("sha256sum " + shellQuoted(destination)).substr(0, 64));
    EXPECT_EQ(output.sizeBytes, int64_t(std::filesystem::file_size(destination)));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);

    EXPECT_EQ(probe(destination, "-show_entries format=duration -of csv=p=0"), "3.400000");
    const std::string countFrames = "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0";
    EXPECT_EQ(probe(destination, countFrames), probe(reference, countFrames));
    EXPECT_EQ(probe(destination, "-select_streams v:0 -show_entries "
                                 "stream=codec_tag_string,color_primaries,color_transfer,color_space -of csv=p=0"),
              "avc1,bt709,bt709,bt709");

    // Each frame against the reference frame of the same index; against the
    // next frame the same measure falls far below the bar, so it tells an
    // off-by-one frame apart.
    const auto psnrs = [&](const std::string& shift) { return test::framePSNRs(destination, reference, shift); };
    const std::vector<double> same = psnrs("null");
    // 3.4 s at 25 fps gives 85 frames.
    EXPECT_EQ(same.size(), 85u);
    EXPECT_GE(*std::min_element(same.begin(), same.end()), 35.0);
    const std::vector<double> shifted = psnrs("trim=start_frame=1,setpts=PTS-STARTPTS");
    // Dropping the reference's first frame compares frame i with frame i + 1; almost none of those
    // pairs may reach 35 dB.
    EXPECT_LT(std::count_if(shifted.begin(), shifted.end(), [](double v) { return v >= 35.0; }), 5);

    // The tone runs on across every join: no gap, overlap or silence.
    const std::vector<float> sound = test::decodeLeftChannel(destination);
    ASSERT_GE(sound.size(), 163'000u);
    for (const int64_t joinUS : {800'000, 1'600'000, 2'200'000, 3'000'000}) {
        // A join at 800,000 µs is sample 38,400. The ±240-sample window spans 5 ms on each side,
        // which is five whole periods of the tone.
        const int64_t at = joinUS * 48 / 1000;
        EXPECT_LT(toneBreak(sound, at - 240, at + 240), 0.1) << joinUS;
    }
    // A window at 1.0 s, inside the second range away from any join, serves as a baseline.
    EXPECT_LT(toneBreak(sound, 48'000, 48'480), 0.1);
}

TEST(MP4Renderer, KeepsColourOrientationAndSilence) {
    // A 10-bit HEVC source with the HLG transfer, tagged hvc1, with sound.
    const auto hlg = test::mediaFixture(
        "hevc-hlg-709.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=1000:sample_rate=48000 "
                            "-t 1 -c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=error -color_primaries bt709 "
                            "-color_trc arib-std-b67 -colorspace bt709 -tag:v hvc1 -c:a aac -ac 2");
    test::TemporaryDirectory folder;
    AVFoundationMP4Renderer renderer;
    AVFoundationMediaInspector inspector;

    const auto deep = folder / "deep.mp4";
    renderer.render(planFor({segmentOf(test::memberFor(hlg), 200'000, 800'000)}, deep));
    // The output must stay Main 10, hvc1 and HLG rather than being converted.
    EXPECT_EQ(probe(deep, "-select_streams v:0 -show_entries "
                          "stream=codec_tag_string,profile,color_primaries,color_transfer,color_space -of csv=p=0"),
              "Main 10,hvc1,bt709,arib-std-b67,bt709");
    EXPECT_EQ(inspector.inspect(Location::file(deep), {}).metadata.videoFormat->bitDepth, 10);

    const SequenceMember rotated = test::memberFor(test::rotatedClip());
    const auto turned = folder / "turned.mp4";
    renderer.render(planFor({segmentOf(rotated, 0, 500'000)}, turned));
    const SourceClipImport turnedImport = inspector.inspect(Location::file(turned), {});
    const SourceClipImport rotatedImport = inspector.inspect(Location::file(test::rotatedClip()), {});
    EXPECT_EQ(turnedImport.compatibility->orientation, rotatedImport.compatibility->orientation);
    EXPECT_EQ(turnedImport.metadata.dimensions, rotatedImport.metadata.dimensions);

    // The first clip was recorded without sound: the file has none.
    const auto quiet = folder / "quiet.MP4";
    const SequenceMember silent = test::memberFor(test::silentLetterClip('C'));
    renderer.render(planFor({segmentOf(silent, 0, 400'000), segmentOf(silent, 1'000'000, 1'200'000)}, quiet));
    EXPECT_EQ(probe(quiet, "-show_entries stream=codec_type -of csv=p=0"), "video");
    EXPECT_EQ(probe(quiet, "-show_entries format=duration -of csv=p=0"), "0.600000");
}

TEST(MP4Renderer, RefusesDestinationsAndFormatsItCannotWrite) {
    test::TemporaryDirectory folder;
    const SequenceMember a = test::memberFor(test::letterClip('A'), "clip-A");
    AVFoundationMP4Renderer renderer;
    const auto renderTo = [&](const std::filesystem::path& destination) {
        return [&renderer, &a, destination] { renderer.render(planFor({segmentOf(a, 0, 200'000)}, destination)); };
    };
    test::writeFile(folder / "taken.mp4", "keep");
    std::filesystem::create_symlink(folder / "nowhere", folder / "dangling.mp4");
    const std::vector<std::string> before = entriesOf(folder.path());
    // Refused in turn: a different container extension, no extension, an existing file and a
    // dangling symlink.
    for (const char* name : {"movie.mov", "movie", "taken.mp4", "dangling.mp4"}) {
        EXPECT_EQ(exportErrorOf(renderTo(folder / name)), LocalExportError::Case::invalidDestination) << name;
    }
    LocalExportPlan web = planFor({segmentOf(a, 0, 200'000)}, folder / "web.mp4");
    web.destination = Location{"https", "//example.com/web.mp4"};
    EXPECT_EQ(exportErrorOf([&] { renderer.render(web); }), LocalExportError::Case::invalidDestination);
    // After all of these refusals the folder is unchanged and the existing file keeps its
    // contents.
    EXPECT_EQ(entriesOf(folder.path()), before);
    EXPECT_EQ(test::readFile(folder / "taken.mp4"), "keep");

    // A missing parent folder surfaces as a filesystem_error, not as a LocalExportError.
    EXPECT_THROW(renderTo(folder / "missing" / "movie.mp4")(), std::filesystem::filesystem_error);

    // A source gone since it was recorded: the inspector's error, nothing written.
    test::TemporaryDirectory elsewhere;
    std::filesystem::copy_file(test::letterClip('B'), elsewhere / "gone.mp4");
    const SequenceMember gone = test::memberFor(elsewhere / "gone.mp4", "clip-gone");
    std::filesystem::remove(elsewhere / "gone.mp4");
    // The source is removed after its member was recorded, so the render fails with the
    // inspector's error.
    EXPECT_THROW(renderer.render(planFor({segmentOf(gone, 0, 200'000)}, folder / "gone.mp4")), MediaInspectionError);
    EXPECT_THROW(renderer.render(planFor({}, folder / "empty.mp4")), CutPreviewError);

    // A PQ HDR source with no matrix tag is refused as unsupported.
    const auto pq = test::mediaFixture("pq-no-matrix.mp4",
                                       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 0.5 -c:v libx265 -pix_fmt yuv420p10le "
                                       "-x265-params log-level=error -color_primaries bt2020 -color_trc smpte2084 -tag:v hvc1");
    EXPECT_EQ(exportErrorOf([&] { renderer.render(planFor({segmentOf(test::memberFor(pq), 0, 200'000)}, folder / "pq.mp4")); }),
              LocalExportError::Case::unsupportedVideoFormat);
    EXPECT_EQ(entriesOf(folder.path()), before);
}

TEST(MP4Renderer, ColourRulesAndBitRates) {
    const auto format = [](std::optional<std::string> primaries, std::optional<std::string> transfer,
                           std::optional<std::string> matrix, int64_t depth = 8) {
        return *VideoFormat::make("avc1", depth, std::move(primaries), std::move(transfer), std::move(matrix));
    };
    using Color = AVFoundationMP4Renderer::ColorProperties;
    // Named properties map to FFmpeg's AVCOL constants. SMPTE_C primaries and the 601 matrix both
    // become SMPTE170M.
    EXPECT_EQ(AVFoundationMP4Renderer::colorProperties(format("ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2")),
              (Color{AVCOL_PRI_BT709, AVCOL_TRC_BT709, AVCOL_SPC_BT709}));
    EXPECT_EQ(AVFoundationMP4Renderer::colorProperties(format("SMPTE_C", "SMPTE_240M_1995", "ITU_R_601_4")),
              (Color{AVCOL_PRI_SMPTE170M, AVCOL_TRC_SMPTE240M, AVCOL_SPC_SMPTE170M}));
    // An SDR format without a matrix gives no properties, whereas a PQ or HLG format without a
    // matrix throws.
    EXPECT_EQ(AVFoundationMP4Renderer::colorProperties(format("ITU_R_709_2", "ITU_R_709_2", std::nullopt)), std::nullopt);
    for (const char* transfer : {"SMPTE_ST_2084_PQ", "ITU_R_2100_HLG"}) {
        EXPECT_EQ(exportErrorOf([&] {
                      AVFoundationMP4Renderer::colorProperties(format("ITU_R_2020", transfer, std::nullopt, 10));
                  }),
                  LocalExportError::Case::unsupportedVideoFormat);
    }
    EXPECT_EQ(exportErrorOf([] {
                  AVFoundationMP4Renderer::colorProperties(
                      *VideoFormat::make("avc1", 8, "DCI_P3", "ITU_R_709_2", "ITU_R_709_2"));
              }),
              LocalExportError::Case::unsupportedVideoFormat);

    const auto sdr = format("ITU_R_709_2", "ITU_R_709_2", std::nullopt);
    const auto hlg = format("ITU_R_709_2", "ITU_R_2100_HLG", "ITU_R_709_2", 10);
    // The first argument is the source format, the second the output's. Both must be absent or
    // agree on primaries, transfer, matrix and bit depth.
    EXPECT_TRUE(AVFoundationMP4Renderer::outputKeepsColor(std::nullopt, std::nullopt));
    EXPECT_FALSE(AVFoundationMP4Renderer::outputKeepsColor(sdr, std::nullopt));
    EXPECT_TRUE(AVFoundationMP4Renderer::outputKeepsColor(sdr, format("ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2")));
    EXPECT_FALSE(AVFoundationMP4Renderer::outputKeepsColor(sdr, format("ITU_R_709_2", "ITU_R_709_2", std::nullopt, 10)));
    EXPECT_FALSE(AVFoundationMP4Renderer::outputKeepsColor(sdr, format("ITU_R_2020", "ITU_R_709_2", std::nullopt)));
    EXPECT_TRUE(AVFoundationMP4Renderer::outputKeepsColor(hlg, hlg));
    EXPECT_FALSE(AVFoundationMP4Renderer::outputKeepsColor(hlg, format("ITU_R_709_2", "ITU_R_2100_HLG", "ITU_R_709_2")));

    // 1920 × 1080 × 8 = 16,588,800, and × 10 = 20,736,000 when the flag is set. 320 × 240 × 8 =
    // 614,400, yet the result is 2,000,000.
    EXPECT_EQ(AVFoundationMP4Renderer::videoBitRate(1920, 1080, false), 16'588'800);
    EXPECT_EQ(AVFoundationMP4Renderer::videoBitRate(1920, 1080, true), 20'736'000);
    EXPECT_EQ(AVFoundationMP4Renderer::videoBitRate(320, 240, false), 2'000'000);
}

TEST(MP4Renderer, EventsDuringTheRenderLeaveNothingBehind) {
    test::TemporaryDirectory folder;
    const auto copy = folder / "source.mp4";
    std::filesystem::copy_file(test::letterClip('A'), copy);
    const SequenceMember a = test::memberFor(copy, "clip-A");
    const LocalExportPlan plan = planFor({segmentOf(a, 0, 2'000'000)}, folder / "out.mp4");

    // A stop from the progress callback.
    {
        // The stop reaches the renderer only through the TaskContext scope. It is requested once
        // the render passes 30%.
        std::stop_source stop;
        const TaskContext::Scope scope(TaskContext().withStopToken(stop.get_token()));
        AVFoundationMP4Renderer renderer([&](double fraction) {
            if (fraction > 0.3) stop.request_stop();
        });
        EXPECT_THROW(renderer.render(plan), CancellationError);
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"source.mp4"});
    }
    // A file appearing at the destination is left as it was.
    {
        bool created = false;
        AVFoundationMP4Renderer renderer([&](double fraction) {
            if (fraction > 0.3 && !created) test::writeFile(folder / "out.mp4", "someone else's");
            // created keeps the foreign file from being rewritten on later progress calls.
            created = created || fraction > 0.3;
        });
        EXPECT_EQ(exportErrorOf([&] { renderer.render(plan); }), LocalExportError::Case::invalidDestination);
        EXPECT_EQ(test::readFile(folder / "out.mp4"), "someone else's");
        EXPECT_EQ(entriesOf(folder.path()), (std::vector<std::string>{"out.mp4", "source.mp4"}));
        // Cleared so the next block starts with a free destination.
        std::filesystem::remove(folder / "out.mp4");
    }
    // A source that grows while it is read.
    {
        bool appended = false;
        AVFoundationMP4Renderer renderer([&](double fraction) {
            if (fraction > 0.3 && !appended) {
                // Appending bytes to the source mid-render changes it while it is being read, so
                // the render must fail as sourceUnavailable and leave no output.
                std::ofstream(copy, std::ios::app | std::ios::binary) << "more";
                appended = true;
            }
        });
        EXPECT_EQ(exportErrorOf([&] { renderer.render(plan); }), LocalExportError::Case::sourceUnavailable);
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"source.mp4"});
    }
}

} // namespace
} // namespace morvane

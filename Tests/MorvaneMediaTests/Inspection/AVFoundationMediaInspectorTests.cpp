/*
 * Checks an inspector that turns a local movie file into a SourceClipImport, comparing its answers
 * with what ffprobe and sha256sum report for the same fixtures. The first tests build or reuse
 * fixture files, call inspect on them, and then either compare the metadata with the probed values
 * or catch MediaInspectionError and check its filename and reason. The later tests call the
 * inspector's static rules directly through case tables: orientation from a transform, endsShort,
 * bitDepth, frameTiming, fourCharacterCode and captureDate. Both shell helpers expect their
 * command to exit with status 0.
 */
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"

#include "MorvaneMediaTests/Inspection/InspectionFixtures.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace morvane {
namespace {

using Orientation = InspectedMediaCompatibility::Orientation;
using test::mediaFixture;
using test::shellQuoted;

// ffprobe's answers as key=value pairs ("" when it has none).
std::map<std::string, std::string> probe(const std::filesystem::path& file, const std::string& arguments) {
    std::string output;
    // -v error keeps everything but errors out of the output, and noprint_wrappers=1 drops the
    // section wrappers, so every answer arrives as a single key=value line.
    const int status = test::runCommand("ffprobe -v error " + arguments + " -of default=noprint_wrappers=1 " +
                                            shellQuoted(file),
                                        &output);
    // A failed probe is recorded as a test failure but parsing still goes on; with no usable lines
    // the map is empty, and a later at() on it throws.
    EXPECT_EQ(status, 0) << output;
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // Lines without '=' are skipped. The split is at the first '=', so any later '=' stays in
        // the value. A repeated key keeps its last value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// "1.001000" seconds as microseconds.
int64_t microsecondsFromProbe(const std::string& seconds) {
    // Exactly six fractional digits are required, so the fraction read as an integer is already
    // microseconds: "1.001000" gives 1 * 1000000 + 1000 = 1001000.
    const size_t dot = seconds.find('.');
    EXPECT_EQ(seconds.size() - dot, 7u) << seconds;
    return std::stoll(seconds.substr(0, dot)) * 1000000 + std::stoll(seconds.substr(dot + 1));
}

std::string sha256sum(const std::filesystem::path& file) {
    std::string output;
    EXPECT_EQ(test::runCommand("sha256sum " + shellQuoted(file), &output), 0);
    // The tool prints the 64 hex digits of the digest before the file name, so the first 64
    // characters are the digest alone.
    return output.substr(0, 64);
}

SourceClipImport inspect(const std::filesystem::path& file) {
    AVFoundationMediaInspector inspector;
    // The empty second argument means no stop is ever requested; the cancellation test passes a
    // real stop token instead.
    return inspector.inspect(Location::file(file), {});
}

// Returns the inspector's error text. Exceptions of any other type propagate. A file that is
// accepted yields a placeholder sentence that matches no expected message, so that case fails.
std::string failureMessage(const Location& location) {
    try {
        AVFoundationMediaInspector().inspect(location, {});
    } catch (const MediaInspectionError& error) {
        return error.what();
    }
    return "(no MediaInspectionError)";
}

// Expected values for the fields that are not asked of ffprobe: the codec code, the bit depth and
// the colour tags, which are nullopt when a clip carries none.
struct Expectation {
    std::string name;
    // A function rather than a path, so the fixture is produced inside the loop under that case's
    // trace.
    std::filesystem::path (*fixture)();
    std::string codec;
    int64_t bitDepth;
    std::optional<std::string> colorPrimaries;
    std::optional<std::string> transferFunction;
    std::optional<std::string> yCbCrMatrix;
};

TEST(AVFoundationMediaInspectorTest, AgreesWithFFprobeAndSha256sum) {
    const Expectation expectations[] = {
        {"h264 stereo", test::h264StereoClip, "avc1", 8, "ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2"},
        {"hevc hlg", test::hevcHLGClip, "hvc1", 10, "ITU_R_2020", "ITU_R_2100_HLG", "ITU_R_2020"},
        {"25 fps mono", test::monoAt25FPSClip, "avc1", 8, std::nullopt, std::nullopt, std::nullopt},
        {"no audio", test::silentClip, "avc1", 8, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Expectation& expected : expectations) {
        // Labels every failure below with the fixture's name, since the assertions are shared.
        SCOPED_TRACE(expected.name);
        const std::filesystem::path file = expected.fixture();
        const SourceClipImport result = inspect(file);

        // The audio probe on the next lines comes back empty for a clip without an audio stream,
        // and that empty map decides which branch is taken further down.
        const auto container = probe(file, "-show_entries format=duration,size");
        const auto video = probe(file, "-select_streams v:0 -show_entries stream=width,height,r_frame_rate");
        const auto audio = probe(file, "-select_streams a:0 -show_entries stream=sample_rate,channels");

        EXPECT_EQ(result.localURL, Location::file(file));
        EXPECT_EQ(result.fingerprint, sha256sum(file));
        EXPECT_EQ(result.fingerprintAlgorithm, "sha256");
        // The inspector's duration must equal the container duration, not a stream's, converted to
        // microseconds.
        EXPECT_EQ(result.metadata.durationUS, microsecondsFromProbe(container.at("duration")));
        EXPECT_EQ(result.metadata.fileSizeBytes, std::stoll(container.at("size")));
        EXPECT_EQ(result.metadata.dimensions, Dimensions::make(std::stoll(video.at("width")), std::stoll(video.at("height"))));
        const std::string rate = video.at("r_frame_rate");
        // r_frame_rate comes as "num/den", e.g. "30000/1001", which is split at the slash into
        // make(30000, 1001).
        const size_t slash = rate.find('/');
        EXPECT_EQ(result.metadata.frameRate,
                  RationalFrameRate::make(std::stoll(rate.substr(0, slash)), std::stoll(rate.substr(slash + 1))));
        if (audio.empty()) {
            EXPECT_EQ(result.metadata.audioFormat, std::nullopt);
        } else {
            EXPECT_EQ(result.metadata.audioFormat,
                      AudioFormat::make(std::stoll(audio.at("sample_rate")), std::stoll(audio.at("channels"))));
        }
        EXPECT_EQ(result.metadata.videoFormat,
                  VideoFormat::make(expected.codec, expected.bitDepth, expected.colorPrimaries, expected.transferFunction,
                                    expected.yCbCrMatrix));
        // All four fixtures are expected to be upright with a constant frame rate, the second
        // field being the one read as hasConstantFrameRate elsewhere.
        EXPECT_EQ(result.compatibility, (InspectedMediaCompatibility{Orientation::upright, true}));
        // None of these fixtures carries a creation-date tag.
        EXPECT_EQ(result.capturedAt, std::nullopt);
    }
    // Literal checks of what ffprobe was compared with, so a fixture that
    // silently changes shape is noticed.
    const SourceClipImport stereo = inspect(test::h264StereoClip());
    EXPECT_EQ(stereo.metadata.frameRate, RationalFrameRate::make(30000, 1001));
    EXPECT_EQ(stereo.metadata.audioFormat, AudioFormat::make(48000, 2));
    EXPECT_EQ(inspect(test::monoAt25FPSClip()).metadata.audioFormat, AudioFormat::make(44100, 1));
    EXPECT_TRUE(inspect(test::hevcHLGClip()).metadata.videoFormat->isHDR());
}

// The rotated clip holds 320x240 pixels with a transform, so the reported size is the displayed
// 240x320. The portrait clip is coded 240x320 and upright, so only the orientation tells the two
// apart.
TEST(AVFoundationMediaInspectorTest, RotationGivesTheDisplayedSize) {
    const SourceClipImport rotated = inspect(test::rotatedClip());
    EXPECT_EQ(rotated.metadata.dimensions, Dimensions::make(240, 320));
    EXPECT_EQ(rotated.compatibility->orientation, Orientation::left);
    // The same bytes of video as the unrotated clip otherwise.
    const SourceClipImport original = inspect(test::h264StereoClip());
    EXPECT_EQ(original.metadata.dimensions, Dimensions::make(320, 240));
    EXPECT_EQ(rotated.metadata.frameRate, original.metadata.frameRate);
    EXPECT_EQ(rotated.metadata.videoFormat, original.metadata.videoFormat);

    const SourceClipImport portrait = inspect(test::portraitClip());
    EXPECT_EQ(portrait.metadata.dimensions, Dimensions::make(240, 320));
    EXPECT_EQ(portrait.compatibility->orientation, Orientation::upright);
}

TEST(AVFoundationMediaInspectorTest, ReadsTheCaptureDateAndVariableFrameTiming) {
    const auto dated = mediaFixture("dated.mov", "-i " + shellQuoted(test::silentClip()) +
                                                     " -c copy -movflags use_metadata_tags "
                                                     "-metadata com.apple.quicktime.creationdate=2024-05-01T10:00:00+0800");
    // A local 10:00 at +0800 is 02:00 in UTC, so the offset must be applied and not dropped.
    EXPECT_EQ(inspect(dated).capturedAt, ProjectDateCodec::date("2024-05-01T02:00:00.000Z"));

    // One frame's time is skipped after the third frame: the rate comes from
    // the first two frames, the clip is not constant.
    const auto variable = mediaFixture("variable.mp4",
                                       "-f lavfi -i testsrc2=size=320x240:rate=30 -t 1 "
                                       "-vf \"setpts='N+if(gte(N,3),1,0)'\" -fps_mode passthrough "
                                       "-c:v libx264 -pix_fmt yuv420p");
    // -fps_mode passthrough keeps the gap in the timestamps instead of letting ffmpeg fill it with
    // a repeated frame, so the skipped tick reaches the file.
    const SourceClipImport result = inspect(variable);
    EXPECT_EQ(result.metadata.frameRate, RationalFrameRate::make(30, 1));
    EXPECT_FALSE(result.compatibility->hasConstantFrameRate);
}

TEST(AVFoundationMediaInspectorTest, RefusesFilesItCannotDescribe) {
    test::TemporaryDirectory directory;
    // A directory given a movie extension must be refused as not being a regular file.
    std::filesystem::create_directory(directory / "package.mov");
    test::writeFile(directory / "notes.mp4", "These are my notes for the shoot, not a movie.\n");
    test::writeFile(directory / "empty.mp4", "");
    const std::string clip = test::readFile(test::h264StereoClip());
    // Half of a clip whose header sits at the end loses that header, which makes it unreadable
    // rather than merely short.
    test::writeFile(directory / "truncated.mp4", clip.substr(0, clip.size() / 2));
    std::filesystem::copy_file(test::h264StereoClip(), directory / "a.mp4");
    const auto picture = mediaFixture("picture.png", "-f lavfi -i testsrc2=size=320x240 -frames:v 1");
    // A PNG renamed to .mp4 is opened by content, and it is refused as a container, not as invalid
    // data.
    std::filesystem::copy_file(picture, directory / "picture.mp4");
    const auto audioOnly = mediaFixture("audio-only.m4a", "-f lavfi -i sine=sample_rate=48000 -t 1 -c:a aac");
    // setsar=10/11 makes the pixels non-square, which the inspector is expected to refuse.
    const auto anamorphic = mediaFixture("anamorphic.mp4", "-f lavfi -i testsrc2=size=720x480:rate=30 -t 0.2 "
                                                           "-vf setsar=10/11 -c:v libx264 -pix_fmt yuv420p");

    const std::string multipleTracks =
        "This movie has multiple independent or unsupported audio tracks. Only a single audio track or an Apple "
        "spatial/stereo fallback pair is supported.";
    const struct {
        Location location;
        std::string message;
    } cases[] = {
        {Location{"https", "//example.com/clips/take.mov"}, "take.mov: Choose a local movie file."},
        {Location::file(directory / "package.mov"), "package.mov: Not a regular movie file."},
        {Location::file(directory / "missing.mp4"), "missing.mp4: No such file or directory"},
        // A stored path that reads like an FFmpeg URL is still only a file name.
        {Location::file("concat:" + (directory / "a.mp4").string() + "|" + (directory / "a.mp4").string()),
         "a.mp4: No such file or directory"},
        {Location::file(directory / "notes.mp4"), "notes.mp4: Invalid data found when processing input"},
        {Location::file(directory / "empty.mp4"), "empty.mp4: Invalid data found when processing input"},
        {Location::file(directory / "picture.mp4"), "picture.mp4: Unsupported media container."},
        {Location::file(directory / "truncated.mp4"), "truncated.mp4: Invalid data found when processing input"},
        {Location::file(audioOnly), "audio-only.m4a: Inspection requires one video track."},
        {Location::file(test::twoAudioTracksClip()), "two-audio.mp4: " + multipleTracks},
        {Location::file(anamorphic), "anamorphic.mp4: Unsupported display dimensions or pixel aspect ratio."},
    };
    for (const auto& [location, message] : cases) {
        SCOPED_TRACE(location.path);
        // The text is compared as a suffix, so a file name prefix and the exact reason both
        // matter.
        const std::string actual = failureMessage(location);
        // The fixture's hashed file name prefixes the expected name.
        EXPECT_TRUE(actual.size() >= message.size() && actual.ends_with(message)) << actual;
    }
}

TEST(AVFoundationMediaInspectorTest, RefusesMediaDataCutShortOfTheDeclaredDuration) {
    // +faststart puts the header before the media data, so cutting the file removes samples while
    // the sample tables still describe them, and the two can be compared.
    const auto faststartHEVC = mediaFixture("faststart-hevc.mp4",
                                            "-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -c:v libx265 "
                                            "-pix_fmt yuv420p10le -x265-params log-level=error -tag:v hvc1 "
                                            "-movflags +faststart");
    // No sample tables to compare with the file size: only where the video
    // data ends tells.
    const auto matroska = mediaFixture("clip.mkv",
                                       "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 "
                                       "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2");
    // Neither sample tables nor a duration in its header: the demuxer's mark
    // on the sample it could only read in part tells.
    const auto avi = mediaFixture("clip.avi", "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg4");
    // The strictest cut: one byte fewer than a complete faststart clip must already count as
    // damaged.
    const auto lastByteLost = test::commandFixture(
        "last-byte-lost.mp4", "cp " + shellQuoted(test::faststartClip()) + " {output} && truncate -s -1 {output}");
    // Complete files whose video ends before the movie's duration: an audio
    // track running on, and a copy cut between key frames.
    const auto longerAudio = mediaFixture("longer-audio.mp4",
                                          "-f lavfi -i testsrc2=size=320x240:rate=30:d=1 "
                                          "-f lavfi -i sine=sample_rate=48000:d=2 -c:v libx264 -pix_fmt yuv420p -c:a aac");
    // A stream copy that starts between key frames keeps its declared duration while its video can
    // end early; it must still be accepted.
    const auto trimmedCopy = mediaFixture("trimmed-copy.mov",
                                          "-ss 0.37 -i " + shellQuoted(test::faststartClip()) + " -t 1.2 -c copy");

    const std::string damaged = "The file appears damaged or incomplete.";
    const struct {
        std::filesystem::path file;
        // The reason expected in a refusal; nullopt means the file must be accepted.
        std::optional<std::string> reason; // nothing: accepted
    } cases[] = {
        {test::faststartClip(), std::nullopt},
        {test::cutShortFixture(test::faststartClip(), 30), damaged},
        {test::cutShortFixture(test::faststartClip(), 90), damaged},
        {lastByteLost, damaged},
        {faststartHEVC, std::nullopt},
        {test::cutShortFixture(faststartHEVC, 30), damaged},
        {test::cutShortFixture(faststartHEVC, 90), damaged},
        {matroska, std::nullopt},
        {test::cutShortFixture(matroska, 30), damaged},
        {test::cutShortFixture(matroska, 90), damaged},
        {avi, std::nullopt},
        {test::cutShortFixture(avi, 90), damaged},
        {longerAudio, std::nullopt},
        {trimmedCopy, std::nullopt},
        // The header at the end is lost with the cut: the file is no movie.
        {test::cutShortFixture(test::h264StereoClip(), 90), "Invalid data found when processing input"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.filename());
        try {
            const SourceClipImport result = inspect(file);
            // For an accepted file the test goes on to check the duration. For a refused one, the
            // catch below checks that the error names the file and gives exactly the expected
            // reason.
            EXPECT_EQ(reason, std::nullopt) << "accepted";
            // The duration the header declares is the recording's.
            const auto container = probe(file, "-show_entries format=duration");
            EXPECT_EQ(result.metadata.durationUS, microsecondsFromProbe(container.at("duration")));
        } catch (const MediaInspectionError& error) {
            EXPECT_EQ(error.filename, file.filename());
            EXPECT_EQ(std::optional<std::string>(error.reason), reason);
        }
    }
    // The movie's duration follows the two-second audio track, not the one-second video.
    EXPECT_EQ(inspect(longerAudio).metadata.durationUS, 2'000'000);
}

TEST(AVFoundationMediaInspectorTest, RefusesAFileThatChangesDuringInspection) {
    test::TemporaryDirectory directory;
    const auto file = directory / "recording.mp4";
    std::filesystem::copy_file(test::h264StereoClip(), file);
    // The callback appends four bytes to the file at the given path. The test passes only if the
    // inspector calls it during inspection and then notices that the file differs.
    AVFoundationMediaInspector inspector([](const std::filesystem::path& path) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    });
    try {
        inspector.inspect(Location::file(file), {});
        FAIL() << "expected an error";
    } catch (const MediaInspectionError& error) {
        EXPECT_EQ(error.filename, "recording.mp4");
        EXPECT_EQ(error.reason, "The file changed during inspection. Try again after it finishes writing.");
    }
}

TEST(AVFoundationMediaInspectorTest, AStoppedTaskEndsWithCancellation) {
    std::stop_source source;
    // The stop is requested before inspect starts, so the expected result is CancellationError
    // rather than an inspection error.
    source.request_stop();
    EXPECT_THROW(AVFoundationMediaInspector().inspect(Location::file(test::h264StereoClip()), source.get_token()),
                 CancellationError);
}

// --- Pure rules -----------------------------------------------------------------

TEST(AVFoundationMediaInspectorTest, OrientationOfTransforms) {
    // Each transform is (a, b, c, d). The four quarter turns and their four mirror images map to
    // the eight orientations. An entry off by 5e-7 still counts as upright, while one off by 2e-6
    // does not, so the tolerance lies between the two. Scaling, shear, a 45-degree turn, a
    // non-orthogonal matrix and NaN all give nullopt.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::array<double, 4> transform;
        std::optional<Orientation> orientation;
    } cases[] = {
        {{1, 0, 0, 1}, Orientation::upright},
        {{0, 1, -1, 0}, Orientation::right},
        {{-1, 0, 0, -1}, Orientation::upsideDown},
        {{0, -1, 1, 0}, Orientation::left},
        {{-1, 0, 0, 1}, Orientation::mirroredUpright},
        {{0, -1, -1, 0}, Orientation::mirroredRight},
        {{1, 0, 0, -1}, Orientation::mirroredUpsideDown},
        {{0, 1, 1, 0}, Orientation::mirroredLeft},
        {{0.9999995, 0, 0, 1}, Orientation::upright},
        {{0.999998, 0, 0, 1}, std::nullopt},
        {{0.5, 0, 0, 1}, std::nullopt},
        {{1, 0.2, 0, 1}, std::nullopt},
        {{0.7071068, 0.7071068, -0.7071068, 0.7071068}, std::nullopt},
        {{1, 1, 0, 1}, std::nullopt},
        {{nan, 0, 0, 1}, std::nullopt},
    };
    for (const auto& [t, orientation] : cases) {
        EXPECT_EQ(AVFoundationMediaInspector::orientation(t[0], t[1], t[2], t[3]), orientation)
            << t[0] << " " << t[1] << " " << t[2] << " " << t[3];
    }
}

TEST(AVFoundationMediaInspectorTest, MediaDataMayEndUpToOneFrameEarly) {
    using Timing = AVFoundationMediaInspector::FrameTiming;
    // 1001/30000 s per frame, so one frame is 33366.67 us.
    const Timing ntsc{30000, 1001, true}; // a frame lasts 33366.67 us
    const Timing pal{25, 1, true};
    // Media may end at most one frame before the declared end. With pal, one frame is 40000 us, so
    // 2000000 - 40000 = 1960000 passes and 1959999 is short. With ntsc the limit is 1966633.33, so
    // 1966634 passes and 1966633 is short.
    const struct {
        int64_t mediaEndUS;
        int64_t declaredEndUS;
        Timing timing;
        bool endsShort;
    } cases[] = {
        {2'000'000, 2'000'000, pal, false},
        {2'100'000, 2'000'000, pal, false}, // data past the declared end
        {1'960'000, 2'000'000, pal, false}, // one whole frame
        {1'959'999, 2'000'000, pal, true},
        {1'966'634, 2'000'000, ntsc, false},
        {1'966'633, 2'000'000, ntsc, true},
        {0, 2'000'000, ntsc, true},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), pal, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AVFoundationMediaInspector::endsShort(c.mediaEndUS, c.declaredEndUS, c.timing), c.endsShort)
            << c.mediaEndUS << " of " << c.declaredEndUS;
    }
}

TEST(AVFoundationMediaInspectorTest, BitDepthRules) {
    // hvcC records here are 23 bytes with version 1 in byte 0, and byte 17's low three bits hold
    // the luma depth minus 8. The reserved high bits are set to prove that they are masked off: 2
    // + 8 = 10.
    std::vector<uint8_t> hvcC(23, 0);
    hvcC[0] = 1;
    hvcC[17] = 0xf8 | 2; // reserved bits set, bitDepthLumaMinus8 = 2
    // Only 18 bytes, so byte 17 exists but the record is treated as too short, and the depth comes
    // out as 8.
    const std::vector<uint8_t> shortHvcC(18, 1);
    // avcC byte 1 is the profile: 100 is expected to give 8 bits; 110, 122 and 244 to give 10.
    const auto avcC = [](uint8_t profile) { return std::vector<uint8_t>{1, profile, 0, 30}; };
    using Bytes = std::optional<std::span<const uint8_t>>;
    const auto high = avcC(100), high10 = avcC(110), high422 = avcC(122), high444 = avcC(244);
    const struct {
        std::optional<int64_t> measured;
        Bytes hvcC;
        Bytes avcC;
        // A measured depth wins over either record, and with nothing known the depth is 8.
        int64_t depth;
    } cases[] = {
        {std::nullopt, hvcC, std::nullopt, 10},
        {std::nullopt, shortHvcC, std::nullopt, 8},
        {std::nullopt, std::nullopt, high, 8},
        {std::nullopt, std::nullopt, high10, 10},
        {std::nullopt, std::nullopt, high422, 10},
        {std::nullopt, std::nullopt, high444, 10},
        {10, std::nullopt, high, 10},
        {8, hvcC, std::nullopt, 8},
        {std::nullopt, std::nullopt, std::nullopt, 8},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(AVFoundationMediaInspector::bitDepth(cases[i].measured, cases[i].hvcC, cases[i].avcC), cases[i].depth)
            << "case " << i;
    }
}

TEST(AVFoundationMediaInspectorTest, FrameTimingRules) {
    using Sample = AVFoundationMediaInspector::SampleTiming;
    using Timing = AVFoundationMediaInspector::FrameTiming;
    // Samples are {time, duration} in ticks of num/den seconds. The rate is den / (num * gap),
    // where the gap is the difference between the first two times in presentation order.
    const auto timing = [](std::vector<Sample> samples, int64_t num, int64_t den) {
        return AVFoundationMediaInspector::frameTiming(std::move(samples), num, den, "clip.mov");
    };
    // 29.97 fps at time scale 30000.
    EXPECT_EQ(timing({{0, 1001}, {1001, 1001}, {2002, 1001}}, 1, 30000), (Timing{30000, 1001, true}));
    // One longer frame after the second: same rate, not constant.
    EXPECT_EQ(timing({{0, 1001}, {1001, 1001}, {2002, 2002}, {4004, 1001}}, 1, 30000), (Timing{30000, 1001, false}));
    // Decode order with reordered presentation times.
    EXPECT_EQ(timing({{0, 512}, {2048, 512}, {512, 512}, {1024, 512}, {1536, 512}}, 1, 12800), (Timing{25, 1, true}));
    // A time base whose numerator is not 1: 2 ticks of 1001/60000 s.
    EXPECT_EQ(timing({{0, 2}, {2, 2}}, 1001, 60000), (Timing{30000, 1001, true}));
    // A single frame: its own duration is the reference.
    EXPECT_EQ(timing({{0, 1001}}, 1, 30000), (Timing{30000, 1001, true}));
    // Unusable durations do not count against constancy.
    EXPECT_EQ(timing({{0, 0}, {100, -1}, {200, 100}}, 1, 2500), (Timing{25, 1, true}));

    // Any pair of frames sharing a time is refused, not only the first two, and so is a lone frame
    // without a positive duration.
    const std::vector<std::vector<Sample>> invalid = {
        {{0, 100}, {0, 100}, {100, 100}}, // the first two frames share a time
        {{0, 0}},                         // a single frame without a duration
        {{0, 100}, {100, 100}, {100, 100}},
    };
    for (const auto& samples : invalid) {
        try {
            timing(samples, 1, 2500);
            FAIL() << "expected an error";
        } catch (const MediaInspectionError& error) {
            EXPECT_EQ(error.reason, "Invalid video frame timing.");
        }
    }
}

TEST(AVFoundationMediaInspectorTest, CodesAndCaptureDates) {
    // The code is read with the most significant byte first: 0x61, 0x76, 0x63, 0x31 spell avc1.
    EXPECT_EQ(AVFoundationMediaInspector::fourCharacterCode(0x61766331), "avc1");
    EXPECT_EQ(AVFoundationMediaInspector::fourCharacterCode(0x61706368), "apch");
    EXPECT_EQ(AVFoundationMediaInspector::fourCharacterCode(0x8061A5DB), "\xc3\x84" "a\xe2\x80\xa2\xe2\x82\xac");

    // Offsets are accepted as hhmm or hh:mm, and so are Z and milliseconds. For example, 10:00 at
    // -0130 is 11:30 UTC. A date with no time, an impossible day of the month, a missing zone and
    // trailing text all give nullopt.
    const struct {
        std::string text;
        std::optional<std::string> utc;
    } dates[] = {
        {"2024-05-01T10:00:00+0800", "2024-05-01T02:00:00.000Z"},
        {"2024-05-01T10:00:00+08:00", "2024-05-01T02:00:00.000Z"},
        {"2024-05-01T10:00:00-0130", "2024-05-01T11:30:00.000Z"},
        {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.000Z"},
        {"2024-05-01T10:00:00.250Z", "2024-05-01T10:00:00.250Z"},
        {"2024", std::nullopt},
        {"2024-05-01", std::nullopt},
        {"2024-02-30T10:00:00Z", std::nullopt},
        {"2024-05-01T10:00:00", std::nullopt},
        {"2024-05-01T10:00:00Zjunk", std::nullopt},
    };
    for (const auto& [text, utc] : dates) {
        // Absent utc means the expected result is nullopt too, so the comparison still covers the
        // refused inputs.
        const auto expected = utc ? ProjectDateCodec::date(*utc) : std::nullopt;
        EXPECT_EQ(AVFoundationMediaInspector::captureDate(text), expected) << text;
    }
}

} // namespace
} // namespace morvane

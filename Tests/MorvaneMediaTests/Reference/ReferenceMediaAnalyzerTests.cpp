/*
 * Exercises the reference media analyzer against small recordings that FFmpeg generates on demand.
 * It checks three things: audio features (frame count, per-band levels, refusal of bad inputs and
 * cancellation), file fingerprints compared with the sha256sum tool, and still pictures taken at
 * asked times, measured through ffprobe for size and orientation. One const analyzer serves every
 * test, so the tests share no state and need no order among themselves. Rejections come in kinds
 * that callers tell apart: invalid-feature errors checked through expectInvalidFeatures, media
 * inspection errors, cancellation errors, and system errors for a missing file.
 */
#include "MorvaneCoreTests/Reference/ReferenceTestSupport.h"
#include "MorvaneMedia/Inspection/MediaInspectionError.h"
#include "MorvaneMedia/Reference/ReferenceMediaAnalyzer.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numeric>
#include <stop_token>

#include <sys/stat.h>

namespace morvane {
namespace {

using test::expectInvalidFeatures;
using test::mediaFixture;

// Shared by all tests; being const, only its const members can be called, so no test can change
// what another sees.
const ReferenceMediaAnalyzer analyzer;

Location file(const std::filesystem::path& path) { return Location::file(path); }

// The system tool prints the hex SHA-256 and then the file name, so its first 64 characters are
// the digest that fingerprint must equal exactly.
std::string sha256sum(const std::filesystem::path& path) {
    std::string output;
    EXPECT_EQ(test::runCommand("sha256sum " + test::shellQuoted(path), &output), 0);
    return output.substr(0, 64);
}

TEST(ReferenceMediaAudio, CountsFramesFromTheDuration) {
    auto second = mediaFixture("ref-tone-1s.wav", "-f lavfi -i sine=frequency=687.5:sample_rate=16000:duration=1");
    // At 50,000 µs per frame, one second gives 1,000,000 / 50,000 = 20 frames.
    auto features = analyzer.audioFeatures(file(second), "tone");
    EXPECT_EQ(features.id(), "tone");
    EXPECT_EQ(features.frameCount(), 20u);
    EXPECT_EQ(features.durationUS(), 1'000'000);
    EXPECT_EQ(features.hopUS(), 50'000);
    EXPECT_EQ(features.bandCount(), 24u);

    // 1.01 s is 20.2 hops, and the count rounds up to 21 rather than dropping the tail, while the
    // duration keeps its exact microseconds.
    auto longer = mediaFixture("ref-tone-101.wav", "-f lavfi -i sine=frequency=1000:sample_rate=48000:duration=1.01");
    auto more = analyzer.audioFeatures(file(longer), "t");
    EXPECT_EQ(more.frameCount(), 21u);
    EXPECT_EQ(more.durationUS(), 1'010'000);
}

TEST(ReferenceMediaAudio, ATonePeaksInItsBandAndSilenceIsZero) {
    // Twenty-five edges bound 24 bands, which is why every frame has 24 values; edges are bin
    // numbers, so band 10 covers bins 40 up to 47.
    EXPECT_EQ(ReferenceMediaAnalyzer::bandEdges(),
              (std::array<int, 25>{8, 9, 11, 13, 15, 18, 21, 25, 29, 34, 40, 48, 56, 66, 78, 92, 108, 127, 150, 177,
                                   208, 245, 288, 339, 400}));
    // 687.5 Hz is bin 44, inside band 10 (bins 40–47).
    auto tone = analyzer.audioFeatures(
        file(mediaFixture("ref-tone-1s.wav", "-f lavfi -i sine=frequency=687.5:sample_rate=16000:duration=1")), "t");
    // The last frame is left unchecked; every other frame must peak in band 10 and have values
    // summing to about zero, so the 24 values are centred on the frame's own mean.
    for (size_t k = 0; k + 1 < tone.frameCount(); ++k) {
        auto frame = tone.frame(k);
        SCOPED_TRACE(k);
        EXPECT_EQ(std::max_element(frame.begin(), frame.end()) - frame.begin(), 10);
        EXPECT_NEAR(std::accumulate(frame.begin(), frame.end(), 0.0), 0.0, 1e-4);
    }
    auto silence = analyzer.audioFeatures(
        file(mediaFixture("ref-silence.wav", "-f lavfi -i anullsrc=r=16000:cl=mono -t 2")), "s");
    // Two seconds of digital silence still gives 40 frames, each all zeros rather than centred
    // values.
    EXPECT_EQ(silence.frameCount(), 40u);
    for (const auto& frame : silence.frames()) EXPECT_EQ(frame, std::vector<float>(24, 0.0f));
}

TEST(ReferenceMediaAudio, VideoWithoutSoundGivesZeroFrames) {
    auto video = mediaFixture("ref-noaudio.mp4",
                              "-f lavfi -i testsrc2=size=320x240:rate=30:duration=2.5 -c:v libx264 -bf 0 -an");
    auto features = analyzer.audioFeatures(file(video), "v");
    // A file with no audio stream is not refused: its 50 frames follow from the 2.5 s video
    // duration, and all are zero.
    EXPECT_EQ(features.frameCount(), 50u);
    EXPECT_EQ(features.durationUS(), 2'500'000);
    for (const auto& frame : features.frames()) EXPECT_EQ(frame, std::vector<float>(24, 0.0f));
}

TEST(ReferenceMediaAudio, RefusesWhatItCannotAnalyze) {
    auto tone = mediaFixture("ref-tone-1s.wav", "-f lavfi -i sine=frequency=687.5:sample_rate=16000:duration=1");
    // Both audioFeatures and fingerprint refuse all four: a non-file scheme, a file path carrying
    // a concat: prefix, a relative path and an empty path.
    for (const auto& location : {Location{"http", "//example.com/a.wav"}, Location::file("concat:" + tone.string()),
                                 Location::file("ref-tone-1s.wav"), Location::file("")}) {
        SCOPED_TRACE(location.scheme + ":" + location.path);
        expectInvalidFeatures([&] { analyzer.audioFeatures(location, "x"); });
        expectInvalidFeatures([&] { analyzer.fingerprint(location); });
    }

    // A FLAC whose stream header claims 21,601 s (FFmpeg caps a WAV's data
    // size at the file's size, so a WAV header cannot claim more than it has).
    auto flac = mediaFixture("ref-short.flac", "-f lavfi -i sine=frequency=440:sample_rate=8000:duration=1 -c:a flac");
    test::TemporaryDirectory directory;
    auto bytes = test::readFile(flac);
    uint64_t field = 0;
    // Reads bytes 18 to 25 big-endian; in FLAC these follow the 4-byte marker, the 4-byte block
    // header and 10 bytes of block and frame sizes, and their low 36 bits are the stream info's
    // total sample count.
    for (int k = 0; k < 8; ++k) field = (field << 8) | static_cast<uint8_t>(bytes[18 + static_cast<size_t>(k)]);
    // Only those low 36 bits change, to 21,601 × 8,000 = 172,808,000 samples at 8 kHz; rate,
    // channels and sample size stay as encoded.
    field = (field & ~((uint64_t{1} << 36) - 1)) | (uint64_t{21'601} * 8'000);
    // Written back least significant byte last in the file, the same byte order it was read in.
    for (int k = 7; k >= 0; --k) {
        bytes[18 + static_cast<size_t>(k)] = static_cast<char>(field & 0xFF);
        field >>= 8;
    }
    test::writeFile(directory / "long.flac", bytes);
    expectInvalidFeatures([&] { analyzer.audioFeatures(file(directory / "long.flac"), "x"); });

    auto twoTracks = mediaFixture("ref-twoaudio.mp4",
                                  "-f lavfi -i sine=f=440:d=2 -f lavfi -i sine=f=880:d=2 -map 0 -map 1 -c:a aac");
    // Two audio tracks raise a media inspection error, not an invalid-features error, so a caller
    // sees a different exception type.
    EXPECT_THROW(analyzer.audioFeatures(file(twoTracks), "x"), MediaInspectionError);

    std::stop_source stop;
    // The stop is requested before either call, so each method must notice the token and throw
    // CancellationError instead of finishing.
    stop.request_stop();
    EXPECT_THROW(analyzer.audioFeatures(file(tone), "x", stop.get_token()), CancellationError);
    EXPECT_THROW(analyzer.fingerprint(file(tone), stop.get_token()), CancellationError);
}

TEST(ReferenceMediaFingerprint, EqualsSha256sum) {
    test::TemporaryDirectory directory;
    test::writeFile(directory / "empty.bin", "");
    // 3.5 MiB of pseudo-random bytes: one linear congruential step per byte, keeping the top 8
    // bits, so the file is identical on every run.
    std::string big(3'670'016, '\0');
    uint32_t state = 12345;
    for (auto& byte : big) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    test::writeFile(directory / "big.bin", big);
    for (const auto& path : {directory / "empty.bin", directory / "big.bin"}) {
        auto digest = analyzer.fingerprint(file(path));
        EXPECT_EQ(digest, sha256sum(path));
    }
    // The empty file is also pinned to a fixed digest that does not depend on the system tool.
    EXPECT_EQ(analyzer.fingerprint(file(directory / "empty.bin")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // A directory and a named pipe are refused as invalid features, while a path that does not
    // exist surfaces as std::system_error.
    expectInvalidFeatures([&] { analyzer.fingerprint(file(directory.path())); });
    ASSERT_EQ(::mkfifo((directory / "pipe").c_str(), 0600), 0);
    expectInvalidFeatures([&] { analyzer.fingerprint(file(directory / "pipe")); });
    EXPECT_THROW(analyzer.fingerprint(file(directory / "missing.bin")), std::system_error);
}

// MARK: Pictures

std::pair<int, int> jpegSize(const std::string& bytes) {
    // Writes the JPEG bytes to a scratch file and asks ffprobe for one CSV line such as
    // mjpeg,320,180; the codec must be mjpeg for the bytes to count as a JPEG.
    test::TemporaryDirectory directory;
    test::writeFile(directory / "frame.jpg", bytes);
    std::string output;
    EXPECT_EQ(test::runCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " +
                                   test::shellQuoted(directory / "frame.jpg"),
                               &output),
              0);
    // rfind starting at position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(output.rfind("mjpeg,", 0), 0u) << output;
    int width = 0, height = 0;
    std::sscanf(output.c_str(), "mjpeg,%d,%d", &width, &height);
    return {width, height};
}

std::filesystem::path movingVideo() {
    return mediaFixture("ref-moving.mp4", "-f lavfi -i testsrc2=size=640x360:rate=30:duration=2 -c:v libx264 "
                                          "-pix_fmt yuv420p -bf 0 -an");
}

TEST(ReferenceMediaImages, GivesSmallPicturesNearTheAskedTimes) {
    // 16,000 and 1,016,000 fall between frames at 30 fps, and 1,990,000 lies in the last frame of
    // the 2 s clip; each actual time must be within one frame, 33,333 µs.
    const std::vector<int64_t> times{0, 16'000, 1'016'000, 1'500'000, 1'990'000};
    auto pictures = analyzer.images(file(movingVideo()), times);
    ASSERT_EQ(pictures.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k) {
        SCOPED_TRACE(times[k]);
        EXPECT_LE(std::abs(pictures[k].actualUS - times[k]), 33'333);
        // Every picture carries 256 pixel values and a 320 × 180 JPEG, half of the 640 × 360
        // source.
        EXPECT_EQ(pictures[k].pixels.size(), 256u);
        auto [width, height] = jpegSize(pictures[k].jpeg);
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 180);
    }
    EXPECT_EQ(pictures[0].distance(pictures[0]), 0.0);
    EXPECT_GT(pictures[0].distance(pictures[3]), 0.0);
    // The same time twice gives the same picture.
    auto again = analyzer.image(file(movingVideo()), 1'016'000);
    // The single-picture call must agree with the batch call's entry for the same time, both in
    // pixels and in the time it landed on.
    EXPECT_EQ(again.pixels, pictures[2].pixels);
    EXPECT_EQ(again.actualUS, pictures[2].actualUS);
}

TEST(ReferenceMediaImages, UsesTheLargestVideoTrack) {
    // The small track comes first and is black; the large one is white.
    auto sizes = mediaFixture("ref-twosizes.mkv",
                              "-f lavfi -i color=c=black:s=640x360:r=25:d=2 -f lavfi -i color=c=white:s=1920x1080:r=25:d=2 "
                              "-map 0 -map 1 -c:v libx264 -pix_fmt yuv420p -bf 0");
    auto picture = analyzer.image(file(sizes), 500'000);
    // Every value above 0.95 shows the white 1920 × 1080 track was chosen although the black one
    // comes first; the JPEG still comes out at 320 × 180.
    for (float value : picture.pixels) EXPECT_GT(value, 0.95f);
    auto [width, height] = jpegSize(picture.jpeg);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 180);

    ReferenceImage black{"", std::vector<float>(256, 0.0f), 0};
    ReferenceImage white{"", std::vector<float>(256, 1.0f), 0};
    // Distance puts all-black against all-white at exactly 1.0, and an image with no pixels at 0.0
    // rather than failing.
    EXPECT_EQ(black.distance(white), 1.0);
    EXPECT_EQ(ReferenceImage{}.distance(white), 0.0);
}

TEST(ReferenceMediaImages, TurnsPicturesByTheDisplayMatrix) {
    // Left half black, right half white, stored with a quarter turn.
    // The muxer writes the turn only when copying the stream.
    auto turned = test::commandFixture(
        "ref-turned.mp4",
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=black:s=320x240:r=25:d=1 -f lavfi "
        "-i color=c=white:s=160x240:r=25:d=1 -filter_complex overlay=x=160 -c:v libx264 -pix_fmt yuv420p -bf 0 "
        "{output}.plain.mp4 && ffmpeg -nostdin -loglevel error -y -i {output}.plain.mp4 -c copy "
        "-metadata:s:v:0 rotate=90 {output} && rm {output}.plain.mp4");
    auto picture = analyzer.image(file(turned), 500'000);
    auto [width, height] = jpegSize(picture.jpeg);
    // The 320 × 240 frame comes back as 240 × 320, so the quarter turn is applied to the picture
    // that is returned.
    EXPECT_EQ(width, 240);
    EXPECT_EQ(height, 320);
    // Turned upright, the white half is now the top or the bottom half.
    const auto& p = picture.pixels;
    // p[0] and p[255] are the first and last values; one must be near white and the other near
    // black, and p[15] must match p[0], so the first 16 values lie within one half.
    const bool whiteTop = p[0] > 0.9f && p[255] < 0.1f;
    const bool whiteBottom = p[0] < 0.1f && p[255] > 0.9f;
    EXPECT_TRUE(whiteTop || whiteBottom);
    EXPECT_NEAR(p[0], p[15], 0.05f);
}

TEST(ReferenceMediaImages, RefusesBadRequests) {
    auto video = movingVideo();
    // Refused in turn: an empty list, 65 times, a negative time, a time equal to the 2 s duration,
    // and a concat scheme; 64 copies of one time pass, so 64 is the most per call.
    expectInvalidFeatures([&] { analyzer.images(file(video), {}); });
    expectInvalidFeatures([&] { analyzer.images(file(video), std::vector<int64_t>(65, 0)); });
    expectInvalidFeatures([&] { analyzer.images(file(video), {-1}); });
    expectInvalidFeatures([&] { analyzer.images(file(video), {2'000'000}); });
    expectInvalidFeatures([&] { analyzer.images(Location{"concat", video.string()}, {0}); });
    EXPECT_EQ(analyzer.images(file(video), std::vector<int64_t>(64, 100'000)).size(), 64u);

    auto equal = mediaFixture("ref-twoequal.mkv",
                              "-f lavfi -i testsrc2=s=640x360:d=2 -f lavfi -i mandelbrot=s=640x360:r=25 -t 2 "
                              "-map 0 -map 1 -c:v libx264 -bf 0");
    // Two video tracks of equal size leave no largest one, and an audio-only file has no video
    // track, so both are refused.
    expectInvalidFeatures([&] { analyzer.images(file(equal), {0}); });
    auto sound = mediaFixture("ref-tone-1s.wav", "-f lavfi -i sine=frequency=687.5:sample_rate=16000:duration=1");
    expectInvalidFeatures([&] { analyzer.images(file(sound), {0}); });

    std::stop_source stop;
    stop.request_stop();
    // As with audio, a stop requested beforehand makes images throw CancellationError.
    EXPECT_THROW(analyzer.images(file(video), {0}, stop.get_token()), CancellationError);
}

} // namespace
} // namespace morvane

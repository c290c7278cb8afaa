/*
 * Recordings for the inspection tests. Each helper names a file and hands mediaFixture the
 * command-line arguments that produce it, then returns the path it gives back. The clips differ
 * mainly in one property each: codec, frame rate, channel count, orientation, rotation metadata,
 * audio presence, box order or track count. That way a test can check one piece of inspected
 * metadata at a time.
 */
#pragma once

#include "Support/MediaFixtures.h"

#include <filesystem>

namespace morvane::test {

// Small recordings for inspection tests (320x240, about a second).
inline std::filesystem::path h264StereoClip() {
    // A rate of 30000/1001 gives a fractional frame rate, and BT.709 tags are written for the
    // primaries, the transfer and the matrix.
    return mediaFixture("h264-stereo.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 1 -c:v libx264 -pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 "
                        "-c:a aac -ac 2");
}

inline std::filesystem::path hevcHLGClip() {
    // 10-bit HEVC tagged BT.2020 with the arib-std-b67 transfer; hvc1 is forced as the video tag.
    return mediaFixture("hevc-hlg.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=30 -t 1 -c:v libx265 -pix_fmt yuv420p10le "
                        "-x265-params log-level=error -color_primaries bt2020 -color_trc arib-std-b67 "
                        "-colorspace bt2020nc -tag:v hvc1");
}

inline std::filesystem::path monoAt25FPSClip() {
    // Differs from the stereo clip in frame rate (25), sample rate (44.1 kHz) and channel count
    // (1), so a replaced file can be told apart by its audio format.
    return mediaFixture("25fps-mono.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=330:sample_rate=44100 "
                        "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1");
}

inline std::filesystem::path portraitClip() {
    // Width and height are swapped relative to the other clips.
    return mediaFixture("portrait.mp4", "-f lavfi -i testsrc2=size=240x320:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p");
}

// The stereo clip with a quarter-turn display transform (0, -1, 1, 0).
inline std::filesystem::path rotatedClip() {
    // Built from h264StereoClip by stream copy, so that fixture is made first; its path is quoted
    // because it is pasted into a command line.
    return mediaFixture("rotated.mov", "-i " + shellQuoted(h264StereoClip()) + " -c copy -metadata:s:v:0 rotate=90");
}

inline std::filesystem::path silentClip() {
    // There is only one lavfi input, so no audio track is written.
    return mediaFixture("no-audio.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30 -t 1 -c:v libx264 -pix_fmt yuv420p");
}

// Two seconds of H.264 and stereo AAC with the "moov" box before the
// media data, so the sample index survives when the file is cut short.
inline std::filesystem::path faststartClip() {
    return mediaFixture("faststart.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -movflags +faststart");
}

inline std::filesystem::path twoAudioTracksClip() {
    // The three -map options keep the video and both sine inputs, at 440 Hz and 660 Hz, as
    // separate audio tracks.
    return mediaFixture("two-audio.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                        "-f lavfi -i sine=frequency=660:sample_rate=48000 -t 1 -map 0:v -map 1:a -map 2:a "
                        "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2");
}

} // namespace morvane::test

/*
 * Tests the lowest media layer: which demuxer names openMediaInput accepts, how a stop interrupts
 * a packet read, and how stream times are rescaled to microseconds. A file is refused by the
 * container that is detected, not by its extension. Reads on a MediaInput report AVERROR_EXIT once
 * its reader is cancelled.
 */
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"

#include "MorvaneMediaTests/Inspection/InspectionFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(MediaLayerTest, OpensOnlyAllowedContainers) {
    // The names are demuxer names as iformat->name reports them, so the MP4 family is one
    // comma-joined string.
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi", "mpegts", "wav", "mp3", "aac", "flac",
                             "ogg"}) {
        EXPECT_TRUE(isAllowedInputFormat(name)) << name;
    }
    // mpegtsraw is refused while mpegts is accepted, so the check matches whole names, not
    // prefixes; the empty name is refused too.
    for (const char* name : {"concat", "hls", "image2", "png_pipe", "tty", "subviewer", "dash", "mpegtsraw", ""}) {
        EXPECT_FALSE(isAllowedInputFormat(name)) << name;
    }

    // An HLS playlist would make FFmpeg open whatever it names; it is refused
    // before the playlist is parsed.
    test::TemporaryDirectory directory;
    test::writeFile(directory / "clip.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                                 test::h264StereoClip().string() + "\n#EXT-X-ENDLIST\n");
    try {
        // The .mp4 extension does not help: the contents are probed as an HLS playlist and refused
        // with FFmpegError.
        openMediaInput(directory / "clip.mp4");
        FAIL() << "expected an error";
    } catch (const FFmpegError& error) {
        EXPECT_STREQ(error.what(), "Unsupported media container.");
    }

    const MediaInput input = openMediaInput(test::h264StereoClip());
    EXPECT_TRUE(isAllowedInputFormat(input->iformat->name));
}

TEST(MediaLayerTest, AStopEndsAReadInProgressWithCancellation) {
    std::stop_source source;
    MediaInput input = openMediaInput(test::h264StereoClip());
    int packetsRead = 0;
    EXPECT_THROW(AVFoundationMediaInspector::runBlocking(
                     source.get_token(),
                     [&](BlockingOperationCancellation& cancellation) {
                         // input.reader() is what the stop cancels, so the stop interrupts
                         // readPacket itself rather than waiting for a later check.
                         ReaderRegistration registration(cancellation, input.reader());
                         const PacketPtr packet = makePacket();
                         for (;;) {
                             const int result = input.readPacket(packet.get());
                             // AVERROR_EXIT is how the interrupted read reports the stop; it
                             // becomes CancellationError here, and every other result goes through
                             // checkFFmpeg.
                             if (result == AVERROR_EXIT) throw CancellationError();
                             checkFFmpeg(result);
                             av_packet_unref(packet.get());
                             // The stop arrives while the work is between
                             // reads: the next read is interrupted.
                             if (++packetsRead == 1) source.request_stop();
                         }
                         // Never reached, since the loop only ends by throwing; it gives the
                         // lambda an int return type.
                         return 0;
                     }),
                 CancellationError);
    EXPECT_EQ(packetsRead, 1);
    EXPECT_TRUE(input.isInterrupted());
}

// Rounding is half away from zero, not to the nearest even value: 1.5 µs becomes 2 and -0.5 µs
// becomes -1.
TEST(MediaLayerTest, TimesRoundHalfAwayFromZero) {
    const struct {
        int64_t value;
        AVRational timeBase;
        int64_t microseconds;
    } cases[] = {
        {1, {1, 2000000}, 1},    // 0.5 µs
        {-1, {1, 2000000}, -1},  // -0.5 µs
        {3, {1, 2000000}, 2},    // 1.5 µs
        {1001, {1, 30000}, 33367},
        {1, {1, 3000000}, 0},
        {AV_NOPTS_VALUE, {1, 90000}, AV_NOPTS_VALUE},
    };
    // Further cases: 1001 ticks of 1/30000 s is 33366.67 µs, which rounds to 33367. One tick of
    // 1/3000000 s is 0.33 µs, which rounds to 0. AV_NOPTS_VALUE is passed through unscaled.
    for (const auto& [value, timeBase, microseconds] : cases) {
        EXPECT_EQ(rescaleToMicroseconds(value, timeBase), microseconds) << value << "/" << timeBase.den;
    }
}

} // namespace
} // namespace morvane

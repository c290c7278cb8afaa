/*
 * Builds and decodes media for composition tests. The clips are four-second test pictures tinted
 * and labelled with a letter and a running frame number, optionally with a 1 kHz stereo tone.
 * Decoding turns a file back into time-stamped per-frame digests, or into a left-channel sample
 * array indexed by presentation sample. Tests can then compare rendered output to its sources
 * picture by picture and sample by sample. coveringPicture looks up the picture shown at a time
 * and relies on the time-sorted list decodePictures returns.
 */
#include "MorvaneMediaTests/Composition/CompositionTestSupport.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"
#include "Support/MediaFixtures.h"

#include <algorithm>
#include <stdexcept>

namespace morvane::test {

namespace {

std::string letterPicture(char letter) {
    // 'A', 'B' and 'C' get hues of 0, 120 and 240 degrees, so each letter's clip differs in color
    // as well as text.
    const int hue = (letter - 'A') * 120;
    return "\"testsrc2=size=320x240:rate=25,hue=h=" + std::to_string(hue) +
           ",drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf:text='" + std::string(1, letter) +
           " %{n}':fontsize=72:fontcolor=white:box=1:boxcolor=black:x=40:y=60\" ";
}

// A GOP of 25 at 25 fps puts a keyframe every second.
const std::string h264 = "-c:v libx264 -pix_fmt yuv420p -g 25 -color_primaries bt709 -color_trc bt709 -colorspace bt709 ";

} // namespace

// The AAC encoder's noise substitution is off: a decoder fills such bands
// from a random generator whose state depends on everything decoded before,
// so the same stretch decoded after a seek would differ in its last bits.
std::filesystem::path letterClip(char letter) {
    return mediaFixture(std::string("letter-") + letter + ".mp4",
                        "-f lavfi -i " + letterPicture(letter) +
                            "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 4 " + h264 + "-c:a aac -aac_pns 0 -ac 2");
}

std::filesystem::path silentLetterClip(char letter) {
    return mediaFixture(std::string("silent-letter-") + letter + ".mp4",
                        "-f lavfi -i " + letterPicture(letter) + "-t 4 " + h264);
}

CutPreviewSegment segmentOf(const SequenceMember& member, int64_t startUS, int64_t endUS) {
    return CutPreviewSegment{SourceMediaRange{member.source.id, startUS, endUS}, member};
}

std::string pictureDigest(const AVFrame* frame) {
    std::string bytes;
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma planes are half size, rounded up, for 4:2:0. A width of 321 gives 161.
        const int width = plane == 0 ? frame->width : (frame->width + 1) / 2;
        const int height = plane == 0 ? frame->height : (frame->height + 1) / 2;
        const int bytesPerSample = frame->format == AV_PIX_FMT_YUV420P10LE ? 2 : 1;
        for (int row = 0; row < height; ++row) {
            // Copies only the visible bytes of each row, skipping linesize padding, so the digest
            // depends on the picture and not on buffer layout.
            bytes.append(reinterpret_cast<const char*>(frame->data[plane] + row * frame->linesize[plane]),
                         size_t(width * bytesPerSample));
        }
    }
    return sha256Hex(bytes);
}

std::vector<DecodedPicture> decodePictures(const std::filesystem::path& file) {
    MediaInput input = openMediaInput(file);
    checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    checkFFmpeg(index);
    AVStream* stream = input->streams[index];
    CodecContextPtr decoder = openDecoder(stream);
    PacketPtr packet = makePacket();
    FramePtr frame = makeFrame();
    std::vector<DecodedPicture> pictures;
    bool ended = false;
    for (;;) {
        // Pending frames are drained before more packets are read, so every decoded picture is
        // collected.
        const int received = avcodec_receive_frame(decoder.get(), frame.get());
        if (received == 0) {
            pictures.push_back({rescaleToMicroseconds(frame->best_effort_timestamp, stream->time_base),
                                pictureDigest(frame.get())});
            av_frame_unref(frame.get());
            continue;
        }
        if (received == AVERROR_EOF) break;
        // After the flush, anything other than a frame or EOF ends the loop instead of retrying
        // forever.
        if (ended) break;
        if (input.readPacket(packet.get()) < 0) {
            ended = true;
            // A null packet flushes the decoder so it releases its buffered frames, which ends in
            // AVERROR_EOF.
            avcodec_send_packet(decoder.get(), nullptr);
            continue;
        }
        // Packets from other streams are dropped without being decoded.
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
    // A stable sort keeps pictures with equal times in decode order.
    std::stable_sort(pictures.begin(), pictures.end(),
                     [](const DecodedPicture& a, const DecodedPicture& b) { return a.timeUS < b.timeUS; });
    return pictures;
}

std::vector<float> decodeLeftChannel(const std::filesystem::path& file) {
    MediaInput input = openMediaInput(file);
    checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    checkFFmpeg(index);
    // Converts to planar float, 48 kHz stereo; only plane 0, the left channel, is kept.
    DecodedAudioReader reader(input, input->streams[index], AV_SAMPLE_FMT_FLTP, 48'000, 2);
    std::vector<float> samples;
    DecodedAudioReader::Block block;
    int64_t next = 0;
    while (reader.next(block)) {
        // A block without a presentation position is placed right after the previous block.
        const int64_t at = block.presentationSample.value_or(next);
        const auto* left = reinterpret_cast<const float*>(block.planes[0]);
        for (int i = 0; i < block.frames; ++i) {
            if (at + i < 0) continue;
            // Grows the vector to reach the sample and zero-fills any gap. A block at 1,024 on a
            // 1,000-sample vector leaves zeros in 1,000..1,023. Overlapping blocks overwrite
            // earlier values, and negative positions are skipped.
            if (size_t(at + i) >= samples.size()) samples.resize(size_t(at + i) + 1, 0.0f);
            samples[size_t(at + i)] = left[i];
        }
        next = at + block.frames;
    }
    return samples;
}

const DecodedPicture& coveringPicture(const std::vector<DecodedPicture>& pictures, int64_t timeUS) {
    if (pictures.empty()) throw std::logic_error("no pictures");
    const auto after = std::upper_bound(pictures.begin(), pictures.end(), timeUS,
                                        [](int64_t time, const DecodedPicture& p) { return time < p.timeUS; });
    // Returns the last picture whose time is at or before timeUS. A time before the first picture
    // gets the first picture, and pictures must be sorted by time.
    return after == pictures.begin() ? pictures.front() : *(after - 1);
}

} // namespace morvane::test

#pragma once

#include "MorvaneMedia/Layer/FFmpegObjects.h"

#include <cstdint>

namespace morvane {

// Encodes planar float audio as AAC into one stream of an output being
// muxed, a whole encoder frame at a time (a short last frame is allowed).
// The encoder's priming is recorded in the file's edit list by the MP4
// muxer, so readers start at the first real sample. Packets go through the
// muxer's interleaving, so the output may carry other streams too.
class AACStreamWriter {
public:
    // Adds the stream; call before the output's header is written. Throws
    // FFmpegError (AVERROR_ENCODER_NOT_FOUND without an AAC encoder).
    AACStreamWriter(AVFormatContext* output, int sampleRate, int channels, int64_t bitRate);
    AACStreamWriter(const AACStreamWriter&) = delete;
    AACStreamWriter& operator=(const AACStreamWriter&) = delete;

    AVStream* stream() const { return stream_; }

    // `planes` holds one pointer per channel; null writes silence.
    void write(const float* const* planes, int64_t frames);
    // Encodes what is buffered and drains the encoder. The caller then
    // writes the output's trailer.
    void finish();

private:
    void sendFrame();
    void drain();

    AVFormatContext* output_;
    CodecContextPtr encoder_;
    AVStream* stream_ = nullptr;
    FramePtr frame_;
    PacketPtr packet_;
    int frameSize_ = 0;
    int filled_ = 0;
    int channels_ = 0;
    int64_t samplesSent_ = 0;
};

} // namespace morvane

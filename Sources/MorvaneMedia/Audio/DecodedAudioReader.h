#pragma once

#include "MorvaneMedia/Layer/FFmpegObjects.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <cstdint>
#include <optional>
#include <vector>

namespace morvane {

class MediaInput;

// Decodes one audio stream of an opened input and converts it to one PCM
// format, block by block, each block with its place on the output timeline.
// This is our asset reader with a PCM track output: what the audio adapters
// read a recording's sound through.
//
// Positions follow the decoded frames' presentation times (after the
// container's edit list and the decoder's priming skip), shifted by what the
// resampler still holds, so a resampled block is placed where its first
// sample belongs. The blocks of the resampler's final flush carry no time:
// they continue the previous block.
//
// Read and decode failures throw FFmpegError; a read interrupted through the
// input's reader fails with AVERROR_EXIT. A stream whose format changes
// midway fails with AVERROR_INPUT_CHANGED.
class DecodedAudioReader {
public:
    struct Block {
        // Seconds on the output timeline; nothing for flushed samples.
        std::optional<double> presentationSeconds;
        // The same place as a whole number of output samples (the first
        // block sample's index at the output rate, rounded to the nearest).
        std::optional<int64_t> presentationSample;
        // One plane per channel for planar formats, else one interleaved
        // plane. Valid until the next call of next().
        const uint8_t* const* planes = nullptr;
        int frames = 0;
        // The decoded frame's own sample rate, before any conversion; 0 for
        // flushed samples. With the output at that rate, presentationSeconds
        // and frames are the decoded frame's own timing.
        int sourceSampleRate = 0;
    };

    // Other streams of the input are discarded from here on. Throws
    // FFmpegError when no decoder is available or cannot be opened.
    DecodedAudioReader(MediaInput& input, AVStream* stream, AVSampleFormat format, int sampleRate, int channels);
    ~DecodedAudioReader();
    DecodedAudioReader(const DecodedAudioReader&) = delete;
    DecodedAudioReader& operator=(const DecodedAudioReader&) = delete;

    // The next non-empty block, or false once the stream is done.
    bool next(Block& block);

    // Continues from the stream's last sync point at or before `timestampUS`
    // (microseconds on the file's timeline), forgetting what the decoder and
    // the resampler held. For audio every packet is a sync point, so the
    // first block may begin a little before the time asked for.
    void seek(int64_t timestampUS);

    // Whether the stream ended normally (every packet read and decoded).
    bool isFinished() const { return stage_ == Stage::finished; }

private:
    enum class Stage { reading, draining, flushingResampler, finished };

    bool convert(const AVFrame* frame, Block& block);
    void ensureResampler(const AVFrame* frame);
    void reserveOutput(int frames);

    MediaInput& input_;
    AVStream* stream_;
    AVSampleFormat format_;
    int sampleRate_;
    AVChannelLayout layout_{};
    CodecContextPtr decoder_;
    SwrContextPtr resampler_;
    PacketPtr packet_;
    FramePtr frame_;
    // The input format the resampler was set up for.
    AVSampleFormat inputFormat_ = AV_SAMPLE_FMT_NONE;
    int inputRate_ = 0;
    AVChannelLayout inputLayout_{};
    uint8_t** output_ = nullptr;
    int outputCapacity_ = 0;
    Stage stage_ = Stage::reading;
};

} // namespace morvane

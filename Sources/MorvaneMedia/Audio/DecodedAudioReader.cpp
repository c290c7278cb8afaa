/*
 * Decodes one stream of an opened input and resamples it into blocks of one chosen sample format,
 * rate and channel layout. next() runs a small state machine: reading feeds packets until the end
 * of the file, draining empties the decoder after a null packet, flushingResampler returns what
 * the resampler still holds, and finished ends. The first decoded frame builds the resampler, and
 * every later frame must match that frame's format, rate and layout. seek() clears this, so the
 * next frame builds a new resampler. The shared output buffer grows only when a block needs more
 * room.
 */
#include "MorvaneMedia/Audio/DecodedAudioReader.h"

#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <new>

namespace morvane {

namespace {

// A decoder's layout, or the usual one for its channel count when the file
// leaves the order unstated.
AVChannelLayout layoutOf(const AVFrame* frame) {
    // The caller owns the returned layout and must uninit it.
    AVChannelLayout layout{};
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_copy(&layout, &frame->ch_layout);
    } else {
        av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
    }
    return layout;
}

} // namespace

DecodedAudioReader::DecodedAudioReader(MediaInput& input, AVStream* stream, AVSampleFormat format, int sampleRate,
                                       int channels)
    : input_(input), stream_(stream), format_(format), sampleRate_(sampleRate) {
    // The output layout is the default one for the requested channel count.
    av_channel_layout_default(&layout_, channels);
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        // Other streams are discarded; next() still drops any of their packets that arrive.
        if (input_->streams[i] != stream_) input_->streams[i]->discard = AVDISCARD_ALL;
    }
    decoder_ = openDecoder(stream_);
    packet_ = makePacket();
    frame_ = makeFrame();
}

DecodedAudioReader::~DecodedAudioReader() {
    if (output_) {
        av_freep(&output_[0]);
        av_freep(&output_);
    }
    av_channel_layout_uninit(&layout_);
    av_channel_layout_uninit(&inputLayout_);
}

bool DecodedAudioReader::next(Block& block) {
    while (stage_ != Stage::finished) {
        // The flush yields at most one block, and the stage is finished before it returns.
        if (stage_ == Stage::flushingResampler) {
            stage_ = Stage::finished;
            if (!resampler_) return false;
            // With no input, swr_get_out_samples gives the most samples the flush can produce.
            reserveOutput(swr_get_out_samples(resampler_.get(), 0));
            const int frames = checkFFmpeg(swr_convert(resampler_.get(), output_, outputCapacity_, nullptr, 0));
            if (frames <= 0) return false;
            // Flushed samples carry no time and a source rate of 0.
            block = Block{std::nullopt, std::nullopt, output_, frames, 0};
            return true;
        }

        const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (received == 0) {
            // The frame is unref'd whether or not it produced output. A frame that the resampler
            // keeps entirely returns false, and the loop continues.
            const bool produced = convert(frame_.get(), block);
            av_frame_unref(frame_.get());
            if (produced) return true;
            continue;
        }
        if (received == AVERROR_EOF) {
            stage_ = Stage::flushingResampler;
            continue;
        }
        // EAGAIN means the decoder needs input; any other error throws.
        if (received != AVERROR(EAGAIN)) checkFFmpeg(received);

        // The decoder wants input.
        if (stage_ == Stage::draining) {
            // Drained but not at its end: nothing more will come.
            stage_ = Stage::flushingResampler;
            continue;
        }
        const int read = input_.readPacket(packet_.get());
        if (read == AVERROR_EOF) {
            stage_ = Stage::draining;
            // A null packet starts the decoder's drain.
            checkFFmpeg(avcodec_send_packet(decoder_.get(), nullptr));
            continue;
        }
        checkFFmpeg(read);
        if (packet_->stream_index == stream_->index) {
            const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
            // The packet is unref'd before its send status is checked, so it is released even when
            // the check throws.
            av_packet_unref(packet_.get());
            checkFFmpeg(sent);
        } else {
            av_packet_unref(packet_.get());
        }
    }
    return false;
}

void DecodedAudioReader::seek(int64_t timestampUS) {
    // Rounded down, so the seek never lands after the time asked for. A time
    // before the stream's first packet (which may lie before zero: an
    // encoder's priming) goes to that packet.
    const int64_t target = av_rescale_q_rnd(timestampUS, microsecondTimeBase, stream_->time_base, AV_ROUND_DOWN);
    if (av_seek_frame(input_.get(), stream_->index, target, AVSEEK_FLAG_BACKWARD) < 0) {
        const int64_t first = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
        checkFFmpeg(av_seek_frame(input_.get(), stream_->index, first, AVSEEK_FLAG_BACKWARD));
    }
    // Dropping the resampler and its input state makes the next convert() build a fresh one.
    // Samples the old resampler held are discarded.
    avcodec_flush_buffers(decoder_.get());
    resampler_.reset();
    inputFormat_ = AV_SAMPLE_FMT_NONE;
    inputRate_ = 0;
    av_channel_layout_uninit(&inputLayout_);
    stage_ = Stage::reading;
}

void DecodedAudioReader::ensureResampler(const AVFrame* frame) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    AVChannelLayout layout = layoutOf(frame);
    // Once the resampler is built, a frame with a different format, rate or layout throws
    // AVERROR_INPUT_CHANGED.
    if (resampler_) {
        const bool same = format == inputFormat_ && frame->sample_rate == inputRate_ &&
                          av_channel_layout_compare(&layout, &inputLayout_) == 0;
        av_channel_layout_uninit(&layout);
        if (!same) throw FFmpegError(AVERROR_INPUT_CHANGED);
        return;
    }
    // The input rate must be positive, because convert() divides by it.
    if (frame->sample_rate <= 0) {
        av_channel_layout_uninit(&layout);
        throw FFmpegError(AVERROR_INVALIDDATA);
    }
    SwrContext* resampler = nullptr;
    const int status = swr_alloc_set_opts2(&resampler, &layout_, format_, sampleRate_, &layout, format,
                                           frame->sample_rate, 0, nullptr);
    // The resampler and the layout are stored before the status checks, so members own them even
    // if a check throws.
    resampler_.reset(resampler);
    inputFormat_ = format;
    inputRate_ = frame->sample_rate;
    av_channel_layout_uninit(&inputLayout_);
    inputLayout_ = layout;
    checkFFmpeg(status);
    checkFFmpeg(swr_init(resampler_.get()));
}

void DecodedAudioReader::reserveOutput(int frames) {
    // The buffer only grows. The old buffer is freed and the capacity zeroed before allocation, so
    // a failed allocation leaves no stale capacity.
    if (frames <= outputCapacity_) return;
    if (output_) {
        av_freep(&output_[0]);
        av_freep(&output_);
    }
    outputCapacity_ = 0;
    checkFFmpeg(av_samples_alloc_array_and_samples(&output_, nullptr, layout_.nb_channels, frames, format_, 0));
    outputCapacity_ = frames;
}

bool DecodedAudioReader::convert(const AVFrame* frame, Block& block) {
    ensureResampler(frame);
    std::optional<double> seconds;
    std::optional<int64_t> sample;
    // Falls back to the decoder's best-effort timestamp.
    const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
    if (pts != AV_NOPTS_VALUE) {
        // Timestamps in 1/(input rate × output rate) units, as the resampler
        // counts them; it subtracts what it still holds.
        const int64_t scale = int64_t(inputRate_) * sampleRate_;
        // For example, with a 1/44,100 time base, 44,100 Hz input and 16,000 Hz output, scale is
        // 705,600,000 and pts 44,100 becomes 705,600,000. If the resampler holds nothing, that is
        // 1.0 s, and sample = 705,600,000 / 44,100 = 16,000.
        const int64_t inputPts = av_rescale(pts, int64_t(stream_->time_base.num) * scale, stream_->time_base.den);
        const int64_t outputPts = swr_next_pts(resampler_.get(), inputPts);
        seconds = double(outputPts) / double(scale);
        sample = av_rescale_rnd(outputPts, 1, inputRate_, AV_ROUND_NEAR_INF);
    }
    // Sized for everything the resampler can return for this frame together with what it already
    // holds.
    reserveOutput(swr_get_out_samples(resampler_.get(), frame->nb_samples));
    const int frames = checkFFmpeg(swr_convert(resampler_.get(), output_, outputCapacity_,
                                               const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples));
    // When the resampler buffers everything, no block is produced.
    if (frames <= 0) return false;
    block = Block{seconds, sample, output_, frames, frame->sample_rate};
    return true;
}

} // namespace morvane

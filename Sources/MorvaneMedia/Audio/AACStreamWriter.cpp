/*
 * Sets up an AAC encoder for planar float samples, adds a matching stream to the output and
 * allocates one reusable frame of the encoder's frame size. write copies caller samples, or zeros,
 * into that frame and sends it each time it fills. finish sends any partial frame, flushes the
 * encoder with a null frame and drains it. sendFrame stamps each frame's pts from a running sample
 * count. drain then pulls every ready packet, rescales it to the stream's time base and hands it
 * to the muxer's interleaver.
 */
#include "MorvaneMedia/Audio/AACStreamWriter.h"

#include "MorvaneMedia/Layer/FFmpegError.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cstring>
#include <new>

namespace morvane {

AACStreamWriter::AACStreamWriter(AVFormatContext* output, int sampleRate, int channels, int64_t bitRate)
    : output_(output), channels_(channels) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) throw FFmpegError(AVERROR_ENCODER_NOT_FOUND);
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw std::bad_alloc();
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    encoder_->sample_rate = sampleRate;
    av_channel_layout_default(&encoder_->ch_layout, channels);
    encoder_->bit_rate = bitRate;
    encoder_->time_base = AVRational{1, sampleRate};
    // Containers that keep codec setup in their header need this flag before the encoder opens, so
    // that the encoder produces extradata instead of in-band headers.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    checkFFmpeg(avcodec_open2(encoder_.get(), codec, nullptr));

    stream_ = avformat_new_stream(output_, nullptr);
    if (!stream_) throw std::bad_alloc();
    checkFFmpeg(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()));
    // The muxer may change the stream's time base when the header is written, which is why drain
    // rescales each packet.
    stream_->time_base = encoder_->time_base;

    // An encoder that accepts any frame size reports 0, and 1024 is used then.
    frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    frame_ = makeFrame();
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = sampleRate;
    checkFFmpeg(av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout));
    frame_->nb_samples = frameSize_;
    checkFFmpeg(av_frame_get_buffer(frame_.get(), 0));
    packet_ = makePacket();
}

void AACStreamWriter::write(const float* const* planes, int64_t frames) {
    int64_t done = 0;
    while (done < frames) {
        // The encoder may still hold a reference to the previously sent buffer, so the frame is
        // made writable before the first copy into it.
        if (filled_ == 0) checkFFmpeg(av_frame_make_writable(frame_.get()));
        // Example: frameSize_ 1024, filled_ 1000 and 300 frames asked gives take 24, which
        // completes and sends the frame; the next pass takes the remaining 276.
        const int take = static_cast<int>(std::min<int64_t>(frames - done, frameSize_ - filled_));
        for (int channel = 0; channel < channels_; ++channel) {
            auto* target = reinterpret_cast<float*>(frame_->extended_data[channel]) + filled_;
            if (planes) {
                std::memcpy(target, planes[channel] + done, sizeof(float) * size_t(take));
            } else {
                std::fill(target, target + take, 0.0f);
            }
        }
        filled_ += take;
        done += take;
        if (filled_ == frameSize_) sendFrame();
    }
}

void AACStreamWriter::finish() {
    if (filled_ > 0) sendFrame();
    checkFFmpeg(avcodec_send_frame(encoder_.get(), nullptr));
    drain();
}

void AACStreamWriter::sendFrame() {
    frame_->nb_samples = filled_;
    // In the 1/sampleRate time base pts counts samples, so after two 1024-sample frames the third
    // gets pts 2048.
    frame_->pts = samplesSent_;
    samplesSent_ += filled_;
    checkFFmpeg(avcodec_send_frame(encoder_.get(), frame_.get()));
    filled_ = 0;
    frame_->nb_samples = frameSize_;
    drain();
}

void AACStreamWriter::drain() {
    for (;;) {
        const int status = avcodec_receive_packet(encoder_.get(), packet_.get());
        // EAGAIN means the encoder wants more input; EOF comes only after the null-frame flush.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        checkFFmpeg(status);
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // Takes the packet's data over (and leaves the packet blank).
        checkFFmpeg(av_interleaved_write_frame(output_, packet_.get()));
    }
}

} // namespace morvane

/*
 * Implements the timeline pull. For each clip it opens, on first use, one input for video and a
 * separate one for audio, keeps both for reuse, and registers each input's reader so that cancel()
 * can interrupt blocking reads. The video pull walks the segments in order: startVideoSegment
 * seeks back to a keyframe and decodes forward to the covering frame, nextVideoFrame drains that
 * queue and then decodes on, and every frame is converted to the composition's 4:2:0 format. The
 * audio pull keeps a sample cursor and finds the segment under it; fillAudio then copies decoded
 * source samples into a fixed block buffer, lined up by source sample position, and pads with
 * silence. seek repositions both pulls; seekAudio repositions sound alone.
 */
#include "MorvaneMedia/Composition/TimelineDecoder.h"

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>

namespace morvane {

namespace {

// The block buffer is allocated once at this length per channel, so a fill must never ask for
// more; nextAudioBlock clamps `want` to it.
constexpr int audioBlockFrames = 4'096;

// Rounds to nearest, halves away from zero: 10 µs at 50,000 Hz is 0.5 and gives 1; 1,000 µs at
// 44,100 Hz is 44.1 and gives 44.
int64_t samplesAt(int64_t microseconds, int64_t rate) {
    return av_rescale_rnd(microseconds, rate, 1'000'000, AV_ROUND_NEAR_INF);
}

// Prefers the decoder's best-effort timestamp and falls back to pts. A frame with neither cannot
// be placed on the timeline, so it counts as invalid data.
int64_t frameTimeUS(const AVFrame* frame, const AVStream* stream) {
    const int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (pts == AV_NOPTS_VALUE) throw FFmpegError(AVERROR_INVALIDDATA);
    return rescaleToMicroseconds(pts, stream->time_base);
}

// Runs a pull step; an FFmpeg failure after a cancellation is the
// cancellation (an interrupted read is how it shows up inside FFmpeg).
template <class Step>
auto guarded(const std::atomic<bool>& cancelled, const std::stop_token& stop, Step&& step) {
    // Anything other than FFmpegError passes through untouched, including the CancellationError
    // that checkCancelled throws inside the step.
    try {
        return step();
    } catch (const FFmpegError&) {
        if (cancelled.load() || stop.stop_requested()) throw CancellationError();
        throw;
    }
}

} // namespace

// Exposed so that callers place sound by the same rounding as the pulls.
int64_t TimelineDecoder::sampleAt(int64_t microseconds, int64_t rate) { return samplesAt(microseconds, rate); }

// One clip's video input, with every other stream discarded, plus its decoder and a reused packet;
// inputEnded means demuxing hit end of file and the decoder has been sent its flush.
struct TimelineDecoder::VideoSource {
    VideoSource(SourceClipID clipID, MediaInput input) : clipID(std::move(clipID)), input(std::move(input)) {}
    SourceClipID clipID;
    MediaInput input;
    AVStream* stream = nullptr;
    CodecContextPtr decoder;
    PacketPtr packet = makePacket();
    bool inputEnded = false;
};

// A clip's audio input, separate from its video input so that the two pulls can seek
// independently.
struct TimelineDecoder::AudioSource {
    AudioSource(SourceClipID clipID, MediaInput input) : clipID(std::move(clipID)), input(std::move(input)) {}
    SourceClipID clipID;
    MediaInput input;
    // How far before the wanted sample decoding starts.
    int64_t leadUS = 0;
    std::unique_ptr<DecodedAudioReader> reader;
};

TimelineDecoder::TimelineDecoder(CutComposition composition, std::stop_token stop)
    : TimelineDecoder(std::move(composition), Options{}, std::move(stop)) {}

// Only for a cut with sound: the total sample count, one carry vector per channel, and fixed
// blocks of audioBlockFrames floats. blockPlanes_ points into blockBuffer_, whose inner vectors
// are never resized afterwards, so those pointers stay valid.
TimelineDecoder::TimelineDecoder(CutComposition composition, Options options, std::stop_token stop)
    : composition_(std::move(composition)), options_(options), stop_(std::move(stop)) {
    if (composition_.audioFormat) {
        audioSampleCount_ = samplesAt(composition_.durationUS, composition_.audioFormat->sampleRateHZ);
        const size_t channels = size_t(composition_.audioFormat->channelCount);
        carry_.assign(channels, {});
        blockBuffer_.assign(channels, std::vector<float>(audioBlockFrames));
        blockPlanes_.resize(channels);
        for (size_t c = 0; c < channels; ++c) blockPlanes_[c] = blockBuffer_[c].data();
    }
}

TimelineDecoder::~TimelineDecoder() = default;

// The flag is set before the reader list is copied under the lock, and readers are cancelled
// outside the lock, so no reader's cancel runs while readersLock_ is held.
void TimelineDecoder::cancel() noexcept {
    cancelled_.store(true);
    std::vector<std::shared_ptr<CancellableReader>> readers;
    {
        std::lock_guard lock(readersLock_);
        readers = readers_;
    }
    for (const auto& reader : readers) reader->cancelReading();
}

void TimelineDecoder::checkCancelled() const {
    if (cancelled_.load() || stop_.stop_requested()) throw CancellationError();
}

// Either cancel()'s copy of readers_ already holds this reader, or this check sees the flag that
// cancel() stored first, so no input escapes a cancellation.
void TimelineDecoder::track(MediaInput& input) {
    std::lock_guard lock(readersLock_);
    readers_.push_back(input.reader());
    if (cancelled_.load()) input.cancelReading();
}

// Returns the cached source for the clip, or opens one. An unknown clip or a stored stream index
// outside the file throws AVERROR_STREAM_NOT_FOUND.
TimelineDecoder::VideoSource& TimelineDecoder::videoSource(const SourceClipID& clipID) {
    for (const auto& source : videoSources_) {
        if (source->clipID == clipID) return *source;
    }
    const CutComposition::Clip* clip = composition_.clip(clipID);
    if (!clip) throw FFmpegError(AVERROR_STREAM_NOT_FOUND);
    auto source = std::make_unique<VideoSource>(clipID, openMediaInput(clip->file, stop_));
    track(source->input);
    checkFFmpeg(avformat_find_stream_info(source->input.get(), nullptr));
    // The negative test comes first because the unsigned cast would turn -1 into a huge index.
    if (clip->videoStreamIndex < 0 || unsigned(clip->videoStreamIndex) >= source->input->nb_streams) {
        throw FFmpegError(AVERROR_STREAM_NOT_FOUND);
    }
    for (unsigned i = 0; i < source->input->nb_streams; ++i) {
        if (int(i) != clip->videoStreamIndex) source->input->streams[i]->discard = AVDISCARD_ALL;
    }
    source->stream = source->input->streams[clip->videoStreamIndex];
    source->decoder = openDecoder(source->stream, DecoderThreads::automatic);
    videoSources_.push_back(std::move(source));
    return *videoSources_.back();
}

// Same lookup as for video. It requires composition_.audioFormat, which nextAudioBlock checks
// before any call reaches here.
TimelineDecoder::AudioSource& TimelineDecoder::audioSource(const SourceClipID& clipID) {
    for (const auto& source : audioSources_) {
        if (source->clipID == clipID) return *source;
    }
    const CutComposition::Clip* clip = composition_.clip(clipID);
    if (!clip || !clip->audioStreamIndex) throw FFmpegError(AVERROR_STREAM_NOT_FOUND);
    auto source = std::make_unique<AudioSource>(clipID, openMediaInput(clip->file, stop_));
    track(source->input);
    checkFFmpeg(avformat_find_stream_info(source->input.get(), nullptr));
    if (unsigned(*clip->audioStreamIndex) >= source->input->nb_streams) throw FFmpegError(AVERROR_STREAM_NOT_FOUND);
    AVStream* stream = source->input->streams[*clip->audioStreamIndex];
    // Two frames of the codec (AAC: 1,024 samples each) before the wanted
    // sample, so the frame holding it is decoded after its predecessor.
    const int frameSize = stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : 2'048;
    // Fallbacks for a stream that states no frame size or rate, so the lead stays finite and
    // nonzero.
    const int rate = stream->codecpar->sample_rate > 0 ? stream->codecpar->sample_rate : 8'000;
    // For example, AAC at 48,000 Hz: 2 × 1,024 samples is 42,666.67 µs, rounded up to 42,667, plus
    // 1 gives 42,668 µs.
    source->leadUS = av_rescale_rnd(2LL * frameSize, 1'000'000, rate, AV_ROUND_UP) + 1;
    const AudioFormat& format = *composition_.audioFormat;
    source->reader = std::make_unique<DecodedAudioReader>(source->input, stream, AV_SAMPLE_FMT_FLTP,
                                                          int(format.sampleRateHZ), int(format.channelCount));
    audioSources_.push_back(std::move(source));
    return *audioSources_.back();
}

// --- Video -------------------------------------------------------------------

bool TimelineDecoder::decodeVideoFrame(VideoSource& source, FramePtr& frame) {
    // Tries to receive before feeding, and feeds one packet per EAGAIN. At input end it sends the
    // flush, so buffered frames still come out before AVERROR_EOF. On false, `frame` is left as it
    // was.
    FramePtr decoded = makeFrame();
    for (;;) {
        checkCancelled();
        const int received = avcodec_receive_frame(source.decoder.get(), decoded.get());
        if (received == 0) {
            frame = std::move(decoded);
            return true;
        }
        if (received == AVERROR_EOF) return false;
        if (received != AVERROR(EAGAIN)) checkFFmpeg(received);
        // Once the flush has been sent there is nothing more to feed, so this stops the loop from
        // spinning.
        if (source.inputEnded) return false;
        const int read = source.input.readPacket(source.packet.get());
        if (read == AVERROR_EOF) {
            source.inputEnded = true;
            checkFFmpeg(avcodec_send_packet(source.decoder.get(), nullptr));
            continue;
        }
        checkFFmpeg(read);
        // Packets of other streams are dropped. The packet is unreferenced after sending so it can
        // be reused on the next read.
        if (source.packet->stream_index == source.stream->index) {
            const int sent = avcodec_send_packet(source.decoder.get(), source.packet.get());
            av_packet_unref(source.packet.get());
            checkFFmpeg(sent);
        } else {
            av_packet_unref(source.packet.get());
        }
    }
}

void TimelineDecoder::startVideoSegment(size_t index, int64_t offsetUS) {
    const CutComposition::Segment& segment = composition_.segments[index];
    VideoSource& source = videoSource(segment.clipID);
    const int64_t target = segment.sourceStartUS + offsetUS;
    // Rounded down, so the seek never lands on a keyframe after the target.
    const int64_t seekTo = av_rescale_q_rnd(target, microsecondTimeBase, source.stream->time_base, AV_ROUND_DOWN);
    // Seeks to the keyframe at or before the target. The decoder flush keeps frames from before
    // the seek out of the queue, and inputEnded is reset because the file reads again after a
    // seek.
    checkFFmpeg(av_seek_frame(source.input.get(), source.stream->index, seekTo, AVSEEK_FLAG_BACKWARD));
    avcodec_flush_buffers(source.decoder.get());
    source.inputEnded = false;
    videoQueue_.clear();

    // The covering frame: the last one shown at or before the target. Without
    // one (the target lies before the first frame) the first frame after it.
    FramePtr covering;
    int64_t coveringUS = 0;
    FramePtr frame;
    // For example, with frames at 0, 40,000 and 80,000 µs and a target of 50,000: 0 and then
    // 40,000 become covering, and 80,000 queues [40,000, 80,000]. With a target of 0 and the first
    // frame at 10,000, the queue is [10,000].
    while (decodeVideoFrame(source, frame)) {
        const int64_t time = frameTimeUS(frame.get(), source.stream);
        if (time <= target) {
            covering = std::move(frame);
            coveringUS = time;
            continue;
        }
        if (covering) videoQueue_.emplace_back(std::move(covering), coveringUS);
        videoQueue_.emplace_back(std::move(frame), time);
        break;
    }
    // The stream ended before any frame came after the target, so the last covering frame is shown
    // alone.
    if (videoQueue_.empty() && covering) videoQueue_.emplace_back(std::move(covering), coveringUS);
    videoSegment_ = index;
    videoStarted_ = true;
    // firstOfSegment_ guarantees the covering frame is shown even when its time is at or past the
    // range end. enteredAtUS_ lets the short-source check measure from the entry point when no
    // frame was shown.
    firstOfSegment_ = true;
    lastSourceFrameUS_.reset();
    enteredAtUS_ = target;
}

namespace {

// One frame's length by the stream's stated rate; a tenth of a second when
// it states none.
int64_t frameLengthUS(const AVStream* stream) {
    // For example, 30000/1001 gives 1,000,000 · 1001 / 30000 = 33,366.67, rounded up to 33,367 µs.
    const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) return 100'000;
    return av_rescale_rnd(1'000'000, rate.den, rate.num, AV_ROUND_UP);
}

} // namespace

FramePtr TimelineDecoder::converted(FramePtr frame) {
    // Output is never scaled, so a frame whose size differs from the composition's coded size ends
    // the pull.
    if (frame->width != composition_.codedWidth || frame->height != composition_.codedHeight) {
        throw FFmpegError(AVERROR_INPUT_CHANGED);
    }
    const AVPixelFormat target = composition_.deepColor ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P;
    const auto source = static_cast<AVPixelFormat>(frame->format);
    // YUVJ420P is full range by its format even when color_range is unset.
    const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || source == AV_PIX_FMT_YUVJ420P;
    if (source == target && !fullRange) return frame;

    // The context passes into the call and comes back into scaler_ whether it is reused or
    // rebuilt. Point sampling suffices because the size does not change; only the pixel format and
    // range do.
    SwsContext* scaler = sws_getCachedContext(scaler_.release(), frame->width, frame->height, source, frame->width,
                                              frame->height, target, SWS_POINT, nullptr, nullptr, nullptr);
    scaler_.reset(scaler);
    if (!scaler) throw FFmpegError(AVERROR(EINVAL));
    int* inverse = nullptr;
    int* table = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler, &inverse, &sourceRange, &table, &targetRange, &brightness, &contrast,
                                 &saturation) >= 0) {
        // The source range follows the frame and the target is always video range; the coefficient
        // tables are kept as they are.
        sws_setColorspaceDetails(scaler, inverse, fullRange ? 1 : 0, table, 0, brightness, contrast, saturation);
    }
    FramePtr output = makeFrame();
    output->format = target;
    output->width = frame->width;
    output->height = frame->height;
    checkFFmpeg(av_frame_get_buffer(output.get(), 0));
    checkFFmpeg(av_frame_copy_props(output.get(), frame.get()));
    // av_frame_copy_props carries the timestamps and colour tags across; the range is then
    // overwritten to match the converted pixels.
    output->color_range = AVCOL_RANGE_MPEG;
    checkFFmpeg(sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, output->data, output->linesize));
    return output;
}

std::optional<TimelineDecoder::VideoFrame> TimelineDecoder::nextVideoFrame() {
    checkCancelled();
    return guarded(cancelled_, stop_, [&]() -> std::optional<VideoFrame> {
        const size_t count = composition_.segments.size();
        while (videoSegment_ < count) {
            // A segment not yet entered (at the start, or after moving on) is entered at its
            // source start.
            if (!videoStarted_) startVideoSegment(videoSegment_, 0);
            const CutComposition::Segment& segment = composition_.segments[videoSegment_];
            FramePtr frame;
            int64_t time = 0;
            if (!videoQueue_.empty()) {
                frame = std::move(videoQueue_.front().first);
                time = videoQueue_.front().second;
                videoQueue_.erase(videoQueue_.begin());
            } else {
                VideoSource& source = videoSource(segment.clipID);
                // A null frame here means the source has given out within this range.
                if (decodeVideoFrame(source, frame)) time = frameTimeUS(frame.get(), source.stream);
            }
            const int64_t end = segment.sourceStartUS + segment.lengthUS;
            if (!frame && options_.refuseShortSources) {
                // The source's pictures end here: with the last one shown
                // for a frame's length, they must reach within a frame of
                // the range's end.
                const AVStream* stream = videoSource(segment.clipID).stream;
                // For example, at 25 fps (40,000 µs) with a range ending at 10,000,000: a last
                // frame at 9,920,000 reaches 9,960,000, which is not below 9,960,000, so it
                // passes. A last frame at 9,800,000 reaches 9,840,000 and throws.
                const int64_t length = frameLengthUS(stream);
                const int64_t shownUntil = lastSourceFrameUS_ ? *lastSourceFrameUS_ + length : enteredAtUS_;
                // Only as far as the file says its pictures go: sound may
                // run on past them.
                int64_t expected = end;
                if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
                    const int64_t first = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
                    expected = std::min(expected, rescaleToMicroseconds(first + stream->duration, stream->time_base));
                }
                if (shownUntil < expected - length) throw FFmpegError(AVERROR_INVALIDDATA);
            }
            // A segment shows at least one frame; after that, frames at or past
            // its end belong to the next one.
            if (!frame || (!firstOfSegment_ && time >= end)) {
                ++videoSegment_;
                videoStarted_ = false;
                videoQueue_.clear();
                continue;
            }
            firstOfSegment_ = false;
            lastSourceFrameUS_ = time;
            // The covering frame can precede the source start, so it is pinned to placedAtUS. For
            // example, placed at 5,000,000 from 2,010,000: a frame at 2,000,000 lands at 5,000,000
            // and the next one, at 2,040,000, lands at 5,030,000.
            const int64_t placed = segment.placedAtUS + std::max<int64_t>(0, time - segment.sourceStartUS);
            return VideoFrame{converted(std::move(frame)), placed};
        }
        return std::nullopt;
    });
}

// --- Audio -------------------------------------------------------------------

void TimelineDecoder::startAudioSegment(size_t index, int64_t outputSample) {
    const CutComposition::Segment& segment = composition_.segments[index];
    const int64_t rate = composition_.audioFormat->sampleRateHZ;
    const int64_t first = samplesAt(segment.placedAtUS, rate);
    audioSegmentEnd_ = samplesAt(segment.placedAtUS + segment.lengthUS, rate);
    // The source start sample plus the cursor's depth into the segment. For example, at 48,000 Hz,
    // placed at 1 s (sample 48,000), from 3 s (144,000), with the cursor at 60,000: sample
    // 156,000.
    sourceSample_ = samplesAt(segment.sourceStartUS, rate) + (outputSample - first);
    AudioSource& source = audioSource(segment.clipID);
    const int64_t wantedUS = av_rescale_rnd(sourceSample_, 1'000'000, rate, AV_ROUND_DOWN);
    // Not clamped at zero: the frame holding the first samples has a
    // predecessor too (the encoder's priming, before zero).
    source.reader->seek(wantedUS - source.leadUS);
    // Samples carried from an earlier position would be misaligned, so they are dropped along with
    // the ended state.
    for (auto& plane : carry_) plane.clear();
    carryStart_ = 0;
    carryOffset_ = 0;
    audioSourceEnded_ = false;
    audioSegment_ = index;
    audioSegmentReady_ = true;
}

// Fills blockBuffer_[0, want) by matching each carried sample's position against sourceSample_: a
// gap becomes silence, lead samples before the wanted one are skipped, matching samples are
// copied, and an empty carry pulls the next decoded block. `want` must not exceed
// audioBlockFrames.
void TimelineDecoder::fillAudio(int64_t want) {
    const size_t channels = carry_.size();
    AudioSource& source = audioSource(composition_.segments[audioSegment_].clipID);
    int64_t filled = 0;
    // Silence advances sourceSample_ as well, so source and output stay in step.
    const auto silence = [&](int64_t count) {
        for (auto& plane : blockBuffer_) std::fill_n(plane.begin() + filled, count, 0.0f);
        filled += count;
        sourceSample_ += count;
    };
    while (filled < want) {
        checkCancelled();
        const size_t carried = carry_.empty() ? 0 : carry_[0].size();
        if (carryOffset_ < carried) {
            const int64_t at = carryStart_ + int64_t(carryOffset_);
            if (at > sourceSample_) {
                // The source has a hole (or starts late) here.
                silence(std::min(at - sourceSample_, want - filled));
                continue;
            }
            if (at < sourceSample_) {
                // For example, a carry starting at 155,000 with sourceSample_ at 156,000 skips the
                // 1,000 lead samples, or the rest of the carry if that is shorter.
                carryOffset_ += size_t(std::min<int64_t>(sourceSample_ - at, int64_t(carried - carryOffset_)));
                continue;
            }
            const int64_t take = std::min<int64_t>(int64_t(carried - carryOffset_), want - filled);
            for (size_t c = 0; c < channels; ++c) {
                std::memcpy(blockBuffer_[c].data() + filled, carry_[c].data() + carryOffset_,
                            sizeof(float) * size_t(take));
            }
            carryOffset_ += size_t(take);
            filled += take;
            sourceSample_ += take;
            continue;
        }
        // After the reader ends, the rest of the block is silence; this is how a source that runs
        // short is padded.
        if (audioSourceEnded_) {
            silence(want - filled);
            break;
        }
        DecodedAudioReader::Block block;
        if (!source.reader->next(block)) {
            audioSourceEnded_ = true;
            continue;
        }
        // Flushed samples carry no time: they continue the block before.
        carryStart_ = block.presentationSample ? *block.presentationSample : carryStart_ + int64_t(carried);
        for (size_t c = 0; c < channels; ++c) {
            const auto* samples = reinterpret_cast<const float*>(block.planes[c]);
            // The block's samples are copied into carry_, which keeps them for the coming fills.
            carry_[c].assign(samples, samples + block.frames);
        }
        carryOffset_ = 0;
    }
}

std::optional<TimelineDecoder::AudioBlock> TimelineDecoder::nextAudioBlock() {
    checkCancelled();
    // Ends the pull once the cursor reaches round(duration · rate / 1e6).
    if (!composition_.audioFormat || audioCursor_ >= audioSampleCount_) return std::nullopt;
    return guarded(cancelled_, stop_, [&]() -> std::optional<AudioBlock> {
        // The segment is located again at the start, after a seek, or when the cursor has reached
        // the current segment's end.
        if (!audioSegmentReady_ || audioCursor_ >= audioSegmentEnd_) {
            const int64_t rate = composition_.audioFormat->sampleRateHZ;
            size_t index = 0;
            // Takes the first segment whose end sample lies past the cursor, with the last segment
            // as the fallback. For example, with ends at 48,000 and 96,000 and the cursor at
            // 48,000, the index is 1.
            while (index + 1 < composition_.segments.size() &&
                   samplesAt(composition_.segments[index].placedAtUS + composition_.segments[index].lengthUS, rate) <=
                       audioCursor_) {
                ++index;
            }
            startAudioSegment(index, audioCursor_);
        }
        // A block never crosses a segment end, so blocks at boundaries can be shorter than 4,096
        // samples.
        const int64_t want = std::min<int64_t>(audioBlockFrames, audioSegmentEnd_ - audioCursor_);
        fillAudio(want);
        // planes points at blockBuffer_, which the next fill overwrites.
        AudioBlock block{audioCursor_, int(want), blockPlanes_.data()};
        audioCursor_ += want;
        return block;
    });
}

// Only moves the cursor; clearing audioSegmentReady_ makes the next pull locate the segment and
// seek the source.
void TimelineDecoder::seekAudio(int64_t compositionUS) {
    checkCancelled();
    const int64_t time = std::clamp<int64_t>(compositionUS, 0, composition_.durationUS);
    if (composition_.audioFormat) {
        audioCursor_ = samplesAt(time, composition_.audioFormat->sampleRateHZ);
        audioSegmentReady_ = false;
    }
}

void TimelineDecoder::seek(int64_t compositionUS) {
    seekAudio(compositionUS);
    const int64_t time = std::clamp<int64_t>(compositionUS, 0, composition_.durationUS);
    videoQueue_.clear();
    const std::optional<size_t> index = composition_.segmentAt(time);
    // No segment plays at the clamped time (at durationUS, or in an empty cut), so the video pull
    // is set past the last segment and returns nothing.
    if (!index) {
        videoSegment_ = composition_.segments.size();
        videoStarted_ = false;
        return;
    }
    // Guarded so that an FFmpeg failure caused by a cancellation becomes CancellationError; the 0
    // only satisfies guarded's return value.
    guarded(cancelled_, stop_, [&] {
        startVideoSegment(*index, time - composition_.segments[*index].placedAtUS);
        return 0;
    });
}

} // namespace morvane

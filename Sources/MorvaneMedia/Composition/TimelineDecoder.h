#pragma once

#include "MorvaneMedia/Composition/CutComposition.h"
#include "MorvaneMedia/Layer/BlockingOperationCancellation.h"
#include "MorvaneMedia/Layer/FFmpegObjects.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace morvane {

class MediaInput;
class DecodedAudioReader;

// Decodes a CutComposition as one timeline: video frames and audio blocks
// with their places on the composition's clock, pulled independently (a
// player pulls each at its own pace; the renderer interleaves them).
//
// The frame rule: a range placed at P from source time S shows at P + t the
// source frame shown at S + t, so its first frame is the one covering S (the
// frame whose display interval contains S); frames whose time is at or past
// the range's end belong to the next range. Frames come as 4:2:0 video-range
// pictures, 8-bit or, for deep colour, 10-bit, at the source's coded size
// (never scaled).
//
// Audio is cut at the sample, at the composition's rate and channel count:
// a range of length L fills output samples [round(P·r/1e6), round((P+L)·r/1e6))
// from source sample round(S·r/1e6) on, with silence where the source runs
// short; nothing of a decoder's priming or a resampler's tail lands between
// ranges. Decoding starts a packet or two early, since an AAC frame decoded
// without its predecessor is not the signal.
//
// One thread pulls; cancel() may come from any thread (the decoder is what a
// BlockingOperationCancellation registers) and makes a pending and every
// later pull end with CancellationError. Read and decode failures throw
// FFmpegError.
class TimelineDecoder final : public CancellableReader {
public:
    struct VideoFrame {
        // YUV420P or YUV420P10LE, video range; owned by the caller.
        FramePtr frame;
        int64_t presentationUS = 0;
    };

    struct AudioBlock {
        // Index of the block's first sample on the composition's timeline.
        int64_t startSample = 0;
        int frames = 0;
        // One float plane per channel; valid until the next audio pull.
        const float* const* planes = nullptr;
    };

    struct Options {
        // A range whose source gives out (no further frame) more than one
        // frame before the range's end (or the end of the pictures its file
        // states, when that comes first) throws FFmpegError
        // (AVERROR_INVALIDDATA) instead of handing the next range on: a
        // player must report a clip cut short while it plays, where a plain
        // pull simply moves on.
        bool refuseShortSources = false;
    };

    // Opens nothing yet: files are opened on first use. `stop` also cancels.
    explicit TimelineDecoder(CutComposition composition, std::stop_token stop = {});
    TimelineDecoder(CutComposition composition, Options options, std::stop_token stop = {});
    ~TimelineDecoder();
    TimelineDecoder(const TimelineDecoder&) = delete;
    TimelineDecoder& operator=(const TimelineDecoder&) = delete;

    // The audio sample at `microseconds` at `rate`: round(µs · rate / 1e6),
    // halves away from zero, the rule every pull and seek places sound by.
    static int64_t sampleAt(int64_t microseconds, int64_t rate);

    const CutComposition& composition() const { return composition_; }
    // round(durationUS · rate / 1e6): the audio samples a full pull gives.
    int64_t audioSampleCount() const { return audioSampleCount_; }

    // Both pulls continue from `compositionUS` (clamped to the timeline):
    // the next frame is the one shown then, the next audio block starts at
    // sample round(compositionUS · rate / 1e6). What follows equals what a
    // pull from the start gives from there on.
    void seek(int64_t compositionUS);
    // Positions the audio pull alone, as seek does, without touching (or
    // decoding) any video: for a decoder that only serves sound.
    void seekAudio(int64_t compositionUS);

    // The next frame, or nothing at the end of the timeline.
    std::optional<VideoFrame> nextVideoFrame();
    // The next audio block (at most 4,096 samples, contiguous with the one
    // before), or nothing at the end or for a cut without sound.
    std::optional<AudioBlock> nextAudioBlock();

    void cancel() noexcept;
    void cancelReading() noexcept override { cancel(); }

private:
    struct VideoSource;
    struct AudioSource;

    void checkCancelled() const;
    VideoSource& videoSource(const SourceClipID& clipID);
    AudioSource& audioSource(const SourceClipID& clipID);
    void track(MediaInput& input);

    void startVideoSegment(size_t index, int64_t offsetUS);
    bool decodeVideoFrame(VideoSource& source, FramePtr& frame);
    FramePtr converted(FramePtr frame);
    void startAudioSegment(size_t index, int64_t outputSample);
    void fillAudio(int64_t want);

    CutComposition composition_;
    Options options_;
    std::stop_token stop_;
    int64_t audioSampleCount_ = 0;

    std::vector<std::unique_ptr<VideoSource>> videoSources_;
    std::vector<std::unique_ptr<AudioSource>> audioSources_;

    // Video pull state: the segment being shown and the frame decoded ahead.
    size_t videoSegment_ = 0;
    bool videoStarted_ = false;
    bool firstOfSegment_ = false;
    // The source time of the last frame handed out of the current range.
    std::optional<int64_t> lastSourceFrameUS_;
    // The source time the current range was entered at.
    int64_t enteredAtUS_ = 0;
    // Source frames decoded but not yet shown, with their source times.
    std::vector<std::pair<FramePtr, int64_t>> videoQueue_;
    SwsContextPtr scaler_;

    // Audio pull state.
    int64_t audioCursor_ = 0;
    size_t audioSegment_ = 0;
    bool audioSegmentReady_ = false;
    int64_t audioSegmentEnd_ = 0;
    // The source sample the next output sample comes from.
    int64_t sourceSample_ = 0;
    // Decoded source samples not yet used, starting at source sample carryStart_.
    std::vector<std::vector<float>> carry_;
    int64_t carryStart_ = 0;
    size_t carryOffset_ = 0;
    bool audioSourceEnded_ = false;
    std::vector<std::vector<float>> blockBuffer_;
    std::vector<const float*> blockPlanes_;

    std::atomic<bool> cancelled_{false};
    std::mutex readersLock_;
    std::vector<std::shared_ptr<CancellableReader>> readers_;
};

} // namespace morvane

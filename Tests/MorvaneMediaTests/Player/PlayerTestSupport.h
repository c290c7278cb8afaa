#pragma once

#include "MorvaneMedia/Composition/CutComposition.h"
#include "MorvaneMedia/Player/SilentAudioOutput.h"
#include "MorvaneMedia/Player/TimelinePlayer.h"
#include "MorvaneMedia/Player/VideoOutput.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// 4 s at 25 fps (a keyframe a second), 160x90, coded losslessly so a
// picture's grey level tells its frame: frame n of the clip reads
// (n + offset) mod 50 (lumaIndex). A tone of `toneHZ` in stereo AAC at 48 kHz.
std::filesystem::path lumaClip(int offset, int toneHZ);
// The frame number a picture of a luma clip carries.
int lumaIndex(const VideoImage& image);

// 4 s at 25 fps, black with one white frame every second (frame 12 of each
// second, from 0.48 s) and a 40 ms beep of 1 kHz from the same moment.
std::filesystem::path flashBeepClip(int variant);
constexpr int64_t flashOffsetUS = 480'000;

// A cut of ranges (file, startUS, endUS) over clips made by lumaClip or
// flashBeepClip, checked and laid out as the review window prepares one.
CutComposition cutOf(const std::vector<std::tuple<std::filesystem::path, int64_t, int64_t>>& ranges);

// Remembers every picture shown, with the clock time it was shown at.
class RecordingVideoOutput final : public VideoOutput {
public:
    struct Shown {
        int64_t clockUS = 0;
        int64_t presentationUS = 0;
        int index = 0;
        int grey = 0;
    };
    explicit RecordingVideoOutput(std::shared_ptr<const PlaybackClock> clock) : clock_(std::move(clock)) {}
    void show(std::shared_ptr<const VideoImage> image) override;
    void clear() override;
    std::vector<Shown> shown() const;
    std::optional<Shown> last() const;
    int clearCount() const;
    void reset();

private:
    std::shared_ptr<const PlaybackClock> clock_;
    mutable std::mutex mutex_;
    std::vector<Shown> shown_;
    int cleared_ = 0;
};

// A sound device that hears nothing (it keeps time as the silent output
// does) but remembers the left channel written since the last flush, and
// the frames heard at each clock time the player asked. Can refuse to start
// (no device) or be lost after a number of frames.
class RecordingAudioOutput final : public AudioOutput {
public:
    explicit RecordingAudioOutput(std::shared_ptr<const PlaybackClock> clock) : inner_(clock), clock_(clock) {}
    bool refuseStart = false;
    std::optional<int64_t> loseAfterFrames;
    // Tells what it played only in steps of this many frames, as devices do.
    int64_t reportStepFrames = 1;

    bool start(int sampleRate, int channels) override;
    int64_t write(const float* interleaved, int64_t frames) override;
    int64_t playedFrames() override;
    void pause() override { inner_.pause(); }
    void resume() override { inner_.resume(); }
    void flush() override;
    void stop() override { inner_.stop(); }

    // Clock time at which written sample `index` (since the last flush) was
    // first heard, if it was.
    std::optional<int64_t> heardAt(int64_t index) const;
    std::vector<float> writtenLeft() const;
    bool started() const;

private:
    SilentAudioOutput inner_;
    std::shared_ptr<const PlaybackClock> clock_;
    mutable std::mutex mutex_;
    int channels_ = 2;
    bool started_ = false;
    int64_t total_ = 0;
    std::vector<float> left_;
    std::vector<std::pair<int64_t, int64_t>> heard_;
};

} // namespace morvane::test

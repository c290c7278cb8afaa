#pragma once

#include "MorvaneMedia/Player/AudioOutput.h"
#include "MorvaneMedia/Player/PlaybackClock.h"

#include <memory>
#include <mutex>

namespace morvane {

// An output that hears nothing yet keeps time as a device would: once
// resumed, the frames heard follow the playback clock at the output's rate,
// and stop at what was written (an underrun holds the clock rather than
// running past the sound). Used when there is no sound device, when one is
// lost while playing, and for items without sound.
class SilentAudioOutput : public AudioOutput {
public:
    // Holds up to `bufferUS` of sound ahead of what is heard.
    explicit SilentAudioOutput(std::shared_ptr<const PlaybackClock> clock, int64_t bufferUS = 1'000'000);

    bool start(int sampleRate, int channels) override;
    int64_t write(const float* interleaved, int64_t frames) override;
    int64_t playedFrames() override;
    void pause() override;
    void resume() override;
    void flush() override;
    void stop() override;

    // Frames written since start or the last flush.
    int64_t writtenFrames() const;

private:
    int64_t playedLocked() const;

    std::shared_ptr<const PlaybackClock> clock_;
    int64_t bufferUS_;
    mutable std::mutex mutex_;
    int rate_ = 48'000;
    int64_t written_ = 0;
    // Frames heard when the output last started running (or was re-based
    // after an underrun), and the clock then.
    int64_t playedAtBase_ = 0;
    int64_t baseUS_ = 0;
    bool running_ = false;
};

} // namespace morvane

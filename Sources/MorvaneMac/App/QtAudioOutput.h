#pragma once

#include "MorvaneMedia/Player/AudioOutput.h"
#include "MorvaneMedia/Player/PlaybackClock.h"

#include <QAudioDevice>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace morvane {

// The player's sound on the system's audio device through Qt's QAudioSink.
//
// The player's threads must never wait on the device, so the sink lives on
// a thread of its own and pulls from a ring buffer: write copies what fits
// into the ring, and pause, resume, flush and stop only record what is
// wanted and post it to that thread. The frames heard are what the sink
// reports as processed (the frames it took from the ring, less what still
// sits in the device's queue, its latency), published a few milliseconds
// apart and never more than was written.
//
// A sink that cannot open, stops with an error (the device unplugged), or
// hears nothing for three seconds while playing with sound waiting (a sound
// server that died without Qt noticing) is lost and never touched again:
// what it had queued is counted as heard at the
// pace of `clock` (the player is usually waiting for room, so the time must
// not stop there), and write returns -1 from then on, so the player goes on
// silently from where it was.
class QtAudioOutput final : public AudioOutput {
public:
    QtAudioOutput(QAudioDevice device, std::shared_ptr<const PlaybackClock> clock);
    ~QtAudioOutput() override;
    QtAudioOutput(const QtAudioOutput&) = delete;
    QtAudioOutput& operator=(const QtAudioOutput&) = delete;

    // False when the device cannot play 32-bit float at this rate and
    // channel count; the sink itself opens on the output's thread, and a
    // failure there is reported by write as a lost device.
    bool start(int sampleRate, int channels) override;
    int64_t write(const float* interleaved, int64_t frames) override;
    int64_t playedFrames() override;
    void pause() override;
    void resume() override;
    void flush() override;
    void stop() override;

    // Sound held ahead of the device, and the device's own queue.
    static constexpr int64_t ringUS = 1'000'000;
    static constexpr int64_t sinkBufferUS = 100'000;

    // What the output's thread reads and writes beside the caller's side.
    struct Shared;
    class Engine;

private:
    // Tells the output's thread to bring the sink to what is wanted now.
    void apply();

    int64_t heardLocked();

    QAudioDevice device_;
    std::shared_ptr<const PlaybackClock> clock_;
    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;
    Engine* engine_ = nullptr;
};

// The player's sound output: the default audio device when there is one,
// otherwise a silent output on `clock` (the player then keeps the same time
// without sound).
std::unique_ptr<AudioOutput> makeAudioOutput(std::shared_ptr<const PlaybackClock> clock);

} // namespace morvane

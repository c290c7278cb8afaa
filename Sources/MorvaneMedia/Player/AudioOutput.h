#pragma once

#include <cstdint>

namespace morvane {

// Where a player's sound goes: interleaved 32-bit float PCM. The sound
// device's implementation sits on Qt's audio sink in the application; the
// silent one keeps time without a device.
//
// The player calls an output from its own threads and from the interface
// thread, one call at a time (never two at once), and every call must return
// without waiting: write takes only what fits.
//
// The frames heard are the player's master clock: its position is the time
// the last seek landed at plus the frames heard since.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Opens the output for this format, paused (nothing is heard until
    // resume); false when it cannot play it (no device), and the player then
    // keeps time silently.
    virtual bool start(int sampleRate, int channels) = 0;
    // Queues up to `frames` frames; returns how many it took (fewer, or 0,
    // when its buffer is full), or -1 once the device is lost.
    virtual int64_t write(const float* interleaved, int64_t frames) = 0;
    // Frames heard since start or the last flush: played less the output's
    // latency, never decreasing in between, never more than written.
    virtual int64_t playedFrames() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Drops what is queued and counts from 0 again; keeps paused or playing.
    virtual void flush() = 0;
    virtual void stop() = 0;
};

} // namespace morvane

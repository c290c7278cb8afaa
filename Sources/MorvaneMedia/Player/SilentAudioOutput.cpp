/*
 * Counts heard frames from the playback clock instead of a device: while running they grow at the
 * output's rate from a base of frames and clock time, capped at what was written; pause, resume,
 * flush and underruns move that base.
 */
#include "MorvaneMedia/Player/SilentAudioOutput.h"

#include <algorithm>

namespace morvane {

SilentAudioOutput::SilentAudioOutput(std::shared_ptr<const PlaybackClock> clock, int64_t bufferUS)
    : clock_(std::move(clock)), bufferUS_(bufferUS) {}

bool SilentAudioOutput::start(int sampleRate, int) {
    std::lock_guard lock(mutex_);
    rate_ = sampleRate > 0 ? sampleRate : 48'000;
    written_ = 0;
    playedAtBase_ = 0;
    baseUS_ = clock_->nowUS();
    // Starts paused: nothing is heard until resume().
    running_ = false;
    return true;
}

int64_t SilentAudioOutput::playedLocked() const {
    if (!running_) return playedAtBase_;
    const int64_t elapsed = std::max<int64_t>(0, clock_->nowUS() - baseUS_);
    // Whole frames heard; the product stays in range for centuries of play.
    const int64_t heard = playedAtBase_ + elapsed * int64_t(rate_) / 1'000'000;
    return std::min(heard, written_);
}

int64_t SilentAudioOutput::write(const float*, int64_t frames) {
    std::lock_guard lock(mutex_);
    const int64_t played = playedLocked();
    if (running_ && played >= written_) {
        // Starved: the clock held at the last frame, and runs on from now.
        playedAtBase_ = played;
        baseUS_ = clock_->nowUS();
    }
    // The default 1 s at 48 kHz with 30'000 frames unheard leaves room for 18'000.
    const int64_t room = std::max<int64_t>(0, bufferUS_ * rate_ / 1'000'000 - (written_ - played));
    const int64_t taken = std::min(room, std::max<int64_t>(0, frames));
    written_ += taken;
    return taken;
}

int64_t SilentAudioOutput::playedFrames() {
    std::lock_guard lock(mutex_);
    return playedLocked();
}

void SilentAudioOutput::pause() {
    std::lock_guard lock(mutex_);
    playedAtBase_ = playedLocked();
    running_ = false;
}

void SilentAudioOutput::resume() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    // Re-based here, since pause() already saved the frames heard in playedAtBase_.
    baseUS_ = clock_->nowUS();
    running_ = true;
}

void SilentAudioOutput::flush() {
    std::lock_guard lock(mutex_);
    // running_ is kept, so a running output counts afresh from now.
    written_ = 0;
    playedAtBase_ = 0;
    baseUS_ = clock_->nowUS();
}

void SilentAudioOutput::stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
}

int64_t SilentAudioOutput::writtenFrames() const {
    std::lock_guard lock(mutex_);
    return written_;
}

} // namespace morvane

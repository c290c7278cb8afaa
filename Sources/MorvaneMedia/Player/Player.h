#pragma once

#include "MorvaneMedia/Player/PlayerObservation.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace morvane {

// One thing a player plays: a cut laid out as one timeline, or a source
// clip played whole. Times are microseconds of the item's own timeline.
//
// Called on the interface thread (the player's executor); every callback
// arrives there through the executor, never inline.
class PlayerItem {
public:
    // The raw values are what a preview diagnostic reports.
    enum class Status { unknown = 0, readyToPlay = 1, failed = 2 };

    virtual ~PlayerItem() = default;

    virtual Status status() const = 0;
    // Why the item failed, or failed to play to its end; null otherwise.
    virtual std::exception_ptr error() const = 0;
    // Reports the status as it is now (the first report, delivered through
    // the executor like every later one) and at every change.
    virtual PlayerObservation observeStatus(std::function<void(Status)> report) = 0;

    // The item's current time; nothing when it is not a number.
    virtual std::optional<int64_t> currentTimeUS() const = 0;
    virtual int64_t durationUS() const = 0;
    // Playing forward stops here (as at the item's end) when it is set.
    virtual std::optional<int64_t> forwardPlaybackEndTimeUS() const = 0;
    virtual void setForwardPlaybackEndTimeUS(std::optional<int64_t> endUS) = 0;
    // Seeks not yet landed finish with false.
    virtual void cancelPendingSeeks() = 0;

    // Playing reached the end (or the forward end time): once per reaching
    // it, after the time reads the end exactly and the rate reads 0.
    virtual PlayerObservation onDidPlayToEnd(std::function<void()> ended) = 0;
    // The time moved other than by playing (a seek landed); posted before
    // the seek's completion.
    virtual PlayerObservation onTimeJumped(std::function<void()> jumped) = 0;
    // Reading or decoding failed after the item became ready to play.
    virtual PlayerObservation onFailedToPlayToEnd(std::function<void()> failed) = 0;
};

// Plays one item at a time onto the outputs it was made with.
//
// Called on the interface thread only, and never blocks it: opening files,
// decoding, seeking and tearing down run on the player's own threads, and
// their outcomes come back through the executor.
class Player {
public:
    virtual ~Player() = default;

    // Makes `item` current (nothing: none), at the item's current time, with
    // the rate kept. The item before is let go at once: its pending seeks
    // and prerolls finish false and nothing more is reported for it.
    virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item) = 0;
    virtual std::shared_ptr<PlayerItem> currentItem() const = 0;

    // 0 while paused; 1.0 while playing at normal speed.
    virtual float rate() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void playImmediately(float rate) = 0;

    // Fills the buffers at the current time without moving it; `done(true)`
    // once playing can start there at once, false when cancelled, superseded
    // (a seek, another item) or impossible (no item ready to play).
    virtual void preroll(float rate, std::function<void(bool)> done) = 0;
    virtual void cancelPendingPrerolls() = 0;

    // Moves to `targetUS`, exactly: when `done(true)` arrives, the item's
    // time equals the target (clamped to the item) and the frame covering it
    // is shown (at the item's end, where none begins, its last frame). A
    // seek that is superseded or cancelled finishes false.
    virtual void seek(int64_t targetUS, std::function<void(bool)> done) = 0;

    // The current item's time; nothing without an item.
    virtual std::optional<int64_t> currentTimeUS() const = 0;

    // Calls `tick` every `intervalUS` of playing, on the executor.
    virtual PlayerObservation addPeriodicObserver(int64_t intervalUS, std::function<void()> tick) = 0;
};

} // namespace morvane

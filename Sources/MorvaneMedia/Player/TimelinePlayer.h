#pragma once

#include "MorvaneMedia/Composition/CutComposition.h"
#include "MorvaneMedia/Player/AudioOutput.h"
#include "MorvaneMedia/Player/PlaybackClock.h"
#include "MorvaneMedia/Player/Player.h"
#include "MorvaneMedia/Player/PlayerExecutor.h"
#include "MorvaneMedia/Player/VideoOutput.h"

#include <chrono>
#include <memory>

namespace morvane {

// The player: plays a CutComposition (a cut, or a source clip as a
// one-range composition) read through the same timeline decoder as the MP4
// renderer, so what is watched is what is exported.
//
// The sound's clock is the master: the time is where the last seek landed
// plus the frames the audio output has heard, so it never runs ahead of what
// was heard, holds while the output starves, and never moves back while
// playing. Pictures show at their time; a late one is dropped rather than
// holding the clock. An item without sound, or a player without a sound
// device (or with one lost while playing), keeps the same time on a silent
// output running on the playback clock.
//
// Each current item has three threads of its own (pictures, sound, clock);
// letting an item go cancels its decoders and leaves its threads to end by
// themselves, so no call on the interface thread ever waits for a read.
// Destroying the player reports nothing more (pending seeks and prerolls
// are dropped) and waits for its threads a bounded time.
class TimelinePlayer final : public Player {
public:
    // `audio` may be null: the player then keeps time silently.
    TimelinePlayer(std::shared_ptr<PlayerExecutor> executor, std::shared_ptr<PlaybackClock> clock,
                   std::shared_ptr<VideoOutput> video, std::unique_ptr<AudioOutput> audio);
    ~TimelinePlayer() override;
    TimelinePlayer(const TimelinePlayer&) = delete;
    TimelinePlayer& operator=(const TimelinePlayer&) = delete;

    // An item of this player playing `composition` (opens nothing; may be
    // called on any thread). Its status turns ready to play, or failed, once
    // it is current and its files have been opened and the first picture
    // decoded.
    std::shared_ptr<PlayerItem> makeItem(CutComposition composition) const;

    void replaceCurrentItem(std::shared_ptr<PlayerItem> item) override;
    std::shared_ptr<PlayerItem> currentItem() const override;
    float rate() const override;
    void play() override;
    void pause() override;
    // Plays at normal speed for any rate above 0 (the only speed it plays),
    // pauses for any other.
    void playImmediately(float rate) override;
    void preroll(float rate, std::function<void(bool)> done) override;
    void cancelPendingPrerolls() override;
    void seek(int64_t targetUS, std::function<void(bool)> done) override;
    std::optional<int64_t> currentTimeUS() const override;
    PlayerObservation addPeriodicObserver(int64_t intervalUS, std::function<void()> tick) override;

    // For a manual clock: waits at most `limit` until the player has done
    // all it can at the clock's present time (the current item positioned
    // or failed, pictures and sound decoded as far ahead as it goes, due
    // pictures shown, ticks and notifications posted); false when it has
    // not by then. Lets a test step the clock and then look, with nothing
    // left to chance.
    bool waitUntilSettled(std::chrono::milliseconds limit) const;
    // Waits at most `limit` for the threads of every item let go to end;
    // true when none is left.
    bool waitForThreads(std::chrono::milliseconds limit) const;
    // How long destruction waits for them.
    static constexpr std::chrono::milliseconds teardownLimit{3'000};

    struct Core;
    class Item;

private:
    std::shared_ptr<Core> core_;
};

} // namespace morvane

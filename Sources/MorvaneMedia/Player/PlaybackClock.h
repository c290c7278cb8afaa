#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace morvane {

// The time a player keeps and waits by, in microseconds of a monotonic
// clock. The application uses the steady clock; tests move a manual clock by
// hand, so what a player does at each moment can be checked without any
// real waiting. Readers of "now" outside the player (a preview session's
// uptime, its start-up time-out) take the same clock.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;

    virtual int64_t nowUS() const = 0;

    // Waits on `wake` (with `lock` held on entry and on return) until it is
    // notified or the clock reaches `deadlineUS`. May return early; callers
    // loop on their own condition.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           int64_t deadlineUS) const = 0;

    // Registers `moved`, called after each jump of a clock that jumps (a
    // manual one) so waiters can look again; the steady clock never calls
    // it. The registration lasts as long as the returned handle.
    virtual std::shared_ptr<void> observeJumps(std::function<void()> moved);
};

class SteadyPlaybackClock final : public PlaybackClock {
public:
    int64_t nowUS() const override;
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   int64_t deadlineUS) const override;
};

// A clock that stands still until advance() moves it.
class ManualPlaybackClock final : public PlaybackClock {
public:
    explicit ManualPlaybackClock(int64_t startUS = 0) : now_(startUS) {}

    int64_t nowUS() const override { return now_.load(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   int64_t deadlineUS) const override;
    std::shared_ptr<void> observeJumps(std::function<void()> moved) override;

    // Moves the clock forward by `deltaUS` (never back) and tells the
    // observers.
    void advance(int64_t deltaUS);

private:
    // Observers are called under `mutex`, so removing one waits for a call
    // in progress and a removed observer is never called again.
    struct Observers {
        std::mutex mutex;
        std::list<std::function<void()>> entries;
    };
    std::atomic<int64_t> now_;
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

} // namespace morvane

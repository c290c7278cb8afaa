#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace morvane {

// Where a player delivers its callbacks: the interface thread in the
// application (a Qt event-loop executor posts to it), a queue the test
// drains in tests. Everything a player reports (status, seek and preroll
// completions, ticks, item notifications) runs there, one at a time, in the
// order posted, so a callback may touch interface state and call the player
// again without locking.
class PlayerExecutor {
public:
    virtual ~PlayerExecutor() = default;
    // Runs `work` later on the executor's thread. May be called from any
    // thread; never runs `work` inline and never blocks.
    virtual void post(std::function<void()> work) = 0;
};

// An executor whose queue runs only when asked: the thread that calls
// runPending() plays the interface thread.
class ManualPlayerExecutor final : public PlayerExecutor {
public:
    void post(std::function<void()> work) override;

    // Runs what is queued, including what those callbacks post, until the
    // queue is empty; returns how many ran.
    size_t runPending();
    // Runs at most one queued callback; false when there was none.
    bool runOne();
    size_t pendingCount() const;
    // Waits until something is queued, at most `limit` (a guard against a
    // hang, not a measure): false when nothing came.
    bool waitForWork(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

} // namespace morvane

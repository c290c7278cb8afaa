/*
 * Implements the manual executor as a queue guarded by one mutex. post() appends a callback and
 * wakes waitForWork(). runOne() pops a callback and runs it after releasing the lock, so callbacks
 * can post more work, and runPending() picks that work up too.
 */
#include "MorvaneMedia/Player/PlayerExecutor.h"

namespace morvane {

void ManualPlayerExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    posted_.notify_all();
}

bool ManualPlayerExecutor::runOne() {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        work = std::move(queue_.front());
        queue_.pop_front();
    }
    // Runs outside the lock: a callback that posts would otherwise block on the mutex it already
    // holds.
    work();
    return true;
}

size_t ManualPlayerExecutor::runPending() {
    size_t ran = 0;
    while (runOne()) ++ran;
    return ran;
}

size_t ManualPlayerExecutor::pendingCount() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

bool ManualPlayerExecutor::waitForWork(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [&] { return !queue_.empty(); });
}

} // namespace morvane

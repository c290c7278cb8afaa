/*
 * Provides a steady clock that waits on a condition variable until a deadline, and a hand-advanced
 * clock that wakes its waiters through jump observers. The base observeJumps ignores the callback
 * and returns an empty handle.
 */
#include "MorvaneMedia/Player/PlaybackClock.h"

#include <chrono>

namespace morvane {

std::shared_ptr<void> PlaybackClock::observeJumps(std::function<void()>) { return {}; }

int64_t SteadyPlaybackClock::nowUS() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SteadyPlaybackClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                    int64_t deadlineUS) const {
    // A time point built on the steady clock's epoch, the same scale nowUS returns, so a deadline
    // taken from nowUS converts back unchanged.
    const std::chrono::steady_clock::time_point deadline{std::chrono::microseconds(deadlineUS)};
    wake.wait_until(lock, deadline);
}

void ManualPlaybackClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                    int64_t deadlineUS) const {
    // A jump notifies through the waiter's observer, which takes the
    // waiter's lock first: no jump can slip in between this test and the
    // wait.
    if (now_.load() < deadlineUS) wake.wait(lock);
}

std::shared_ptr<void> ManualPlaybackClock::observeJumps(std::function<void()> moved) {
    // The deleter holds its own copy of this pointer, so the list outlives the clock if a handle
    // is released later.
    std::shared_ptr<Observers> observers = observers_;
    std::list<std::function<void()>>::iterator entry;
    {
        std::lock_guard lock(observers->mutex);
        // std::list iterators stay valid while other entries are added or erased, so each handle
        // erases only its own entry.
        entry = observers->entries.insert(observers->entries.end(), std::move(moved));
    }
    return std::shared_ptr<void>(nullptr, [observers, entry](void*) {
        std::lock_guard lock(observers->mutex);
        observers->entries.erase(entry);
    });
}

void ManualPlaybackClock::advance(int64_t deltaUS) {
    // A zero or negative delta leaves the time unchanged but still notifies every observer.
    if (deltaUS > 0) now_.fetch_add(deltaUS);
    std::lock_guard lock(observers_->mutex);
    for (const auto& moved : observers_->entries) moved();
}

} // namespace morvane

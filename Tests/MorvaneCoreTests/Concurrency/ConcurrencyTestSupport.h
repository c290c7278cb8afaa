#pragma once

#include "MorvaneCore/Concurrency/TaskContext.h"

#include <condition_variable>
#include <mutex>

namespace morvane::test {

// Blocks until stop is requested for the current task, without throwing.
inline void waitForStop() {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    wakeUp.wait(lock, TaskContext::stopToken(), [] { return false; });
}

// A count that threads raise and others wait on.
class EventCounter {
public:
    void raise() {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    void waitForAtLeast(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

} // namespace morvane::test

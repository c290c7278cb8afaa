#pragma once

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace morvane {

// Runs child tasks with at most `maxInFlight` of them running at once.
//
// add() never blocks: the work joins a pending list, and at most
// `maxInFlight` worker threads take it from there in the order it was added.
// Each piece of work runs as a child of the task that added it: it sees the
// task-local values bound at the time of add() and the group's stop token.
// The group's cancellation follows the cancellation of the task that created
// it.
//
// The first error cancels the group: running children see their stop token
// stopped and pending work no longer starts (it ends with CancellationError
// without running). next() and waitAll() hand out results in completion
// order and then rethrow that first error. Cancelling the group from outside
// makes the children that stop, and the pending work, end with
// CancellationError, so the group then fails with it.
//
// Destruction cancels and joins. add(), next(), waitAll() and cancel() may be
// called from any thread, but not concurrently with the destructor; the work
// itself does not add to its own group.
template <class T>
class TaskGroup {
public:
    // What next() and waitAll() hand out; std::monostate for T = void.
    using Result = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    explicit TaskGroup(std::size_t maxInFlight) : maxInFlight_(maxInFlight) {
        if (maxInFlight == 0) throw std::invalid_argument("TaskGroup needs room for one task");
        std::stop_token parent = TaskContext::stopToken();
        if (parent.stop_possible()) {
            parentLink_ = std::make_unique<detail::StopLink>(std::move(parent), detail::ForwardStop{stop_});
        }
    }

    ~TaskGroup() {
        parentLink_.reset();
        cancel();
        // Workers leave once their own stop is requested; the work they are
        // running has seen the group's stop already.
        for (auto& worker : workers_) worker.request_stop();
        workers_.clear();
    }

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    template <class F>
    void add(F&& work) {
        // std::function needs a copyable target; sharing the closure lets
        // work that owns move-only values through.
        auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(work));
        Pending pending{TaskContext::current(), [shared]() -> T { return (*shared)(); }};
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(pending));
        ++outstanding_;
        if (workers_.size() < maxInFlight_) {
            workers_.emplace_back([this](std::stop_token own) { workLoop(own); });
        }
        ready_.notify_all();
    }

    // The next result in completion order; nothing once every piece of work
    // added so far has been handed out. After a failure: the results that
    // completed before it, then the first error, again on every later call.
    std::optional<Result> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !completed_.empty() || firstError_ || outstanding_ == 0; });
        if (!completed_.empty()) {
            Result result = std::move(completed_.front());
            completed_.pop_front();
            return result;
        }
        if (firstError_) std::rethrow_exception(firstError_);
        return std::nullopt;
    }

    // Waits until every piece of work has ended, then returns the results
    // not yet handed out, in completion order, or rethrows the first error.
    std::vector<Result> waitAll() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return outstanding_ == 0; });
        if (firstError_) std::rethrow_exception(firstError_);
        std::vector<Result> results;
        results.reserve(completed_.size());
        for (auto& result : completed_) results.push_back(std::move(result));
        completed_.clear();
        return results;
    }

    // Stops the running children and keeps the pending ones from starting.
    // Stop callbacks run here, on the caller's thread, without the lock.
    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }

private:
    struct Pending {
        TaskContext context;
        std::function<T()> work;
    };

    void workLoop(std::stop_token own) {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, own, [&] { return !pending_.empty(); });
            if (own.stop_requested()) return;
            Pending pending = std::move(pending_.front());
            pending_.pop_front();
            lock.unlock();
            finishOne(run(pending));
            pending = {};
            lock.lock();
        }
    }

    struct Outcome {
        std::optional<Result> value;
        std::exception_ptr error;
    };

    Outcome run(Pending& pending) {
        Outcome outcome;
        try {
            if (stop_.stop_requested()) throw CancellationError();
            TaskContext::Scope scope(pending.context.withStopToken(stop_.get_token()));
            if constexpr (std::is_void_v<T>) {
                pending.work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(pending.work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        return outcome;
    }

    void finishOne(Outcome outcome) {
        bool failedNow = false;
        {
            std::lock_guard lock(mutex_);
            if (!firstError_) {
                if (outcome.error) {
                    firstError_ = outcome.error;
                    failedNow = true;
                } else {
                    completed_.push_back(std::move(*outcome.value));
                }
            }
            --outstanding_;
            changed_.notify_all();
        }
        if (failedNow) cancel();
    }

    const std::size_t maxInFlight_;
    std::stop_source stop_;
    std::unique_ptr<detail::StopLink> parentLink_;

    std::mutex mutex_;
    std::condition_variable_any ready_;  // pending work or a worker's stop
    std::condition_variable changed_;    // a piece of work ended
    std::deque<Pending> pending_;
    std::deque<Result> completed_;
    std::exception_ptr firstError_;
    std::size_t outstanding_ = 0;  // pending or running
    std::vector<std::jthread> workers_;  // last member: joined first
};

} // namespace morvane

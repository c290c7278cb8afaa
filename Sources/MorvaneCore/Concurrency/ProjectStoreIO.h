#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace morvane {

// The one serial queue every package and database operation of the process
// runs on. Operations run one at a time on a single worker thread
// ("morvane-store"), in the order they were handed over, so two store
// operations never overlap inside the process.
//
// The queue ignores cancellation: an operation handed over always runs and
// its outcome is always delivered. Callers that care check for cancellation
// before or after the call.
//
// An operation on the queue never waits on the queue: it would wait for
// itself. Handing work to the queue from the queue is refused loudly (an
// assertion in debug builds, std::logic_error otherwise); do the steps that
// belong together inside one operation instead.
namespace ProjectStoreIO {

// True on the queue's worker thread.
bool isOnQueue();

namespace detail {
// Appends a job to the queue, starting the worker on first use. Throws
// std::logic_error from the queue's own thread or after process shutdown.
void enqueue(std::function<void()> job);
} // namespace detail

// Hands `operation` to the queue and returns at once; the future delivers
// exactly what the operation returned, or the exception it threw. For the
// interface thread, which must not block.
template <class F>
auto submit(F operation) -> std::future<std::invoke_result_t<F&>> {
    using Result = std::invoke_result_t<F&>;
    // std::function needs a copyable target and packaged_task is move-only.
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(operation));
    std::future<Result> future = task->get_future();
    detail::enqueue([task] { (*task)(); });
    return future;
}

// Runs `operation` on the queue and blocks the calling thread until it has
// run; returns its value or rethrows its exception unchanged (the same
// exception object, so a CancellationError stays one).
template <class F>
auto run(F operation) -> std::invoke_result_t<F&> {
    return submit(std::move(operation)).get();
}

} // namespace ProjectStoreIO

} // namespace morvane

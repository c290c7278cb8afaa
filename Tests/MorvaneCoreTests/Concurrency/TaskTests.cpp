/*
 * Checks the task-context layer beneath Task: TaskLocal bindings scoped to a thread, and how
 * value, cancel and destruction behave. It also checks how the three starters (start, child,
 * detached) carry the starter's bindings and follow cancellation. The startKinds table pairs each
 * starter with the behaviour expected of it, so a shared test body runs once per kind under
 * SCOPED_TRACE.
 */
#include "MorvaneCoreTests/Concurrency/ConcurrencyTestSupport.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

namespace morvane {
namespace {

using test::waitForStop;

TaskLocal<std::string> label("none");
// Declared with no default value; the first test expects it to read 0 while unbound.
TaskLocal<int> depth;

template <class T>
using Starter = std::function<Task<T>(std::function<T()>)>;

template <class T>
struct StartKind {
    const char* name;
    Starter<T> start;
    // Whether the new task's body sees the TaskLocal bindings in effect where it was started.
    bool copiesValues;
    // Whether cancelling the task that started this one also reaches it.
    bool followsCancellation;
};

template <class T>
std::vector<StartKind<T>> startKinds() {
    // start and child copy the starter's bindings and detached does not; of the three, only child
    // follows its enclosing task's cancellation.
    return {
        {"start", [](std::function<T()> body) { return Task<T>::start(std::move(body)); }, true, false},
        {"child", [](std::function<T()> body) { return Task<T>::child(std::move(body)); }, true, true},
        {"detached", [](std::function<T()> body) { return Task<T>::detached(std::move(body)); }, false, false},
    };
}

TEST(TaskContextTests, BindingsNestAndRestoreThePreviousValue) {
    EXPECT_EQ(label.get(), "none");
    EXPECT_EQ(depth.get(), 0);
    {
        TaskLocal<std::string>::Binding outer(label, "outer");
        {
            // Two bindings share this scope and both end at its close, so label returns to "outer"
            // and depth returns to 0.
            TaskLocal<int>::Binding deeper(depth, 2);
            TaskLocal<std::string>::Binding inner(label, "inner");
            EXPECT_EQ(label.get(), "inner");
            EXPECT_EQ(depth.get(), 2);
        }
        EXPECT_EQ(label.get(), "outer");
        EXPECT_EQ(depth.get(), 0);
        // A binding belongs to its thread, not to the process.
        std::string elsewhere;
        std::thread([&] { elsewhere = label.get(); }).join();
        EXPECT_EQ(elsewhere, "none");
    }
    EXPECT_EQ(label.get(), "none");
}

TEST(TaskContextTests, TasksCopyTheStartersValuesUnlessDetached) {
    for (const auto& kind : startKinds<std::string>()) {
        SCOPED_TRACE(kind.name);
        // Default-constructed first and assigned inside the scope, so the task outlives the
        // binding it was started under.
        Task<std::string> task;
        {
            TaskLocal<std::string>::Binding bound(label, "starter");
            task = kind.start([] { return label.get(); });
        }
        // The copy outlives the starter's binding.
        EXPECT_EQ(task.value(), kind.copiesValues ? "starter" : "none");
    }
}

TEST(TaskContextTests, CheckCancellationThrowsOnceStopIsRequested) {
    // Outside any task, the context's token has no stop source and checkCancellation returns
    // normally.
    EXPECT_FALSE(TaskContext::stopToken().stop_possible());
    EXPECT_NO_THROW(TaskContext::checkCancellation());

    std::latch running(1);
    auto task = Task<int>::start([&] {
        // This first check passes because no stop has been requested yet. After cancel, the second
        // check throws, and value rethrows CancellationError.
        TaskContext::checkCancellation();
        running.count_down();
        waitForStop();
        TaskContext::checkCancellation();
        return 0;
    });
    running.wait();
    task.cancel();
    EXPECT_THROW(task.value(), CancellationError);
}

TEST(TaskTests, ValueReturnsTheResultOrRethrowsTheError) {
    auto answer = Task<int>::start([] { return 42; });
    EXPECT_EQ(answer.value(), 42);
    // A second value call throws logic_error, so a task's result can be taken only once.
    EXPECT_THROW(answer.value(), std::logic_error);

    bool ran = false;
    // For Task<void>, value returns nothing, yet it still waits for the body, so ran is already
    // true at the next check.
    Task<void>::start([&] { ran = true; }).value();
    EXPECT_TRUE(ran);

    auto failing = Task<int>::start([]() -> int { throw std::runtime_error("clip unreadable"); });
    try {
        failing.value();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "clip unreadable");
    }

    // A body may take its stop token; it is the one the context carries.
    auto sameToken = Task<bool>::start([](std::stop_token token) { return token == TaskContext::stopToken(); });
    EXPECT_TRUE(sameToken.value());
}

TEST(TaskTests, CancellingATaskReachesOnlyItsChildren) {
    for (const auto& kind : startKinds<bool>()) {
        SCOPED_TRACE(kind.name);
        std::latch innerRunning(1);
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        auto outer = Task<bool>::start([&] {
            auto inner = kind.start([&] {
                innerRunning.count_down();
                released.wait();
                // The inner body reports whether cancellation reached it, and the outer body
                // returns that report unchanged.
                return TaskContext::isCancelled();
            });
            return inner.value();
        });
        innerRunning.wait();
        outer.cancel();  // forwarded to a child before this returns
        release.set_value();
        // Only the child kind reports true; tasks from start or detached inside the outer task are
        // not reached by outer.cancel.
        EXPECT_EQ(outer.value(), kind.followsCancellation);
    }
}

TEST(TaskTests, DestroyingATaskStopsAndJoinsIt) {
    std::atomic<bool> finished{false};
    {
        std::latch running(1);
        // Even a detached task is stopped and joined when its handle is destroyed at the end of
        // this scope.
        auto task = Task<void>::detached([&] {
            running.count_down();
            waitForStop();
            finished = true;
        });
        running.wait();
    }
    EXPECT_TRUE(finished);
}

} // namespace
} // namespace morvane

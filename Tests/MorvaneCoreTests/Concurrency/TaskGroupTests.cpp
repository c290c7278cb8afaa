/*
 * Exercises TaskGroup through its public calls. add queues bodies that run under a concurrency
 * bound, next hands back one result at a time, and waitAll gathers what remains. cancel, a thrown
 * error, a cancelled creator task or the group's destruction each stop the children. Every test
 * steers its children with latches, promises or semaphores, so the asserted order does not depend
 * on the scheduler. Children read the task-local adder to show which binding they carry. Children
 * that call waitForStop are expected to return from it only after the group stops them, as the
 * later counts of stopped and finished show.
 */
#include "MorvaneCoreTests/Concurrency/ConcurrencyTestSupport.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Concurrency/TaskGroup.h"
#include "MorvaneCore/Foundation/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <latch>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::EventCounter;
using test::waitForStop;

// A child added while no binding is in effect reads this default "none"; the completion-order test
// checks each child against it.
TaskLocal<std::string> adder("none");

TEST(TaskGroupTests, NeverRunsMoreThanItsBound) {
    for (int bound : {1, 2, 3}) {
        SCOPED_TRACE(bound);
        const int count = 7;
        std::atomic<int> inFlight{0};
        std::atomic<int> maxInFlight{0};
        EventCounter started;
        std::counting_semaphore<> mayFinish(0);
        TaskGroup<int> group(bound);
        for (int i = 0; i < count; ++i) {
            group.add([&, i] {
                // Tracks the peak number of bodies running at once. The loop only ever raises
                // maxInFlight: on a failed exchange, compare_exchange_weak reloads seen and the
                // loop retries while seen is still below now.
                const int now = inFlight.fetch_add(1) + 1;
                int seen = maxInFlight.load();
                while (seen < now && !maxInFlight.compare_exchange_weak(seen, now)) {
                }
                started.raise();
                // Every started body waits here until the driver loop hands out one permit, so all
                // started bodies stay counted in inFlight together.
                mayFinish.acquire();
                inFlight.fetch_sub(1);
                return i;
            });
        }
        // Work finishes only when let go, one at a time after the group has
        // filled every slot it may; anything it started beyond its bound
        // would be held alongside and show in the maximum.
        for (int finished = 0; finished < count; ++finished) {
            // Example with bound 2: two bodies must have started before the first release, three
            // before the second, and so on, capped at 7. Waiting for this count gives the group
            // its chance to fill every slot, or overfill it, before any slot frees.
            started.waitForAtLeast(std::min(bound + finished, count));
            mayFinish.release();
        }
        // Results arrive in completion order, so they are sorted before the comparison.
        auto results = group.waitAll();
        std::sort(results.begin(), results.end());
        EXPECT_EQ(results, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
        // Equality rather than at-most also shows that the group really filled every slot its
        // bound allows.
        EXPECT_EQ(maxInFlight.load(), bound);
    }
}

TEST(TaskGroupTests, HandsOutResultsInCompletionOrderWithTheValuesBoundWhenAdded) {
    // A bound of 3 lets all three children run together. With a smaller bound, the two children
    // waiting on promises would hold the slots, and the unbound child could not finish first.
    TaskGroup<std::string> group(3);
    std::promise<void> releaseFirst;
    std::promise<void> releaseSecond;
    {
        // The binding in effect when add is called travels with the child, which reads it only
        // after this scope has closed.
        TaskLocal<std::string>::Binding bound(adder, "first");
        group.add([released = releaseFirst.get_future()]() mutable {
            released.wait();
            return adder.get();
        });
    }
    {
        TaskLocal<std::string>::Binding bound(adder, "second");
        group.add([released = releaseSecond.get_future()]() mutable {
            released.wait();
            return adder.get();
        });
    }
    // Added with no binding, and the only child not waiting on a promise, so its "none" is the
    // first result.
    group.add([] { return adder.get(); });

    // next blocks until some child finishes. The order of results follows which promise is
    // released first, not the order of add.
    EXPECT_EQ(group.next(), "none");
    releaseSecond.set_value();
    EXPECT_EQ(group.next(), "second");
    releaseFirst.set_value();
    EXPECT_EQ(group.next(), "first");
    // Once every result has been handed out, next returns nullopt instead of blocking.
    EXPECT_EQ(group.next(), std::nullopt);
}

TEST(TaskGroupTests, TheFirstErrorCancelsTheRestAndIsRethrown) {
    for (bool collectOneByOne : {false, true}) {
        SCOPED_TRACE(collectOneByOne ? "next" : "waitAll");
        std::latch secondRunning(1);
        std::atomic<bool> secondSawStop{false};
        std::atomic<int> laterRan{0};
        // A bound of 2 lets only the first two children run; the four added later stay queued
        // behind them.
        TaskGroup<int> group(2);
        group.add([&]() -> int {
            // The failing child waits until its sibling is running, so the error arrives while
            // another child is in flight.
            secondRunning.wait();
            throw std::runtime_error("clip 1 failed");
        });
        group.add([&]() -> int {
            secondRunning.count_down();
            // The sibling ends only once stopped, then throws CancellationError; the collectors
            // must still report the runtime_error from the first child.
            waitForStop();
            secondSawStop = true;
            throw CancellationError();
        });
        // laterRan staying 0 shows that the error cancelled these queued children before any of
        // them started.
        for (int i = 0; i < 4; ++i) group.add([&] { return ++laterRan; });

        auto expectFirstError = [](auto&& collect) {
            try {
                collect();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "clip 1 failed");
            }
        };
        // In the next variant, two next calls and then waitAll each rethrow the same first error,
        // so reporting the error once does not consume it.
        if (collectOneByOne) {
            expectFirstError([&] { group.next(); });
            expectFirstError([&] { group.next(); });
        }
        expectFirstError([&] { group.waitAll(); });
        EXPECT_TRUE(secondSawStop);
        EXPECT_EQ(laterRan.load(), 0);
        EXPECT_TRUE(group.isCancelled());
    }
}

TEST(TaskGroupTests, CancellingTheGroupOrItsCreatorStopsEveryChild) {
    for (bool cancelCreator : {false, true}) {
        SCOPED_TRACE(cancelCreator ? "creator" : "group");
        std::latch childrenRunning(2);
        std::atomic<int> stopped{0};
        std::atomic<int> pendingRan{0};
        // The group lives inside a task, so cancelling that creator task must reach the group's
        // children.
        auto creator = Task<std::string>::start([&] {
            TaskGroup<void> group(2);
            for (int i = 0; i < 2; ++i) {
                group.add([&] {
                    childrenRunning.count_down();
                    waitForStop();
                    ++stopped;
                    // Each child throws CancellationError once it has been stopped, so waitAll
                    // sees cancellation and not a normal finish.
                    TaskContext::checkCancellation();
                });
            }
            // These three are queued behind the bound of 2; pendingRan staying 0 shows they were
            // dropped unstarted.
            for (int i = 0; i < 3; ++i) group.add([&] { ++pendingRan; });
            if (!cancelCreator) {
                childrenRunning.wait();
                group.cancel();
            }
            try {
                group.waitAll();
                return std::string("completed");
            } catch (const CancellationError&) {
                return std::string("cancelled");
            }
        });
        if (cancelCreator) {
            // Cancelling only after both children run ensures both of them are counted in stopped.
            childrenRunning.wait();
            creator.cancel();
        }
        EXPECT_EQ(creator.value(), "cancelled");
        EXPECT_EQ(stopped.load(), 2);
        EXPECT_EQ(pendingRan.load(), 0);
    }
}

TEST(TaskGroupTests, DestroyingTheGroupCancelsAndJoinsItsChildren) {
    std::atomic<bool> finished{false};
    {
        std::latch running(1);
        TaskGroup<int> group(1);
        group.add([&] {
            running.count_down();
            waitForStop();
            finished = true;
            return 0;
        });
        // The child is now inside waitForStop when the scope ends, so only a destructor that stops
        // the child can let it finish.
        running.wait();
    }
    // finished is set only after the child leaves waitForStop, so true here shows that the
    // destructor both stopped and joined the child.
    EXPECT_TRUE(finished);
}

} // namespace
} // namespace morvane

/*
 * Tests ProjectStoreIO, a queue that runs store operations on one worker thread named
 * "morvane-store". Its run call blocks for the operation's result, and its submit call returns a
 * future at once. The tests check several things: operations keep submission order and never
 * overlap; exceptions reach the caller as the very object thrown; and a cancelled caller still
 * gets its result. Work handed to the queue from the queue itself is refused. QueueGate occupies
 * the worker with a blocking operation so later work is known to wait. The death tests cover
 * process exit with work still queued, exit in a forked child, and exit called from inside an
 * operation.
 */
#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Error.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Holds the queue until released, so later operations are known to wait.
class QueueGate {
public:
    // opened_ is declared before blocker_, so the promise exists when its future is moved into the
    // blocking operation; the worker stays busy until open sets it.
    QueueGate() : blocker_(ProjectStoreIO::submit([opened = opened_.get_future()]() mutable { opened.wait(); })) {}
    ~QueueGate() { open(); }
    // Idempotent: get leaves blocker_ invalid, so the destructor's call after an explicit open
    // does nothing instead of setting the promise twice.
    void open() {
        if (blocker_.valid()) {
            opened_.set_value();
            blocker_.get();
        }
    }

private:
    std::promise<void> opened_;
    std::future<void> blocker_;
};

// An Error subclass with its own names, used to show a project error type passes through the queue
// unchanged.
class TestError final : public Error {
public:
    std::string typeName() const override { return "TestError"; }
    std::string caseName() const override { return "diskFull"; }
};

TEST(ProjectStoreIOTests, RunsOperationsOnOneNamedWorkerThread) {
    auto onWorker = [] {
        // Sixteen bytes is the pthread name limit including the terminator, enough for
        // "morvane-store".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        return std::make_tuple(std::this_thread::get_id(), std::string(name), ProjectStoreIO::isOnQueue());
    };
    const auto [firstThread, name, onQueue] = ProjectStoreIO::run(onWorker);
    EXPECT_NE(firstThread, std::this_thread::get_id());
    EXPECT_EQ(name, "morvane-store");
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(ProjectStoreIO::isOnQueue());
    // A second run landing on the same thread shows the worker is reused, not made per call.
    EXPECT_EQ(std::get<0>(ProjectStoreIO::run(onWorker)), firstThread);
}

TEST(ProjectStoreIOTests, OperationsFromDifferentThreadsRunInSubmissionOrderOneAtATime) {
    std::vector<std::string> log;  // touched only on the queue
    auto step = [&log](std::string name) {
        return [&log, name] {
            log.push_back(name + " begins");
            std::this_thread::yield();
            log.push_back(name + " ends");
        };
    };
    std::vector<std::future<void>> outcomes;
    {
        QueueGate gate;
        // Each thread hands its operation over only after the previous one
        // did, while the gate keeps all of them waiting.
        for (const char* name : {"first", "second", "third"}) {
            // Joining before the next thread starts fixes the submission order as first, second,
            // third; the gate stops any from running, so the log order comes from the queue, not
            // from timing.
            std::thread([&] { outcomes.push_back(ProjectStoreIO::submit(step(name))); }).join();
        }
    }
    // The gate was opened when its block ended, so these futures now complete.
    for (auto& outcome : outcomes) outcome.get();
    EXPECT_EQ(log, (std::vector<std::string>{"first begins", "first ends", "second begins", "second ends",
                                             "third begins", "third ends"}));
}

TEST(ProjectStoreIOTests, BlockingRunsFromManyThreadsNeverOverlap) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Eight callers of fifty runs each should give 400.
    int total = 0;  // unsynchronised on purpose: only the queue touches it
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                ProjectStoreIO::run([&] {
                    // fetch_add returns the earlier count, so a nonzero value means another
                    // operation was inside at the same time.
                    if (inside.fetch_add(1) != 0) overlapped = true;
                    ++total;
                    std::this_thread::yield();
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(ProjectStoreIO::run([&] { return total; }), 400);
}

TEST(ProjectStoreIOTests, ErrorsReachTheCallerUnchanged) {
    const std::vector<std::exception_ptr> errors = {
        std::make_exception_ptr(std::runtime_error("database is locked")),
        std::make_exception_ptr(CancellationError()),
        std::make_exception_ptr(TestError()),
        std::make_exception_ptr(42),
    };
    for (const auto& error : errors) {
        // Declared to return int so run's non-void path is exercised too.
        auto fail = [error]() -> int { std::rethrow_exception(error); };
        // The very exception object, so its type and message are the thrown ones.
        try {
            ProjectStoreIO::run(fail);
            ADD_FAILURE() << "run returned";
        } catch (...) {
            EXPECT_EQ(std::current_exception(), error);
        }
        try {
            // The same check for submit, where the exception must come out of the future's get.
            ProjectStoreIO::submit([error] { std::rethrow_exception(error); }).get();
            ADD_FAILURE() << "the future delivered no error";
        } catch (...) {
            EXPECT_EQ(std::current_exception(), error);
        }
    }
    // A freshly thrown CancellationError, checked by type rather than identity.
    EXPECT_THROW(ProjectStoreIO::run([]() -> int { throw CancellationError(); }), CancellationError);
}

TEST(ProjectStoreIOTests, VoidOperationsComplete) {
    int calls = 0;
    static_assert(std::is_void_v<decltype(ProjectStoreIO::run([] {}))>);
    ProjectStoreIO::run([&] { ++calls; });
    ProjectStoreIO::submit([&] { ++calls; }).get();
    EXPECT_EQ(calls, 2);
}

TEST(ProjectStoreIOTests, ACancelledCallerStillGetsItsOperationsOutcome) {
    QueueGate gate;
    std::atomic<bool> ran{false};
    // The caller runs as a Task and blocks in run behind the gate; cancelling it must not abandon
    // the operation, which still returns 7 while isCancelled reports true.
    auto caller = Task<std::pair<int, bool>>::start([&] {
        int value = ProjectStoreIO::run([&] {
            ran = true;
            return 7;
        });
        return std::make_pair(value, TaskContext::isCancelled());
    });
    // Cancelled before the gate opens, so the cancellation arrives while run is still waiting.
    caller.cancel();
    gate.open();
    const auto [value, callerWasCancelled] = caller.value();
    EXPECT_TRUE(ran);
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(callerWasCancelled);
}

TEST(ProjectStoreIOTests, SubmitReturnsBeforeTheOperationRuns) {
    std::promise<void> release;
    auto outcome = ProjectStoreIO::submit([released = release.get_future()]() mutable {
        released.wait();
        return std::string("done");
    });
    // Were submit to wait for the operation, this line would never be reached.
    EXPECT_EQ(outcome.wait_for(0s), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(outcome.get(), "done");
}

TEST(ProjectStoreIOTests, WorkHandedOverFromTheQueueItselfIsRefused) {
#ifdef NDEBUG
    // With NDEBUG, nested run and submit from the worker throw logic_error and the queue keeps
    // working; otherwise the process dies with the "must not hand work" message.
    const auto [runRefused, submitRefused] = ProjectStoreIO::run([] {
        bool runRefused = false;
        bool submitRefused = false;
        try {
            ProjectStoreIO::run([] {});
        } catch (const std::logic_error&) {
            runRefused = true;
        }
        try {
            ProjectStoreIO::submit([] {});
        } catch (const std::logic_error&) {
            submitRefused = true;
        }
        return std::make_pair(runRefused, submitRefused);
    });
    EXPECT_TRUE(runRefused);
    EXPECT_TRUE(submitRefused);
    EXPECT_EQ(ProjectStoreIO::run([] { return 1; }), 1);  // and the queue goes on
#else
    // The threadsafe style re-executes the test binary for the child instead of only forking, so
    // the child has a working queue thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(ProjectStoreIO::run([] { ProjectStoreIO::run([] {}); }), "must not hand work");
#endif
}

// Heap-allocated so both the atexit handler and the blocked worker can still reach it while exit
// runs.
std::promise<void>* exitGate = nullptr;

TEST(ProjectStoreIODeathTest, ExitFinishesTheOperationsHandedOverAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The blocker holds the worker until the atexit handler releases it; the queued print must
    // then run before the process ends, which the expected stderr matches.
    EXPECT_EXIT(
        {
            exitGate = new std::promise<void>;
            auto blocker = ProjectStoreIO::submit([] { exitGate->get_future().wait(); });
            // Registered after the queue was created, so it runs before the
            // queue shuts down: the queue is busy when exit reaches it.
            std::atexit([] { exitGate->set_value(); });
            auto queued = ProjectStoreIO::submit([] { std::fputs("queued operation ran\n", stderr); });
            std::exit(0);
        },
        testing::ExitedWithCode(0), "queued operation ran");
}

TEST(ProjectStoreIODeathTest, ExitInAForkedChildLeavesTheParentsQueueAlone) {
    // Makes sure the queue and its worker exist in the parent before the fork.
    ProjectStoreIO::run([] {});
    // The child is a fork of this process: it has the queue's state but not
    // its worker.
    GTEST_FLAG_SET(death_test_style, "fast");
    // A plain exit in the child must end normally rather than wait on the parent's worker.
    EXPECT_EXIT(std::exit(0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            try {
                // Submitting in the forked child throws logic_error, which exit code 5 reports.
                ProjectStoreIO::submit([] {});
            } catch (const std::logic_error&) {
                std::exit(5);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(5), "");
}

TEST(ProjectStoreIODeathTest, ExitCalledByAnOperationEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Calling exit from inside an operation on the worker must still end the process with that
    // operation's code.
    EXPECT_EXIT(ProjectStoreIO::run([] { std::exit(3); }), testing::ExitedWithCode(3), "");
}

} // namespace
} // namespace morvane

/*
 * Checks WindowTaskRunner's contract. It runs one background task at a time and refuses a second
 * while the first runs. It delivers the outcome on the window's thread. It tells a cancellation
 * apart from a thrown error. When its window is destroyed, it stops the task and never delivers
 * the outcome. Tasks spin on an atomic flag or on TaskContext's cancel state, so the test decides
 * exactly when they end.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneMac/Windows/WindowTaskRunner.h"

#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace morvane {
namespace {

TEST(WindowTaskRunnerTests, OneTaskAtATimeAndItsOutcomeArrivesOnTheWindowThread) {
    QWidget window;
    WindowTaskRunner runner(&window);
    std::atomic<bool> release{false};
    std::optional<TaskOutcome<int>> delivered;
    std::thread::id deliveredOn;
    ASSERT_TRUE(runner.run<int>(
        [&] {
            while (!release) std::this_thread::yield();
            return 42;
        },
        [&](TaskOutcome<int> outcome) {
            delivered = std::move(outcome);
            deliveredOn = std::this_thread::get_id();
        }));
    EXPECT_TRUE(runner.isRunning());
    // A refused task must neither run nor have its handler called.
    EXPECT_FALSE(runner.run<int>([] { return 1; }, [](TaskOutcome<int>) { FAIL() << "a second task ran"; }));
    release = true;
    QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), 60000);
    EXPECT_EQ(delivered->value, 42);
    // The handler must run on the test's thread, the one that owns the window.
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
    EXPECT_FALSE(runner.isRunning());
}

TEST(WindowTaskRunnerTests, OwnCancellationIsToldFromAFailure) {
    QWidget window;
    WindowTaskRunner runner(&window);
    std::optional<TaskOutcome<void>> failed;
    // A thrown exception must come back as an error with cancelled left false.
    runner.run<void>([] { throw std::runtime_error("broken"); }, [&](TaskOutcome<void> o) { failed = std::move(o); });
    QTRY_VERIFY_WITH_TIMEOUT(failed.has_value(), 60000);
    EXPECT_FALSE(failed->cancelled);
    EXPECT_TRUE(failed->error);

    std::optional<TaskOutcome<void>> stopped;
    runner.run<void>(
        [] {
            while (!TaskContext::isCancelled()) std::this_thread::yield();
            // The outcome of this task is expected to read as cancelled rather than as a failure.
            TaskContext::checkCancellation();
        },
        [&](TaskOutcome<void> o) { stopped = std::move(o); });
    runner.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(stopped.has_value(), 60000);
    EXPECT_TRUE(stopped->cancelled);
}

// As windows hold it: the runner goes with the window.
struct RunningWindow : QWidget {
    WindowTaskRunner runner{this};
};

TEST(WindowTaskRunnerTests, AClosedWindowStopsItsTaskAndDropsTheOutcome) {
    auto* window = new RunningWindow;
    bool delivered = false;
    std::atomic<bool> sawStop{false};
    window->runner.run<void>(
        [&] {
            while (!TaskContext::isCancelled()) std::this_thread::yield();
            sawStop = true;
        },
        [&](TaskOutcome<void>) { delivered = true; });
    // The runner is destroyed along with its window, and the task must already have seen the stop
    // when delete returns, since sawStop is checked right after.
    delete window;
    EXPECT_TRUE(sawStop);
    // Queued events are flushed, so an outcome posted by the task would show up before the check.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(delivered);
}

} // namespace
} // namespace morvane

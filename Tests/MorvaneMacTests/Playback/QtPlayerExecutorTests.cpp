/*
 * Checks that QtPlayerExecutor queues each posted callback to run later, in posting order, on the
 * interface thread it was made on. This holds whether the callback is posted from that thread,
 * from another thread, or from inside a running callback.
 */
#include "MorvaneMac/App/QtPlayerExecutor.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace morvane {
namespace {

TEST(QtPlayerExecutorTest, RunsPostsFromAnyThreadInOrderOnTheInterfaceThreadNeverInline) {
    QtPlayerExecutor executor;
    std::vector<int> order;
    std::atomic<bool> wrongThread = false;
    QThread* interface = QThread::currentThread();
    executor.post([&] { order.push_back(1); });
    EXPECT_TRUE(order.empty());
    std::thread([&] {
        for (int i = 2; i <= 100; ++i)
            executor.post([&, i] {
                if (QThread::currentThread() != interface) wrongThread = true;
                order.push_back(i);
                // A callback may post again; that runs later, not inside it.
                if (i == 100) executor.post([&] { order.push_back(101); });
            });
    }).join();
    // Callbacks run only once the event loop turns here: 1 first, then 2–100 from the worker, then
    // 101, which callback 100 posted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 101; }, 60'000));
    for (int i = 0; i < 101; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i + 1);
    EXPECT_FALSE(wrongThread);
}

} // namespace
} // namespace morvane

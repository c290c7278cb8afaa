/*
 * Exercises BoundedTranscriptionScheduler::run and its cost function using a Script whose
 * operation blocks each clip until the test releases it. Script logs starts, ends, cancellations
 * and checkpoints under one mutex. Each test starts run inside a Task, releases clips in a chosen
 * order, then compares the log with what the scheduler must do. Clips in flight must stay within
 * the clamped limit and a byte budget, and each success must be checkpointed in completion order.
 * Dispatch must stop after the first failure, checkpoint failure or cancellation, and that first
 * error must be reported. Linux /proc is read to count threads and to see whether the scheduler's
 * thread sleeps.
 */
#include "MorvaneCloud/Doubao/BoundedTranscriptionScheduler.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace morvane {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Builds a clip with a zero-filled byte buffer of the given size; only the size matters to the
// cost checks.
TranscriptionAudio clip(const std::string& id, int64_t durationUS = 1'000'000, std::string contentType = "audio/wav",
                        size_t bytes = 0) {
    TranscriptionAudio audio;
    audio.clipID = SourceClipID(id);
    audio.contentType = std::move(contentType);
    audio.durationUS = durationUS;
    audio.bytes = std::make_shared<const std::vector<uint8_t>>(bytes);
    return audio;
}

// Marks just this clip completed; the Script checkpoint reads the first completed ID, so each
// output must name exactly one clip.
TranscriptionOutput outputFor(const TranscriptionAudio& audio) {
    TranscriptionOutput output;
    output.completedClipIDs.insert(audio.clipID);
    return output;
}

// An operation whose clips finish only when the test says so, and a log of
// what happened in which order.
class Script {
public:
    // `fail` names clips that throw when released.
    BoundedTranscriptionScheduler::Operation operation(std::set<std::string> fail = {}) {
        // Captures `fail` by value so the set outlives the call to operation().
        return [this, fail](const TranscriptionAudio& audio) {
            const std::string id = audio.clipID.rawValue;
            // Each clip runs on a thread of its own, which ends only after
            // the scheduler has taken the clip's outcome, returned or thrown.
            threadEnd.onEnd = [this, id] { noteHandedOver(id); };
            {
                std::unique_lock lock(mutex_);
                log_.push_back("start " + id);
                // inFlight_ and maximum_ change only under mutex_, so maximum_ is the peak number
                // of clips blocked here at once.
                ++inFlight_;
                maximum_ = std::max(maximum_, inFlight_);
                // Wakes waitForStart, which looks for the "start" entry just logged.
                changed_.notify_all();
                // Polled: a cancellation does not wake the condition. The
                // bound only keeps a broken scheduler from hanging the test.
                const auto deadline = std::chrono::steady_clock::now() + 120s;
                while (!released_.contains(id) && !TaskContext::isCancelled() &&
                       std::chrono::steady_clock::now() < deadline) {
                    changed_.wait_for(lock, 5ms);
                }
                // A clip that left the loop unreleased was cancelled or ran past the deadline;
                // both are logged as "cancelled" and thrown as a cancellation.
                const bool released = released_.contains(id);
                --inFlight_;
                if (!released || !released_.contains(id)) {
                    log_.push_back("cancelled " + id);
                    throw CancellationError();
                }
                log_.push_back("end " + id);
            }
            // The failure is thrown after "end" is logged and the lock is dropped, so a failed
            // clip still shows "end", and its message "failed <id>" is what outcome() later
            // reports.
            if (fail.contains(id)) throw std::runtime_error("failed " + id);
            return outputFor(audio);
        };
    }

    BoundedTranscriptionScheduler::Checkpoint checkpoint(std::set<std::string> fail = {}) {
        // Logs before throwing, so a failing checkpoint still appears as "checkpoint <id>" and its
        // message becomes the run's outcome.
        return [this, fail](const TranscriptionOutput& output) {
            const std::string id = output.completedClipIDs.begin()->rawValue;
            std::lock_guard lock(mutex_);
            log_.push_back("checkpoint " + id);
            changed_.notify_all();
            if (fail.contains(id)) throw std::runtime_error("checkpoint " + id);
        };
    }

    void release(const std::string& id) {
        std::lock_guard lock(mutex_);
        released_.insert(id);
        changed_.notify_all();
    }
    void releaseAll(std::initializer_list<std::string> ids) {
        for (const auto& id : ids) release(id);
    }
    bool waitForStart(const std::string& id) { return waitFor("start " + id); }
    // Returns false after 60 s without the entry, so an ASSERT fails instead of the test hanging;
    // the predicate is checked under mutex_ on each wake.
    bool waitFor(const std::string& entry) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return std::find(log_.begin(), log_.end(), entry) != log_.end(); });
    }
    // Until the scheduler holds the outcome of `id`: its thread has ended.
    bool waitForHandedOver(const std::string& id) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return handedOver_.contains(id); });
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // The log without the starts, whose order two threads may swap.
    std::vector<std::string> events() {
        std::vector<std::string> result;
        for (const auto& entry : log()) {
            // rfind from position 0 only matches a prefix, so just the entries beginning "start "
            // are dropped.
            if (entry.rfind("start ", 0) != 0) result.push_back(entry);
        }
        return result;
    }
    // The peak in-flight count over the whole run, read after the task has finished.
    int maximum() {
        std::lock_guard lock(mutex_);
        return maximum_;
    }

private:
    void noteHandedOver(const std::string& id) {
        std::lock_guard lock(mutex_);
        handedOver_.insert(id);
        changed_.notify_all();
    }

    // Its destructor runs when the thread owning this thread_local instance exits, which is how
    // hand-over is seen without any hook in the scheduler.
    struct ThreadEnd {
        std::function<void()> onEnd;
        ~ThreadEnd() {
            if (onEnd) onEnd();
        }
    };
    // One instance per thread; operation() overwrites onEnd, so only the last clip run on a thread
    // would be reported.
    inline static thread_local ThreadEnd threadEnd;

    std::mutex mutex_;
    std::condition_variable changed_;
    // Ids are never removed, so a release that comes before the clip starts still lets it end at
    // once.
    std::set<std::string> released_;
    // Ids whose clip thread has exited.
    std::set<std::string> handedOver_;
    std::vector<std::string> log_;
    int inFlight_ = 0;
    int maximum_ = 0;
};

// This process's threads.
std::set<pid_t> threads() {
    // Each entry under /proc/self/task is named by a thread ID, so the set holds every thread
    // alive at the moment of the read.
    std::set<pid_t> result;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        result.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return result;
}

// Waits until thread `thread` of this process sleeps on a futex (a condition
// variable's wait): the kernel's own word that it waits for another thread.
bool waitsOnAFutex(const std::atomic<pid_t>& thread) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Zero means the runner has not stored its ID yet; the loop keeps polling.
        if (const pid_t id = thread.load()) {
            const std::filesystem::path task = "/proc/self/task/" + std::to_string(id);
            std::string stat, wchan;
            std::getline(std::ifstream(task / "stat"), stat);
            std::getline(std::ifstream(task / "wchan"), wchan);
            // The thread name in stat sits in parentheses and may itself contain ')', so the last
            // ')' is found and the state letter read two characters after it, past the space.
            const auto state = stat.rfind(')');
            // A kernel that hides where threads wait says "0": sleeping is
            // then the best word there is.
            const bool onFutex = wchan.starts_with("futex") || wchan == "0";
            // "S" is an interruptible sleep.
            if (state != std::string::npos && stat.substr(state + 2, 1) == "S" && onFutex) {
                return true;
            }
        }
        // Only how often it looks: the answer comes from the kernel.
        std::this_thread::sleep_for(1ms);
    }
    // No sign of a futex sleep within 60 s.
    return false;
}

// value() waits for the task and rethrows its error; the result becomes "done", "cancelled" or the
// exception's message, so tests compare outcomes as strings.
std::string outcome(Task<void>& task) {
    try {
        task.value();
        return "done";
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
}

// The figures only fix expected outputs. A non-positive duration costs the same as zero, and for
// "audio/mp4" the byte count leaves the cost unchanged. For exactly "audio/wav" a byte count
// larger than the duration-based figure replaces it (2,000,000 over 1,920,236), while "audio/WAV"
// does not match. 150,000,000 bytes come out as 100,000,000.
TEST(BoundedTranscriptionScheduler, CostOfAClip) {
    using BoundedTranscriptionScheduler::cost;
    EXPECT_EQ(cost(clip("a", 0, "audio/mp4")), 236);
    EXPECT_EQ(cost(clip("a", -5, "audio/wav")), 236);
    EXPECT_EQ(cost(clip("a", 10'000'000, "audio/mp4", 5'000'000)), 1'920'236);
    EXPECT_EQ(cost(clip("a", 10'000'000, "audio/wav", 1'000)), 1'920'236);
    EXPECT_EQ(cost(clip("a", 10'000'000, "audio/wav", 2'000'000)), 2'000'000);
    EXPECT_EQ(cost(clip("a", 10'000'000, "audio/WAV", 2'000'000)), 1'920'236);
    EXPECT_EQ(cost(clip("a", 1'000, "audio/wav", 150'000'000)), 100'000'000);
}

// An empty batch calls neither callback, whether run on the test thread or inside a task.
TEST(BoundedTranscriptionScheduler, EmptyBatch) {
    int calls = 0;
    BoundedTranscriptionScheduler::run(
        {}, 2, [&](const TranscriptionAudio& a) { ++calls; return outputFor(a); },
        [&](const TranscriptionOutput&) { ++calls; });
    EXPECT_EQ(calls, 0);

    // The task waits until it is cancelled before calling run, so run gets an empty batch in a
    // context already cancelled; the expected outcome shows it still reports the cancellation.
    auto task = Task<void>::start([&] {
        while (!TaskContext::isCancelled()) std::this_thread::sleep_for(1ms);
        BoundedTranscriptionScheduler::run(
            {}, 2, [&](const TranscriptionAudio& a) { ++calls; return outputFor(a); },
            [&](const TranscriptionOutput&) { ++calls; });
    });
    task.cancel();
    EXPECT_EQ(outcome(task), "cancelled");
    EXPECT_EQ(calls, 0);
}

TEST(BoundedTranscriptionScheduler, LimitBoundsClipsInFlight) {
    // Each pair is a requested limit and the expected peak: limits at or below zero act as 1, and
    // the peak stays at 2 even for a limit of 5 with four clips waiting.
    for (const auto& [limit, expected] : std::vector<std::pair<int, int>>{{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 2}}) {
        SCOPED_TRACE(limit);
        Script script;
        const std::vector<TranscriptionAudio> clips{clip("a"), clip("b"), clip("c"), clip("d")};
        auto task = Task<void>::start([&, limit = limit] {
            BoundedTranscriptionScheduler::run(clips, limit, script.operation(), script.checkpoint());
        });
        // Released in reverse so that results come out of request order.
        ASSERT_TRUE(script.waitForStart("a"));
        // With two slots each release opens one for the next clip: b ends first, then a, then c.
        // c's checkpoint is awaited so that d, released afterwards, cannot end before it in the
        // log.
        if (expected == 2) {
            ASSERT_TRUE(script.waitForStart("b"));
            script.release("b");
            ASSERT_TRUE(script.waitForStart("c"));
            script.release("a");
            ASSERT_TRUE(script.waitForStart("d"));
            script.release("c");
            ASSERT_TRUE(script.waitFor("checkpoint c"));
        }
        script.releaseAll({"a", "b", "c", "d"});
        EXPECT_EQ(outcome(task), "done");
        EXPECT_EQ(script.maximum(), expected);
        // With one slot each clip starts only after the previous one is checkpointed, so the full
        // log, starts included, is fixed.
        if (expected == 1) {
            EXPECT_THAT(script.log(), ElementsAre("start a", "end a", "checkpoint a", "start b", "end b",
                                                  "checkpoint b", "start c", "end c", "checkpoint c", "start d",
                                                  "end d", "checkpoint d"));
        } else {
            EXPECT_THAT(script.events(), ElementsAre("end b", "checkpoint b", "end a", "checkpoint a", "end c",
                                                     "checkpoint c", "end d", "checkpoint d"));
        }
    }
}

TEST(BoundedTranscriptionScheduler, ByteBudgetKeepsTwoLargeClipsApart) {
    Script script;
    // Two 60,000,000-byte WAV clips under a limit of 2 are expected to run one at a time.
    const std::vector<TranscriptionAudio> clips{clip("a", 1'000'000, "audio/wav", 60'000'000),
                                                clip("b", 1'000'000, "audio/wav", 60'000'000)};
    // Snapshot taken before the task starts, so threads found later and not in it belong to the
    // task and its clips.
    const std::set<pid_t> before = threads();
    std::atomic<pid_t> runner{0};
    auto task = Task<void>::start([&] {
        runner = ::gettid();
        BoundedTranscriptionScheduler::run(clips, 2, script.operation(), script.checkpoint());
    });
    ASSERT_TRUE(script.waitForStart("a"));
    // Once the scheduler's thread waits for an outcome it has dispatched all
    // it will before "a" ends: a thread for "b" would exist by then.
    ASSERT_TRUE(waitsOnAFutex(runner)) << "the scheduler never settled";
    std::set<pid_t> started;
    // Only threads created after the snapshot are counted.
    for (const pid_t thread : threads()) {
        if (!before.contains(thread)) started.insert(thread);
    }
    EXPECT_EQ(started.size(), 2u) << "the scheduler and one clip's thread, not a second clip's";
    script.release("a");
    ASSERT_TRUE(script.waitForStart("b"));
    script.release("b");
    EXPECT_EQ(outcome(task), "done");
    EXPECT_THAT(script.log(), ElementsAre("start a", "end a", "checkpoint a", "start b", "end b", "checkpoint b"));
}

TEST(BoundedTranscriptionScheduler, FirstFailureLetsClipsInFlightFinish) {
    Script script;
    const std::vector<TranscriptionAudio> clips{clip("a"), clip("b"), clip("c")};
    auto task = Task<void>::start(
        [&] { BoundedTranscriptionScheduler::run(clips, 2, script.operation({"a", "b"}), script.checkpoint()); });
    // Waiting for b's start means a and b both hold slots, so c could start only after one of them
    // ends.
    ASSERT_TRUE(script.waitForStart("b"));
    script.release("a");
    // a's thread must have exited, so the scheduler holds a's failure before b ends. The run must
    // then report "failed a" and never start c, which would add "end c" or "cancelled c" to the
    // events.
    ASSERT_TRUE(script.waitForHandedOver("a"));
    script.release("b");
    EXPECT_EQ(outcome(task), "failed a");
    EXPECT_THAT(script.events(), ElementsAre("end a", "end b"));

    // A success after the failure is still checkpointed.
    Script second;
    auto again = Task<void>::start(
        [&] { BoundedTranscriptionScheduler::run(clips, 2, second.operation({"a"}), second.checkpoint()); });
    ASSERT_TRUE(second.waitForStart("b"));
    second.release("a");
    ASSERT_TRUE(second.waitForHandedOver("a"));
    second.release("b");
    EXPECT_EQ(outcome(again), "failed a");
    // b ends after a's failure and is still checkpointed, and c again never starts.
    EXPECT_THAT(second.events(), ElementsAre("end a", "end b", "checkpoint b"));
}

TEST(BoundedTranscriptionScheduler, CheckpointFailureStopsDispatch) {
    Script script;
    const std::vector<TranscriptionAudio> clips{clip("a"), clip("b"), clip("c")};
    auto task = Task<void>::start(
        [&] { BoundedTranscriptionScheduler::run(clips, 2, script.operation(), script.checkpoint({"a"})); });
    ASSERT_TRUE(script.waitForStart("b"));
    script.release("a");
    // Checkpoint a throws; b, already in flight, still ends and is checkpointed, c is never
    // dispatched, and the checkpoint's message becomes the outcome.
    ASSERT_TRUE(script.waitFor("checkpoint a"));
    script.release("b");
    EXPECT_EQ(outcome(task), "checkpoint a");
    EXPECT_THAT(script.events(), ElementsAre("end a", "checkpoint a", "end b", "checkpoint b"));
}

TEST(BoundedTranscriptionScheduler, CancellationStopsDispatch) {
    // The clip in flight notices and fails with the cancellation.
    Script script;
    const std::vector<TranscriptionAudio> clips{clip("a"), clip("b")};
    auto task = Task<void>::start(
        [&] { BoundedTranscriptionScheduler::run(clips, 1, script.operation(), script.checkpoint()); });
    ASSERT_TRUE(script.waitForStart("a"));
    // With limit 1, b waits for a's slot; the cancellation makes a's operation throw, and b is
    // expected never to start.
    task.cancel();
    EXPECT_EQ(outcome(task), "cancelled");
    EXPECT_THAT(script.log(), ElementsAre("start a", "cancelled a"));

    // A clip that still succeeds is checkpointed; the run then ends cancelled.
    std::vector<std::string> log;
    std::atomic<bool> running = false;
    // This operation does not throw on cancellation: it waits for it, then returns a success.
    auto second = Task<void>::start([&] {
        BoundedTranscriptionScheduler::run(
            clips, 1,
            [&](const TranscriptionAudio& audio) {
                running = true;
                running.notify_all();
                while (!TaskContext::isCancelled()) std::this_thread::sleep_for(1ms);
                return outputFor(audio);
            },
            [&](const TranscriptionOutput& output) { log.push_back(output.completedClipIDs.begin()->rawValue); });
    });
    // Blocks until the operation has set running, so the cancel lands while a is in flight.
    running.wait(false);
    second.cancel();
    EXPECT_EQ(outcome(second), "cancelled");
    // The log is written by the checkpoint and read only after outcome() has waited for the task,
    // so a is checkpointed although the run ends cancelled and b never runs.
    EXPECT_THAT(log, ElementsAre("a"));
}

} // namespace
} // namespace morvane

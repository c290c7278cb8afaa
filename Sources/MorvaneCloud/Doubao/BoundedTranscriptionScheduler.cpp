/*
 * Starts clips in index order as child tasks while both the count limit and the byte limit hold,
 * then loops on a completion queue. Each success goes to the checkpoint on the calling thread
 * before more work is admitted. The children and the loop share only the stop flag and the queue,
 * both held by shared_ptr; the inFlight and children maps belong to the loop alone. Any failure
 * sets the stop flag, after which enqueue admits nothing and children not yet running throw
 * CancellationError, while the loop drains what is in flight before rethrowing.
 */
#include "MorvaneCloud/Doubao/BoundedTranscriptionScheduler.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Error.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace morvane::BoundedTranscriptionScheduler {

namespace {

// What a finished clip hands back to the run loop.
struct Finished {
    size_t index;
    // Set exactly when error is null; a child fills one or the other, never both.
    std::optional<TranscriptionOutput> output;
    std::exception_ptr error;
};

// Shared by the run loop and its children; the children only push.
struct CompletionQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Finished> finished;

    void push(Finished item) {
        {
            std::lock_guard lock(mutex);
            finished.push_back(std::move(item));
        }
        changed.notify_all();
    }

    Finished pop() {
        std::unique_lock lock(mutex);
        // Blocks until some child has pushed. The loop calls pop only while inFlight is non-empty,
        // so a child that will push always exists.
        changed.wait(lock, [&] { return !finished.empty(); });
        Finished item = std::move(finished.front());
        finished.pop_front();
        return item;
    }
};

} // namespace

int64_t cost(const TranscriptionAudio& audio) {
    // Durations below 2 us count as 1 us. Example: 2,500,000 us gives 2500 * 192 + 236 = 480,236
    // bytes. A WAV with more bytes than that uses its byte count instead, and the result never
    // exceeds byteBudget.
    const int64_t duration = audio.durationUS < 2 ? 1 : audio.durationUS;
    int64_t estimate = (duration / 1000) * 192 + 236;
    if (audio.contentType == "audio/wav") {
        estimate = std::max(estimate, static_cast<int64_t>(audio.byteView().size()));
    }
    return std::min(estimate, byteBudget);
}

void run(const std::vector<TranscriptionAudio>& clips, int limit, const Operation& operation,
         const Checkpoint& checkpoint) {
    // Any limit of 2 or more still admits only two clips at once.
    const size_t maximumInFlight = limit < 2 ? 1 : 2;
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto queue = std::make_shared<CompletionQueue>();

    // Touched only on this thread.
    size_t next = 0;
    std::map<size_t, int64_t> inFlight;
    std::map<size_t, Task<void>> children;
    std::exception_ptr failure;

    auto enqueue = [&] {
        while (next < clips.size() && inFlight.size() < maximumInFlight) {
            if (TaskContext::isCancelled() || stopped->load()) return;
            const int64_t clipCost = cost(clips[next]);
            // The sum covers the current table. For example, with one clip costing 60,000,000 in
            // flight, a clip costing 50,000,000 waits, because 110,000,000 exceeds the budget.
            int64_t bytesInFlight = 0;
            for (const auto& [index, bytes] : inFlight) bytesInFlight += bytes;
            // An empty table always admits the clip.
            if (!inFlight.empty() && bytesInFlight + clipCost > byteBudget) return;
            const size_t index = next++;
            inFlight[index] = clipCost;
            children.emplace(index, Task<void>::child([index, &clips, &operation, stopped, queue] {
                try {
                    // Checked again here because a failure may have been recorded between
                    // admission and the moment this task starts.
                    if (TaskContext::isCancelled() || stopped->load()) throw CancellationError();
                    queue->push(Finished{index, operation(clips[index]), nullptr});
                } catch (...) {
                    // The flag is set before pushing, so the enqueue that follows this pop already
                    // sees the stop.
                    stopped->store(true);
                    queue->push(Finished{index, std::nullopt, std::current_exception()});
                }
            }));
        }
    };

    enqueue();
    while (!inFlight.empty()) {
        Finished finished = queue->pop();
        inFlight.erase(finished.index);
        // The child has pushed its last word; joining it is immediate.
        if (auto child = children.find(finished.index); child != children.end()) {
            child->second.value();
            children.erase(child);
        }
        if (finished.output) {
            try {
                checkpoint(*finished.output);
            } catch (...) {
                // A checkpoint failure is kept only when nothing was recorded before it.
                if (!failure) failure = std::current_exception();
                stopped->store(true);
            }
        } else if (!failure || isCancellation(failure)) {
            failure = finished.error;
        }
        enqueue();
    }
    if (failure) std::rethrow_exception(failure);
    // Reached only when nothing failed. It throws when the calling task was cancelled, for example
    // when enqueue returned early and no clip ever started.
    TaskContext::checkCancellation();
}

} // namespace morvane::BoundedTranscriptionScheduler

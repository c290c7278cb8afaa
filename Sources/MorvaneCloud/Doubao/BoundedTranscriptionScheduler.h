#pragma once

#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace morvane {

// Runs the per-clip requests of one batch with at most two clips in flight
// (one when the limit is below 2) and at most 100,000,000 estimated upload
// bytes in flight. Clips start strictly in request order; every success goes
// to the checkpoint as soon as it is taken, one at a time on the calling
// thread, in completion order, and the next clip starts only after that
// checkpoint returned. After the first failure (of a clip or a checkpoint)
// or a cancellation nothing new starts; clips in flight finish and their
// successes are still checkpointed; then the first real failure is thrown
// (a clip failure replaces an earlier cancellation; a checkpoint failure
// counts only when nothing else failed). Nothing is retried.
//
// Each clip runs in a child task of the caller (Task::child): it sees the
// caller's task-local values and follows its cancellation.
namespace BoundedTranscriptionScheduler {

using Operation = std::function<TranscriptionOutput(const TranscriptionAudio& audio)>;
using Checkpoint = std::function<void(const TranscriptionOutput& output)>;

inline constexpr int64_t byteBudget = 100000000;

// The estimated upload bytes of one clip: 192 bytes per started millisecond
// plus 236, at least the WAV's own size, at most the budget.
int64_t cost(const TranscriptionAudio& audio);

// Throws the recorded failure, or CancellationError when the calling task
// was cancelled and nothing failed.
void run(const std::vector<TranscriptionAudio>& clips, int limit, const Operation& operation,
         const Checkpoint& checkpoint);

} // namespace BoundedTranscriptionScheduler

} // namespace morvane

#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace morvane {

// Follows one execution of one transcription run: the coordinator tells it
// every change, and after each change it builds a fresh TranscriptionProgress
// and hands it to the sink. It also measures the run's throughput, from which
// the record's time estimate is made.
//
// Safe to call from any thread (provider activity arrives from several clip
// requests at once). Each operation changes the state and builds its record
// under one lock, then releases the lock before calling the sink, so a slow
// sink (a database write on the store queue) never holds up the others and a
// sink may call back into the tracker. Records can therefore reach the sink
// out of order; each carries the time it was built, and the stored-record
// writer keeps the newest.
//
// Each operation publishes exactly once and throws what the sink throws; the
// change it made stays.
class TranscriptionProgressTracker {
public:
    using Sink = std::function<void(const TranscriptionProgress&)>;

    // `members` are the run's clips in order (the included members of its
    // sequence revision); a clip's ordinal is its 1-based position here. The
    // start time is read from `clock` now. Publishes nothing.
    TranscriptionProgressTracker(TranscriptionRunID run, std::vector<SequenceMember> members, Sink sink,
                                 Clock clock = systemNow);

    TranscriptionProgressTracker(const TranscriptionProgressTracker&) = delete;
    TranscriptionProgressTracker& operator=(const TranscriptionProgressTracker&) = delete;

    // The clips whose saved results the run takes over; replaces both the
    // reused and the completed clips. Called once, before preparation.
    void markReused(const std::set<SourceClipID>& clips);

    // One step of audio preparation, in one change: `prepared` clips are
    // done; `current` becomes the only active clip (none: no active clip); a
    // `current` that did not succeed is failed, with `reason` when given.
    void updatePreparation(int64_t prepared, const std::optional<SourceClipID>& current, bool succeeded,
                           const std::optional<TranscriptionClipFailure>& reason);

    // Provider requests start: phase transcribing, no active clip, and the
    // throughput is measured from now on.
    void beginRequests();

    // What a clip is doing inside the provider call.
    void activity(const SourceClipID& clip, TranscriptionClipActivity activity);

    // `clips` have just been stored. Only clips not already completed count
    // as new completions.
    void saved(const std::set<SourceClipID>& clips);

    // Failing turns every active clip into a failed one (without a reason);
    // saving, complete and failed leave no clip active or validating.
    void setPhase(TranscriptionProgress::Phase phase);

private:
    // Builds the record of the current state; the lock must be held.
    TranscriptionProgress recordLocked(double now) const;
    std::vector<int64_t> ordinals(const std::set<SourceClipID>& clips) const;
    int64_t durationOf(const std::set<SourceClipID>& clips, const std::set<SourceClipID>& except = {}) const;
    // Applies `change` under the lock, builds the record, then calls the sink
    // without the lock.
    template <class Change>
    void publishAfter(Change&& change);

    const TranscriptionRunID run_;
    const std::vector<SequenceMember> members_;
    const Sink sink_;
    const Clock clock_;
    const double startedAt_;

    std::mutex mutex_;
    TranscriptionProgress::Phase phase_ = TranscriptionProgress::Phase::preparing;
    std::set<SourceClipID> completed_;
    std::set<SourceClipID> reused_;
    std::set<SourceClipID> active_;
    std::set<SourceClipID> validating_;
    std::set<SourceClipID> failed_;
    std::map<SourceClipID, TranscriptionClipFailure> reasons_;
    int64_t prepared_ = 0;
    int64_t newCompletions_ = 0;
    std::optional<double> transcribingStarted_;
    std::optional<double> rate_;
};

} // namespace morvane

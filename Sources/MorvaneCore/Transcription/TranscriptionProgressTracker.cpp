/*
 * Keeps the live state of one transcription run (reused, prepared, active, validating, failed and
 * saved clips, plus a throughput estimate) and hands a freshly built TranscriptionProgress to the
 * sink after every change. Every public call goes through publishAfter, which applies its change
 * and builds the record under mutex_, then calls the sink outside the lock. Clips are held by
 * SourceClipID and become 1-based ordinals of members_ only when a record is built. saved measures
 * throughput only after beginRequests has set the start time.
 */
#include "MorvaneCore/Transcription/TranscriptionProgressTracker.h"

#include "MorvaneCore/Transcription/TranscriptionFailureReason.h"

#include <algorithm>
#include <string>

namespace morvane {

using Phase = TranscriptionProgress::Phase;

// startedAt_ reads clock_ in the initializer list, which works only while clock_ is declared
// before startedAt_, since members initialize in declaration order.
TranscriptionProgressTracker::TranscriptionProgressTracker(TranscriptionRunID run, std::vector<SequenceMember> members,
                                                           Sink sink, Clock clock)
    : run_(std::move(run)),
      members_(std::move(members)),
      sink_(std::move(sink)),
      clock_(std::move(clock)),
      startedAt_(secondsSince1970(clock_())) {}

template <class Change>
void TranscriptionProgressTracker::publishAfter(Change&& change) {
    TranscriptionProgress record;
    {
        std::lock_guard lock(mutex_);
        // The time is read under the lock, so of two records the one that
        // holds the later state never carries the earlier time; the store
        // relies on that to keep the newest.
        const double now = secondsSince1970(clock_());
        change(now);
        record = recordLocked(now);
    }
    // The sink runs outside the lock, so it can be slow or call back into the tracker without
    // deadlocking; records can therefore reach it out of order, which the store absorbs by
    // comparing updatedAt.
    sink_(record);
}

void TranscriptionProgressTracker::markReused(const std::set<SourceClipID>& clips) {
    publishAfter([&](double) {
        // Both sets are replaced, not added to, so a call after saved would drop completions
        // already recorded.
        reused_ = clips;
        completed_ = clips;
    });
}

void TranscriptionProgressTracker::updatePreparation(int64_t prepared, const std::optional<SourceClipID>& current,
                                                     bool succeeded,
                                                     const std::optional<TranscriptionClipFailure>& reason) {
    publishAfter([&](double) {
        prepared_ = prepared;
        // Only the clip now being prepared shows as active; a call without `current` leaves none
        // active.
        active_.clear();
        if (!current) return;
        active_.insert(*current);
        if (succeeded) return;
        // A failed preparation stays active as well as failed until beginRequests clears active_;
        // its reason replaces any earlier one for the same clip.
        failed_.insert(*current);
        if (reason) reasons_.insert_or_assign(*current, *reason);
    });
}

void TranscriptionProgressTracker::beginRequests() {
    publishAfter([&](double now) {
        phase_ = Phase::transcribing;
        active_.clear();
        // The start of the throughput clock; clips completed before this, such as reused ones, are
        // not timed.
        transcribingStarted_ = now;
    });
}

void TranscriptionProgressTracker::activity(const SourceClipID& clip, TranscriptionClipActivity activity) {
    publishAfter([&](double) {
        switch (activity) {
        case TranscriptionClipActivity::preparing:
        // Validating adds to validating_ without removing the clip from active_, so a clip can be
        // in both until saved or failed.
        case TranscriptionClipActivity::requesting: active_.insert(clip); break;
        case TranscriptionClipActivity::validating: validating_.insert(clip); break;
        case TranscriptionClipActivity::failed:
            active_.erase(clip);
            validating_.erase(clip);
            failed_.insert(clip);
            break;
        }
    });
}

void TranscriptionProgressTracker::saved(const std::set<SourceClipID>& clips) {
    publishAfter([&](double now) {
        for (const auto& clip : clips) {
            // insert reports true only for a clip not yet completed, so a clip saved twice or
            // already reused does not raise newCompletions_.
            if (completed_.insert(clip).second) ++newCompletions_;
            active_.erase(clip);
            validating_.erase(clip);
        }
        if (!transcribingStarted_) return;
        // Everything this run's own requests have transcribed so far, over
        // the time since they began; reused clips cost no time and would
        // inflate the pace.
        const double audio = static_cast<double>(durationOf(completed_, reused_));
        // Floored at 1 ms so a save at the same instant as beginRequests cannot divide by zero.
        const double elapsed = std::max(now - *transcribingStarted_, 0.001);
        const double sample = audio / elapsed;
        // Each sample is already the average since requests began; blending halves toward it, e.g.
        // 1,000,000 and a sample of 3,000,000 µs/s give 2,000,000.
        rate_ = rate_ ? 0.5 * *rate_ + 0.5 * sample : sample;
    });
}

void TranscriptionProgressTracker::setPhase(Phase phase) {
    publishAfter([&](double) {
        phase_ = phase;
        // A failing run counts every clip still in flight as failed before active_ is cleared
        // below.
        if (phase == Phase::failed) failed_.insert(active_.begin(), active_.end());
        if (phase == Phase::saving || phase == Phase::complete || phase == Phase::failed) {
            active_.clear();
            validating_.clear();
        }
    });
}

std::vector<int64_t> TranscriptionProgressTracker::ordinals(const std::set<SourceClipID>& clips) const {
    std::vector<int64_t> result;
    for (size_t k = 0; k < members_.size(); ++k) {
        // Ordinals follow members_ order, so the result is ascending; a clip listed twice in
        // members_ yields both ordinals.
        if (clips.contains(members_[k].source.id)) result.push_back(static_cast<int64_t>(k) + 1);
    }
    return result;
}

int64_t TranscriptionProgressTracker::durationOf(const std::set<SourceClipID>& clips,
                                                 const std::set<SourceClipID>& except) const {
    int64_t total = 0;
    for (const auto& member : members_) {
        const SourceClipID& id = member.source.id;
        // A clip in both sets is skipped, which is how saved leaves reused audio out of the pace.
        if (clips.contains(id) && !except.contains(id)) total += member.source.metadata.durationUS;
    }
    return total;
}

TranscriptionProgress TranscriptionProgressTracker::recordLocked(double now) const {
    std::map<std::string, TranscriptionClipFailure> details;
    std::map<std::string, std::string> sentences;
    for (const auto& [clip, failure] : reasons_) {
        // A clip that is not one of the run's has no ordinal to show it under.
        const auto found = ordinals({clip});
        // If a clip appears more than once in members_, its failure is filed under its first
        // ordinal only.
        if (found.empty()) continue;
        const std::string key = std::to_string(found.front());
        details.emplace(key, failure);
        sentences.emplace(key, TranscriptionFailureReason::describe(failure));
    }
    int64_t totalAudioUS = 0;
    // Recomputed from members_ on each record rather than stored.
    for (const auto& member : members_) totalAudioUS += member.source.metadata.durationUS;

    TranscriptionProgress record;
    record.runID = run_.rawValue;
    record.phase = phase_;
    record.startedAt = startedAt_;
    record.updatedAt = now;
    record.totalClips = static_cast<int64_t>(members_.size());
    record.preparedClips = prepared_;
    record.completedClips = static_cast<int64_t>(completed_.size());
    record.reusedClips = static_cast<int64_t>(reused_.size());
    record.totalAudioUS = totalAudioUS;
    record.completedAudioUS = durationOf(completed_);
    record.activeClips = ordinals(active_);
    record.validatingClips = ordinals(validating_);
    record.failedClips = ordinals(failed_);
    record.newCompletions = newCompletions_;
    record.audioUSPerSecond = rate_;
    // Both maps are set together or not at all, so a run with no recorded failure writes neither
    // key.
    if (!details.empty()) {
        record.failureDetails = std::move(details);
        record.failureReasons = std::move(sentences);
    }
    return record;
}

} // namespace morvane

/*
 * Builds the recommendation-based clean cut and checks cut plans against a recording sequence.
 * `build` validates the utterance and context ranges, and refuses any applied take selection that
 * would remove protected or shared media. It then keeps each active clip's media outside the
 * removed utterances and checks that the kept ranges can be played. Both `identify` and `check` go
 * through `checkedPlanDuration`: it enforces the plan rules range by range and hands each accepted
 * range to a visitor, which `identify` uses to build the hashed JSON.
 */
#include "MorvaneCore/Editing/CleanCut.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace morvane {

namespace {

// Marked noreturn so callers can use it as the whole body of an `if` and the compiler knows
// control does not continue.
[[noreturn]] void invalidPlan() { throw CleanCutError(CleanCutError::Case::invalidPlan); }

} // namespace

// A value outside the three cases falls through to an empty name.
std::string CleanCutError::caseName() const {
    switch (kase) {
    case Case::invalidAnalysis: return "invalidAnalysis";
    case Case::invalidPlan: return "invalidPlan";
    case Case::sourceUnavailable: return "sourceUnavailable";
    }
    return {};
}

std::string rawValue(CleanCutUtteranceState state) {
    switch (state) {
    case CleanCutUtteranceState::included: return "included";
    case CleanCutUtteranceState::selected: return "selected";
    case CleanCutUtteranceState::excluded: return "excluded";
    }
    return {};
}

// Tries each case's raw value in turn; matching is exact and case-sensitive, so unknown text gives
// nullopt.
std::optional<CleanCutUtteranceState> cleanCutUtteranceStateFromRawValue(std::string_view text) {
    for (auto state : {CleanCutUtteranceState::included, CleanCutUtteranceState::selected,
                       CleanCutUtteranceState::excluded}) {
        if (rawValue(state) == text) return state;
    }
    return std::nullopt;
}

// Ranges are half-open: [0,10) and [10,20) on one clip give 10 < 10 false, so they do not overlap.
bool rangesOverlap(const SourceMediaRange& a, const SourceMediaRange& b) {
    return a.sourceClipID == b.sourceClipID && a.startUS < b.endUS && b.startUS < a.endUS;
}

namespace {

// Walks a plan's ranges in order, refusing anything that is no plan, and hands
// each range with its clip to `visit`; returns the running time.
template <typename Visit>
int64_t checkedPlanDuration(const std::vector<SourceMediaRange>& ranges, const RecordingSequence& sequence,
                            Visit&& visit) {
    int64_t duration = 0;
    // An empty plan has zero duration and is accepted without consulting the sequence at all.
    if (ranges.empty()) return duration;
    // Position by clip; a clip listed twice keeps its first place, as
    // nothing the store writes repeats a clip.
    std::unordered_map<SourceClipID, std::pair<int64_t, const SourceClip*>> positions;
    // Only included members take a position, so a range on an excluded member's clip is not found
    // below and is refused.
    int64_t next = 0;
    for (const SequenceMember& member : sequence.members) {
        if (!member.isIncluded) continue;
        positions.emplace(member.source.id, std::make_pair(next++, &member.source));
    }
    int64_t previousPosition = -1;
    int64_t previousEnd = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        const SourceMediaRange& range = ranges[i];
        const auto found = positions.find(range.sourceClipID);
        // A range on a clip that is not an included member of the sequence.
        if (found == positions.end()) invalidPlan();
        const auto [position, clip] = found->second;
        // A range written without make() could break its own invariant;
        // such a range has no length to add, so it is no plan.
        if (range.startUS < 0 || range.startUS >= range.endUS) invalidPlan();
        // No range may run past its clip's recorded duration.
        if (range.endUS > clip->metadata.durationUS) invalidPlan();
        // The identity hashes the fingerprint and its algorithm, so a clip missing either is
        // refused by both `identify` and `check`.
        if (clip->fingerprint.empty() || clip->fingerprintAlgorithm.empty()) invalidPlan();
        // Clips must be visited in member order, and within one clip ranges must move forward:
        // [0,5) then [5,8) passes because touching is allowed, while [0,5) then [4,8) is refused.
        if (i > 0 && (position < previousPosition || (position == previousPosition && range.startUS < previousEnd))) {
            invalidPlan();
        }
        // The sum of lengths is overflow-checked; an overflowing total is treated as no plan
        // rather than wrapping.
        if (__builtin_add_overflow(duration, range.endUS - range.startUS, &duration)) invalidPlan();
        previousPosition = position;
        previousEnd = range.endUS;
        // The visitor only sees ranges that passed every check, but a later failure still throws,
        // so `identify` never hashes a partial plan.
        visit(range, *clip);
    }
    return duration;
}

} // namespace

CutPlanIdentity CleanCutPlan::identify(const std::vector<SourceMediaRange>& ranges,
                                       const RecordingSequence& sequence) {
    nlohmann::json hashRanges = nlohmann::json::array();
    const int64_t duration =
        checkedPlanDuration(ranges, sequence, [&](const SourceMediaRange& range, const SourceClip& clip) {
            // Each range carries its clip's fingerprint and source duration, so the same ranges
            // over different media give a different hash.
            hashRanges.push_back({
                {"clipID", range.sourceClipID.rawValue},
                {"startUS", range.startUS},
                {"endUS", range.endUS},
                {"fingerprintAlgorithm", clip.fingerprintAlgorithm},
                {"fingerprint", clip.fingerprint},
                {"sourceDurationUS", clip.metadata.durationUS},
            });
        });
    // The version and field names are part of the hashed text, so stored hashes depend on them
    // staying exactly as written.
    const nlohmann::json plan{{"version", 1}, {"ranges", std::move(hashRanges)}};
    return CutPlanIdentity{duration, sha256Hex(takeJSON(plan))};
}

void CleanCutPlan::check(const std::vector<SourceMediaRange>& ranges, const RecordingSequence& sequence) {
    checkedPlanDuration(ranges, sequence, [](const SourceMediaRange&, const SourceClip&) {});
}

CleanCutPlan CleanCutPlan::build(const RecordingSequence& sequence, const std::vector<ReviewUtterance>& utterances,
                                 const std::vector<ReviewContextSpan>& context,
                                 const std::set<std::string>& protectedIDs,
                                 const std::vector<CleanCutApplication>& applications) {
    // Held in an optional because construction can throw inside the try, and the object is needed
    // afterwards for `active()`.
    std::optional<SequenceRangeValidation> validation;
    try {
        validation.emplace(sequence);
        for (const ReviewUtterance& utterance : utterances) validation->validate(utterance.ranges);
        for (const ReviewContextSpan& span : context) validation->validateSpan(span.range);
    } catch (const SequenceRangeValidation::Failure&) {
        // Only validation failures become invalidPlan; other exceptions propagate unchanged.
        invalidPlan();
    }

    std::unordered_map<std::string, const std::vector<SourceMediaRange>*> rangesByID;
    // With duplicate utterance ids, emplace keeps the first utterance's ranges.
    for (const ReviewUtterance& utterance : utterances) rangesByID.emplace(utterance.id, &utterance.ranges);

    // An excluded id that names no utterance never conflicts; it is accepted and later removes
    // nothing.
    const auto conflicts = [&](const std::string& excludedID) {
        const auto own = rangesByID.find(excludedID);
        if (own == rangesByID.end()) return false;
        for (const SourceMediaRange& range : *own->second) {
            for (const ReviewContextSpan& span : context) {
                if (rangesOverlap(range, span.range)) return true;
            }
            for (const ReviewUtterance& other : utterances) {
                if (other.id == excludedID) continue;
                for (const SourceMediaRange& otherRange : other.ranges) {
                    if (rangesOverlap(range, otherRange)) return true;
                }
            }
        }
        return false;
    };

    CleanCutPlan plan;
    plan.applications = applications;
    std::set<std::string> removedIDs;
    // Applications are judged independently in input order; every check is against all utterances,
    // so an earlier accepted removal does not change a later verdict.
    for (CleanCutApplication& application : plan.applications) {
        if (!application.applied) continue;
        bool refused = false;
        for (const std::string& id : application.excludedUtteranceIDs) {
            if (protectedIDs.contains(id) || conflicts(id)) {
                refused = true;
                break;
            }
        }
        // One protected or conflicting id refuses the whole application, and clearing `applied`
        // reports that refusal in the returned plan.
        if (refused) {
            application.applied = false;
            continue;
        }
        removedIDs.insert(application.excludedUtteranceIDs.begin(), application.excludedUtteranceIDs.end());
    }

    std::vector<SourceMediaRange> removed;
    for (const std::string& id : removedIDs) {
        const auto found = rangesByID.find(id);
        if (found != rangesByID.end()) removed.insert(removed.end(), found->second->begin(), found->second->end());
    }

    // For each active clip, the kept ranges are the gaps between its removed ranges. With duration
    // 10000, removed [2000,4000) and [3000,6000): [0,2000) is kept and the cursor moves to 4000,
    // then to 6000, and [6000,10000) is kept at the end.
    for (const SequenceMember& member : validation->active()) {
        std::vector<SourceMediaRange> onClip;
        for (const SourceMediaRange& range : removed) {
            if (range.sourceClipID == member.source.id) onClip.push_back(range);
        }
        std::stable_sort(onClip.begin(), onClip.end(),
                         [](const auto& a, const auto& b) { return a.startUS < b.startUS; });
        int64_t cursor = 0;
        for (const SourceMediaRange& range : onClip) {
            if (cursor < range.startUS) plan.ranges.push_back({member.source.id, cursor, range.startUS});
            // The maximum keeps overlapping removals from moving the cursor backwards and
            // re-keeping media that was removed.
            cursor = std::max(cursor, range.endUS);
        }
        // A clip with nothing removed yields one whole range; a fully removed clip yields none and
        // is never checked for playability.
        if (cursor < member.source.metadata.durationUS) {
            plan.ranges.push_back({member.source.id, cursor, member.source.metadata.durationUS});
        }
    }

    const SourceAvailabilityReport availability(sequence);
    for (const SourceMediaRange& range : plan.ranges) {
        if (!availability.canPlay(range)) throw CleanCutError(CleanCutError::Case::sourceUnavailable);
    }

    // The built ranges go through the same plan rules as stored plans, so an ordering or
    // fingerprint problem in the sequence still surfaces here as invalidPlan.
    const CutPlanIdentity identity = identify(plan.ranges, sequence);
    plan.durationUS = identity.duration;
    plan.hash = identity.hash;
    return plan;
}

} // namespace morvane

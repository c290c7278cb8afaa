/*
 * Provides the raw-value and JSON codecs for editing cuts and the creator cut's error texts, plus
 * `CreatorRangePlan`, the range arithmetic behind creator edits. All of that arithmetic works on
 * half-open per-clip ranges: `subtract` splits ranges around removals, `intersect` clips ranges to
 * a plan, and `inclusion` classifies ranges as included, partial or excluded. `InclusionIndex`
 * answers the same inclusion question for repeated queries against one plan by first narrowing the
 * plan to the ranges that could touch the query. `EditingCutSnapshot` delegates to these helpers
 * with its own ranges as the plan. `normalize` sorts and merges ranges into sequence order and
 * then applies the clean cut's plan rules.
 */
#include "MorvaneCore/Editing/CreatorCut.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

namespace morvane {

nlohmann::json encodeUtteranceID(const UtteranceID& id) { return id.rawValue; }

UtteranceID decodeUtteranceID(const nlohmann::json& value) { return UtteranceID(requireString(value)); }

// Stored raw values differ from the case names for the two AI kinds.
std::string rawValue(EditingCutKind kind) {
    switch (kind) {
    case EditingCutKind::clean: return "ai_clean";
    case EditingCutKind::story: return "ai_story";
    case EditingCutKind::creator: return "creator";
    }
    return {};
}

std::optional<EditingCutKind> editingCutKindFromRawValue(std::string_view text) {
    for (auto kind : {EditingCutKind::clean, EditingCutKind::story, EditingCutKind::creator}) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

std::string CreatorCutError::caseName() const {
    switch (kase) {
    case Case::invalidContext: return "invalidContext";
    case Case::staleRevision: return "staleRevision";
    case Case::invalidPlan: return "invalidPlan";
    case Case::sourceUnavailable: return "sourceUnavailable";
    case Case::overlappingContent: return "overlappingContent";
    }
    return {};
}

std::string CreatorCutError::errorDescription() const {
    switch (kase) {
    case Case::invalidContext: return "The cut's analysis context is missing or inconsistent.";
    case Case::staleRevision: return "The cut changed while this action was being prepared. Refresh and try again.";
    case Case::invalidPlan: return "The cut's stored plan does not match its recorded hash or revision.";
    case Case::sourceUnavailable: return "A source clip this cut needs is unavailable.";
    case Case::overlappingContent: return "The requested ranges overlap content already in the cut.";
    }
    return {};
}

UtteranceInclusion EditingCutSnapshot::inclusion(const std::vector<SourceMediaRange>& of) const {
    return CreatorRangePlan::inclusion(of, ranges);
}

std::vector<SourceMediaRange> EditingCutSnapshot::retainedRanges(const std::vector<SourceMediaRange>& in) const {
    return CreatorRangePlan::intersect(in, ranges);
}

std::vector<SourceMediaRange> EditingCutSnapshot::boundaryRanges(const std::vector<SourceMediaRange>& original) const {
    return UtteranceBoundaryPlan::current(ranges, original);
}

namespace CreatorRangePlan {

// Pieces keep their input order, and a split piece puts its left part before its right. For
// example, piece [0,10) minus cut [3,5) gives [0,3) and [5,10).
std::vector<SourceMediaRange> subtract(const std::vector<SourceMediaRange>& removed,
                                       const std::vector<SourceMediaRange>& ranges) {
    std::vector<SourceMediaRange> result = ranges;
    for (const SourceMediaRange& cut : removed) {
        // Most removals miss most lists (a whole plan against one utterance):
        // only rebuild when something is cut.
        if (std::none_of(result.begin(), result.end(), [&](const auto& piece) { return rangesOverlap(piece, cut); })) {
            continue;
        }
        std::vector<SourceMediaRange> next;
        // One overlapping piece can become two, hence the extra slot.
        next.reserve(result.size() + 1);
        for (SourceMediaRange& piece : result) {
            if (!rangesOverlap(piece, cut)) {
                next.push_back(std::move(piece));
                continue;
            }
            if (auto left = SourceMediaRange::make(piece.sourceClipID, piece.startUS, cut.startUS)) {
                next.push_back(std::move(*left));
            }
            // Starting the right side at no earlier than the piece's start keeps a cut that begins
            // before the piece from producing media outside it; each side is kept only when `make`
            // yields a range.
            if (auto right = SourceMediaRange::make(piece.sourceClipID, std::max(cut.endUS, piece.startUS), piece.endUS)) {
                next.push_back(std::move(*right));
            }
        }
        result = std::move(next);
    }
    return result;
}

// Every same-clip pair contributes its common part, so the result follows input order then plan
// order and is not merged.
std::vector<SourceMediaRange> intersect(const std::vector<SourceMediaRange>& ranges,
                                        const std::vector<SourceMediaRange>& plan) {
    std::vector<SourceMediaRange> kept;
    for (const SourceMediaRange& range : ranges) {
        for (const SourceMediaRange& planRange : plan) {
            if (planRange.sourceClipID != range.sourceClipID) continue;
            if (auto piece = SourceMediaRange::make(range.sourceClipID, std::max(planRange.startUS, range.startUS),
                                                    std::min(planRange.endUS, range.endUS))) {
                kept.push_back(std::move(*piece));
            }
        }
    }
    return kept;
}

UtteranceInclusion inclusion(const std::vector<SourceMediaRange>& ranges, const std::vector<SourceMediaRange>& plan) {
    // Included means nothing is left after removing the plan; an empty query therefore counts as
    // included.
    if (subtract(plan, ranges).empty()) return UtteranceInclusion::included;
    for (const SourceMediaRange& range : ranges) {
        for (const SourceMediaRange& planRange : plan) {
            if (rangesOverlap(range, planRange)) return UtteranceInclusion::partial;
        }
    }
    return UtteranceInclusion::excluded;
}

// Groups the plan by clip, keeping each range's plan position so results can be reported in plan
// order.
InclusionIndex::InclusionIndex(const std::vector<SourceMediaRange>& plan) : plan_(plan) {
    for (size_t position = 0; position < plan.size(); ++position) {
        const SourceMediaRange& range = plan[position];
        byClip_[range.sourceClipID.rawValue].push_back(Entry{range.startUS, range.endUS, range.endUS, position});
    }
    for (auto& [clip, entries] : byClip_) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.startUS < b.startUS; });
        for (size_t i = 1; i < entries.size(); ++i) {
            // `furthestEndUS` is a running maximum of ends: for [0,10), [2,3), [4,5) it is 10, 10,
            // 10, so a long early range keeps the backward walk from stopping too soon.
            entries[i].furthestEndUS = std::max(entries[i].endUS, entries[i - 1].furthestEndUS);
        }
    }
}

UtteranceInclusion InclusionIndex::inclusion(const std::vector<SourceMediaRange>& ranges) const {
    std::vector<size_t> positions;
    for (const SourceMediaRange& range : ranges) {
        const auto clip = byClip_.find(range.sourceClipID.rawValue);
        if (clip == byClip_.end()) continue;
        const std::vector<Entry>& entries = clip->second;
        // Entries starting before the range ends, walked back while one of
        // them may still end after the range starts.
        auto i = std::partition_point(entries.begin(), entries.end(),
                                      [&](const Entry& entry) { return entry.startUS < range.endUS; });
        while (i != entries.begin()) {
            --i;
            // Once no entry so far reaches past the range's start, no earlier entry can overlap it
            // either.
            if (i->furthestEndUS <= range.startUS) break;
            if (i->endUS > range.startUS) positions.push_back(i->position);
        }
    }
    // In plan order, as the whole plan would be walked.
    std::sort(positions.begin(), positions.end());
    // A plan range near several query ranges is collected once.
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    std::vector<SourceMediaRange> nearby;
    nearby.reserve(positions.size());
    for (size_t position : positions) nearby.push_back(plan_[position]);
    // Plan ranges that overlap no query range change neither the subtraction nor the overlap test,
    // so the answer matches classifying against the whole plan.
    return CreatorRangePlan::inclusion(ranges, nearby);
}

std::vector<SourceMediaRange> normalize(const std::vector<SourceMediaRange>& ranges,
                                        const RecordingSequence& sequence) {
    std::unordered_map<SourceClipID, int64_t> positions;
    for (const SequenceMember& member : sequence.members) {
        // Positions count only included members, taking the map size before each insert, so they
        // run 0, 1, 2 and a repeated clip keeps its first place.
        if (member.isIncluded) positions.emplace(member.source.id, static_cast<int64_t>(positions.size()));
    }
    for (const SourceMediaRange& range : ranges) {
        // This throws CreatorCutError, whereas every other rule failure here comes from `check` as
        // CleanCutError.
        if (!positions.contains(range.sourceClipID)) throw CreatorCutError(CreatorCutError::Case::invalidPlan);
    }
    std::vector<SourceMediaRange> sorted = ranges;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const SourceMediaRange& a, const SourceMediaRange& b) {
        if (a.sourceClipID == b.sourceClipID) return a.startUS < b.startUS;
        return positions.at(a.sourceClipID) < positions.at(b.sourceClipID);
    });
    std::vector<SourceMediaRange> merged;
    for (SourceMediaRange& range : sorted) {
        // Touching ranges merge as well as overlapping ones: [0,5) and [5,8) on one clip become
        // [0,8).
        if (!merged.empty() && merged.back().sourceClipID == range.sourceClipID &&
            range.startUS <= merged.back().endUS) {
            merged.back().endUS = std::max(merged.back().endUS, range.endUS);
        } else {
            merged.push_back(std::move(range));
        }
    }
    // Bounds, fingerprints and order are left to the clean cut's rules, which throw CleanCutError
    // invalidPlan.
    CleanCutPlan::check(merged, sequence);
    return merged;
}

} // namespace CreatorRangePlan

} // namespace morvane

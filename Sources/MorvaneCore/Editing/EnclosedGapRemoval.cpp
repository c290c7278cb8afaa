#include "MorvaneCore/Editing/EnclosedGapRemoval.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/CreatorCut.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

namespace morvane::EnclosedGapRemoval {

namespace {

struct Bounds {
    int64_t start = 0;
    int64_t end = 0;
};

// Included clips laid end to end; excluded members take no room.
std::unordered_map<SourceClipID, int64_t> clipOffsets(const RecordingSequence& sequence) {
    std::unordered_map<SourceClipID, int64_t> offsets;
    int64_t offset = 0;
    for (const SequenceMember& member : sequence.members) {
        if (!member.isIncluded) continue;
        offsets.emplace(member.source.id, offset);
        offset += member.source.metadata.durationUS;
    }
    return offsets;
}

std::optional<Bounds> boundsOf(const TranscriptReviewRow& row,
                               const std::unordered_map<SourceClipID, int64_t>& offsets) {
    if (row.ranges.empty()) return std::nullopt;
    Bounds bounds{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    for (const SourceMediaRange& range : row.ranges) {
        const auto offset = offsets.find(range.sourceClipID);
        if (offset == offsets.end()) return std::nullopt;
        bounds.start = std::min(bounds.start, offset->second + range.startUS);
        bounds.end = std::max(bounds.end, offset->second + range.endUS);
    }
    return bounds;
}

bool whollyRemoved(const TranscriptReviewRow& utterance, const std::vector<SourceMediaRange>& retained) {
    if (CreatorRangePlan::subtract(retained, utterance.ranges).empty()) return false;
    for (const SourceMediaRange& range : utterance.ranges) {
        for (const SourceMediaRange& kept : retained) {
            if (rangesOverlap(range, kept)) return false;
        }
    }
    return true;
}

} // namespace

std::vector<TranscriptReviewRow> candidates(const std::vector<TranscriptReviewRow>& rows,
                                            const RecordingSequence& sequence,
                                            const std::vector<SourceMediaRange>& retained, bool incompleteCoverage) {
    if (incompleteCoverage) return {};
    const auto offsets = clipOffsets(sequence);
    std::vector<std::pair<const TranscriptReviewRow*, Bounds>> utterances;
    for (const TranscriptReviewRow& row : rows) {
        if (row.kind != TranscriptReviewRow::Kind::utterance) continue;
        if (const auto bounds = boundsOf(row, offsets)) utterances.emplace_back(&row, *bounds);
    }

    std::vector<TranscriptReviewRow> gaps;
    for (const TranscriptReviewRow& row : rows) {
        if (row.kind != TranscriptReviewRow::Kind::nonSpeech || row.ranges.size() != 1) continue;
        const auto gap = boundsOf(row, offsets);
        if (!gap) continue;
        bool overlapped = false;
        std::optional<int64_t> lastEndBefore;
        std::optional<int64_t> firstStartAfter;
        for (const auto& [utterance, bounds] : utterances) {
            if (bounds.start < gap->end && gap->start < bounds.end) {
                overlapped = true;
                break;
            }
            if (bounds.end <= gap->start) lastEndBefore = std::max(lastEndBefore.value_or(bounds.end), bounds.end);
            if (bounds.start >= gap->end) {
                firstStartAfter = std::min(firstStartAfter.value_or(bounds.start), bounds.start);
            }
        }
        if (overlapped || !lastEndBefore || !firstStartAfter) continue;
        bool enclosed = true;
        for (const auto& [utterance, bounds] : utterances) {
            const bool neighbour = (bounds.end <= gap->start && bounds.end == *lastEndBefore) ||
                                   (bounds.start >= gap->end && bounds.start == *firstStartAfter);
            if (neighbour && !whollyRemoved(*utterance, retained)) {
                enclosed = false;
                break;
            }
        }
        if (enclosed) gaps.push_back(row);
    }
    return gaps;
}

} // namespace morvane::EnclosedGapRemoval

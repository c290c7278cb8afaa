#include "MorvaneCore/Editing/EnclosedGapRemoval.h"

#include "MorvaneCore/Editing/CleanCut.h"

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

std::optional<Bounds> boundsOf(const std::vector<SourceMediaRange>& ranges,
                               const std::unordered_map<SourceClipID, int64_t>& offsets) {
    if (ranges.empty()) return std::nullopt;
    Bounds bounds{std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()};
    for (const SourceMediaRange& range : ranges) {
        const auto offset = offsets.find(range.sourceClipID);
        if (offset == offsets.end()) return std::nullopt;
        bounds.start = std::min(bounds.start, offset->second + range.startUS);
        bounds.end = std::max(bounds.end, offset->second + range.endUS);
    }
    return bounds;
}

// The kept plan by clip, sorted by start, with the latest end so far: a line
// is checked against it by binary search instead of against every kept range
// (a rough cut keeps hundreds of ranges and reviews thousands of lines).
class RetainedIndex {
public:
    explicit RetainedIndex(const std::vector<SourceMediaRange>& retained) {
        for (const SourceMediaRange& range : retained) byClip_[range.sourceClipID].push_back({range.startUS, range.endUS});
        for (auto& [clip, spans] : byClip_) {
            std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.start < y.start; });
            int64_t latest = std::numeric_limits<int64_t>::min();
            for (Span& span : spans) {
                latest = std::max(latest, span.end);
                span.latestEnd = latest;
            }
        }
    }

    // Whether any kept range overlaps [start, end) of the clip, by the same
    // rule as `rangesOverlap`.
    bool overlaps(const SourceMediaRange& range) const {
        const auto clip = byClip_.find(range.sourceClipID);
        if (clip == byClip_.end()) return false;
        const std::vector<Span>& spans = clip->second;
        const auto startingBefore = std::lower_bound(spans.begin(), spans.end(), range.endUS,
                                                     [](const Span& span, int64_t value) { return span.start < value; });
        return startingBefore != spans.begin() && std::prev(startingBefore)->latestEnd > range.startUS;
    }

private:
    struct Span {
        int64_t start;
        int64_t end;
        int64_t latestEnd = 0;
    };
    std::unordered_map<SourceClipID, std::vector<Span>> byClip_;
};

// Orders (end, index) pairs against an end time alone.
struct EndOrder {
    bool operator()(const std::pair<int64_t, size_t>& line, int64_t end) const { return line.first < end; }
    bool operator()(int64_t end, const std::pair<int64_t, size_t>& line) const { return end < line.first; }
};

// A line none of whose ranges the plan keeps any part of. (A line the plan
// keeps entirely is not removed; one it keeps nothing of is, as long as it has
// ranges at all.)
bool whollyRemoved(const std::vector<SourceMediaRange>& ranges, const RetainedIndex& retained) {
    if (ranges.empty()) return false;
    return std::none_of(ranges.begin(), ranges.end(),
                        [&](const SourceMediaRange& range) { return retained.overlaps(range); });
}

} // namespace

std::vector<TranscriptReviewRow> candidates(const std::vector<TranscriptReviewRow>& rows,
                                            const RecordingSequence& sequence,
                                            const std::vector<SourceMediaRange>& retained, bool incompleteCoverage) {
    if (incompleteCoverage) return {};
    const auto offsets = clipOffsets(sequence);
    struct Utterance {
        const TranscriptReviewRow* row;
        Bounds bounds;
    };
    // By start; a review has thousands of lines and as many gaps, so each gap
    // is placed by binary search rather than against every line.
    std::vector<Utterance> utterances;
    for (const TranscriptReviewRow& row : rows) {
        if (row.kind != TranscriptReviewRow::Kind::utterance) continue;
        if (const auto bounds = boundsOf(row.ranges, offsets)) utterances.push_back({&row, *bounds});
    }
    std::stable_sort(utterances.begin(), utterances.end(),
                     [](const Utterance& x, const Utterance& y) { return x.bounds.start < y.bounds.start; });
    std::vector<int64_t> prefixLatestEnd;
    prefixLatestEnd.reserve(utterances.size());
    // (end, index) pairs sorted by end: the lines ending at one time are found
    // by binary search without a node per line.
    std::vector<std::pair<int64_t, size_t>> byEnd;
    byEnd.reserve(utterances.size());
    for (size_t i = 0; i < utterances.size(); ++i) {
        const int64_t end = utterances[i].bounds.end;
        prefixLatestEnd.push_back(i == 0 ? end : std::max(prefixLatestEnd.back(), end));
        byEnd.emplace_back(end, i);
    }
    std::sort(byEnd.begin(), byEnd.end());
    std::vector<std::optional<bool>> removed(utterances.size());
    const RetainedIndex retainedIndex(retained);
    const auto whollyRemovedAt = [&](size_t i) {
        if (!removed[i]) removed[i] = whollyRemoved(utterances[i].row->ranges, retainedIndex);
        return *removed[i];
    };

    std::vector<TranscriptReviewRow> gaps;
    for (const TranscriptReviewRow& row : rows) {
        if (row.kind != TranscriptReviewRow::Kind::nonSpeech || row.ranges.size() != 1) continue;
        const auto gap = boundsOf(row.ranges, offsets);
        if (!gap) continue;
        // Lines starting before the gap ends: any that ends after the gap
        // starts overlaps it; otherwise they are exactly the lines before it,
        // and the rest are the lines after it.
        const size_t before = static_cast<size_t>(
            std::lower_bound(utterances.begin(), utterances.end(), gap->end,
                             [](const Utterance& u, int64_t value) { return u.bounds.start < value; }) -
            utterances.begin());
        if (before == 0 || before == utterances.size()) continue;
        const int64_t lastEnd = prefixLatestEnd[before - 1];
        if (lastEnd > gap->start) continue;
        const int64_t firstStart = utterances[before].bounds.start;

        bool enclosed = true;
        // Every line ending at lastEnd is before the gap: a later line
        // starts at or after the gap's end, so it ends after lastEnd.
        const auto endingAt = std::equal_range(byEnd.begin(), byEnd.end(), lastEnd, EndOrder{});
        for (auto it = endingAt.first; enclosed && it != endingAt.second; ++it) {
            enclosed = whollyRemovedAt(it->second);
        }
        for (size_t i = before; enclosed && i < utterances.size() && utterances[i].bounds.start == firstStart; ++i) {
            enclosed = whollyRemovedAt(i);
        }
        if (enclosed) gaps.push_back(row);
    }
    return gaps;
}

bool removalMayEncloseGaps(const std::vector<ReviewUtterance>& utterances, const RecordingSequence& sequence,
                           const std::string& removedID, const std::vector<SourceMediaRange>& retained) {
    const auto offsets = clipOffsets(sequence);
    std::vector<std::pair<const ReviewUtterance*, Bounds>> lines;
    std::optional<Bounds> removed;
    for (const ReviewUtterance& utterance : utterances) {
        const auto bounds = boundsOf(utterance.ranges, offsets);
        if (!bounds) continue;
        if (utterance.id == removedID) {
            removed = bounds;
        } else {
            lines.emplace_back(&utterance, *bounds);
        }
    }
    if (!removed) return false;
    // The nearest lines before the removed one (latest end) and after it
    // (earliest start), all of them at a tie.
    std::optional<int64_t> lastEnd;
    std::optional<int64_t> firstStart;
    for (const auto& [line, bounds] : lines) {
        if (bounds.end <= removed->start) lastEnd = std::max(lastEnd.value_or(bounds.end), bounds.end);
        if (bounds.start >= removed->end) firstStart = std::min(firstStart.value_or(bounds.start), bounds.start);
    }
    const RetainedIndex retainedIndex(retained);
    const auto allRemoved = [&](const auto& isNearest) {
        for (const auto& [line, bounds] : lines) {
            if (isNearest(bounds) && !whollyRemoved(line->ranges, retainedIndex)) return false;
        }
        return true;
    };
    return (lastEnd && allRemoved([&](const Bounds& b) { return b.end <= removed->start && b.end == *lastEnd; })) ||
           (firstStart &&
            allRemoved([&](const Bounds& b) { return b.start >= removed->end && b.start == *firstStart; }));
}

} // namespace morvane::EnclosedGapRemoval

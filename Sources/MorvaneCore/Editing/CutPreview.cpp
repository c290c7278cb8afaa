/*
 * Checks that a cut's preview was actually watched from start to end. A `CutPreviewCoverage`
 * refuses at construction a snapshot with no segments or with any segment that cannot play. After
 * that, `seek` moves the position and `observe` records each playback tick as a watched interval.
 * `completion` succeeds only when the merged intervals cover the cut's whole duration. Any refused
 * call marks the coverage invalidated for good, so a single bad tick forces a new coverage object.
 */
#include "MorvaneCore/Editing/CutPreview.h"

#include <algorithm>

namespace morvane {

// Keeps the segments' order.
std::vector<CutPreviewSegment> CutPreviewSnapshot::unavailableSegments() const {
    std::vector<CutPreviewSegment> result;
    for (const CutPreviewSegment& segment : segments) {
        if (!segment.canPlay()) result.push_back(segment);
    }
    return result;
}

// A plan with no segments is never ready.
bool CutPreviewSnapshot::isReady() const {
    return !segments.empty() &&
           std::all_of(segments.begin(), segments.end(), [](const CutPreviewSegment& s) { return s.canPlay(); });
}

CutPreviewCoverage::CutPreviewCoverage(CutPreviewSnapshot snapshot) : snapshot_(std::move(snapshot)) {
    if (snapshot_.segments.empty()) throw CutPreviewError(CutPreviewError::Case::emptyPlan);
    if (!snapshot_.unavailableSegments().empty()) throw CutPreviewError(CutPreviewError::Case::sourceUnavailable);
}

// The flag is set before throwing, so every later seek, observe or completion fails too.
void CutPreviewCoverage::refuse() {
    invalidated_ = true;
    throw CutPreviewError(CutPreviewError::Case::invalidPlayback);
}

// A seek adds no coverage: jumping ahead leaves a gap, and seeking back lets that gap be watched
// later.
void CutPreviewCoverage::seek(int64_t targetUS) {
    if (invalidated_ || targetUS < 0 || targetUS > snapshot_.cut.durationUS) refuse();
    positionUS_ = targetUS;
}

// A tick may advance at most elapsed plus allowedLeadUS. From 1,000,000 with 250,000 elapsed, a
// tick at 1,250,000 adds [1,000,000, 1,250,000].
void CutPreviewCoverage::observe(int64_t positionUS, int64_t elapsedUS, bool playing) {
    if (invalidated_) refuse();
    if (positionUS < positionUS_) refuse();
    if (positionUS > snapshot_.cut.durationUS) refuse();
    // Compared unsigned, so a negative elapsed time fails too.
    if (static_cast<uint64_t>(elapsedUS) > static_cast<uint64_t>(maximumTickGapUS)) refuse();
    // Both positions lie in [0, duration] and elapsed in [0, 2 s]: no overflow.
    if (positionUS - positionUS_ > elapsedUS + allowedLeadUS) refuse();
    // An unchanged position is accepted even while paused and adds nothing.
    if (positionUS == positionUS_) return;
    if (!playing) refuse();

    // The intervals are re-sorted and merged after each add, joining ones that touch or overlap,
    // so re-watched parts count once. For example, [0,5] and [3,8] give [0,8], which covers 8.
    intervals_.emplace_back(positionUS_, positionUS);
    std::sort(intervals_.begin(), intervals_.end());
    std::vector<std::pair<int64_t, int64_t>> merged;
    merged.reserve(intervals_.size());
    for (const auto& interval : intervals_) {
        if (!merged.empty() && interval.first <= merged.back().second) {
            merged.back().second = std::max(merged.back().second, interval.second);
        } else {
            merged.push_back(interval);
        }
    }
    intervals_ = std::move(merged);
    int64_t covered = 0;
    for (const auto& interval : intervals_) covered += interval.second - interval.first;
    coveredUS_ = covered;
    positionUS_ = positionUS;
}

CompletedCutPreview CutPreviewCoverage::completion() const {
    // Coverage must equal the duration exactly.
    if (invalidated_ || coveredUS_ != snapshot_.cut.durationUS) {
        throw CutPreviewError(CutPreviewError::Case::incompletePlayback);
    }
    return CompletedCutPreview(snapshot_);
}

} // namespace morvane

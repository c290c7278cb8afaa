#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Editing/CutPreviewSegment.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

// A cut ready to be played: every range of its plan with the member it plays
// from, and whether the current plan was previewed in full and approved.
struct CutPreviewSnapshot {
    EditingCutSnapshot cut;
    // One per plan range, in plan order.
    std::vector<CutPreviewSegment> segments;
    bool previewed = false;
    bool approved = false;

    std::vector<CutPreviewSegment> unavailableSegments() const;
    bool isReady() const;
    // Approval already required a full preview, so `previewed` is not asked.
    bool canExport() const { return isReady() && approved; }
    bool operator==(const CutPreviewSnapshot&) const = default;
};

class CutPreviewCoverage;

// Proof that a coverage watched its whole cut; only a complete coverage makes
// one, so no preview can be recorded without a full trusted playback.
class CompletedCutPreview {
public:
    const CutPreviewSnapshot& snapshot() const { return snapshot_; }

private:
    friend class CutPreviewCoverage;
    explicit CompletedCutPreview(CutPreviewSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    CutPreviewSnapshot snapshot_;
};

// Turns a preview's playback ticks into proof of a full viewing. It trusts
// only forward playback at real speed inside the cut; anything else closes the
// gate for good, and the preview has to start over.
class CutPreviewCoverage {
public:
    // Throws CutPreviewError emptyPlan without segments, sourceUnavailable
    // when a segment cannot play.
    explicit CutPreviewCoverage(CutPreviewSnapshot snapshot);

    // Moves the position without watching anything. A target outside
    // [0, duration], or a closed gate: invalidPlayback (and the gate closes).
    void seek(int64_t targetUS);
    // One playback tick: the player's position on the cut, the wall time
    // since the previous tick, and whether the player is running.
    void observe(int64_t positionUS, int64_t elapsedUS, bool playing);
    // Closes the gate for a failure the caller saw itself.
    void invalidate() { invalidated_ = true; }
    // The proof, once [0, duration) is watched without a hole and the gate
    // is open; else incompletePlayback.
    CompletedCutPreview completion() const;

    const CutPreviewSnapshot& snapshot() const { return snapshot_; }
    int64_t coveredUS() const { return coveredUS_; }
    bool invalidated() const { return invalidated_; }
    int64_t positionUS() const { return positionUS_; }

    // A tick may be at most this long after the previous one ...
    static constexpr int64_t maximumTickGapUS = 2'000'000;
    // ... and the position may run at most this far ahead of wall time.
    static constexpr int64_t allowedLeadUS = 50'000;

private:
    [[noreturn]] void refuse();

    CutPreviewSnapshot snapshot_;
    int64_t coveredUS_ = 0;
    bool invalidated_ = false;
    int64_t positionUS_ = 0;
    // Watched stretches [start, end), sorted, touching ones merged.
    std::vector<std::pair<int64_t, int64_t>> intervals_;
};

} // namespace morvane

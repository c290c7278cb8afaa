#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

struct EditingCutContext;

// One take of a repeated passage as one cut sees it.
struct PassageCandidateSnapshot {
    // The stored passage candidate.
    std::string id;
    std::vector<std::string> utteranceIDs;
    std::vector<std::string> uniqueFacts;
    // What plays the take: from its first utterance's start to its last
    // utterance's end, pauses and clip boundaries included.
    std::vector<SourceMediaRange> ranges;
    // How much of `ranges` the cut keeps.
    UtteranceInclusion inclusion = UtteranceInclusion::included;
};

// One repeated passage of a cut: always a suggestion, never cut on its own.
struct PassageGroupSnapshot {
    // The recommendation.
    std::string id;
    // In the proposal's order.
    std::vector<PassageCandidateSnapshot> candidates;
    std::optional<int64_t> preferredCandidate;
    // The analysis's own justification.
    std::string reason;
    double confidence = 0;
    // Why no automatic cut: at least the two sentences every passage carries.
    std::vector<std::string> withholdingReasons;
    // Source speech that keeping only the preferred take would remove.
    int64_t potentialSpeechRemovalUS = 0;
};

// The cut's linked, not ignored passages in recommendation order, checked
// against their stored takes. Runs on the caller's transaction. Stored takes
// or preference that differ from the proposal, or a hypothesis without one:
// TakeAnalysisError invalidState; missing columns: CleanCutError
// invalidAnalysis; the proposal's, calibration's, decoders' and
// normalization's errors pass through.
std::vector<PassageGroupSnapshot> passageGroupReview(SQLiteDatabase& database, const EditingCutContext& context);

// The source ranges playing consecutive utterances (in reading order) as one
// stretch. TakeAnalysisError invalidOutput for utterances that are not
// consecutive, lie off the included clips or give an empty stretch.
std::vector<SourceMediaRange> passagePlaybackRanges(const std::vector<std::string>& ids,
                                                    const EditingCutContext& context);

} // namespace morvane

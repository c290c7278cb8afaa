#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

struct EditingCutContext;

// The non-speech spans of the current transcript, which no retake removal
// may touch, in the order the database returns them. Reads state.sqlite
// directly (no manifest check, no transaction). A span without a clip or
// with bounds that are not 0 <= start < end: RetakeError invalidEvidence.
std::vector<SourceMediaRange> retakeProtectedContext(const std::filesystem::path& packageURL);

// The first aligned word start and the last aligned word end of the given
// utterances; nothing when the list is empty, when any of them has no words
// or a word of kind "unknown", or when the span would be empty.
std::optional<std::pair<int64_t, int64_t>> retakeWordEnvelope(const std::filesystem::path& packageURL,
                                                              const std::vector<std::string>& utteranceIDs);

// One retake removal applied to a cut, with the limits its edges may move in.
struct RetakeTrimSnapshot {
    std::string recommendationID;
    // The measured boundary as stored.
    SourceMediaRange original;
    // What the cut leaves out of [minimumStartUS, maximumEndUS) on the clip.
    std::optional<SourceMediaRange> current;
    int64_t minimumStartUS = 0;
    int64_t maximumEndUS = 0;
    bool operator==(const RetakeTrimSnapshot&) const = default;
};

// The trims of one cut in the stored order of their recommendations. Throws
// CleanCutError invalidAnalysis, the record's decoding errors, RetakeError
// and the errors of loading the cut.
std::vector<RetakeTrimSnapshot> retakeTrims(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                            const CutVariantID& cutID);

// The reader both operations share, on the caller's connection.
std::vector<RetakeTrimSnapshot> retakeTrimSnapshots(SQLiteDatabase& database, const EditingCutContext& context);

// Moves the edges of one trim to [startUS, endUS), or brings the removed
// footage back when startUS == endUS, as one logged creator edit
// ("adjust_retake_boundary") plus a review event; an adjustment that leaves
// the plan as it is records the review event only. Returns the cut as it now
// stands. Nothing is stored on any failure.
EditingCutSnapshot adjustRetakeTrim(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                    const CutVariantID& cutID, int64_t expectedRevision,
                                    const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                    const std::string& recommendationID, int64_t startUS, int64_t endUS,
                                    const EditSessionID& session, std::optional<double> reviewElapsedSeconds);

} // namespace morvane

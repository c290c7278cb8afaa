#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// A stored cut with everything an edit needs, loaded and checked as one.
struct EditingCutContext {
    // The cut_variant row of the cut itself.
    SQLiteTextRow row;
    // The confirmed sequence revision of the cut's analysis run.
    RecordingSequence sequence;
    std::string transcriptID;
    // Every utterance of the transcript version, in utterance order.
    std::vector<ReviewUtterance> utterances;
    // The transcript's non-speech spans in the order the database returns them.
    std::vector<SourceMediaRange> context;
    EditingCutSnapshot snapshot;
    bool operator==(const EditingCutContext&) const = default;
};

// These run on the caller's open connection inside the caller's transaction
// and never begin, commit or roll back.

// Loads one ready cut of the project's recording session and re-checks its
// whole lineage and its plan identity. Throws CreatorCutError for a cut that
// cannot be used (a range check against the sequence that fails is
// invalidContext), CleanCutError from plan identity and from rows missing a
// required column, and the errors of readSequence and of the database.
EditingCutContext editingCutContext(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& id);

// The utterances of each transcript version one read transaction has read,
// so that several cuts of one transcript read them once. Valid only inside
// that transaction, whose snapshot keeps the rows as they were read.
struct TranscriptReads {
    std::map<std::string, std::vector<ReviewUtterance>> utterances;
};

// The same, reading the cut's transcript through `reads`.
EditingCutContext editingCutContext(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& id,
                                    TranscriptReads& reads);

// The utterances of one transcript version, in utterance order, each with
// its ranges and review notes in their stored order.
std::vector<ReviewUtterance> readReviewUtterances(SQLiteDatabase& database, const std::string& transcript);
// The same, read once per transaction through `reads`.
const std::vector<ReviewUtterance>& readReviewUtterances(SQLiteDatabase& database, const std::string& transcript,
                                                         TranscriptReads& reads);

// The columns source_clip_id, start_us and end_us as a range. Bounds that are
// not numbers or not 0 <= start < end: CreatorCutError invalidPlan; no clip
// id: CleanCutError invalidAnalysis.
SourceMediaRange creatorReadRange(const SQLiteTextRow& row);

class ProjectPackageStore;
struct CreatorEditRequest;

// What one inclusion edit names. A non-speech row wins over a story section,
// a section over an utterance.
struct CreatorInclusionTarget {
    std::optional<UtteranceID> utteranceID;
    // A section of the edited cut's story snapshot.
    std::optional<StorySectionID> sectionID;
    // The id of a review row of kind nonSpeech.
    std::optional<std::string> contextRowID;
    bool included = false;
    // Set by the boundary coordinator, with an utterance and `included`.
    std::optional<BoundaryAdjustment> boundary;
};

// The body shared by the inclusion edits, on an open connection inside the
// caller's "BEGIN IMMEDIATE" transaction: keeps, removes or reshapes the
// target's media in the cut, forking a creator cut from an AI cut, and logs
// the edit. Removing an utterance also cuts the gaps the removal encloses. An
// edit that would not change the plan writes nothing and returns the cut as
// it is. Throws EditHistoryError invalidSession, CreatorCutError
// (staleRevision, invalidContext, sourceUnavailable, overlappingContent,
// invalidPlan), UtteranceBoundaryError, the errors of editingCutContext, of
// the transcript review, of normalizing and of the plan identity, and
// SQLiteDatabaseError.
EditingCutSnapshot applyCreatorInclusion(SQLiteDatabase& database, const ProjectPackageStore& store,
                                         const MorvaneProject& project, const CreatorEditRequest& request,
                                         const CreatorInclusionTarget& target);

// Store operations: each validates the package read-only and runs one
// transaction on its own connection.

// The cut as the editor sees it; writes nothing.
EditingCutSnapshot editingCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const CutVariantID& id);
// Keeps (`included`) or removes one utterance.
EditingCutSnapshot setUtteranceIncluded(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                        const CutVariantID& cutID, int64_t expectedRevision,
                                        const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                        const UtteranceID& utteranceID, bool included, const EditSessionID& session);
// Restores (`included`) or removes one story section of a story cut or of a
// creator cut forked from one; the story read's errors pass on. A section
// holding media outside its own utterances cannot be removed
// (overlappingContent).
EditingCutSnapshot setStorySectionIncluded(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                           const CutVariantID& cutID, int64_t expectedRevision,
                                           const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                           const StorySectionID& sectionID, bool included,
                                           const EditSessionID& session);
EditingCutSnapshot restoreStorySection(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                       const CutVariantID& cutID, int64_t expectedRevision,
                                       const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                       const StorySectionID& sectionID, const EditSessionID& session);
// Restores (`included`) or removes one non-speech review row.
EditingCutSnapshot setNonSpeechContextIncluded(const ProjectPackageStore& store,
                                               const std::filesystem::path& packageURL, const CutVariantID& cutID,
                                               int64_t expectedRevision,
                                               const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                               const std::string& rowID, bool included, const EditSessionID& session);
// Takes every enclosed gap out of the cut in one logged edit.
EditingCutSnapshot removeEnclosedGaps(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                      const CutVariantID& cutID, int64_t expectedRevision,
                                      const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                      const EditSessionID& session);
// Cuts the middle of a one-range non-speech row so that `retainingUS` of it
// remains; the cut comes back unchanged when nothing more would be cut.
EditingCutSnapshot shortenNonSpeechContext(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                           const CutVariantID& cutID, int64_t expectedRevision,
                                           const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                           const std::string& rowID, int64_t retainingUS,
                                           const EditSessionID& session);

} // namespace morvane

#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/TakeAnalysis/PassageGroupReview.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <filesystem>
#include <set>
#include <vector>

namespace morvane {

struct EditingCutContext;

// Identifies an open possible-alternatives suggestion: its recommendation.
using PossibleAlternativesID = TypedID<struct PossibleAlternativesIDTag>;

// One take group of a cut: an applied automatic choice of an AI cut, or a
// creator group of a creator cut.
struct TakeGroupSnapshot {
    enum class Provenance { aiSelected, creatorPreferred, creatorGrouped };

    TakeGroupID id;
    // At least two, in reading order.
    std::vector<UtteranceID> members;
    // The take the cut keeps; one of `members`.
    UtteranceID preferred;
    // A creator group made from a suggestion, without a source AI group.
    bool creatorConfirmed = false;
    // Every creator group.
    bool creatorOwned = false;

    Provenance provenance() const;
    // 1-based place of the preferred take among the members; 1 when it is
    // none of them.
    int64_t preferredOrdinal() const;
};

// An open suggestion of takes of one thing, for the creator to confirm or ignore.
struct PossibleAlternativesSnapshot {
    PossibleAlternativesID id;
    // At least two, in reading order.
    std::vector<UtteranceID> members;
    // No member already belongs to a group of the cut.
    bool canConfirm = false;
};

// The take groups, open suggestions and repeated passages of one cut.
struct TakeGroupReviewSnapshot {
    EditingCutSnapshot cut;
    // By each group's first member in reading order.
    std::vector<TakeGroupSnapshot> groups;
    // In recommendation order.
    std::vector<PossibleAlternativesSnapshot> possibleAlternatives;
    std::vector<PassageGroupSnapshot> passages;

    // The rows to show, in order: the non-preferred takes of collapsed groups
    // are hidden unless a suggestion names them; non-speech rows always stay.
    std::vector<TranscriptReviewRow> visibleRows(const std::vector<TranscriptReviewRow>& rows,
                                                 const std::set<TakeGroupID>& expanded) const;
};

// The review of the context's cut on the caller's transaction. Stored groups
// or suggestions that do not fit the cut: TakeGroupEditingError invalidGroup
// (the review fails whole); missing columns: CleanCutError invalidAnalysis;
// an unconfirmed sequence: SequenceRangeValidation::Failure; the passage
// review's errors pass through.
TakeGroupReviewSnapshot takeGroupReview(SQLiteDatabase& database, const EditingCutContext& context);

// The same in a read transaction of its own.
TakeGroupReviewSnapshot takeGroupReview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                        const CutVariantID& cutID);

} // namespace morvane

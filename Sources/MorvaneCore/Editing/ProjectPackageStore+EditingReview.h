#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace morvane {

// The parts a cut's label is made of.
struct CutLabel {
    // The cut's stored display name; absent for a creator cut.
    std::optional<std::string> displayName;
    bool isCreator = false;
    bool earlierAnalysis = false;
    bool differentCorrections = false;
    int64_t ordinal = 0;
    bool operator==(const CutLabel&) const = default;
};

// A cut named by a current-cut pointer that failed to load.
struct UnavailableCut {
    CutVariantID id;
    // "AI Clean Cut", "AI Story Cut" or "Creator Cut", after the pointer.
    std::string kind;
    // What the load error says to the user.
    std::string reason;
    bool operator==(const UnavailableCut&) const = default;
};

// What the review window opens on: the current transcript's rows and every
// cut of it that can be reviewed, with labels and the cut to show first.
struct EditingReviewSnapshot {
    TranscriptReviewSnapshot review;
    // The pointed-to cuts of the review's sequence and transcript that
    // loaded, in the order AI clean cut, AI story cut, creator cut.
    std::vector<EditingCutSnapshot> cuts;
    std::optional<CutVariantID> currentCreatorID;
    // The other ready cuts of the same sequence and transcript, newest
    // analysis first.
    std::vector<EditingCutSnapshot> previousCuts;
    std::unordered_map<CutVariantID, std::string> cutLabels;
    std::optional<CutVariantID> currentCleanID;
    std::optional<CutVariantID> defaultCutID;
    std::vector<UnavailableCut> unavailableCuts;
    std::unordered_map<CutVariantID, CutLabel> cutLabelDetails;
    // One review for every cut of `cuts` and `previousCuts`.
    std::unordered_map<CutVariantID, TakeGroupReviewSnapshot> takeGroups;
};

// What the window needs of the cut it shows, for its edit session.
struct EditedCutDetails {
    CutPreviewSnapshot preview;
    EditHistoryAvailability history;
    TakeGroupReviewSnapshot takeGroups;
    // The story sections, for a cut whose analysis run made a story cut.
    std::optional<StoryCutSnapshot> story;
};

// The review window's opening read, in one read transaction. One cut that
// does not load never fails it: a pointed-to cut is reported in
// `unavailableCuts`, any other left out. Throws when the pointers, the
// transcript review or the ready-cuts query cannot be read.
EditingReviewSnapshot editingReview(const ProjectPackageStore& store, const std::filesystem::path& packageURL);

// The chosen cut's preview state, undo and redo availability for the
// window's session, take groups and, for a story run's cut, its story. EditHistoryError invalidSession for a session that is not
// open; CreatorCutError staleRevision when `cut` is not the stored cut.
EditedCutDetails editedCutDetails(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const EditingCutSnapshot& cut, const EditSessionID& session);

} // namespace morvane

#pragma once

#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"

#include <filesystem>
#include <string>

namespace morvane {

// The preview snapshot of a loaded cut, on the caller's connection inside its
// transaction: the plan's ranges paired with the first member of the cut's
// sequence (included or not) playing their clip, and the stored flags.
// Throws CreatorCutError invalidContext when the project's current sequence
// or transcript is not the cut's, invalidPlan for a range of a clip outside
// the sequence, and the database's errors.
CutPreviewSnapshot previewSnapshot(SQLiteDatabase& database, const MorvaneProject& project,
                                   const EditingCutContext& input);

// The cut as it can be previewed now; a read.
CutPreviewSnapshot cutPreview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const CutVariantID& cutID);

// Records that the completion's cut was watched in full. CutPreviewError
// stalePlan when the cut or any of its segments (a source's availability or
// path included) changed since the preview was prepared; sourceUnavailable
// when a source cannot play now. Leaves an earlier approval as it is.
void recordCompletedPreview(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CompletedCutPreview& completion);

// Approves the cut the creator looks at. CutPreviewError stalePlan on another
// revision or hash, sourceUnavailable, then incompletePlayback when the
// current plan was not previewed in full.
void approveCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL, const CutVariantID& cutID,
                int64_t expectedRevision, const std::string& planHash);

} // namespace morvane

#pragma once

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/RoughCut/TextCleanupResponse.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace morvane {

// Opens a text-cleanup run on the current transcript: on its corrected text
// when corrections were saved, else as recognized. Throws the review's and
// the run opening's errors; no run exists then.
TakeAnalysisInput beginTextCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL);

// Keeps the provider's raw answer in the evidence of the running run, bytes
// that are not UTF-8 repaired with U+FFFD; a later answer replaces it. Throws
// "Expected one SQLite row" when the run is not running, TakeAnalysisError
// invalidState for evidence that is missing or not an object.
void recordTextCleanupRaw(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const AnalysisRunID& run, std::string_view raw);

// Applies the answer to the run opened with `input` and stores the sealed,
// ready "AI Rough Cut", making it the project's current AI clean cut. All or
// nothing: throws TakeAnalysisError invalidContext when the project no longer
// points at the input's sequence, transcript and correction revision or the
// stored input differs, "Expected one SQLite row" for a run not running, and
// the application's and plan check's errors. The run is left running on
// failure; ending it is the caller's decision.
CleanCutSnapshot completeTextCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                     const TakeAnalysisInput& input, const TextCleanupResponse& response);

// Replays a saved answer without any request: a new run on the current
// transcript whose input must match the saved one (run id, configuration
// and eligible pairs aside), the saved raw answer and usage records, then the
// completion. A failure after the run was opened ends it as failed.
CleanCutSnapshot importTextCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                   const TakeAnalysisInput& savedInput, const TextCleanupResponse& response,
                                   std::string_view raw, const std::vector<AnalysisRequestUsage>& usage);

// The applied cleanup behind a ready cut, or nothing when its run kept none.
std::optional<TextCleanupApplication> textCleanupReview(const ProjectPackageStore& store,
                                                        const std::filesystem::path& packageURL,
                                                        const CutVariantID& cutID);

} // namespace morvane

#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// The usage records of one analysis stage, as the AI usage report lists them.
struct AnalysisStageUsage {
    std::string runID;
    // "take_analysis" or "story_cut_generation".
    std::string stage;
    // The stage's status as stored.
    std::string status;
    // In stored order: one per attempt, its latest version.
    std::vector<AnalysisRequestUsage> requests;
    std::vector<std::string> diagnostics;
};

// Stores one usage record in the evidence of the run's running stage of
// `stage` kind, replacing the record of the same attempt in place or
// appending it. Every other key of the evidence is kept; the text is
// rewritten compact with sorted keys. Throws TakeAnalysisError invalidState
// when the run has no single running stage of that kind or its evidence is
// missing or not an object, JSONReadError for evidence that is not JSON or
// stored records that do not decode, JSONWriteError for a record that cannot
// be written (a non-finite estimate); nothing is written then.
void recordAnalysisUsage(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                         const AnalysisRunID& run, const std::string& stage, const AnalysisRequestUsage& usage);

// Every take-analysis and story-cut stage of the project with its records, in
// creation order (ties by id). One unreadable stage fails the whole read:
// TakeAnalysisError invalidState for a missing column or evidence that is not
// an object, JSONReadError for text that is not JSON or records that do not
// decode.
std::vector<AnalysisStageUsage> analysisUsage(const ProjectPackageStore& store, const std::filesystem::path& packageURL);

// A stage's stored evidence as a generic object, so that a rewrite carries
// keys it does not name over. A missing text, or valid JSON that is not an
// object, is TakeAnalysisError `notObject`; text that is not JSON, the
// reader's error.
nlohmann::json stageEvidenceObject(const SQLiteText& text, TakeAnalysisError::Case notObject);

} // namespace morvane

#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// What an analysis run has produced so far. Raw values as in rawValue below.
enum class AnalysisHistoryStatus { pending, running, failed, cancelled, ready, unavailable, awaitingCleanCut };

std::string rawValue(AnalysisHistoryStatus status);
std::optional<AnalysisHistoryStatus> analysisHistoryStatusFromRawValue(std::string_view text);

// One clean or re-analysis run of the session with the ready cuts made from
// it or from its direct child runs, each list oldest first.
struct AnalysisHistoryEntry {
    AnalysisRunID runID;
    TranscriptVersionID transcriptID;
    std::optional<TranscriptCorrectionRevisionID> correctionRevisionID;
    // As stored.
    std::string requestedAt;
    AnalysisHistoryStatus status = AnalysisHistoryStatus::unavailable;
    // The first ready AI clean cut; set exactly when the status is ready.
    std::optional<CutVariantID> cleanCutID;
    std::vector<CutVariantID> storyCutIDs;
    std::vector<CutVariantID> creatorCutIDs;
    bool operator==(const AnalysisHistoryEntry&) const = default;
};

// The session's clean and re-analysis runs, newest request first (equal
// times by id, descending). Read only. Throws CleanCutError invalidAnalysis
// for a run row lacking its id, transcript or request time, and
// TakeAnalysisError invalidState for a stage status of no known word.
std::vector<AnalysisHistoryEntry> analysisHistory(const ProjectPackageStore& store,
                                                  const std::filesystem::path& packageURL);

} // namespace morvane

/*
 * Builds a project's analysis history: one entry per clean_analysis or reanalysis run of its
 * recording session, newest first. Each entry carries the ready cuts that came from the run or its
 * child runs, plus a status. A run counts as ready once it has a ready ai_clean cut. Otherwise its
 * status comes from its take_analysis stage through stageStatus. kStatuses is the single table
 * that both conversions between AnalysisHistoryStatus and its stored text read.
 */
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisHistory.h"

#include "MorvaneCore/Editing/CleanCut.h"

#include <array>

namespace morvane {

namespace {

// Seven statuses, one text each; a status without a row here makes rawValue return an empty string
// and the reverse lookup return nullopt.
constexpr std::array<std::pair<AnalysisHistoryStatus, std::string_view>, 7> kStatuses{{
    {AnalysisHistoryStatus::pending, "pending"},
    {AnalysisHistoryStatus::running, "running"},
    {AnalysisHistoryStatus::failed, "failed"},
    {AnalysisHistoryStatus::cancelled, "cancelled"},
    {AnalysisHistoryStatus::ready, "ready"},
    {AnalysisHistoryStatus::unavailable, "unavailable"},
    {AnalysisHistoryStatus::awaitingCleanCut, "awaiting_clean_cut"},
}};

[[noreturn]] void invalidAnalysis() { throw CleanCutError(CleanCutError::Case::invalidAnalysis); }

// A run without a ready clean cut is where its take-analysis stage is.
AnalysisHistoryStatus stageStatus(const SQLiteText& stage) {
    // A null stage means the LEFT JOIN found no take_analysis stage for the run.
    if (!stage) return AnalysisHistoryStatus::unavailable;
    const auto status = takeAnalysisStatusFromRawValue(*stage);
    if (!status) throw TakeAnalysisError(TakeAnalysisError::Case::invalidState);
    switch (*status) {
    case TakeAnalysisStatus::pending: return AnalysisHistoryStatus::pending;
    case TakeAnalysisStatus::running: return AnalysisHistoryStatus::running;
    // A succeeded stage maps to awaiting_clean_cut, because stageStatus is consulted only when no
    // ready ai_clean cut was found.
    case TakeAnalysisStatus::succeeded: return AnalysisHistoryStatus::awaitingCleanCut;
    case TakeAnalysisStatus::failed: return AnalysisHistoryStatus::failed;
    case TakeAnalysisStatus::cancelled: return AnalysisHistoryStatus::cancelled;
    }
    // Reached only for an enum value outside the listed cases, such as one cast from an integer.
    throw TakeAnalysisError(TakeAnalysisError::Case::invalidState);
}

} // namespace

std::string rawValue(AnalysisHistoryStatus status) {
    for (const auto& [value, raw] : kStatuses) {
        if (value == status) return std::string(raw);
    }
    return {};
}

std::optional<AnalysisHistoryStatus> analysisHistoryStatusFromRawValue(std::string_view text) {
    for (const auto& [value, raw] : kStatuses) {
        if (raw == text) return value;
    }
    return std::nullopt;
}

std::vector<AnalysisHistoryEntry> analysisHistory(const ProjectPackageStore& store,
                                                  const std::filesystem::path& packageURL) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        std::vector<AnalysisHistoryEntry> entries;
        // julianday compares requested_at as dates rather than as text, and id breaks ties so runs
        // with equal request times keep a stable order.
        for (const SQLiteTextRow& run : database.namedTextRows(
                 "SELECT a.*, s.status FROM analysis_run a LEFT JOIN processing_stage s\n"
                 "  ON s.analysis_run_id = a.id AND s.stage_kind = 'take_analysis'\n"
                 "WHERE a.recording_session_id = ? AND a.run_kind IN ('clean_analysis', 'reanalysis')\n"
                 "ORDER BY julianday(a.requested_at) DESC, a.id DESC",
                 {project.recordingSessionID.rawValue})) {
            const SQLiteText id = run["id"];
            if (!id) invalidAnalysis();
            AnalysisHistoryEntry entry;
            entry.runID = AnalysisRunID(*id);
            std::vector<CutVariantID> cleanCuts;
            // Cuts of child runs, whose parent_analysis_run_id is this run, count toward this
            // entry; only ready cuts are listed, oldest first.
            for (auto& cut : database.textRows(
                     "SELECT c.id, c.variant_kind FROM cut_variant c JOIN analysis_run a ON a.id = "
                     "c.origin_analysis_run_id\nWHERE c.project_id = ? AND (a.id = ? OR a.parent_analysis_run_id = ?)\n"
                     "  AND c.lifecycle_status = 'ready' ORDER BY c.created_at, c.id",
                     {project.id.rawValue, *id, *id})) {
                // resize guards against short rows. A row with a null id or kind is skipped rather
                // than failing the history, and kinds other than the three below are ignored.
                cut.resize(2);
                if (!cut[0] || !cut[1]) continue;
                CutVariantID cutID(std::move(*cut[0]));
                if (*cut[1] == "ai_clean") cleanCuts.push_back(cutID);
                if (*cut[1] == "ai_story") entry.storyCutIDs.push_back(cutID);
                if (*cut[1] == "creator") entry.creatorCutIDs.push_back(cutID);
            }
            // With several ready clean cuts, the earliest by created_at then id becomes the
            // entry's clean cut. Example: a run whose stage succeeded but whose ai_clean cut is
            // not yet ready lists no clean cut and shows awaiting_clean_cut.
            if (!cleanCuts.empty()) {
                entry.status = AnalysisHistoryStatus::ready;
                entry.cleanCutID = cleanCuts.front();
            } else {
                entry.status = stageStatus(run["status"]);
            }
            const SQLiteText transcript = run["transcript_version_id"];
            const SQLiteText requestedAt = run["requested_at"];
            // A run missing its transcript or request time fails the whole history, not just its
            // own entry; the correction revision stays optional.
            if (!transcript || !requestedAt) invalidAnalysis();
            entry.transcriptID = TranscriptVersionID(*transcript);
            entry.requestedAt = *requestedAt;
            if (const SQLiteText correction = run["correction_revision_id"]) {
                entry.correctionRevisionID = TranscriptCorrectionRevisionID(*correction);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    });
}

} // namespace morvane

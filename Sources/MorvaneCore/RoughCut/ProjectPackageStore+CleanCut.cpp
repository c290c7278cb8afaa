// Reading a stored AI cut back: nothing is handed out that no longer matches
// what was sealed.

#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/StoredRange.h"

namespace morvane {

namespace {

[[noreturn]] void invalidPlan() { throw CleanCutError(CleanCutError::Case::invalidPlan); }
[[noreturn]] void invalidAnalysis() { throw CleanCutError(CleanCutError::Case::invalidAnalysis); }

// The bounds are checked before the clip, so a row with bad times reports
// invalidPlan even when its clip is missing too.
SourceMediaRange cleanRange(const SQLiteTextRow& row) { return storedRange(row, invalidPlan, invalidAnalysis); }

// A sealed clean analysis of the project's session with a succeeded
// take-analysis stage, over a sealed transcript of its own sequence revision.
SQLiteTextRow cleanAnalysisRow(SQLiteDatabase& database, const MorvaneProject& project, const AnalysisRunID& run) {
    std::optional<SQLiteTextRow> row = database.firstNamedTextRow(
        "SELECT a.*, s.output_ref_json FROM analysis_run a\n"
        "JOIN processing_stage s ON s.analysis_run_id = a.id AND s.stage_kind = 'take_analysis' AND s.status = "
        "'succeeded'\n"
        "JOIN transcript_version v ON v.id = a.transcript_version_id AND v.sequence_revision_id = "
        "a.sequence_revision_id\n"
        "JOIN transcription_run t ON t.id = v.transcription_run_id AND t.recording_session_id = "
        "a.recording_session_id\n"
        "WHERE a.id = ? AND a.recording_session_id = ? AND s.project_id = ?\n"
        "  AND a.run_kind IN ('clean_analysis', 'reanalysis') AND a.sealed_at IS NOT NULL AND v.sealed_at IS NOT "
        "NULL",
        {run.rawValue, project.recordingSessionID.rawValue, project.id.rawValue});
    if (!row) invalidAnalysis();
    return std::move(*row);
}

std::string requiredPlanColumn(const SQLiteTextRow& row, const char* column) {
    SQLiteText value = row[column];
    if (!value) invalidPlan();
    return std::move(*value);
}

} // namespace

std::map<std::string, CleanCutUtteranceState> cleanCutUtteranceStates(SQLiteDatabase& database,
                                                                      const std::string& cutID) {
    std::map<std::string, CleanCutUtteranceState> states;
    // 1. Every utterance of the analysed transcript.
    std::vector<std::string> utterances;
    for (auto& row : database.textRows(
             "SELECT u.id FROM utterance u JOIN analysis_run a ON a.transcript_version_id = u.transcript_version_id\n"
             "JOIN cut_variant c ON c.origin_analysis_run_id = a.id WHERE c.id = ?",
             {cutID})) {
        if (row.empty() || !row[0]) invalidAnalysis();
        utterances.push_back(*row[0]);
        states[*row[0]] = CleanCutUtteranceState::included;
    }
    // 2. Members of the take groups whose selection the cut applies.
    for (auto& row : database.textRows(
             "SELECT member.utterance_id, chosen.utterance_id AS preferred FROM cut_variant_recommendation link\n"
             "JOIN ai_recommendation r ON r.id = link.recommendation_id\n"
             "JOIN take_group_candidate member ON member.take_group_id = r.take_group_id\n"
             "JOIN take_group_candidate chosen ON chosen.id = link.selected_take_candidate_id AND "
             "chosen.take_group_id = member.take_group_id\n"
             "WHERE link.cut_variant_id = ? AND link.application_state = 'applied' AND r.recommendation_kind = "
             "'take_selection'",
             {cutID})) {
        if (row.size() < 2 || !row[0]) invalidAnalysis();
        states[*row[0]] = row[1] == row[0] ? CleanCutUtteranceState::selected : CleanCutUtteranceState::excluded;
    }
    // 3. Verified retakes the cut removes.
    for (auto& row : database.textRows(
             "SELECT t.utterance_id FROM cut_variant_recommendation l\n"
             "JOIN ai_recommendation r ON r.id=l.recommendation_id\n"
             "JOIN recommendation_target_utterance t ON t.recommendation_id=r.id\n"
             "WHERE l.cut_variant_id=? AND l.application_state='applied'\n"
             "  AND r.recommendation_kind='clean_exclusion' AND r.reason_code='verified_local_retake'",
             {cutID})) {
        if (row.empty() || !row[0]) invalidAnalysis();
        states[*row[0]] = CleanCutUtteranceState::excluded;
    }
    // 4.
    std::vector<SourceMediaRange> kept;
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT source_clip_id,source_start_us AS start_us,source_end_us AS end_us FROM cut_variant_segment "
             "WHERE cut_variant_id=? ORDER BY ordinal",
             {cutID})) {
        kept.push_back(cleanRange(row));
    }
    if (utterances.empty()) return states;
    // 5. An utterance none of whose source time is kept is removed, whatever
    // the recommendations said. One prepared statement serves every utterance.
    for (const std::string& utterance : utterances) {
        std::vector<SourceMediaRange> ranges;
        for (const SQLiteTextRow& row : database.namedTextRows(
                 "SELECT source_clip_id,start_us,end_us FROM utterance_source_range WHERE utterance_id=? ORDER BY "
                 "range_ordinal",
                 {utterance})) {
            ranges.push_back(cleanRange(row));
        }
        if (ranges.empty()) continue;
        if (CreatorRangePlan::inclusion(ranges, kept) == UtteranceInclusion::excluded) {
            states[utterance] = CleanCutUtteranceState::excluded;
        }
    }
    return states;
}

CleanCutSnapshot cleanCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const CutVariantID& id) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // 3.
        std::optional<SQLiteTextRow> cut = database.firstNamedTextRow(
            "SELECT * FROM cut_variant WHERE id = ? AND project_id = ? AND variant_kind = 'ai_clean' AND "
            "lifecycle_status = 'ready' AND sealed_at IS NOT NULL",
            {id.rawValue, project.id.rawValue});
        if (!cut) invalidPlan();
        const std::string runID = requiredPlanColumn(*cut, "origin_analysis_run_id");
        const std::string sealedAt = requiredPlanColumn(*cut, "sealed_at");
        const auto storedDuration = parseInt64(requiredPlanColumn(*cut, "resolved_duration_us"));
        if (!storedDuration) invalidPlan();
        const std::string storedHash = requiredPlanColumn(*cut, "resolved_plan_hash");

        // 4-5.
        const SQLiteTextRow run = cleanAnalysisRow(database, project, AnalysisRunID(runID));
        const SQLiteText sequenceID = run["sequence_revision_id"];
        if (!sequenceID) invalidAnalysis();
        const RecordingSequence sequence = readSequence(database, project, SequenceRevisionID(*sequenceID));

        // 6. Every segment must belong to the current plan revision before any
        // is read.
        const auto segments = database.namedTextRows(
            "SELECT source_clip_id, source_start_us AS start_us, source_end_us AS end_us, plan_revision FROM "
            "cut_variant_segment WHERE cut_variant_id = ? ORDER BY ordinal",
            {id.rawValue});
        const SQLiteText revision = (*cut)["state_revision"];
        for (const SQLiteTextRow& segment : segments) {
            if (segment["plan_revision"] != revision) invalidPlan();
        }
        std::vector<SourceMediaRange> ranges;
        ranges.reserve(segments.size());
        for (const SQLiteTextRow& segment : segments) ranges.push_back(cleanRange(segment));

        // 7. The identity is compared as exact text: a hash in other letters
        // is another plan.
        const CutPlanIdentity identity = CleanCutPlan::identify(ranges, sequence);
        if (identity.duration != *storedDuration || identity.hash != storedHash) invalidPlan();

        // 8.
        CleanCutSnapshot snapshot;
        snapshot.id = id;
        snapshot.analysisRunID = AnalysisRunID(runID);
        snapshot.ranges = std::move(ranges);
        snapshot.durationUS = *storedDuration;
        snapshot.planHash = storedHash;
        snapshot.sealedAt = sealedAt;
        snapshot.utteranceStates = cleanCutUtteranceStates(database, id.rawValue);
        return snapshot;
    });
}

} // namespace morvane

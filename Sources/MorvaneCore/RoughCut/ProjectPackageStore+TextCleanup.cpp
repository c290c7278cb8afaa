// The lasting form of an AI Rough Cut: the run's evidence, the sealed cut
// with its segments and the project's pointers.

#include "MorvaneCore/RoughCut/ProjectPackageStore+TextCleanup.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"
#include "MorvaneCore/RoughCut/ProjectTextCleanupCoordinator.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using nlohmann::json;

// Every TakeAnalysisError raised in this file goes through here, so each guard reads as one
// condition and one case.
[[noreturn]] void fail(TakeAnalysisError::Case kase) { throw TakeAnalysisError(kase); }

// Matches the run's take_analysis stage only while its status is still 'running'; a stage that
// already succeeded, failed or was cancelled yields no row.
constexpr const char* kRunningStage =
    "SELECT * FROM processing_stage WHERE project_id=? AND analysis_run_id=? AND stage_kind='take_analysis' AND "
    "status='running'";

SQLiteTextRow runningStage(SQLiteDatabase& database, const MorvaneProject& project, const AnalysisRunID& run) {
    // Only the first matching row is used; when none matches, the generic SQLite error is thrown,
    // which is the "Expected one SQLite row" failure the header describes for a run that is not
    // running.
    std::optional<SQLiteTextRow> row = database.firstNamedTextRow(kRunningStage, {project.id.rawValue, run.rawValue});
    if (!row) throw SQLiteDatabaseError("Expected one SQLite row");
    return std::move(*row);
}

// Whether the project still points at the sequence, transcript and
// correction revision the input was made from.
bool pointsAt(const SQLiteTextRow& state, const TakeAnalysisInput& input) {
    // Without a correction revision this stays unset, so it matches only a state whose correction
    // column is unset as well.
    SQLiteText correction;
    if (input.correctionRevisionID) correction = input.correctionRevisionID->rawValue;
    // All three must still match; a sequence, transcript or correction saved after the run opened
    // makes the completion fail.
    return state["current_sequence_revision_id"] == input.sequenceID.rawValue &&
           state["current_transcript_version_id"] == input.transcriptID.rawValue &&
           state["current_correction_revision_id"] == correction;
}

// The body of the completion, inside its write transaction; gives the new
// cut's id.
CutVariantID writeCompletion(const ProjectPackageStore& store, const MorvaneProject& project, SQLiteDatabase& database,
                             const TakeAnalysisInput& input, const TextCleanupResponse& response) {
    // 1-2.
    const SQLiteTextRow state = projectStateRow(database, project);
    // Checked before anything is written, so a project that has moved on gets no stage update,
    // seal or cut.
    if (!pointsAt(state, input)) fail(TakeAnalysisError::Case::invalidContext);

    // 3-4.
    const SQLiteTextRow stage = runningStage(database, project, input.runID);
    // The evidence object stored when the run opened; any failure to read it as an object is
    // reported as invalidContext.
    json evidence = stageEvidenceObject(stage["output_ref_json"], TakeAnalysisError::Case::invalidContext);
    const json* storedInput = member(evidence, "input");
    if (!storedInput) fail(TakeAnalysisError::Case::invalidContext);
    // The caller's input must equal the one stored at open time and carry the coordinator's
    // configuration, so a take-analysis run opened with another configuration cannot be completed
    // into a rough cut here.
    if (decodeTakeAnalysisInput(*storedInput) != input ||
        input.configuration != ProjectTextCleanupCoordinator::configuration()) {
        fail(TakeAnalysisError::Case::invalidContext);
    }

    // 5-8.
    const TranscriptReviewSnapshot review = transcriptReview(database, project, state);
    // The transcript's non-speech context spans are handed to the build as protected context, so
    // that footage is kept in the cut.
    std::vector<SourceMediaRange> context;
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT source_clip_id,start_us,end_us FROM non_speech_context_span WHERE transcript_version_id=?",
             {input.transcriptID.rawValue})) {
        context.push_back(creatorReadRange(row));
    }
    // Built inside the write transaction from the same review snapshot the state check used; its
    // errors end the completion before any row is written.
    const TextCleanupApplication application =
        TextCleanupApplication::build(response, input, review.sequence, context, review.rows);
    // The duration and hash computed here are stored on the cut row as resolved_duration_us and
    // resolved_plan_hash.
    const CutPlanIdentity identity = CleanCutPlan::identify(application.ranges, review.sequence);

    // 9.
    const std::string now = store.nowText();
    // The cut id is lowercase, while the segment and stage ids written below are uppercase.
    const CutVariantID cut(newUUIDString(UUIDCase::lower));

    // 10-12.
    json diagnostics = json::array();
    // Each review issue becomes a plain "Needs review: " string; the coded issues themselves are
    // kept in cleanupApplication.
    for (const TextCleanupReviewIssue& issue : application.issues) diagnostics.push_back("Needs review: " + issue.reason);
    evidence["cleanupResponse"] = encodeTextCleanupResponse(response);
    evidence["cleanupApplication"] = encodeTextCleanupApplication(application);
    // Stored as an empty list: a text-cleanup run produces no take hypotheses.
    evidence["hypotheses"] = json::array();
    evidence["diagnostics"] = std::move(diagnostics);
    database.execute(
        "UPDATE processing_stage SET status='succeeded',progress=1,output_ref_json=?,completed_at=?,updated_at=? "
        "WHERE id=?",
        {takeJSON(evidence), now, now, stage["id"]});
    // The IS NULL guard keeps an earlier seal time if the run was already sealed.
    database.execute("UPDATE analysis_run SET sealed_at=? WHERE id=? AND sealed_at IS NULL", {now, input.runID.rawValue});

    // 13-15.
    database.execute(
        "INSERT INTO cut_variant(id,project_id,recording_session_id,origin_analysis_run_id,variant_kind,"
        "lifecycle_status,display_name,state_revision,resolved_duration_us,resolved_plan_hash,created_at,updated_at,"
        "sealed_at)\nVALUES (?,?,?,?,'ai_clean','ready','AI Rough Cut',0,?,?,?,?,?)",
        {cut.rawValue, project.id.rawValue, project.recordingSessionID.rawValue, input.runID.rawValue,
         decimalText(identity.duration), identity.hash, now, now, now});
    // One segment per range in plan order: ordinal is the range's position, plan_revision is 0 and
    // every semantic_kind is 'other'.
    for (size_t ordinal = 0; ordinal < application.ranges.size(); ++ordinal) {
        const SourceMediaRange& range = application.ranges[ordinal];
        database.execute(
            "INSERT INTO cut_variant_segment(id,cut_variant_id,ordinal,plan_revision,source_clip_id,source_start_us,"
            "source_end_us,semantic_kind,created_at,updated_at) VALUES (?,?,?,0,?,?,?,'other',?,?)",
            {newUUIDString(UUIDCase::upper), cut.rawValue, decimalText(static_cast<int64_t>(ordinal)),
             range.sourceClipID.rawValue, decimalText(range.startUS), decimalText(range.endUS), now, now});
    }
    // A second stage, created already succeeded, records which cut this run produced and under
    // which policy version.
    database.execute(
        "INSERT INTO processing_stage(id,project_id,analysis_run_id,stage_kind,status,progress,output_ref_json,"
        "created_at,started_at,completed_at,updated_at) VALUES (?,?,?,'clean_cut_generation','succeeded',1,?,?,?,?,?)",
        {newUUIDString(UUIDCase::upper), project.id.rawValue, input.runID.rawValue,
         takeJSON(json{{"cutID", cut.rawValue}, {"policy", TextCleanupApplication::version}}), now, now, now, now});

    // 16.
    database.execute(
        "UPDATE project_state SET current_analysis_run_id=?,current_ai_clean_cut_id=?,current_ai_story_cut_id=NULL,"
        "updated_at=? WHERE project_id=?",
        {input.runID.rawValue, cut.rawValue, now, project.id.rawValue});
    // The id leaves the transaction so completeTextCleanup can read the sealed cut back
    // afterwards.
    return cut;
}

// What a saved input must share with the new run's input; the run id, the
// configuration and the eligible pairs may differ.
bool sameContext(const TakeAnalysisInput& saved, const TakeAnalysisInput& current) {
    // Everything the answer was made from must match; for example, a saved answer made before a
    // correction was saved fails here because correctionRevisionID differs.
    return saved.sequenceID == current.sequenceID && saved.transcriptID == current.transcriptID &&
           saved.correctionRevisionID == current.correctionRevisionID && saved.utterances == current.utterances &&
           saved.unresolvedClipOrdinals == current.unresolvedClipOrdinals &&
           saved.uncertainAlignmentUtteranceIDs == current.uncertainAlignmentUtteranceIDs;
}

} // namespace

TakeAnalysisInput beginTextCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL) {
    const TranscriptReviewSnapshot review = transcriptReview(store, packageURL);
    // A request is built only when corrections exist; otherwise none is passed and the run
    // analyzes the recognized text.
    std::optional<CorrectedTextAnalysisRequest> request;
    if (review.correctionRevisionID) request = CorrectedTextAnalysisRequest{review.transcriptID, review.correctionRevisionID};
    return beginTakeAnalysis(store, packageURL, ProjectTextCleanupCoordinator::configuration(), request);
}

void recordTextCleanupRaw(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const AnalysisRunID& run, std::string_view raw) {
    // The raw answer is written in its own write transaction, separate from the completion.
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const SQLiteTextRow stage = runningStage(database, project, run);
        json evidence = stageEvidenceObject(stage["output_ref_json"], TakeAnalysisError::Case::invalidState);
        // Overwrites any earlier raw answer stored under the same key.
        evidence["cleanupRawResponse"] = TextComparison::wellFormedUTF8(raw);
        // The stage's updated_at keeps its value: only the evidence changes.
        database.execute("UPDATE processing_stage SET output_ref_json=? WHERE id=?", {takeJSON(evidence), stage["id"]});
    });
}

CleanCutSnapshot completeTextCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                     const TakeAnalysisInput& input, const TextCleanupResponse& response) {
    // The write transaction returns only the new cut's id.
    const CutVariantID cut = store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        return writeCompletion(store, project, database, input, response);
    });
    // The snapshot comes from cleanCut's own read after the write has ended, with its own
    // re-checks.
    return cleanCut(store, packageURL, cut);
}

CleanCutSnapshot importTextCleanup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                   const TakeAnalysisInput& savedInput, const TextCleanupResponse& response,
                                   std::string_view raw, const std::vector<AnalysisRequestUsage>& usage) {
    // The run is opened before the try; if opening throws, no run exists and nothing needs ending.
    const TakeAnalysisInput input = beginTextCleanup(store, packageURL);
    // Every step after the run opened is covered, so any failure ends the run as failed (never
    // cancelled) and the error is rethrown.
    try {
        // A context mismatch throws into the catch below, so the freshly opened run is ended as
        // failed.
        if (!sameContext(savedInput, input)) fail(TakeAnalysisError::Case::invalidContext);
        // The saved raw answer and each usage record are stored as separate writes, in this order,
        // before the completion.
        recordTextCleanupRaw(store, packageURL, input.runID, raw);
        for (const AnalysisRequestUsage& record : usage) {
            recordAnalysisUsage(store, packageURL, input.runID, "take_analysis", record);
        }
        return completeTextCleanup(store, packageURL, input, response);
    } catch (...) {
        // A failure to end the run replaces the import's error.
        failTakeAnalysis(store, packageURL, input.runID, /*cancelled=*/false);
        throw;
    }
}

std::optional<TextCleanupApplication> textCleanupReview(const ProjectPackageStore& store,
                                                        const std::filesystem::path& packageURL,
                                                        const CutVariantID& cutID) {
    const MorvaneProject project = store.read(packageURL);
    // Opened read-only on the package's database file, without a transaction.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    const EditingCutContext context = editingCutContext(database, project, cutID);
    // Only the succeeded take_analysis stage of the run behind the cut is read; without one there
    // is nothing to review.
    const std::optional<SQLiteTextRow> stage = database.firstNamedTextRow(
        "SELECT output_ref_json FROM processing_stage WHERE analysis_run_id=? AND stage_kind='take_analysis' AND "
        "status='succeeded'",
        {context.snapshot.analysisRunID.rawValue});
    // A missing stage, column or key gives nothing rather than an error; only a cleanupApplication
    // that is present reaches the decoder and can throw.
    if (!stage) return std::nullopt;
    const SQLiteText text = (*stage)["output_ref_json"];
    if (!text) return std::nullopt;
    // Fragments are allowed so that a scalar top-level value parses and is then turned away by the
    // object check.
    const json evidence = parseJSON(*text, JSONReadOptions{.allowFragments = true});
    if (!evidence.is_object()) return std::nullopt;
    const json* application = member(evidence, "cleanupApplication");
    if (!application) return std::nullopt;
    return decodeTextCleanupApplication(*application);
}

} // namespace morvane

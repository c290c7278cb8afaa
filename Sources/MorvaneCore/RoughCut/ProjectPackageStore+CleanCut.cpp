// Reading a stored AI cut back: nothing is handed out that no longer matches
// what was sealed.

#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/StoredRange.h"
#include "MorvaneCore/TakeAnalysis/PassageTakes.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisPolicy.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {

// Errors about the cut's own rows and segment times use invalidPlan. Errors about the analysis run
// and the inputs it recorded use invalidAnalysis.
[[noreturn]] void invalidPlan() { throw CleanCutError(CleanCutError::Case::invalidPlan); }
[[noreturn]] void invalidAnalysis() { throw CleanCutError(CleanCutError::Case::invalidAnalysis); }

// The bounds are checked before the clip, so a row with bad times reports
// invalidPlan even when its clip is missing too.
SourceMediaRange cleanRange(const SQLiteTextRow& row) { return storedRange(row, invalidPlan, invalidAnalysis); }

// A sealed clean analysis of the project's session with a succeeded
// take-analysis stage, over a sealed transcript of its own sequence revision.
SQLiteTextRow cleanAnalysisRow(SQLiteDatabase& database, const MorvaneProject& project, const AnalysisRunID& run) {
    // The joins require a succeeded take-analysis stage, a transcript built on the run's own
    // sequence revision, and a transcription run of the same session. The row carries the stage's
    // output_ref_json as the analysis evidence.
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
    // If the run is unknown, unsealed, of another kind or session, or any join fails, the result
    // is the same invalidAnalysis.
    if (!row) invalidAnalysis();
    return std::move(*row);
}

std::string requiredAnalysisColumn(const SQLiteTextRow& row, const char* column) {
    SQLiteText value = row[column];
    if (!value) invalidAnalysis();
    return std::move(*value);
}

// A stored number equal to the value it was written from, exactly.
void requireNumber(const SQLiteText& text, double expected) {
    // The text is decoded and compared with `!=` as doubles, so there is no tolerance. Null or
    // unparsable text also fails.
    const auto value = decimalNumber(text);
    if (!value || *value != expected) invalidAnalysis();
}

struct CleanCutInputs {
    RecordingSequence sequence;
    std::vector<ReviewUtterance> utterances;
    std::vector<ReviewContextSpan> context;
};

// The function collects the run's sequence, the transcript's utterances in ordinal order with
// their source ranges, and its non-speech spans. These are the inputs for building the plan.
CleanCutInputs cleanCutInputs(SQLiteDatabase& database, const MorvaneProject& project, const SQLiteTextRow& analysis) {
    CleanCutInputs inputs;
    inputs.sequence =
        readSequence(database, project, SequenceRevisionID(requiredAnalysisColumn(analysis, "sequence_revision_id")));
    const std::string transcript = requiredAnalysisColumn(analysis, "transcript_version_id");
    for (auto& row : database.textRows(
             "SELECT id, recognized_text FROM utterance WHERE transcript_version_id = ? ORDER BY ordinal",
             {transcript})) {
        // Resizing to two columns makes a short row read as missing values instead of being
        // indexed out of range.
        row.resize(2);
        if (!row[0] || !row[1]) invalidAnalysis();
        ReviewUtterance utterance{std::move(*row[0]), std::move(*row[1]), {}, {}};
        for (const SQLiteTextRow& range : database.namedTextRows(
                 "SELECT source_clip_id, start_us, end_us FROM utterance_source_range WHERE utterance_id = ? ORDER BY "
                 "range_ordinal",
                 {utterance.id})) {
            utterance.ranges.push_back(cleanRange(range));
        }
        inputs.utterances.push_back(std::move(utterance));
    }
    for (const SQLiteTextRow& span : database.namedTextRows(
             "SELECT * FROM non_speech_context_span WHERE transcript_version_id = ?", {transcript})) {
        const SQLiteText id = span["id"];
        if (!id) invalidAnalysis();
        // A null or any other display status counts as not shown.
        inputs.context.push_back({*id, cleanRange(span), span["display_status"] == "shown"});
    }
    return inputs;
}

// Makes the run's cut the project's current AI clean cut when the run is the
// newest with a ready one for the current sequence and transcript.
void activateCleanCut(SQLiteDatabase& database, const MorvaneProject& project, const SQLiteTextRow& analysis,
                      const CutVariantID& cut, const std::string& now) {
    const std::vector<SQLiteText> state = database.textRow(
        "SELECT current_sequence_revision_id, current_transcript_version_id FROM project_state WHERE project_id = ?",
        {project.id.rawValue}, 2);
    // If the project has moved on to another sequence or transcript, its state is left alone. The
    // cut stays stored but does not become current.
    if (state[0] != analysis["sequence_revision_id"] || state[1] != analysis["transcript_version_id"]) return;
    // This picks the newest sealed run with a ready, sealed AI clean cut on the same sequence and
    // transcript. Ties on request time go to the larger id, so between "a1" and "b2" requested at
    // the same moment, "b2" wins.
    const std::optional<SQLiteTextRow> newest = database.firstNamedTextRow(
        "SELECT a.id FROM analysis_run a JOIN cut_variant c ON c.origin_analysis_run_id = a.id\n"
        "WHERE a.recording_session_id = ? AND a.sequence_revision_id = ? AND a.transcript_version_id = ?\n"
        "  AND a.sealed_at IS NOT NULL AND a.run_kind IN ('clean_analysis', 'reanalysis')\n"
        "  AND c.variant_kind = 'ai_clean' AND c.lifecycle_status = 'ready' AND c.sealed_at IS NOT NULL\n"
        "ORDER BY julianday(a.requested_at) DESC, a.id DESC LIMIT 1",
        {project.recordingSessionID.rawValue, analysis["sequence_revision_id"], analysis["transcript_version_id"]});
    // A newer run that already has a ready cut keeps its cut current. An older run that is
    // materialised later does not displace it.
    if (!newest || (*newest)["id"] != analysis["id"]) return;
    // The story cut survives only while the current run stays the same.
    database.execute(
        "UPDATE project_state SET current_analysis_run_id = ?, current_ai_clean_cut_id = ?,\n"
        "  current_ai_story_cut_id = CASE WHEN current_analysis_run_id = ? THEN current_ai_story_cut_id ELSE NULL "
        "END,\n  updated_at = ? WHERE project_id = ?",
        {analysis["id"], cut.rawValue, analysis["id"], now, project.id.rawValue});
}

std::string requiredPlanColumn(const SQLiteTextRow& row, const char* column) {
    SQLiteText value = row[column];
    if (!value) invalidPlan();
    return std::move(*value);
}

} // namespace

// The map is built in layers, and each later step overwrites the earlier ones. Transcript
// utterances start as included. Applied take selections mark the chosen utterance as selected and
// the rest as excluded. Applied verified-retake exclusions mark their utterances as excluded.
// Finally, any utterance whose source time the segments drop entirely becomes excluded.
std::map<std::string, CleanCutUtteranceState> cleanCutUtteranceStates(SQLiteDatabase& database,
                                                                      const std::string& cutID) {
    std::map<std::string, CleanCutUtteranceState> states;
    // 1. Every utterance of the analysed transcript.
    std::vector<std::string> utterances;
    for (auto& row : database.textRows(
             "SELECT u.id FROM utterance u JOIN analysis_run a ON a.transcript_version_id = u.transcript_version_id\n"
             "JOIN cut_variant c ON c.origin_analysis_run_id = a.id WHERE c.id = ?",
             {cutID})) {
        // Row width and null are checked because textRows returns positional columns.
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
        // A null preferred column never equals the member, so that member is excluded. For group
        // [u1, u2] with u2 chosen, the result is u1 excluded and u2 selected.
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
        // This overrides a selected state from step 2, because the retake exclusion is applied
        // later.
        states[*row[0]] = CleanCutUtteranceState::excluded;
    }
    // 4.
    std::vector<SourceMediaRange> kept;
    // The cut's kept segments are read in ordinal order. Bad times or a missing clip fail here,
    // even when the transcript has no utterances.
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT source_clip_id,source_start_us AS start_us,source_end_us AS end_us FROM cut_variant_segment "
             "WHERE cut_variant_id=? ORDER BY ordinal",
             {cutID})) {
        kept.push_back(cleanRange(row));
    }
    // With no utterances there is nothing to test against the kept segments. States from steps 2
    // and 3 are still returned.
    if (utterances.empty()) return states;
    // 5. An utterance none of whose source time is kept is removed, whatever
    // the recommendations said. Every utterance's ranges come in one read and
    // are checked line by line, in utterance order.
    // By position: utterance, clip, start, end.
    std::unordered_map<std::string, std::vector<std::vector<SQLiteText>>> rangeRows;
    // The query is ordered by utterance id rather than transcript order, so the rows are grouped
    // in a map and then visited in the order of step 1.
    for (auto& row : database.textRows(
             "SELECT r.utterance_id,r.source_clip_id,r.start_us,r.end_us FROM utterance_source_range r\n"
             "JOIN utterance u ON u.id=r.utterance_id JOIN analysis_run a ON a.transcript_version_id=u.transcript_version_id\n"
             "JOIN cut_variant c ON c.origin_analysis_run_id=a.id WHERE c.id=? ORDER BY r.utterance_id,r.range_ordinal",
             {cutID})) {
        // Rows of the wrong width or with a null utterance id are dropped here rather than
        // failing. Null times in kept rows fail later, in storedRange.
        if (row.size() == 4 && row[0]) rangeRows[*row[0]].push_back(std::move(row));
    }
    // The index over the kept ranges is built once and queried for each utterance.
    const CreatorRangePlan::InclusionIndex plan(kept);
    for (const std::string& utterance : utterances) {
        const auto found = rangeRows.find(utterance);
        // An utterance with no stored ranges keeps its state from steps 1 to 3.
        if (found == rangeRows.end()) continue;
        std::vector<SourceMediaRange> ranges;
        ranges.reserve(found->second.size());
        for (const auto& row : found->second) {
            // Columns 1 to 3 are the clip, start and end, matching the SELECT order above.
            ranges.push_back(storedRange(row[1], row[2], row[3], invalidPlan, invalidAnalysis));
        }
        // Only a fully excluded result overrides the earlier state. Any other inclusion result
        // leaves it as it was.
        if (plan.inclusion(ranges) == UtteranceInclusion::excluded) {
            states[utterance] = CleanCutUtteranceState::excluded;
        }
    }
    return states;
}

// Inside one read transaction, the function loads a ready, sealed AI clean cut and checks its run
// again. It requires every segment to carry the cut's state revision, then recomputes the plan's
// duration and hash from the segments and the run's sequence. Nothing is returned unless both
// match the sealed values.
CleanCutSnapshot cleanCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const CutVariantID& id) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // 3.
        std::optional<SQLiteTextRow> cut = database.firstNamedTextRow(
            "SELECT * FROM cut_variant WHERE id = ? AND project_id = ? AND variant_kind = 'ai_clean' AND "
            "lifecycle_status = 'ready' AND sealed_at IS NOT NULL",
            {id.rawValue, project.id.rawValue});
        // A cut of another project, another kind, not ready, or unsealed is reported the same as a
        // missing one.
        if (!cut) invalidPlan();
        const std::string runID = requiredPlanColumn(*cut, "origin_analysis_run_id");
        const std::string sealedAt = requiredPlanColumn(*cut, "sealed_at");
        // Non-integer duration text is a plan error, not an analysis error.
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
        // Both values are compared as text. A cut with no segments passes this check and still has
        // to match its identity below.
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
        // A cut whose segments were changed after sealing, or whose sequence now resolves
        // differently, gives another duration or hash and fails here.
        if (identity.duration != *storedDuration || identity.hash != storedHash) invalidPlan();

        // 8.
        CleanCutSnapshot snapshot;
        snapshot.id = id;
        snapshot.analysisRunID = AnalysisRunID(runID);
        snapshot.ranges = std::move(ranges);
        snapshot.durationUS = *storedDuration;
        snapshot.planHash = storedHash;
        snapshot.sealedAt = sealedAt;
        // Utterance states are derived fresh in the same transaction rather than read from a
        // stored list.
        snapshot.utteranceStates = cleanCutUtteranceStates(database, id.rawValue);
        return snapshot;
    });
}

// The function checks the run's stored evidence against the run row, against the corrected
// transcript text, and against every stored recommendation row. It re-derives decisions with
// TakeAnalysisPolicy and returns one application per decision, plus the utterance ids of
// non-selection recommendations.
CleanCutApplications cleanCutApplications(SQLiteDatabase& database, const SQLiteTextRow& analysis,
                                          const std::vector<ReviewUtterance>& utterances) {
    // 1.
    const SQLiteText evidenceText = analysis["output_ref_json"];
    if (!evidenceText) invalidAnalysis();
    // There are no fragment options here, so evidence that is not JSON fails in the reader.
    const TakeAnalysisEvidence evidence = decodeTakeAnalysisEvidence(parseJSON(*evidenceText));
    const TakeAnalysisInput& input = evidence.input;

    // 2. A re-analysis must have sent exactly the corrected text.
    if (analysis["run_kind"] == "reanalysis") {
        const SQLiteText revision = analysis["correction_revision_id"];
        // An absent revision becomes a null SQLiteText, so a re-analysis passes when both sides
        // are absent or when both name the same revision.
        const SQLiteText sent = input.correctionRevisionID ? SQLiteText(input.correctionRevisionID->rawValue) : std::nullopt;
        if (sent != revision) invalidAnalysis();
        const std::map<std::string, std::string> overlays =
            transcriptOverlays(database, input.transcriptID.rawValue, revision);
        std::unordered_map<std::string, const std::string*> texts;
        for (const ReviewUtterance& utterance : utterances) {
            const auto corrected = overlays.find(utterance.id);
            // The pointers refer to `overlays` and `utterances`, both of which outlive the loop
            // below. A corrected text takes precedence over the recognized one.
            texts[utterance.id] = corrected != overlays.end() ? &corrected->second : &utterance.text;
        }
        for (const TakeAnalysisUtterance& utterance : input.utterances) {
            const auto known = texts.find(utterance.id);
            // For example, if u1 was recognized as "hello" and corrected to "hello there", the
            // input must have sent "hello there".
            if (known == texts.end() || *known->second != utterance.text) invalidAnalysis();
        }
    }

    // 3-6.
    input.configuration.validate();
    // Every identifying column of the run row must equal what the evidence says was sent.
    if (analysis["id"] != input.runID.rawValue || analysis["sequence_revision_id"] != input.sequenceID.rawValue ||
        analysis["transcript_version_id"] != input.transcriptID.rawValue ||
        analysis["analysis_configuration_version"] != input.configuration.version ||
        analysis["model_provider"] != input.configuration.provider ||
        analysis["model_name"] != input.configuration.model) {
        invalidAnalysis();
    }
    std::set<std::string> inputIDs;
    std::vector<std::string> orderedIDs;
    for (const TakeAnalysisUtterance& utterance : input.utterances) {
        // A duplicated utterance id in the input fails here.
        if (!inputIDs.insert(utterance.id).second) invalidAnalysis();
        orderedIDs.push_back(utterance.id);
        // A negative first clip ordinal, or a first ordinal after the last, fails.
        if (utterance.firstClipOrdinal < 0 || utterance.firstClipOrdinal > utterance.lastClipOrdinal) invalidAnalysis();
    }
    std::set<std::string> givenIDs;
    for (const ReviewUtterance& utterance : utterances) givenIDs.insert(utterance.id);
    // Only the sets of ids are compared, so a differing order still passes. Evidence without
    // hypotheses fails.
    if (inputIDs != givenIDs || !evidence.hypotheses) invalidAnalysis();

    // 7-8.
    const std::vector<TakeAnalysisDecision> decisions = TakeAnalysisPolicy::decisions(*evidence.hypotheses, input);
    const std::vector<SQLiteTextRow> recommendations = database.namedTextRows(
        "SELECT * FROM ai_recommendation WHERE analysis_run_id = ? ORDER BY recommendation_ordinal",
        {input.runID.rawValue});
    // A missing or extra recommendation row fails here, before any row is compared.
    if (recommendations.size() != decisions.size()) invalidAnalysis();

    // 9. Every stored row must repeat what the policy derives now.
    CleanCutApplications result;
    for (size_t index = 0; index < decisions.size(); ++index) {
        const SQLiteTextRow& recommendation = recommendations[index];
        const TakeAnalysisDecision& decision = decisions[index];
        const TakeHypothesis& hypothesis = decision.hypothesis;
        const std::string id = requiredAnalysisColumn(recommendation, "id");
        // The stored details must decode to exactly the hypothesis the policy used.
        if (decodeTakeHypothesis(parseJSON(requiredAnalysisColumn(recommendation, "details_json"))) != hypothesis) {
            invalidAnalysis();
        }
        const bool selection = decision.kind == TakeRecommendationKind::takeSelection;
        if (recommendation["recommendation_kind"] != rawValue(decision.kind)) invalidAnalysis();
        requireNumber(recommendation["confidence"], hypothesis.confidence);

        std::vector<std::string> targets;
        std::vector<SQLiteText> roles;
        for (auto& target : database.textRows(
                 "SELECT utterance_id, target_role FROM recommendation_target_utterance WHERE recommendation_id = ? "
                 "ORDER BY target_ordinal",
                 {id})) {
            // A null target utterance is skipped, which shortens `targets` so that it no longer
            // matches the hypothesis. Every target's role is still collected.
            target.resize(2);
            if (target[0]) targets.push_back(*target[0]);
            roles.push_back(target[1]);
        }
        if (targets != hypothesis.utteranceIDs) invalidAnalysis();
        const char* role = selection ? "candidate" : "possible_alternative";
        // Every target role must be "candidate" for a selection and "possible_alternative"
        // otherwise. A null role also fails.
        if (std::any_of(roles.begin(), roles.end(), [&](const SQLiteText& stored) { return stored != role; })) {
            invalidAnalysis();
        }

        if (selection) {
            const SQLiteText group = recommendation["take_group_id"];
            if (!group || !hypothesis.preferredUtteranceID) invalidAnalysis();
            if (recommendation["recommended_action"] != "select_take" || recommendation["severity"] != "mechanical") {
                invalidAnalysis();
            }
            // The take group must belong to this run and transcript, not just exist.
            const std::optional<SQLiteTextRow> takeGroup = database.firstNamedTextRow(
                "SELECT * FROM take_group WHERE id = ? AND analysis_run_id = ? AND transcript_version_id = ?",
                {group, input.runID.rawValue, input.transcriptID.rawValue});
            if (!takeGroup) invalidAnalysis();
            // The grouping confidence must equal the hypothesis confidence exactly, the same value
            // that was checked on the recommendation.
            requireNumber((*takeGroup)["grouping_confidence"], hypothesis.confidence);
            if (decodeTakeHypothesis(parseJSON(requiredAnalysisColumn(*takeGroup, "progression_evidence_json"))) !=
                hypothesis) {
                invalidAnalysis();
            }
            const std::vector<SQLiteTextRow> candidates = database.namedTextRows(
                "SELECT id, utterance_id, semantic_similarity FROM take_group_candidate WHERE take_group_id = ? ORDER "
                "BY candidate_ordinal",
                {group});
            std::vector<SQLiteText> members;
            for (const SQLiteTextRow& candidate : candidates) {
                members.push_back(candidate["utterance_id"]);
                // Every candidate row must carry the hypothesis's single semantic-similarity
                // value.
                requireNumber(candidate["semantic_similarity"], hypothesis.semanticSimilarity);
            }
            // Candidates in candidate_ordinal order must list exactly the hypothesis's utterances
            // in the same order.
            if (members != std::vector<SQLiteText>(hypothesis.utteranceIDs.begin(), hypothesis.utteranceIDs.end())) {
                invalidAnalysis();
            }
            // The chosen candidate is the one whose utterance is the preferred one. Its row id is
            // what the cut records as selected.
            const auto chosen = std::find_if(candidates.begin(), candidates.end(), [&](const SQLiteTextRow& candidate) {
                return candidate["utterance_id"] == *hypothesis.preferredUtteranceID;
            });
            if (chosen == candidates.end()) invalidAnalysis();
            const std::string chosenID = requiredAnalysisColumn(*chosen, "id");
            const auto scores = database.textRows(
                "SELECT candidate_id, recommendation_score FROM take_group_recommendation WHERE take_group_id = ?",
                {group});
            // The first row the query returns must name the chosen candidate, and its score must
            // equal the confidence.
            if (scores.empty() || scores.front().size() < 2 || scores.front()[0] != chosenID) invalidAnalysis();
            requireNumber(scores.front()[1], hypothesis.confidence);

            // Every group member except the preferred one is excluded. For [u1, u2, u3] with u2
            // preferred, the excluded set is {u1, u3}.
            CleanCutApplication application{id, chosenID, *hypothesis.preferredUtteranceID, {}, true};
            for (const std::string& utterance : hypothesis.utteranceIDs) {
                if (utterance != *hypothesis.preferredUtteranceID) application.excludedUtteranceIDs.insert(utterance);
            }
            result.applications.push_back(std::move(application));
        } else {
            // A non-selection recommendation must have no take group and must use the "suggest"
            // action.
            if (recommendation["take_group_id"] || recommendation["recommended_action"] != "suggest") invalidAnalysis();
            // For a passage, each persisted take's utterance list must equal what passageMembers
            // derives from the input's ordered ids, and the stored preference must match the
            // hypothesis.
            if (hypothesis.passage) {
                std::vector<std::vector<std::string>> stored;
                for (PersistedPassageTake& take : persistedPassageMembers(database, id)) {
                    stored.push_back(std::move(take.utteranceIDs));
                }
                if (stored != passageMembers(*hypothesis.passage, orderedIDs) ||
                    passagePreference(database, id) != hypothesis.passage->preferredCandidate) {
                    invalidAnalysis();
                }
            }
            // The utterances of every non-selection recommendation are gathered here and passed to
            // CleanCutPlan::build as protected ids.
            result.protectedIDs.insert(hypothesis.utteranceIDs.begin(), hypothesis.utteranceIDs.end());
            // Non-selection applications are recorded as not applied and carry no candidate or
            // excluded utterances.
            result.applications.push_back({id, std::nullopt, std::nullopt, {}, false});
        }
    }
    return result;
}

CleanCutSnapshot materializeCleanCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                     const AnalysisRunID& run) {
    // There is at most one AI clean cut per run. The run is checked, then an existing cut is
    // returned or a new one is built, stored and possibly activated, all in one write transaction.
    // After the commit, cleanCut reads it back, so a stored cut that fails verification throws
    // rather than being returned.
    const CutVariantID cut = store.writeTransaction(packageURL, [&](const MorvaneProject& project,
                                                                     SQLiteDatabase& database) {
        // 2. The run is checked first, also when its cut exists already.
        const SQLiteTextRow analysis = cleanAnalysisRow(database, project, run);
        // 3. Inside the write lock, so a cut another connection committed is found.
        if (const auto existing = database.firstNamedTextRow(
                "SELECT id FROM cut_variant WHERE origin_analysis_run_id = ? AND variant_kind = 'ai_clean' AND "
                "project_id = ?",
                {run.rawValue, project.id.rawValue});
            existing && (*existing)["id"]) {
            // An existing cut is returned without rebuilding, and the cleanCut read-back
            // afterwards still verifies it.
            return CutVariantID(*(*existing)["id"]);
        }
        // 4-6.
        const CleanCutInputs inputs = cleanCutInputs(database, project, analysis);
        const CleanCutApplications applications = cleanCutApplications(database, analysis, inputs.utterances);
        // The plan's duration and hash are what cleanCut later recomputes and compares against.
        const CleanCutPlan plan = CleanCutPlan::build(inputs.sequence, inputs.utterances, inputs.context,
                                                      applications.protectedIDs, applications.applications);
        // 7.
        const CutVariantID id(newUUIDString(UUIDCase::lower));
        const std::string now = store.nowText();
        // state_revision 0 matches the plan_revision 0 written on each segment below, which
        // cleanCut requires. The cut is sealed at the moment it is created.
        database.execute(
            "INSERT INTO cut_variant(id, project_id, recording_session_id, origin_analysis_run_id, variant_kind,\n"
            "  lifecycle_status, display_name, state_revision, resolved_duration_us, resolved_plan_hash, created_at, "
            "updated_at, sealed_at)\nVALUES (?, ?, ?, ?, 'ai_clean', 'ready', 'AI Clean Cut', 0, ?, ?, ?, ?, ?)",
            {id.rawValue, project.id.rawValue, project.recordingSessionID.rawValue, run.rawValue,
             decimalText(plan.durationUS), plan.hash, now, now, now});
        // Ordinals follow the plan's range order, which is the order cleanCut and
        // cleanCutUtteranceStates read them back in.
        for (size_t ordinal = 0; ordinal < plan.ranges.size(); ++ordinal) {
            const SourceMediaRange& range = plan.ranges[ordinal];
            database.execute(
                "INSERT INTO cut_variant_segment(id, cut_variant_id, ordinal, plan_revision, source_clip_id,\n"
                "  source_start_us, source_end_us, semantic_kind, created_at, updated_at)\n"
                "VALUES (?, ?, ?, 0, ?, ?, ?, 'other', ?, ?)",
                {newUUIDString(UUIDCase::upper), id.rawValue, decimalText(static_cast<int64_t>(ordinal)),
                 range.sourceClipID.rawValue, decimalText(range.startUS), decimalText(range.endUS), now, now});
        }
        // Only applied rows carry a candidate. cleanCutUtteranceStates reads just the applied
        // rows, so not-applied recommendations do not change utterance states.
        for (const CleanCutApplication& application : plan.applications) {
            database.execute(
                "INSERT INTO cut_variant_recommendation(id, cut_variant_id, recommendation_id, application_state,\n"
                "  selected_take_candidate_id, decision_source, updated_at) VALUES (?, ?, ?, ?, ?, 'ai', ?)",
                {newUUIDString(UUIDCase::upper), id.rawValue, application.recommendationID,
                 application.applied ? "applied" : "not_applied",
                 application.applied ? application.candidateID : std::nullopt, now});
        }
        // A succeeded clean-cut-generation stage is recorded with the cut id, plan hash and policy
        // name as its evidence.
        database.execute(
            "INSERT INTO processing_stage(id, project_id, analysis_run_id, stage_kind, status, progress,\n"
            "  output_ref_json, created_at, started_at, completed_at, updated_at)\n"
            "VALUES (?, ?, ?, 'clean_cut_generation', 'succeeded', 1, ?, ?, ?, ?, ?)",
            {newUUIDString(UUIDCase::upper), project.id.rawValue, run.rawValue,
             takeJSON(nlohmann::json{{"cutID", id.rawValue}, {"planHash", plan.hash}, {"policy", "whole-utterance-v1"}}),
             now, now, now, now});
        // 8.
        activateCleanCut(database, project, analysis, id, now);
        // The id leaves the transaction, and the verifying read runs only after the commit.
        return id;
    });
    // 10.
    return cleanCut(store, packageURL, cut);
}

} // namespace morvane

/*
 * Records an AI story cut in the package database in two write transactions around an outside
 * proposal step. beginStoryCut checks that the clean cut is still the project's current one, then
 * adds a child analysis run and a running stage whose JSON evidence holds the StoryCutInput. The
 * caller turns that input into a proposal, then calls completeStoryCut or failStoryCut with the
 * run id. Completion rechecks the input, then writes the cut, its segments and its section
 * recommendations, seals the run and may make the cut current. storySnapshot reads a finished cut
 * back and checks it against its run.
 */
#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/CreatorCutPersistence.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/StoryCut/StoryCutPlan.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <optional>

namespace morvane {

namespace {

[[noreturn]] void fail(StoryCutError::Case kase) { throw StoryCutError(kase); }

// The stage's id is aliased to stage_id because a.* already supplies id, so row["id"] is always
// the run. A wrong session, project or run kind, or a run without a story stage, gives no row.
constexpr const char* kStoryRunSQL =
    "SELECT a.*, s.id AS stage_id, s.status, s.input_fingerprint, s.output_ref_json FROM analysis_run a\n"
    "JOIN processing_stage s ON s.analysis_run_id = a.id AND s.stage_kind = 'story_cut_generation'\n"
    "WHERE a.id = ? AND a.recording_session_id = ? AND a.run_kind = 'story_cut_generation' AND s.project_id = ?";

// The INSERT ... SELECT copies session, sequence, transcript and correction revision from the
// clean cut's run and stores that run's id as the parent. The parent's id is bound last; if no run
// has it, no row is inserted.
constexpr const char* kInsertRunSQL =
    "INSERT INTO analysis_run(id, recording_session_id, sequence_revision_id, transcript_version_id, "
    "correction_revision_id,\n"
    "  parent_analysis_run_id, run_kind, analysis_configuration_version, model_provider, model_name, target_min_us, "
    "target_max_us, requested_at)\n"
    "SELECT ?, recording_session_id, sequence_revision_id, transcript_version_id, correction_revision_id,\n"
    "  id, 'story_cut_generation', ?, ?, ?, ?, ?, ? FROM analysis_run WHERE id = ?";

// The input_fingerprint is the clean cut's plan hash, which requireRequestedCleanCut compares
// later.
constexpr const char* kInsertStageSQL =
    "INSERT INTO processing_stage(id, project_id, analysis_run_id, stage_kind, status, progress, input_fingerprint,\n"
    "  output_ref_json, created_at, started_at, updated_at) VALUES (?, ?, ?, 'story_cut_generation', 'running', 0, ?, "
    "?, ?, ?, ?)";

constexpr const char* kInsertCutSQL =
    "INSERT INTO cut_variant(id, project_id, recording_session_id, origin_analysis_run_id, parent_cut_variant_id, "
    "variant_kind,\n"
    "  lifecycle_status, display_name, target_min_us, target_max_us, resolved_duration_us, resolved_plan_hash, "
    "created_at, updated_at, sealed_at)\n"
    "VALUES (?, ?, ?, ?, ?, 'ai_story', 'ready', 'AI Story Cut', ?, ?, ?, ?, ?, ?, ?)";

constexpr const char* kInsertSegmentSQL =
    "INSERT INTO cut_variant_segment(id, cut_variant_id, ordinal, plan_revision, source_clip_id, source_start_us, "
    "source_end_us,\n"
    "  semantic_kind, created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?, ?, 'other', ?, ?)";

constexpr const char* kInsertRecommendationSQL =
    "INSERT INTO ai_recommendation(id, analysis_run_id, recommendation_ordinal, recommendation_kind, "
    "recommended_action, severity,\n"
    "  reason_code, reason_text, contiguous_start_utterance_id, contiguous_end_utterance_id, duration_delta_us, "
    "details_json, created_at)\n"
    "VALUES (?, ?, ?, 'story_removal', 'exclude', 'editorial', ?, ?, ?, ?, ?, ?, ?)";

// Finds the newest sealed story run requested from the parent run that has a ready story cut.
// julianday compares requested_at as a time, and the run id breaks ties.
constexpr const char* kLatestStoryCutSQL =
    "SELECT c.id FROM analysis_run a JOIN cut_variant c ON c.origin_analysis_run_id = a.id AND c.variant_kind = "
    "'ai_story'\n"
    "WHERE a.parent_analysis_run_id = ? AND a.sealed_at IS NOT NULL AND c.lifecycle_status = 'ready'\n"
    "ORDER BY julianday(a.requested_at) DESC, a.id DESC LIMIT 1";

constexpr const char* kSectionsSQL =
    "SELECT r.* FROM ai_recommendation r JOIN cut_variant_recommendation l ON l.recommendation_id = r.id\n"
    "WHERE l.cut_variant_id = ? AND r.analysis_run_id = ? AND r.recommendation_kind = 'story_removal' ORDER BY "
    "r.recommendation_ordinal";

bool isBlank(const std::string& text) { return TextComparison::trimmingWhitespaceAndNewlines(text).empty(); }

// A run the story operations may still end: its stage running, unsealed.
void requireRunning(const SQLiteTextRow& run) {
    // Completion sets the stage to succeeded and seals the run, and failStoryCut moves it off
    // running. After either one, any later attempt to end the run stops here.
    if (run["status"] != "running" || run["sealed_at"]) fail(StoryCutError::Case::invalidState);
}

// The clean cut the request was made from, still as the request saw it.
void requireRequestedCleanCut(const SQLiteTextRow& run, const EditingCutSnapshot& clean) {
    // The stage's input fingerprint was set to the clean cut's plan hash at the request. An edit
    // to the clean cut since then, or a clean cut from another run, sequence or transcript, makes
    // the request stale.
    if (clean.kind != EditingCutKind::clean || run["input_fingerprint"] != clean.planHash ||
        run["parent_analysis_run_id"] != clean.analysisRunID.rawValue ||
        run["sequence_revision_id"] != clean.sequenceID.rawValue ||
        run["transcript_version_id"] != clean.transcriptID.rawValue) {
        fail(StoryCutError::Case::invalidContext);
    }
}

std::string storyExplanation(int64_t durationUS, const StoryCutInput& input, const StoryPlan& plan,
                             const StoryCutProposal& proposal) {
    // Status of the resolved duration against the target, then the proposal's text. The
    // preserved-content note is added once, at the first section that was not applied.
    std::string text = storyTargetStatusText(storyTargetStatus(durationUS, input.target)) + " " + proposal.explanation;
    for (const StoryPlanSection& section : plan.sections) {
        if (!section.applied) return text + " Some suggestions were not applied to preserve content.";
    }
    return text;
}

} // namespace

SQLiteTextRow storyRun(SQLiteDatabase& database, const MorvaneProject& project, const AnalysisRunID& runID) {
    std::optional<SQLiteTextRow> row = database.firstNamedTextRow(
        kStoryRunSQL, {runID.rawValue, project.recordingSessionID.rawValue, project.id.rawValue});
    if (!row) fail(StoryCutError::Case::invalidContext);
    return std::move(*row);
}

StoryEvidence storyEvidence(const SQLiteTextRow& row) {
    const SQLiteText text = row["output_ref_json"];
    if (!text) fail(StoryCutError::Case::invalidState);
    StoryEvidence evidence;
    // Missing or unreadable evidence, or a version other than 1, is invalid state. Only the JSON
    // reader's errors are translated.
    try {
        evidence = decodeStoryEvidence(parseJSON(*text));
    } catch (const JSONReadError&) {
        fail(StoryCutError::Case::invalidState);
    }
    if (evidence.version != 1) fail(StoryCutError::Case::invalidState);
    const StoryCutInput& input = evidence.input;
    const SQLiteText id = row["id"];
    const SQLiteText minimum = row["target_min_us"];
    const SQLiteText maximum = row["target_max_us"];
    const SQLiteText version = row["analysis_configuration_version"];
    const SQLiteText provider = row["model_provider"];
    const SQLiteText model = row["model_name"];
    // The evidence must agree with the run's own columns: its id, both target bounds compared as
    // decimal text, and the configuration's version, provider and model.
    if (!id || !minimum || !maximum || !version || !provider || !model || input.runID.rawValue != *id ||
        decimalText(input.target.minimumUS) != *minimum || decimalText(input.target.maximumUS) != *maximum ||
        input.configuration.version != *version || input.configuration.provider != *provider ||
        input.configuration.model != *model) {
        fail(StoryCutError::Case::invalidState);
    }
    // The target is judged only after the row proves consistent, so an inconsistent row reports
    // invalidState even when its target is also invalid.
    if (!input.target.isValid()) fail(StoryCutError::Case::invalidTarget);
    return evidence;
}

StoryCutSnapshot storySnapshot(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& cutID) {
    const EditingCutContext context = editingCutContext(database, project, cutID);
    // Only non-clean cuts qualify. The run recorded on the cut must be a story run, or storyRun
    // fails, and it must be both succeeded and sealed.
    if (context.snapshot.kind == EditingCutKind::clean) fail(StoryCutError::Case::invalidContext);
    const SQLiteTextRow run = storyRun(database, project, context.snapshot.analysisRunID);
    if (run["status"] != "succeeded" || !run["sealed_at"]) fail(StoryCutError::Case::invalidState);
    const StoryEvidence evidence = storyEvidence(run);
    const EditingCutContext clean = editingCutContext(database, project, evidence.input.cleanCutID);
    const SQLiteText parentRun = run["parent_analysis_run_id"];
    if (clean.snapshot.kind != EditingCutKind::clean || !parentRun ||
        *parentRun != clean.snapshot.analysisRunID.rawValue) {
        fail(StoryCutError::Case::invalidContext);
    }

    StoryCutSnapshot snapshot;
    // Each section is rebuilt from its recommendation. Its member utterances, in target_ordinal
    // order, must start and end at the stored contiguous utterances, and both must be null when
    // there are no members.
    for (const SQLiteTextRow& row : database.namedTextRows(kSectionsSQL, {cutID.rawValue, run["id"]})) {
        const SQLiteText id = row["id"];
        if (!id) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        std::vector<std::string> members;
        for (auto& member : database.textRows(
                 "SELECT utterance_id FROM recommendation_target_utterance WHERE recommendation_id = ? AND "
                 "target_role = 'story_section_member' ORDER BY target_ordinal",
                 {*id})) {
            // A missing recommendation id or a null member is reported as CleanCutError
            // invalidAnalysis.
            if (member.empty() || !member[0]) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
            members.push_back(std::move(*member[0]));
        }
        const SQLiteText first = members.empty() ? SQLiteText() : SQLiteText(members.front());
        const SQLiteText last = members.empty() ? SQLiteText() : SQLiteText(members.back());
        if (first != row["contiguous_start_utterance_id"] || last != row["contiguous_end_utterance_id"]) {
            fail(StoryCutError::Case::invalidState);
        }
        StorySectionSnapshot section;
        section.id = StorySectionID(*id);
        section.ranges = storySectionRanges(members, clean);
        section.durationUS = CleanCutPlan::identify(section.ranges, clean.sequence).duration;
        section.inclusion = CreatorRangePlan::inclusion(section.ranges, context.snapshot.ranges);
        // Applied is recomputed against this cut's ranges, not read from the stored application
        // state. On a creator cut where a section's inclusion is no longer excluded, that section
        // shows as not applied.
        section.applied = !section.ranges.empty() && section.inclusion == UtteranceInclusion::excluded;
        section.reason = row["reason_text"].value_or("Story proposal");
        for (std::string& member : members) section.utteranceIDs.emplace_back(std::move(member));
        snapshot.sections.push_back(std::move(section));
    }
    snapshot.cut = context.snapshot;
    snapshot.target = evidence.input.target;
    snapshot.targetStatus = storyTargetStatus(context.snapshot.durationUS, evidence.input.target);
    // Creator cuts mark the text as the original proposal's. A missing explanation reads "Story
    // proposal".
    snapshot.explanation = (context.snapshot.kind == EditingCutKind::creator ? "Original Story proposal: " : "") +
                           evidence.explanation.value_or("Story proposal");
    return snapshot;
}

StoryCutSnapshot storyCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const CutVariantID& id) {
    return store.readTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        return storySnapshot(database, project, id);
    });
}

StoryCutInput storyInput(SQLiteDatabase& database, const EditingCutContext& context, const AnalysisRunID& runID,
                         const StoryTargetRange& target, const StoryConfiguration& configuration) {
    // Corrections come from the correction revision of the clean cut's run. correctedText takes
    // the first row for the id, or else the utterance's own text.
    const SQLiteText revision =
        database.textRow("SELECT correction_revision_id FROM analysis_run WHERE id = ?",
                         {context.snapshot.analysisRunID.rawValue}, 1)
            .at(0);
    const auto corrections = database.textRows(
        "SELECT utterance_id, corrected_text FROM transcript_correction WHERE correction_revision_id = ?", {revision});
    const auto correctedText = [&](const std::string& id) -> std::optional<std::string> {
        for (const auto& row : corrections) {
            if (row.size() >= 2 && row[0] == id) return row[1];
        }
        return std::nullopt;
    };

    StoryCutInput input;
    input.runID = runID;
    input.cleanCutID = context.snapshot.id;
    input.target = target;
    input.configuration = configuration;
    input.cleanDurationUS = context.snapshot.durationUS;
    // Each utterance carries only the duration it keeps inside the clean cut: its ranges
    // intersected with the cut's, measured by CleanCutPlan::identify. The input depends only on
    // stored data, so completeStoryCut can rebuild it and compare.
    for (const ReviewUtterance& utterance : storyReadingOrder(context)) {
        const auto kept = intersectStoryRanges(utterance.ranges, context.snapshot.ranges);
        StoryUtterance entry;
        entry.id = UtteranceID(utterance.id);
        entry.text = correctedText(utterance.id).value_or(utterance.text);
        entry.includedDurationUS = CleanCutPlan::identify(kept, context.sequence).duration;
        input.utterances.push_back(std::move(entry));
    }
    return input;
}

StoryCutInput beginStoryCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CutVariantID& cleanCutID, const StoryTargetRange& target,
                            const StoryConfiguration& configuration) {
    // Checked before any transaction opens. A blank or whitespace-only version, provider or model
    // is invalid context.
    if (!target.isValid()) fail(StoryCutError::Case::invalidTarget);
    for (const std::string* field : {&configuration.version, &configuration.provider, &configuration.model}) {
        if (isBlank(*field)) fail(StoryCutError::Case::invalidContext);
    }
    std::optional<StoryCutInput> result;
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const EditingCutContext context = editingCutContext(database, project, cleanCutID);
        const EditingCutSnapshot& clean = context.snapshot;
        const SQLiteTextRow pointers = projectStateRow(database, project);
        // A story is only requested from the project's current AI clean cut, and only while that
        // cut matches the current run, sequence and transcript pointers.
        if (clean.kind != EditingCutKind::clean || pointers["current_ai_clean_cut_id"] != clean.id.rawValue ||
            pointers["current_analysis_run_id"] != clean.analysisRunID.rawValue ||
            pointers["current_sequence_revision_id"] != clean.sequenceID.rawValue ||
            pointers["current_transcript_version_id"] != clean.transcriptID.rawValue) {
            fail(StoryCutError::Case::invalidContext);
        }
        requirePlayable(context.sequence, {clean.ranges});

        // Run, cut and recommendation ids are lowercase UUIDs; stage, segment and link ids are
        // uppercase.
        const AnalysisRunID runID(newUUIDString(UUIDCase::lower));
        StoryCutInput input = storyInput(database, context, runID, target, configuration);
        StoryEvidence evidence;
        evidence.input = input;
        const std::string now = store.nowText();
        database.execute(kInsertRunSQL, {runID.rawValue, configuration.version, configuration.provider,
                                         configuration.model, decimalText(target.minimumUS),
                                         decimalText(target.maximumUS), now, clean.analysisRunID.rawValue});
        database.execute(kInsertStageSQL, {newUUIDString(UUIDCase::upper), project.id.rawValue, runID.rawValue,
                                           clean.planHash, takeJSON(encodeStoryEvidence(evidence)), now, now, now});
        result = std::move(input);
    });
    if (!result) fail(StoryCutError::Case::invalidState);
    return std::move(*result);
}

StoryCutSnapshot completeStoryCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const AnalysisRunID& runID, const StoryCutProposal& proposal) {
    std::optional<StoryCutSnapshot> result;
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const SQLiteTextRow run = storyRun(database, project, runID);
        requireRunning(run);
        StoryEvidence evidence = storyEvidence(run);
        const StoryCutInput& input = evidence.input;
        const EditingCutContext context = editingCutContext(database, project, input.cleanCutID);
        const EditingCutSnapshot& clean = context.snapshot;
        requireRequestedCleanCut(run, clean);
        // Rebuilding the input and comparing it with the stored one catches any change since the
        // request in utterances, corrections, reading order or kept durations. The stored run id
        // is passed, so the id cannot cause a mismatch.
        if (storyInput(database, context, input.runID, input.target, input.configuration) != input) {
            fail(StoryCutError::Case::invalidContext);
        }
        requirePlayable(context.sequence, {clean.ranges});

        const StoryPlan plan = storyPlan(database, context, input.target, proposal);
        const CutPlanIdentity identity = CleanCutPlan::identify(plan.ranges, context.sequence);
        const std::string now = store.nowText();
        const std::string cutID = newUUIDString(UUIDCase::lower);
        const std::string storyRunID = *run["id"];

        // Sealing comes before activateStoryCut, because kLatestStoryCutSQL considers only sealed
        // runs and must see this one.
        database.execute("UPDATE analysis_run SET sealed_at = ? WHERE id = ?", {now, storyRunID});
        database.execute(kInsertCutSQL, {cutID, project.id.rawValue, project.recordingSessionID.rawValue, storyRunID,
                                         clean.id.rawValue, decimalText(input.target.minimumUS),
                                         decimalText(input.target.maximumUS), decimalText(identity.duration),
                                         identity.hash, now, now, now});
        for (size_t i = 0; i < plan.ranges.size(); ++i) {
            const SourceMediaRange& range = plan.ranges[i];
            database.execute(kInsertSegmentSQL,
                             {newUUIDString(UUIDCase::upper), cutID, decimalText(static_cast<int64_t>(i)),
                              range.sourceClipID.rawValue, decimalText(range.startUS), decimalText(range.endUS), now,
                              now});
        }
        // The clean cut's recommendation links are copied onto the story cut with their state,
        // selected take and decision source. This positional insert relies on the table's column
        // order.
        for (const SQLiteTextRow& link : database.namedTextRows(
                 "SELECT * FROM cut_variant_recommendation WHERE cut_variant_id = ?", {clean.id.rawValue})) {
            database.execute("INSERT INTO cut_variant_recommendation VALUES (?, ?, ?, ?, ?, ?, ?)",
                             {newUUIDString(UUIDCase::upper), cutID, link["recommendation_id"],
                              link["application_state"], link["selected_take_candidate_id"], link["decision_source"],
                              now});
        }
        for (size_t i = 0; i < plan.sections.size(); ++i) {
            const StoryPlanSection& section = plan.sections[i];
            const std::vector<UtteranceID>& members = section.proposal.utteranceIDs;
            const std::string recommendation = newUUIDString(UUIDCase::lower);
            // Each section becomes one recommendation numbered by its plan index. An applied
            // section of 4000000 us records proposed_story_removal and a delta of "-4000000". A
            // preserved one records preserved_for_safety and "0".
            database.execute(kInsertRecommendationSQL,
                             {recommendation, storyRunID, decimalText(static_cast<int64_t>(i)),
                              section.applied ? "proposed_story_removal" : "preserved_for_safety", section.reason,
                              members.empty() ? SQLiteText() : SQLiteText(members.front().rawValue),
                              members.empty() ? SQLiteText() : SQLiteText(members.back().rawValue),
                              section.applied ? "-" + decimalText(section.duration) : "0",
                              takeJSON(encodeStorySectionProposal(section.proposal)), now});
            // Members get ordinals so storySnapshot can read them back in order and check them
            // against the contiguous start and end.
            for (size_t m = 0; m < members.size(); ++m) {
                database.execute("INSERT INTO recommendation_target_utterance VALUES (?, ?, ?, 'story_section_member')",
                                 {recommendation, members[m].rawValue, decimalText(static_cast<int64_t>(m))});
            }
            database.execute(
                "INSERT INTO recommendation_review_state(recommendation_id, status, updated_at) VALUES (?, "
                "'unreviewed', ?)",
                {recommendation, now});
            database.execute("INSERT INTO cut_variant_recommendation VALUES (?, ?, ?, ?, NULL, 'ai', ?)",
                             {newUUIDString(UUIDCase::upper), cutID, recommendation,
                              section.applied ? "applied" : "not_applied", now});
        }

        // The usage records written while the stage ran stay exactly as stored.
        const nlohmann::json stored = parseJSON(*run["output_ref_json"]);
        // Requests are dropped before encoding, so only a present, non-null stored value is
        // written back.
        evidence.proposal = proposal;
        evidence.explanation = storyExplanation(identity.duration, input, plan, proposal);
        evidence.requests.reset();
        nlohmann::json completed = encodeStoryEvidence(evidence);
        if (const nlohmann::json* requests = member(stored, "requests"); requests && !requests->is_null()) {
            completed["requests"] = *requests;
        }
        database.execute(
            "UPDATE processing_stage SET status = 'succeeded', progress = 1, output_ref_json = ?, completed_at = ?, "
            "updated_at = ? WHERE id = ?",
            {takeJSON(completed), now, now, run["stage_id"]});

        // The snapshot is read in the same transaction, so storySnapshot's checks run on the rows
        // just written.
        activateStoryCut(database, project, run, cutID, now);
        result = storySnapshot(database, project, CutVariantID(cutID));
    });
    if (!result) fail(StoryCutError::Case::invalidState);
    return std::move(*result);
}

void failStoryCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                  const AnalysisRunID& runID, bool cancelled) {
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const SQLiteTextRow run = storyRun(database, project, runID);
        requireRunning(run);
        const std::string now = store.nowText();
        // The run stays unsealed. Moving the stage off running is what blocks later complete or
        // fail calls.
        database.execute(
            "UPDATE processing_stage SET status = ?, error_code = ?, completed_at = ?, updated_at = ? WHERE id = ?",
            {cancelled ? "cancelled" : "failed", cancelled ? "cancelled" : "story_generation_failed", now, now,
             run["stage_id"]});
    });
}

void activateStoryCut(SQLiteDatabase& database, const MorvaneProject& project, const SQLiteTextRow& run,
                      const std::string& id, const std::string& now) {
    const SQLiteTextRow pointers = projectStateRow(database, project);
    // The cut becomes current only while the project still points at the story run's parent run,
    // sequence and transcript. Otherwise the pointer is left unchanged.
    if (pointers["current_analysis_run_id"] != run["parent_analysis_run_id"] ||
        pointers["current_sequence_revision_id"] != run["sequence_revision_id"] ||
        pointers["current_transcript_version_id"] != run["transcript_version_id"]) {
        return;
    }
    const auto latest = database.textRows(kLatestStoryCutSQL, {run["parent_analysis_run_id"]});
    // The cut must also be the newest one from its parent run. If a later request finished first,
    // an earlier one that completes afterwards does not take the pointer.
    if (latest.size() != 1 || latest[0].empty() || latest[0][0] != id) return;
    database.execute("UPDATE project_state SET current_ai_story_cut_id = ?, updated_at = ? WHERE project_id = ?",
                     {id, now, project.id.rawValue});
}

} // namespace morvane

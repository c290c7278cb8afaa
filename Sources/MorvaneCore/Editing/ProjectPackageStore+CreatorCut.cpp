// Loading a stored cut: its lineage, its plan and its identity, re-checked on
// every load; nothing is cached between calls.

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/Sequence/StoredRange.h"

#include <set>
#include <unordered_map>

namespace morvane {

namespace {

// These helpers never return, so a check such as `if (!cut) invalidContext();` lets the following
// code assume the condition held.
[[noreturn]] void invalidContext() { throw CreatorCutError(CreatorCutError::Case::invalidContext); }
[[noreturn]] void invalidPlan() { throw CreatorCutError(CreatorCutError::Case::invalidPlan); }
[[noreturn]] void invalidAnalysis() { throw CleanCutError(CleanCutError::Case::invalidAnalysis); }

// A NULL in a column that must carry a value counts as a broken context, not as an empty string.
std::string requirePresent(const SQLiteText& value) {
    if (!value) invalidContext();
    return *value;
}

// Returns a row only when the run belongs to the session and is sealed. Its transcript must also
// be sealed, made for the same sequence revision, and come from a transcription run of the same
// session.
constexpr const char* kRunSQL =
    "SELECT a.* FROM analysis_run a JOIN transcript_version v ON v.id = a.transcript_version_id\n"
    "JOIN transcription_run t ON t.id = v.transcription_run_id\n"
    "WHERE a.id = ? AND a.recording_session_id = ? AND a.sealed_at IS NOT NULL AND v.sealed_at IS NOT NULL\n"
    "  AND v.sequence_revision_id = a.sequence_revision_id AND t.recording_session_id = a.recording_session_id";

// For a story cut's base: its parent must be a sealed, ready ai_clean cut of the project made by
// the given sealed clean or reanalysis run over the same sequence, transcript and correction
// revision. `IS ?` lets a NULL correction revision match NULL.
constexpr const char* kStoryCleanCutSQL =
    "SELECT c.id FROM cut_variant c JOIN analysis_run a ON a.id = c.origin_analysis_run_id\n"
    "WHERE c.id = ? AND c.project_id = ? AND c.variant_kind = 'ai_clean' AND c.sealed_at IS NOT NULL AND "
    "c.lifecycle_status = 'ready'\n"
    "  AND a.id = ? AND a.sealed_at IS NOT NULL AND a.run_kind IN ('clean_analysis','reanalysis')\n"
    "  AND a.sequence_revision_id = ? AND a.transcript_version_id = ? AND a.correction_revision_id IS ?";

// One row per recommendation linked to the cut, with its run's sequence, transcript and session,
// the chosen candidate's group and the recommendation group's transcript. The left joins give NULL
// where there is no candidate or group.
constexpr const char* kLinksSQL =
    "SELECT r.id, r.analysis_run_id, r.take_group_id, r.recommendation_kind,\n"
    "  a.sequence_revision_id, a.transcript_version_id, a.recording_session_id,\n"
    "  link.application_state, link.selected_take_candidate_id, chosen.take_group_id AS selected_group,\n"
    "  g.transcript_version_id AS group_transcript FROM cut_variant_recommendation link\n"
    "JOIN ai_recommendation r ON r.id = link.recommendation_id JOIN analysis_run a ON a.id = r.analysis_run_id\n"
    "LEFT JOIN take_group_candidate chosen ON chosen.id = link.selected_take_candidate_id\n"
    "LEFT JOIN take_group g ON g.id = r.take_group_id WHERE link.cut_variant_id = ?";

// Any row means the recommendation targets an utterance of another transcript version.
constexpr const char* kForeignTargetSQL =
    "SELECT u.id FROM recommendation_target_utterance target JOIN utterance u ON u.id = target.utterance_id\n"
    "WHERE target.recommendation_id = ? AND u.transcript_version_id != ?";

// Every recommendation link of the cut must point into the allowed runs, the
// cut's sequence, transcript and session, and name consistent takes.
void checkLinks(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& id,
                const std::set<std::string>& allowedRuns, const std::string& sequenceID,
                const std::string& transcriptID) {
    // One bad link rejects the whole load: a missing run is invalidAnalysis, and every other
    // mismatch is invalidContext.
    for (const SQLiteTextRow& link : database.namedTextRows(kLinksSQL, {id.rawValue})) {
        const SQLiteText run = link["analysis_run_id"];
        if (!run) invalidAnalysis();
        if (!allowedRuns.contains(*run)) invalidContext();
        if (link["sequence_revision_id"] != sequenceID || link["transcript_version_id"] != transcriptID ||
            link["recording_session_id"] != project.recordingSessionID.rawValue) {
            invalidContext();
        }
        const SQLiteText candidate = link["selected_take_candidate_id"];
        // A take selection must come from a group of this transcript, and once applied it must
        // name a candidate.
        if (link["recommendation_kind"] == "take_selection") {
            if (link["group_transcript"] != transcriptID) invalidContext();
            if (link["application_state"] == "applied" && !candidate) invalidContext();
        }
        // For any kind, a chosen candidate must sit in the recommendation's own take group; a NULL
        // on either side fails.
        if (candidate) {
            const SQLiteText selectedGroup = link["selected_group"];
            if (!selectedGroup || !link["take_group_id"] || selectedGroup != link["take_group_id"]) invalidContext();
        }
        if (!database.textRows(kForeignTargetSQL, {link["id"], transcriptID}).empty()) invalidContext();
    }
}

} // namespace

// Reads source_clip_id, start_us and end_us through storedRange, passing it both failure helpers.
SourceMediaRange creatorReadRange(const SQLiteTextRow& row) { return storedRange(row, invalidPlan, invalidAnalysis); }

// Builds every utterance of a transcript in ordinal order from three reads (ranges, notes, lines),
// joined in memory by utterance id. An utterance without ranges or notes keeps empty lists.
std::vector<ReviewUtterance> readReviewUtterances(SQLiteDatabase& database, const std::string& transcript) {
    std::unordered_map<std::string, std::vector<SourceMediaRange>> rangesByUtterance;
    // By position (utterance, clip, start, end): thousands of rows, no name lookups.
    for (auto& row : database.textRows(
             "SELECT r.utterance_id, r.source_clip_id, r.start_us, r.end_us\n"
             "FROM utterance_source_range r JOIN utterance u ON u.id = r.utterance_id\n"
             "WHERE u.transcript_version_id = ? ORDER BY u.ordinal, r.range_ordinal",
             {transcript})) {
        // A range row without an utterance id cannot be placed, so it fails the read.
        if (row.size() < 4 || !row[0]) invalidAnalysis();
        SourceMediaRange range = storedRange(std::move(row[1]), row[2], row[3], invalidPlan, invalidAnalysis);
        // The query's ORDER BY appends each utterance's ranges in range_ordinal order.
        rangesByUtterance[*row[0]].push_back(std::move(range));
    }

    // Every note of the transcript in one read, in each line's note order.
    std::unordered_map<std::string, std::vector<std::string>> notesByUtterance;
    for (auto& row : database.textRows(
             "SELECT n.utterance_id, n.note FROM utterance_review_note n JOIN utterance u ON u.id = n.utterance_id\n"
             "WHERE u.transcript_version_id = ? ORDER BY n.utterance_id, n.ordinal, n.rowid",
             {transcript})) {
        // Unlike a range, a note row with a NULL id or text is skipped rather than failing the
        // read.
        if (row.size() >= 2 && row[0] && row[1]) notesByUtterance[*row[0]].push_back(std::move(*row[1]));
    }

    std::vector<ReviewUtterance> utterances;
    for (auto& row : database.textRows("SELECT id, recognized_text FROM utterance WHERE transcript_version_id = ? "
                                       "ORDER BY ordinal",
                                       {transcript})) {
        // An utterance with a NULL id or text fails the read. Ranges or notes whose id never
        // appears in this loop are dropped.
        if (row.size() < 2 || !row[0] || !row[1]) invalidAnalysis();
        ReviewUtterance utterance;
        utterance.id = std::move(*row[0]);
        utterance.text = std::move(*row[1]);
        if (auto found = notesByUtterance.find(utterance.id); found != notesByUtterance.end()) {
            utterance.reviewNotes = std::move(found->second);
        }
        if (auto found = rangesByUtterance.find(utterance.id); found != rangesByUtterance.end()) {
            utterance.ranges = std::move(found->second);
        }
        utterances.push_back(std::move(utterance));
    }
    return utterances;
}

// Returns a reference into `reads`, valid while that cache holds the entry. A repeat call for the
// same transcript does not touch the database.
const std::vector<ReviewUtterance>& readReviewUtterances(SQLiteDatabase& database, const std::string& transcript,
                                                         TranscriptReads& reads) {
    if (auto found = reads.utterances.find(transcript); found != reads.utterances.end()) return found->second;
    // Only a successful read is kept: a failing one fails again the same way.
    return reads.utterances.emplace(transcript, readReviewUtterances(database, transcript)).first->second;
}

namespace {

// Reads the transcript itself when there is no `reads` to share.
EditingCutContext loadEditingCutContext(SQLiteDatabase& database, const MorvaneProject& project,
                                        const CutVariantID& id, TranscriptReads* reads) {
    const std::string& projectID = project.id.rawValue;
    const std::string& sessionID = project.recordingSessionID.rawValue;

    // 1-2. The cut row and its own columns.
    std::optional<SQLiteTextRow> cut = database.firstNamedTextRow(
        "SELECT * FROM cut_variant WHERE id = ? AND project_id = ? AND recording_session_id = ? AND "
        "lifecycle_status = 'ready'",
        {id.rawValue, projectID, sessionID});
    // The cut must be ready and belong to this project and its recording session; anything else,
    // including an unknown id, is invalidContext.
    if (!cut) invalidContext();
    const auto kind = editingCutKindFromRawValue(requirePresent((*cut)["variant_kind"]));
    if (!kind) invalidContext();
    // Kept as text because each segment's plan_revision is later compared with it as text, not as
    // a number.
    const std::string revisionText = requirePresent((*cut)["state_revision"]);
    const auto revision = parseInt64(revisionText);
    if (!revision || *revision < 0) invalidContext();
    const auto storedDuration = parseInt64(requirePresent((*cut)["resolved_duration_us"]));
    if (!storedDuration) invalidContext();
    const std::string storedHash = requirePresent((*cut)["resolved_plan_hash"]);
    const std::string runID = requirePresent((*cut)["origin_analysis_run_id"]);

    // 3-4. The sealed AI cut the lineage stands on.
    std::optional<SQLiteTextRow> parentRow;
    // Only creator cuts resolve a parent. It must be an AI cut of the same project and origin run,
    // so a creator cut resting on another creator cut is refused.
    if (*kind == EditingCutKind::creator) {
        const SQLiteText parent = (*cut)["parent_cut_variant_id"];
        if (!parent) invalidContext();
        parentRow = database.firstNamedTextRow(
            "SELECT * FROM cut_variant WHERE id = ? AND project_id = ? AND origin_analysis_run_id = ? AND "
            "variant_kind IN ('ai_clean', 'ai_story')",
            {*parent, projectID, runID});
        if (!parentRow) invalidContext();
    }
    // For an AI cut the base is the cut row itself, already filtered to ready. For a creator cut
    // the parent's seal and lifecycle are checked only here.
    const SQLiteTextRow& base = parentRow ? *parentRow : *cut;
    if (!base["sealed_at"] || base["lifecycle_status"] != "ready") invalidContext();

    // 5-6. The sealed analysis run over a sealed transcript of its sequence.
    std::optional<SQLiteTextRow> run = database.firstNamedTextRow(kRunSQL, {runID, sessionID});
    if (!run) invalidContext();
    const std::string sequenceID = requirePresent((*run)["sequence_revision_id"]);
    const std::string transcriptID = requirePresent((*run)["transcript_version_id"]);
    // The cut's own run is always allowed for links; a story base also allows its parent run.
    std::set<std::string> allowedRuns{runID};
    // The base kind decides the run kind. A story base needs a story_cut_generation run and
    // exactly one consistent clean cut behind it; any other base needs a clean or reanalysis run.
    if (base["variant_kind"] == "ai_story") {
        if ((*run)["run_kind"] != "story_cut_generation") invalidContext();
        const auto cleanCuts = database.textRows(kStoryCleanCutSQL,
                                                 {base["parent_cut_variant_id"], projectID,
                                                  (*run)["parent_analysis_run_id"], sequenceID, transcriptID,
                                                  (*run)["correction_revision_id"]});
        if (cleanCuts.size() != 1) invalidContext();
        // A NULL parent run adds nothing. In that case `a.id = ?` matched no row above, so the
        // load has already failed.
        if (const SQLiteText parentRun = (*run)["parent_analysis_run_id"]) allowedRuns.insert(*parentRun);
    } else {
        const SQLiteText runKind = (*run)["run_kind"];
        if (runKind != "clean_analysis" && runKind != "reanalysis") invalidContext();
    }

    // 7-8.
    checkLinks(database, project, id, allowedRuns, sequenceID, transcriptID);

    // 9-11.
    RecordingSequence sequence = readSequence(database, project, SequenceRevisionID(sequenceID));
    // Only a confirmed sequence can back an editing cut.
    if (sequence.status != RecordingSequence::Status::confirmed) invalidContext();
    // With a shared cache, the utterances are copied out of it, leaving the cached vector intact
    // for later loads.
    std::vector<ReviewUtterance> utterances =
        reads ? readReviewUtterances(database, transcriptID, *reads) : readReviewUtterances(database, transcriptID);
    std::vector<SourceMediaRange> context;
    for (const SQLiteTextRow& row : database.namedTextRows(
             "SELECT source_clip_id, start_us, end_us FROM non_speech_context_span WHERE transcript_version_id = ?",
             {transcriptID})) {
        context.push_back(creatorReadRange(row));
    }

    // 12. Everything the transcript says must fit the sequence.
    try {
        const SequenceRangeValidation validation(sequence);
        for (const ReviewUtterance& utterance : utterances) validation.validate(utterance.ranges);
        for (const SourceMediaRange& span : context) validation.validateSpan(span);
    } catch (const SequenceRangeValidation::Failure&) {
        invalidContext();
    }

    // 13. The plan, every segment written for the cut's current revision.
    const auto segments = database.namedTextRows(
        "SELECT source_clip_id, source_start_us AS start_us, source_end_us AS end_us, plan_revision FROM "
        "cut_variant_segment WHERE cut_variant_id = ? ORDER BY ordinal",
        {id.rawValue});
    // Every segment must carry exactly the revision text of the cut row. A segment left from an
    // earlier revision therefore fails as invalidPlan before any range is read.
    for (const SQLiteTextRow& segment : segments) {
        if (segment["plan_revision"] != revisionText) invalidPlan();
    }
    std::vector<SourceMediaRange> ranges;
    ranges.reserve(segments.size());
    for (const SQLiteTextRow& segment : segments) ranges.push_back(creatorReadRange(segment));

    // 14. The recorded identity must be the one the plan has now.
    const CutPlanIdentity identity = CleanCutPlan::identify(ranges, sequence);
    // Recomputing the identity from the ranges catches a plan whose stored hash or duration on the
    // cut row no longer matches it.
    if (identity.hash != storedHash || identity.duration != *storedDuration) invalidPlan();

    // 15.
    EditingCutSnapshot snapshot;
    snapshot.id = id;
    snapshot.kind = *kind;
    if (const SQLiteText parent = (*cut)["parent_cut_variant_id"]) snapshot.parentID = CutVariantID(*parent);
    snapshot.analysisRunID = AnalysisRunID(runID);
    snapshot.sequenceID = sequence.id;
    snapshot.transcriptID = TranscriptVersionID(transcriptID);
    snapshot.revision = *revision;
    snapshot.durationUS = *storedDuration;
    snapshot.planHash = storedHash;
    // The index is built once and queried per utterance, giving every line its inclusion state
    // against the current plan.
    const CreatorRangePlan::InclusionIndex plan(ranges);
    for (const ReviewUtterance& utterance : utterances) {
        snapshot.utteranceStates[UtteranceID(utterance.id)] = plan.inclusion(utterance.ranges);
    }
    // Moved only after the last inclusion lookup, since the index was built from these ranges.
    snapshot.ranges = std::move(ranges);

    EditingCutContext result;
    result.row = std::move(*cut);
    result.sequence = std::move(sequence);
    result.transcriptID = transcriptID;
    result.utterances = std::move(utterances);
    result.context = std::move(context);
    result.snapshot = std::move(snapshot);
    return result;
}

} // namespace

// With no cache, each call reads the transcript afresh.
EditingCutContext editingCutContext(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& id) {
    return loadEditingCutContext(database, project, id, nullptr);
}

// Shares transcript reads across loads through `reads`; the cut, lineage, sequence and plan are
// still read and checked on every call.
EditingCutContext editingCutContext(SQLiteDatabase& database, const MorvaneProject& project, const CutVariantID& id,
                                    TranscriptReads& reads) {
    return loadEditingCutContext(database, project, id, &reads);
}

} // namespace morvane

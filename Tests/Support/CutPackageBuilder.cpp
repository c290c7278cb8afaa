/*
 * Builds a real project package on disk for tests: clip import, sequence confirmation and
 * transcript sealing go through the store's operations, while analysis runs, cut variants,
 * segments, recommendations and edit logs are written as SQL rows. The builder keeps the store,
 * the package path, the last confirmed sequence and the last sealed transcript. Later calls read
 * that state, so the order is: construct, confirm the clips, seal a transcript, then add runs,
 * cuts and their links. Each SQL helper opens its own connection to the package database for the
 * one call. Every timestamp is the same fixed instant.
 */
#include "Support/CutPackageBuilder.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <stdexcept>

namespace morvane::test {

namespace {

// The fingerprint is the SHA-256 hex of the clip's name, not of any file content, so two fixtures
// with the same name get the same fingerprint. The path's last component is the name, which
// confirmFiles relies on when it matches members back to files.
SourceClipImport importOf(const CutFixtureClip& clip) {
    SourceClipImport file;
    file.localURL = Location::file("/media/shoot/" + clip.name);
    file.fingerprint = sha256Hex(clip.name);
    file.fingerprintAlgorithm = "sha256";
    file.metadata.durationUS = clip.durationUS;
    return file;
}

// The store's clock, fixed to the same instant that now() writes into SQL rows, so store-written
// and SQL-written timestamps agree. The dereference assumes the literal parses.
Timestamp fixedNow() { return *ProjectDateCodec::date("2026-03-14T12:00:00.000Z"); }

} // namespace

// store_ is declared before package_, so it is built first; both exist before create() writes the
// package at folder/name.morvane.
CutPackageBuilder::CutPackageBuilder(const std::filesystem::path& folder, const std::string& name)
    : store_(embeddedMigrationSource(), fixedNow), package_(folder / (name + ".morvane")) {
    store_.create(package_, name);
}

// Exclusion is keyed by clip name, so clips sharing a name share one exclusion decision.
RecordingSequence CutPackageBuilder::confirmClips(const std::vector<CutFixtureClip>& clips) {
    std::vector<SourceClipImport> files;
    std::set<std::string> excluded;
    for (const auto& clip : clips) {
        files.push_back(importOf(clip));
        if (!clip.included) excluded.insert(clip.name);
    }
    return confirmFiles(files, excluded);
}

RecordingSequence CutPackageBuilder::confirmFiles(const std::vector<SourceClipImport>& files,
                                                  const std::set<std::string>& excludedNames) {
    // The draft holds every imported file as a member, in import order.
    RecordingSequence draft = importClips(store_, package_, files, std::nullopt);
    std::set<SourceClipID> excluded;
    std::vector<SourceClipID> order;
    // The draft's own member order is kept unchanged; only the excluded set differs from the
    // draft.
    for (const auto& member : draft.members) {
        order.push_back(member.source.id);
        if (excludedNames.contains(member.source.originalFilename)) excluded.insert(member.source.id);
    }
    // The revision happens only when at least one name was excluded; otherwise the draft is
    // confirmed as imported.
    if (!excluded.empty()) draft = reviseSequence(store_, package_, draft.id, order, excluded);
    const RecordingSequence confirmed = confirmSequence(store_, package_, draft.id);
    // Each file is matched to its confirmed member through the filename the import recorded. The
    // first member with that name wins. A file with no member stops the build with an exception.
    for (const auto& file : files) {
        const std::string name = file.localURL.lastPathComponent();
        const SourceClipID id = [&] {
            for (const auto& member : confirmed.members) {
                if (member.source.originalFilename == name) return member.source.id;
            }
            throw std::runtime_error("clip not imported: " + name);
        }();
        // Records the file as validated at its own local path against the confirmed sequence. This
        // is what marks every clip's file as found.
        acceptSourceValidation(store_, package_, id, file, SourceRelinkEvent::Action::validation, confirmed.id,
                               file.localURL.path);
    }
    // The sequence is read back after all the validations, so sequence_ reflects the stored state
    // rather than the value returned by confirmation.
    sequence_ = morvane::sequence(store_, package_, confirmed.id);
    return sequence_;
}

// Searches only the last sequence stored by confirmFiles, by original filename, and throws when no
// member matches.
SourceClipID CutPackageBuilder::clip(const std::string& name) const {
    for (const auto& member : sequence_.members) {
        if (member.source.originalFilename == name) return member.source.id;
    }
    throw std::runtime_error("no clip " + name);
}

TranscriptVersionID CutPackageBuilder::sealTranscript(const TranscriptionOutput& output,
                                                      std::optional<std::set<SourceClipID>> audioIDs) {
    // The run is requested on the current sequence_ with a fixed configuration. Requesting,
    // claiming and sealing must happen in this order.
    const TranscriptionRunID run =
        requestTranscription(store_, package_, sequence_.id, TranscriptionConfiguration{"doubao", "bigmodel", "2", "zh-CN"});
    claimTranscription(store_, package_, run);
    // Without audioIDs, the clips counted as having audio are exactly those the output lists as
    // completed.
    sealTranscription(store_, output, package_, run, audioIDs.value_or(output.completedClipIDs));
    // Sealing returns no version id, so it is looked up by run. Exactly one row with a non-null id
    // is required.
    const auto found = rows("SELECT id FROM transcript_version WHERE transcription_run_id = ?", {run.rawValue});
    if (found.size() != 1 || !found[0][0]) throw std::runtime_error("no sealed transcript");
    transcript_ = TranscriptVersionID(*found[0][0]);
    return transcript_;
}

// Reads the utterances of the current transcript_ in ordinal order; each id is dereferenced as
// non-null.
std::vector<std::string> CutPackageBuilder::utteranceIDs() const {
    std::vector<std::string> ids;
    for (auto& row : rows("SELECT id FROM utterance WHERE transcript_version_id = ? ORDER BY ordinal",
                          {transcript_.rawValue})) {
        ids.push_back(*row[0]);
    }
    return ids;
}

// Old ranges are deleted first, so the call replaces them rather than appending. An empty vector
// leaves the utterance with no ranges at all.
void CutPackageBuilder::setUtteranceRanges(const std::string& utteranceID,
                                           const std::vector<SourceMediaRange>& ranges) {
    execute("DELETE FROM utterance_source_range WHERE utterance_id = ?", {utteranceID});
    // Each range's ordinal is its vector index. The positional VALUES list depends on the table's
    // column order.
    for (size_t i = 0; i < ranges.size(); ++i) {
        execute("INSERT INTO utterance_source_range VALUES (?, ?, ?, ?, ?, ?)",
                {newUUIDString(UUIDCase::upper), utteranceID, decimalText(static_cast<int64_t>(i)),
                 ranges[i].sourceClipID.rawValue, decimalText(ranges[i].startUS), decimalText(ranges[i].endUS)});
    }
}

// The span is attached to the current transcript_, and the flag is stored as "shown" or "hidden".
void CutPackageBuilder::addContextSpan(const std::string& id, const SourceMediaRange& range, bool shown) {
    execute("INSERT INTO non_speech_context_span VALUES (?, ?, ?, ?, ?, ?)",
            {id, transcript_.rawValue, range.sourceClipID.rawValue, decimalText(range.startUS),
             decimalText(range.endUS), shown ? "shown" : "hidden"});
}

// requested_at and sealed_at are both set to now(), so the run is stored as already sealed. A
// missing parent binds NULL.
AnalysisRunID CutPackageBuilder::addAnalysisRun(const std::string& kind, const std::optional<AnalysisRunID>& parent,
                                                const std::optional<std::string>& correctionRevisionID) {
    const AnalysisRunID id(newUUIDString(UUIDCase::lower));
    execute("INSERT INTO analysis_run (id, recording_session_id, sequence_revision_id, transcript_version_id, "
            "correction_revision_id, parent_analysis_run_id, run_kind, requested_at, sealed_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id.rawValue, project().recordingSessionID.rawValue, sequence_.id.rawValue, transcript_.rawValue,
             correctionRevisionID, parent ? SQLiteText(parent->rawValue) : std::nullopt, kind, now(), now()});
    // The stage a sealed run ends with; the AI cut read-back requires it.
    execute("INSERT INTO processing_stage (id, project_id, analysis_run_id, stage_kind, status, progress, created_at, "
            "started_at, completed_at, updated_at) VALUES (?, ?, ?, ?, 'succeeded', 1, ?, ?, ?, ?)",
            {newUUIDString(UUIDCase::upper), project().id.rawValue, id.rawValue,
             kind == "story_cut_generation" ? "story_cut_generation" : "take_analysis", now(), now(), now(), now()});
    // The statement has no WHERE, so it sets the current run on every project_state row.
    execute("UPDATE project_state SET current_analysis_run_id = ?", {id.rawValue});
    return id;
}

// All segments go in one transaction and share the same revision. Ordinals are the vector indices,
// and every segment is marked "kept".
void CutPackageBuilder::writeSegments(const CutVariantID& cut, const std::vector<SourceMediaRange>& ranges,
                                      int64_t revision) const {
    SQLiteDatabase database(package_ / ProjectPackageStore::databaseFileName, false, false);
    database.executeScript("BEGIN IMMEDIATE");
    for (size_t i = 0; i < ranges.size(); ++i) {
        database.execute("INSERT INTO cut_variant_segment VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                         {newUUIDString(UUIDCase::upper), cut.rawValue, decimalText(static_cast<int64_t>(i)),
                          decimalText(revision), ranges[i].sourceClipID.rawValue, decimalText(ranges[i].startUS),
                          decimalText(ranges[i].endUS), "kept", now(), now()});
    }
    database.executeScript("COMMIT");
}

// Rebuilds the clean cut plan from what is stored, so the cut row's hash, duration and segments
// all come from that one plan.
CutFixtureCut CutPackageBuilder::addCleanCut(const AnalysisRunID& run,
                                             const std::vector<CleanCutApplication>& applications,
                                             const std::string& kind, const std::optional<CutVariantID>& parent) {
    std::vector<ReviewUtterance> utterances;
    {
        // A separate connection is opened inside its own scope, so it is closed before the cut
        // rows are written.
        SQLiteDatabase database(package_ / ProjectPackageStore::databaseFileName, false, true);
        utterances = readReviewUtterances(database, transcript_.rawValue);
    }
    std::vector<ReviewContextSpan> context;
    for (auto& row : rows("SELECT id, source_clip_id, start_us, end_us, display_status FROM non_speech_context_span "
                          "WHERE transcript_version_id = ?",
                          {transcript_.rawValue})) {
        // A span counts as shown only when display_status is exactly "shown"; both microsecond
        // values must parse as integers.
        context.push_back({*row[0], SourceMediaRange{SourceClipID(*row[1]), *parseInt64(*row[2]), *parseInt64(*row[3])},
                           row[4] == "shown"});
    }
    // The fourth argument is left empty; only the sequence, the stored utterances, the context
    // spans and the applications shape the plan.
    const CleanCutPlan plan = CleanCutPlan::build(sequence_, utterances, context, {}, applications);
    const CutVariantID id(newUUIDString(UUIDCase::lower));
    const MorvaneProject project = this->project();
    // The AI cut is written as sealed at now(), with state revision 0, to match the segments
    // written at revision 0.
    execute("INSERT INTO cut_variant (id, project_id, recording_session_id, origin_analysis_run_id, "
            "parent_cut_variant_id, variant_kind, lifecycle_status, resolved_duration_us, resolved_plan_hash, "
            "created_at, updated_at, sealed_at, state_revision) VALUES (?, ?, ?, ?, ?, ?, 'ready', ?, ?, ?, ?, ?, 0)",
            {id.rawValue, project.id.rawValue, project.recordingSessionID.rawValue, run.rawValue,
             parent ? SQLiteText(parent->rawValue) : std::nullopt, kind, decimalText(plan.durationUS), plan.hash, now(),
             now(), now()});
    writeSegments(id, plan.ranges, 0);
    // An "ai_story" kind moves the current story cut pointer; any other kind moves the current
    // clean cut pointer.
    execute(kind == "ai_story" ? "UPDATE project_state SET current_ai_story_cut_id = ?"
                               : "UPDATE project_state SET current_ai_clean_cut_id = ?",
            {id.rawValue});
    return {id, plan.ranges, plan.durationUS, plan.hash};
}

// The hash and duration come from identifying the given ranges against the sequence, not from
// building a plan. The row has no sealed_at, and its state revision equals `revision`, as do the
// segments.
CutFixtureCut CutPackageBuilder::addCreatorCut(const CutVariantID& parent, const AnalysisRunID& run,
                                               const std::vector<SourceMediaRange>& ranges, int64_t revision) {
    const CutPlanIdentity identity = CleanCutPlan::identify(ranges, sequence_);
    const CutVariantID id(newUUIDString(UUIDCase::lower));
    const MorvaneProject project = this->project();
    execute("INSERT INTO cut_variant (id, project_id, recording_session_id, origin_analysis_run_id, "
            "parent_cut_variant_id, variant_kind, lifecycle_status, resolved_duration_us, resolved_plan_hash, "
            "created_at, updated_at, state_revision) VALUES (?, ?, ?, ?, ?, 'creator', 'ready', ?, ?, ?, ?, ?)",
            {id.rawValue, project.id.rawValue, project.recordingSessionID.rawValue, run.rawValue, parent.rawValue,
             decimalText(identity.duration), identity.hash, now(), now(), decimalText(revision)});
    writeSegments(id, ranges, revision);
    execute("UPDATE project_state SET current_creator_cut_id = ?", {id.rawValue});
    return {id, ranges, identity.duration, identity.hash};
}

// Makes one take group at ordinal 0, with one candidate per target in target order, then one
// take_selection recommendation at ordinal 0 on that group.
std::string CutPackageBuilder::addTakeSelection(const AnalysisRunID& run, const CutVariantID& cut,
                                                const std::vector<std::string>& targets) {
    const std::string group = newUUIDString(UUIDCase::upper);
    execute("INSERT INTO take_group (id, analysis_run_id, transcript_version_id, group_ordinal, created_at) "
            "VALUES (?, ?, ?, 0, ?)",
            {group, run.rawValue, transcript_.rawValue, now()});
    std::vector<std::string> candidates;
    for (size_t i = 0; i < targets.size(); ++i) {
        candidates.push_back(newUUIDString(UUIDCase::upper));
        execute("INSERT INTO take_group_candidate (id, take_group_id, utterance_id, candidate_ordinal, created_at) "
                "VALUES (?, ?, ?, ?, ?)",
                {candidates.back(), group, targets[i], decimalText(static_cast<int64_t>(i)), now()});
    }
    const std::string recommendation = newUUIDString(UUIDCase::upper);
    execute("INSERT INTO ai_recommendation (id, analysis_run_id, recommendation_ordinal, recommendation_kind, "
            "created_at, take_group_id) VALUES (?, ?, 0, 'take_selection', ?, ?)",
            {recommendation, run.rawValue, now(), group});
    // Every target is also listed on the recommendation with the role 'candidate', at the same
    // ordinal as its candidate.
    for (size_t i = 0; i < targets.size(); ++i) {
        execute("INSERT INTO recommendation_target_utterance VALUES (?, ?, ?, 'candidate')",
                {recommendation, targets[i], decimalText(static_cast<int64_t>(i))});
    }
    // The first candidate is the one chosen; with no targets, the link names no candidate.
    linkRecommendation(cut, recommendation, "applied",
                       candidates.empty() ? std::nullopt : std::optional<std::string>(candidates.front()));
    return recommendation;
}

// Every link is written with the source 'ai', by column position.
void CutPackageBuilder::linkRecommendation(const CutVariantID& cut, const std::string& recommendationID,
                                           const std::string& state,
                                           const std::optional<std::string>& selectedCandidateID) {
    execute("INSERT INTO cut_variant_recommendation VALUES (?, ?, ?, ?, ?, 'ai', ?)",
            {newUUIDString(UUIDCase::upper), cut.rawValue, recommendationID, state, selectedCandidateID, now()});
}

// An open session has a NULL end time; a closed one ends at now().
EditSessionID CutPackageBuilder::addEditSession(bool open) {
    const EditSessionID id(newUUIDString(UUIDCase::lower));
    execute("INSERT INTO edit_session VALUES (?, ?, ?, ?, ?)",
            {id.rawValue, project().id.rawValue, now(), now(), open ? std::nullopt : SQLiteText(now())});
    return id;
}

// Every operation is written with the actor 'creator'. Without a session or an inverse, those
// columns are NULL.
std::string CutPackageBuilder::addEditOperation(const CutVariantID& cut, const AnalysisRunID& run, int64_t number,
                                                const std::string& kind, const std::optional<EditSessionID>& session,
                                                const std::optional<std::string>& inverseOf) {
    const std::string id = newUUIDString(UUIDCase::upper);
    execute("INSERT INTO edit_operation (id, project_id, cut_variant_id, edit_session_id, operation_number, "
            "operation_kind, actor_type, analysis_run_id, inverse_of_operation_id, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, 'creator', ?, ?, ?)",
            {id, project().id.rawValue, cut.rawValue, session ? SQLiteText(session->rawValue) : std::nullopt,
             decimalText(number), kind, run.rawValue, inverseOf, now()});
    return id;
}

// Reads the project from the store on each call, so it reflects any rows written since.
MorvaneProject CutPackageBuilder::project() const { return store_.read(package_); }

void CutPackageBuilder::executeWithoutForeignKeys(const std::string& sql, const SQLiteBindings& bindings) const {
    SQLiteDatabase database(package_ / ProjectPackageStore::databaseFileName, false, false);
    database.executeScript("PRAGMA foreign_keys = OFF");
    database.execute(sql, bindings);
}

// Writes go through a fresh connection per call, so nothing needs to be closed between builder
// calls.
void CutPackageBuilder::execute(const std::string& sql, const SQLiteBindings& bindings) const {
    SQLiteDatabase database(package_ / ProjectPackageStore::databaseFileName, false, false);
    database.execute(sql, bindings);
}

std::vector<std::vector<SQLiteText>> CutPackageBuilder::rows(const std::string& sql,
                                                             const SQLiteBindings& bindings) const {
    // Opened with the same flags as the read in addCleanCut; every value comes back as optional
    // text.
    SQLiteDatabase database(package_ / ProjectPackageStore::databaseFileName, false, true);
    return database.textRows(sql, bindings);
}

// Builds the transcription output directly, with both clips listed as completed and every
// utterance a single word equal to its whole line.
TranscriptionOutput talkOnTwoClips(const SourceClipID& first, const SourceClipID& second,
                                   const std::array<const char*, 6>& lines) {
    TranscriptionOutput output;
    output.completedClipIDs = {first, second};
    for (size_t i = 0; i < lines.size(); ++i) {
        const SourceClipID& clip = i < 4 ? first : second;
        const int64_t start = static_cast<int64_t>(i < 4 ? i : i - 4) * 6'000'000 + 500'000;
        output.utterances.push_back(
            {clip, lines[i], start, start + 4'000'000, {{lines[i], start, start + 4'000'000, std::nullopt, {}}}, {}});
    }
    return output;
}

} // namespace morvane::test

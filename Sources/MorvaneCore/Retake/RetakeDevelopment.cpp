/*
 * Turns checked retake removals into a new, unapproved clean cut inside a backed-up copy of a
 * project package. A session first copies the source package to a distinct destination and opens
 * only the copy. materialize then re-checks every removal against the policy, the current
 * transcript review, the clip and the measured boundaries. It subtracts the removal ranges from
 * the included clips and, in one transaction, writes the run, the cut, its segments and one
 * recommendation per removal, then reads the cut back. The two store reads at the end supply
 * protected non-speech ranges and word-aligned time envelopes.
 */
#include "MorvaneCore/Retake/RetakeDevelopment.h"

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCore/Retake/ProjectPackageStore+Retake.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

namespace morvane {

// The same object is stored twice: once per recommendation as its details, and once inside the
// run's evidence list.
nlohmann::json encodeRetakeMeasuredRemoval(const RetakeMeasuredRemoval& value) {
    return {{"window", encodeRetakeWindow(value.window)},
            {"chain", encodeRetakeChain(value.chain)},
            {"attempt", value.attempt},
            {"boundary", encodeRetakeBoundaryEvidence(value.boundary)}};
}

// Requires an object with all four keys; each part's decoder throws on its own malformed shape.
RetakeMeasuredRemoval decodeRetakeMeasuredRemoval(const nlohmann::json& value) {
    requireObject(value);
    return RetakeMeasuredRemoval{decodeRetakeWindow(requiredObject(value, "window")),
                                 decodeRetakeChain(requiredObject(value, "chain")), requiredInt64(value, "attempt"),
                                 decodeRetakeBoundaryEvidence(requiredObject(value, "boundary"))};
}

namespace {

// Produces a form of the path for comparing two locations. It makes the path absolute, then
// resolves it with weakly_canonical, which also accepts a destination that does not exist yet. On
// either error it falls back to lexical normalization, so this never throws.
std::filesystem::path resolvedForComparison(const std::filesystem::path& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return path.lexically_normal();
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

} // namespace

RetakeDevelopmentSession::RetakeDevelopmentSession(const std::filesystem::path& source,
                                                   const std::filesystem::path& destination,
                                                   ProjectPackageStore store)
    : store_(std::move(store)) {
    // Refuses to back a package up onto itself, for example "pkg" and "./pkg" from the same
    // working directory. This check runs before anything is copied.
    if (resolvedForComparison(source) == resolvedForComparison(destination)) throw RetakeError::unsafeRemoval();
    // The backup is made first, and only the destination is remembered and opened, so every later
    // read and write in the session touches the copy.
    backup(store_, source, destination);
    package_ = destination;
    store_.open(package_);
}

CleanCutSnapshot RetakeDevelopmentSession::materialize(const std::vector<RetakeMeasuredRemoval>& removals,
                                                       const std::vector<AnalysisRequestUsage>& usage) const {
    // Phase 1: read and check; nothing is written.
    const MorvaneProject project = store_.loadProject(package_, /*readOnly=*/true).project;
    const TranscriptReviewSnapshot review = transcriptReview(store_, package_);
    // The whole batch is refused if the review lacks full coverage or any row carries a
    // correction, because the window rows below are matched against uncorrected transcript text.
    if (review.incompleteCoverage) throw RetakeError::unsafeRemoval();
    for (const TranscriptReviewRow& row : review.rows) {
        if (row.isCorrected()) throw RetakeError::unsafeRemoval();
    }
    // Opened writable here, but nothing is written until the transaction in phase 2.
    SQLiteDatabase database(package_ / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/false);

    // Only utterance rows that have an id are indexed; if an id repeats, emplace keeps the first
    // row.
    std::map<std::string, const TranscriptReviewRow*> rowsByUtterance;
    for (const TranscriptReviewRow& row : review.rows) {
        if (row.kind == TranscriptReviewRow::Kind::utterance && row.utteranceID) {
            rowsByUtterance.emplace(*row.utteranceID, &row);
        }
    }
    std::map<std::string, const SequenceMember*> members;
    // Sequence members are keyed by the raw source clip id, which is matched against the
    // boundary's clipID.
    for (const SequenceMember& member : review.sequence.members) members.emplace(member.source.id.rawValue, &member);

    std::vector<SourceMediaRange> removalRanges;
    std::vector<std::vector<std::string>> targets;
    std::vector<SourceMediaRange> protectedContext;
    bool protectedContextRead = false;
    for (const RetakeMeasuredRemoval& removal : removals) {
        // The chain is judged again by the policy rather than trusted, and evaluate may itself
        // throw. attempt indexes the decision's removals, so with two removals only 0 and 1 pass.
        const RetakeDecision decision = RetakePolicy::evaluate(removal.chain, removal.window);
        if (removal.attempt < 0 || removal.attempt >= static_cast<int64_t>(decision.removals.size())) {
            throw RetakeError::unsafeRemoval();
        }
        const RetakeRemoval& chosen = decision.removals[static_cast<size_t>(removal.attempt)];
        if (!chosen.semanticEligible) throw RetakeError::unsafeRemoval();

        // Each window row must still describe the transcript exactly: its utterance must exist,
        // its text must be equal directly or after NFC, and it must have exactly one range with
        // the same clip, start and end. Anything else is invalidEvidence.
        for (const RetakeRow& row : removal.window.rows) {
            const auto found = rowsByUtterance.find(row.utteranceID);
            if (found == rowsByUtterance.end()) throw RetakeError::invalidEvidence();
            const TranscriptReviewRow& current = *found->second;
            const bool sameText =
                current.text == row.text ||
                TextComparison::normalizedNFC(current.text) == TextComparison::normalizedNFC(row.text);
            if (!sameText || current.ranges.size() != 1 ||
                current.ranges.front().sourceClipID.rawValue != row.clipID ||
                current.ranges.front().startUS != row.startUS || current.ranges.front().endUS != row.endUS) {
                throw RetakeError::invalidEvidence();
            }
        }

        const RetakeBoundaryEvidence& boundary = removal.boundary;
        const auto member = members.find(boundary.clipID);
        const auto unsafe = [] { return RetakeError::unsafeRemoval(); };
        // The boundary must use the current evidence version and name a sequence member whose clip
        // is available and whose fingerprint is unchanged.
        if (boundary.version != RetakeBoundaryEvidence::currentVersion) throw unsafe();
        if (member == members.end()) throw unsafe();
        if (member->second->location.availability != SourceClipLocation::Availability::available) throw unsafe();
        if (member->second->source.fingerprint != boundary.fingerprint) throw unsafe();
        // Guarding against an empty row list here also lets phase 2 read rowIDs.front() and back()
        // without risk.
        if (chosen.rows.empty()) throw unsafe();
        for (const RetakeRow& row : chosen.rows) {
            if (row.clipID != boundary.clipID) throw unsafe();
        }
        // The proposed bounds must be exactly the chosen rows' outer times: the first row's start
        // and the last row's end.
        if (boundary.proposedStartUS != chosen.rows.front().startUS ||
            boundary.proposedEndUS != chosen.rows.back().endUS) {
            throw unsafe();
        }
        // Measured start and end must both be present before the tolerance test.
        if (!boundary.startUS || !boundary.endUS) throw unsafe();
        const int64_t start = *boundary.startUS;
        const int64_t end = *boundary.endUS;
        // The measured value may differ from the proposed one by at most 250,000 in the same
        // microsecond units. For example, proposed 1,000,000 accepts a measured 1,240,000 but
        // rejects 1,260,000. If the subtraction overflows, the value counts as outside the
        // tolerance.
        const auto within = [](int64_t value, int64_t proposed) {
            int64_t difference = 0;
            if (__builtin_sub_overflow(value, proposed, &difference)) return false;
            return difference >= -250'000 && difference <= 250'000;
        };
        if (!within(start, boundary.proposedStartUS) || !within(end, boundary.proposedEndUS)) throw unsafe();
        // The final range must be non-empty, must not start before zero and must end within the
        // clip's duration.
        if (start < 0 || start >= end) throw unsafe();
        if (end > member->second->source.metadata.durationUS) throw unsafe();

        const SourceClipID clip = member->second->source.id;
        const SourceMediaRange range{clip, start, end};
        // Every range of every review row not being removed is protected. This includes
        // non-utterance rows and rows without an utterance id.
        std::set<std::string> removed;
        for (const RetakeRow& row : chosen.rows) removed.insert(row.utteranceID);
        std::vector<SourceMediaRange> protectedRanges;
        for (const TranscriptReviewRow& row : review.rows) {
            if (row.utteranceID && removed.count(*row.utteranceID)) continue;
            protectedRanges.insert(protectedRanges.end(), row.ranges.begin(), row.ranges.end());
        }
        // The non-speech context is read from the database at most once per call, and only once
        // some removal gets this far; later removals reuse it.
        if (!protectedContextRead) {
            protectedContext = retakeProtectedContext(package_);
            protectedContextRead = true;
        }
        protectedRanges.insert(protectedRanges.end(), protectedContext.begin(), protectedContext.end());
        // The range may touch neither protected material nor any earlier removal in this batch, so
        // the accepted removals are pairwise disjoint.
        for (const SourceMediaRange& other : protectedRanges) {
            if (rangesOverlap(other, range)) throw unsafe();
        }
        for (const SourceMediaRange& earlier : removalRanges) {
            if (rangesOverlap(earlier, range)) throw unsafe();
        }
        // removalRanges and targets grow in the same order as removals, which lets phase 2 pair
        // them by index i.
        removalRanges.push_back(range);
        std::vector<std::string> rowIDs;
        for (const RetakeRow& row : chosen.rows) rowIDs.push_back(row.utteranceID);
        targets.push_back(std::move(rowIDs));
    }

    // The plan starts from each included member covering 0 to its duration. The removals are
    // subtracted and the result is normalized against the sequence. identify yields the duration
    // and hash stored on the cut.
    std::vector<SourceMediaRange> full;
    for (const SequenceMember& member : review.sequence.members) {
        if (member.isIncluded) full.push_back(SourceMediaRange{member.source.id, 0, member.source.metadata.durationUS});
    }
    const std::vector<SourceMediaRange> plan =
        CreatorRangePlan::normalize(CreatorRangePlan::subtract(removalRanges, full), review.sequence);
    const CutPlanIdentity identity = CleanCutPlan::identify(plan, review.sequence);

    // One run id, one cut id and one timestamp are shared by every row written below.
    const std::string runID = newUUIDString(UUIDCase::upper);
    const CutVariantID cutID(newUUIDString(UUIDCase::upper));
    const std::string now = store_.nowText();

    nlohmann::json evidenceRemovals = nlohmann::json::array();
    for (const RetakeMeasuredRemoval& removal : removals) evidenceRemovals.push_back(encodeRetakeMeasuredRemoval(removal));
    nlohmann::json requests = nlohmann::json::array();
    for (const AnalysisRequestUsage& record : usage) requests.push_back(encodeAnalysisRequestUsage(record));
    // The stage output bundles all measured removals and usage records under evidenceVersion.
    const std::string evidence =
        takeJSON({{"version", evidenceVersion}, {"removals", evidenceRemovals}, {"requests", requests}});

    // Phase 2: write, all or nothing.
    ProjectPackageStore::runInTransaction(database, "BEGIN IMMEDIATE", /*commit=*/true, [&] {
        // Inside the transaction, project_state must still point at the transcript, sequence and
        // correction the review was read from. The correction is NULL when the review has none. If
        // anything changed since phase 1, this throws unsafeRemoval instead of writing.
        const auto pointers = database.firstNamedTextRow("SELECT * FROM project_state WHERE project_id = ?",
                                                         {project.id.rawValue});
        // A missing project_state row is reported as a database error, not a retake error.
        if (!pointers) throw SQLiteDatabaseError("Expected one SQLite row");
        const SQLiteText correction =
            review.correctionRevisionID ? SQLiteText(review.correctionRevisionID->rawValue) : std::nullopt;
        if ((*pointers)["current_transcript_version_id"] != SQLiteText(review.transcriptID.rawValue) ||
            (*pointers)["current_sequence_revision_id"] != SQLiteText(review.sequenceID.rawValue) ||
            (*pointers)["current_correction_revision_id"] != correction) {
            throw RetakeError::unsafeRemoval();
        }

        // The run records the review's sequence, transcript and correction ids, and is requested
        // and sealed at the same instant.
        database.execute(
            "INSERT INTO analysis_run(id,recording_session_id,sequence_revision_id,transcript_version_id,"
            "correction_revision_id,run_kind,\n  analysis_configuration_version,model_provider,model_name,"
            "requested_at,sealed_at)\nVALUES (?,?,?,?,?, 'clean_analysis','retake-development-v1','openai',"
            "'gpt-5.6-luna',?,?)",
            {runID, project.recordingSessionID.rawValue, review.sequenceID.rawValue, review.transcriptID.rawValue,
             correction, now, now});
        database.execute(
            "INSERT INTO processing_stage(id,project_id,analysis_run_id,stage_kind,status,progress,output_ref_json,"
            "created_at,started_at,completed_at,updated_at)\nVALUES (?,?,?,'take_analysis','succeeded',1,?,?,?,?,?)",
            {newUUIDString(UUIDCase::upper), project.id.rawValue, runID, evidence, now, now, now, now});
        // The cut variant carries the plan's resolved duration as decimal text and its hash, with
        // a display name marking it unapproved.
        database.execute(
            "INSERT INTO cut_variant(id,project_id,recording_session_id,origin_analysis_run_id,variant_kind,"
            "lifecycle_status,display_name,state_revision,\n  resolved_duration_us,resolved_plan_hash,created_at,"
            "updated_at,sealed_at)\nVALUES (?,?,?,?,'ai_clean','ready','Development retake cut \xE2\x80\x94 "
            "unapproved',0,?,?,?,?,?)",
            {cutID.rawValue, project.id.rawValue, project.recordingSessionID.rawValue, runID,
             decimalText(identity.duration), identity.hash, now, now, now});
        // One segment is written per plan range, and each segment's ordinal is its index in the
        // plan.
        for (size_t ordinal = 0; ordinal < plan.size(); ++ordinal) {
            const SourceMediaRange& range = plan[ordinal];
            database.execute(
                "INSERT INTO cut_variant_segment(id,cut_variant_id,ordinal,plan_revision,source_clip_id,"
                "source_start_us,source_end_us,semantic_kind,created_at,updated_at) VALUES (?,?,?,0,?,?,?,'other',?,?)",
                {newUUIDString(UUIDCase::upper), cutID.rawValue, decimalText(static_cast<int64_t>(ordinal)),
                 range.sourceClipID.rawValue, decimalText(range.startUS), decimalText(range.endUS), now, now});
        }
        // One recommendation is written per removal, with ordinal i. An empty first or last
        // utterance id is stored as NULL. The duration delta is the removal's length: a range from
        // 1,200,000 to 3,450,000 gives 2,250,000.
        for (size_t i = 0; i < removals.size(); ++i) {
            const std::string recommendationID = newUUIDString(UUIDCase::upper);
            const std::vector<std::string>& rowIDs = targets[i];
            const SQLiteText first = rowIDs.front().empty() ? std::nullopt : SQLiteText(rowIDs.front());
            const SQLiteText last = rowIDs.back().empty() ? std::nullopt : SQLiteText(rowIDs.back());
            database.execute(
                "INSERT INTO ai_recommendation(id,analysis_run_id,recommendation_ordinal,recommendation_kind,"
                "recommended_action,severity,reason_code,reason_text,\n  contiguous_start_utterance_id,"
                "contiguous_end_utterance_id,duration_delta_us,details_json,created_at)\nVALUES (?,?,?,"
                "'clean_exclusion','exclude','mechanical','verified_local_retake',?,?,?,?,?,?)",
                {recommendationID, runID, decimalText(static_cast<int64_t>(i)),
                 "Earlier literal attempt; latest completed take retained; conservative validated rough-cut "
                 "boundaries.",
                 first, last, decimalText(removalRanges[i].endUS - removalRanges[i].startUS),
                 takeJSON(encodeRetakeMeasuredRemoval(removals[i])), now});
            // Each removed utterance becomes a candidate target, with its position j in the chosen
            // rows.
            for (size_t j = 0; j < rowIDs.size(); ++j) {
                database.execute("INSERT INTO recommendation_target_utterance VALUES (?,?,?,'candidate')",
                                 {recommendationID, rowIDs[j], decimalText(static_cast<int64_t>(j))});
            }
            // Each recommendation starts unreviewed yet is linked to the new cut as already
            // applied by the ai.
            database.execute("INSERT INTO recommendation_review_state(recommendation_id,status,updated_at) VALUES "
                             "(?,'unreviewed',?)",
                             {recommendationID, now});
            database.execute("INSERT INTO cut_variant_recommendation(id,cut_variant_id,recommendation_id,"
                             "application_state,decision_source,updated_at) VALUES (?,?,?,'applied','ai',?)",
                             {newUUIDString(UUIDCase::upper), cutID.rawValue, recommendationID, now});
        }
        // The project now points at the new run and clean cut, and its story cut pointer is
        // cleared.
        database.execute("UPDATE project_state SET current_analysis_run_id=?, current_ai_clean_cut_id=?, "
                         "current_ai_story_cut_id=NULL, updated_at=? WHERE project_id=?",
                         {runID, cutID.rawValue, now, project.id.rawValue});
    });

    // Phase 3: read back.
    return cleanCut(store_, package_, cutID);
}

// Store reads ----------------------------------------------------------------

std::vector<SourceMediaRange> retakeProtectedContext(const std::filesystem::path& packageURL) {
    // Reads the non-speech spans of the transcript version that project_state currently names. A
    // null column, an unparseable number or a range that make rejects aborts the whole read with
    // invalidEvidence.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    std::vector<SourceMediaRange> ranges;
    for (const auto& row : database.textRows("SELECT n.source_clip_id,n.start_us,n.end_us FROM non_speech_context_span n\n"
                                              "JOIN project_state p ON p.current_transcript_version_id=n.transcript_version_id")) {
        if (row.size() < 3 || !row[0] || !row[1] || !row[2]) throw RetakeError::invalidEvidence();
        const auto start = parseInt64(*row[1]);
        const auto end = parseInt64(*row[2]);
        if (!start || !end) throw RetakeError::invalidEvidence();
        const auto range = SourceMediaRange::make(SourceClipID(*row[0]), *start, *end);
        if (!range) throw RetakeError::invalidEvidence();
        ranges.push_back(*range);
    }
    return ranges;
}

std::optional<std::pair<int64_t, int64_t>> retakeWordEnvelope(const std::filesystem::path& packageURL,
                                                              const std::vector<std::string>& utteranceIDs) {
    // An empty id list has no envelope.
    if (utteranceIDs.empty()) return std::nullopt;
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    std::optional<int64_t> start;
    std::optional<int64_t> end;
    // The envelope runs from the first word's start in the first utterance to the last word's end
    // in the last one. For example, A starting at 500,000 and B ending at 2,100,000 give (500,000,
    // 2,100,000). Middle utterances contribute no times but must still pass every check.
    for (size_t i = 0; i < utteranceIDs.size(); ++i) {
        const auto words = database.textRows(
            "SELECT start_us,end_us,token_kind FROM word_alignment WHERE utterance_id=? ORDER BY token_index",
            {utteranceIDs[i]});
        // Any utterance without aligned words, or with a word whose token_kind is unknown, makes
        // the envelope absent.
        if (words.empty()) return std::nullopt;
        for (const auto& word : words) {
            if (word.size() >= 3 && word[2] == SQLiteText("unknown")) return std::nullopt;
        }
        const auto first = words.front()[0] ? parseInt64(*words.front()[0]) : std::nullopt;
        const auto last = words.back()[1] ? parseInt64(*words.back()[1]) : std::nullopt;
        if (!first || !last) return std::nullopt;
        if (i == 0) start = first;
        if (i + 1 == utteranceIDs.size()) end = last;
    }
    // A missing or unparseable time, or a start that does not come before the end, also yields no
    // envelope.
    if (!start || !end || *start >= *end) return std::nullopt;
    return std::make_pair(*start, *end);
}

} // namespace morvane

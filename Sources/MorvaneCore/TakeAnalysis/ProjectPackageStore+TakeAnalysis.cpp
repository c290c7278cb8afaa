// Analysis runs: opening one on the current transcript with its exact
// provider input as evidence, adding notes, ending it unsuccessfully and
// reading it back.

#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/TakeAnalysis/PassageTakes.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisPolicy.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <unordered_map>

namespace morvane {

namespace {

using nlohmann::json;

// Throws instead of returning, so a caller can reject a case in the middle of a transaction body.
// Because it is noreturn, a branch that calls it needs no value of its own, as in the ordinal
// lambda in openRun.
[[noreturn]] void fail(TakeAnalysisError::Case kase) { throw TakeAnalysisError(kase); }
// invalidContext marks a run, transcript, clip or recommendation that does not belong to, or does
// not match, the project's current state.
constexpr auto invalidContext = TakeAnalysisError::Case::invalidContext;
// invalidState marks a run that exists but whose stored status, evidence or rows do not allow the
// requested step, or cannot be read.
constexpr auto invalidState = TakeAnalysisError::Case::invalidState;

// Reads an optional list from a JSON object. A missing key and an explicit null both give nullopt.
// An empty array gives an empty vector, which stays distinct from absent, so a value written by
// encodeTakeAnalysisEvidence reads back the same.
template <class T, class Decode>
std::optional<std::vector<T>> optionalList(const json& object, std::string_view key, Decode decode) {
    const json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    std::vector<T> result;
    for (const json& element : requireArray(*value)) result.push_back(decode(element));
    return result;
}

// Joins the run to its take_analysis stage and binds both the session and the project. A run ID
// from another session or project therefore yields no row rather than a foreign run. The selected
// columns include sealed_at from the run and status from the stage, which the callers check.
constexpr const char* kRunRowSQL =
    "SELECT a.*, s.id AS stage_id, s.status, s.output_ref_json FROM analysis_run a\n"
    "JOIN processing_stage s ON s.analysis_run_id = a.id AND s.stage_kind = 'take_analysis'\n"
    "WHERE a.id = ? AND a.recording_session_id = ? AND s.project_id = ?";

// The frame around an existing run: the run row of the project's session
// (none: invalidContext) inside one transaction, committed on success.
template <class Body>
auto withTakeAnalysisDB(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                        const AnalysisRunID& run, bool readOnly, Body&& body) {
    // Captures by reference and runs inside whichever transaction is chosen below. A missing row
    // rejects the call before the body sees the database.
    const auto frame = [&](const MorvaneProject& project, SQLiteDatabase& database) {
        std::optional<SQLiteTextRow> row = database.firstNamedTextRow(
            kRunRowSQL, {run.rawValue, project.recordingSessionID.rawValue, project.id.rawValue});
        if (!row) fail(invalidContext);
        return body(database, *row);
    };
    // Both transaction calls must return the body's type, because the conditional operator needs
    // one common type. The body must therefore return the same type in either mode.
    return readOnly ? store.readTransaction(packageURL, frame) : store.writeTransaction(packageURL, frame);
}

// A run whose stage has no output_ref_json is invalidState, not invalidContext, because the run
// itself was found. The text is the evidence written when the run was opened and is rewritten by
// the later steps.
TakeAnalysisEvidence takeEvidence(const SQLiteTextRow& row) {
    const SQLiteText text = row["output_ref_json"];
    if (!text) fail(invalidState);
    return decodeTakeAnalysisEvidence(parseJSON(*text));
}

// A stored whole number; the database layer's messages for a missing or
// malformed one.
int64_t requiredInt64(const SQLiteText& text, const char* column) {
    if (!text) throw SQLiteDatabaseError(std::string("Required column '") + column + "' is missing or empty");
    // parseInt64 yields an empty optional for text that is not a whole number. That case gets its
    // own message, separate from a null or empty column.
    const auto value = parseInt64(*text);
    if (!value) throw SQLiteDatabaseError(std::string("Required column '") + column + "' is not an integer");
    return *value;
}

// One stored word as sent (token_text, source_clip_id, start_us, end_us,
// token_kind): its timing only when it forms a valid range, and unusable
// exactly when its kind says "unknown".
AnalysisWordAnchor wordAnchor(std::vector<SQLiteText>& row) {
    // Padding to five columns keeps indexes 0 to 4 in bounds on a short row. The missing trailing
    // columns become null and then hit the required-column errors below, except token_text and
    // token_kind, which tolerate null.
    row.resize(5);
    AnalysisWordAnchor word;
    // A null token_text becomes an empty word, not an error.
    word.text = std::move(row[0]).value_or("");
    if (!row[1]) throw SQLiteDatabaseError("Required column 'source_clip_id' is missing or empty");
    const int64_t start = requiredInt64(row[2], "start_us");
    const int64_t end = requiredInt64(row[3], "end_us");
    // make receives the raw microseconds and the result is stored as is. When make gives no range,
    // EvidenceWriter leaves the range key out of that word.
    word.range = SourceMediaRange::make(SourceClipID(std::move(*row[1])), start, end);
    // A null token_kind compares unequal to "unknown", so such a word counts as usable.
    word.timingUsable = row[4] != "unknown";
    return word;
}

// Lists every ordered pair (i, j) with i before j that lies close enough in both utterances and
// clips. A configuration with passageDetection set to true gets no pairs. An unset or false value
// still pairs.
std::vector<TakeAnalysisPair> eligiblePairs(const std::vector<TakeAnalysisUtterance>& utterances,
                                            const TakeAnalysisConfiguration& configuration) {
    std::vector<TakeAnalysisPair> pairs;
    if (configuration.passageDetection == true) return pairs;
    const auto count = static_cast<int64_t>(utterances.size());
    for (int64_t i = 0; i < count; ++i) {
        // j stops once more than maxInterveningUtterances lie between i and j. With a limit of 1,
        // utterance 0 is tried against 1 and 2 only.
        for (int64_t j = i + 1; j < count && j - i - 1 <= configuration.maxInterveningUtterances; ++j) {
            // This is the number of clips strictly between i's last clip and j's first clip.
            // Example: last 2 and first 4 give 1, so the pair is kept only when
            // maxInterveningClips is at least 1. Both on clip 2 give -1, which is always kept. A
            // rejected gap does not stop the inner loop.
            const int64_t gap = utterances[j].firstClipOrdinal - utterances[i].lastClipOrdinal - 1;
            if (gap <= configuration.maxInterveningClips) pairs.push_back({utterances[i].id, utterances[j].id});
        }
    }
    return pairs;
}

// The canonical text streamed: every object's keys below are written in
// ascending byte order, absent optionals left out, as takeJSON would.
class EvidenceWriter {
public:
    // Holds the text built so far. newRunEvidenceJSON moves it out after a single call to input.
    std::string out;

    // Wraps the input as {"input":{...}}. That is the same outer shape encodeTakeAnalysisEvidence
    // gives evidence with no hypotheses, requests or diagnostics, so takeEvidence can decode a
    // newly opened run.
    void input(const TakeAnalysisInput& input) {
        out += "{\"input\":{\"configuration\":";
        configuration(input.configuration);
        // Only a reanalysis run sets this, so a clean run's text has no correctionRevisionID key
        // at all.
        if (input.correctionRevisionID) {
            key(",", "correctionRevisionID");
            text(input.correctionRevisionID->rawValue);
        }
        key(",", "eligiblePairs");
        list(input.eligiblePairs, [&](const TakeAnalysisPair& pair) {
            key("{", "first");
            text(pair.first);
            key(",", "second");
            text(pair.second);
            out += '}';
        });
        key(",", "runID");
        text(input.runID.rawValue);
        key(",", "sequenceID");
        text(input.sequenceID.rawValue);
        key(",", "transcriptID");
        text(input.transcriptID.rawValue);
        key(",", "uncertainAlignmentUtteranceIDs");
        list(input.uncertainAlignmentUtteranceIDs, [&](const std::string& id) { text(id); });
        key(",", "unresolvedClipOrdinals");
        list(input.unresolvedClipOrdinals, [&](int64_t ordinal) { out += decimalText(ordinal); });
        key(",", "utterances");
        list(input.utterances, [&](const TakeAnalysisUtterance& utterance) { this->utterance(utterance); });
        out += "}}";
    }

private:
    // Appends the separator, then the quoted name and a colon. "{" opens an object, "," follows an
    // earlier member, and "" is used where a brace or comma is already written. Names go out
    // unescaped, so only plain literal names may be passed.
    void key(const char* before, const char* name) {
        out += before;
        out += '"';
        out += name;
        out += "\":";
    }
    // Every string value goes through appendJSONString, which writes it as a JSON string, so IDs
    // and texts are encoded the same way everywhere in the evidence.
    void text(std::string_view value) { appendJSONString(out, value); }
    void number(double value) {
        // JSON has no form for NaN or infinity, so such a confidence or threshold aborts the whole
        // evidence string rather than writing an unreadable number.
        if (!std::isfinite(value)) throw JSONWriteError(JSONWriteError::Case::invalidNumber);
        out += jsonNumberText(value);
    }
    template <class T, class Write>
    void list(const std::vector<T>& values, Write write) {
        out += '[';
        for (size_t i = 0; i < values.size(); ++i) {
            if (i > 0) out += ',';
            write(values[i]);
        }
        out += ']';
    }

    void configuration(const TakeAnalysisConfiguration& configuration) {
        key("{", "automaticConfidence");
        number(configuration.automaticConfidence);
        key(",", "maxInterveningClips");
        out += decimalText(configuration.maxInterveningClips);
        key(",", "maxInterveningUtterances");
        out += decimalText(configuration.maxInterveningUtterances);
        key(",", "model");
        text(configuration.model);
        // The optional is tested for presence, then dereferenced for its value. Unset leaves the
        // key out, while false is written as false.
        if (configuration.passageDetection) {
            key(",", "passageDetection");
            out += *configuration.passageDetection ? "true" : "false";
        }
        key(",", "provider");
        text(configuration.provider);
        key(",", "semanticThreshold");
        number(configuration.semanticThreshold);
        key(",", "version");
        text(configuration.version);
        out += '}';
    }

    // The keys are in byte order: "endUS" comes before "sourceClipID", and "sourceClipID" before
    // "startUS" because 'o' sorts before 't'.
    void range(const SourceMediaRange& range) {
        key("{", "endUS");
        out += decimalText(range.endUS);
        key(",", "sourceClipID");
        text(range.sourceClipID.rawValue);
        key(",", "startUS");
        out += decimalText(range.startUS);
        out += '}';
    }

    // The key order is firstClipOrdinal, id, lastClipOrdinal, sourceRanges, text, words. Optional
    // lists are skipped entirely when unset.
    void utterance(const TakeAnalysisUtterance& utterance) {
        key("{", "firstClipOrdinal");
        out += decimalText(utterance.firstClipOrdinal);
        key(",", "id");
        text(utterance.id);
        key(",", "lastClipOrdinal");
        out += decimalText(utterance.lastClipOrdinal);
        if (utterance.sourceRanges) {
            key(",", "sourceRanges");
            list(*utterance.sourceRanges, [&](const SourceMediaRange& value) { range(value); });
        }
        key(",", "text");
        text(utterance.text);
        if (utterance.words) {
            key(",", "words");
            list(*utterance.words, [&](const AnalysisWordAnchor& word) {
                // The brace is written first so that range, when present, can lead with a trailing
                // comma. text then follows with an empty prefix either way. A word without a range
                // gives {"text":"…","timingUsable":true}.
                out += '{';
                if (word.range) {
                    key("", "range");
                    range(*word.range);
                    out += ',';
                }
                key("", "text");
                text(word.text);
                key(",", "timingUsable");
                out += word.timingUsable ? "true" : "false";
                out += '}';
            });
        }
        out += '}';
    }
};

// Runs inside the caller's BEGIN IMMEDIATE transaction. It reads the current transcript review,
// checks it against the project's pointers and builds the provider input from it. It then inserts
// the run and its running stage with that same input stored as evidence. Any fail here aborts
// before the inserts.
TakeAnalysisInput openRun(const ProjectPackageStore& store, const MorvaneProject& project, SQLiteDatabase& database,
                          const TakeAnalysisConfiguration& configuration,
                          const std::optional<CorrectedTextAnalysisRequest>& reanalysis) {
    // 4-5.
    const SQLiteTextRow pointers = projectStateRow(database, project);
    // The review supplies the rows, sequence and transcript IDs that every later check and query
    // is based on.
    const TranscriptReviewSnapshot review = transcriptReview(database, project, pointers);

    // 6-8.
    if (reanalysis && (reanalysis->transcriptID != review.transcriptID ||
                       reanalysis->correctionRevisionID != review.correctionRevisionID || !review.editingEnabled)) {
        // A reanalysis request must name exactly the current transcript and correction revision,
        // and editing must be enabled. Anything stale is rejected rather than analysed.
        fail(invalidContext);
    }
    // The stored pointers are compared as optional text, so a null pointer also counts as a
    // mismatch.
    if (pointers["current_sequence_revision_id"] != review.sequenceID.rawValue ||
        pointers["current_transcript_version_id"] != review.transcriptID.rawValue) {
        fail(invalidContext);
    }
    if (!database.textRow("SELECT sealed_at FROM transcript_version WHERE id = ?", {review.transcriptID.rawValue}, 1)
             .front()) {
        // Only a sealed transcript version can be analysed. A null sealed_at rejects the run.
        fail(invalidContext);
    }

    // 9.
    std::unordered_map<SourceClipID, int64_t> ordinals;
    for (const SequenceMember& member : review.sequence.members) {
        // Numbers only the included members, 0, 1, 2, … in sequence order, because size() is read
        // before the insert. Example: A included, B excluded, C included gives A=0 and C=1. A
        // repeated clip keeps its first number and consumes none.
        if (member.isIncluded) ordinals.emplace(member.source.id, static_cast<int64_t>(ordinals.size()));
    }
    // A range on a clip that is excluded from, or absent in, the sequence cannot be placed, so the
    // run is rejected.
    const auto ordinal = [&](const SourceMediaRange& range) {
        const auto found = ordinals.find(range.sourceClipID);
        if (found == ordinals.end()) fail(invalidContext);
        return found->second;
    };

    // 10. One prepared statement reads every utterance's words.
    std::vector<TakeAnalysisUtterance> utterances;
    for (const TranscriptReviewRow& row : review.rows) {
        if (row.kind != TranscriptReviewRow::Kind::utterance) continue;
        // Every utterance row needs an ID and at least one range, because its clip span is taken
        // from the first and last range.
        if (!row.utteranceID || row.ranges.empty()) fail(invalidContext);
        TakeAnalysisUtterance utterance;
        utterance.id = *row.utteranceID;
        utterance.firstClipOrdinal = ordinal(row.ranges.front());
        utterance.lastClipOrdinal = ordinal(row.ranges.back());
        std::vector<AnalysisWordAnchor> words;
        for (std::vector<SQLiteText>& word : database.textRows(
                 "SELECT token_text, source_clip_id, start_us, end_us, token_kind FROM word_alignment WHERE "
                 "utterance_id = ? ORDER BY token_index",
                 {utterance.id})) {
            // Words keep token_index order, so the stored word list matches the transcript's
            // order.
            words.push_back(wordAnchor(word));
        }
        // A clean analysis prefers the recognized text when there is one. A reanalysis always uses
        // the row's current, corrected text.
        utterance.text = !reanalysis && row.recognizedText ? *row.recognizedText : row.text;
        utterance.sourceRanges = row.ranges;
        utterance.words = std::move(words);
        utterances.push_back(std::move(utterance));
    }

    // 11.
    std::set<std::string> complete;
    for (auto& row : database.textRows(
             "SELECT source_clip_id FROM transcript_clip_coverage WHERE transcript_version_id = ? AND status = "
             "'complete'",
             {review.transcriptID.rawValue})) {
        // Collects the clip IDs whose coverage for this transcript version is complete. Null
        // values are skipped.
        if (!row.empty() && row[0]) complete.insert(*row[0]);
    }
    std::vector<int64_t> unresolved;
    for (const SequenceMember& member : review.sequence.members) {
        if (member.isIncluded && !complete.contains(member.source.id.rawValue)) {
            // Every included member was given an ordinal above, so at() finds it. The result is
            // the ordinal of each included clip still lacking complete coverage, in sequence
            // order.
            unresolved.push_back(ordinals.at(member.source.id));
        }
    }

    // 12-16.
    TakeAnalysisInput input;
    input.runID = AnalysisRunID(newUUIDString(UUIDCase::lower));
    input.sequenceID = review.sequenceID;
    input.transcriptID = review.transcriptID;
    input.configuration = configuration;
    // Pairs are computed before the utterances are moved into the input. Reversing these two lines
    // would pair an emptied vector.
    input.eligiblePairs = eligiblePairs(utterances, configuration);
    input.utterances = std::move(utterances);
    input.unresolvedClipOrdinals = std::move(unresolved);
    // Left unset on a clean run, so both the evidence text and the run row carry no correction
    // revision.
    if (reanalysis) input.correctionRevisionID = review.correctionRevisionID;
    // Lists, once each and in utterance order, the utterances having at least one word whose kind
    // is "unknown", the same words wordAnchor marks unusable.
    for (auto& row : database.textRows(
             "SELECT DISTINCT u.id FROM utterance u JOIN word_alignment w ON w.utterance_id = u.id\n"
             "WHERE u.transcript_version_id = ? AND w.token_kind = 'unknown' ORDER BY u.ordinal",
             {review.transcriptID.rawValue})) {
        if (!row.empty() && row[0]) input.uncertainAlignmentUtteranceIDs.push_back(*row[0]);
    }

    // 17-19.
    const std::string evidence = newRunEvidenceJSON(input);
    const std::string now = store.nowText();
    // requested_at is later the primary sort key in takeAnalysisRuns. A clean run binds NULL for
    // correction_revision_id.
    database.execute(
        "INSERT INTO analysis_run(id, recording_session_id, sequence_revision_id, transcript_version_id,\n"
        "  run_kind, analysis_configuration_version, model_provider, model_name, requested_at, correction_revision_id)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {input.runID.rawValue, project.recordingSessionID.rawValue, input.sequenceID.rawValue,
         input.transcriptID.rawValue, reanalysis ? "reanalysis" : "clean_analysis", configuration.version,
         configuration.provider, configuration.model, now,
         input.correctionRevisionID ? SQLiteText(input.correctionRevisionID->rawValue) : std::nullopt});
    // The stage starts as 'running' with progress 0. completeTakeAnalysis and failTakeAnalysis
    // both require that status. The sequence's sourceSequenceHash is stored as the input
    // fingerprint.
    database.execute(
        "INSERT INTO processing_stage(id, project_id, analysis_run_id, stage_kind, status, progress,\n"
        "  input_fingerprint, output_ref_json, created_at, started_at, updated_at)\n"
        "VALUES (?, ?, ?, 'take_analysis', 'running', 0, ?, ?, ?, ?, ?)",
        {newUUIDString(UUIDCase::upper), project.id.rawValue, input.runID.rawValue, review.sequence.sourceSequenceHash,
         evidence, now, now, now});
    return input;
}

// The rows of one decision, on the caller's transaction.
void persistTakeDecision(const TakeAnalysisDecision& decision, size_t ordinal, const TakeAnalysisInput& input,
                         SQLiteDatabase& database, const std::string& now) {
    // Writes one decision. A take selection also gets a take group, its candidates and a
    // recommendation on the preferred candidate. Every decision gets an ai_recommendation row, its
    // target utterances, any passage candidates and an 'unreviewed' review state, all stamped with
    // the same time.
    const TakeHypothesis& hypothesis = decision.hypothesis;
    const bool selection = decision.kind == TakeRecommendationKind::takeSelection;
    const std::string confidence = doubleDescription(hypothesis.confidence);
    const std::string details = takeJSON(encodeTakeHypothesis(hypothesis));
    // Stays null for any kind other than take selection, so the recommendation row binds a NULL
    // take_group_id.
    SQLiteText groupID;
    if (selection) {
        groupID = newUUIDString(UUIDCase::upper);
        // The group ordinal equals the decision's ordinal. The run's configuration goes into the
        // locality column and the encoded hypothesis into the progression column.
        database.execute(
            "INSERT INTO take_group(id, analysis_run_id, transcript_version_id, group_ordinal, grouping_confidence,\n"
            "  locality_evidence_json, progression_evidence_json, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            {groupID, input.runID.rawValue, input.transcriptID.rawValue, decimalText(static_cast<int64_t>(ordinal)),
             confidence, takeJSON(encodeTakeAnalysisConfiguration(input.configuration)), details, now});
        // One similarity value comes from the hypothesis and is shared by every candidate in the
        // group.
        const std::string similarity = doubleDescription(hypothesis.semanticSimilarity);
        for (size_t k = 0; k < hypothesis.utteranceIDs.size(); ++k) {
            const std::string candidateID = newUUIDString(UUIDCase::upper);
            database.execute(
                "INSERT INTO take_group_candidate(id, take_group_id, utterance_id, candidate_ordinal, "
                "semantic_similarity, created_at)\nVALUES (?, ?, ?, ?, ?, ?)",
                {candidateID, groupID, hypothesis.utteranceIDs[k], decimalText(static_cast<int64_t>(k)), similarity,
                 now});
            // Adds a group recommendation for each candidate whose utterance is the preferred one.
            // If the preferred ID is not among utteranceIDs, the group has none.
            if (hypothesis.utteranceIDs[k] == hypothesis.preferredUtteranceID) {
                database.execute(
                    "INSERT INTO take_group_recommendation(id, take_group_id, candidate_id, reason_code, "
                    "recommendation_score, created_at)\nVALUES (?, ?, ?, 'confident_local_retry', ?, ?)",
                    {newUUIDString(UUIDCase::upper), groupID, candidateID, confidence, now});
            }
        }
    }
    const std::string recommendationID = newUUIDString(UUIDCase::upper);
    // A take selection is stored as select_take, mechanical and confident_local_retry. Every other
    // kind is stored as suggest, uncertain and review_required.
    database.execute(
        "INSERT INTO ai_recommendation(id, analysis_run_id, recommendation_ordinal, recommendation_kind, "
        "recommended_action,\n  confidence, severity, reason_code, take_group_id, details_json, created_at) VALUES "
        "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {recommendationID, input.runID.rawValue, decimalText(static_cast<int64_t>(ordinal)), rawValue(decision.kind),
         selection ? "select_take" : "suggest", confidence, selection ? "mechanical" : "uncertain",
         selection ? "confident_local_retry" : "review_required", groupID, details, now});
    // Each target keeps its position k in the hypothesis. Its role is candidate for a selection
    // and possible_alternative otherwise.
    for (size_t k = 0; k < hypothesis.utteranceIDs.size(); ++k) {
        database.execute("INSERT INTO recommendation_target_utterance VALUES (?, ?, ?, ?)",
                         {recommendationID, hypothesis.utteranceIDs[k], decimalText(static_cast<int64_t>(k)),
                          selection ? "candidate" : "possible_alternative"});
    }
    if (hypothesis.passage) {
        std::vector<std::string> ids;
        for (const TakeAnalysisUtterance& utterance : input.utterances) ids.push_back(utterance.id);
        // passageMembers gets the run's utterance IDs in input order and returns the candidate
        // takes, each as a list of utterance IDs.
        const auto takes = passageMembers(*hypothesis.passage, ids);
        for (size_t c = 0; c < takes.size(); ++c) {
            const std::string candidateID = newUUIDString(UUIDCase::lower);
            // Exactly the candidate whose index equals preferredCandidate is flagged "1". An index
            // outside the list flags none.
            const bool preferred = hypothesis.passage->preferredCandidate == static_cast<int64_t>(c);
            database.execute("INSERT INTO passage_take_candidate VALUES (?, ?, ?, ?)",
                             {candidateID, recommendationID, decimalText(static_cast<int64_t>(c)),
                              preferred ? "1" : "0"});
            for (size_t m = 0; m < takes[c].size(); ++m) {
                database.execute("INSERT INTO passage_take_member VALUES (?, ?, ?)",
                                 {candidateID, takes[c][m], decimalText(static_cast<int64_t>(m))});
            }
        }
    }
    // Every new recommendation starts unreviewed, which is the state reviewTakeRecommendation
    // later changes.
    database.execute(
        "INSERT INTO recommendation_review_state(recommendation_id, status, updated_at) VALUES (?, 'unreviewed', ?)",
        {recommendationID, now});
}

} // namespace

// Completes an open run. The run must be unsealed with a running stage. It persists one set of
// rows per policy decision, records the hypotheses in the evidence, marks the stage succeeded and
// seals the run, all in one write transaction. A second call fails with invalidState.
void completeTakeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const AnalysisRunID& run, const std::vector<TakeHypothesis>& hypotheses) {
    withTakeAnalysisDB(store, packageURL, run, /*readOnly=*/false, [&](SQLiteDatabase& database, const SQLiteTextRow& row) {
        if (row["sealed_at"] || row["status"] != "running") fail(invalidState);
        TakeAnalysisEvidence evidence = takeEvidence(row);
        // Decisions are computed against the input stored when the run opened, not anything the
        // caller passes, so they are judged on exactly what the provider received.
        const std::vector<TakeAnalysisDecision> decisions = TakeAnalysisPolicy::decisions(hypotheses, evidence.input);
        const std::string now = store.nowText();
        // The loop index becomes each decision's recommendation ordinal, which takeAnalysis later
        // sorts by.
        for (size_t ordinal = 0; ordinal < decisions.size(); ++ordinal) {
            persistTakeDecision(decisions[ordinal], ordinal, evidence.input, database, now);
        }
        // The evidence keeps the hypotheses as received, beside the stored input, not the
        // decisions made from them.
        evidence.hypotheses = hypotheses;
        database.execute(
            "UPDATE processing_stage SET status = 'succeeded', progress = 1, output_ref_json = ?, completed_at = ?, "
            "updated_at = ? WHERE id = ?",
            {takeJSON(encodeTakeAnalysisEvidence(evidence)), now, now, row["stage_id"]});
        // Sealing is what makes the run's recommendations reviewable, and it blocks any later
        // completion or failure.
        database.execute("UPDATE analysis_run SET sealed_at = ? WHERE id = ?", {now, run.rawValue});
    });
}

void reviewTakeRecommendation(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const AnalysisRunID& run, const std::string& recommendationID,
                              TakeReviewStatus status) {
    // Acceptance cannot be recorded through this call, so an accepted status is refused before the
    // package is touched.
    if (status == TakeReviewStatus::accepted) fail(invalidState);
    withTakeAnalysisDB(store, packageURL, run, /*readOnly=*/false, [&](SQLiteDatabase& database, const SQLiteTextRow& row) {
        // Recommendations of an unsealed run are still being written and cannot be reviewed.
        if (!row["sealed_at"]) fail(invalidContext);
        if (database.namedTextRows(
                    "SELECT r.id FROM ai_recommendation r JOIN recommendation_review_state s ON s.recommendation_id = "
                    "r.id\nWHERE r.id = ? AND r.analysis_run_id = ? AND s.status != 'accepted' AND "
                    "s.accepted_into_cut_variant_id IS NULL\n  AND NOT EXISTS (SELECT 1 FROM "
                    "cut_variant_recommendation c WHERE c.recommendation_id = r.id)",
                    {recommendationID, run.rawValue})
                .size() != 1) {
            // Exactly one row must match: a recommendation of this run that is not accepted and
            // not tied to any cut variant. Otherwise the status is left unchanged.
            fail(invalidContext);
        }
        const std::string now = store.nowText();
        const std::string raw = rawValue(status);
        // The raw status text goes both into the current state and into a new event row, so every
        // review is also kept as history.
        database.execute(
            "UPDATE recommendation_review_state SET status = ?, last_reviewed_at = ?, updated_at = ? WHERE "
            "recommendation_id = ?",
            {raw, now, now, recommendationID});
        database.execute(
            "INSERT INTO recommendation_review_event(id, recommendation_id, actor_type, status, created_at) VALUES (?, "
            "?, 'creator', ?, ?)",
            {newUUIDString(UUIDCase::upper), recommendationID, raw, now});
    });
}

// The canonical text stored at run opening, produced without building a JSON tree.
std::string newRunEvidenceJSON(const TakeAnalysisInput& input) {
    EvidenceWriter writer;
    writer.input(input);
    return std::move(writer.out);
}

json encodeTakeAnalysisEvidence(const TakeAnalysisEvidence& evidence) {
    // Only input is always present. Unset optionals are left out, while an empty vector is written
    // as [], which optionalList reads back as an empty list.
    json result{{"input", encodeTakeAnalysisInput(evidence.input)}};
    const auto list = [](const auto& values, auto encode) {
        json array = json::array();
        for (const auto& value : values) array.push_back(encode(value));
        return array;
    };
    if (evidence.hypotheses) result["hypotheses"] = list(*evidence.hypotheses, encodeTakeHypothesis);
    if (evidence.requests) result["requests"] = list(*evidence.requests, encodeAnalysisRequestUsage);
    // The vector of strings converts to a JSON array of strings through nlohmann's standard
    // conversion.
    if (evidence.diagnostics) result["diagnostics"] = *evidence.diagnostics;
    return result;
}

TakeAnalysisEvidence decodeTakeAnalysisEvidence(const json& value) {
    const json& object = requireObject(value);
    TakeAnalysisEvidence evidence;
    // A missing or non-object input fails the decode. The other three members may be absent or
    // null.
    evidence.input = decodeTakeAnalysisInput(requiredObject(object, "input"));
    evidence.hypotheses = optionalList<TakeHypothesis>(object, "hypotheses", decodeTakeHypothesis);
    evidence.requests = optionalList<AnalysisRequestUsage>(object, "requests", decodeAnalysisRequestUsage);
    evidence.diagnostics = optionalList<std::string>(object, "diagnostics", requireString);
    return evidence;
}

TakeAnalysisInput beginTakeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                    const TakeAnalysisConfiguration& configuration,
                                    const std::optional<CorrectedTextAnalysisRequest>& reanalysis) {
    // Validation comes first, so a bad configuration throws before the package is opened or
    // migrated.
    configuration.validate();
    // Its migrations and stamp stay even when the run cannot be opened.
    const MorvaneProject project = store.open(packageURL);
    // No run exists yet, so this opens the database directly instead of through
    // withTakeAnalysisDB, which needs an existing run row.
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false,
                            /*readOnly=*/false);
    // BEGIN IMMEDIATE takes SQLite's write lock at the start, so the pointers and review read in
    // openRun cannot change before the run rows are inserted. The transaction is committed when
    // openRun returns.
    return ProjectPackageStore::runInTransaction(database, "BEGIN IMMEDIATE", /*commit=*/true, [&] {
        return openRun(store, project, database, configuration, reanalysis);
    });
}

void recordTakeDiagnostics(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const AnalysisRunID& run, const std::vector<std::string>& notes) {
    withTakeAnalysisDB(store, packageURL, run, /*readOnly=*/false, [&](SQLiteDatabase& database, const SQLiteTextRow& row) {
        TakeAnalysisEvidence evidence = takeEvidence(row);
        // New notes are appended after any stored ones, in the order given. This call checks
        // neither the stage status nor whether the run is sealed.
        std::vector<std::string> diagnostics = evidence.diagnostics.value_or(std::vector<std::string>{});
        diagnostics.insert(diagnostics.end(), notes.begin(), notes.end());
        evidence.diagnostics = std::move(diagnostics);
        // Only the evidence text is rewritten, and the stage status is untouched.
        database.execute("UPDATE processing_stage SET output_ref_json = ? WHERE id = ?",
                         {takeJSON(encodeTakeAnalysisEvidence(evidence)), row["stage_id"]});
    });
}

void failTakeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                      const AnalysisRunID& run, bool cancelled) {
    withTakeAnalysisDB(store, packageURL, run, /*readOnly=*/false, [&](SQLiteDatabase& database, const SQLiteTextRow& row) {
        // Only a running, unsealed run can fail. Once the status changes here,
        // completeTakeAnalysis also rejects the run.
        if (row["sealed_at"] || row["status"] != "running") fail(invalidState);
        const std::string now = store.nowText();
        // Cancellation is stored as both status and error code 'cancelled'. Any other failure
        // becomes 'failed' with 'take_analysis_failed'. The run stays unsealed, so its
        // recommendations cannot be reviewed.
        database.execute(
            "UPDATE processing_stage SET status = ?, error_code = ?, completed_at = ?, updated_at = ? WHERE id = ?",
            {cancelled ? "cancelled" : "failed", cancelled ? "cancelled" : "take_analysis_failed", now, now,
             row["stage_id"]});
    });
}

TakeAnalysisSnapshot takeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const AnalysisRunID& run) {
    // Reads under a read transaction. It returns the stored input, each recommendation in ordinal
    // order with its decoded hypothesis and review status, and the stage status.
    return withTakeAnalysisDB(store, packageURL, run, /*readOnly=*/true, [&](SQLiteDatabase& database,
                                                                            const SQLiteTextRow& row) {
        TakeAnalysisSnapshot snapshot;
        snapshot.input = takeEvidence(row).input;
        for (const SQLiteTextRow& stored : database.namedTextRows(
                 "SELECT r.id, r.recommendation_kind, r.details_json, s.status FROM ai_recommendation r\n"
                 "JOIN recommendation_review_state s ON s.recommendation_id = r.id\n"
                 "WHERE r.analysis_run_id = ? ORDER BY r.recommendation_ordinal",
                 {run.rawValue})) {
            const SQLiteText id = stored["id"];
            const SQLiteText kindText = stored["recommendation_kind"];
            const SQLiteText statusText = stored["status"];
            const SQLiteText details = stored["details_json"];
            // A null column or an unknown kind or status text makes the whole snapshot
            // invalidState rather than skipping that recommendation.
            if (!id || !kindText || !statusText || !details) fail(invalidState);
            const auto kind = takeRecommendationKindFromRawValue(*kindText);
            const auto status = takeReviewStatusFromRawValue(*statusText);
            if (!kind || !status) fail(invalidState);
            snapshot.recommendations.push_back({*id, *kind, decodeTakeHypothesis(parseJSON(*details)), *status});
        }
        const SQLiteText status = row["status"];
        const auto parsed = status ? takeAnalysisStatusFromRawValue(*status) : std::nullopt;
        // The status is read from the stage row. A null or unrecognized value is invalidState.
        if (!parsed) fail(invalidState);
        snapshot.status = *parsed;
        return snapshot;
    });
}

std::vector<AnalysisRunID> takeAnalysisRuns(const ProjectPackageStore& store, const std::filesystem::path& packageURL) {
    // Gets the project through read and opens the database read-only, so listing runs never writes
    // to the package.
    const MorvaneProject project = store.read(packageURL);
    SQLiteDatabase database(packageURL / ProjectPackageStore::databaseFileName, /*create=*/false, /*readOnly=*/true);
    std::vector<AnalysisRunID> runs;
    // Lists runs of every status for the project's session, oldest request first, with the ID
    // breaking ties between runs requested at the same time.
    for (auto& row : database.textRows(
             "SELECT a.id FROM analysis_run a JOIN processing_stage s ON s.analysis_run_id = a.id\n"
             "WHERE a.recording_session_id = ? AND s.stage_kind = 'take_analysis' ORDER BY a.requested_at, a.id",
             {project.recordingSessionID.rawValue})) {
        // Rows with a null ID are skipped.
        if (!row.empty() && row[0]) runs.emplace_back(std::move(*row[0]));
    }
    return runs;
}

} // namespace morvane

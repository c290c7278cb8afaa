/*
 * Exports everything recorded about one transcript version's provider run as a JSON document, and
 * re-seals already transcribed output as a new run that replaces the current transcript. The
 * export reads the version row, then the run's stored provider responses in ordinal order, then
 * the review utterances with their source ranges and the clip review notes. It writes the result
 * as pretty JSON with sorted keys. Reinterpretation checks the source run and the new output
 * before anything is written. Only then does it request, claim, fingerprint, progress and seal a
 * new run, marking that run failed if any later step throws.
 */
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionEvidence.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using nlohmann::json;
using Failure = TranscriptionFailure::Case;

// A null SQLite text becomes the empty string, so provider and configuration version are always
// exported as strings.
std::string textOrEmpty(const SQLiteText& value) { return value ? *value : std::string(); }

// Compares words position by position on text, start, end and confidence only. Two lists that
// differ only in word kinds count as the same. Lists of different length always differ.
bool sameWords(const std::vector<TranscriptionWord>& a, const std::vector<TranscriptionWord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].startUS != b[i].startUS || a[i].endUS != b[i].endUS ||
            a[i].confidence != b[i].confidence) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string transcriptionEvidence(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const TranscriptVersionID& transcript) {
    // The loaded project owns the read-only connection that every query below uses.
    const LoadedProject loaded = store.loadProject(packageURL, /*readOnly=*/true);
    SQLiteDatabase& database = *loaded.database;

    const auto version =
        database.firstNamedTextRow("SELECT * FROM transcript_version WHERE id = ?", {transcript.rawValue});
    // No row means the version id is unknown.
    if (!version) throw SQLiteDatabaseError("Expected one SQLite row");
    const auto run = (*version)["transcription_run_id"];
    // A version whose transcription_run_id column is null has no run to draw provider responses
    // from.
    if (!run) throw TranscriptionFailure(Failure::notFound);

    json responses = json::array();
    for (const auto& row : database.textRows(
             "SELECT response_json FROM transcription_provider_evidence WHERE transcription_run_id = ? ORDER BY ordinal",
             {*run})) {
        // A null response column is read as an empty object, so the array keeps one entry per
        // stored ordinal. Any other value must parse, or the reader's error propagates.
        responses.push_back(parseJSON(row.front() ? *row.front() : std::string("{}")));
    }

    json utterances = json::array();
    // Each review utterance is exported with its id, text, notes and source ranges, keeping the
    // ranges in stored order under snake_case keys.
    for (const ReviewUtterance& utterance : readReviewUtterances(database, transcript.rawValue)) {
        json ranges = json::array();
        for (const SourceMediaRange& range : utterance.ranges) {
            ranges.push_back({{"clip_id", range.sourceClipID.rawValue}, {"start_us", range.startUS},
                              {"end_us", range.endUS}});
        }
        utterances.push_back({{"utterance_id", utterance.id},
                              {"text", utterance.text},
                              {"review_notes", utterance.reviewNotes},
                              {"ranges", std::move(ranges)}});
    }

    json clipNotes = json::array();
    for (const TranscriptionClipReviewNote& note : readClipReviewNotes(database, transcript.rawValue)) {
        clipNotes.push_back({{"clip_id", note.clipID.rawValue}, {"note", note.note}});
    }

    // Held in a variable because it is both exported and used to pick the alignment note.
    const std::string configurationVersion = textOrEmpty((*version)["configuration_version"]);
    // Only a configuration version equal to the one compared below gets the trusted-timing note.
    // Every other version gets the unverified note.
    const json document = {
        {"schema_version", "morvane-transcription-evidence-v2"},
        {"transcript_id", transcript.rawValue},
        {"run_id", *run},
        {"provider", textOrEmpty((*version)["model_provider"])},
        {"configuration_version", configurationVersion},
        {"responses", std::move(responses)},
        {"utterances", std::move(utterances)},
        {"clip_review_notes", std::move(clipNotes)},
        {"alignment_note", configurationVersion == "doubao-turbo-trusted-timing-v4" ? trustedTimingAlignmentNote
                                                                                     : unverifiedTimingAlignmentNote},
    };
    // Sorted keys make the key order of the output independent of the order the document was built
    // in.
    JSONWriteOptions options;
    options.pretty = true;
    options.sortedKeys = true;
    options.escapeSlash = true;
    return writeJSON(document, options);
}

TranscriptionRunSnapshot reinterpretTranscription(const ProjectPackageStore& store,
                                                  const std::filesystem::path& packageURL,
                                                  const TranscriptionRunID& source,
                                                  const TranscriptionConfiguration& configuration,
                                                  const TranscriptionOutput& output) {
    // 1.-3. The source must be the sealed run of the current transcript, of
    // the same provider and model.
    const TranscriptionRunSnapshot run = transcription(store, packageURL, source);
    // Loaded separately to read which transcript version the project state currently points at.
    const MorvaneProject project = store.loadProject(packageURL, /*readOnly=*/true).project;
    // Every rejection is invalidState. That covers an unsealed run, a run without a transcript, a
    // transcript that is no longer current, or a configuration with another provider or model.
    // Version and language may differ.
    if (run.state != TranscriptionRunState::sealed || !run.transcript ||
        project.state.currentTranscriptVersionID != run.transcript->id ||
        configuration.provider != run.configuration.provider || configuration.model != run.configuration.model) {
        throw TranscriptionFailure(Failure::invalidState);
    }
    const ProjectTranscript& transcript = *run.transcript;

    // 4. The clips the new output must complete.
    const RecordingSequence sequence = morvane::sequence(store, packageURL, run.sequenceID);
    // Included members are kept for validateTranscript. Clips left unresolved by the old
    // transcript are left out of expected. For example, with included clips A, B and C where B was
    // unresolved, the output must complete exactly {A, C}.
    std::vector<SequenceMember> members;
    std::set<SourceClipID> expected;
    for (const SequenceMember& member : sequence.members) {
        if (!member.isIncluded) continue;
        members.push_back(member);
        if (!transcript.unresolvedClipIDs.contains(member.source.id)) expected.insert(member.source.id);
    }

    // 5. The same utterances and word timings; notes and kinds may differ.
    if (output.completedClipIDs != expected || output.utterances.size() != transcript.utterances.size()) {
        throw TranscriptionFailure(Failure::invalidOutput);
    }
    // Utterances are matched by index, so the output must also keep the old order, besides clip,
    // text, bounds and word timings.
    for (size_t i = 0; i < output.utterances.size(); ++i) {
        const TranscriptionUtterance& a = output.utterances[i];
        const TranscriptionUtterance& b = transcript.utterances[i];
        if (a.clipID != b.clipID || a.text != b.text || a.startUS != b.startUS || a.endUS != b.endUS ||
            !sameWords(a.words, b.words)) {
            throw TranscriptionFailure(Failure::invalidOutput);
        }
    }
    // 6.
    validateTranscript(output, members, expected);

    // 7. The new run records the same source audio as the old one.
    const std::string fingerprint = transcriptionDB(
        store, packageURL, source, /*readOnly=*/true,
        [](SQLiteDatabase&, const MorvaneProject&, const SQLiteTextRow& runRow) {
            // Read from the source run's row; a source run without a recorded fingerprint cannot
            // hand its audio identity on.
            const auto value = runRow["audio_input_fingerprint"];
            if (!value) throw TranscriptionFailure(Failure::invalidState);
            return *value;
        });

    // 8.
    const TranscriptionRunID created = requestTranscription(store, packageURL, run.sequenceID, configuration);
    try {
        claimTranscription(store, packageURL, created);
    } catch (const TranscriptionFailure& failure) {
        // A stale claim has already failed the run with "stale_sequence".
        if (failure.kase == Failure::staleSequence) throw;
        // Any other claim failure leaves the new run requested, so it is failed here. An error
        // while recording that failure is swallowed, so the claim's error is the one rethrown.
        try {
            failTranscription(store, packageURL, created, "local_reinterpretation_failed");
        } catch (...) {
        }
        throw;
    } catch (...) {
        // Errors that are not TranscriptionFailure get the same treatment.
        try {
            failTranscription(store, packageURL, created, "local_reinterpretation_failed");
        } catch (...) {
        }
        throw;
    }
    try {
        // 10.
        transcriptionDB(store, packageURL, created, /*readOnly=*/false,
                        [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow&) {
                            // No audio is extracted for the new run, so it inherits the source
                            // fingerprint directly rather than through prepareProvider. Its job's
                            // clean-up status is not touched here.
                            database.execute("UPDATE transcription_run SET audio_input_fingerprint = ? WHERE id = ?",
                                             {fingerprint, created.rawValue});
                        });
        // 11.-12.
        transcriptionProgress(store, packageURL, created, TranscriptionStageKind::audioExtraction,
                              TranscriptionStageStatus::succeeded, 1.0);
        // Audio extraction is reported finished just before the seal, since there is nothing to
        // extract. The seal uses the same expected clip set that was checked above.
        sealTranscription(store, output, packageURL, created, expected);
    } catch (...) {
        // Any error in fingerprinting, progress or seal fails the run. failTranscription leaves
        // alone a run that has already become final.
        try {
            failTranscription(store, packageURL, created, "local_reinterpretation_failed");
        } catch (...) {
        }
        throw;
    }
    // 13.
    return transcription(store, packageURL, created);
}

} // namespace morvane

// Per-clip results of a run: a provider that finishes clip by clip leaves one
// checkpoint row per clip, so a retry of a failed run transcribes only the
// clips that have none.

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <algorithm>

namespace morvane {
namespace {

// Each refusal throws at once, so the checks that follow it never run.
[[noreturn]] void refuse(TranscriptionFailure::Case kase) { throw TranscriptionFailure(kase); }

// Keeps sequence order and drops excluded members, the same filter that sealing applies.
std::vector<SequenceMember> includedMembers(const RecordingSequence& sequence) {
    std::vector<SequenceMember> members;
    for (const auto& member : sequence.members) {
        if (member.isIncluded) members.push_back(member);
    }
    return members;
}

// The included members of the sequence revision the run was requested for.
std::vector<SequenceMember> runMembers(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                       const TranscriptionRunID& run) {
    // The snapshot and the sequence are each read in a transaction of their own, before the caller
    // opens its own.
    const TranscriptionRunSnapshot snapshot = transcription(store, packageURL, run);
    return includedMembers(sequence(store, packageURL, snapshot.sequenceID));
}

// Only a run still processing may take new checkpoints. Reading them has no such rule, so a failed
// run's checkpoints stay readable for its retry.
void requireProcessing(const SQLiteTextRow& runRow) {
    if (runRow["lifecycle_state"] != SQLiteText("processing")) refuse(TranscriptionFailure::Case::invalidState);
}

} // namespace

// Joins the run's stored checkpoints and the fresh inputs as "clip:audio hash" lines, then sorts,
// joins and hashes them. Because of the sort, neither row order nor input order changes the
// result. A clip with both a checkpoint and a fresh input contributes two lines.
std::string transcriptionInputFingerprint(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                          const TranscriptionRunID& run,
                                          const std::vector<TranscriptionAudio>& inputs) {
    std::vector<std::string> lines = transcriptionDB(
        store, packageURL, run, /*readOnly=*/true,
        [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow&) {
            std::vector<std::string> checkpointLines;
            for (const auto& row : database.namedTextRows(
                     "SELECT source_clip_id, audio_fingerprint FROM transcription_clip_checkpoint WHERE run_id = ?",
                     {run.rawValue})) {
                const SQLiteText clip = row["source_clip_id"];
                const SQLiteText audio = row["audio_fingerprint"];
                // A NULL clip or fingerprint column refuses the whole fingerprint instead of
                // skipping the row.
                if (!clip || !audio) refuse(TranscriptionFailure::Case::invalidOutput);
                checkpointLines.push_back(*clip + ":" + *audio);
            }
            return checkpointLines;
        });
    // Fresh inputs are hashed with the same audioHash that checkpoint rows were stored with, so
    // the same bytes give the same line either way.
    for (const auto& input : inputs) lines.push_back(input.clipID.rawValue + ":" + audioHash(input.byteView()));

    // std::string orders by unsigned bytes, which for UTF-8 is the order of
    // the scalar values; duplicates stay.
    std::sort(lines.begin(), lines.end());
    // Lines are separated by newlines with no trailing one: "a:x" and "b:y" hash as "a:x\nb:y".
    std::string text;
    for (size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) text += '\n';
        text += lines[index];
    }
    return sha256Hex(text);
}

// Returns one output per included member that has a checkpoint, in sequence order rather than row
// order. Each output is checked again against its member before it is returned. Rows for clips
// that are no longer included are ignored.
std::vector<TranscriptionOutput> savedTranscriptionClips(const ProjectPackageStore& store,
                                                         const std::filesystem::path& packageURL,
                                                         const TranscriptionRunID& run) {
    const std::vector<SequenceMember> members = runMembers(store, packageURL, run);
    const std::vector<SQLiteTextRow> rows =
        transcriptionDB(store, packageURL, run, /*readOnly=*/true,
                        [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow&) {
                            return database.namedTextRows(
                                "SELECT * FROM transcription_clip_checkpoint WHERE run_id = ?", {run.rawValue});
                        });

    std::vector<TranscriptionOutput> outputs;
    for (const auto& member : members) {
        const SourceClipID& clipID = member.source.id;
        // If a clip somehow has several rows, only the first is examined.
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const SQLiteTextRow& candidate) {
            return candidate["source_clip_id"] == SQLiteText(clipID.rawValue);
        });
        // Clips without a checkpoint are left out, which is what the retry must transcribe again.
        if (row == rows.end()) continue;

        // A checkpoint made from another recording is never skipped: the
        // retry would otherwise mix two recordings into one transcript.
        if ((*row)["source_fingerprint"] != SQLiteText(member.source.fingerprint) ||
            (*row)["source_fingerprint_algorithm"] != SQLiteText(member.source.fingerprintAlgorithm)) {
            refuse(TranscriptionFailure::Case::invalidOutput);
        }
        // A NULL output column is refused before any parsing.
        const SQLiteText json = (*row)["output_json"];
        if (!json) refuse(TranscriptionFailure::Case::invalidOutput);
        TranscriptionOutput output = readTranscriptionOutputJSON(*json);
        // A checkpoint must cover exactly its own clip; an output claiming zero or two clips is
        // refused.
        if (output.completedClipIDs != std::set<SourceClipID>{clipID}) {
            refuse(TranscriptionFailure::Case::invalidOutput);
        }
        // Validated against this member alone, so every utterance must fit this clip's duration
        // and belong to it.
        validateTranscript(output, {member}, {clipID});
        outputs.push_back(std::move(output));
    }
    return outputs;
}

// All checks run before the write transaction. A refusal leaves no row behind, and a clip that is
// not an included member of the run's revision cannot be checkpointed.
void saveTranscriptionClip(const ProjectPackageStore& store, const TranscriptionOutput& output,
                           const TranscriptionAudio& audio, const std::filesystem::path& packageURL,
                           const TranscriptionRunID& run) {
    const std::vector<SequenceMember> members = runMembers(store, packageURL, run);
    // Example: an output completing clips {A, B} saved with audio for A is refused.
    if (output.completedClipIDs != std::set<SourceClipID>{audio.clipID}) {
        refuse(TranscriptionFailure::Case::invalidOutput);
    }
    const auto member = std::find_if(members.begin(), members.end(),
                                     [&](const SequenceMember& candidate) { return candidate.source.id == audio.clipID; });
    if (member == members.end()) refuse(TranscriptionFailure::Case::invalidOutput);
    // The audio must report the member's recorded duration exactly; audio of any other length is
    // refused.
    if (audio.durationUS != member->source.metadata.durationUS) refuse(TranscriptionFailure::Case::invalidOutput);
    validateTranscript(output, {*member}, {audio.clipID});

    // Both JSON and audio fingerprint are computed outside the transaction, so the write lock is
    // held only for the insert.
    const std::string json = writeTranscriptionOutputJSON(output);
    const std::string audioFingerprint = audioHash(audio.byteView());

    transcriptionDB(store, packageURL, run, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
                        requireProcessing(runRow);
                        // The source fingerprint and algorithm are stored so that
                        // savedTranscriptionClips can refuse the row later if the member's
                        // recording changes.
                        database.execute("INSERT INTO transcription_clip_checkpoint VALUES (?, ?, ?, ?, ?, ?, ?)",
                                         {run.rawValue, audio.clipID.rawValue, member->source.fingerprint,
                                          member->source.fingerprintAlgorithm, audioFingerprint, json,
                                          store.nowText()});
                    });
}

// Only a failed run can lend its checkpoints, and only to a run with the same sequence revision
// and configuration; anything else is providerMismatch.
void reuseTranscriptionClips(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                             const TranscriptionRunID& from, const TranscriptionRunID& to) {
    const TranscriptionRunSnapshot earlier = transcription(store, packageURL, from);
    const TranscriptionRunSnapshot later = transcription(store, packageURL, to);
    if (earlier.state != TranscriptionRunState::failed || earlier.sequenceID != later.sequenceID ||
        earlier.configuration != later.configuration) {
        refuse(TranscriptionFailure::Case::providerMismatch);
    }
    // Every checkpoint of an included clip must still hold before anything
    // is copied.
    savedTranscriptionClips(store, packageURL, from);

    // The insert copies every checkpoint row of the earlier run, including rows for clips the
    // check above did not examine.
    transcriptionDB(store, packageURL, to, /*readOnly=*/false,
                    [&](SQLiteDatabase& database, const MorvaneProject&, const SQLiteTextRow& runRow) {
                        // Checked inside the transaction, so a target that stopped processing
                        // after the snapshot reads receives nothing.
                        requireProcessing(runRow);
                        // created_at is copied too: it tells when the clip was
                        // transcribed, not when the retry took it over.
                        database.execute(
                            "INSERT INTO transcription_clip_checkpoint\n"
                            "SELECT ?, source_clip_id, source_fingerprint, source_fingerprint_algorithm, "
                            "audio_fingerprint, output_json, created_at\n"
                            "FROM transcription_clip_checkpoint WHERE run_id = ?",
                            {to.rawValue, from.rawValue});
                    });
}

// Clip IDs are merged as a set, and everything else is appended in the order of `outputs`. Sealing
// requires utterances in sequence order, so the outputs must come in member order, as
// savedTranscriptionClips returns them.
TranscriptionOutput combinedTranscriptionClips(const std::vector<TranscriptionOutput>& outputs) {
    TranscriptionOutput combined;
    for (const auto& output : outputs) {
        combined.completedClipIDs.insert(output.completedClipIDs.begin(), output.completedClipIDs.end());
        combined.utterances.insert(combined.utterances.end(), output.utterances.begin(), output.utterances.end());
        combined.providerEvidence.insert(combined.providerEvidence.end(), output.providerEvidence.begin(),
                                         output.providerEvidence.end());
        combined.clipReviewNotes.insert(combined.clipReviewNotes.end(), output.clipReviewNotes.begin(),
                                        output.clipReviewNotes.end());
    }
    return combined;
}

} // namespace morvane

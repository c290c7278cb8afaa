// The end of a successful run: the provider's output becomes an immutable
// transcript version, and the project's current transcript follows it only
// while that is still right.

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <charconv>
#include <cmath>
#include <optional>

namespace morvane {
namespace {

// Every rejection of provider output goes through here, so each one reaches the caller as the same
// invalidOutput case and nothing past the failed check runs.
[[noreturn]] void refuseOutput() { throw TranscriptionFailure(TranscriptionFailure::Case::invalidOutput); }

std::string decimal(int64_t value) { return decimalText(value); }

// Ordinals and indices are stored as the same decimal text as microsecond times, by way of an
// int64_t cast.
std::string decimal(size_t value) { return decimalText(static_cast<int64_t>(value)); }

// The position of the first member whose clip is `clip`.
std::optional<size_t> memberPosition(const std::vector<SequenceMember>& members, const SourceClipID& clip) {
    // A linear scan that runs once for each utterance, so validation costs utterances times
    // members.
    for (size_t index = 0; index < members.size(); ++index) {
        if (members[index].source.id == clip) return index;
    }
    return std::nullopt;
}

// Words must run forward inside their utterance and may touch but not overlap. Example: for an
// utterance from 1000 to 5000, words 1000–2000 and then 2000–3000 pass, but 1500–2500 after a word
// ending at 2000 fails. Zero-length words and a word ending after 5000 are refused too. The bound
// starts at the utterance start, so the first word cannot begin before it.
void validateWords(const TranscriptionUtterance& utterance) {
    int64_t bound = utterance.startUS;
    for (const auto& word : utterance.words) {
        if (word.text.empty() || word.startUS < bound || word.startUS >= word.endUS ||
            word.endUS > utterance.endUS) {
            refuseOutput();
        }
        // An absent confidence is allowed; only a present one is range-checked.
        if (word.confidence) {
            const double confidence = *word.confidence;
            // isfinite catches NaN, which would otherwise pass both comparisons because they are
            // false for NaN.
            if (!std::isfinite(confidence) || confidence < 0 || confidence > 1) refuseOutput();
        }
        bound = word.endUS;
    }
}

// The word's confidence as stored: the double's shortest round-trip text.
SQLiteText confidenceText(const std::optional<double>& confidence) {
    // No confidence is stored as a NULL column rather than as a number.
    if (!confidence) return std::nullopt;
    return doubleDescription(*confidence);
}

} // namespace

// The checks run in this order: at least one clip completed, completed clips all had audio, clips
// with audio are all among `members`, and review notes sit only on completed clips. Then each
// utterance is checked against its member and its neighbour. A completed clip with no utterances
// passes, since nothing requires one.
void validateTranscript(const TranscriptionOutput& output, const std::vector<SequenceMember>& members,
                        const std::set<SourceClipID>& audioIDs) {
    // A run that completed no clip is refused rather than sealed as an empty version.
    if (output.completedClipIDs.empty()) refuseOutput();
    for (const auto& clip : output.completedClipIDs) {
        if (!audioIDs.contains(clip)) refuseOutput();
    }
    // This covers every clip that had audio, including clips whose transcription did not complete.
    for (const auto& clip : audioIDs) {
        if (!memberPosition(members, clip)) refuseOutput();
    }
    for (const auto& note : output.clipReviewNotes) {
        if (!output.completedClipIDs.contains(note.clipID) || note.note.empty()) refuseOutput();
    }

    // Left empty before the first utterance, so the first one is compared with nothing.
    std::optional<size_t> previousPosition;
    int64_t previousEndUS = 0;
    for (const auto& utterance : output.utterances) {
        const std::optional<size_t> position = memberPosition(members, utterance.clipID);
        if (!position) refuseOutput();
        if (!output.completedClipIDs.contains(utterance.clipID)) refuseOutput();
        if (utterance.text.empty() || utterance.words.empty()) refuseOutput();
        if (utterance.startUS < 0 || utterance.startUS >= utterance.endUS) refuseOutput();
        // Utterances follow the sequence order of their clips.
        if (previousPosition && *position < *previousPosition) refuseOutput();
        // The clip's recorded duration caps the range. Example: with durationUS 10000000, an
        // utterance ending at 10000001 is refused.
        if (utterance.endUS > members[*position].source.metadata.durationUS) refuseOutput();
        // On one clip they are in time order and may touch but not overlap.
        if (previousPosition == position && utterance.startUS < previousEndUS) refuseOutput();
        validateWords(utterance);
        previousPosition = position;
        previousEndUS = utterance.endUS;
    }
}

// The run's revision and included members are read, the output is validated, and only then does
// one write transaction store the version, its coverage, evidence, notes, utterances and words.
// The same transaction seals the run and may move the project's current transcript. Validation
// failure throws before anything is written.
void sealTranscription(const ProjectPackageStore& store, const TranscriptionOutput& output,
                       const std::filesystem::path& packageURL, const TranscriptionRunID& run,
                       const std::set<SourceClipID>& audioIDs) {
    // The snapshot and the sequence are read in their own transactions, so the run's state is
    // checked again inside the write transaction below.
    const TranscriptionRunSnapshot snapshot = transcription(store, packageURL, run);
    // The revision the run was requested for, which need not be current any more.
    const RecordingSequence runSequence = sequence(store, packageURL, snapshot.sequenceID);
    // Excluded members take no part: completeness, coverage and the duration checks count only
    // included members.
    std::vector<SequenceMember> members;
    for (const auto& member : runSequence.members) {
        if (member.isIncluded) members.push_back(member);
    }
    validateTranscript(output, members, audioIDs);

    // Every row below commits together; a throw anywhere rolls back the version, its evidence and
    // the state changes alike.
    transcriptionDB(store, packageURL, run, /*readOnly=*/false, [&](SQLiteDatabase& database, const MorvaneProject&,
                                                                    const SQLiteTextRow& runRow) {
        // A run already sealed, or one that left processing in the meantime, is refused here. A
        // second seal of the same run therefore throws invalidState instead of adding a second
        // version.
        if (runRow["lifecycle_state"] != SQLiteText("processing")) {
            throw TranscriptionFailure(TranscriptionFailure::Case::invalidState);
        }
        const std::string versionID = newUUIDString(UUIDCase::lower);
        // One timestamp is used for every row of this seal, so created_at and sealed_at are equal.
        const std::string now = store.nowText();
        const SQLiteText sessionID = runRow["recording_session_id"];
        const SQLiteText languageCode = runRow["language_code"];
        const std::string& sequenceID = snapshot.sequenceID.rawValue;

        // Numbers count per sequence revision: the first version of a revision gets 0 + 1 = 1, the
        // next 2. The transaction holds the write lock, so two seals cannot read the same maximum.
        const SQLiteText versionNumber = database.textRow(
            "SELECT COALESCE(MAX(version_number), 0) + 1 FROM transcript_version WHERE sequence_revision_id = ?",
            {sequenceID}, 1)[0];
        // Example: three included members with two completed clips gives "partial".
        const bool complete = output.completedClipIDs.size() == members.size();
        database.execute(
            "INSERT INTO transcript_version(id, transcription_run_id, sequence_revision_id, version_number,\n"
            "    language_code, completeness, source_audio_fingerprint, model_provider, model_name,\n"
            "    configuration_version, created_at, sealed_at)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {versionID, run.rawValue, sequenceID, versionNumber, languageCode, complete ? "complete" : "partial",
             runRow["audio_input_fingerprint"], runRow["model_provider"], runRow["model_name"],
             runRow["configuration_version"], now, now});

        // There is one coverage row for each included member, so a clip that had no audio or did
        // not finish is recorded as "unresolved".
        for (const auto& member : members) {
            const bool covered = output.completedClipIDs.contains(member.source.id);
            database.execute("INSERT INTO transcript_clip_coverage VALUES (?, ?, ?)",
                             {versionID, member.source.id.rawValue, covered ? "complete" : "unresolved"});
        }
        // Evidence belongs to the run, so it survives when the version is
        // never made current.
        for (size_t index = 0; index < output.providerEvidence.size(); ++index) {
            database.execute("INSERT INTO transcription_provider_evidence VALUES (?, ?, ?)",
                             {run.rawValue, decimal(index), output.providerEvidence[index]});
        }
        // The index is the note's position in the whole output list, not within its clip.
        for (size_t index = 0; index < output.clipReviewNotes.size(); ++index) {
            const auto& note = output.clipReviewNotes[index];
            database.execute("INSERT INTO transcription_clip_review_note VALUES (?, ?, ?, ?)",
                             {versionID, note.clipID.rawValue, decimal(index), note.note});
        }

        // The ordinal is the utterance's position in the output, which validation tied to sequence
        // order and time order.
        for (size_t ordinal = 0; ordinal < output.utterances.size(); ++ordinal) {
            const TranscriptionUtterance& utterance = output.utterances[ordinal];
            const std::string utteranceID = newUUIDString(UUIDCase::lower);
            // Each utterance takes the run's language code, not a per-utterance one.
            database.execute("INSERT INTO utterance VALUES (?, ?, ?, ?, ?, ?)",
                             {utteranceID, versionID, decimal(ordinal), utterance.text, languageCode, now});
            // Range and word ids keep the generator's upper-case form.
            database.execute("INSERT INTO utterance_source_range VALUES (?, ?, 0, ?, ?, ?)",
                             {newUUIDString(UUIDCase::upper), utteranceID, utterance.clipID.rawValue,
                              decimal(utterance.startUS), decimal(utterance.endUS)});
            for (size_t index = 0; index < utterance.reviewNotes.size(); ++index) {
                database.execute("INSERT INTO utterance_review_note VALUES (?, ?, ?)",
                                 {utteranceID, decimal(index), utterance.reviewNotes[index]});
            }
            // Word indices restart at 0 in each utterance, and each word row repeats its
            // utterance's clip.
            for (size_t index = 0; index < utterance.words.size(); ++index) {
                const TranscriptionWord& word = utterance.words[index];
                database.execute("INSERT INTO word_alignment VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 {newUUIDString(UUIDCase::upper), utteranceID, decimal(index), word.text,
                                  utterance.clipID.rawValue, decimal(word.startUS), decimal(word.endUS),
                                  confidenceText(word.confidence), TranscriptionWord::rawValue(word.kind)});
            }
        }

        // After this, anything that requires the state "processing" for this run, such as caching
        // audio or saving a checkpoint, fails with invalidState.
        database.execute("UPDATE transcription_run SET lifecycle_state = 'sealed', sealed_at = ? WHERE id = ?",
                         {now, run.rawValue});
        database.execute(
            "UPDATE processing_stage SET status = 'succeeded', progress = 1, completed_at = ?, updated_at = ?\n"
            "WHERE transcription_run_id = ? AND stage_kind = 'transcription'",
            {now, now, run.rawValue});
        // Runs can finish out of order: the pointer moves only while the
        // run's revision is current and no later-requested run's transcript
        // is. The changed-row count is not examined; a held-back version
        // stays sealed and non-current.
        database.execute(
            "UPDATE project_state SET current_transcript_version_id = ?, current_correction_revision_id = NULL,\n"
            "    current_analysis_run_id = NULL, current_ai_clean_cut_id = NULL,\n"
            "    current_ai_story_cut_id = NULL, current_creator_cut_id = NULL, updated_at = ?\n"
            "WHERE current_sequence_revision_id = ? AND project_id =\n"
            "    (SELECT project_id FROM recording_session WHERE id = ?)\n"
            "AND NOT EXISTS (\n"
            "    SELECT 1 FROM transcript_version v JOIN transcription_job j ON j.run_id = v.transcription_run_id\n"
            "    WHERE v.id = project_state.current_transcript_version_id AND\n"
            "        j.ordinal > (SELECT ordinal FROM transcription_job WHERE run_id = ?))",
            {versionID, now, sequenceID, sessionID, run.rawValue});
        // The project's timestamp moves even when the current-transcript update above changed no
        // row.
        database.execute("UPDATE project SET updated_at = ? WHERE id = (SELECT project_id FROM recording_session WHERE id = ?)",
                         {now, sessionID});
    });
}

} // namespace morvane

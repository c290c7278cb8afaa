/*
 * Tests per-clip checkpoints of a transcription run. saveTranscriptionClip checks one clip's
 * output against its audio and the confirmed sequence before storing a
 * transcription_clip_checkpoint row. savedTranscriptionClips reads the rows back in sequence order
 * and checks each again. reuseTranscriptionClips copies a failed run's rows into a retry.
 * transcriptionInputFingerprint hashes sorted "clip:audio hash" lines drawn from both checkpoints
 * and fresh inputs, and combinedTranscriptionClips merges outputs in list order. The fixture
 * confirms five clips with E.mov excluded; tests then damage stored rows through SQL to see which
 * failure case each function reports.
 */
#include "MorvaneCoreTests/Transcription/SealingTestSupport.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::test {
namespace {

using Case = TranscriptionFailure::Case;

// SHA-256 of "abc" and of "xyz": the audio fingerprints of those bytes.
constexpr const char* kHashOfABC = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kHashOfXYZ = "3608bca1e44ea6c4d268eb6db02260269892c0b42b86bbf1e77a6fa16c3c9282";
constexpr const char* kHashOfNothing = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class TranscriptionCheckpointTest : public SealingStoreFixture {
protected:
    // The second list marks E.mov as excluded; later cases rely on it when a checkpoint or audio
    // of an excluded clip must be ignored or refused.
    TranscriptionCheckpointTest() {
        sequence = confirmClips({"A.mov", "B.mov", "C.mov", "D.mov", "E.mov"}, {"E.mov"});
        a = clipNamed(sequence, "A.mov");
        b = clipNamed(sequence, "B.mov");
        c = clipNamed(sequence, "C.mov");
        d = clipNamed(sequence, "D.mov");
        e = clipNamed(sequence, "E.mov");
    }

    // With the default bytes abc, the checkpoint's audio fingerprint is kHashOfABC; the text
    // includes the clip id, so outputs of different clips differ.
    void save(const TranscriptionRunID& run, const SourceClipID& clip, const std::string& bytes = "abc") {
        saveTranscriptionClip(store, clipOutput(clip, "text of " + clip.rawValue), audioOf(clip, bytes), package, run);
    }
    int64_t checkpoints(const TranscriptionRunID& run) const {
        // The WHERE clause is appended to the table name, since count takes a single table
        // expression.
        return count("transcription_clip_checkpoint WHERE run_id = " + quoted(run.rawValue));
    }
    // The checkpoint rows of a run without their run id, in insertion order.
    std::vector<std::vector<SQLiteText>> checkpointRows(const TranscriptionRunID& run) const {
        // Opens state.sqlite directly, reading what the store wrote rather than going through its
        // API.
        SQLiteDatabase database(package / "state.sqlite", false, true);
        return database.textRows(
            "SELECT source_clip_id, source_fingerprint, source_fingerprint_algorithm, audio_fingerprint, "
            "output_json, created_at FROM transcription_clip_checkpoint WHERE run_id = ? ORDER BY rowid",
            {run.rawValue});
    }

    RecordingSequence sequence;
    SourceClipID a, b, c, d, e;
};

TEST_F(TranscriptionCheckpointTest, InputFingerprintHashesSortedLinesOfCheckpointsAndInputs) {
    const TranscriptionRunID run = claimedRun(sequence);
    const std::string lineA = a.rawValue + ":" + kHashOfABC;
    const std::string lineB = b.rawValue + ":" + kHashOfXYZ;
    // Lines are sorted as whole strings, so whether A or B comes first depends on the clip ids;
    // the expected text applies the same comparison.
    const std::string bothLines = lineA < lineB ? lineA + "\n" + lineB : lineB + "\n" + lineA;

    // With no checkpoints and no inputs, nothing is listed and the fingerprint is kHashOfNothing.
    EXPECT_EQ(transcriptionInputFingerprint(store, package, run, {}), kHashOfNothing);
    // One line: no line feed after it.
    EXPECT_EQ(transcriptionInputFingerprint(store, package, run, {audioOf(a, "abc")}), sha256Hex(lineA));
    EXPECT_EQ(transcriptionInputFingerprint(store, package, run, {audioOf(a, "abc"), audioOf(b, "xyz")}),
              sha256Hex(bothLines));
    // The same two inputs in reverse order give the same fingerprint, because the lines are sorted
    // before hashing.
    EXPECT_EQ(transcriptionInputFingerprint(store, package, run, {audioOf(b, "xyz"), audioOf(a, "abc")}),
              sha256Hex(bothLines));
    // Duplicates are kept.
    EXPECT_EQ(transcriptionInputFingerprint(store, package, run, {audioOf(a, "abc"), audioOf(a, "abc")}),
              sha256Hex(lineA + "\n" + lineA));

    // A checkpoint stands for its clip's audio exactly as an input would.
    save(run, a, "abc");
    // After the save, the checkpoint alone yields line A, exactly as passing that audio as an
    // input would.
    EXPECT_EQ(transcriptionInputFingerprint(store, package, run, {}), sha256Hex(lineA));
    // A checkpoint line and an input line are merged and sorted together.
    EXPECT_EQ(transcriptionInputFingerprint(store, package, run, {audioOf(b, "xyz")}), sha256Hex(bothLines));

    // Without its audio fingerprint a checkpoint cannot form its line, and this is reported as
    // invalidOutput.
    execute("UPDATE transcription_clip_checkpoint SET audio_fingerprint = NULL");
    EXPECT_EQ(transcriptionFailureOf([&] { transcriptionInputFingerprint(store, package, run, {}); }),
              Case::invalidOutput);
    // A run id that does not exist gives notFound.
    EXPECT_EQ(transcriptionFailureOf(
                  [&] { transcriptionInputFingerprint(store, package, TranscriptionRunID("no-such-run"), {}); }),
              Case::notFound);
}

TEST_F(TranscriptionCheckpointTest, SavedClipsComeBackInSequenceOrder) {
    const TranscriptionRunID run = claimedRun(sequence);
    EXPECT_TRUE(savedTranscriptionClips(store, package, run).empty());

    // D is saved before B and a second apart on the fixture clock, so insertion order and sequence
    // order differ, and so do the created_at stamps.
    save(run, d, "xyz");
    advanceClock(1000);
    save(run, b, "abc");
    // A checkpoint of the excluded clip (no operation writes one) is ignored.
    execute("INSERT INTO transcription_clip_checkpoint SELECT run_id, " + quoted(e.rawValue) +
            ", source_fingerprint, source_fingerprint_algorithm, audio_fingerprint, output_json, created_at "
            "FROM transcription_clip_checkpoint WHERE source_clip_id = " + quoted(b.rawValue));

    // Outputs come back in sequence order, B before D, regardless of insertion, and the hand-made
    // row for excluded E is dropped.
    const auto outputs = savedTranscriptionClips(store, package, run);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].completedClipIDs, std::set<SourceClipID>{b});
    EXPECT_EQ(outputs[0].utterances, clipOutput(b, "text of " + b.rawValue).utterances);
    EXPECT_EQ(outputs[1].completedClipIDs, std::set<SourceClipID>{d});
    EXPECT_EQ(outputs[1].providerEvidence, clipOutput(d).providerEvidence);

    // The raw rows keep insertion order by rowid and include the E row, hence three of them.
    const auto rows = checkpointRows(run);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], d.rawValue);
    // The stored source fingerprint is expected to equal sha256Hex of the clip's file name, with
    // "sha256" stored as its algorithm.
    EXPECT_EQ(rows[0][1], sha256Hex("D.mov"));
    EXPECT_EQ(rows[0][2], "sha256");
    EXPECT_EQ(rows[0][3], kHashOfXYZ);
    EXPECT_EQ(rows[0][5], "2026-03-14T12:00:00.000Z");
    // The second row is stamped one second after the first, matching advanceClock(1000).
    EXPECT_EQ(rows[1][5], "2026-03-14T12:00:01.000Z");
    // The stored output names its clip in the one-key object form.
    EXPECT_NE(rows[0][4]->find(R"({"rawValue":")" + d.rawValue + R"("})"), std::string::npos);
}

TEST_F(TranscriptionCheckpointTest, SaveRefusesOutputsThatDoNotFitTheAudioOrItsClip) {
    const TranscriptionRunID run = claimedRun(sequence);
    TranscriptionOutput twoClips = clipOutput(a);
    twoClips.completedClipIDs.insert(b);
    TranscriptionOutput pastTheEnd = clipOutput(a);
    // The utterance ends at 5'000'001 µs, one past the clip's 5'000'000 µs length.
    pastTheEnd.utterances = {utteranceOf(a, 4'000'000, 5'000'001)};

    const struct {
        const char* name;
        TranscriptionOutput output;
        TranscriptionAudio audio;
    } cases[] = {
        {"output naming two clips", twoClips, audioOf(a, "abc")},
        {"output of another clip than the audio's", clipOutput(b), audioOf(a, "abc")},
        {"audio of an excluded clip", clipOutput(e), audioOf(e, "abc")},
        {"audio of a clip outside the sequence", clipOutput(SourceClipID("stranger")),
         audioOf(SourceClipID("stranger"), "abc")},
        {"audio one microsecond longer", clipOutput(a), audioOf(a, "abc", 5'000'001)},
        {"audio one microsecond shorter", clipOutput(a), audioOf(a, "abc", 4'999'999)},
        {"utterance past the clip's end", pastTheEnd, audioOf(a, "abc")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Every mismatched pairing is refused as invalidOutput, and nothing is written.
        EXPECT_EQ(transcriptionFailureOf([&] { saveTranscriptionClip(store, test.output, test.audio, package, run); }),
                  Case::invalidOutput);
    }
    EXPECT_EQ(checkpoints(run), 0);

    // The run state is checked last, inside the write.
    const TranscriptionRunID requested = requestRun(sequence);
    // A requested run that has not been claimed is not processing and is refused as invalidState.
    EXPECT_EQ(transcriptionFailureOf([&] { save(requested, a); }), Case::invalidState);
    // Once the run has failed it no longer accepts checkpoints either.
    failTranscription(store, package, run, "transcription_failed");
    EXPECT_EQ(transcriptionFailureOf([&] { save(run, a); }), Case::invalidState);
    EXPECT_EQ(count("transcription_clip_checkpoint"), 0);
    // An unknown run id gives notFound even though the output itself is valid.
    EXPECT_EQ(transcriptionFailureOf([&] { save(TranscriptionRunID("no-such-run"), a); }), Case::notFound);
}

TEST_F(TranscriptionCheckpointTest, SavedClipsRefuseCheckpointsThatNoLongerHold) {
    const TranscriptionRunID run = claimedRun(sequence);
    save(run, a);
    TranscriptionOutput twoClips = clipOutput(a);
    twoClips.completedClipIDs.insert(b);
    TranscriptionOutput pastTheEnd = clipOutput(a);
    pastTheEnd.utterances = {utteranceOf(a, 4'000'000, 5'000'001)};

    const struct {
        const char* name;
        std::string assignment;
    } cases[] = {
        {"another recording", "source_fingerprint = " + quoted(sha256Hex("other"))},
        {"fingerprint in capitals", "source_fingerprint = UPPER(source_fingerprint)"},
        {"no fingerprint", "source_fingerprint = NULL"},
        {"another algorithm", "source_fingerprint_algorithm = 'md5'"},
        {"no output", "output_json = NULL"},
        {"output naming two clips", "output_json = " + quoted(writeTranscriptionOutputJSON(twoClips))},
        {"output of another clip", "output_json = " + quoted(writeTranscriptionOutputJSON(clipOutput(b)))},
        {"malformed transcript", "output_json = " + quoted(writeTranscriptionOutputJSON(pastTheEnd))},
    };
    // Keeps a copy of the one good row so each case can start again from it.
    execute("CREATE TABLE pristine AS SELECT * FROM transcription_clip_checkpoint");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // The assignment applies to every checkpoint row, and only the one saved row exists.
        execute("UPDATE transcription_clip_checkpoint SET " + test.assignment);
        EXPECT_EQ(transcriptionFailureOf([&] { savedTranscriptionClips(store, package, run); }), Case::invalidOutput);
        // Restores the good row from pristine so that damage from different cases never stacks.
        execute("DELETE FROM transcription_clip_checkpoint; "
                "INSERT INTO transcription_clip_checkpoint SELECT * FROM pristine");
    }
    // The restored row is accepted again, which shows the failures above came from the damage
    // alone.
    ASSERT_EQ(savedTranscriptionClips(store, package, run).size(), 1u);

    // Decoding is strict (a bare-string clip id fails), and its own error
    // comes through.
    const std::string objectForm = R"({"rawValue":")" + a.rawValue + R"("})";
    // Swaps the object-form clip id inside the stored JSON for a bare string holding the same id.
    execute("UPDATE transcription_clip_checkpoint SET output_json = replace(output_json, " + quoted(objectForm) +
            ", " + quoted('"' + a.rawValue + '"') + ")");
    // The reader's own JSONReadError comes through as it is, instead of being turned into
    // invalidOutput.
    EXPECT_THROW(savedTranscriptionClips(store, package, run), JSONReadError);
}

TEST_F(TranscriptionCheckpointTest, ReuseCopiesEveryCheckpointKeepingItsStamp) {
    const TranscriptionRunID failed = claimedRun(sequence);
    // C is saved before A, so the copied rows must keep that insertion order while outputs still
    // follow the sequence.
    save(failed, c, "xyz");
    save(failed, a, "abc");
    failTranscription(store, package, failed, "interrupted");

    // A minute passes before the retry, so a stamp taken from the current clock would differ from
    // the copied one checked below.
    advanceClock(60'000);
    const TranscriptionRunID retry = claimedRun(sequence);
    reuseTranscriptionClips(store, package, failed, retry);

    // checkpointRows leaves out run_id, so the two runs' rows compare equal column for column.
    EXPECT_EQ(checkpointRows(retry), checkpointRows(failed));
    EXPECT_EQ(checkpointRows(retry)[0][5], "2026-03-14T12:00:00.000Z");
    const auto outputs = savedTranscriptionClips(store, package, retry);
    ASSERT_EQ(outputs.size(), 2u);
    // Outputs read back in sequence order: A, then C.
    EXPECT_EQ(outputs[0].completedClipIDs, std::set<SourceClipID>{a});
    EXPECT_EQ(outputs[1].completedClipIDs, std::set<SourceClipID>{c});
    // The retry's fingerprint covers the reused clips through their checkpoints.
    EXPECT_EQ(transcriptionInputFingerprint(store, package, retry, {audioOf(b, "abc")}),
              transcriptionInputFingerprint(store, package, failed, {audioOf(b, "abc")}));
}

TEST_F(TranscriptionCheckpointTest, ReuseRefusesRunsThatDoNotMatch) {
    // A configuration that differs from the default only in its model, used as a source that must
    // not feed the retry.
    TranscriptionConfiguration otherModel = doubaoConfiguration();
    otherModel.model = "bigmodel-2";

    const TranscriptionRunID retry = claimedRun(sequence);
    // A run still processing, with a checkpoint, that is never failed.
    const TranscriptionRunID stillRunning = claimedRun(sequence);
    save(stillRunning, a);
    const TranscriptionRunID sealed = claimedRun(sequence);
    // Sealing makes this run's state sealed rather than failed.
    sealTranscription(store, clipOutput(a), package, sealed, {a});
    const TranscriptionRunID ofOtherModel = claimedRun(sequence, otherModel);
    save(ofOtherModel, a);
    failTranscription(store, package, ofOtherModel, "transcription_failed");
    const TranscriptionRunID changedSource = claimedRun(sequence);
    save(changedSource, a);
    failTranscription(store, package, changedSource, "transcription_failed");
    // Corrupts the stored source fingerprint so that it no longer matches the clip's current one.
    execute("UPDATE transcription_clip_checkpoint SET source_fingerprint = 'other' WHERE run_id = " +
            quoted(changedSource.rawValue));

    // The source must be a failed run of the same configuration; a processing source, a sealed
    // source or one of another model is reported as providerMismatch, not invalidState.
    EXPECT_EQ(transcriptionFailureOf([&] { reuseTranscriptionClips(store, package, stillRunning, retry); }),
              Case::providerMismatch);
    EXPECT_EQ(transcriptionFailureOf([&] { reuseTranscriptionClips(store, package, sealed, retry); }),
              Case::providerMismatch);
    EXPECT_EQ(transcriptionFailureOf([&] { reuseTranscriptionClips(store, package, ofOtherModel, retry); }),
              Case::providerMismatch);
    // A source whose recorded fingerprint no longer matches the clip is reported as invalidOutput.
    EXPECT_EQ(transcriptionFailureOf([&] { reuseTranscriptionClips(store, package, changedSource, retry); }),
              Case::invalidOutput);
    EXPECT_EQ(transcriptionFailureOf(
                  [&] { reuseTranscriptionClips(store, package, TranscriptionRunID("no-such-run"), retry); }),
              Case::notFound);

    // A failed run of an earlier revision cannot feed a run of the new one.
    const TranscriptionRunID ofOldRevision = claimedRun(sequence);
    save(ofOldRevision, a);
    failTranscription(store, package, ofOldRevision, "transcription_failed");
    // Confirming again with F.mov produces a new revision, so the runs claimed before it belong to
    // the earlier one.
    const RecordingSequence revised = confirmClips({"F.mov"});
    const TranscriptionRunID onRevised = claimedRun(revised);
    EXPECT_EQ(transcriptionFailureOf([&] { reuseTranscriptionClips(store, package, ofOldRevision, onRevised); }),
              Case::providerMismatch);

    // Into a run that is not processing.
    const TranscriptionRunID requested = requestRun(revised);
    const TranscriptionRunID failedOnRevised = claimedRun(revised);
    failTranscription(store, package, failedOnRevised, "cancelled");
    // The target is only requested, not processing, so the reuse is refused as invalidState even
    // though its source failed on the same revision.
    EXPECT_EQ(transcriptionFailureOf([&] { reuseTranscriptionClips(store, package, failedOnRevised, requested); }),
              Case::invalidState);

    // None of the refused reuses wrote any rows into a target run.
    EXPECT_EQ(checkpoints(retry) + checkpoints(onRevised) + checkpoints(requested), 0);
}

// Merging keeps completed ids as a set but concatenates utterances, evidence and notes in list
// order, duplicates included.
TEST(TranscriptionCheckpointCombineTest, CombinesOutputsInListOrder) {
    // An empty list yields an empty output rather than an error.
    const TranscriptionOutput none = combinedTranscriptionClips({});
    EXPECT_TRUE(none.completedClipIDs.empty());
    EXPECT_TRUE(none.utterances.empty() && none.providerEvidence.empty() && none.clipReviewNotes.empty());

    const SourceClipID a("a"), b("b");
    TranscriptionOutput second = clipOutput(a, "second");
    second.clipReviewNotes = {{a, "second note"}};
    TranscriptionOutput third = clipOutput(b, "third");
    third.clipReviewNotes = {{b, "third note"}};
    const TranscriptionOutput combined = combinedTranscriptionClips({clipOutput(a, "first"), second, third});

    EXPECT_EQ(combined.completedClipIDs, (std::set<SourceClipID>{a, b}));
    ASSERT_EQ(combined.utterances.size(), 3u);
    EXPECT_EQ(combined.utterances[0].text, "first");
    EXPECT_EQ(combined.utterances[1].text, "second");
    EXPECT_EQ(combined.utterances[2].text, "third");
    // Both outputs of clip a contribute their evidence entry, so identical entries are kept twice.
    EXPECT_EQ(combined.providerEvidence,
              (std::vector<std::string>{R"({"clip":"a"})", R"({"clip":"a"})", R"({"clip":"b"})"}));
    EXPECT_EQ(combined.clipReviewNotes,
              (std::vector<TranscriptionClipReviewNote>{{a, "second note"}, {b, "third note"}}));
}

} // namespace
} // namespace morvane::test

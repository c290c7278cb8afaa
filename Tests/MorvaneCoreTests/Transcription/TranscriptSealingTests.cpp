/*
 * Tests how transcription runs are sealed into a package's SQLite state, and separately tests the
 * rules for a well-formed transcript. The fixture confirms a three-clip sequence. Each test claims
 * runs, may checkpoint per-clip output, seals it, and reads the tables back as text rows. The
 * tests check which rows sealing writes and how coverage and version numbers come out. They also
 * check when the current-transcript pointer and its five downstream pointers move, and that
 * refused or failing seals leave everything as it was. The last test applies one change at a time
 * to a small valid output and expects invalidOutput exactly for the malformed variants.
 */
#include "MorvaneCoreTests/Transcription/SealingTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {
namespace {

using Case = TranscriptionFailure::Case;

// Every test starts from the same confirmed sequence of A, B and C. C goes in the second list, and
// the first test shows that it gets no coverage, so only a and b may carry output.
class TranscriptSealingTest : public SealingStoreFixture {
protected:
    TranscriptSealingTest() {
        // The clips are looked up by name afterwards, so the tests never depend on the order in
        // which confirmClips places members.
        sequence = confirmClips({"A.mov", "B.mov", "C.mov"}, {"C.mov"});
        a = clipNamed(sequence, "A.mov");
        b = clipNamed(sequence, "B.mov");
    }

    // Every row of a query, NULL as "NULL".
    std::vector<std::vector<std::string>> rows(const std::string& sql) const {
        // Each call builds its own SQLiteDatabase on state.sqlite, so the rows show what has
        // reached the file at the moment of the query, not any state the store holds.
        SQLiteDatabase database(package / "state.sqlite", false, true);
        std::vector<std::vector<std::string>> result;
        for (const auto& row : database.textRows(sql)) {
            std::vector<std::string> texts;
            // A NULL column becomes the literal text NULL, so expectations can tell a missing
            // value from an empty string. A stored text of NULL would look identical.
            for (const auto& value : row) texts.push_back(value.value_or("NULL"));
            result.push_back(texts);
        }
        return result;
    }
    // Expects the run to already have a sealed version, because the optional returned by text is
    // dereferenced directly.
    std::string versionOf(const TranscriptionRunID& run) const {
        return *text("SELECT id FROM transcript_version WHERE transcription_run_id = " + quoted(run.rawValue));
    }
    // The pointers that belong to the current transcript, as if a correction,
    // an analysis and three cuts had been made on it.
    void pointDownstreamRecordsSomewhere() const {
        // Gives all five downstream pointers visible single letters. Later checks can then see
        // whether a seal cleared them (expected as -----) or left them as caksr.
        execute(
            "UPDATE project_state SET current_correction_revision_id = 'c', current_analysis_run_id = 'a', "
            "current_ai_clean_cut_id = 'k', current_ai_story_cut_id = 's', current_creator_cut_id = 'r'");
    }
    // A provider's output for both clips, with every kind of child row.
    TranscriptionOutput outputOfBothClips() const {
        // The second utterance starts exactly where the first ends, at 1,000,000, so the seal has
        // to accept touching utterances on one clip. The confidences 0.5, 1.0, 1e-05, missing, 0.0
        // and 0.0001 test how doubles are stored.
        TranscriptionOutput output;
        output.completedClipIDs = {a, b};
        output.utterances = {
            TranscriptionUtterance{a,
                                   "你好，世界",
                                   100'000,
                                   1'000'000,
                                   {wordOf("你好", 100'000, 400'000, 0.5),
                                    wordOf("，", 400'000, 450'000, 1.0, TranscriptionWord::Kind::punctuation),
                                    wordOf("世界", 500'000, 1'000'000, 1e-05)},
                                   {"timing reviewed", "second look"}},
            // Touches the first one on the same clip.
            TranscriptionUtterance{a, "嗯", 1'000'000, 1'200'000,
                                   {wordOf("嗯", 1'000'000, 1'200'000, std::nullopt,
                                           TranscriptionWord::Kind::filler)},
                                   {}},
            TranscriptionUtterance{b, "the end", 4'000'000, 5'000'000,
                                   {wordOf("the", 4'000'000, 4'500'000, 0.0, TranscriptionWord::Kind::unknown),
                                    wordOf("end", 4'500'000, 5'000'000, 0.0001)},
                                   {}},
        };
        // Evidence is listed a then b, so index 0 belongs to clip a and index 1 to clip b.
        output.providerEvidence = {R"({"clip":"a"})", R"({"clip":"b"})"};
        // Notes are given b first, against sequence order, so the sealed ordinals prove that the
        // seal reorders them rather than copying input order.
        output.clipReviewNotes = {{b, "no_speech_detected"}, {a, "noisy"}};
        return output;
    }

    RecordingSequence sequence;
    SourceClipID a, b;
};

TEST_F(TranscriptSealingTest, CheckpointedRunSealsIntoAVersionWithEveryChildRow) {
    // The index-based checks below rely on a being the first member of the sequence.
    ASSERT_EQ(sequence.members[0].source.id, a);
    const TranscriptionRunID run = claimedRun(sequence);
    const TranscriptionOutput whole = outputOfBothClips();

    // The provider finishes B first; each clip is checkpointed as it comes.
    TranscriptionOutput ofB;
    ofB.completedClipIDs = {b};
    ofB.utterances = {whole.utterances[2]};
    ofB.providerEvidence = {whole.providerEvidence[1]};
    ofB.clipReviewNotes = {whole.clipReviewNotes[0]};
    TranscriptionOutput ofA;
    ofA.completedClipIDs = {a};
    ofA.utterances = {whole.utterances[0], whole.utterances[1]};
    ofA.providerEvidence = {whole.providerEvidence[0]};
    ofA.clipReviewNotes = {whole.clipReviewNotes[1]};

    // The expected fingerprint is the SHA-256 of the sorted clip:hash lines joined by a newline.
    // With two clips that is lines[0], a newline, then lines[1], with no trailing newline.
    const std::string fingerprint =
        transcriptionInputFingerprint(store, package, run, {audioOf(a, "abc"), audioOf(b, "xyz")});
    std::vector<std::string> lines = {a.rawValue + ":" + sha256Hex("abc"), b.rawValue + ":" + sha256Hex("xyz")};
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(fingerprint, sha256Hex(lines[0] + "\n" + lines[1]));
    // The fingerprint recorded here reappears later as the version's source_audio_fingerprint.
    prepareProvider(store, package, run, fingerprint);
    saveTranscriptionClip(store, ofB, audioOf(b, "xyz"), package, run);
    saveTranscriptionClip(store, ofA, audioOf(a, "abc"), package, run);
    // Reading the checkpoints back and combining them gives the output that is sealed. B was saved
    // first, yet the row checks expect a's evidence and note before b's.
    const TranscriptionOutput merged = combinedTranscriptionClips(savedTranscriptionClips(store, package, run));

    // A stale current version, earlier, has to be replaced, because this run is the newest request
    // on the current revision.
    execute("UPDATE project_state SET current_transcript_version_id = 'earlier'");
    pointDownstreamRecordsSomewhere();
    // After the fixture clock is advanced by 5000, every timestamp the seal writes should equal
    // sealedAt.
    advanceClock(5000);
    sealTranscription(store, merged, package, run, {a, b});
    const std::string sealedAt = "2026-03-14T12:00:05.000Z";

    // The version id is read by run rather than taken from a return value, so the test only relies
    // on the row the seal wrote.
    const std::string version = versionOf(run);
    EXPECT_TRUE(isLowerUUID(version)) << version;
    // The version number is 1 because this is the first seal on the revision. Completeness is
    // complete because both clips with audio are covered. created_at and sealed_at share one
    // stamp.
    EXPECT_EQ(rows("SELECT transcription_run_id, sequence_revision_id, version_number, language_code, completeness, "
                   "source_audio_fingerprint, model_provider, model_name, configuration_version, created_at, "
                   "sealed_at FROM transcript_version"),
              (std::vector<std::vector<std::string>>{{run.rawValue, sequence.id.rawValue, "1", "zh-CN", "complete",
                                                      fingerprint, "doubao", "bigmodel", "2", sealedAt, sealedAt}}));
    // The excluded clip has no coverage.
    EXPECT_EQ(rows("SELECT transcript_version_id, source_clip_id, status FROM transcript_clip_coverage ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{version, a.rawValue, "complete"},
                                                     {version, b.rawValue, "complete"}}));
    // Merged in sequence order, whatever order the clips finished in.
    EXPECT_EQ(rows("SELECT * FROM transcription_provider_evidence ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{run.rawValue, "0", R"({"clip":"a"})"},
                                                     {run.rawValue, "1", R"({"clip":"b"})"}}));
    // Review notes take ordinals from sequence order: a's noisy note is 0 and b's
    // no_speech_detected is 1, even though the input listed b first.
    EXPECT_EQ(rows("SELECT * FROM transcription_clip_review_note ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{version, a.rawValue, "0", "noisy"},
                                                     {version, b.rawValue, "1", "no_speech_detected"}}));

    // After the lower-case UUID id, each utterance row holds the version, an ordinal running 0 to
    // 2 across both clips, the text, the language and the creation stamp.
    const auto utterances = rows("SELECT * FROM utterance ORDER BY ordinal");
    ASSERT_EQ(utterances.size(), 3u);
    for (size_t index = 0; index < utterances.size(); ++index) {
        EXPECT_TRUE(isLowerUUID(utterances[index][0])) << utterances[index][0];
        EXPECT_EQ(std::vector<std::string>(utterances[index].begin() + 1, utterances[index].end()),
                  (std::vector<std::string>{version, std::to_string(index), merged.utterances[index].text, "zh-CN",
                                            sealedAt}));
    }
    // Source-range ids are upper-case UUIDs while utterance ids are lower-case. Range 0 ties
    // utterance 0, at ordinal 0, to clip a from 100000 to 1000000 microseconds.
    const auto ranges = rows("SELECT * FROM utterance_source_range ORDER BY rowid");
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_TRUE(isUpperUUID(ranges[0][0])) << ranges[0][0];
    EXPECT_EQ(std::vector<std::string>(ranges[0].begin() + 1, ranges[0].end()),
              (std::vector<std::string>{utterances[0][0], "0", a.rawValue, "100000", "1000000"}));
    // Column 3 of a range is its clip, so the third utterance's range must point at b.
    EXPECT_EQ(ranges[2][3], b.rawValue);
    EXPECT_EQ(rows("SELECT * FROM utterance_review_note ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{utterances[0][0], "0", "timing reviewed"},
                                                     {utterances[0][0], "1", "second look"}}));

    // The three utterances have 3, 1 and 2 words, which makes six rows in insertion order.
    const auto words = rows("SELECT * FROM word_alignment ORDER BY rowid");
    ASSERT_EQ(words.size(), 6u);
    for (const auto& word : words) EXPECT_TRUE(isUpperUUID(word[0])) << word[0];
    // Word 1 is the comma. Its columns after the id are the utterance, the ordinal within that
    // utterance, the token, the clip, start, end, confidence and kind.
    EXPECT_EQ(std::vector<std::string>(words[1].begin() + 1, words[1].end()),
              (std::vector<std::string>{utterances[0][0], "1", "，", a.rawValue, "400000", "450000", "1.0",
                                        "punctuation"}));
    std::vector<std::string> confidences, kinds;
    for (const auto& word : words) {
        confidences.push_back(word[7]);
        kinds.push_back(word[8]);
    }
    // Confidences are expected exactly as the doubles print, 1e-05 and 1.0 included, with NULL for
    // a missing one. The typeof check below confirms they are stored as text, not as real numbers.
    EXPECT_EQ(confidences, (std::vector<std::string>{"0.5", "1.0", "1e-05", "NULL", "0.0", "0.0001"}));
    // Words built without an explicit kind come out as word.
    EXPECT_EQ(kinds, (std::vector<std::string>{"word", "punctuation", "word", "filler", "unknown", "word"}));
    EXPECT_EQ(*text("SELECT typeof(confidence) FROM word_alignment WHERE token_text = '世界'"), "text");

    // Sealing moves the run to sealed and finishes only the transcription stage, at progress 1.0
    // with the seal stamp. Audio extraction stays pending with no completion time.
    EXPECT_EQ(rows("SELECT lifecycle_state, sealed_at FROM transcription_run"),
              (std::vector<std::vector<std::string>>{{"sealed", sealedAt}}));
    EXPECT_EQ(rows("SELECT stage_kind, status, progress, completed_at FROM processing_stage ORDER BY stage_kind"),
              (std::vector<std::vector<std::string>>{{"audio_extraction", "pending", "0.0", "NULL"},
                                                     {"transcription", "succeeded", "1.0", sealedAt}}));
    // The current version becomes this run's, replacing earlier, and all five downstream pointers
    // are cleared.
    EXPECT_EQ(pointers(), sequence.id.rawValue + " " + version + "-----");
    EXPECT_EQ(*text("SELECT updated_at FROM project"), sealedAt);

    // The sealed transcript reads back as it was given.
    const TranscriptionRunSnapshot snapshot = transcription(store, package, run);
    ASSERT_TRUE(snapshot.transcript);
    EXPECT_EQ(snapshot.transcript->id.rawValue, version);
    EXPECT_EQ(snapshot.transcript->utterances, whole.utterances);
    EXPECT_TRUE(snapshot.transcript->unresolvedClipIDs.empty());
}

TEST_F(TranscriptSealingTest, PartialOutputLeavesUnresolvedCoverage) {
    const TranscriptionRunID run = claimedRun(sequence);
    // A clip without speech: completed, no utterance.
    TranscriptionOutput output;
    // Only b completes, and with no utterance at all. That is accepted because b has audio and is
    // completed. a has audio but is not completed.
    output.completedClipIDs = {b};
    output.clipReviewNotes = {{b, "no_speech_detected"}};
    sealTranscription(store, output, package, run, {a, b});

    // One unresolved clip makes the whole version partial, yet coverage still lists every clip
    // that had audio.
    EXPECT_EQ(rows("SELECT completeness FROM transcript_version"), (std::vector<std::vector<std::string>>{{"partial"}}));
    EXPECT_EQ(rows("SELECT source_clip_id, status FROM transcript_clip_coverage ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{{a.rawValue, "unresolved"}, {b.rawValue, "complete"}}));
    // A transcript with no speech writes no utterance, word or evidence rows, though the version,
    // coverage and note rows exist.
    EXPECT_EQ(count("utterance") + count("word_alignment") + count("transcription_provider_evidence"), 0);
    const auto transcript = transcription(store, package, run).transcript;
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->unresolvedClipIDs, std::set<SourceClipID>{a});
    EXPECT_EQ(transcript->clipReviewNotes, output.clipReviewNotes);
}

TEST_F(TranscriptSealingTest, PointerStaysOnTheLaterRequestedRun) {
    const TranscriptionRunID first = claimedRun(sequence);
    // Both runs are claimed on the same revision, and second is the later request.
    const TranscriptionRunID second = claimedRun(sequence);

    // Sealing the later request first makes its version current.
    sealTranscription(store, clipOutput(a), package, second, {a});
    const std::string secondVersion = versionOf(second);
    pointDownstreamRecordsSomewhere();
    const std::string afterSecond = pointers();
    // The letters set just before are still present because nothing has been sealed since.
    EXPECT_EQ(afterSecond, sequence.id.rawValue + " " + secondVersion + "caksr");

    // The earlier request finishes last: stored and sealed, but not current.
    sealTranscription(store, clipOutput(a), package, first, {a});
    // An earlier request that seals late is stored and sealed, but it must not replace the later
    // request's version or clear downstream pointers.
    EXPECT_EQ(pointers(), afterSecond);
    EXPECT_EQ(transcription(store, package, first).state, TranscriptionRunState::sealed);

    // A newer request than second does take over, and its seal clears the downstream pointers
    // again.
    const TranscriptionRunID third = claimedRun(sequence);
    sealTranscription(store, clipOutput(a), package, third, {a});
    EXPECT_EQ(pointers(), sequence.id.rawValue + " " + versionOf(third) + "-----");

    // Numbered per revision in the order of sealing.
    EXPECT_EQ(rows("SELECT transcription_run_id, version_number FROM transcript_version ORDER BY rowid"),
              (std::vector<std::vector<std::string>>{
                  {second.rawValue, "1"}, {first.rawValue, "2"}, {third.rawValue, "3"}}));
}

TEST_F(TranscriptSealingTest, RunOfAReplacedRevisionSealsWithoutMovingPointers) {
    const TranscriptionRunID run = claimedRun(sequence);
    // Confirming new clips replaces the revision, so the claimed run now belongs to a revision
    // that is no longer current.
    const RecordingSequence revised = confirmClips({"D.mov"});
    execute("UPDATE project_state SET current_transcript_version_id = 't'");
    pointDownstreamRecordsSomewhere();
    const std::string before = pointers();
    // pointers() begins with the current revision id, which is now revised rather than sequence.
    EXPECT_EQ(before, revised.id.rawValue + " tcaksr");

    // The seal still succeeds and records the run's own revision, but neither the version pointer
    // nor the downstream pointers move.
    sealTranscription(store, clipOutput(a), package, run, {a});
    EXPECT_EQ(pointers(), before);
    EXPECT_EQ(*text("SELECT sequence_revision_id FROM transcript_version"), sequence.id.rawValue);
    EXPECT_EQ(transcription(store, package, run).state, TranscriptionRunState::sealed);
}

TEST_F(TranscriptSealingTest, RefusalsWriteNothing) {
    // The setup leaves one run in each state: requested only, failed, sealed, and still
    // processing.
    const TranscriptionRunID requested = requestRun(sequence);
    const TranscriptionRunID failed = claimedRun(sequence);
    failTranscription(store, package, failed, "transcription_failed");
    const TranscriptionRunID sealed = claimedRun(sequence);
    sealTranscription(store, clipOutput(a), package, sealed, {a});
    const TranscriptionRunID processing = claimedRun(sequence);

    // Only a processing run may be sealed. Requested, failed and already sealed runs are all
    // refused with invalidState.
    EXPECT_EQ(transcriptionFailureOf([&] { sealTranscription(store, clipOutput(a), package, requested, {a}); }),
              Case::invalidState);
    EXPECT_EQ(transcriptionFailureOf([&] { sealTranscription(store, clipOutput(a), package, failed, {a}); }),
              Case::invalidState);
    EXPECT_EQ(transcriptionFailureOf([&] { sealTranscription(store, clipOutput(a), package, sealed, {a}); }),
              Case::invalidState);
    // An id that matches no run gives notFound rather than invalidState.
    EXPECT_EQ(transcriptionFailureOf(
                  [&] { sealTranscription(store, clipOutput(a), package, TranscriptionRunID("no-such-run"), {a}); }),
              Case::notFound);
    // Checked against the run's own sequence before anything is opened.
    EXPECT_EQ(transcriptionFailureOf([&] { sealTranscription(store, clipOutput(a), package, processing, {b}); }),
              Case::invalidOutput);

    // Only the one successful seal left rows: one version, the single utterance of clipOutput(a)
    // and its one evidence row.
    EXPECT_EQ(count("transcript_version"), 1);
    EXPECT_EQ(count("utterance"), 1);
    EXPECT_EQ(count("transcription_provider_evidence"), 1);
    // A refused seal does not change the state of the run it names.
    EXPECT_EQ(transcription(store, package, processing).state, TranscriptionRunState::processing);
    EXPECT_EQ(transcription(store, package, requested).state, TranscriptionRunState::requested);

    // A statement failing inside the transaction undoes the rows before it.
    execute("CREATE TRIGGER refuse_words BEFORE INSERT ON word_alignment BEGIN SELECT RAISE(ABORT, 'no words'); END");
    // The trigger aborts at the first word insert, which comes after the version and utterance
    // inserts. Because the counts stay at 1 and the run stays processing, the whole seal was
    // rolled back.
    EXPECT_THROW(sealTranscription(store, clipOutput(a), package, processing, {a}), SQLiteDatabaseError);
    EXPECT_EQ(count("transcript_version"), 1);
    EXPECT_EQ(count("utterance"), 1);
    EXPECT_EQ(transcription(store, package, processing).state, TranscriptionRunState::processing);
}

// ---------------------------------------------------------------------------
// The rules of a well-formed transcript, without a package.

SequenceMember memberOf(const char* clip, int64_t durationUS) {
    // Only the id and duration are set, and validation uses the duration as the latest allowed
    // utterance end.
    SequenceMember member;
    member.source.id = SourceClipID(clip);
    member.source.metadata.durationUS = durationUS;
    return member;
}

// Each case's change mutates a fresh base output and audio set. valid says whether
// validateTranscript should accept the result.
struct ValidationCase {
    const char* name;
    std::function<void(TranscriptionOutput&, std::set<SourceClipID>&)> change;
    bool valid;
};

TEST(TranscriptSealingValidationTest, AcceptsOnlyWellFormedTranscripts) {
    const SourceClipID a("a"), b("b"), c("c");
    // Clip a lasts 5 s and b lasts 3 s. c is never a member, so any use of it must be refused.
    const std::vector<SequenceMember> members = {memberOf("a", 5'000'000), memberOf("b", 3'000'000)};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    using Output = TranscriptionOutput;
    using Audio = std::set<SourceClipID>;
    // Utterance 0 is on a (1 s to 2 s, words at 1.0-1.4 and 1.5-2.0), utterance 1 on b.
    auto first = [](Output& o) -> TranscriptionUtterance& { return o.utterances[0]; };
    // word indexes into utterance 0 only, the one on a between 1 s and 2 s.
    auto word = [](Output& o, size_t index) -> TranscriptionWord& { return o.utterances[0].words[index]; };

    const ValidationCase cases[] = {
        {"the base output", [](Output&, Audio&) {}, true},
        {"no utterances", [](Output& o, Audio&) { o.utterances.clear(); }, true},
        {"evidence is not looked at", [](Output& o, Audio&) { o.providerEvidence = {"not json", ""}; }, true},
        {"no completed clip", [](Output& o, Audio&) { o.completedClipIDs.clear(); o.utterances.clear(); }, false},
        {"completed clip without audio", [&](Output&, Audio& audio) { audio.erase(b); }, false},
        {"audio of a clip outside the members", [&](Output&, Audio& audio) { audio.insert(c); }, false},
        {"clip note on a clip not completed",
         [&](Output& o, Audio& audio) {
             // Removing b entirely, meaning its completion, its utterance and its audio, keeps
             // everything else valid, so the note on b is the only fault.
             o.completedClipIDs.erase(b);
             o.utterances.pop_back();
             audio.erase(b);
             o.clipReviewNotes = {{b, "note"}};
         },
         false},
        {"empty clip note", [&](Output& o, Audio&) { o.clipReviewNotes = {{a, ""}}; }, false},
        {"utterance on a clip outside the members", [&](Output& o, Audio&) { o.utterances[1].clipID = c; }, false},
        {"utterance on a clip not completed",
         [&](Output& o, Audio&) { o.completedClipIDs.erase(b); }, false},
        {"empty utterance text", [&](Output& o, Audio&) { first(o).text = ""; }, false},
        {"utterance text of spaces", [&](Output& o, Audio&) { first(o).text = "  "; }, true},
        {"utterance without words", [&](Output& o, Audio&) { first(o).words.clear(); }, false},
        {"negative start",
         [&](Output& o, Audio&) {
             // A start of -1 is before the clip begins, so it fails even though the words are
             // unchanged.
             first(o).startUS = -1;
         },
         false},
        {"start at end", [&](Output& o, Audio&) { o.utterances[1].startUS = o.utterances[1].endUS; }, false},
        {"utterance on an earlier clip after a later one",
         [&](Output& o, Audio&) { std::swap(o.utterances[0], o.utterances[1]); }, false},
        {"ends at the clip's duration", [&](Output& o, Audio&) { o.utterances[1].endUS = 3'000'000; }, true},
        {"ends a microsecond past the clip's duration",
         [&](Output& o, Audio&) { o.utterances[1].endUS = 3'000'001; }, false},
        {"touching utterances on one clip",
         [&](Output& o, Audio&) { o.utterances.insert(o.utterances.begin() + 1, utteranceOf(a, 2'000'000, 2'500'000)); },
         true},
        {"overlapping by a microsecond",
         [&](Output& o, Audio&) { o.utterances.insert(o.utterances.begin() + 1, utteranceOf(a, 1'999'999, 2'500'000)); },
         false},
        {"later utterance earlier in time on one clip",
         [&](Output& o, Audio&) { o.utterances.insert(o.utterances.begin() + 1, utteranceOf(a, 0, 500'000)); },
         false},
        {"empty word", [&](Output& o, Audio&) { word(o, 1).text = ""; }, false},
        {"first word after the utterance start, with a gap", [&](Output& o, Audio&) { word(o, 0).startUS = 1'100'000; },
         true},
        {"word before the utterance start", [&](Output& o, Audio&) { word(o, 0).startUS = 999'999; }, false},
        {"word overlapping the previous word", [&](Output& o, Audio&) { word(o, 1).startUS = 1'399'999; }, false},
        {"word touching the previous word", [&](Output& o, Audio&) { word(o, 1).startUS = 1'400'000; }, true},
        {"word of no length", [&](Output& o, Audio&) { word(o, 1).startUS = word(o, 1).endUS; }, false},
        {"word past the utterance end", [&](Output& o, Audio&) { word(o, 1).endUS = 2'000'001; }, false},
        {"confidence 1", [&](Output& o, Audio&) { word(o, 0).confidence = 1.0; }, true},
        {"confidence 0", [&](Output& o, Audio&) { word(o, 0).confidence = 0.0; }, true},
        {"no confidence", [&](Output& o, Audio&) { word(o, 0).confidence.reset(); }, true},
        {"confidence 1.0000001", [&](Output& o, Audio&) { word(o, 0).confidence = 1.0000001; }, false},
        {"confidence -0.1", [&](Output& o, Audio&) { word(o, 0).confidence = -0.1; }, false},
        {"confidence infinity", [&](Output& o, Audio&) { word(o, 0).confidence = infinity; }, false},
        {"confidence NaN", [&](Output& o, Audio&) { word(o, 0).confidence = nan; }, false},
    };

    for (const auto& test : cases) {
        // SCOPED_TRACE puts the case name on any failure reported inside this iteration.
        SCOPED_TRACE(test.name);
        Output output;
        output.completedClipIDs = {a, b};
        // Both utterances are valid as given. a's words are 1.0–1.4 s and 1.5–2.0 s with a gap,
        // and b's utterance ends at 1 s, inside its 3 s duration.
        output.utterances = {
            TranscriptionUtterance{a, "hello there", 1'000'000, 2'000'000,
                                   {wordOf("hello", 1'000'000, 1'400'000, 0.9), wordOf("there", 1'500'000, 2'000'000)},
                                   {}},
            utteranceOf(b, 0, 1'000'000),
        };
        output.clipReviewNotes = {{a, "noisy"}};
        // Audio covers exactly the completed clips, so the cases that add or remove entries test
        // that audio and completion must match.
        Audio audio = {a, b};
        test.change(output, audio);
        // A valid case must not throw at all. An invalid one must throw a transcription failure
        // whose case is invalidOutput, and not some other case.
        const auto failure = transcriptionFailureOf([&] { validateTranscript(output, members, audio); });
        EXPECT_EQ(failure, test.valid ? std::nullopt : std::optional(Case::invalidOutput));
    }
}

} // namespace
} // namespace morvane::test

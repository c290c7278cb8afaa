/*
 * Tests TranscriptReviewSnapshot::build, which turns a confirmed sequence's utterances, context
 * spans, completed clips, notes, corrections and clean-cut states into ordered review rows.
 * `ReviewInputs` holds every argument of build, so each test sets only the fields it cares about
 * and then calls `build()`. The fixture's sequence is A (10,000 us), X (excluded), B (4,000 us)
 * and C (3,000 us). The last test feeds build with what a sealed package stores instead of
 * hand-made values.
 */
#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using Kind = TranscriptReviewRow::Kind;
using Availability = SourceClipLocation::Availability;

// The text a non-speech row must show when its clip carries a "no_speech_detected" note. It is
// kept as exact bytes, including the escaped ones.
const std::string kNoSpeech = "No speech detected \xE2\x80\x94 review audio";
// The text of every other non-speech row.
const std::string kVisual = "Visual / no speech";

struct ReviewInputs {
    RecordingSequence sequence;
    std::vector<ReviewUtterance> utterances;
    std::vector<ReviewContextSpan> context;
    std::set<SourceClipID> completed;
    bool cleanCutReady = false;
    std::set<SourceClipID> requiredClips;
    std::vector<SourceMediaRange> requiredRanges;
    std::map<std::string, CleanCutUtteranceState> states;
    std::map<std::string, std::string> corrections;
    std::vector<TranscriptionClipReviewNote> notes;

    // The transcript id "t" and revision "corr" are fixed so that a test can check they pass
    // through unchanged to the snapshot.
    TranscriptReviewSnapshot build() const {
        return TranscriptReviewSnapshot::build(TranscriptVersionID("t"), sequence, utterances, context, completed,
                                               cleanCutReady, requiredClips, requiredRanges, states,
                                               TranscriptCorrectionRevisionID("corr"), corrections, notes);
    }
};

// Keeps snapshot order, so one list comparison checks both which rows exist and their order.
std::vector<std::string> idsOf(const TranscriptReviewSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& row : snapshot.rows) ids.push_back(row.id);
    return ids;
}

// Throws instead of returning, so a missing row fails the test instead of yielding a reference to
// nothing.
const TranscriptReviewRow& rowNamed(const TranscriptReviewSnapshot& snapshot, const std::string& id) {
    for (const auto& row : snapshot.rows) {
        if (row.id == id) return row;
    }
    throw std::runtime_error("no row " + id);
}

class ReviewRows : public ::testing::Test {
protected:
    // The `false` entry makes X excluded, which the refusal cases rely on. A, B and C are neither
    // completed nor given content here.
    ReviewInputs inputs = [] {
        ReviewInputs made;
        made.sequence = memorySequence({{"A", 10'000}, {"X", 10'000, false}, {"B", 4'000}, {"C", 3'000}});
        return made;
    }();
    SourceClipID A{"A"}, B{"B"}, C{"C"};
};

TEST_F(ReviewRows, ACompletedClipWithoutContentIsOneWholeClipRow) {
    inputs.completed = {B, C};
    inputs.notes = {{B, "no_speech_detected"}, {B, "second"}};
    const auto snapshot = inputs.build();
    // Each completed clip with nothing on it gets a single gap row from 0. X gets none because it
    // is excluded.
    ASSERT_EQ(idsOf(snapshot), (std::vector<std::string>{"gap:B:0", "gap:C:0"}));

    const TranscriptReviewRow& noted = snapshot.rows[0];
    EXPECT_EQ(noted.text, kNoSpeech);
    // "No speech detected " is 19 bytes, so the three escaped bytes must follow it directly.
    EXPECT_EQ(noted.text.substr(19, 3), "\xE2\x80\x94");
    EXPECT_EQ(noted.nonSpeechLabel, NonSpeechRowLabel::noSpeechDetected);
    EXPECT_EQ(noted.ranges, (std::vector<SourceMediaRange>{R("B", 0, 4'000)}));
    // The clip's notes appear in list order, and notes other than the one that sets the label are
    // kept too.
    EXPECT_EQ(noted.reviewNotes, (std::vector<std::string>{"no_speech_detected", "second"}));
    EXPECT_EQ(noted.kind, Kind::nonSpeech);
    EXPECT_EQ(noted.utteranceID, std::nullopt);
    EXPECT_EQ(noted.recognizedText, std::nullopt);
    // 4,000 - 0, B's whole length.
    EXPECT_EQ(noted.durationUS(), 4'000);

    const TranscriptReviewRow& plain = snapshot.rows[1];
    EXPECT_EQ(plain.text, kVisual);
    EXPECT_EQ(plain.nonSpeechLabel, NonSpeechRowLabel::visual);
    EXPECT_EQ(plain.ranges, (std::vector<SourceMediaRange>{R("C", 0, 3'000)}));
    // A is included but not completed.
    EXPECT_TRUE(snapshot.incompleteCoverage);
    EXPECT_EQ(nonSpeechRowLabelFromRawValue("no_speech_detected"), NonSpeechRowLabel::noSpeechDetected);
    // Only the exact raw value parses, so a label's display text gives nullopt.
    EXPECT_EQ(nonSpeechRowLabelFromRawValue("Visual"), std::nullopt);
}

TEST_F(ReviewRows, GapsFillWhatNeitherUtterancesNorSpansCover) {
    inputs.completed = {A, B, C};
    inputs.utterances = {{"u1", "one", {R("A", 1'000, 4'000)}, {}},
                         {"u2", "two", {R("A", 2'000, 3'000)}, {}},  // inside u1: the cursor stays
                         {"u3", "three", {R("A", 4'001, 5'000), R("B", 0, 1'000)}, {}},
                         {"u4", "four", {R("C", 0, 3'000)}, {}}};
    // The hidden span ends the gap before it but gets no row. The shown span overlaps it and gets
    // a row.
    inputs.context = {{"hidden", R("A", 6'000, 7'000), false}, {"shown", R("A", 6'500, 8'000), true},
                      {"same-start", R("B", 0, 500), true}};
    const auto snapshot = inputs.build();
    // Traced on A: u1 moves the cursor to 4,000, and u2 (2,000 to 3,000) leaves it there. u3
    // starts at 4,001, so a gap opens at 4,000. The cursor reaches 5,000, and the next covered
    // time is the hidden span's 6,000, which closes the gap there. The shown span runs to 8,000,
    // so the last gap on A starts at 8,000. u3 is placed by its first range, on A.
    EXPECT_EQ(idsOf(snapshot), (std::vector<std::string>{
                                   "gap:A:0", "utterance:u1", "utterance:u2", "gap:A:4000", "utterance:u3",
                                   "gap:A:5000", "context:shown", "gap:A:8000",
                                   // Equal starts on one clip: by id text.
                                   "context:same-start", "gap:B:1000", "utterance:u4"}));
    // A gap of 1 us still yields a row; the hidden span yields none and is not a gap.
    EXPECT_EQ(rowNamed(snapshot, "gap:A:4000").ranges, (std::vector<SourceMediaRange>{R("A", 4'000, 4'001)}));
    EXPECT_EQ(rowNamed(snapshot, "gap:A:5000").ranges, (std::vector<SourceMediaRange>{R("A", 5'000, 6'000)}));
    EXPECT_EQ(rowNamed(snapshot, "context:shown").nonSpeechLabel, NonSpeechRowLabel::visual);
    EXPECT_EQ(rowNamed(snapshot, "context:shown").text, kVisual);
    // (5,000 - 4,001) + (1,000 - 0) = 999 + 1,000, summed over both of u3's ranges.
    EXPECT_EQ(rowNamed(snapshot, "utterance:u3").durationUS(), 1'999);
    // A, B and C are all completed, and X, being excluded, needs no coverage.
    EXPECT_FALSE(snapshot.incompleteCoverage);
}

TEST_F(ReviewRows, AnIncompleteClipKeepsItsRowsButGetsNoGaps) {
    inputs.completed = {B, C};
    inputs.utterances = {{"u1", "one", {R("A", 1'000, 2'000)}, {}}};
    inputs.context = {{"s", R("A", 3'000, 4'000), true}};
    // A is not completed, so its utterance and span rows stay in place but no gap rows are made
    // for it.
    EXPECT_EQ(idsOf(inputs.build()), (std::vector<std::string>{"utterance:u1", "context:s", "gap:B:0", "gap:C:0"}));
}

TEST_F(ReviewRows, NotesCorrectionsAndStates) {
    const std::string formatting = "3 formatting entries have unusable timestamps; retained in raw evidence.";
    inputs.completed = {A, B};
    // The utterance's own copy of the formatting note is dropped, while the clip-level copy of the
    // same text is kept.
    inputs.utterances = {{"u1", "recognized", {R("A", 0, 10'000), R("B", 0, 4'000)}, {"own", formatting, "own 2"}},
                         {"u2", "same", {R("C", 0, 1'000)}, {}}};
    // C's note belongs to u2 only, because u1 touches just A and B. u2 still gets it even though C
    // is not completed.
    inputs.notes = {{B, "b note"}, {A, formatting}, {C, "c note"}, {A, "a note"}};
    // A correction equal to the recognized text does not count as corrected, as u2 shows.
    inputs.corrections = {{"u1", "corrected"}, {"u2", "same"}};
    // u2 has no state entry, so it defaults to included.
    inputs.states = {{"u1", CleanCutUtteranceState::excluded}};
    const auto snapshot = inputs.build();

    const TranscriptReviewRow& first = rowNamed(snapshot, "utterance:u1");
    // Own notes filtered; clip notes of both clips, unfiltered, in list order, each once.
    EXPECT_EQ(first.reviewNotes, (std::vector<std::string>{"own", "own 2", "b note", formatting, "a note"}));
    EXPECT_EQ(first.text, "corrected");
    EXPECT_EQ(first.recognizedText, "recognized");
    EXPECT_TRUE(first.isCorrected());
    EXPECT_EQ(first.cleanCutState, CleanCutUtteranceState::excluded);
    const TranscriptReviewRow& second = rowNamed(snapshot, "utterance:u2");
    EXPECT_FALSE(second.isCorrected());
    EXPECT_EQ(second.cleanCutState, CleanCutUtteranceState::included);
    EXPECT_EQ(second.reviewNotes, (std::vector<std::string>{"c note"}));
    EXPECT_TRUE(second.isPreservedByDefault());
    EXPECT_EQ(snapshot.transcriptID, TranscriptVersionID("t"));
    EXPECT_EQ(snapshot.sequenceID, inputs.sequence.id);
    EXPECT_EQ(snapshot.correctionRevisionID, TranscriptCorrectionRevisionID("corr"));
}

TEST_F(ReviewRows, EditingNeedsAReadyCutWhoseMediaCanPlay) {
    inputs.utterances = {{"u1", "one", {R("B", 0, 1'000)}, {}}};
    EXPECT_FALSE(inputs.build().editingEnabled);

    // A ready cut that needs no clips and no ranges allows editing.
    inputs.cleanCutReady = true;
    EXPECT_TRUE(inputs.build().editingEnabled);  // an empty cut

    // Member 2 is B in the order A, X, B, C.
    inputs.sequence.members[2].location.availability = Availability::missing;
    const auto missing = inputs.build();
    EXPECT_FALSE(missing.rows[0].canPlay);
    EXPECT_TRUE(missing.editingEnabled);  // the cut needs nothing of B
    inputs.requiredClips = {B};
    // The cut now needs clip B, whose media is missing, so editing is refused.
    EXPECT_FALSE(inputs.build().editingEnabled);
    inputs.requiredClips = {A};
    // A required range on B blocks editing just as a required clip does, even though the required
    // clip is A.
    inputs.requiredRanges = {R("B", 0, 10)};
    EXPECT_FALSE(inputs.build().editingEnabled);
    inputs.requiredRanges = {R("A", 0, 10)};
    EXPECT_TRUE(inputs.build().editingEnabled);
}

TEST_F(ReviewRows, RefusesInputsThatDoNotFitTheSequence) {
    // Any other outcome, including no throw, makes the comparison below fail.
    const auto error = [](const ReviewInputs& changed) {
        return caseOf<TranscriptReviewError>([&] { changed.build(); });
    };
    const struct {
        const char* name;
        std::function<void(ReviewInputs&)> change;
    } cases[] = {
        {"unconfirmed sequence", [](ReviewInputs& i) { i.sequence.status = RecordingSequence::Status::draft; }},
        {"completed clip not included", [](ReviewInputs& i) { i.completed = {SourceClipID("X")}; }},
        {"completed clip unknown", [](ReviewInputs& i) { i.completed = {SourceClipID("Z")}; }},
        {"utterance without ranges", [](ReviewInputs& i) { i.utterances = {{"u", "t", {}, {}}}; }},
        {"utterance past its clip", [](ReviewInputs& i) { i.utterances = {{"u", "t", {R("B", 0, 4'001)}, {}}}; }},
        {"utterance going back", [](ReviewInputs& i) { i.utterances = {{"u", "t", {R("B", 0, 1), R("A", 0, 1)}, {}}}; }},
        {"hidden span on an excluded clip", [](ReviewInputs& i) { i.context = {{"s", R("X", 0, 10), false}}; }},
        {"span past its clip", [](ReviewInputs& i) { i.context = {{"s", R("C", 0, 3'001), false}}; }},
    };
    // Each case starts from the valid base inputs and changes one thing, so the error is caused by
    // that change alone.
    for (const auto& c : cases) {
        ReviewInputs changed = inputs;
        c.change(changed);
        EXPECT_EQ(error(changed), TranscriptReviewError::Case::inconsistentContext) << c.name;
    }
}

// The rows from what a sealed package stores.
TEST(ReviewRowsPackage, BuildsFromStoredInputs) {
    // From here the snapshot is built from rows read back from a package sealed by the store.
    TemporaryDirectory folder;
    CutPackageBuilder package(folder.path());
    package.confirmClips({{"a.mov", 5'000'000}, {"b.mov", 4'000'000}});
    const SourceClipID a = package.clip("a.mov");
    const SourceClipID b = package.clip("b.mov");
    TranscriptionOutput output;
    output.completedClipIDs = {a, b};
    // One utterance on a from 1 s to 2 s. Clip b gets only a "no_speech_detected" note.
    output.utterances = {{a, "你好", 1'000'000, 2'000'000, {{"你好", 1'000'000, 2'000'000, 0.9, {}}}, {}}};
    output.clipReviewNotes = {{b, "no_speech_detected"}};
    package.sealTranscript(output);
    package.addContextSpan("span", R(a.rawValue, 1'000'000, 1'500'000), true);

    SQLiteDatabase database(package.package() / "state.sqlite", false, true);
    const auto utterances = readReviewUtterances(database, package.transcript().rawValue);
    std::vector<ReviewContextSpan> context;
    // Spans are read straight from the table, and a span counts as shown only when display_status
    // is the text "shown".
    for (auto& row : database.textRows("SELECT id, source_clip_id, start_us, end_us, display_status FROM "
                                       "non_speech_context_span")) {
        context.push_back({*row[0], R(*row[1], *parseInt64(*row[2]), *parseInt64(*row[3])), row[4] == "shown"});
    }
    // Both clips are completed. The call passes no clean cut, no required clips or ranges, no
    // states, no correction revision and no corrections.
    const auto snapshot = TranscriptReviewSnapshot::build(
        package.transcript(), package.sequence(), utterances, context, {a, b}, false, {}, {}, {}, std::nullopt, {},
        readClipReviewNotes(database, package.transcript().rawValue));

    const std::string utteranceRow = "utterance:" + utterances.at(0).id;
    // The span and the utterance both start at 1,000,000 on a, and "context:" sorts before
    // "utterance:" by id text. The utterance ends at 2,000,000, where the second gap on a begins.
    EXPECT_EQ(idsOf(snapshot),
              (std::vector<std::string>{"gap:" + a.rawValue + ":0", "context:span", utteranceRow,
                                        "gap:" + a.rawValue + ":2000000", "gap:" + b.rawValue + ":0"}));
    // b's stored note gives its whole-clip gap the no-speech text.
    EXPECT_EQ(snapshot.rows.back().text, kNoSpeech);
    EXPECT_EQ(rowNamed(snapshot, utteranceRow).text, "你好");
    EXPECT_TRUE(rowNamed(snapshot, utteranceRow).canPlay);
}

} // namespace
} // namespace morvane::test

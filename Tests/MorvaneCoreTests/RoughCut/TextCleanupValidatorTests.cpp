/*
 * Checks the validator that accepts a cleaned-up passage only if it quotes, exactly and once, the
 * transcript rows it names, and then maps each accepted passage to source media ranges. talk()
 * builds a five-row take and one() validates a single passage against it. The cases cover how
 * quotations are matched, the single issue reported for each kind of bad passage, the rule that
 * passages must move forward through the take, and timing drawn from whole-row ranges or from
 * single words. They also cover counting by user-perceived characters, empty answers and
 * round-tripping the result through JSON.
 */
#include "MorvaneCoreTests/RoughCut/TextCleanupFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/TextCleanupValidator.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using nlohmann::json;
using Passage = TextCleanupResponse::Passage;

// Ranges are compared with their clip ID, so u5 on clipB is told apart from the clipA rows even
// where the times overlap.
const SourceClipID clipA("clip-a");
const SourceClipID clipB("clip-b");

// u1..u4 on clip A, u5 on clip B. Words are 100 ms each on u1 and u2.
TakeAnalysisInput talk() {
    TakeAnalysisInput input;
    input.runID = AnalysisRunID("run");
    input.utterances = {
        cleanupRow("r1", "Hello world, this is take one.", clipA, 0, 600'000),
        cleanupRow("r2", "Café au lait 你好，世界！", clipA, 1'000'000, 1'500'000),
        cleanupRow("r3", "aaa bbb", clipA, 2'000'000, 2'200'000),
        cleanupRow("r4", "The end of part one", clipA, 3'000'000, 3'500'000),
        cleanupRow("r5", "Part two begins here", clipB, 0, 400'000),
    };
    return input;
}

// Wraps one {start, end, text} passage into a response. Row references count from u1 in utterance
// order, so "u2" is the second row, r2.
TextCleanupValidation one(const TakeAnalysisInput& input, const std::string& start, const std::string& end,
                          const std::string& text) {
    return TextCleanupValidator::validate(passages({{start, end, text}}), input);
}

TEST(TextCleanupValidator, QuotationsMatchIgnoringSpacingPunctuationAndCompositionButNotCaseOrWidth) {
    const TakeAnalysisInput input = talk();
    struct Case {
        std::string text;
        bool accepted;
    };
    // The second case writes é as e plus a combining accent, with runs of spaces, a newline, a
    // dash and other CJK punctuation, and still matches. A lower-case c, a full-width Ｃ or a
    // changed letter each make the text fail to match.
    for (const Case& c : std::vector<Case>{
             {"Café au lait 你好，世界！", true},
             {"Cafe\u0301   au\nlait — 你好、世界。", true},
             {"Café au lait 你好 世界", true},
             {"café au lait 你好，世界！", false},
             {"Ｃafé au lait 你好，世界！", false},
             {"Café au lat", false},
         }) {
        const TextCleanupValidation result = one(input, "u2", "u2", c.text);
        if (c.accepted) {
            ASSERT_EQ(result.selections.size(), 1u) << c.text;
            EXPECT_TRUE(result.sourceTextValid());
            // The selection stores the passage exactly as quoted, not the row's spelling of it.
            EXPECT_EQ(result.selections[0].text, c.text) << "kept as written";
            // Quoting all of u2 gives back that row's own range, 1 s to 1.5 s.
            EXPECT_EQ(result.selections[0].ranges, (std::vector<SourceMediaRange>{{clipA, 1'000'000, 1'500'000}}));
        } else {
            EXPECT_EQ(result.issues, std::vector<std::string>{"Passage 1: text is not an exact source quotation"})
                << c.text;
        }
    }
}

TEST(TextCleanupValidator, EachDefectOfAPassageBecomesItsOneIssue) {
    const TakeAnalysisInput input = talk();
    const std::string invalid = "Passage 1: invalid source row references";
    const std::string rewritten = "Passage 1: empty or rewritten source text";
    const std::string chronology = "Passage 1: references include unrelated rows, overlap, or change chronology";
    struct Case {
        Passage passage;
        std::string issue;
    };
    // A reference must be a lower-case u followed by a decimal index, with no sign, leading zero
    // or whitespace, from 1 up to the row count; an index too large for an integer is also
    // invalid. A start after the end is invalid. Text with only punctuation and spaces, empty
    // text, or text longer than its row counts as rewritten. "aa" fits inside "aaa" at two
    // offsets, so it is ambiguous. Text found in only one row of a wider span means the other rows
    // are unrelated to it.
    for (const Case& c : std::vector<Case>{
             {{"U1", "u1", "Hello world"}, invalid},
             {{"u01", "u1", "Hello world"}, invalid},
             {{"u0", "u1", "Hello world"}, invalid},
             {{"u+1", "u1", "Hello world"}, invalid},
             {{" u1", "u1", "Hello world"}, invalid},
             {{"u1", "u1 ", "Hello world"}, invalid},
             {{"u", "u1", "Hello world"}, invalid},
             {{"u1", "u6", "Hello world"}, invalid},
             {{"u1", "u99999999999999999999", "Hello world"}, invalid},
             {{"u2", "u1", "Hello world"}, invalid},
             {{"u1", "u1", " ,.!?。 "}, rewritten},
             {{"u1", "u1", ""}, rewritten},
             {{"u3", "u3", "aaa bbb c"}, rewritten},
             {{"u3", "u3", "aa"}, "Passage 1: quotation occurs more than once in the referenced rows; occurrence is "
                                  "ambiguous"},
             {{"u1", "u3", "Café au lait"}, chronology},
             {{"u1", "u2", "this is take one"}, chronology},
             {{"u2", "u2", "'; DROP --"}, "Passage 1: text is not an exact source quotation"},
         }) {
        const TextCleanupValidation result = TextCleanupValidator::validate(passages({c.passage}), input);
        EXPECT_EQ(result.issues, std::vector<std::string>{c.issue}) << c.passage.startRow << " " << c.passage.text;
        EXPECT_TRUE(result.selections.empty());
        // A rejected passage covers no row, so all five rows stay omitted.
        EXPECT_EQ(result.omittedRows, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    }
    // A row empty in lexical form can be neither the start nor the end row.
    TakeAnalysisInput withEmptyRow = talk();
    // Inserting at position 1 shifts the references: u1 is still r1, u2 is now "...", and "Café"
    // moves to u3.
    withEmptyRow.utterances.insert(withEmptyRow.utterances.begin() + 1,
                                   cleanupRow("dots", "...", clipA, 800'000, 900'000));
    // The span starts on the "..." row, which has nothing to quote, so it is treated as unrelated.
    EXPECT_EQ(one(withEmptyRow, "u2", "u3", "Café").issues, std::vector<std::string>{chronology});
    EXPECT_EQ(one(withEmptyRow, "u1", "u2", "take one").issues, std::vector<std::string>{chronology});
    // The same empty row is allowed inside a span, between two rows that hold quoted text.
    EXPECT_EQ(one(withEmptyRow, "u1", "u3", "take one Café").selections.size(), 1u);
}

// Passage 1 (u4) is accepted. Passage 2 (u2) goes back before it, and passage 4 overlaps u4 again,
// so both are rejected. Passage 3 (u5) is then compared with passage 1, not with the rejected
// passage 2.
TEST(TextCleanupValidator, RejectedPassagesLeaveTheChronologyPoint) {
    const TextCleanupValidation result = TextCleanupValidator::validate(
        passages({{"u4", "u4", "The end"}, {"u2", "u2", "Café"}, {"u5", "u5", "Part two"}, {"u4", "u5", "one Part"}}),
        talk());
    EXPECT_EQ(result.issues,
              (std::vector<std::string>{
                  "Passage 2: references include unrelated rows, overlap, or change chronology",
                  "Passage 4: references include unrelated rows, overlap, or change chronology"}));
    ASSERT_EQ(result.selections.size(), 2u);
    EXPECT_EQ(result.selections[0].passage, 1);
    EXPECT_EQ(result.selections[1].passage, 3);
    // Only u4 and u5 are covered, so rows 1 to 3 are omitted. Any issue makes sourceTextValid
    // false, even though two selections remain.
    EXPECT_EQ(result.omittedRows, (std::vector<int64_t>{1, 2, 3}));
    EXPECT_FALSE(result.sourceTextValid());
    // Accepted texts are joined by a blank line, in passage order.
    EXPECT_EQ(result.cleanedTranscript(), "The end\n\nPart two");
}

// "Hello world," covers the first two 100 ms words of u1. The second passage takes the rest of u1
// word by word (200 to 600 ms), all of u2 and u3 as their row ranges, and only the first two words
// of u4 (3.0 to 3.2 s). Word ranges that touch stay as separate entries.
TEST(TextCleanupValidator, MapsWholeRowsByTheirRangesAndPartsByTheirWords) {
    TakeAnalysisInput input = talk();
    // Two consecutive parts of u1 and the rest of the talk from u2 to u4.
    const TextCleanupValidation result = TextCleanupValidator::validate(
        passages({{"u1", "u1", "Hello world,"}, {"u1", "u4", "this is take one. Café au lait 你好，世界！ aaa bbb The end"}}),
        input);
    ASSERT_TRUE(result.sourceTextValid());
    ASSERT_EQ(result.selections.size(), 2u);
    // Words one by one; whole rows by their own ranges.
    EXPECT_EQ(result.selections[0].ranges, (std::vector<SourceMediaRange>{{clipA, 0, 100'000}, {clipA, 100'000, 200'000}}));
    EXPECT_EQ(result.selections[1].ranges,
              (std::vector<SourceMediaRange>{{clipA, 200'000, 300'000},
                                             {clipA, 300'000, 400'000},
                                             {clipA, 400'000, 500'000},
                                             {clipA, 500'000, 600'000},
                                             {clipA, 1'000'000, 1'500'000},
                                             {clipA, 2'000'000, 2'200'000},
                                             {clipA, 3'000'000, 3'100'000},
                                             {clipA, 3'100'000, 3'200'000}}));
    EXPECT_EQ(result.omittedRows, std::vector<int64_t>{5});

    // Doubtful timing keeps the passage but gives it no ranges at all.
    const auto uncertain = [](const TakeAnalysisInput& changed, const Passage& passage) {
        const TextCleanupValidation checked = TextCleanupValidator::validate(passages({passage}), changed);
        EXPECT_TRUE(checked.sourceTextValid()) << passage.text;
        if (checked.selections.size() != 1) return false;
        EXPECT_EQ(checked.omittedRows.size(), 5u - (checked.selections[0].endRow - checked.selections[0].startRow + 1));
        return checked.selections[0].timingUncertain && checked.selections[0].ranges.empty();
    };
    EXPECT_TRUE(uncertain(input, {"u1", "u1", "llo world"})) << "starts mid-word";
    EXPECT_TRUE(uncertain(input, {"u1", "u1", "Hello wor"})) << "ends mid-word";
    TakeAnalysisInput noRanges = input;
    // Index 2 is u3, which is quoted whole in the middle of the span. Its empty range list removes
    // the ranges of the whole passage, not just its own.
    noRanges.utterances[2].sourceRanges = std::vector<SourceMediaRange>{};
    EXPECT_TRUE(uncertain(noRanges, {"u2", "u4", "Café au lait 你好，世界！ aaa bbb The end of part one"}));
    TakeAnalysisInput listed = input;
    // The uncertain list uses the row's own ID r4, not its u4 reference.
    listed.uncertainAlignmentUtteranceIDs = {"r4"};
    EXPECT_TRUE(uncertain(listed, {"u4", "u4", "The end of part one"})) << "listed row quoted whole";
    EXPECT_FALSE(uncertain(listed, {"u4", "u4", "The end"})) << "a part is decided by its words";
    TakeAnalysisInput misspelled = input;
    // Only "Hello" is quoted, yet a second word that no longer matches the row's text makes the
    // row's word timing doubtful.
    misspelled.utterances[0].words->at(1).text = "word";
    EXPECT_TRUE(uncertain(misspelled, {"u1", "u1", "Hello"}));
    TakeAnalysisInput untimed = input;
    // The quoted word itself has no range, so its part cannot be timed.
    untimed.utterances[0].words->at(0).range.reset();
    EXPECT_TRUE(uncertain(untimed, {"u1", "u1", "Hello"}));
}

// Each row's words are written in a different form from the row text (full-width punctuation kept
// on the word, decomposed versus composed letters). The quote of the last word must still get that
// word's range.
TEST(TextCleanupValidator, TimesPartsOfRowsWhateverFormTheirWordsAreWrittenIn) {
    // The passage quotes the last word, 100 ms from 1 s on.
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;
    };
    for (const Case& c : std::vector<Case>{
             {"ideographs with full-width punctuation", "你好，世界！ fin", {"你好，", "世界！", "fin"}},
             {"a word decomposed, its row composed", "Café au fin", {"Cafe\u0301", "au", "fin"}},
             {"a sign NFC decomposes", "\u0958 fin", {"\u0958", "fin"}},
         }) {
        TakeAnalysisInput input;
        // The zero range given here is replaced below by a 1 s to 2 s row range and timed words.
        input.utterances = {cleanupRow("r1", c.text, clipA, 0, 0)};
        std::vector<AnalysisWordAnchor> words;
        for (size_t i = 0; i < c.words.size(); ++i) {
            // Word i starts 100 ms after the previous one, so word 2 spans 1.2 to 1.3 s.
            const auto start = static_cast<int64_t>(1'000'000 + 100'000 * i);
            words.push_back({c.words[i], SourceMediaRange{clipA, start, start + 100'000}, true});
        }
        input.utterances[0].sourceRanges = std::vector<SourceMediaRange>{{clipA, 1'000'000, 2'000'000}};
        input.utterances[0].words = words;
        const TextCleanupValidation result = one(input, "u1", "u1", "fin");
        ASSERT_EQ(result.selections.size(), 1u) << c.name;
        EXPECT_EQ(result.selections[0].ranges, std::vector<SourceMediaRange>{words.back().range.value()}) << c.name;
    }
}

// Characters are counted as user-perceived characters, one row at a time, so a joined emoji
// sequence and a combining mark stay whole.
TEST(TextCleanupValidator, CountsUserPerceivedCharactersRowByRow) {
    TakeAnalysisInput input;
    input.utterances = {
        cleanupRow("r1", "👩‍👩‍👧 and 👩", clipA, 0, 300'000),
        cleanupRow("r2", "\u0301def", clipA, 400'000, 500'000),
    };
    // The woman alone occurs once: the family is one other character.
    EXPECT_TRUE(one(input, "u1", "u1", "👩").sourceTextValid());
    // The lone woman is the third of three 100 ms words, hence 200 to 300 ms. Counting code points
    // instead would find her inside the family sequence too, which would make the quote ambiguous.
    EXPECT_EQ(one(input, "u1", "u1", "👩").selections.at(0).ranges,
              (std::vector<SourceMediaRange>{{clipA, 200'000, 300'000}}));
    // A row opening with a combining mark keeps its own first character.
    EXPECT_TRUE(one(input, "u2", "u2", "\u0301def").sourceTextValid());
}

// An empty answer is never read as "delete everything": it raises an issue and leaves every row
// omitted.
TEST(TextCleanupValidator, AnEmptyAnswerKeepsEverythingAndEmptyInputsNameNoRow) {
    const TextCleanupValidation empty = TextCleanupValidator::validate(passages({}), talk());
    EXPECT_EQ(empty.issues, std::vector<std::string>{
                                "No retained passages; an empty cleanup cannot authorize deleting the recording."});
    EXPECT_EQ(empty.omittedRows, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(empty.sourceTextValid());
    EXPECT_EQ(empty.cleanedTranscript(), "");

    // With no rows, "u1" is out of range, and there is no row to list as omitted.
    const TextCleanupValidation noRows = one(TakeAnalysisInput{}, "u1", "u1", "text");
    EXPECT_EQ(noRows.issues, std::vector<std::string>{"Passage 1: invalid source row references"});
    EXPECT_TRUE(noRows.omittedRows.empty());
    // The version string is pinned here so that any change to it is deliberate.
    EXPECT_STREQ(TextCleanupValidator::version, "text-cleanup-lexical-v2");
}

// "Hello world" is accepted and "x" matches nothing in u1, so the encoded result holds both a
// selection and an issue.
TEST(TextCleanupValidator, ResultRoundTripsThroughJSONWithEveryKeyRequired) {
    const TextCleanupValidation result =
        TextCleanupValidator::validate(passages({{"u1", "u1", "Hello world"}, {"u1", "u1", "x"}}), talk());
    const json encoded = encodeTextCleanupValidation(result);
    // The JSON goes through text and back, and re-encoding must give the same JSON.
    const TextCleanupValidation decoded = decodeTextCleanupValidation(parseJSON(takeJSON(encoded)));
    EXPECT_EQ(encodeTextCleanupValidation(decoded), encoded);
    EXPECT_EQ(encoded.at("selections").at(0).size(), 6u);
    // Dropping any top-level key, or a selection's timingUncertain, must throw rather than fall
    // back to a default.
    for (const char* key : {"selections", "issues", "omittedRows"}) {
        json missing = encoded;
        missing.erase(key);
        EXPECT_THROW(decodeTextCleanupValidation(missing), JSONReadError) << key;
    }
    json selection = encoded;
    selection["selections"][0].erase("timingUncertain");
    EXPECT_THROW(decodeTextCleanupValidation(selection), JSONReadError);
}

} // namespace
} // namespace morvane::test

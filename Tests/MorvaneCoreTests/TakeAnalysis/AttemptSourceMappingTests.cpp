/*
 * Tests AttemptSourceMapping::resolve, which turns a PassageTakeSpan over analysis utterances into
 * the chosen passage's ids, text and source ranges, plus its lexical helper and the JSON forms of
 * word anchors, utterances and passage spans. Most cases start from a fresh Sample, change one
 * field through its lookup, and compare the whole mapping, printed readably by PrintTo when it
 * differs. Without word indices whole utterances are taken with their own texts and ranges; an
 * index makes the edge utterance be rebuilt from its words. Spans that do not fit throw
 * invalidOutput, while untrustworthy timing still gives the text but no ranges and sets the
 * uncertain flag.
 */
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/TakeAnalysis/AttemptSourceMapping.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace morvane {

// Readable failures; internal so that other test files may print these too.
static void PrintTo(const SourceMediaRange& range, std::ostream* out) {
    *out << range.sourceClipID.rawValue << "[" << range.startUS << "," << range.endUS << ")";
}

// Prints ids, text, ranges and the uncertain flag on one line, reusing the range printer for each
// range.
static void PrintTo(const AttemptSourceMapping& mapping, std::ostream* out) {
    *out << "{ids:";
    for (const std::string& id : mapping.utteranceIDs) *out << " " << id;
    *out << "; text: \"" << mapping.text << "\"; ranges:";
    for (const SourceMediaRange& range : mapping.ranges) {
        *out << " ";
        PrintTo(range, out);
    }
    *out << "; uncertain: " << mapping.timingUncertain << "}";
}

namespace {

using nlohmann::json;

SourceMediaRange range(const std::string& clip, int64_t startUS, int64_t endUS) {
    return SourceMediaRange{SourceClipID(clip), startUS, endUS};
}

// Timing is usable unless false is passed, which marks a word whose range must not be trusted.
AnalysisWordAnchor word(const std::string& text, std::optional<SourceMediaRange> where, bool usable = true) {
    return AnalysisWordAnchor{text, std::move(where), usable};
}

// Four utterances whose words spell their texts up to punctuation and
// spacing, each word timed inside its utterance's one source range.
struct Sample {
    // u1 and u2 lie in clip A with ordinals 0, u3 and u4 in clip B with ordinals 1; each word
    // lasts 1'000 and the words of an utterance tile its one range exactly.
    std::vector<TakeAnalysisUtterance> utterances{
        {"u1", "你好，世界！", 0, 0, std::vector{range("A", 0, 2'000)},
         std::vector{word("你好", range("A", 0, 1'000)), word("世界", range("A", 1'000, 2'000))}},
        {"u2", "今天天气很好。", 0, 0, std::vector{range("A", 3'000, 6'000)},
         std::vector{word("今天", range("A", 3'000, 4'000)), word("天气", range("A", 4'000, 5'000)),
                     word("很好", range("A", 5'000, 6'000))}},
        {"u3", "我们出发吧", 1, 1, std::vector{range("B", 0, 3'000)},
         std::vector{word("我们", range("B", 0, 1'000)), word("出发", range("B", 1'000, 2'000)),
                     word("吧", range("B", 2'000, 3'000))}},
        {"u4", "Hello, world!", 1, 1, std::vector{range("B", 4'000, 6'000)},
         std::vector{word("Hello", range("B", 4'000, 5'000)), word("world", range("B", 5'000, 6'000))}},
    };

    // Returns a reference so case lambdas edit the sample in place; an unknown id throws
    // logic_error, which the refusal loop does not catch.
    TakeAnalysisUtterance& utterance(const std::string& id) {
        for (TakeAnalysisUtterance& candidate : utterances) {
            if (candidate.id == id) return candidate;
        }
        throw std::logic_error("no utterance " + id);
    }
};

// The facts are fixed; they play no part in the mapping resolve returns.
PassageTakeSpan span(const std::string& start, const std::string& end,
                     std::optional<int64_t> startWordIndex = std::nullopt,
                     std::optional<int64_t> endWordIndex = std::nullopt) {
    return PassageTakeSpan{start, end, {"a fact"}, startWordIndex, endWordIndex};
}

TEST(AttemptSourceMappingTest, TakesWholeUtterancesUnchanged) {
    Sample sample;
    // With no indices the text keeps its punctuation and the range is the utterance's own.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u2", "u2"), sample.utterances),
              (AttemptSourceMapping{{"u2"}, "今天天气很好。", {range("A", 3'000, 6'000)}, false}));

    // Neighbouring ranges are returned as they are, overlapping or not.
    sample.utterance("u2").sourceRanges = {range("A", 1'500, 2'500), range("A", 0, 10)};
    // Texts are joined with a newline and ranges concatenated in utterance order, overlaps kept
    // and nothing sorted or merged.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u1", "u2"), sample.utterances),
              (AttemptSourceMapping{{"u1", "u2"},
                                    "你好，世界！\n今天天气很好。",
                                    {range("A", 0, 2'000), range("A", 1'500, 2'500), range("A", 0, 10)},
                                    false}));
}

TEST(AttemptSourceMappingTest, TrimsFirstAndLastUtteranceAtWordLevel) {
    Sample sample;
    // From word 2 of the first utterance, the middle and last taken whole.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u2", "u4", 2), sample.utterances),
              (AttemptSourceMapping{
                  {"u2", "u3", "u4"},
                  "很好\n我们出发吧\nHello, world!",
                  {range("A", 5'000, 6'000), range("B", 0, 3'000), range("B", 4'000, 6'000)},
                  false}));

    // Both indices in one utterance; the piece is built from the words.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u3", "u3", 1, 1), sample.utterances),
              (AttemptSourceMapping{{"u3"}, "出发", {range("B", 1'000, 2'000)}, false}));

    // An index of 0 still trims, so the punctuation of the text is gone.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u1", "u1", 0), sample.utterances),
              (AttemptSourceMapping{{"u1"}, "你好世界", {range("A", 0, 1'000), range("A", 1'000, 2'000)}, false}));

    // The end index applies to the last utterance only.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u3", "u4", std::nullopt, 0), sample.utterances),
              (AttemptSourceMapping{{"u3", "u4"}, "我们出发吧\nHello", {range("B", 0, 3'000), range("B", 4'000, 5'000)},
                                    false}));
}

TEST(AttemptSourceMappingTest, RefusesSpansThatDoNotFitTheUtterances) {
    Sample sample;
    // Each case pairs a span with an optional edit of a fresh Sample, and all must throw
    // invalidOutput. Ids match exactly, so U2 is unknown; word texts must spell the utterance text
    // after lexical folding, case included; indices must lie from 0 to word count minus one, with
    // start not after end in one utterance.
    const struct {
        const char* name;
        PassageTakeSpan span;
        std::function<void(Sample&)> change;
    } cases[] = {
        {"unknown start", span("u0", "u2"), nullptr},
        {"unknown end", span("u1", "U2"), nullptr},
        {"end before start", span("u3", "u1"), nullptr},
        {"no utterances", span("u1", "u1"), [](auto& t) { t.utterances.clear(); }},
        {"trimmed without words", span("u2", "u3", 1), [](auto& t) { t.utterance("u2").words.reset(); }},
        {"trimmed with empty words", span("u2", "u2", 0), [](auto& t) { t.utterance("u2").words.emplace(); }},
        {"words spell another text", span("u2", "u2", 0),
         [](auto& t) { t.utterance("u2").words->at(1).text = "天汽"; }},
        {"words miss a letter case", span("u4", "u4", 0),
         [](auto& t) { t.utterance("u4").words->at(0).text = "hello"; }},
        {"start index equal to the count", span("u2", "u3", 3), nullptr},
        {"negative start index", span("u2", "u3", -1), nullptr},
        {"end index equal to the count", span("u1", "u3", std::nullopt, 3), nullptr},
        {"negative end index", span("u1", "u3", std::nullopt, -1), nullptr},
        {"start after end in one utterance", span("u3", "u3", 2, 1), nullptr},
    };
    for (const auto& c : cases) {
        Sample changed;
        if (c.change) c.change(changed);
        try {
            AttemptSourceMapping::resolve(c.span, changed.utterances);
            // Reached only if resolve returned; any other exception type escapes the loop and
            // fails the test.
            ADD_FAILURE() << c.name << ": resolved";
        } catch (const TakeAnalysisError& error) {
            EXPECT_EQ(error.kase, TakeAnalysisError::Case::invalidOutput) << c.name;
        }
    }
    // Words that differ from the text only in spacing and punctuation pass.
    sample.utterance("u4").words = {word("Hello,", range("B", 4'000, 5'000)), word(" world !", range("B", 5'000, 6'000))};
    // The trimmed text is the selected word as stored, not its lexical form.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u4", "u4", 1), sample.utterances).text, " world !");
}

TEST(AttemptSourceMappingTest, UntrustworthyTimingGivesUncertainMappingWithFullText) {
    // Each edit breaks timing that a selected piece relies on: an unusable or missing word range,
    // a word ending 1 past u2's 6'000 end, a word in clip B where u2 has no range, a start of
    // 4'999 overlapping the previous word's 5'000 end, or missing or empty source ranges on any
    // utterance of the span, even one taken whole.
    const struct {
        const char* name;
        PassageTakeSpan span;
        std::function<void(Sample&)> change;
    } cases[] = {
        {"selected word not usable", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u2").words->at(2).timingUsable = false; }},
        {"selected word without range", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u2").words->at(1).range.reset(); }},
        {"word ends past its source range", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u2").words->at(2).range->endUS = 6'001; }},
        {"word in another clip", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u2").words->at(2).range->sourceClipID = SourceClipID("B"); }},
        {"words overlap in one clip", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u2").words->at(2).range->startUS = 4'999; }},
        {"trimmed utterance without source ranges", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u2").sourceRanges.reset(); }},
        {"whole utterance without source ranges", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u3").sourceRanges.reset(); }},
        {"whole utterance with empty source ranges", span("u2", "u4", 1),
         [](auto& t) { t.utterance("u4").sourceRanges.emplace(); }},
    };
    for (const auto& c : cases) {
        Sample changed;
        c.change(changed);
        // The text is built as for a trusted mapping, u2 from word 1 onward, but the whole mapping
        // loses its ranges and is marked uncertain.
        EXPECT_EQ(AttemptSourceMapping::resolve(c.span, changed.utterances),
                  (AttemptSourceMapping{{"u2", "u3", "u4"}, "天气很好\n我们出发吧\nHello, world!", {}, true}))
            << c.name;
    }
}

TEST(AttemptSourceMappingTest, TrustsWordsAcrossClipsAndIgnoresUnselectedWords) {
    Sample sample;
    // The utterance spans two clips; its words are compared only within a clip.
    TakeAnalysisUtterance& u4 = sample.utterance("u4");
    // u4 spans clips B and C; Hello lies in C and world in B, each inside a range of its own clip.
    u4.sourceRanges = {range("B", 4'000, 5'000), range("C", 0, 9'000)};
    u4.words = {word("Hello", range("C", 8'000, 9'000)), word("world", range("B", 4'000, 5'000))};
    // Word 0 of u2 lies outside everything but is not selected.
    sample.utterance("u2").words->at(0) = word("今天", range("Z", 0, 1), false);
    // Start index 1 of u2 and end index 1 of u4, its last word: ranges follow word order, so C
    // comes before B, and the rebuilt text has no space between the words.
    EXPECT_EQ(AttemptSourceMapping::resolve(span("u2", "u4", 1, 1), sample.utterances),
              (AttemptSourceMapping{{"u2", "u3", "u4"},
                                    "天气很好\n我们出发吧\nHelloworld",
                                    {range("A", 4'000, 5'000), range("A", 5'000, 6'000), range("B", 0, 3'000),
                                     range("C", 8'000, 9'000), range("B", 4'000, 5'000)},
                                    false}));
}

TEST(AttemptSourceMappingLexicalTest, IgnoresSpacingAndPunctuationOnly) {
    // Spacing and punctuation drop out while symbols such as + and ~ stay; the decomposed e with a
    // combining accent equals the precomposed é, and full-width Chinese punctuation counts as
    // punctuation.
    EXPECT_EQ(AttemptSourceMapping::lexical("Hello, World! a+b~"), "HelloWorlda+b~");
    EXPECT_EQ(AttemptSourceMapping::lexical("e\u0301"), AttemptSourceMapping::lexical("\u00E9"));
    EXPECT_EQ(AttemptSourceMapping::lexical("你好，世界！"), AttemptSourceMapping::lexical("你好 世界"));
}

TEST(AttemptSourceMappingJSONTest, WordAnchorForm) {
    const AnalysisWordAnchor timed = word("你好", range("c", 0, 10), false);
    // Keys come out sorted, and an absent range is left out instead of written as null.
    EXPECT_EQ(takeJSON(encodeAnalysisWordAnchor(timed)),
              R"({"range":{"endUS":10,"sourceClipID":"c","startUS":0},"text":"你好","timingUsable":false})");
    EXPECT_EQ(decodeAnalysisWordAnchor(encodeAnalysisWordAnchor(timed)), timed);
    EXPECT_EQ(takeJSON(encodeAnalysisWordAnchor(word("x", std::nullopt))), R"({"text":"x","timingUsable":true})");
    // A null range reads as absent and the unknown kind key is ignored.
    EXPECT_EQ(decodeAnalysisWordAnchor(parseJSON(R"({"text":"x","range":null,"timingUsable":true,"kind":"w"})")),
              word("x", std::nullopt));

    // Refused: an empty range where start equals end, a range that is not an object, a missing or
    // non-boolean timingUsable, and a missing text; timingUsable has no default when decoding.
    for (const char* text : {R"({"text":"x","range":{"sourceClipID":"c","startUS":10,"endUS":10},"timingUsable":true})",
                             R"({"text":"x","range":"c","timingUsable":true})",
                             R"({"text":"x"})", R"({"text":"x","timingUsable":"true"})",
                             R"({"timingUsable":true})"}) {
        EXPECT_THROW(decodeAnalysisWordAnchor(parseJSON(text)), JSONReadError) << text;
    }
}

TEST(TakeAnalysisModelsTest, UtteranceJSONKeepsAbsentApartFromEmpty) {
    const TakeAnalysisUtterance full{"u1", "Hi/there", 0, 2, std::vector{range("a", 0, 5)},
                                     std::vector{word("Hi", range("a", 0, 2))}};
    // Keys are sorted and the slash in the text is escaped.
    EXPECT_EQ(takeJSON(encodeTakeAnalysisUtterance(full)),
              R"({"firstClipOrdinal":0,"id":"u1","lastClipOrdinal":2,)"
              R"("sourceRanges":[{"endUS":5,"sourceClipID":"a","startUS":0}],"text":"Hi\/there",)"
              R"("words":[{"range":{"endUS":2,"sourceClipID":"a","startUS":0},"text":"Hi","timingUsable":true}]})");
    EXPECT_EQ(decodeTakeAnalysisUtterance(encodeTakeAnalysisUtterance(full)), full);

    // A negative first ordinal is accepted; absent ranges and words leave their keys out.
    const TakeAnalysisUtterance bare{"u2", "", -1, 3, std::nullopt, std::nullopt};
    EXPECT_EQ(takeJSON(encodeTakeAnalysisUtterance(bare)),
              R"({"firstClipOrdinal":-1,"id":"u2","lastClipOrdinal":3,"text":""})");
    TakeAnalysisUtterance empty = bare;
    empty.sourceRanges.emplace();
    empty.words.emplace();
    // Empty vectors differ from absent ones and are written as [] instead of being dropped.
    EXPECT_NE(empty, bare);
    EXPECT_EQ(takeJSON(encodeTakeAnalysisUtterance(empty)),
              R"({"firstClipOrdinal":-1,"id":"u2","lastClipOrdinal":3,"sourceRanges":[],"text":"","words":[]})");
    EXPECT_EQ(decodeTakeAnalysisUtterance(encodeTakeAnalysisUtterance(empty)), empty);
    // null for either key decodes as absent, not empty.
    EXPECT_EQ(decodeTakeAnalysisUtterance(parseJSON(
                  R"({"id":"u2","text":"","firstClipOrdinal":-1,"lastClipOrdinal":3,"sourceRanges":null,"words":null})")),
              bare);

    // Refused: an empty source range, an object where an array belongs, a word without
    // timingUsable, a fractional ordinal, a missing firstClipOrdinal and a numeric id.
    for (const char* text : {
             R"({"id":"u","text":"","firstClipOrdinal":0,"lastClipOrdinal":0,"sourceRanges":[{"sourceClipID":"a","startUS":5,"endUS":5}]})",
             R"({"id":"u","text":"","firstClipOrdinal":0,"lastClipOrdinal":0,"sourceRanges":{}})",
             R"({"id":"u","text":"","firstClipOrdinal":0,"lastClipOrdinal":0,"words":[{"text":"x"}]})",
             R"({"id":"u","text":"","firstClipOrdinal":0.5,"lastClipOrdinal":0})",
             R"({"id":"u","text":"","lastClipOrdinal":0})",
             R"({"id":1,"text":"","firstClipOrdinal":0,"lastClipOrdinal":0})",
         }) {
        EXPECT_THROW(decodeTakeAnalysisUtterance(parseJSON(text)), JSONReadError) << text;
    }
}

TEST(TakeAnalysisModelsTest, PassageSpanJSONLeavesOutAbsentIndices) {
    const PassageTakeSpan plain{"u1", "u3", {}, std::nullopt, std::nullopt};
    // uniqueFacts is written even when empty, while absent word indices are left out.
    EXPECT_EQ(takeJSON(encodePassageTakeSpan(plain)), R"({"endUtteranceID":"u3","startUtteranceID":"u1","uniqueFacts":[]})");
    const PassageTakeSpan trimmed{"u1", "u3", {"first", "二"}, 0, 4};
    EXPECT_EQ(takeJSON(encodePassageTakeSpan(trimmed)),
              R"({"endUtteranceID":"u3","endWordIndex":4,"startUtteranceID":"u1","startWordIndex":0,"uniqueFacts":["first","二"]})");
    EXPECT_EQ(decodePassageTakeSpan(encodePassageTakeSpan(trimmed)), trimmed);
    // A null index decodes as absent.
    EXPECT_EQ(decodePassageTakeSpan(parseJSON(
                  R"({"startUtteranceID":"u1","endUtteranceID":"u3","uniqueFacts":[],"startWordIndex":null})")),
              plain);
    // uniqueFacts is required and must hold strings; an index given as a string is refused.
    for (const char* text : {R"({"startUtteranceID":"u1","endUtteranceID":"u3"})",
                             R"({"startUtteranceID":"u1","endUtteranceID":"u3","uniqueFacts":[1]})",
                             R"({"startUtteranceID":"u1","endUtteranceID":"u3","uniqueFacts":[],"endWordIndex":"2"})"}) {
        EXPECT_THROW(decodePassageTakeSpan(parseJSON(text)), JSONReadError) << text;
    }
}

TEST(TakeAnalysisModelsTest, ErrorMessages) {
    using Case = TakeAnalysisError::Case;
    // Messages are fixed per case; only invalidOutput says no cuts were applied and the transcript
    // can still be reviewed, the others say the saved transcript is unchanged.
    const std::pair<Case, const char*> cases[] = {
        {Case::invalidConfiguration, "Take analysis is not configured correctly. The saved transcript is unchanged."},
        {Case::invalidContext,
         "Take analysis no longer matches the current project. Refresh and try again. The saved transcript is unchanged."},
        {Case::invalidOutput,
         "Take analysis returned invalid or conflicting take suggestions. No new cuts were applied. Your transcript is "
         "saved and can still be reviewed."},
        {Case::invalidState,
         "Take analysis could not finish in its current state. Refresh the project. The saved transcript is unchanged."},
    };
    for (const auto& [kase, message] : cases) {
        EXPECT_EQ(TakeAnalysisError(kase).userMessage(), message);
    }
    // errorID joins the type name and the case name with a dot.
    EXPECT_EQ(TakeAnalysisError(Case::invalidOutput).errorID(), "TakeAnalysisError.invalidOutput");
    // Errors compare equal exactly when their cases match.
    EXPECT_EQ(TakeAnalysisError(Case::invalidOutput), TakeAnalysisError(Case::invalidOutput));
    EXPECT_FALSE(TakeAnalysisError(Case::invalidOutput) == TakeAnalysisError(Case::invalidState));
}

} // namespace
} // namespace morvane

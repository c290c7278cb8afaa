/*
 * Checks how a Doubao response is handled. DoubaoOutput::decode turns a JSON answer for one clip
 * into utterances, refusing any inconsistent answer as a whole with DoubaoError.invalidOutput,
 * while the timing policy sets word kinds and review notes. Helpers build answer bodies by string
 * concatenation, so times and words can be malformed on purpose. Further tests cover the policy's
 * configuration and raw names, the no-speech check, and the lexical form used to compare texts.
 * They also cover TranscriptionResponseDiagnostic, whose message reaches a recording LogSink once
 * per constructed object.
 */
#include "MorvaneCloud/Diagnostics/TranscriptionResponseDiagnostic.h"
#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/Doubao/DoubaoOutput.h"
#include "MorvaneCore/Foundation/LogSink.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace morvane {
namespace {

using ::testing::ElementsAre;

const std::string kNote1 = DoubaoReviewNote::timingUnchecked;
const std::string kNote2 = DoubaoReviewNote::confidenceUnavailable;
const std::string kNote6 = DoubaoReviewNote::invalidTiming;

// A WAV clip with no bytes; only its duration bounds the times decode accepts.
TranscriptionAudio clipOf(int64_t durationUS) {
    TranscriptionAudio audio;
    audio.clipID = SourceClipID("clip-1");
    audio.contentType = "audio/wav";
    audio.durationUS = durationUS;
    return audio;
}

// One utterance answer; `words` is the JSON array text.
std::string answer(const std::string& text, const std::string& start, const std::string& end,
                   const std::string& words) {
    // The result text equals its single utterance's text. Start, end and words are pasted
    // unquoted, so callers can pass quoted strings, exponents or negative numbers to provoke
    // refusals.
    return R"({"result":{"text":")" + text + R"(","utterances":[{"text":")" + text + R"(","start_time":)" + start +
           R"(,"end_time":)" + end + R"(,"words":)" + words + "}]}}";
}

std::string word(const std::string& text, const std::string& start, const std::string& end,
                 const std::string& confidence = "") {
    // An empty confidence leaves the key out, which decode treats differently from a confidence of
    // 0.
    return R"({"text":")" + text + R"(","start_time":)" + start + R"(,"end_time":)" + end +
           (confidence.empty() ? "" : R"(,"confidence":)" + confidence) + "}";
}

// Decodes with trustProvider and a 10 s clip by default, returning "accepted" or the ID of the
// Error thrown.
std::string decodeError(const std::string& body, int64_t durationUS = 10'000'000) {
    try {
        DoubaoOutput::decode(body, clipOf(durationUS), DoubaoTimingPolicy::trustProvider);
        return "accepted";
    } catch (const Error& error) {
        return error.errorID();
    }
}

TEST(DoubaoOutput, PolicyConfigurationsAndRawValues) {
    EXPECT_EQ(configuration(DoubaoTimingPolicy::trustProvider),
              (TranscriptionConfiguration{"doubao", "bigmodel", "doubao-turbo-trusted-timing-v4", "auto"}));
    EXPECT_EQ(configuration(DoubaoTimingPolicy::requireReview).version, "doubao-turbo-review-v4");
    // Raw names match case-sensitively; any other spelling yields nullopt.
    EXPECT_EQ(doubaoTimingPolicyFromRawValue("requireReview"), DoubaoTimingPolicy::requireReview);
    EXPECT_EQ(doubaoTimingPolicyFromRawValue("trustProvider"), DoubaoTimingPolicy::trustProvider);
    EXPECT_EQ(doubaoTimingPolicyFromRawValue("TrustProvider"), std::nullopt);
    EXPECT_EQ(doubaoTimingPolicyFromRawValue("requirereview"), std::nullopt);
}

TEST(DoubaoOutput, TimesBecomeRoundedMicroseconds) {
    struct Case {
        std::string start;
        int64_t expected;
    };
    // Times are milliseconds and become microseconds rounded half up: 0.0005 ms is 0.5 µs, giving
    // 1; 0.0025 gives 3; 0.0004 gives 0; "-0.0" gives 0; "12" gives 12,000.
    for (const Case& c : {Case{"1234.5", 1'234'500}, Case{"0.0005", 1}, Case{"0.0025", 3}, Case{"0.0004", 0},
                          Case{"-0.0", 0}, Case{"12", 12'000}}) {
        SCOPED_TRACE(c.start);
        const auto utterances = DoubaoOutput::decode(answer("好", c.start, "5000", "[" + word("好", c.start, "5000") + "]"), clipOf(10'000'000),
                                                     DoubaoTimingPolicy::trustProvider);
        ASSERT_EQ(utterances.size(), 1u);
        EXPECT_EQ(utterances[0].startUS, c.expected);
        EXPECT_EQ(utterances[0].endUS, 5'000'000);
    }
}

// Every answer here is refused as a whole.
TEST(DoubaoOutput, InconsistentAnswersAreRefused) {
    const std::string invalid = "DoubaoError.invalidOutput";
    // The prefix of a two-utterance answer whose first utterance runs 0–1000 ms; each case appends
    // the second's start, where 999 overlaps and 1000 just touches.
    const std::string two = R"({"result":{"text":"一二","utterances":[)"
                            R"({"text":"一","start_time":0,"end_time":1000,"words":[{"text":"一","start_time":0,"end_time":1}]},)"
                            R"({"text":"二","start_time":)";
    struct Case {
        std::string name;
        std::string body;
    };
    const std::string kWord = "[" + word("好", "0", "1") + "]";
    // The clip is 10 s, that is 10000 ms, so an end of 10000.001 lies past it while 10000 is
    // accepted below. A repeated key and nesting 10,000 arrays deep are expected as invalidOutput
    // too.
    const std::vector<Case> cases{
        {"not JSON", "not json"},
        {"truncated", R"({"result":{"text":"好","utterances":[)"},
        {"top-level array", "[]"},
        {"no result", "{}"},
        {"no words", R"({"result":{"text":"好","utterances":[{"text":"好","start_time":0,"end_time":5}]}})"},
        {"start_time as text", answer("好", "\"12\"", "5000", kWord)},
        {"negative start", answer("好", "-1", "5000", kWord)},
        {"end 0.001 ms past the clip", answer("好", "0", "10000.001", kWord)},
        {"huge end", answer("好", "0", "1e400", kWord)},
        {"empty utterance", answer("好", "5", "5", kWord)},
        {"text of spaces", answer("   ", "0", "5", "[]")},
        {"result text off by a letter",
         R"({"result":{"text":"Hallo","utterances":[{"text":"Hello","start_time":0,"end_time":5,"words":[]}]}})"},
        {"words spelling other text", answer("你好", "0", "5", "[" + word("你", "0", "1") + "]")},
        {"overlap", two + R"(999,"end_time":2000,"words":[{"text":"二","start_time":0,"end_time":1}]}]}})"},
        {"duplicate key", R"({"result":{"text":"","text":"","utterances":[]}})"},
        {"10,000 deep", std::string(10'000, '[') + std::string(10'000, ']')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeError(c.body), invalid);
    }
    // Touching utterances are fine; the end of the clip is inside it.
    EXPECT_EQ(decodeError(two + R"(1000,"end_time":2000,"words":[{"text":"二","start_time":0,"end_time":1}]}]}})"), "accepted");
    EXPECT_EQ(decodeError(answer("好", "0", "10000", "[" + word("好", "0", "1") + "]")), "accepted");
    // An empty word list is refused for text with letters, while a punctuation-only utterance with
    // no words is accepted in the notes test.
    EXPECT_EQ(decodeError(answer("好", "0", "5", "[]")), invalid);
}

TEST(DoubaoOutput, NotesAndWordsFollowThePolicy) {
    struct Case {
        std::string name;
        std::string body;
        DoubaoTimingPolicy policy;
        std::vector<std::string> notes;
        // Each kept word as "text start end kind".
        std::vector<std::string> words;
    };
    const auto trust = DoubaoTimingPolicy::trustProvider;
    const auto review = DoubaoTimingPolicy::requireReview;
    // Ends with a zero-length full stop, which is dropped from the kept words.
    const std::string goodWords = "[" + word("你", "0", "500") + "," + word("好", "500", "1000") + "," +
                                  word("。", "1000", "1000") + "]";
    // Under trustProvider valid words keep their times with kind "word"; requireReview adds kNote1
    // and makes every kind "unknown". kNote2 appears only when every word has confidence zero, not
    // when one is missing. Overlapping words, a word outside its utterance or a negative time make
    // one fallback word with the utterance's text and span, plus kNote6. A repeated opening
    // reports the count and the utterance length to two decimals, 1500 ms giving "1.50s".
    const std::vector<Case> cases{
        {"trusted, no conditions", answer("你好。", "0", "1000", goodWords), trust, {},
         {"你 0 500000 word", "好 500000 1000000 word"}},
        {"review, with confidences", answer("你好。", "0", "1000", goodWords), review, {kNote1},
         {"你 0 500000 unknown", "好 500000 1000000 unknown"}},
        {"review, all zero",
         answer("你好", "0", "1000", "[" + word("你", "0", "500", "0") + "," + word("好", "500", "1000", "0.0") + "]"),
         review, {kNote1, kNote2}, {"你 0 500000 unknown", "好 500000 1000000 unknown"}},
        {"review, one confidence missing",
         answer("你好", "0", "1000", "[" + word("你", "0", "500", "0") + "," + word("好", "500", "1000") + "]"),
         review, {kNote1}, {"你 0 500000 unknown", "好 500000 1000000 unknown"}},
        {"full stop only", answer("。", "0", "1000", "[]"), trust, {kNote6}, {"。 0 1000000 unknown"}},
        {"overlapping words",
         answer("你好", "0", "1000", "[" + word("你", "0", "600") + "," + word("好", "500", "1000") + "]"), review,
         {kNote1, kNote6}, {"你好 0 1000000 unknown"}},
        {"word before the utterance",
         answer("你好", "100", "1000", "[" + word("你", "50", "600") + "," + word("好", "600", "1000") + "]"), trust,
         {kNote6}, {"你好 100000 1000000 unknown"}},
        {"word after the utterance",
         answer("你好", "0", "1000", "[" + word("你", "0", "600") + "," + word("好", "600", "1001") + "]"), trust,
         {kNote6}, {"你好 0 1000000 unknown"}},
        {"word time negative",
         answer("你好", "0", "1000", "[" + word("你", "-1", "600") + "," + word("好", "600", "1000") + "]"), trust,
         {kNote6}, {"你好 0 1000000 unknown"}},
        {"punctuation words dropped",
         answer("你，好", "0", "1000",
                "[" + word("你", "0", "500") + "," + word("，", "400", "450") + "," + word("好", "500", "1000") + "]"),
         trust, {}, {"你 0 500000 word", "好 500000 1000000 word"}},
        {"Latin runs",
         answer("讲 Hello World，和 Beta 2 然后", "0", "1000", "[" + word("讲 Hello World，和 Beta 2 然后", "0", "1000") + "]"),
         trust, {"Check English names against audio: Hello World, Beta 2"},
         {"讲 Hello World，和 Beta 2 然后 0 1000000 word"}},
        {"fragment", answer("我用你的", "0", "1000", "[" + word("我用你的", "0", "1000") + "]"), trust,
         {"Check \u2018用你\u2019: possible abandoned fragment or extra word; text unchanged."},
         {"我用你的 0 1000000 word"}},
        {"opening twice",
         answer("所以今天所以今天讲", "0", "1500", "[" + word("所以今天所以今天讲", "0", "1500") + "]"), review,
         {kNote1, "Possible combined attempts: repeated opening 2 times in 1.50s. Boundaries unchanged."},
         {"所以今天所以今天讲 0 1500000 unknown"}},
        {"opening once", answer("所以今天讲", "0", "1500", "[" + word("所以今天讲", "0", "1500") + "]"), trust, {},
         {"所以今天讲 0 1500000 word"}},
        {"every note, fallback last",
         answer("所以今天 OK 所以今天用你", "0", "1000",
                "[" + word("所以今天 OK 所以今天用你", "0", "1000", "0") + "," + word("", "0", "5") + "]"),
         review,
         {kNote1, kNote2, "Check English names against audio: OK",
          "Check \u2018用你\u2019: possible abandoned fragment or extra word; text unchanged.",
          "Possible combined attempts: repeated opening 2 times in 1.00s. Boundaries unchanged."},
         {"所以今天 OK 所以今天用你 0 1000000 unknown"}},
    };
    // In the last case the notes come in this order: policy note, confidence note, Latin names,
    // fragment, repeated opening.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto utterances = DoubaoOutput::decode(c.body, clipOf(10'000'000), c.policy);
        ASSERT_EQ(utterances.size(), 1u);
        EXPECT_EQ(utterances[0].clipID, SourceClipID("clip-1"));
        EXPECT_EQ(utterances[0].reviewNotes, c.notes);
        std::vector<std::string> words;
        for (const auto& w : utterances[0].words) {
            // Confidences are never carried into the kept words, whatever the answer held.
            EXPECT_EQ(w.confidence, std::nullopt);
            words.push_back(w.text + " " + std::to_string(w.startUS) + " " + std::to_string(w.endUS) + " " +
                            TranscriptionWord::rawValue(w.kind));
        }
        EXPECT_EQ(words, c.words);
    }
}

TEST(DoubaoOutput, FallbackAddsTheTimingNoteAfterTheOthers) {
    // The two words overlap (0–600 and 500–1000 ms), so fallback applies, and its kNote6 is
    // expected after the repeated-opening note.
    const auto utterances =
        DoubaoOutput::decode(answer("所以今天所以今天", "0", "1000",
                                    "[" + word("所以今天", "0", "600") + "," + word("所以今天", "500", "1000") + "]"),
                             clipOf(10'000'000), DoubaoTimingPolicy::trustProvider);
    EXPECT_THAT(utterances[0].reviewNotes,
                ElementsAre("Possible combined attempts: repeated opening 2 times in 1.00s. Boundaries unchanged.",
                            kNote6));
}

TEST(DoubaoOutput, EmptyAnswerDecodesToNothing) {
    // Punctuation-only text with no utterances decodes to nothing, even for a 1 µs clip, while
    // text with letters and no utterances is refused.
    EXPECT_TRUE(DoubaoOutput::decode(R"({"result":{"text":"。","utterances":[]}})", clipOf(1),
                                     DoubaoTimingPolicy::requireReview)
                    .empty());
    EXPECT_EQ(decodeError(R"({"result":{"text":"好","utterances":[]}})"), "DoubaoError.invalidOutput");
}

TEST(DoubaoOutput, NoSpeechCheck) {
    // Treated as no speech: an empty body, a missing or null result or field, punctuation-only
    // text, or unrelated keys.
    for (const std::string body : {"", "{}", R"({"result":null})", R"({"result":{"text":"。，","utterances":[]}})",
                                   R"({"result":{"text":null,"utterances":null}})", R"({"other":[1]})"}) {
        SCOPED_TRACE(body);
        EXPECT_NO_THROW(DoubaoOutput::validateNoSpeech(body));
    }
    // Refused: a top-level array, text with letters, any utterance even an empty one, and fields
    // of the wrong type.
    for (const std::string body :
         {"[]", R"({"result":{"text":"你好"}})", R"({"result":{"utterances":[{}]}})", R"({"result":"x"})",
          R"({"result":{"text":1}})", R"({"result":{"utterances":{}}})"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(DoubaoOutput::validateNoSpeech(body), DoubaoError);
    }
    // Not JSON: the client's own error too, never the reader's.
    EXPECT_THROW(DoubaoOutput::validateNoSpeech("not json"), DoubaoError);
}

TEST(DoubaoOutput, LexicalFormDropsSpacingAndPunctuation) {
    // Whitespace, including U+3000 and tab, and punctuation such as '，', '！' and '-' are dropped.
    // "e" plus a combining acute becomes the single precomposed "é", and '+', '=' and '$' are
    // kept.
    EXPECT_EQ(DoubaoOutput::lexical("  你，好！ A-b\u3000c\t"), "你好Abc");
    EXPECT_EQ(DoubaoOutput::lexical("e\u0301"), "\u00e9");
    EXPECT_EQ(DoubaoOutput::lexical("1+1=2 $"), "1+1=2$");
}

class RecordingSink final : public LogSink {
public:
    // Records each entry as "category|level|message", writing any level other than error as
    // "info"; the mutex covers writes from other threads.
    void write(std::string_view category, LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex);
        entries.push_back(std::string(category) + "|" + (level == LogLevel::error ? "error" : "info") + "|" +
                          std::string(message));
    }
    std::mutex mutex;
    std::vector<std::string> entries;
};

TEST(DoubaoOutput, ResponseDiagnosticMessageLoggedOncePerCreation) {
    auto sink = std::make_shared<RecordingSink>();
    // The sink receives log entries only while this scoped object lives.
    Log::ScopedSink scoped(sink);
    const std::string expected =
        "Cloud transcription output was rejected. Existing project results are unchanged. Diagnostic: "
        "segment_order; values=[4, 3] (times in microseconds; indexes start at 0).";
    {
        TranscriptionResponseDiagnostic diagnostic(TranscriptionResponseDiagnostic::Rule::segmentOrder, {4, 3});
        EXPECT_EQ(diagnostic.what(), expected);
        // Neither the copy nor the assignment is expected to log; only the two constructions do,
        // so exactly two entries follow in construction order.
        const TranscriptionResponseDiagnostic copy = diagnostic;
        TranscriptionResponseDiagnostic assigned(TranscriptionResponseDiagnostic::Rule::responseShape);
        assigned = copy;
        EXPECT_EQ(assigned.values(), (std::vector<int64_t>{4, 3}));
    }
    EXPECT_THAT(sink->entries,
                ElementsAre("TranscriptionDiagnostics|error|" + expected,
                            "TranscriptionDiagnostics|error|Cloud transcription output was rejected. Existing "
                            "project results are unchanged. Diagnostic: response_shape; values=[] (times in "
                            "microseconds; indexes start at 0)."));
    // Raw rule names are snake_case and case-sensitive; "word_order_or_segment_start" names the
    // wordOrder rule.
    EXPECT_EQ(TranscriptionResponseDiagnostic::ruleFromRawValue("word_order_or_segment_start"),
              TranscriptionResponseDiagnostic::Rule::wordOrder);
    EXPECT_EQ(TranscriptionResponseDiagnostic::ruleFromRawValue("wordOrder"), std::nullopt);
    EXPECT_EQ(TranscriptionResponseDiagnostic::ruleFromRawValue("SEGMENT_ORDER"), std::nullopt);
    EXPECT_EQ(TranscriptionResponseDiagnostic::ruleFromRawValue("unassigned_words"),
              TranscriptionResponseDiagnostic::Rule::unassignedWords);
}

} // namespace
} // namespace morvane

/*
 * Tests the transcription model layer: the JSON checkpoint codec for transcription output,
 * exact-text conversion of stored enum raw values, value equality of the model types, the failure
 * cases' ids and messages, and how a task-local activity report reaches a progressive provider's
 * child tasks. sampleOutput supplies one fixed output, which the round-trip and non-finite tests
 * pass through writeTranscriptionOutputJSON and readTranscriptionOutputJSON. The refusal test
 * builds one valid document from small string builders and breaks one piece per case, expecting a
 * specific JSONReadError case. The activity tests run FakeProgressiveProvider inside Task and
 * TaskGroup, and use EventCounter and waitForStop to hold child tasks until they are cancelled.
 */
#include "MorvaneCoreTests/Concurrency/ConcurrencyTestSupport.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Concurrency/TaskGroup.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace morvane {
namespace {

using json = nlohmann::json;
using test::EventCounter;
using test::waitForStop;

// Shorthand so fixtures can write clip("c-1") instead of constructing a SourceClipID each time.
SourceClipID clip(const char* raw) { return SourceClipID(raw); }

TranscriptionOutput sampleOutput() {
    TranscriptionOutput output;
    // Listed with c-2 first on purpose: the expected checkpoint text has c-1 first, so the written
    // order comes from the collection's own ordering, not from this list.
    output.completedClipIDs = {clip("c-2"), clip("c-1")};
    // One utterance spanning 0 to 1.5 s in microseconds. Its first word has confidence 0.5 and its
    // second has none, so both confidence paths are encoded. The text mixes non-ASCII characters
    // with "/" to exercise escaping.
    output.utterances = {TranscriptionUtterance{
        clip("c-1"),
        "你好 a/b",
        0,
        1'500'000,
        {TranscriptionWord{"你好", 0, 800'000, 0.5, TranscriptionWord::Kind::word},
         TranscriptionWord{"a/b", 800'000, 1'500'000, std::nullopt, TranscriptionWord::Kind::unknown}},
        {"timing reviewed"},
    }};
    // Evidence is held as a raw JSON string, so it is written as an escaped string value, not as a
    // nested object.
    output.providerEvidence = {R"({"id":"r/1"})"};
    // The note belongs to c-2, the completed clip with no utterance. Its text matches the raw
    // value of TranscriptionReviewNoteCode::noSpeechDetected.
    output.clipReviewNotes = {TranscriptionClipReviewNote{clip("c-2"), "no_speech_detected"}};
    return output;
}

// Compares the four fields separately, so a failure names the field that differs instead of
// reporting the whole output as unequal.
void expectSameOutput(const TranscriptionOutput& actual, const TranscriptionOutput& expected) {
    EXPECT_EQ(actual.completedClipIDs, expected.completedClipIDs);
    EXPECT_EQ(actual.utterances, expected.utterances);
    EXPECT_EQ(actual.providerEvidence, expected.providerEvidence);
    EXPECT_EQ(actual.clipReviewNotes, expected.clipReviewNotes);
}

TEST(TranscriptionModelsTest, CheckpointTextRoundTrips) {
    // Keys appear in alphabetical order at every level, which makes the written text stable enough
    // to compare byte for byte.
    const std::string text = writeTranscriptionOutputJSON(sampleOutput());
    // Clip ids as one-key objects, no key for the absent confidence, "/"
    // escaped, non-ASCII raw.
    EXPECT_EQ(text,
              R"({"clipReviewNotes":[{"clipID":{"rawValue":"c-2"},"note":"no_speech_detected"}],)"
              R"("completedClipIDs":[{"rawValue":"c-1"},{"rawValue":"c-2"}],)"
              R"("providerEvidence":["{\"id\":\"r\/1\"}"],)"
              R"("utterances":[{"clipID":{"rawValue":"c-1"},"endUS":1500000,"reviewNotes":["timing reviewed"],)"
              R"("startUS":0,"text":"你好 a\/b","words":[)"
              R"({"confidence":0.5,"endUS":800000,"kind":"word","startUS":0,"text":"你好"},)"
              R"({"endUS":1500000,"kind":"unknown","startUS":800000,"text":"a\/b"}]}]})");
    // Decoding the exact written text must give back the original values, closing the round trip.
    expectSameOutput(readTranscriptionOutputJSON(text), sampleOutput());
}

TEST(TranscriptionModelsTest, DecodingIgnoresKeyOrderUnknownKeysAndDuplicateClips) {
    // Another writer's layout: keys in any order, clips repeated and out of
    // order, a null confidence, an integral confidence, keys we do not know.
    const TranscriptionOutput output = readTranscriptionOutputJSON(R"({
        "utterances": [{"words": [
                {"kind": "filler", "text": "嗯", "startUS": 10, "endUS": 20, "confidence": null, "extra": 1},
                {"kind": "punctuation", "text": "。", "startUS": 20, "endUS": 30, "confidence": 1}],
            "reviewNotes": [], "endUS": 30, "startUS": 10, "text": "嗯。", "clipID": {"rawValue": "B", "x": 0}}],
        "providerEvidence": [],
        "future": {"anything": [1, 2]},
        "clipReviewNotes": [],
        "completedClipIDs": [{"rawValue": "B"}, {"rawValue": "A"}, {"rawValue": "B"}]
    })");
    // The repeated "B" collapses into one entry, and the result is ordered A then B regardless of
    // input order.
    EXPECT_EQ(output.completedClipIDs, (std::set<SourceClipID>{clip("A"), clip("B")}));
    ASSERT_EQ(output.utterances.size(), 1u);
    // The integral confidence 1 decodes as 1.0. The unknown keys "extra", "x" and "future" are
    // dropped without error.
    EXPECT_EQ(output.utterances[0].words,
              (std::vector<TranscriptionWord>{{"嗯", 10, 20, std::nullopt, TranscriptionWord::Kind::filler},
                                              {"。", 20, 30, 1.0, TranscriptionWord::Kind::punctuation}}));
    // The null confidence is written back as no key at all.
    EXPECT_EQ(encodeTranscriptionWord(output.utterances[0].words[0]),
              json::parse(R"({"text":"嗯","startUS":10,"endUS":20,"kind":"filler"})"));
    // Re-encoding normalises the input: keys are sorted, clip ids are deduplicated and ordered,
    // unknown keys are gone, and a confidence of 1.0 is written as 1.
    EXPECT_EQ(writeTranscriptionOutputJSON(output),
              R"({"clipReviewNotes":[],"completedClipIDs":[{"rawValue":"A"},{"rawValue":"B"}],"providerEvidence":[],)"
              R"("utterances":[{"clipID":{"rawValue":"B"},"endUS":30,"reviewNotes":[],"startUS":10,"text":"嗯。","words":[)"
              R"({"endUS":20,"kind":"filler","startUS":10,"text":"嗯"},)"
              R"({"confidence":1,"endUS":30,"kind":"punctuation","startUS":20,"text":"。"}]}]})");
}

TEST(TranscriptionModelsTest, DecodingRefusesAnythingItWouldHaveToGuess) {
    // One valid output, each case breaking one thing in it.
    const std::string word = R"({"text":"a","startUS":0,"endUS":1,"kind":"word"})";
    // Assembles a top-level object from a completed-ids array, one utterance, a notes array and
    // the evidence member including its trailing comma, so passing "" for evidence removes that
    // key entirely.
    const auto output = [](const std::string& completed, const std::string& utterance,
                           const std::string& notes = R"([])", const std::string& evidence = R"("providerEvidence":[],)") {
        return R"({"completedClipIDs":)" + completed + R"(,"utterances":[)" + utterance + "]," + evidence +
               R"("clipReviewNotes":)" + notes + "}";
    };
    // The tail carries the reviewNotes member with its leading comma, so "" removes it. The start
    // argument replaces the startUS literal to test different number forms.
    const auto utterance = [](const std::string& words, const std::string& tail = R"(,"reviewNotes":[])",
                              const std::string& start = "0") {
        return R"({"clipID":{"rawValue":"c"},"text":"a","startUS":)" + start + R"(,"endUS":1,"words":[)" + words +
               "]" + tail + "}";
    };
    const std::string ids = R"([{"rawValue":"c"}])";
    // The unbroken document must decode; otherwise every case below could fail for the wrong
    // reason.
    ASSERT_NO_THROW(readTranscriptionOutputJSON(output(ids, utterance(word))));

    using Case = JSONReadError::Case;
    // Letter case in an enum is outOfRange, not a type error. A null where an array or string is
    // required counts as typeMismatch, not missingKey. "0.0" is refused as notIntegral, so times
    // must be written as integers, not merely be whole. 9223372036854775808 is one past the signed
    // 64-bit maximum. A bare string at top level is a fragment, and a trailing comma is a syntax
    // error.
    const std::vector<std::tuple<const char*, std::string, Case>> cases{
        {"kind in another letter case", output(ids, utterance(R"({"text":"a","startUS":0,"endUS":1,"kind":"Word"})")),
         Case::outOfRange},
        {"missing kind", output(ids, utterance(R"({"text":"a","startUS":0,"endUS":1})")), Case::missingKey},
        {"confidence as text",
         output(ids, utterance(R"({"text":"a","startUS":0,"endUS":1,"kind":"word","confidence":"0.5"})")),
         Case::typeMismatch},
        {"bare completed clip ids", output(R"(["c"])", utterance(word)), Case::typeMismatch},
        {"bare utterance clip id",
         output(ids, R"({"clipID":"c","text":"a","startUS":0,"endUS":1,"words":[],"reviewNotes":[]})"),
         Case::typeMismatch},
        {"clip id without rawValue", output(R"([{"raw":"c"}])", utterance(word)), Case::missingKey},
        {"no reviewNotes", output(ids, utterance(word, "")), Case::missingKey},
        {"null reviewNotes", output(ids, utterance(word, R"(,"reviewNotes":null)")), Case::typeMismatch},
        {"fractional time", output(ids, utterance(word, R"(,"reviewNotes":[])", "0.5")), Case::notIntegral},
        {"whole time written with a fraction", output(ids, utterance(word, R"(,"reviewNotes":[])", "0.0")),
         Case::notIntegral},
        {"time beyond 64 bits", output(ids, utterance(word, R"(,"reviewNotes":[])", "9223372036854775808")),
         Case::outOfRange},
        {"time as text", output(ids, utterance(word, R"(,"reviewNotes":[])", R"("0")")), Case::typeMismatch},
        {"no providerEvidence", output(ids, utterance(word), "[]", ""), Case::missingKey},
        {"evidence as an object", output(ids, utterance(word), "[]", R"("providerEvidence":[{}],)"),
         Case::typeMismatch},
        {"note without text", output(ids, utterance(word), R"([{"clipID":{"rawValue":"c"}}])"), Case::missingKey},
        {"null note", output(ids, utterance(word), R"([{"clipID":{"rawValue":"c"},"note":null}])"),
         Case::typeMismatch},
        {"top level is an array", "[" + output(ids, utterance(word)) + "]", Case::typeMismatch},
        {"top level is a string", R"("{}")", Case::fragment},
        {"not JSON", output(ids, utterance(word)) + ",", Case::syntax},
    };
    for (const auto& [name, text, expected] : cases) {
        // Names the case in any failure message raised inside this iteration.
        SCOPED_TRACE(name);
        // A decode that returns is a failure. Only JSONReadError is caught, so any other exception
        // type escapes and fails the test.
        try {
            readTranscriptionOutputJSON(text);
            ADD_FAILURE() << "decoded: " << text;
        } catch (const JSONReadError& error) {
            // The error's kind must match the expected Case exactly; its message is printed when
            // it does not.
            EXPECT_EQ(error.kind, expected) << error.message;
        }
    }
}

TEST(TranscriptionModelsTest, ANonFiniteConfidenceIsNeverWrittenAsNoConfidence) {
    // NaN and infinity have no JSON form. Writing must throw invalidNumber rather than omit the
    // key, because an omitted key would decode as an absent confidence.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        TranscriptionOutput output = sampleOutput();
        // Only the first word's confidence changes and the rest of the sample stays valid, so any
        // throw can only come from this value.
        output.utterances[0].words[0].confidence = bad;
        try {
            writeTranscriptionOutputJSON(output);
            ADD_FAILURE() << "wrote a confidence of " << bad;
        } catch (const JSONWriteError& error) {
            EXPECT_EQ(error.kind, JSONWriteError::Case::invalidNumber);
        }
    }
}

// For each pair, checks the text in both directions: enum to text, then text back to enum. Then
// checks that every refused string parses to nullopt. The template argument is given explicitly at
// each call, which lets an overloaded rawValue resolve to the matching function pointer.
template <class Enum>
void expectRawValues(const std::vector<std::pair<Enum, std::string>>& table,
                     std::optional<Enum> (*parse)(std::string_view), std::string (*text)(Enum),
                     const std::vector<std::string>& refused) {
    for (const auto& [value, raw] : table) {
        EXPECT_EQ(text(value), raw);
        EXPECT_EQ(parse(raw), value) << raw;
    }
    // The quotes make refused strings with leading or trailing whitespace, and the empty string,
    // visible in failure output.
    for (const auto& raw : refused) EXPECT_EQ(parse(raw), std::nullopt) << '"' << raw << '"';
}

TEST(TranscriptionModelsTest, StoredRawValuesConvertOnlyFromTheirExactText) {
    using K = TranscriptionWord::Kind;
    // The refused list covers other letter cases, a leading space and the empty string, so
    // matching is exact, not trimmed or case-folded.
    expectRawValues<K>({{K::word, "word"}, {K::punctuation, "punctuation"}, {K::filler, "filler"},
                        {K::unknown, "unknown"}},
                       &TranscriptionWord::kindFromRawValue, &TranscriptionWord::rawValue, {"Word", "WORD", " word", ""});
    using R = TranscriptionRunState;
    // "processing\n" shows that trailing whitespace is not stripped either.
    expectRawValues<R>({{R::requested, "requested"}, {R::processing, "processing"}, {R::sealed, "sealed"},
                        {R::failed, "failed"}},
                       &transcriptionRunStateFromRawValue, &rawValue, {"Processing", " processing", "processing\n"});
    using SK = TranscriptionStageKind;
    // Stage kinds are stored as snake_case text, so both the camelCase and the hyphenated
    // spellings are refused.
    expectRawValues<SK>({{SK::audioExtraction, "audio_extraction"}, {SK::transcription, "transcription"}},
                        &transcriptionStageKindFromRawValue, &rawValue, {"audioExtraction", "audio-extraction"});
    using SS = TranscriptionStageStatus;
    // The single-l spelling "canceled" is refused; only "cancelled" converts.
    expectRawValues<SS>({{SS::pending, "pending"}, {SS::running, "running"}, {SS::succeeded, "succeeded"},
                         {SS::failed, "failed"}, {SS::cancelled, "cancelled"}},
                        &transcriptionStageStatusFromRawValue, &rawValue, {"canceled", "Failed"});
    using C = TranscriptionCleanupStatus;
    // Same snake_case rule as stage kinds: "not_required" converts, but neither the camelCase nor
    // the spaced form does.
    expectRawValues<C>({{C::notRequired, "not_required"}, {C::pending, "pending"}, {C::succeeded, "succeeded"},
                        {C::failed, "failed"}},
                       &transcriptionCleanupStatusFromRawValue, &rawValue, {"notRequired", "not required"});
    using N = TranscriptionReviewNoteCode;
    // The only review note code converts from its snake_case text alone.
    expectRawValues<N>({{N::noSpeechDetected, "no_speech_detected"}}, &transcriptionReviewNoteCodeFromRawValue,
                       &rawValue, {"noSpeechDetected"});
    using A = TranscriptionClipActivity;
    // Clip activities are lower-case words, so the capitalised form is refused.
    expectRawValues<A>({{A::preparing, "preparing"}, {A::requesting, "requesting"}, {A::validating, "validating"},
                        {A::failed, "failed"}},
                       &transcriptionClipActivityFromRawValue, &rawValue, {"Requesting"});

    // The JSON-level wrappers use the same raw text as rawValue. Unlike the parse functions,
    // decoding reports a refused spelling by throwing JSONReadError instead of returning nullopt.
    EXPECT_EQ(encodeTranscriptionWordKind(K::punctuation), json("punctuation"));
    EXPECT_EQ(decodeTranscriptionWordKind(json("filler")), K::filler);
    EXPECT_THROW(decodeTranscriptionWordKind(json("Filler")), JSONReadError);
}

TEST(TranscriptionModelsTest, ValuesCompareExactly) {
    // All four strings are compared exactly, and each inequality below changes just one of them.
    const TranscriptionConfiguration doubao{"doubao", "bigmodel", "doubao-turbo-review-v4", "auto"};
    EXPECT_EQ(doubao, (TranscriptionConfiguration{"doubao", "bigmodel", "doubao-turbo-review-v4", "auto"}));
    // Only the letter case of the last field differs, and that is enough for the values to be
    // unequal.
    EXPECT_NE(doubao, (TranscriptionConfiguration{"doubao", "bigmodel", "doubao-turbo-review-v4", "Auto"}));
    EXPECT_NE(doubao, (TranscriptionConfiguration{"doubao", "bigmodel", "doubao-turbo-trusted-timing-v4", "auto"}));

    // Audio is compared by content, whether or not the buffers are shared.
    const auto bytes = [](std::vector<uint8_t> content) {
        // Each call makes a separate shared buffer, so the equal audios compared below never share
        // storage. This shows that equality compares bytes, not pointers.
        return std::make_shared<const std::vector<uint8_t>>(std::move(content));
    };
    // Each EXPECT_NE below changes exactly one field: the bytes, their length, the media type or
    // the trailing number.
    const TranscriptionAudio audio{clip("c"), bytes({1, 2, 3}), "audio/mp4", 1'000};
    EXPECT_EQ(audio, (TranscriptionAudio{clip("c"), bytes({1, 2, 3}), "audio/mp4", 1'000}));
    EXPECT_NE(audio, (TranscriptionAudio{clip("c"), bytes({1, 2, 4}), "audio/mp4", 1'000}));
    EXPECT_NE(audio, (TranscriptionAudio{clip("c"), bytes({1, 2}), "audio/mp4", 1'000}));
    EXPECT_NE(audio, (TranscriptionAudio{clip("c"), bytes({1, 2, 3}), "audio/wav", 1'000}));
    EXPECT_NE(audio, (TranscriptionAudio{clip("c"), bytes({1, 2, 3}), "audio/mp4", 1'001}));
    // A null buffer equals an empty one, so a missing buffer is treated as having no bytes.
    EXPECT_EQ((TranscriptionAudio{clip("c"), nullptr, "audio/mp4", 0}),
              (TranscriptionAudio{clip("c"), bytes({}), "audio/mp4", 0}));
    // byteView on a null buffer yields an empty view instead of dereferencing it.
    EXPECT_TRUE((TranscriptionAudio{clip("c"), nullptr, "audio/mp4", 0}).byteView().empty());

    // An absent confidence equals only an absent one.
    const TranscriptionWord word{"a", 0, 1, std::nullopt, TranscriptionWord::Kind::word};
    // An absent confidence and a confidence of 0.0 are different values.
    EXPECT_NE(word, (TranscriptionWord{"a", 0, 1, 0.0, TranscriptionWord::Kind::word}));

    // With every set empty the transcript counts as complete; adding one unresolved clip is enough
    // to make it incomplete.
    ProjectTranscript transcript{TranscriptVersionID("t"), {}, {}, {}};
    EXPECT_TRUE(transcript.isComplete());
    transcript.unresolvedClipIDs.insert(clip("c"));
    EXPECT_FALSE(transcript.isComplete());
}

TEST(TranscriptionFailureTest, CasesCarryTheirMessagesIdsAndRawValues) {
    using Case = TranscriptionFailure::Case;
    // Each row holds a case, its raw value and the user-facing message the case must produce.
    const std::vector<std::tuple<Case, std::string, std::string>> table{
        {Case::confirmationRequired, "confirmationRequired", "Confirm the clips before starting transcription."},
        {Case::staleSequence, "staleSequence",
         "The clip sequence changed. Start transcription again with the current sequence."},
        {Case::invalidOutput, "invalidOutput",
         "Transcription could not validate the prepared audio or returned transcript. Existing results are "
         "unchanged."},
        {Case::noUsableAudio, "noUsableAudio", "No usable audio was found in the selected clips."},
        {Case::notFound, "notFound", "The requested transcription could not be found."},
        {Case::invalidState, "invalidState", "This transcription is not in a state that allows this operation."},
        {Case::providerMismatch, "providerMismatch",
         "The saved transcription settings differ from the selected provider. Start a new transcription."},
    };
    for (const auto& [kase, raw, message] : table) {
        const TranscriptionFailure failure(kase);
        // The error id is the raw value prefixed with "TranscriptionFailure.".
        EXPECT_EQ(failure.errorID(), "TranscriptionFailure." + raw);
        EXPECT_EQ(failure.userMessage(), message);
        // what() returns the same text as userMessage, so code that catches std::exception shows
        // the same message.
        EXPECT_STREQ(failure.what(), message.c_str());
        EXPECT_EQ(TranscriptionFailure::caseFromRawValue(raw), kase);
        EXPECT_EQ(encodeTranscriptionFailure(failure), json(raw));
        EXPECT_EQ(decodeTranscriptionFailure(json(raw)), failure);
    }
    // Refused spellings include snake_case, other letter cases, a leading space and the empty
    // string: only the exact camelCase raw value converts.
    for (const char* refused : {"no_usable_audio", "NoUsableAudio", "nousableaudio", " noUsableAudio", ""}) {
        EXPECT_EQ(TranscriptionFailure::caseFromRawValue(refused), std::nullopt) << refused;
        EXPECT_THROW(decodeTranscriptionFailure(json(refused)), JSONReadError) << refused;
    }
    // A JSON number is refused even though the failure is an enumeration; only string raw values
    // decode.
    EXPECT_THROW(decodeTranscriptionFailure(json(3)), JSONReadError);
    // These two distinct cases must hash to different values.
    EXPECT_NE(std::hash<TranscriptionFailure>{}(TranscriptionFailure(Case::notFound)),
              std::hash<TranscriptionFailure>{}(TranscriptionFailure(Case::invalidState)));
}

// A provider that works on its clips the way the cloud client does: at most
// two at once, each in a child task that reports what it does.
class FakeProgressiveProvider final : public ProgressiveTranscriptionClient {
public:
    // When true, each child task blocks in waitForStop after reporting preparing, until the
    // caller's task is cancelled.
    bool waitForStopInClips = false;
    // Raised once per clip as its child starts, so a test can wait until the children are actually
    // running.
    EventCounter clipsStarted;

    // The single-shot entry point is unused by these tests and returns an empty output.
    TranscriptionOutput transcribe(const TranscriptionRequest&, const ProgressHandler&) override { return {}; }
    void deleteTemporaryArtifacts(const TranscriptionRunID&) override {}

    // Runs one child task per audio in a group limited to two at once. Each child reports
    // preparing, raises the counter, optionally blocks, checks for cancellation, reports
    // requesting and then delivers a one-clip output.
    void transcribeClips(const TranscriptionRequest& request, const CompletedClipHandler& completedClip) override {
        TaskGroup<void> group(2);
        for (const auto& audio : request.audio) {
            // clipID is captured by value so each child keeps its own id. Everything else is
            // captured by reference, which stays valid because waitAll blocks before this function
            // returns.
            group.add([&, clipID = audio.clipID] {
                report(clipID, TranscriptionClipActivity::preparing);
                clipsStarted.raise();
                if (waitForStopInClips) waitForStop();
                // A cancelled child throws here, so it never reports requesting and never calls
                // completedClip.
                TaskContext::checkCancellation();
                report(clipID, TranscriptionClipActivity::requesting);
                TranscriptionOutput output;
                output.completedClipIDs = {clipID};
                // Up to two children may call this at the same time, so callers guard their own
                // state with a mutex.
                completedClip(output);
            });
        }
        // Blocks until every child finishes. The cancellation test expects the caller's task to
        // surface CancellationError itself once the children stop.
        group.waitAll();
    }

private:
    // Looks up the task-local report and does nothing when none is bound; the unbound call at the
    // end of the first activity test relies on this.
    static void report(const SourceClipID& clipID, TranscriptionClipActivity activity) {
        if (auto report = TranscriptionActivity::report.get()) report(clipID, activity);
    }
};

// Builds a request for run "run" with one audio per clip. Each audio has a null buffer, which the
// fake never reads.
TranscriptionRequest requestFor(std::initializer_list<const char*> clips) {
    TranscriptionRequest request{TranscriptionRunID("run"), {"doubao", "bigmodel", "v", "auto"}, {}};
    for (const char* raw : clips) request.audio.push_back(TranscriptionAudio{clip(raw), nullptr, "audio/wav", 1});
    return request;
}

TEST(TranscriptionActivityTest, ABoundReportReachesTheProvidersChildTasksAndNothingElse) {
    // Before any binding exists, the task-local report is empty.
    EXPECT_FALSE(TranscriptionActivity::report.get());

    FakeProgressiveProvider provider;
    std::mutex mutex;
    std::vector<std::pair<std::string, TranscriptionClipActivity>> reports;
    std::set<SourceClipID> delivered;
    // Starts as true, so the test passes only if the detached task actually ran and returned
    // false.
    bool detachedSawReport = true;

    Task<void>::start([&] {
        ProjectTranscriptionClient& client = provider;
        // Reaches transcribeClips through the base client type and a dynamic_cast, the way a
        // caller that discovers progressive support would. The ASSERT returns only from this
        // lambda.
        auto* progressive = dynamic_cast<ProgressiveTranscriptionClient*>(&client);
        ASSERT_NE(progressive, nullptr);
        // The binding lasts until the end of this lambda. Child tasks created inside
        // transcribeClips see it; the detached task below does not.
        TaskLocal<TranscriptionActivity::Report>::Binding binding(
            TranscriptionActivity::report, [&](const SourceClipID& clipID, TranscriptionClipActivity activity) {
                // Reports arrive from up to two child tasks at once, so appends are serialised.
                std::lock_guard lock(mutex);
                reports.emplace_back(clipID.rawValue, activity);
            });
        progressive->transcribeClips(requestFor({"a", "b", "c"}), [&](const TranscriptionOutput& output) {
            std::lock_guard lock(mutex);
            delivered.insert(output.completedClipIDs.begin(), output.completedClipIDs.end());
        });
        // A detached clean-up takes none of the run's task-local values.
        detachedSawReport = static_cast<bool>(Task<bool>::detached([] {
                                                  return static_cast<bool>(TranscriptionActivity::report.get());
                                              }).value());
    }).value();

    EXPECT_EQ(delivered, (std::set<SourceClipID>{clip("a"), clip("b"), clip("c")}));
    // Child tasks interleave, so the reports are sorted before comparing. The expected list relies
    // on preparing ordering before requesting.
    std::sort(reports.begin(), reports.end());
    using A = TranscriptionClipActivity;
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, A>>{{"a", A::preparing},
                                                                {"a", A::requesting},
                                                                {"b", A::preparing},
                                                                {"b", A::requesting},
                                                                {"c", A::preparing},
                                                                {"c", A::requesting}}));
    EXPECT_FALSE(detachedSawReport);

    // Without a binding the provider simply does not report.
    std::set<SourceClipID> unreported;
    // Called outside any task with no binding: the clip is still delivered, and report finds
    // nothing to call.
    provider.transcribeClips(requestFor({"d"}), [&](const TranscriptionOutput& output) {
        unreported.insert(output.completedClipIDs.begin(), output.completedClipIDs.end());
    });
    EXPECT_EQ(unreported, (std::set<SourceClipID>{clip("d")}));
}

TEST(TranscriptionActivityTest, CancellingTheCallerStopsTheProvidersChildTasksWithAnUnwrappedCancellation) {
    FakeProgressiveProvider provider;
    // Children block after starting, so the cancellation lands while they are waiting.
    provider.waitForStopInClips = true;
    int delivered = 0;
    auto run = Task<void>::start([&] {
        provider.transcribeClips(requestFor({"a", "b"}), [&](const TranscriptionOutput&) { ++delivered; });
    });
    // The group allows two children at once, so waiting for both ensures each one is mid-work when
    // cancel is called.
    provider.clipsStarted.waitForAtLeast(2);
    run.cancel();
    // The error must be CancellationError itself, not wrapped in another error type.
    EXPECT_THROW(run.value(), CancellationError);
    // No clip is delivered, because the cancellation check comes before completedClip.
    EXPECT_EQ(delivered, 0);
}

} // namespace
} // namespace morvane

/*
 * Checks that a sealed Doubao transcription run can be reinterpreted under another timing policy
 * using only its stored provider evidence, with no new requests. The fixture sends three clips
 * through a scripted transport under trustProvider and seals the result as the source run. The
 * tests then read or edit rows in the package database and call applyTimingPolicy,
 * transcriptionEvidence or reinterpretTranscription. They cover the evidence export format,
 * sealing a new run with a backup and repeat calls, damaged evidence that must leave the runs
 * unchanged, a current run from another provider, and store-side checks on replacement output.
 */
#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCloudTests/Support/DoubaoTestSupport.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionEvidence.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::audioOf;
using test::ok;
using test::thrownID;
using test::wavBytes;
using ::testing::HasSubstr;
using nlohmann::json;

// The keys of every object, at every depth, stand in ascending order in the
// written text.
bool sortedEverywhere(const std::string& text) {
    // stack holds, for each open object, the keys already read in it, while isObject marks whether
    // the innermost open container is an object or an array. A comma therefore only expects a key
    // inside an object. Example: for {"b":1,"a":2}, keys becomes [b]; the comma sets expectKey
    // again, and "a" is not greater than "b", so the result is false.
    std::vector<std::vector<std::string>> stack;
    size_t i = 0;
    bool inString = false;
    std::string current;
    bool expectKey = false;
    std::vector<bool> isObject;
    while (i < text.size()) {
        const char c = text[i];
        if (inString) {
            // Copies the backslash and the escaped character together, so an escaped quote cannot
            // end the string and the key is compared in its escaped form.
            if (c == '\\') {
                current += text.substr(i, 2);
                i += 2;
                continue;
            }
            if (c == '"') {
                inString = false;
                if (expectKey) {
                    auto& keys = stack.back();
                    // Keys are compared byte-wise as std::string, and the test uses >=, so a
                    // repeated key fails as well as a descending one.
                    if (!keys.empty() && keys.back() >= current) return false;
                    keys.push_back(current);
                    expectKey = false;
                }
            } else {
                current += c;
            }
        } else if (c == '"') {
            inString = true;
            current.clear();
        } else if (c == '{') {
            stack.emplace_back();
            isObject.push_back(true);
            expectKey = true;
        } else if (c == '[') {
            isObject.push_back(false);
        } else if (c == '}' || c == ']') {
            // Only objects have a key list on stack, so closing an array pops isObject alone.
            if (c == '}') stack.pop_back();
            isObject.pop_back();
        } else if (c == ',') {
            // A comma inside an array leaves expectKey false, so string elements of arrays are
            // never taken as keys.
            expectKey = !isObject.empty() && isObject.back();
        }
        ++i;
    }
    // Unbalanced or malformed text is not rejected here; the only false result comes from a key
    // out of order.
    return true;
}

class SavedTimingReinterpretation : public ::testing::Test {
protected:
    void SetUp() override {
        // Three clips of 5,000,000 us each, which later become the sequence members a, b and c in
        // that order.
        builder.confirmClips({{"a.mp4", 5'000'000}, {"b.mp4", 5'000'000}, {"c.mp4", 5'000'000}});
        // a: speech; b: no speech; c: words that overlap (one-word fallback).
        const auto answer = [](const CloudHTTPRequest&, uint8_t marker) {
            // The answer for marker 0 has three words, all with confidence 0. Under review this
            // yields confidenceUnavailable, and the English word yields a names note.
            if (marker == 0) {
                return ok(R"({"result":{"text":"大家好。Hello!","utterances":[{"text":"大家好。Hello!","start_time":0,)"
                          R"("end_time":1500,"words":[{"text":"大家","start_time":0,"end_time":500,"confidence":0},)"
                          R"({"text":"好","start_time":500,"end_time":900,"confidence":0},)"
                          R"({"text":"Hello","start_time":900,"end_time":1500,"confidence":0}]}]}})");
            }
            // Marker 1 gets an empty body with a provider status. It becomes clip b's
            // no_speech_detected note and response outcome.
            if (marker == 1) return ok("{}", "20000003");
            // In marker 2's answer the two words overlap by 100 ms (100–600 and 500–800), which
            // review reports as invalidTiming. The "/" in the text checks escaping in the export.
            return ok(R"({"result":{"text":"再/见","utterances":[{"text":"再/见","start_time":100,"end_time":800,)"
                      R"("words":[{"text":"再","start_time":100,"end_time":600},{"text":"见","start_time":500,)"
                      R"("end_time":800}]}]}})");
        };
        transport = std::make_shared<test::ScriptedTransport>(answer);
        auto connection = std::make_shared<OpenAIConnection>(setup.access, transport, ResponseWait::longRunningAudio());
        DoubaoTranscriptionClient client(connection, std::make_shared<test::ScriptedPreparer>(), 2);
        std::vector<TranscriptionAudio> audio;
        uint8_t marker = 0;
        for (const auto& member : builder.sequence().members) {
            // Each member gets 5 s of WAV audio whose marker counts up in sequence order, so clip
            // a gets answer 0, b gets 1 and c gets 2.
            audio.push_back(audioOf(member.source.id.rawValue, 5'000'000, wavBytes(2'044, marker++)));
        }
        // Progress reports are ignored; only the finished output is sealed.
        const TranscriptionOutput output = client.transcribe(
            TranscriptionRequest{TranscriptionRunID("live"), configuration(DoubaoTimingPolicy::trustProvider), audio},
            [](double) {});
        source = seal(output, configuration(DoubaoTimingPolicy::trustProvider));
    }

    // Requests a run, claims it, writes a fixed audio input fingerprint straight into the row,
    // then seals it with every completed clip. A run must pass through request and claim before
    // sealTranscription is called.
    TranscriptionRunID seal(const TranscriptionOutput& output, const TranscriptionConfiguration& configuration) {
        const TranscriptionRunID run = requestTranscription(store(), package(), builder.sequence().id, configuration);
        claimTranscription(store(), package(), run);
        builder.execute("UPDATE transcription_run SET audio_input_fingerprint = 'fingerprint-1' WHERE id = ?",
                        {run.rawValue});
        sealTranscription(store(), output, package(), run, output.completedClipIDs);
        return run;
    }

    const ProjectPackageStore& store() const { return builder.store(); }
    const std::filesystem::path& package() const { return builder.package(); }
    TranscriptionRunSnapshot run(const TranscriptionRunID& id) const { return transcription(store(), package(), id); }
    size_t runCount() const { return transcriptionRuns(store(), package()).size(); }
    // Returns the id of whatever the call throws. The tests compare the result against "none" when
    // the policy change succeeds.
    std::string apply(DoubaoTimingPolicy policy) {
        return thrownID([&] { DoubaoTranscriptionClient::applyTimingPolicy(policy, package(), store()); });
    }
    // Sorted names of the package folder's entries. Comparing two snapshots shows whether a backup
    // package was written.
    std::vector<std::string> siblings() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Replaces the stored evidence entry of the source run at `ordinal`.
    void storeEvidence(int ordinal, const std::optional<std::string>& text) {
        if (text) {
            builder.execute("UPDATE transcription_provider_evidence SET response_json = ? WHERE transcription_run_id = "
                            "? AND ordinal = ?",
                            {*text, source.rawValue, std::to_string(ordinal)});
        } else {
            builder.execute("UPDATE transcription_provider_evidence SET response_json = NULL WHERE "
                            "transcription_run_id = ? AND ordinal = ?",
                            {source.rawValue, std::to_string(ordinal)});
        }
    }
    // Dereferences the first cell directly, so the row must exist and its response_json must be
    // non-null.
    json storedEvidence(int ordinal) {
        const auto rows = builder.rows(
            "SELECT response_json FROM transcription_provider_evidence WHERE transcription_run_id = ? AND ordinal = ?",
            {source.rawValue, std::to_string(ordinal)});
        return parseJSON(*rows.at(0).at(0));
    }

    // folder is declared before builder, so it is constructed first and builder receives a valid
    // path.
    test::TemporaryDirectory folder;
    test::CutPackageBuilder builder{folder.path()};
    test::DoubaoAccess setup;
    std::shared_ptr<test::ScriptedTransport> transport;
    TranscriptionRunID source;
};

TEST_F(SavedTimingReinterpretation, EvidenceExport) {
    const TranscriptVersionID transcript = run(source).transcript->id;
    const std::string text = transcriptionEvidence(store(), package(), transcript);
    const json document = parseJSON(text);
    // The document has exactly nine top-level keys.
    EXPECT_EQ(document.size(), 9u);
    EXPECT_TRUE(sortedEverywhere(text));
    // Pins the written layout: two-space indentation and a space after each colon.
    EXPECT_THAT(text, HasSubstr("\n  \"alignment_note\": "));
    EXPECT_EQ(requiredString(document, "schema_version"), "morvane-transcription-evidence-v2");
    EXPECT_EQ(requiredString(document, "transcript_id"), transcript.rawValue);
    EXPECT_EQ(requiredString(document, "run_id"), source.rawValue);
    EXPECT_EQ(requiredString(document, "provider"), "doubao");
    EXPECT_EQ(requiredString(document, "configuration_version"), "doubao-turbo-trusted-timing-v4");
    EXPECT_EQ(requiredString(document, "alignment_note"), trustedTimingAlignmentNote);
    ASSERT_EQ(document.at("responses").size(), 3u);
    // Each exported response is the stored evidence row parsed back, unchanged.
    EXPECT_EQ(document.at("responses")[0], storedEvidence(0));
    // Clip b has no speech, so only a and c contribute utterances; b appears in clip_review_notes
    // instead.
    ASSERT_EQ(document.at("utterances").size(), 2u);
    const json& first = document.at("utterances")[0];
    EXPECT_EQ(requiredString(first, "text"), "大家好。Hello!");
    EXPECT_EQ(first.at("review_notes"), json::array({"Check English names against audio: Hello"}));
    EXPECT_EQ(first.at("ranges"),
              json::parse(R"([{"clip_id":")" + builder.clip("a.mp4").rawValue + R"(","end_us":1500000,"start_us":0}])"));
    EXPECT_EQ(document.at("clip_review_notes"),
              json::parse(R"([{"clip_id":")" + builder.clip("b.mp4").rawValue + R"(","note":"no_speech_detected"}])"));
    // "/" inside texts is escaped.
    EXPECT_THAT(text, HasSubstr("\"text\": \"再\\/见\""));

    // A null stored response exports as an empty object; a damaged one fails
    // with the reader's error.
    storeEvidence(1, std::nullopt);
    // A NULL row exports as {} rather than failing.
    EXPECT_EQ(parseJSON(transcriptionEvidence(store(), package(), transcript)).at("responses")[1], json::object());
    storeEvidence(1, "{\"broken\":");
    // A truncated stored text fails the whole export with the JSON reader's syntax error id.
    EXPECT_EQ(thrownID([&] { transcriptionEvidence(store(), package(), transcript); }), "JSONReadError.syntax");
    // An unknown transcript id surfaces as the database error rather than a transcription failure.
    EXPECT_EQ(thrownID([&] { transcriptionEvidence(store(), package(), TranscriptVersionID("missing")); }),
              "SQLiteDatabaseError");
}

TEST_F(SavedTimingReinterpretation, RequireReviewSealsANewRunWithoutRequests) {
    const size_t requests = transport->requestCount();
    const TranscriptionRunSnapshot before = run(source);
    // Sets a creator cut so that the policy change writes a backup; StoryCutAloneIsNotBackedUp
    // shows that a story cut alone does not.
    builder.execute("UPDATE project_state SET current_creator_cut_id = 'creator-cut-1'");

    const TranscriptionRunSnapshot reviewed =
        DoubaoTranscriptionClient::applyTimingPolicy(DoubaoTimingPolicy::requireReview, package(), store());
    // The new run is built from stored evidence, so the transport's request count does not move.
    EXPECT_EQ(transport->requestCount(), requests);
    EXPECT_NE(reviewed.id, source);
    EXPECT_EQ(reviewed.state, TranscriptionRunState::sealed);
    EXPECT_EQ(reviewed.configuration, configuration(DoubaoTimingPolicy::requireReview));
    // The project's current transcript pointer moves to the new run's transcript.
    EXPECT_EQ(builder.project().state.currentTranscriptVersionID, reviewed.transcript->id);
    ASSERT_EQ(reviewed.transcript->utterances.size(), 2u);
    for (const auto& utterance : reviewed.transcript->utterances) {
        // Under review every utterance starts with timingUnchecked, and no word keeps a word kind.
        EXPECT_EQ(utterance.reviewNotes.front(), DoubaoReviewNote::timingUnchecked);
        for (const auto& word : utterance.words) EXPECT_EQ(word.kind, TranscriptionWord::Kind::unknown);
    }
    // All-zero confidences are noted only under review.
    EXPECT_EQ(reviewed.transcript->utterances[0].reviewNotes[1], DoubaoReviewNote::confidenceUnavailable);
    // Clip c's overlapping words end that utterance's notes with invalidTiming.
    EXPECT_EQ(reviewed.transcript->utterances[1].reviewNotes.back(), DoubaoReviewNote::invalidTiming);
    // Clip-level notes carry over unchanged from the source run.
    EXPECT_EQ(reviewed.transcript->clipReviewNotes, before.transcript->clipReviewNotes);

    const json document = parseJSON(transcriptionEvidence(store(), package(), reviewed.transcript->id));
    EXPECT_EQ(requiredString(document, "alignment_note"), unverifiedTimingAlignmentNote);
    ASSERT_EQ(document.at("responses").size(), 3u);
    for (const json& entry : document.at("responses")) {
        EXPECT_EQ(requiredString(entry, "timing_policy"), "requireReview");
        EXPECT_EQ(requiredString(entry, "interpretation_configuration"), "doubao-turbo-review-v4");
        EXPECT_EQ(requiredString(entry, "reinterpreted_from_run_id"), source.rawValue);
        EXPECT_EQ(requiredString(entry, "configuration"), "doubao-turbo-trusted-timing-v4");
        EXPECT_FALSE(requiredBool(entry, "acoustically_verified"));
        // Each reinterpreted entry keeps the stored fields and adds the policy, interpretation
        // configuration, source run and verification flag, for 24 fields in all.
        EXPECT_EQ(entry.size(), 24u);
    }
    // Ordinal 1 is clip b, whose outcome stays no_speech_detected.
    EXPECT_EQ(requiredString(document.at("responses")[1], "outcome"), "no_speech_detected");

    std::vector<std::string> backups;
    for (const auto& name : siblings()) {
        if (name.find("-before-timing-change-") != std::string::npos) backups.push_back(name);
    }
    ASSERT_EQ(backups.size(), 1u);
    // The backup is named from the package name "Talk", followed by a version-4 UUID in lowercase
    // hex.
    EXPECT_THAT(backups[0], ::testing::MatchesRegex(
                                "Talk-before-timing-change-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                "[0-9a-f]{12}\\.morvane"));

    // The same policy again adds nothing.
    const size_t runs = runCount();
    const auto entries = siblings();
    // Applying the policy already in force returns the current run and writes neither a run nor a
    // backup.
    EXPECT_EQ(DoubaoTranscriptionClient::applyTimingPolicy(DoubaoTimingPolicy::requireReview, package(), store()).id,
              reviewed.id);
    EXPECT_EQ(runCount(), runs);
    EXPECT_EQ(siblings(), entries);

    // Back to trusted timing: the evidence now names the reviewed run.
    const TranscriptionRunSnapshot trusted =
        DoubaoTranscriptionClient::applyTimingPolicy(DoubaoTimingPolicy::trustProvider, package(), store());
    const json again = parseJSON(transcriptionEvidence(store(), package(), trusted.transcript->id));
    // Reinterpretation chains: the new evidence names the run it was read from, the reviewed run,
    // not the original source.
    EXPECT_EQ(requiredString(again.at("responses")[0], "reinterpreted_from_run_id"), reviewed.id.rawValue);
    EXPECT_EQ(trusted.transcript->utterances[0].words[0].kind, TranscriptionWord::Kind::word);
    // Going back to trusted timing restores the original words exactly, including their kinds.
    EXPECT_EQ(trusted.transcript->utterances[0].words, before.transcript->utterances[0].words);
}

TEST_F(SavedTimingReinterpretation, StoryCutAloneIsNotBackedUp) {
    builder.execute("UPDATE project_state SET current_ai_story_cut_id = 'story-1'");
    const auto entries = siblings();
    // The change itself succeeds; only the backup is skipped.
    EXPECT_EQ(apply(DoubaoTimingPolicy::requireReview), "none");
    EXPECT_EQ(siblings(), entries);
}

TEST_F(SavedTimingReinterpretation, DamagedEvidenceMakesNoRun) {
    const json a = storedEvidence(0);
    struct Case {
        std::string name;
        int ordinal;
        std::optional<std::string> text;
        std::string expected;
    };
    json duplicate = storedEvidence(2);
    // Clip c's entry is given clip a's id, so two entries claim the same clip.
    duplicate["clip_id"] = a.at("clip_id");
    json offByOne = a;
    // The stored duration no longer matches the clip's 5,000,000 us.
    offByOne["audio_duration_us"] = 5'000'001;
    json asText = a;
    asText["audio_duration_us"] = "5000000";
    json noBody = a;
    noBody.erase("raw_response_utf8");
    noBody.erase("response");
    json wrongAnswer = a;
    wrongAnswer["raw_response_utf8"] = R"({"result":{"text":"x","utterances":[]}})";
    json speechAsNoSpeech = a;
    // Gives a speech answer the status that clip b's no-speech answer carried.
    speechAsNoSpeech["provider_status"] = "20000003";
    const std::vector<Case> cases{
        {"two entries for a clip", 2, duplicate.dump(), "DoubaoError.invalidOutput"},
        {"duration off by 1 us", 0, offByOne.dump(), "DoubaoError.invalidOutput"},
        {"duration as text", 0, asText.dump(), "DoubaoError.invalidOutput"},
        {"no answer body", 0, noBody.dump(), "DoubaoError.invalidOutput"},
        {"inconsistent answer", 0, wrongAnswer.dump(), "DoubaoError.invalidOutput"},
        {"no speech with speech", 0, speechAsNoSpeech.dump(), "DoubaoError.invalidOutput"},
        {"an entry that is not an object", 0, "[1]", "DoubaoError.invalidOutput"},
        {"stored text that is not JSON", 0, "nope", "JSONReadError.syntax"},
    };
    // Each case stores its damaged text, expects the error, and checks that no run was added and
    // that the current transcript is still the source's. It then restores the original so the
    // cases stay independent.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json original = storedEvidence(c.ordinal);
        storeEvidence(c.ordinal, c.text);
        const size_t runs = runCount();
        EXPECT_EQ(apply(DoubaoTimingPolicy::requireReview), c.expected);
        EXPECT_EQ(runCount(), runs);
        EXPECT_EQ(builder.project().state.currentTranscriptVersionID, run(source).transcript->id);
        storeEvidence(c.ordinal, original.dump());
    }

    // Without the raw text the parsed answer is decoded.
    json parsedOnly = a;
    // With only the parsed response left, reinterpretation still succeeds; removing both bodies
    // fails, as the no-answer-body case shows.
    parsedOnly.erase("raw_response_utf8");
    storeEvidence(0, parsedOnly.dump());
    EXPECT_EQ(apply(DoubaoTimingPolicy::requireReview), "none");
}

TEST_F(SavedTimingReinterpretation, OnlyTheCurrentDoubaoRunIsReinterpreted) {
    // A current transcript of another provider.
    TranscriptionOutput output;
    const auto snapshot = run(source);
    output.completedClipIDs = {builder.clip("a.mp4"), builder.clip("b.mp4"), builder.clip("c.mp4")};
    output.utterances = snapshot.transcript->utterances;
    // Sealing this run makes a whisper transcript current, so the Doubao policy change refuses it.
    seal(output, TranscriptionConfiguration{"whisper", "large", "1", "auto"});
    EXPECT_EQ(apply(DoubaoTimingPolicy::requireReview), "TranscriptionFailure.providerMismatch");
}

TEST_F(SavedTimingReinterpretation, StoreChecksTheReplacementOutput) {
    const TranscriptionRunSnapshot snapshot = run(source);
    TranscriptionOutput same;
    same.completedClipIDs = {builder.clip("a.mp4"), builder.clip("b.mp4"), builder.clip("c.mp4")};
    same.utterances = snapshot.transcript->utterances;
    // Calls the store directly, bypassing the Doubao client, to test the store's own checks on
    // output and configuration.
    const auto attempt = [&](const TranscriptionOutput& output, TranscriptionConfiguration configuration) {
        return thrownID([&] { reinterpretTranscription(store(), package(), source, configuration, output); });
    };
    const auto review = configuration(DoubaoTimingPolicy::requireReview);

    TranscriptionOutput confidence = same;
    // The source's words carry no confidence.
    confidence.utterances[0].words[0].confidence = 0.5;
    // Changing a word's confidence is rejected as invalid output.
    EXPECT_EQ(attempt(confidence, review), "TranscriptionFailure.invalidOutput");
    TranscriptionOutput missingClip = same;
    missingClip.completedClipIDs.erase(builder.clip("b.mp4"));
    // Dropping a completed clip is rejected as invalid output as well.
    EXPECT_EQ(attempt(missingClip, review), "TranscriptionFailure.invalidOutput");
    TranscriptionConfiguration otherModel = review;
    otherModel.model = "smallmodel";
    // A configuration that differs in more than its version is rejected as invalid state rather
    // than invalid output.
    EXPECT_EQ(attempt(same, otherModel), "TranscriptionFailure.invalidState");
    // None of the rejected attempts added a run.
    EXPECT_EQ(runCount(), 1u);

    // Notes and kinds may change; only the version differs in the configuration.
    TranscriptionOutput notes = same;
    notes.utterances[0].reviewNotes = {"checked"};
    notes.utterances[0].words[0].kind = TranscriptionWord::Kind::unknown;
    // Review notes and word kinds may differ from the source, so this replacement is sealed as a
    // new run.
    const TranscriptionRunSnapshot sealed = reinterpretTranscription(store(), package(), source, review, notes);
    EXPECT_EQ(sealed.transcript->utterances[0].reviewNotes, std::vector<std::string>{"checked"});
    EXPECT_EQ(run(sealed.id).state, TranscriptionRunState::sealed);

    // The source is no longer current.
    EXPECT_EQ(attempt(same, review), "TranscriptionFailure.invalidState");
}

} // namespace
} // namespace morvane

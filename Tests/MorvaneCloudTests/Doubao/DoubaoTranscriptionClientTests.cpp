/*
 * Unit tests for DoubaoTranscriptionClient run against a ScriptedTransport instead of the network.
 * Each Fixture ties together a DoubaoAccess with or without consent, a transport that answers each
 * request through the test's function with the clip's marker byte, an OpenAIConnection over that
 * transport, and a ScriptedPreparer. The tests check how the concurrency limit is clamped, how the
 * response wait scales with audio length, which prepared chunks are accepted, the exact headers
 * and body of a request, and how progress and completion order relate to merge order. They also
 * cover refusals that happen before any request, the per-clip evidence record, and the activity
 * reports and consent checks made between clips.
 */
#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCloudTests/Support/DoubaoTestSupport.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Base64.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <thread>

namespace morvane {
namespace {

using test::audioOf;
using test::ok;
using test::ScriptedTransport;
using test::DoubaoAccess;
using test::ScriptedPreparer;
using test::speechAnswer;
using test::thrownID;
using test::wavBytes;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Members are initialised in declaration order. setup must come before connection, because
// connection is built from setup.access.
struct Fixture {
    explicit Fixture(ScriptedTransport::Answer answer, bool consent = true,
                     std::shared_ptr<ScriptedPreparer> preparer = std::make_shared<ScriptedPreparer>())
        : setup(consent),
          transport(std::make_shared<ScriptedTransport>(std::move(answer))),
          connection(std::make_shared<OpenAIConnection>(setup.access, transport, ResponseWait::longRunningAudio())),
          preparer(std::move(preparer)) {}

    // Each call makes a new client that shares this fixture's connection and preparer. Only the
    // limit differs.
    DoubaoTranscriptionClient client(int limit = 2) { return DoubaoTranscriptionClient(connection, preparer, limit); }

    DoubaoAccess setup;
    std::shared_ptr<ScriptedTransport> transport;
    std::shared_ptr<OpenAIConnection> connection;
    std::shared_ptr<ScriptedPreparer> preparer;
};

TranscriptionRequest requestOf(std::vector<TranscriptionAudio> audio,
                               DoubaoTimingPolicy policy = DoubaoTimingPolicy::trustProvider) {
    return TranscriptionRequest{TranscriptionRunID("run-1"), configuration(policy), std::move(audio)};
}

// The marker is the WAV fill byte. speechFor and the scripted answers use it to tell clips apart.
TranscriptionAudio clip(const std::string& id, uint8_t marker, int64_t durationUS = 2'000'000) {
    return audioOf(id, durationUS, wavBytes(64'044, marker));
}

// Answers with speech covering the first second, text by marker.
CloudHTTPResponse speechFor(const CloudHTTPRequest&, uint8_t marker) {
    // Marker 0 gives "a", 1 gives "b", 2 gives "c". The speech covers 0 to 1000.
    return ok(speechAnswer(std::string(1, static_cast<char>('a' + marker)), 0, 1000));
}

TEST(DoubaoTranscriptionClient, LimitAndResponseWait) {
    Fixture fixture(speechFor);
    // Limits are clamped to the range 1 to 2: 0 and -3 become 1, and 8 becomes 2.
    EXPECT_EQ(fixture.client(0).maximumConcurrentRequests(), 1);
    EXPECT_EQ(fixture.client(-3).maximumConcurrentRequests(), 1);
    EXPECT_EQ(fixture.client(2).maximumConcurrentRequests(), 2);
    EXPECT_EQ(fixture.client(8).maximumConcurrentRequests(), 2);
    const auto one = fixture.client(2).withConcurrency(1);
    EXPECT_EQ(one.maximumConcurrentRequests(), 1);
    EXPECT_EQ(one.connection(), fixture.connection);
    EXPECT_EQ(DoubaoTranscriptionClient::configuration(), configuration(DoubaoTimingPolicy::trustProvider));

    // Response waits in seconds by audio length in microseconds: -5 gets 120, 600 s of audio gets
    // 420, and both 6,960 s and 7,200 s get 3600.
    EXPECT_DOUBLE_EQ(DoubaoTranscriptionClient::responseWait(-5), 120);
    EXPECT_DOUBLE_EQ(DoubaoTranscriptionClient::responseWait(600'000'000), 420);
    EXPECT_DOUBLE_EQ(DoubaoTranscriptionClient::responseWait(7'200'000'000), 3600);
    EXPECT_DOUBLE_EQ(DoubaoTranscriptionClient::responseWait(6'960'000'000), 3600);
}

// What the preparer hands back decides whether anything is sent.
TEST(DoubaoTranscriptionClient, RequestLimits) {
    struct Case {
        std::string name;
        int64_t clipDurationUS;
        std::function<std::vector<TranscriptionAudioChunk>(const TranscriptionAudio&)> chunks;
        bool sent;
    };
    // Makes a preparer that returns one chunk built from the given duration, WAV size, content
    // type, start and clip id.
    const auto one = [](int64_t durationUS, size_t bytes, std::string type = "audio/wav", int64_t start = 0,
                        std::string id = "c") {
        return [=](const TranscriptionAudio&) {
            return std::vector<TranscriptionAudioChunk>{
                TranscriptionAudioChunk{audioOf(id, durationUS, wavBytes(bytes, 1), type), start}};
        };
    };
    // A chunk is sent only when all of these hold: exactly one chunk, the request clip's id and
    // duration, a start at 0, audio/wav, non-empty bytes, fewer than 100,000,000 bytes, and a clip
    // duration above zero and at most 7,200,000,000 µs. Any other case fails as invalidOutput with
    // no request.
    const std::vector<Case> cases{
        {"largest accepted", 7'200'000'000, one(7'200'000'000, 99'999'999), true},
        {"100,000,000 bytes", 7'200'000'000, one(7'200'000'000, 100'000'000), false},
        {"too long", 7'200'000'001, one(7'200'000'001, 1'000), false},
        {"no duration", 0, one(0, 1'000), false},
        {"empty WAV", 2'000'000, one(2'000'000, 0), false},
        {"another duration", 2'000'000, one(2'000'001, 1'000), false},
        {"another clip", 2'000'000, one(2'000'000, 1'000, "audio/wav", 0, "other"), false},
        {"starts at 1 us", 2'000'000, one(2'000'000, 1'000, "audio/wav", 1), false},
        {"another content type", 2'000'000, one(2'000'000, 1'000, "audio/mp4"), false},
        {"two chunks", 2'000'000,
         [](const TranscriptionAudio& audio) {
             return std::vector<TranscriptionAudioChunk>{TranscriptionAudioChunk{audio, 0},
                                                         TranscriptionAudioChunk{audio, 0}};
         },
         false},
        {"no chunk", 2'000'000, [](const TranscriptionAudio&) { return std::vector<TranscriptionAudioChunk>{}; },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture([](const CloudHTTPRequest&, uint8_t) { return ok(speechAnswer("好", 0, 1000)); }, true,
                        std::make_shared<ScriptedPreparer>(c.chunks));
        auto client = fixture.client(1);
        std::vector<TranscriptionOutput> outputs;
        // transcribeClips runs directly here without a Task, and both the error id and the request
        // count are checked.
        const std::string result = thrownID([&] {
            client.transcribeClips(requestOf({audioOf("c", c.clipDurationUS, wavBytes(1'000, 1))}),
                                   [&](const TranscriptionOutput& output) { outputs.push_back(output); });
        });
        EXPECT_EQ(result, c.sent ? "none" : "TranscriptionFailure.invalidOutput");
        EXPECT_EQ(fixture.transport->requestCount(), c.sent ? 1u : 0u);
        EXPECT_EQ(outputs.size(), c.sent ? 1u : 0u);
    }
}

TEST(DoubaoTranscriptionClient, RequestCarriesHeadersBodyAndWait) {
    Fixture fixture(speechFor);
    auto client = fixture.client(1);
    const auto audio = clip("c", 3, 600'000'000);
    client.transcribeClips(requestOf({audio}), [](const TranscriptionOutput&) {});
    ASSERT_EQ(fixture.transport->requests.size(), 1u);
    const CloudHTTPRequest& sent = fixture.transport->requests.front();
    EXPECT_EQ(sent.url, "https://openspeech.bytedance.com/api/v3/auc/bigmodel/recognize/flash");
    EXPECT_EQ(sent.method, "POST");
    // 420 matches responseWait for this clip's 600,000,000 µs.
    EXPECT_DOUBLE_EQ(sent.timeoutSeconds, 420);
    // Exactly five headers, in this fixed order. The request ID must be an uppercase version-4
    // UUID.
    ASSERT_EQ(sent.headers.size(), 5u);
    EXPECT_EQ(sent.headers[0], (std::pair<std::string, std::string>{"X-Api-Key", test::kDoubaoKey}));
    EXPECT_EQ(sent.headers[1], (std::pair<std::string, std::string>{"X-Api-Resource-Id", "volc.bigasr.auc_turbo"}));
    EXPECT_EQ(sent.headers[2].first, "X-Api-Request-Id");
    EXPECT_THAT(sent.headers[2].second, ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    EXPECT_EQ(sent.headers[3], (std::pair<std::string, std::string>{"X-Api-Sequence", "-1"}));
    EXPECT_EQ(sent.headers[4], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));

    const std::string wav(audio.bytes->begin(), audio.bytes->end());
    // The body is compared byte for byte, so the key order (user, audio, request) and the compact
    // form are part of the contract.
    EXPECT_EQ(*sent.sharedBody, R"({"user":{"uid":"morvane"},"audio":{"format":"wav","data":")" + base64Encode(wav) +
                                    R"("},"request":{"model_name":"bigmodel","show_utterances":true,"enable_punc":true,)"
                                    R"("enable_ddc":false,"enable_itn":false,"enable_speaker_info":false}})");
}

TEST(DoubaoTranscriptionClient, TranscribeReportsProgressAndMergesInRequestOrder) {
    // Clip a is held until b and c are done, so completion order is b, c, a.
    std::mutex mutex;
    std::condition_variable changed;
    bool releaseA = false;
    // Clip a blocks for up to 10 s until the second progress report. With limit 2, b runs beside
    // a, and c starts once b finishes.
    Fixture fixture([&](const CloudHTTPRequest& request, uint8_t marker) {
        if (marker == 0) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, 10s, [&] { return releaseA; });
        }
        return speechFor(request, marker);
    });
    auto client = fixture.client(2);
    std::vector<double> fractions;
    const TranscriptionOutput output =
        client.transcribe(requestOf({clip("a", 0), clip("b", 1), clip("c", 2)}), [&](double fraction) {
            fractions.push_back(fraction);
            // Releasing a on the second report makes a the last to finish. Fractions therefore
            // count completions, not clip order.
            if (fractions.size() == 2) {
                std::lock_guard lock(mutex);
                releaseA = true;
                changed.notify_all();
            }
        });
    EXPECT_THAT(fractions, ElementsAre(1.0 / 3, 2.0 / 3, 1.0));
    EXPECT_EQ(output.completedClipIDs, (std::set<SourceClipID>{SourceClipID("a"), SourceClipID("b"), SourceClipID("c")}));
    ASSERT_EQ(output.utterances.size(), 3u);
    // The utterances and evidence still follow request order a, b, c, even though a finished last.
    EXPECT_EQ(output.utterances[0].text, "a");
    EXPECT_EQ(output.utterances[1].text, "b");
    EXPECT_EQ(output.utterances[2].text, "c");
    ASSERT_EQ(output.providerEvidence.size(), 3u);
    EXPECT_EQ(requiredString(parseJSON(output.providerEvidence[0]), "clip_id"), "a");
    EXPECT_EQ(requiredString(parseJSON(output.providerEvidence[2]), "clip_id"), "c");

    // A progress callback that fails stops the batch.
    Fixture second(speechFor);
    // With limit 1, the error thrown by the progress callback after the first clip stops the
    // batch. Only one request goes out.
    auto limited = second.client(1);
    EXPECT_EQ(thrownID([&] {
                  limited.transcribe(requestOf({clip("a", 0), clip("b", 1), clip("c", 2)}),
                                     [](double) { throw DoubaoError::invalidOutput(); });
              }),
              "DoubaoError.invalidOutput");
    EXPECT_EQ(second.transport->requestCount(), 1u);
}

TEST(DoubaoTranscriptionClient, RefusalsBeforeAnythingIsSent) {
    // No consent: a configuration of neither policy is refused before any
    // ticket could be asked for.
    Fixture noConsent(speechFor, false);
    auto request = requestOf({clip("a", 0)});
    request.configuration.language = "AUTO";
    EXPECT_EQ(thrownID([&] { noConsent.client().transcribeClips(request, [](const TranscriptionOutput&) {}); }),
              "TranscriptionFailure.providerMismatch");
    // With the default configuration, lack of consent becomes consentRequired.
    EXPECT_EQ(thrownID([&] {
                  noConsent.client().transcribeClips(requestOf({clip("a", 0)}), [](const TranscriptionOutput&) {});
              }),
              "CloudAccessError.consentRequired");

    Fixture fixture(speechFor);
    // An empty clip list and duplicate clip IDs are both rejected before the preparer or the
    // transport is called.
    EXPECT_EQ(thrownID([&] { fixture.client().transcribeClips(requestOf({}), [](const TranscriptionOutput&) {}); }),
              "TranscriptionFailure.invalidOutput");
    EXPECT_EQ(thrownID([&] {
                  fixture.client().transcribeClips(requestOf({clip("a", 0), clip("a", 1)}),
                                                   [](const TranscriptionOutput&) {});
              }),
              "TranscriptionFailure.invalidOutput");
    EXPECT_EQ(fixture.preparer->calls, 0);
    EXPECT_EQ(fixture.transport->requestCount(), 0u);

    // With the Doubao credential removed, the request fails with credentialRequired.
    fixture.setup.access->removeDoubaoCredential();
    EXPECT_EQ(thrownID([&] {
                  fixture.client().transcribeClips(requestOf({clip("a", 0)}), [](const TranscriptionOutput&) {});
              }),
              "DoubaoError.credentialRequired");
}

TEST(DoubaoTranscriptionClient, EvidenceRecordOfEachOutcome) {
    const std::string speech = speechAnswer("你好", 0, 1000);
    // Marker 1 returns API status 20000003 with an empty body. Marker 2 returns text that is only
    // punctuation with no utterances. The loop below expects both to be recorded as
    // no_speech_detected.
    Fixture fixture([&](const CloudHTTPRequest&, uint8_t marker) {
        if (marker == 0) return ok(speech);
        if (marker == 1) return ok("{}", "20000003");
        return ok(R"({"result":{"text":"。","utterances":[]}})");
    });
    auto client = fixture.client(1);
    const auto a = clip("a", 0);
    const TranscriptionOutput output = client.transcribe(
        requestOf({a, clip("b", 1), clip("c", 2)}, DoubaoTimingPolicy::requireReview), [](double) {});

    ASSERT_EQ(output.providerEvidence.size(), 3u);
    for (const auto& text : output.providerEvidence) {
        // The API key must not appear anywhere in the evidence text.
        EXPECT_EQ(text.find(test::kDoubaoKey), std::string::npos);
    }
    const auto record = parseJSON(output.providerEvidence[0]);
    EXPECT_EQ(record.size(), 22u);
    const auto& sentHeaders = fixture.transport->requests[0].headers;
    EXPECT_EQ(requiredString(record, "request_id"), sentHeaders[2].second);
    EXPECT_EQ(requiredString(record, "configuration"), "doubao-turbo-review-v4");
    EXPECT_EQ(requiredString(record, "resource_id"), "volc.bigasr.auc_turbo");
    EXPECT_EQ(requiredString(record, "timing_policy"), "requireReview");
    const std::string wav(a.bytes->begin(), a.bytes->end());
    EXPECT_EQ(requiredString(record, "audio_sha256"), sha256Hex(wav));
    EXPECT_EQ(requiredInt64(record, "audio_duration_us"), 2'000'000);
    EXPECT_EQ(requiredInt64(record, "source_start_us"), 0);
    EXPECT_EQ(requiredInt64(record, "audio_bytes"), 64'044);
    EXPECT_EQ(requiredString(record, "audio_preparation"), "native-pcm-or-size-limited-16khz-mono-v2");
    EXPECT_EQ(requiredString(record, "provider_status"), "20000000");
    EXPECT_EQ(requiredInt64(record, "http_status"), 200);
    EXPECT_GE(requiredDouble(record, "request_wall_seconds"), 0);
    EXPECT_GE(requiredDouble(record, "preparation_wall_seconds"), 0);
    EXPECT_EQ(requiredInt64(record, "maximum_concurrent_requests"), 1);
    EXPECT_EQ(requiredString(record, "scheduler_version"), "bounded-checkpoint-v1");
    EXPECT_EQ(requiredString(record, "outcome"), "transcribed");
    EXPECT_EQ(record.at("review_notes"), nlohmann::json::array());
    EXPECT_EQ(requiredBool(record, "acoustically_verified"), false);
    EXPECT_EQ(record.at("request_options"),
              nlohmann::json::parse(R"({"model_name":"bigmodel","show_utterances":true,"enable_punc":true,)"
                                    R"("enable_ddc":false,"enable_itn":false,"enable_speaker_info":false})"));
    EXPECT_EQ(record.at("response"), nlohmann::json::parse(speech));
    EXPECT_EQ(requiredString(record, "raw_response_utf8"), speech);
    EXPECT_TRUE(record.at("audio_duration_us").is_number_integer());

    for (const auto& [index, status] : std::vector<std::pair<size_t, std::string>>{{1, "20000003"}, {2, "20000000"}}) {
        const auto quiet = parseJSON(output.providerEvidence[index]);
        EXPECT_EQ(requiredString(quiet, "outcome"), "no_speech_detected");
        EXPECT_EQ(quiet.at("review_notes"), nlohmann::json::array({"no_speech_detected"}));
        EXPECT_EQ(requiredString(quiet, "provider_status"), status);
    }
    // For the 20000003 answer, the stored response is the empty object it returned.
    EXPECT_EQ(parseJSON(output.providerEvidence[1]).at("response"), nlohmann::json::object());
    EXPECT_EQ(output.clipReviewNotes,
              (std::vector<TranscriptionClipReviewNote>{{SourceClipID("b"), "no_speech_detected"},
                                                        {SourceClipID("c"), "no_speech_detected"}}));
    ASSERT_EQ(output.utterances.size(), 1u);
    EXPECT_EQ(output.utterances[0].reviewNotes.front(), DoubaoReviewNote::timingUnchecked);
}

TEST(DoubaoTranscriptionClient, ActivityReportsAndTicketChecks) {
    // A reporter that fails on "preparing": reported failed, nothing prepared.
    Fixture fixture(speechFor);
    std::vector<std::string> reports;
    std::mutex mutex;
    {
        // The first reporter is bound only inside this block, so it ends before the second binding
        // below.
        TaskLocal<TranscriptionActivity::Report>::Binding binding(
            TranscriptionActivity::report, [&](const SourceClipID& clip, TranscriptionClipActivity activity) {
                std::lock_guard lock(mutex);
                reports.push_back(clip.rawValue + " " + rawValue(activity));
                // Throwing on preparing stops the clip before the preparer runs. The client still
                // reports "a failed", then rethrows.
                if (activity == TranscriptionClipActivity::preparing) throw DoubaoError::invalidOutput();
            });
        EXPECT_EQ(thrownID([&] {
                      fixture.client(1).transcribeClips(requestOf({clip("a", 0)}), [](const TranscriptionOutput&) {});
                  }),
                  "DoubaoError.invalidOutput");
    }
    EXPECT_THAT(reports, ElementsAre("a preparing", "a failed"));
    EXPECT_EQ(fixture.preparer->calls, 0);

    // Consent revoked after the first clip: the second fails its ticket check
    // before its audio is prepared.
    reports.clear();
    Fixture second(speechFor);
    TaskLocal<TranscriptionActivity::Report>::Binding binding(
        TranscriptionActivity::report, [&](const SourceClipID& clip, TranscriptionClipActivity activity) {
            std::lock_guard lock(mutex);
            reports.push_back(clip.rawValue + " " + rawValue(activity));
        });
    std::vector<std::string> completed;
    EXPECT_EQ(thrownID([&] {
                  second.client(1).transcribeClips(
                      requestOf({clip("a", 0), clip("b", 1)}), [&](const TranscriptionOutput& output) {
                          completed.push_back(output.completedClipIDs.begin()->rawValue);
                          // Consent is revoked from the output callback after clip a is saved.
                          // Clip b then fails its check after reporting preparing, before its
                          // audio is prepared.
                          second.setup.access->revokeConsent(std::chrono::system_clock::now());
                      });
              }),
              "CloudAccessError.consentRequired");
    EXPECT_THAT(completed, ElementsAre("a"));
    EXPECT_THAT(reports, ElementsAre("a preparing", "a requesting", "a validating", "b preparing", "b failed"));
    // The preparer ran once, for clip a only.
    EXPECT_EQ(second.preparer->calls, 1);
}

TEST(DoubaoTranscriptionClient, DeletingArtifactsDoesNothing) {
    Fixture fixture(speechFor);
    // This client keeps no temporary artifacts, so deletion does nothing and does not throw for
    // any run ID.
    EXPECT_NO_THROW(fixture.client().deleteTemporaryArtifacts(TranscriptionRunID("any")));
}

} // namespace
} // namespace morvane

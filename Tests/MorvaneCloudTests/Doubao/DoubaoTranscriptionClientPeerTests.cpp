// The Doubao client over real HTTPS on 127.0.0.1: a fake peer that checks
// every request exactly and answers in an order of its own choosing, driven
// through the transcription coordinator on real packages and recordings.

#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCloudTests/Support/DoubaoTestSupport.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Base64.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptionEvidence.h"
#include "MorvaneCore/Transcription/ProjectTranscriptionCoordinator.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Audio/DoubaoAudioPreparer.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <regex>

namespace morvane {
namespace {

using test::thrownID;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kFlashPath = "/api/v3/auc/bigmodel/recognize/flash";

// Reads four bytes at `at` as a little-endian unsigned value: the loop starts at the highest byte
// and shifts each lower one in after it. For example, bytes 00 7D 00 00 give 0x7D00 = 32000.
// `bytes.at` throws if the string is shorter than at + 4.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// The Doubao side: checks each request, tells the clips apart by the length
// of their audio and answers what the test's script says.
class DoubaoPeer {
public:
    // The defaults are a normal success: HTTP 200 with X-Api-Status-Code "20000000". Setting
    // apiStatus to nullopt leaves that header out of the response.
    struct Reply {
        int status = 200;
        std::optional<std::string> apiStatus = "20000000";
        std::string body;
    };
    // Given the clip's index (by audio length: under 2.25 s is 0, under 2.75 s
    // is 1, else 2).
    using Script = std::function<Reply(int clip)>;

    // Only POST on kFlashPath is routed to handle, so a request to any other path never reaches
    // the checks or the counters.
    DoubaoPeer() {
        peer.on("POST", kFlashPath, [this](const httplib::Request& request, httplib::Response& response) {
            handle(request, response);
        });
    }

    // Builds a client connection that trusts the test CA and is pointed at this peer through
    // connectTo. The client keeps its real host name and path, while the bytes go to 127.0.0.1.
    // Both the HTTP layer and the connection use the long-running-audio wait.
    std::shared_ptr<OpenAIConnection> connection(std::shared_ptr<CloudAccess> access) const {
        URLSessionCloudHTTP::Options options;
        options.caFile = test::TestCertificates::shared().caFile;
        options.connectTo = {peer.doubaoConnectTo()};
        return std::make_shared<OpenAIConnection>(
            std::move(access), std::make_shared<URLSessionCloudHTTP>(ResponseWait::longRunningAudio(), options),
            ResponseWait::longRunningAudio());
    }

    // handle copies script_ under the same mutex. A new script therefore applies only to requests
    // that arrive after this call, and a request already running keeps its old copy.
    void setScript(Script next) {
        std::lock_guard lock(mutex_);
        script_ = std::move(next);
    }
    // Blocks a reply until `clip` has been answered (bounded).
    bool waitAnswered(int clip) {
        std::unique_lock lock(mutex_);
        // Returns false after 60 seconds instead of hanging the test. The predicate is checked
        // again on each notify_all from handle, and handle notifies after every answer.
        return changed_.wait_for(lock, 60s, [&] {
            return std::find(answered_.begin(), answered_.end(), clip) != answered_.end();
        });
    }
    // A request counts as sent as soon as handle has recorded it, before its script runs. That
    // lets a script wait here for another request that is still unanswered.
    bool waitSent(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 60s, [&] { return sent_.size() >= count; });
    }
    // Each getter copies its vector or map under the lock, so callers read a consistent snapshot
    // while handlers keep running.
    std::vector<int> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<int> answered() {
        std::lock_guard lock(mutex_);
        return answered_;
    }
    std::vector<std::string> violations() {
        std::lock_guard lock(mutex_);
        return violations_;
    }
    // The highest number of handle calls that were between recording and answering at the same
    // moment since the last reset.
    int maximumInFlight() {
        std::lock_guard lock(mutex_);
        return maximum_;
    }
    std::map<int, std::string> wavs() {
        std::lock_guard lock(mutex_);
        return wavs_;
    }
    // Clears only the per-run record. violations_, requestIDs_ and script_ survive, so violations
    // collect over the whole test and a request ID repeated in a later run is still caught.
    void reset() {
        std::lock_guard lock(mutex_);
        sent_.clear();
        answered_.clear();
        maximum_ = 0;
        wavs_.clear();
    }

private:
    // Collects every protocol mismatch into problems without failing the request, then answers
    // from the script. Tests check violations() at the end.
    void handle(const httplib::Request& request, httplib::Response& response) {
        std::vector<std::string> problems;
        const auto header = [&](const char* name) {
            return request.has_header(name) ? request.get_header_value(name) : std::string("<none>");
        };
        if (header("X-Api-Key") != test::kDoubaoKey) problems.push_back("key");
        if (header("X-Api-Resource-Id") != "volc.bigasr.auc_turbo") problems.push_back("resource");
        if (header("X-Api-Sequence") != "-1") problems.push_back("sequence");
        if (header("Content-Type") != "application/json") problems.push_back("content type");
        // These two headers must be absent altogether. The client must authenticate only through
        // X-Api-Key.
        if (request.has_header("Authorization")) problems.push_back("authorization");
        if (request.has_header("Cookie")) problems.push_back("cookie");
        const std::string requestID = header("X-Api-Request-Id");
        // Requires the uppercase hex 8-4-4-4-12 shape. It is static, so the pattern is compiled
        // once for all requests.
        static const std::regex upperUUID("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
        if (!std::regex_match(requestID, upperUUID)) problems.push_back("request id");
        if (!request.target.empty() && request.target != kFlashPath) problems.push_back("target " + request.target);

        std::string wav;
        try {
            const json body = json::parse(request.body);
            // The body must have exactly three keys: user, audio and request. A missing key makes
            // `at` throw, and the catch below records that as a body problem.
            if (body.size() != 3) problems.push_back("body keys");
            if (body.at("user") != json{{"uid", "morvane"}}) problems.push_back("user");
            if (body.at("audio").size() != 2 || body.at("audio").at("format") != "wav") problems.push_back("audio");
            if (body.at("request") != json::parse(R"({"model_name":"bigmodel","show_utterances":true,)"
                                                   R"("enable_punc":true,"enable_ddc":false,"enable_itn":false,)"
                                                   R"("enable_speaker_info":false})")) {
                problems.push_back("options");
            }
            // Any space or newline anywhere in the raw body counts. The client must serialize
            // compact JSON, with no whitespace between tokens.
            if (request.body.find_first_of(" \n") != std::string::npos) problems.push_back("not compact");
            wav = base64Decode(body.at("audio").at("data").get<std::string>()).value();
        } catch (const std::exception& error) {
            problems.push_back(std::string("body: ") + error.what());
        }
        // If the body could not be read, wav stays empty. That fails the header test and adds "wav
        // header" as well, and the request is filed under clip -1.
        int clip = -1;
        // Checks the canonical 44-byte WAV layout: "RIFF" at 0 and "data" at 36. The data length
        // at 40 must match the bytes after the header, and the byte rate at 28 must be non-zero so
        // the division below is safe.
        if (wav.size() >= 44 && wav.compare(0, 4, "RIFF") == 0 && wav.compare(36, 4, "data") == 0 &&
            le32(wav, 40) == wav.size() - 44 && le32(wav, 28) > 0) {
            // Duration comes from data bytes ÷ byte rate. For example, 80,000 bytes at 32,000
            // bytes/s gives 2500 ms, which is clip 1 below.
            const double ms = le32(wav, 40) * 1000.0 / le32(wav, 28);
            clip = ms < 2250 ? 0 : ms < 2750 ? 1 : 2;
        } else {
            problems.push_back("wav header");
        }

        Script script;
        {
            std::lock_guard lock(mutex_);
            for (auto& problem : problems) violations_.push_back(problem);
            // Compares against every request ID seen since the peer was built, not just this run.
            for (const auto& seen : requestIDs_) {
                if (seen == requestID) violations_.push_back("repeated request id");
            }
            requestIDs_.push_back(requestID);
            sent_.push_back(clip);
            // Keyed by clip, so a later request for the same clip replaces the stored audio.
            wavs_[clip] = wav;
            // inFlight_ is raised before the script runs, so a request held inside its script
            // counts toward the maximum.
            maximum_ = std::max(maximum_, ++inFlight_);
            // The script runs after the lock is released. Scripts call waitSent and waitAnswered,
            // which lock mutex_ themselves, so running under the lock would deadlock.
            script = script_;
        }
        changed_.notify_all();
        // Without a script the peer answers 500 with no API status header.
        const Reply reply = script ? script(clip) : Reply{500, std::nullopt, ""};
        response.status = reply.status;
        if (reply.apiStatus) response.set_header("X-Api-Status-Code", *reply.apiStatus);
        response.set_content(reply.body, "application/json");
        {
            std::lock_guard lock(mutex_);
            --inFlight_;
            // Marks the clip answered only after the response is filled in. waitAnswered therefore
            // sees a clip only once its reply is ready.
            answered_.push_back(clip);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Script script_;
    // Not cleared by reset, so one bad request anywhere in a test shows up in the final IsEmpty
    // check.
    std::vector<std::string> violations_;
    std::vector<std::string> requestIDs_;
    std::vector<int> sent_;
    std::vector<int> answered_;
    std::map<int, std::string> wavs_;
    int inFlight_ = 0;
    int maximum_ = 0;

public:
    // Last, so it stops (and its handlers end) before the state above goes.
    test::FakeHTTPSPeer peer;
};

DoubaoPeer::Reply speech(const std::string& text) {
    // A success reply whose body comes from test::speechAnswer with `text` and the arguments 100
    // and 900.
    return {200, "20000000", test::speechAnswer(text, 100, 900)};
}

// The answers a healthy peer gives: speech for clips 0 and 1, none for 2.
DoubaoPeer::Reply fitted(int clip) {
    if (clip == 0) return speech("大家好");
    if (clip == 1) return speech("Hello world");
    // Clip 2 gets API status 20000003 with an empty object. The end-to-end test expects that
    // clip's evidence outcome to be no_speech_detected.
    return {200, "20000003", "{}"};
}

// Makes a spoken WAV with espeak-ng, then muxes it under a test-pattern video. apad pads the audio
// with silence and -t cuts everything to `seconds`, so the audio runs for exactly the requested
// length. The output is mono 16 kHz AAC.
std::filesystem::path spokenRecording(const std::string& name, const std::string& sentence, const std::string& seconds) {
    const std::filesystem::path voice =
        test::commandFixture(name + ".wav", "espeak-ng -v cmn -w {output} '" + sentence + "'");
    return test::mediaFixture(name + ".mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=" + seconds + " -i " +
                                                 test::shellQuoted(voice) +
                                                 " -filter:a apad -map 0:v -map 1:a -t " + seconds +
                                                 " -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 1 -ar 16000");
}

class DoubaoTranscriptionClientEndToEnd : public ::testing::Test {
protected:
    // The lengths 2, 2.5 and 3 seconds are chosen to fall in the peer's buckets 0, 1 and 2. Clip 2
    // has an empty sentence, so it carries only the padded silence.
    void SetUp() override {
        store.create(package, "Talk");
        const std::vector<std::pair<std::string, std::string>> recordings{
            {"所以今天我们来聊一下", "2"}, {"Hello World 的用法", "2.5"}, {"", "3"}};
        std::vector<Location> urls;
        for (size_t i = 0; i < recordings.size(); ++i) {
            const auto path = folder / ("clip" + std::to_string(i) + ".mp4");
            std::filesystem::copy_file(
                spokenRecording("doubao-e2e-" + std::to_string(i), recordings[i].first, recordings[i].second), path);
            urls.push_back(Location::file(path.string()));
        }
        RecordingSequenceCoordinator sequences{store, std::make_shared<AVFoundationMediaInspector>()};
        // Imports the three files as one sequence and confirms it. clips then holds the source IDs
        // in member order, and that order matches the peer's clip numbers.
        const RecordingSequence imported = sequences.importMedia(urls, package, std::nullopt);
        confirmed = sequences.confirmSequence(package, imported.id);
        for (const auto& member : confirmed.members) clips.push_back(member.source.id);
    }

    // Each call builds a fresh client and coordinator over the same store and package. `limit` is
    // passed as the client's concurrency limit.
    ProjectTranscriptionCoordinator coordinator(int limit) {
        auto client = std::make_shared<DoubaoTranscriptionClient>(
            doubao.connection(access.access), std::make_shared<DoubaoAudioPreparer>(100000000), limit);
        return ProjectTranscriptionCoordinator(store, std::make_shared<AVFoundationAudioExtractor>(), client,
                                               DoubaoTranscriptionClient::configuration());
    }

    // Runs `body` in a task as the application does; the error id or "none".
    std::string inTask(const std::function<void()>& body) {
        return thrownID([&] { Task<void>::start(body).value(); });
    }

    std::optional<TranscriptVersionID> currentTranscript() const { return store.read(package).state.currentTranscriptVersionID; }
    // Assumes at least one run exists and that the last entry from transcriptionRuns is the
    // newest.
    TranscriptionRunID latestRun() const { return transcriptionRuns(store, package).back(); }
    // Unions the completed clip IDs of every output saved for `run`. These are the clips that
    // would not be sent again on retry.
    std::set<SourceClipID> checkpointed(const TranscriptionRunID& run) const {
        std::set<SourceClipID> result;
        for (const auto& output : savedTranscriptionClips(store, package, run)) {
            result.insert(output.completedClipIDs.begin(), output.completedClipIDs.end());
        }
        return result;
    }

    test::TemporaryDirectory folder;
    ProjectPackageStore store;
    std::filesystem::path package = folder / "Talk.morvane";
    RecordingSequence confirmed;
    std::vector<SourceClipID> clips;
    test::DoubaoAccess access;
    DoubaoPeer doubao;
};

TEST_F(DoubaoTranscriptionClientEndToEnd, TranscribesThreeClipsAnsweredOutOfOrder) {
    // Clip 1 waits until both are in flight; clip 0 is answered after it.
    doubao.setScript([this](int clip) {
        if (clip == 1) doubao.waitSent(2);
        if (clip == 0) doubao.waitAnswered(1);
        return fitted(clip);
    });
    std::optional<TranscriptionRunSnapshot> run;
    EXPECT_EQ(inTask([&] { run = coordinator(2).start(package, confirmed.id); }), "none");
    ASSERT_TRUE(run.has_value());
    EXPECT_THAT(doubao.violations(), IsEmpty());
    // Shows that the peer saw two requests at once, and the limit of 2 was never exceeded.
    EXPECT_EQ(doubao.maximumInFlight(), 2);
    EXPECT_EQ(doubao.answered().front(), 1);
    EXPECT_EQ(run->state, TranscriptionRunState::sealed);

    // Even though clip 1 was answered first, the utterances come out in clip order. The silent
    // clip 2 adds no utterance, only a clip review note.
    const ProjectTranscript& transcript = *run->transcript;
    ASSERT_EQ(transcript.utterances.size(), 2u);
    EXPECT_EQ(transcript.utterances[0].clipID, clips[0]);
    EXPECT_EQ(transcript.utterances[0].text, "大家好");
    EXPECT_EQ(transcript.utterances[1].clipID, clips[1]);
    EXPECT_EQ(transcript.utterances[1].reviewNotes,
              std::vector<std::string>{"Check English names against audio: Hello world"});
    EXPECT_EQ(transcript.clipReviewNotes,
              (std::vector<TranscriptionClipReviewNote>{{clips[2], "no_speech_detected"}}));
    EXPECT_TRUE(transcript.isComplete());

    // Evidence has one record per clip, in clip order. Hash and size are compared with the bytes
    // the peer actually decoded from the request.
    const json evidence = parseJSON(transcriptionEvidence(store, package, transcript.id));
    ASSERT_EQ(evidence.at("responses").size(), 3u);
    const auto wavs = doubao.wavs();
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const json& record = evidence.at("responses")[i];
        EXPECT_EQ(record.size(), 22u);
        EXPECT_EQ(requiredString(record, "clip_id"), clips[i].rawValue);
        EXPECT_EQ(requiredString(record, "audio_sha256"), sha256Hex(wavs.at(static_cast<int>(i))));
        EXPECT_EQ(requiredInt64(record, "audio_bytes"), static_cast<int64_t>(wavs.at(static_cast<int>(i)).size()));
        EXPECT_EQ(requiredInt64(record, "audio_duration_us"), confirmed.members[i].source.metadata.durationUS);
        EXPECT_EQ(requiredInt64(record, "maximum_concurrent_requests"), 2);
    }
    EXPECT_EQ(requiredString(evidence.at("responses")[2], "outcome"), "no_speech_detected");
    EXPECT_EQ(requiredString(evidence.at("responses")[2], "provider_status"), "20000003");

    // With the limit 1 the peer never sees two at once.
    doubao.reset();
    doubao.setScript(fitted);
    EXPECT_EQ(inTask([&] { run = coordinator(1).start(package, confirmed.id); }), "none");
    EXPECT_EQ(doubao.maximumInFlight(), 1);
    EXPECT_THAT(doubao.sent(), ElementsAre(0, 1, 2));
    EXPECT_THAT(doubao.violations(), IsEmpty());
}

TEST_F(DoubaoTranscriptionClientEndToEnd, AFailedClipIsNotRetriedAndRetrySendsTheRest) {
    for (const int status : {429, 503}) {
        SCOPED_TRACE(status);
        doubao.reset();
        // Clip 1 fails while clip 0 is held; clip 0 then succeeds.
        doubao.setScript([this, status](int clip) {
            if (clip == 0) doubao.waitAnswered(1);
            if (clip == 1) return DoubaoPeer::Reply{status, "20000000", "{}"};
            return fitted(clip);
        });
        const auto before = currentTranscript();
        EXPECT_EQ(inTask([&] { coordinator(2).start(package, confirmed.id); }),
                  "DoubaoError.requestFailed(" + std::to_string(status) + ")");
        const TranscriptionRunID failed = latestRun();
        EXPECT_THAT(doubao.sent(), ::testing::UnorderedElementsAre(0, 1));
        EXPECT_EQ(checkpointed(failed), std::set<SourceClipID>{clips[0]});
        const auto detail = transcriptionProgressDetail(store, package, failed);
        ASSERT_TRUE(detail.has_value());
        EXPECT_THAT(detail->failedClips, ElementsAre(2));
        // A failed run must not replace the project's current transcript.
        EXPECT_EQ(currentTranscript(), before);

        doubao.reset();
        doubao.setScript(fitted);
        std::optional<TranscriptionRunSnapshot> retried;
        // Retry resends only the clips that were not checkpointed. Clip 0's utterance comes from
        // the checkpoint, which is why the sealed transcript still has two utterances.
        EXPECT_EQ(inTask([&] { retried = coordinator(2).retry(package, failed); }), "none");
        EXPECT_THAT(doubao.sent(), ::testing::UnorderedElementsAre(1, 2));
        EXPECT_EQ(retried->state, TranscriptionRunState::sealed);
        EXPECT_EQ(retried->transcript->utterances.size(), 2u);
    }
    EXPECT_THAT(doubao.violations(), IsEmpty());
}

TEST_F(DoubaoTranscriptionClientEndToEnd, RejectedAnswersLeaveTheTranscriptAlone) {
    doubao.setScript(fitted);
    // Seals a transcript first, so each failing case can show that the current transcript stays
    // the same.
    ASSERT_EQ(inTask([&] { coordinator(1).start(package, confirmed.id); }), "none");
    const auto sealed = currentTranscript();

    std::string deep(10'000, '[');
    deep += std::string(10'000, ']');
    struct Case {
        std::string name;
        DoubaoPeer::Reply reply;
    };
    // Each case is an answer the client must reject: unparseable text, a truncated prefix, nesting
    // 10,000 levels deep, a body of 64 MiB plus one byte, utterances where one starts at 400 ms
    // before the previous ends at 500 ms, and a 20000003 status that still carries text.
    const std::vector<Case> cases{
        {"malformed", {200, "20000000", "not json"}},
        {"truncated", {200, "20000000", test::speechAnswer("你好", 100, 900).substr(0, 40)}},
        {"10,000 deep", {200, "20000000", R"({"result":)" + deep + "}"}},
        {"oversized", {200, "20000000", std::string(64 * 1024 * 1024 + 1, ' ')}},
        {"overlapping", {200, "20000000",
                         R"({"result":{"text":"一二","utterances":[{"text":"一","start_time":0,"end_time":500,)"
                         R"("words":[]},{"text":"二","start_time":400,"end_time":900,"words":[]}]}})"}},
        {"no speech with speech", {200, "20000003", R"({"result":{"text":"你好"}})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doubao.reset();
        // With limit 1 and clip 0 rejected, the run stops after the first request. Nothing is
        // checkpointed.
        doubao.setScript([&](int clip) { return clip == 0 ? c.reply : fitted(clip); });
        EXPECT_EQ(inTask([&] { coordinator(1).start(package, confirmed.id); }), "DoubaoError.invalidOutput");
        EXPECT_THAT(doubao.sent(), ElementsAre(0));
        EXPECT_THAT(checkpointed(latestRun()), IsEmpty());
        EXPECT_EQ(currentTranscript(), sealed);
    }
}

// The exchange's own errors, clip by clip, without the coordinator.
class DoubaoTranscriptionClientPeer : public ::testing::Test {
protected:
    // Sends clipCount clips of 2 s and 64,044 bytes each straight through transcribeClips and
    // returns the error id or "none". The output callback is ignored.
    std::string transcribe(int limit, size_t clipCount) {
        DoubaoTranscriptionClient client(doubao.connection(access.access), std::make_shared<test::ScriptedPreparer>(),
                                         limit);
        std::vector<TranscriptionAudio> audio;
        for (size_t i = 0; i < clipCount; ++i) {
            audio.push_back(test::audioOf("clip-" + std::to_string(i), 2'000'000, test::wavBytes(64'044, 1)));
        }
        return inTask([&] {
            client.transcribeClips(
                TranscriptionRequest{TranscriptionRunID("r"), DoubaoTranscriptionClient::configuration(), audio},
                [](const TranscriptionOutput&) {});
        });
    }
    std::string inTask(const std::function<void()>& body) {
        return thrownID([&] { Task<void>::start(body).value(); });
    }
    // Returns the thrown std::exception's what() text, or "none" if nothing was thrown. Exceptions
    // of other types are not caught here.
    std::string message(const std::function<void()>& body) {
        try {
            Task<void>::start(body).value();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "none";
    }

    test::DoubaoAccess access;
    DoubaoPeer doubao;
};

TEST_F(DoubaoTranscriptionClientPeer, ProviderAndHTTPStatuses) {
    struct Case {
        DoubaoPeer::Reply reply;
        std::string id;
        std::string message;
    };
    // According to the expected messages, a missing status header shows as an empty status and
    // "E-12x" shows as 12. Any non-success HTTP status becomes requestFailed, even when the API
    // status header says success.
    const std::vector<Case> cases{
        {{200, std::nullopt, "{}"}, "DoubaoError.providerStatus",
         "Doubao transcription failed (status ). No automatic retry was made."},
        {{200, "E-12x", "{}"}, "DoubaoError.providerStatus",
         "Doubao transcription failed (status 12). No automatic retry was made."},
        {{200, "20000001", "{}"}, "DoubaoError.providerStatus",
         "Doubao transcription failed (status 20000001). No automatic retry was made."},
        {{401, "20000000", "{}"}, "DoubaoError.requestFailed(401)",
         "Doubao request failed (HTTP 401). No automatic retry was made."},
        {{403, std::nullopt, "{}"}, "DoubaoError.requestFailed(403)",
         "Doubao request failed (HTTP 403). No automatic retry was made."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        doubao.reset();
        doubao.setScript([&](int) { return c.reply; });
        EXPECT_EQ(transcribe(1, 2), c.id);
        // With limit 1 and two clips, the first failure stops the batch, and no automatic retry is
        // sent.
        EXPECT_EQ(doubao.sent().size(), 1u);
        // A second single-clip client compares the exception's user-facing message text as well as
        // its id.
        DoubaoTranscriptionClient client(doubao.connection(access.access), std::make_shared<test::ScriptedPreparer>(),
                                         1);
        const auto audio = test::audioOf("clip", 2'000'000, test::wavBytes(64'044, 1));
        EXPECT_EQ(message([&] {
                      client.transcribeClips(TranscriptionRequest{TranscriptionRunID("r"),
                                                                  DoubaoTranscriptionClient::configuration(), {audio}},
                                             [](const TranscriptionOutput&) {});
                  }),
                  c.message);
    }
    EXPECT_THAT(doubao.violations(), IsEmpty());
}

TEST_F(DoubaoTranscriptionClientPeer, RevokingConsentCancelsAHeldRequest) {
    // The peer answers only once the test lets it, so the client can only
    // have ended by giving the request up.
    doubao.setScript([&](int clip) {
        // The reply is held for up to 120 seconds, so the client can only finish early by
        // abandoning the request.
        doubao.peer.hold(std::chrono::seconds(120));
        return fitted(clip);
    });
    std::thread revoke([&] {
        // Revokes consent only once the first request has reached the peer, so the cancellation
        // hits a request already in flight.
        if (doubao.waitSent(1)) access.access->revokeConsent(std::chrono::system_clock::now());
    });
    const std::string outcome = transcribe(1, 2);
    revoke.join();
    // No reply had gone out when transcribe returned, so the outcome cannot have come from an
    // answer.
    EXPECT_TRUE(doubao.answered().empty());
    // Lets the held handler finish so the peer can answer and shut down.
    doubao.peer.release();
    EXPECT_EQ(outcome, "CloudProviderError.networkFailure(-999)");
    // Nothing was sent again, also not once the held answer went out.
    EXPECT_TRUE(doubao.waitAnswered(0));
    EXPECT_EQ(doubao.sent().size(), 1u);
}

} // namespace
} // namespace morvane

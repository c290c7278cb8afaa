#pragma once

// Shared pieces of the Doubao client tests: an authorised CloudAccess with a
// Doubao key, WAV bytes, preparers and answers.

#include "MorvaneCloud/Doubao/DoubaoTranscriptionClient.h"
#include "MorvaneCloudTests/Support/CloudTestSupport.h"
#include "MorvaneCore/Foundation/Base64.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

inline const std::string kDoubaoKey = "doubao-test-key-0123456789";

struct DoubaoAccess {
    std::shared_ptr<MemoryCloudSettings> storage = std::make_shared<MemoryCloudSettings>();
    std::shared_ptr<CloudAccess> access = std::make_shared<CloudAccess>(storage);

    explicit DoubaoAccess(bool consent = true) {
        if (consent) access->grantConsent(std::chrono::system_clock::now());
        access->configureDoubaoCredential(kDoubaoKey);
    }
};

// A WAV file of `size` bytes: the 44-byte header of 16 kHz mono 16-bit PCM and
// samples that differ per clip (`seed`).
inline std::vector<uint8_t> wavBytes(size_t size, uint8_t seed = 1) {
    std::vector<uint8_t> bytes(size, seed);
    const auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4 && at + i < size; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const char* tags[] = {"RIFF", "WAVE", "fmt ", "data"};
    const size_t at[] = {0, 8, 12, 36};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4 && at[i] + j < size; ++j) bytes[at[i] + j] = static_cast<uint8_t>(tags[i][j]);
    }
    put32(4, static_cast<uint32_t>(size >= 8 ? size - 8 : 0));
    put32(16, 16);
    put32(20, 1 | (1u << 16));
    put32(24, 16000);
    put32(28, 32000);
    put32(32, 2 | (16u << 16));
    put32(40, static_cast<uint32_t>(size >= 44 ? size - 44 : 0));
    return bytes;
}

inline TranscriptionAudio audioOf(const std::string& clip, int64_t durationUS, std::vector<uint8_t> bytes,
                                  std::string contentType = "audio/wav") {
    TranscriptionAudio audio;
    audio.clipID = SourceClipID(clip);
    audio.bytes = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    audio.contentType = std::move(contentType);
    audio.durationUS = durationUS;
    return audio;
}

// Hands the clip's audio on as its one chunk, or what `chunks` makes of it.
class ScriptedPreparer final : public TranscriptionAudioPreparationClient {
public:
    using Make = std::function<std::vector<TranscriptionAudioChunk>(const TranscriptionAudio&)>;
    ScriptedPreparer() = default;
    explicit ScriptedPreparer(Make make) : make_(std::move(make)) {}

    std::vector<TranscriptionAudioChunk> prepare(const TranscriptionAudio& audio) override {
        ++calls;
        if (make_) return make_(audio);
        return {TranscriptionAudioChunk{audio, 0}};
    }

    std::atomic<int> calls{0};

private:
    Make make_;
};

// A speech answer of one utterance spanning the given milliseconds, carried
// by one word of the same text with confidence 0.
inline std::string speechAnswer(const std::string& text, int64_t startMS, int64_t endMS) {
    return R"({"result":{"text":")" + text + R"(","utterances":[{"text":")" + text +
           R"(","start_time":)" + std::to_string(startMS) + R"(,"end_time":)" + std::to_string(endMS) +
           R"(,"words":[{"text":")" + text + R"(","start_time":)" + std::to_string(startMS) +
           R"(,"end_time":)" + std::to_string(endMS) + R"(,"confidence":0}]}]},"audio_info":{"duration":)" +
           std::to_string(endMS) + "}}";
}

// The bytes a request carried in "audio"/"data".
inline std::string sentWAV(const CloudHTTPRequest& request) {
    const std::string& body = request.sharedBody ? *request.sharedBody : request.body.value();
    const std::string marker = R"("data":")";
    const size_t start = body.find(marker) + marker.size();
    return base64Decode(std::string_view(body).substr(start, body.find('"', start) - start)).value();
}

// Each started request is answered on a thread of its own by `answer`, given
// the request and the clip's marker byte (byte 44 of the WAV).
class ScriptedTransport final : public CloudHTTPTransport {
public:
    using Answer = std::function<CloudHTTPResponse(const CloudHTTPRequest&, uint8_t marker)>;
    explicit ScriptedTransport(Answer answer) : answer_(std::move(answer)) {}
    ~ScriptedTransport() override {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& thread : threads) thread.join();
    }

    std::shared_ptr<CloudHTTPTask> task(const CloudHTTPRequest& request, Completion completion) override {
        std::lock_guard lock(mutex_);
        requests.push_back(request);
        return std::make_shared<Task>(this, request, std::move(completion));
    }

    size_t requestCount() {
        std::lock_guard lock(mutex_);
        return requests.size();
    }

    std::vector<CloudHTTPRequest> requests;

private:
    struct Task final : CloudHTTPTask, std::enable_shared_from_this<Task> {
        Task(ScriptedTransport* owner, CloudHTTPRequest request, Completion completion)
            : owner(owner), request(std::move(request)), completion(std::move(completion)) {}
        void resume() override {
            auto self = shared_from_this();
            std::lock_guard lock(owner->mutex_);
            owner->threads_.emplace_back([self] {
                const std::string wav = sentWAV(self->request);
                self->completion(self->owner->answer_(self->request, static_cast<uint8_t>(wav.at(44))));
            });
        }
        void cancel() override {}
        ScriptedTransport* owner;
        CloudHTTPRequest request;
        Completion completion;
    };

    Answer answer_;
    std::mutex mutex_;
    std::vector<std::thread> threads_;
};

inline CloudHTTPResponse ok(std::string body, std::string status = "20000000") {
    return CloudHTTPResponse{200, std::move(body), std::nullopt, std::move(status)};
}

} // namespace morvane::test

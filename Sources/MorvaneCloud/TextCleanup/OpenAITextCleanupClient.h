#pragma once

#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCore/RoughCut/TextCleanupClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

// The provider behind the AI Rough Cut: one OpenAI Responses request asking
// for the passages of the numbered transcript rows to keep. Around the
// request it keeps the books: an "unconfirmed" usage record before sending,
// and for every answer that arrives, whatever its status, the raw bytes
// handed to `saveRaw` and the usage record completed by the meter, before the
// answer is judged. The request body, schema and instructions are the
// protocol with the model and change only with the prompt version.
class OpenAITextCleanupClient final : public TextCleanupClient {
public:
    static constexpr const char* version = "text-cleanup-continuity-v2";
    static constexpr const char* legacyVersion = "luna-text-cleanup-v1";
    static constexpr const char* transportVersion = "readable-segments-v1";
    static constexpr const char* cachePolicy = "explicit-no-breakpoints";
    static const std::string& instructions();
    static const std::string& legacyInstructions();

    // The connection should use the extended wait.
    explicit OpenAITextCleanupClient(std::shared_ptr<OpenAIConnection> connection);

    // "gpt-5.6-sol", effort "high", 32000 output tokens, the current prompt.
    TextCleanupResponse cleanup(const TakeAnalysisInput& input, const SaveRaw& saveRaw) override;

    // The request body: compact, keys sorted, "/" unescaped. Throws
    // TakeAnalysisError::invalidConfiguration for settings outside the
    // accepted values.
    static std::string request(const TakeAnalysisInput& input, const std::string& model, const std::string& effort,
                               int64_t maxOutputTokens, const std::string& promptVersion);
    // The row blocks the model reads.
    static std::string transcript(const TakeAnalysisInput& input);
    // Sends a body and returns the parsed answer.
    TextCleanupResponse run(const std::string& request, int64_t inputBytes, const SaveRaw& saveResponse,
                            const Clock& clock = systemNow);
    // Reads a Responses answer (also a saved raw answer). An answer it cannot
    // read, its output text included, fails with CloudProviderError
    // invalidResponse: never with the reader's error, which would describe
    // the provider's bytes.
    static TextCleanupResponse parse(std::string_view data);
    static std::string instructions(std::string_view promptVersion);
    static std::string promptVersion(std::string_view instructions);

private:
    std::shared_ptr<OpenAIConnection> connection_;
};

// A compact summary of a failed request, offered for recording failures:
// {"category":…,"code":…,"elapsedMS":…} with "code" left out when absent.
struct TextCleanupFailure {
    std::string category;
    std::optional<int64_t> code;
    int64_t elapsedMS = 0;
    bool operator==(const TextCleanupFailure&) const = default;

    static TextCleanupFailure make(const std::exception_ptr& error, int64_t elapsedMS);
};

nlohmann::json encodeTextCleanupFailure(const TextCleanupFailure& failure);
TextCleanupFailure decodeTextCleanupFailure(const nlohmann::json& value);

} // namespace morvane

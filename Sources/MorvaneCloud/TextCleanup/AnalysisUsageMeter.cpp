/*
 * Fills in a usage record from one provider HTTP answer and prices it. received copies the initial
 * record and stamps the request ID, elapsed time and HTTP status. It then reads the body's
 * identifiers and its usage object, converting each token field through count. Last, it asks
 * estimate for a dollar cost, which prices only records that pass every check of the table. A body
 * that cannot be read stops the filling early instead of throwing.
 */
#include "MorvaneCloud/TextCleanup/AnalysisUsageMeter.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>

namespace morvane {

namespace {

using nlohmann::json;

std::optional<std::string> textMember(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

const json* objectMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

// A missing details object makes every count read from it nullopt instead of an error.
const json* memberOrNull(const json* object, const char* key) { return object ? member(*object, key) : nullptr; }

// UTF-8 from the writer is always valid, so no replacement is needed.
std::optional<std::string> sortedText(const json& value) {
    try {
        // Sorted keys and compact output give one stable text for equal usage objects. A write
        // failure yields nullopt, so received keeps the initial record's value.
        return writeJSON(value, JSONWriteOptions{.pretty = false, .sortedKeys = true, .escapeSlash = true});
    } catch (const JSONWriteError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<int64_t> AnalysisUsageMeter::count(const json* value) {
    if (!value) return std::nullopt;
    // Unsigned values also satisfy is_number_integer, so they are excluded here and range-checked
    // below. Negative integers give nullopt.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        const auto n = value->get<int64_t>();
        return n >= 0 ? std::optional<int64_t>(n) : std::nullopt;
    }
    if (value->is_number_unsigned()) {
        const auto n = value->get<uint64_t>();
        return n <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(static_cast<int64_t>(n)) : std::nullopt;
    }
    if (value->is_number_float()) {
        const double n = value->get<double>();
        // The negated comparisons also reject NaN. Only whole values from 0 to just below 2^63
        // pass: 12.0 gives 12, while 12.5 gives nullopt.
        if (!(n >= 0.0) || !(n < 9223372036854775808.0) || n != std::trunc(n)) return std::nullopt;
        return static_cast<int64_t>(n);
    }
    return std::nullopt;
}

AnalysisRequestUsage AnalysisUsageMeter::received(const CloudHTTPResponse& response, const AnalysisRequestUsage& initial,
                                                  Timestamp started, Timestamp now) {
    AnalysisRequestUsage usage = initial;
    usage.requestID = response.requestID;
    const double seconds = std::chrono::duration<double>(now - started).count();
    // Truncates toward zero and clamps a negative span (now before started) to 0. For example,
    // 1.2349 s gives 1234 ms.
    const double ms = std::trunc(seconds * 1000.0);
    usage.elapsedMS = ms > 0 ? static_cast<int64_t>(ms) : 0;
    usage.httpStatus = response.status;
    usage.status = "http_" + decimalText(response.status);

    json body;
    // A body that is not JSON, or is not an object, leaves only the HTTP fields filled.
    try {
        body = parseJSON(response.data);
    } catch (const JSONReadError&) {
        return usage;
    }
    if (!body.is_object()) return usage;
    usage.responseID = textMember(body, "id");
    usage.responseModel = textMember(body, "model");
    usage.serviceTier = textMember(body, "service_tier");
    if (response.status >= 200 && response.status <= 299) {
        // Only 2xx answers take the body's own status. A non-2xx answer keeps e.g. "http_429", and
        // a 2xx body without a string status is marked invalid_response.
        usage.status = textMember(body, "status").value_or("invalid_response");
    }

    const json* tokens = objectMember(body, "usage");
    if (!tokens) return usage;
    if (auto text = sortedText(*tokens)) usage.providerUsageJSON = std::move(text);
    const json* inputDetails = objectMember(*tokens, "input_tokens_details");
    const json* outputDetails = objectMember(*tokens, "output_tokens_details");
    // Each count overwrites the initial value, so a missing or invalid field becomes nullopt.
    usage.inputTokens = count(member(*tokens, "input_tokens"));
    usage.cachedInputTokens = count(memberOrNull(inputDetails, "cached_tokens"));
    usage.cacheWriteTokens = count(memberOrNull(inputDetails, "cache_write_tokens"));
    usage.outputTokens = count(member(*tokens, "output_tokens"));
    usage.reasoningTokens = count(memberOrNull(outputDetails, "reasoning_tokens"));

    // The pricing version follows the requested model and is set only when a cost was computed.
    if (const auto cost = estimate(usage)) {
        usage.estimatedUSD = cost;
        usage.pricingVersion = usage.requestedModel == "gpt-5.6-sol" ? solPricingVersion : pricingVersion;
    } else {
        usage.estimatedUSD.reset();
    }
    return usage;
}

std::optional<double> AnalysisUsageMeter::estimate(const AnalysisRequestUsage& usage) {
    const std::string& model = usage.requestedModel;
    if (model != "gpt-5.6-luna" && model != "gpt-5.6-sol") return std::nullopt;
    if (usage.responseModel != model) return std::nullopt;
    if (usage.serviceTier != "default") return std::nullopt;
    if (!usage.inputTokens || !usage.cachedInputTokens || !usage.cacheWriteTokens || !usage.outputTokens) {
        return std::nullopt;
    }
    const int64_t input = *usage.inputTokens;
    const int64_t cached = *usage.cachedInputTokens;
    const int64_t write = *usage.cacheWriteTokens;
    const int64_t output = *usage.outputTokens;
    // Cached tokens must fit within input, cache writes within the uncached rest, and reasoning
    // tokens within output.
    if (input < 0 || cached < 0 || write < 0 || input < cached || output < 0 || input - cached < write) {
        return std::nullopt;
    }
    if (usage.reasoningTokens && *usage.reasoningTokens > output) return std::nullopt;

    const double I = static_cast<double>(input);
    const double C = static_cast<double>(cached);
    const double W = static_cast<double>(write);
    const double O = static_cast<double>(output);
    if (model == "gpt-5.6-sol") {
        // Rates are per million tokens, and this model is priced only up to 272000 input tokens
        // with no cache writes. For example, input 1000, cached 200 and output 500 give (80 + 3200
        // + 10000) / 1e6 = 0.01328.
        if (input > 272000 || write != 0) return std::nullopt;
        return ((C * 0.4 + (I - C) * 4.0) + O * 20.0) / 1000000.0;
    }
    // Above 272000 input tokens every rate switches to the larger tier, and cache writes are
    // billed apart from plain input. For example, input 300000, cached 100000, no writes and
    // output 1000 give (80000 + 4000 + 1800) / 1e6 = 0.0858.
    const bool large = input > 272000;
    const double plain = large ? 0.4 : 0.2;
    const double cachedRate = large ? 0.04 : 0.02;
    const double writeRate = large ? 0.5 : 0.25;
    const double outputRate = large ? 1.8 : 1.2;
    return ((static_cast<double>(input - cached - write) * plain + C * cachedRate) + W * writeRate + O * outputRate) /
           1000000.0;
}

} // namespace morvane

/*
 * Creates, serializes and reads back the usage record of one AI request attempt, and hands records
 * to the recorder bound to the running task. make fills a fresh unconfirmed attempt. The encoder
 * and decoder use the same key name for each field, and the encoder writes optionals only when
 * present.
 */
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using nlohmann::json;

// An absent value adds no key at all, so the encoding never holds null for an optional field.
template <class T>
void putOptional(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

} // namespace

AnalysisRequestUsage AnalysisRequestUsage::make(std::string model, std::string configurationVersion,
                                                std::string transportVersion, std::string cachePolicy,
                                                int64_t inputBytes, int64_t requestBytes, const Clock& clock) {
    AnalysisRequestUsage usage;
    // Each call draws a new attempt id, so two attempts made with equal arguments still get
    // separate records. startedAt is the injected clock's reading formatted by
    // WholeSecondsDateCodec, which lets callers pass a fixed clock.
    usage.attemptID = newUUIDString(UUIDCase::upper);
    usage.startedAt = WholeSecondsDateCodec::string(clock());
    usage.requestedModel = std::move(model);
    usage.configurationVersion = std::move(configurationVersion);
    usage.transportVersion = std::move(transportVersion);
    usage.cachePolicy = std::move(cachePolicy);
    usage.status = "unconfirmed";
    usage.inputBytes = inputBytes;
    usage.requestBytes = requestBytes;
    return usage;
}

json encodeAnalysisRequestUsage(const AnalysisRequestUsage& usage) {
    // The nine non-optional fields are always written, and they are exactly the nine keys the
    // decoder requires, so an encoded record always passes the decoder's required-key checks.
    json result{
        {"attemptID", usage.attemptID},
        {"startedAt", usage.startedAt},
        {"requestedModel", usage.requestedModel},
        {"configurationVersion", usage.configurationVersion},
        {"transportVersion", usage.transportVersion},
        {"cachePolicy", usage.cachePolicy},
        {"status", usage.status},
        {"inputBytes", usage.inputBytes},
        {"requestBytes", usage.requestBytes},
    };
    putOptional(result, "requestID", usage.requestID);
    putOptional(result, "responseID", usage.responseID);
    putOptional(result, "responseModel", usage.responseModel);
    putOptional(result, "serviceTier", usage.serviceTier);
    putOptional(result, "httpStatus", usage.httpStatus);
    putOptional(result, "elapsedMS", usage.elapsedMS);
    putOptional(result, "inputTokens", usage.inputTokens);
    putOptional(result, "cachedInputTokens", usage.cachedInputTokens);
    putOptional(result, "cacheWriteTokens", usage.cacheWriteTokens);
    putOptional(result, "outputTokens", usage.outputTokens);
    putOptional(result, "reasoningTokens", usage.reasoningTokens);
    putOptional(result, "providerUsageJSON", usage.providerUsageJSON);
    putOptional(result, "rawResponseJSON", usage.rawResponseJSON);
    putOptional(result, "pricingVersion", usage.pricingVersion);
    putOptional(result, "estimatedUSD", usage.estimatedUSD);
    return result;
}

AnalysisRequestUsage decodeAnalysisRequestUsage(const json& value) {
    // Non-objects are rejected first. Keys are then read one at a time, so the first missing or
    // mistyped required key stops the decode with nothing returned.
    const json& object = requireObject(value);
    AnalysisRequestUsage usage;
    usage.attemptID = requiredString(object, "attemptID");
    usage.startedAt = requiredString(object, "startedAt");
    usage.requestID = optionalString(object, "requestID");
    usage.responseID = optionalString(object, "responseID");
    usage.requestedModel = requiredString(object, "requestedModel");
    usage.responseModel = optionalString(object, "responseModel");
    usage.configurationVersion = requiredString(object, "configurationVersion");
    usage.transportVersion = requiredString(object, "transportVersion");
    usage.cachePolicy = requiredString(object, "cachePolicy");
    usage.serviceTier = optionalString(object, "serviceTier");
    usage.status = requiredString(object, "status");
    usage.httpStatus = optionalInt64(object, "httpStatus");
    usage.inputBytes = requiredInt64(object, "inputBytes");
    usage.requestBytes = requiredInt64(object, "requestBytes");
    usage.elapsedMS = optionalInt64(object, "elapsedMS");
    usage.inputTokens = optionalInt64(object, "inputTokens");
    usage.cachedInputTokens = optionalInt64(object, "cachedInputTokens");
    usage.cacheWriteTokens = optionalInt64(object, "cacheWriteTokens");
    usage.outputTokens = optionalInt64(object, "outputTokens");
    usage.reasoningTokens = optionalInt64(object, "reasoningTokens");
    usage.providerUsageJSON = optionalString(object, "providerUsageJSON");
    usage.rawResponseJSON = optionalString(object, "rawResponseJSON");
    usage.pricingVersion = optionalString(object, "pricingVersion");
    // estimatedUSD is the only floating-point field; every count and status code is read as a
    // 64-bit integer.
    usage.estimatedUSD = optionalDouble(object, "estimatedUSD");
    return usage;
}

void AnalysisUsageRecording::record(const AnalysisRequestUsage& usage) {
    // The recorder is copied out of the task-local slot and tested as a std::function. Only a
    // callable one is invoked, and it receives the same record the caller passed.
    if (const Recorder bound = recorder.get()) bound(usage);
}

} // namespace morvane

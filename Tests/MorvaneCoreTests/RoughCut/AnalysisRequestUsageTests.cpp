/*
 * Tests the per-request usage record and the text cleanup response. `AnalysisRequestUsage::make`
 * starts an unconfirmed attempt with a fresh id, using an injectable clock. The JSON encoder and
 * decoder round-trip every field and reject wrong types or missing required keys.
 * `AnalysisUsageRecording::record` hands a record to a task-local recorder that is bound for the
 * current task and its children. The last test checks that `decodeTextCleanupResponse` requires
 * every key and ignores unknown ones.
 */
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/RoughCut/TextCleanupResponse.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvane {
namespace {

using nlohmann::json;

// Builds a timestamp from whole seconds since the epoch plus extra milliseconds, for the clock
// argument of `make`.
Timestamp at(int64_t secondsSince1970, int64_t millis = 0) {
    return Timestamp(std::chrono::seconds(secondsSince1970) + std::chrono::milliseconds(millis));
}

TEST(AnalysisRequestUsage, NewAttemptIsUnconfirmedWithWholeSecondStartAndOnlyNineKeys) {
    // The arguments are the model, configuration version, transport version, cache policy, input
    // bytes and request bytes, in that order, as the encoded keys below confirm. The 789 ms are
    // dropped, so `startedAt` holds whole seconds only.
    const auto usage = AnalysisRequestUsage::make("gpt-5.6-sol", "cfg", "readable-segments-v1",
                                                  "explicit-no-breakpoints", 12, 345, [] { return at(1769862896, 789); });
    // The attempt id is UUID text in upper-case letters.
    EXPECT_TRUE(test::isUUIDText(usage.attemptID, test::UUIDLetters::upper));
    EXPECT_EQ(usage.startedAt, "2026-01-31T12:34:56Z");
    EXPECT_EQ(usage.status, "unconfirmed");
    const std::string text = takeJSON(encodeAnalysisRequestUsage(usage));
    // A fresh attempt encodes exactly nine keys, so unset optional fields are left out. The output
    // is compact with keys sorted.
    EXPECT_EQ(text, "{\"attemptID\":\"" + usage.attemptID +
                        "\",\"cachePolicy\":\"explicit-no-breakpoints\",\"configurationVersion\":\"cfg\","
                        "\"inputBytes\":12,\"requestBytes\":345,\"requestedModel\":\"gpt-5.6-sol\","
                        "\"startedAt\":\"2026-01-31T12:34:56Z\",\"status\":\"unconfirmed\","
                        "\"transportVersion\":\"readable-segments-v1\"}");
    EXPECT_EQ(decodeAnalysisRequestUsage(parseJSON(text)), usage);
    // Each call draws a new attempt id. Without a clock argument, `make` uses its own default.
    EXPECT_NE(AnalysisRequestUsage::make("m", "c", "t", "p", 0, 0).attemptID,
              AnalysisRequestUsage::make("m", "c", "t", "p", 0, 0).attemptID);
}

TEST(AnalysisRequestUsage, EveryFieldRoundTripsAndBadKeysFailTheRead) {
    AnalysisRequestUsage full = AnalysisRequestUsage::make("m", "c", "t", "p", 1, 2);
    full.requestID = "req_1";
    full.responseID = "resp_1";
    full.responseModel = "m";
    full.serviceTier = "default";
    full.status = "completed";
    full.httpStatus = 200;
    full.elapsedMS = 1500;
    full.inputTokens = 10000;
    full.cachedInputTokens = 2000;
    full.cacheWriteTokens = 0;
    full.outputTokens = 1000;
    full.reasoningTokens = 400;
    full.providerUsageJSON = "{\"input_tokens\":10000}";
    full.rawResponseJSON = "{}";
    full.pricingVersion = "openai-sol-standard-usd-2026-09-19";
    full.estimatedUSD = 0.0528;
    const json encoded = encodeAnalysisRequestUsage(full);
    // With every optional field set, the encoding has 24 keys.
    EXPECT_EQ(encoded.size(), 24u);
    EXPECT_EQ(decodeAnalysisRequestUsage(parseJSON(takeJSON(encoded))), full);

    // An explicit JSON null for an optional field decodes as `nullopt`, the same as a missing key.
    json nulls = encoded;
    nulls["httpStatus"] = nullptr;
    nulls["estimatedUSD"] = nullptr;
    const auto decoded = decodeAnalysisRequestUsage(nulls);
    EXPECT_EQ(decoded.httpStatus, std::nullopt);
    EXPECT_EQ(decoded.estimatedUSD, std::nullopt);

    // Each pair breaks one type rule: null for a required string, a string for an integer, a
    // fraction for an integer, a string for a number, a number for a string, and a number for an
    // optional string.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json>>{
             {"attemptID", nullptr}, {"inputBytes", "1"}, {"httpStatus", 200.5}, {"estimatedUSD", "0.1"},
             {"status", 1}, {"requestID", 7}}) {
        json damaged = encoded;
        damaged[key] = value;
        EXPECT_THROW(decodeAnalysisRequestUsage(damaged), JSONReadError) << key;
    }
    json missing = encoded;
    missing.erase("attemptID");
    EXPECT_THROW(decodeAnalysisRequestUsage(missing), JSONReadError);
}

TEST(AnalysisUsageRecording, HandsRecordsToTheRecorderOfTheCurrentTaskAndItsChildren) {
    const auto usage = AnalysisRequestUsage::make("m", "c", "t", "p", 0, 0);
    // With no recorder bound, `record` does nothing and does not throw.
    EXPECT_NO_THROW(AnalysisUsageRecording::record(usage));  // nothing bound

    std::vector<std::string> seen;
    {
        // The binding lasts until the end of this block. Records from this task and from a child
        // task reach the lambda. The detached task's record does not, so exactly two ids are seen.
        TaskLocal<AnalysisUsageRecording::Recorder>::Binding binding(
            AnalysisUsageRecording::recorder, [&](const AnalysisRequestUsage& u) { seen.push_back(u.attemptID); });
        AnalysisUsageRecording::record(usage);
        Task<void>::child([&] { AnalysisUsageRecording::record(usage); }).value();
        // A detached task belongs to no analysis.
        Task<void>::detached([&] { AnalysisUsageRecording::record(usage); }).value();
    }
    // After the binding ends, records go nowhere again.
    AnalysisUsageRecording::record(usage);
    EXPECT_EQ(seen, (std::vector<std::string>{usage.attemptID, usage.attemptID}));

    TaskLocal<AnalysisUsageRecording::Recorder>::Binding failing(
        AnalysisUsageRecording::recorder, [](const AnalysisRequestUsage&) { throw std::runtime_error("disk full"); });
    // An exception thrown by the recorder propagates out of `record` to the caller.
    EXPECT_THROW(AnalysisUsageRecording::record(usage), std::runtime_error);
}

TEST(TextCleanupResponse, DecodesPassagesAndSummaryWithEveryKeyRequired) {
    // The unknown key "extra" inside a passage is ignored rather than rejected.
    const auto response = decodeTextCleanupResponse(std::string_view(
        "{\"passages\":[{\"startRow\":\"u1\",\"endRow\":\"u2\",\"text\":\"A B\",\"extra\":1}],\"summary\":\"s\"}"));
    ASSERT_EQ(response.passages.size(), 1u);
    EXPECT_EQ(response.passages[0], (TextCleanupResponse::Passage{"u1", "u2", "A B"}));
    EXPECT_EQ(response.summary, "s");
    EXPECT_EQ(decodeTextCleanupResponse(encodeTextCleanupResponse(response)), response);
    // In order: summary missing, passages missing, a passage without `endRow`, passages not an
    // array, a top-level array, and a top-level string. Each must throw `JSONReadError`.
    for (const char* text : {"{\"passages\":[]}", "{\"summary\":\"s\"}",
                             "{\"passages\":[{\"startRow\":\"u1\",\"text\":\"A\"}],\"summary\":\"s\"}",
                             "{\"passages\":{},\"summary\":\"s\"}", "[]", "\"s\""}) {
        EXPECT_THROW(decodeTextCleanupResponse(std::string_view(text)), JSONReadError) << text;
    }
}

} // namespace
} // namespace morvane

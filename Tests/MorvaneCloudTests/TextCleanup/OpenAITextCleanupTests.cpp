/*
 * Tests the text-cleanup client against a fake HTTPS peer. It covers the exact transcript rows and
 * request body the client builds, the settings it refuses before sending, how it parses an answer,
 * and what it saves and records around each request. It also covers how failures are summarised
 * and how the usage meter prices and fills a record. Peer bundles a fake server, an authorised
 * access, and collectors for usage records and saved answer bytes; its cleanup runs one request
 * inside an access operation with the recorder bound.
 */
#include "MorvaneCloud/TextCleanup/AnalysisUsageMeter.h"
#include "MorvaneCloud/TextCleanup/OpenAITextCleanupClient.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCloudTests/Support/CloudTestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace morvane {
namespace {

using nlohmann::json;
using test::AuthorizedAccess;
using test::FakeHTTPSPeer;
using test::thrownID;
using Client = OpenAITextCleanupClient;

// Two rows: the first has clip indices 0 to 0 and one source range, and the second has 1 to 2 and
// no ranges. The transcript therefore shows both clip forms and an empty range.
TakeAnalysisInput twoUtterances() {
    TakeAnalysisInput input;
    input.runID = AnalysisRunID("run");
    input.utterances = {
        {"first", "A", 0, 0, std::vector{SourceMediaRange{SourceClipID("clip"), 1'234'567, 2'000'000}}, std::nullopt},
        {"second", "B", 1, 2, std::nullopt, std::nullopt},
    };
    return input;
}

const std::string kCompleted =
    "{\"id\":\"resp_1\",\"status\":\"completed\",\"model\":\"gpt-5.6-sol\",\"service_tier\":\"default\",\"output\":["
    "{\"type\":\"reasoning\"},{\"type\":\"message\",\"content\":[{\"type\":\"output_text\",\"text\":"
    "\"{\\\"passages\\\":[{\\\"startRow\\\":\\\"u1\\\",\\\"endRow\\\":\\\"u1\\\",\\\"text\\\":\\\"A\\\"}],"
    "\\\"summary\\\":\\\"s\\\"}\"}]}],\"usage\":{\"input_tokens\":10000,\"input_tokens_details\":{\"cached_tokens\":"
    "2000,\"cache_write_tokens\":0},\"output_tokens\":1000,\"output_tokens_details\":{\"reasoning_tokens\":400}}}";

TEST(OpenAITextCleanup, RowBlocksAndRequestBodiesAreExact) {
    // Rows are labelled u1, u2 by position, with clip indices one-based and collapsed when equal.
    // Microsecond ranges are shown in seconds to two places, so 1,234,567 to 2,000,000 gives
    // 1.23–2.00s. Rows are joined by a blank line, and no rows give an empty string.
    EXPECT_EQ(Client::transcript(twoUtterances()), "[u1 | clip 1 | 1.23\u20132.00s]\nA\n\n[u2 | clip 2\u20133 | ]\nB");
    EXPECT_EQ(Client::transcript(TakeAnalysisInput{}), "");
    TakeAnalysisInput ranges = twoUtterances();
    ranges.utterances[1].sourceRanges = std::vector{SourceMediaRange{SourceClipID("c"), 0, 5'000},
                                                    SourceMediaRange{SourceClipID("c"), 6'005'000, 12'345'678}};
    const std::string both = Client::transcript(ranges);
    // Several ranges are joined with "; ": 0 to 5,000 µs shows as 0.00–0.01s, and 12,345,678 µs
    // ends at 12.35s.
    EXPECT_EQ(both.substr(both.find("\n\n") + 2), "[u2 | clip 2\u20133 | 0.00\u20130.01s; 6.00\u201312.35s]\nB");

    // Both prompt texts are pinned by length and SHA-256 digest, so any edit to either prompt
    // fails here.
    EXPECT_EQ(Client::instructions().size(), 3913u);
    EXPECT_EQ(sha256Hex(Client::instructions()), "05aeb17cae06f8a71c9a11be4219752ab41544f06cdf7d69c8d556620242221c");
    EXPECT_EQ(Client::legacyInstructions().size(), 2501u);
    EXPECT_EQ(sha256Hex(Client::legacyInstructions()),
              "9a3ebfdd2623291df80f62c367382f0d1041bef62c4cc6e2ffa51e580c807a14");

    // The accepted current settings are sol, high, 32000 and Client::version. The body is pinned
    // by size and digest, and its start and end are also compared in the clear so a mismatch shows
    // where it lies.
    const std::string body = Client::request(twoUtterances(), "gpt-5.6-sol", "high", 32000, Client::version);
    EXPECT_EQ(body.size(), 4615u);
    EXPECT_EQ(sha256Hex(body), "103e63d2ab958e51a809a54bd73f63bf9fd88e8dd254b702af7d3033582c5c6f");
    // Keys come out in alphabetical order, background first, with the transcript as the input
    // string and its newlines escaped.
    EXPECT_EQ(body.substr(0, 100), std::string("{\"background\":false,\"input\":\"[u1 | clip 1 | 1.23\u20132.00s]\\nA\\n\\n"
                                               "[u2 | clip 2\u20133 | ]\\nB\",\"instructions\":\"Read the entire Man")
                                       .substr(0, 100));
    const std::string tail = "\"required\":[\"passages\",\"summary\"],\"type\":\"object\"},\"strict\":true,\"type\":"
                             "\"json_schema\"}}}";
    // The body ends with a strict JSON schema that requires passages and summary.
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);

    // The legacy combination of luna, medium, 16000 and legacyVersion selects the legacy prompt.
    const std::string legacy = Client::request(twoUtterances(), "gpt-5.6-luna", "medium", 16000, Client::legacyVersion);
    EXPECT_EQ(parseJSON(legacy).at("instructions"), Client::legacyInstructions());
}

TEST(OpenAITextCleanup, SettingsOutsideTheAcceptedValuesAreRefusedBeforeAnythingHappens) {
    // Each case moves one setting away from the accepted sol combination: model, effort, token
    // limit or prompt version.
    const struct {
        std::string model, effort;
        int64_t tokens;
        std::string prompt;
    } cases[] = {
        {"gpt-5.6", "high", 32000, Client::version},
        {"gpt-5.6-sol", "low", 32000, Client::version},
        {"gpt-5.6-sol", "high", 20000, Client::version},
        {"gpt-5.6-sol", "high", 32000, "text-cleanup-continuity-v3"},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(Client::request(twoUtterances(), c.model, c.effort, c.tokens, c.prompt), TakeAnalysisError);
    }

    // run checks the body it is handed the same way, before recording or sending.
    FakeHTTPSPeer peer;
    AuthorizedAccess setup(true);
    Client client(test::connectionTo(peer, setup.access, ResponseWait::extended()));
    int recorded = 0;
    // Any usage record made while this binding is in scope reaches the counter; the test expects
    // none.
    TaskLocal<AnalysisUsageRecording::Recorder>::Binding binding(AnalysisUsageRecording::recorder,
                                                                 [&](const AnalysisRequestUsage&) { ++recorded; });
    const std::string good = Client::request(twoUtterances(), "gpt-5.6-sol", "high", 32000, Client::version);
    // Each body starts from the accepted one, parsed and re-dumped, so only its single change can
    // make it invalid.
    const auto changed = [&](const std::function<void(json&)>& change) {
        json body = parseJSON(good);
        change(body);
        return body.dump();
    };
    // Even 16000.0 written as a float, a foreign or missing model, a wrong-typed reasoning field,
    // or one trailing space in the instructions counts as an invalid configuration.
    const std::string bodies[] = {
        changed([](json& b) { b["max_output_tokens"] = 20000; }),
        changed([](json& b) { b["max_output_tokens"] = 16000.0; }),
        changed([](json& b) { b["model"] = "gpt-4"; }),
        changed([](json& b) { b.erase("model"); }),
        changed([](json& b) { b["reasoning"]["summary"] = 1; }),
        changed([](json& b) { b["reasoning"] = "high"; }),
        changed([](json& b) { b["instructions"] = b["instructions"].get<std::string>() + " "; }),
    };
    // run refuses each body before any usage record or request, as the zero count and the peer's
    // empty log below confirm.
    for (const auto& body : bodies) {
        EXPECT_EQ(thrownID([&] { client.run(body, 1, [](std::string_view) {}); }),
                  "TakeAnalysisError.invalidConfiguration");
    }
    // Text that is not JSON fails in the reader with its own error id, not as a configuration
    // error.
    EXPECT_EQ(thrownID([&] { client.run("not json", 1, [](std::string_view) {}); }), "JSONReadError.syntax");
    EXPECT_EQ(recorded, 0);
    EXPECT_TRUE(peer.requests().empty());

    // promptVersion maps a full prompt text back to its version name. A text that differs only in
    // its last character is refused rather than matched, and an unknown version name is refused
    // too.
    EXPECT_EQ(Client::promptVersion(Client::instructions()), "text-cleanup-continuity-v2");
    EXPECT_EQ(Client::promptVersion(Client::legacyInstructions()), "luna-text-cleanup-v1");
    std::string oneOff = Client::instructions();
    oneOff.back() = ',';
    EXPECT_THROW(Client::promptVersion(oneOff), TakeAnalysisError);
    EXPECT_THROW(Client::instructions("v2"), TakeAnalysisError);
}

TEST(OpenAITextCleanup, ParsesOnlyACompletedAnswerWithOneOutputText) {
    // Builds a minimal answer from a status and an output array. The output text must itself be
    // JSON holding both passages and summary.
    const auto answer = [](const std::string& status, const std::string& output) {
        return "{\"status\":\"" + status + "\",\"output\":" + output + "}";
    };
    const std::string text = "{\"type\":\"output_text\",\"text\":\"{\\\"passages\\\":[],\\\"summary\\\":\\\"s\\\"}\"}";
    const struct {
        const char* name;
        std::string data;
        std::string error;
    } cases[] = {
        {"reasoning then message", answer("completed", "[{\"type\":\"reasoning\"},{\"type\":\"message\",\"content\":[" + text + "]}]"), "none"},
        {"content split over two messages", answer("completed", "[{\"type\":\"message\",\"content\":[" + text + "]},{\"type\":\"message\",\"content\":[" + text + "]}]"), "CloudProviderError.invalidResponse"},
        {"two content elements", answer("completed", "[{\"type\":\"message\",\"content\":[" + text + "," + text + "]}]"), "CloudProviderError.invalidResponse"},
        {"refusal", answer("completed", "[{\"type\":\"message\",\"content\":[{\"type\":\"refusal\",\"refusal\":\"no\"}]}]"), "CloudProviderError.invalidResponse"},
        {"message without content", answer("completed", "[{\"type\":\"message\"},{\"type\":\"message\",\"content\":[" + text + "]}]"), "none"},
        {"item without type", answer("completed", "[{\"content\":[" + text + "]},{\"type\":\"message\",\"content\":[" + text + "]}]"), "none"},
        {"incomplete", answer("incomplete", "[{\"type\":\"message\",\"content\":[" + text + "]}]"), "CloudProviderError.invalidResponse"},
        {"output not an array", answer("completed", "{}"), "CloudProviderError.invalidResponse"},
        {"output item not an object", answer("completed", "[1]"), "CloudProviderError.invalidResponse"},
        {"output text not JSON", answer("completed", "[{\"type\":\"message\",\"content\":[{\"type\":\"output_text\",\"text\":\"nope\"}]}]"), "CloudProviderError.invalidResponse"},
        {"output text of another shape", answer("completed", "[{\"type\":\"message\",\"content\":[{\"type\":\"output_text\",\"text\":\"{\\\"passages\\\":[]}\"}]}]"), "CloudProviderError.invalidResponse"},
        {"not JSON", "<html>", "CloudProviderError.invalidResponse"},
        {"nested 10,000 deep", std::string(10000, '[') + std::string(10000, ']'), "CloudProviderError.invalidResponse"},
    };
    // Items that are not messages, or that lack a type or content, are passed over. Exactly one
    // output_text across all messages is required, so a second one is an invalid response. So are
    // a refusal, a status other than completed, and input nested too deep to read.
    for (const auto& c : cases) {
        EXPECT_EQ(thrownID([&] { Client::parse(c.data); }), c.error) << c.name;
    }
}

// Each Peer answers POST /v1/responses with the given answer and starts with a validated key, so a
// cleanup call reaches the server.
struct Peer {
    FakeHTTPSPeer peer;
    AuthorizedAccess setup{true};
    std::mutex mutex;
    std::vector<AnalysisRequestUsage> records;
    std::vector<std::string> saved;

    explicit Peer(std::function<void(httplib::Response&)> answer) {
        peer.on("POST", "/v1/responses", [answer](const httplib::Request&, httplib::Response& response) {
            answer(response);
        });
    }

    // Runs cleanup inside an operation with the recorder bound; returns the error id.
    std::string cleanup(TextCleanupResponse* response = nullptr) {
        // A fresh client is made for each call, pointed at the peer through the production host
        // and given the extended wait.
        Client client(test::connectionTo(peer, setup.access, ResponseWait::extended()));
        TaskLocal<AnalysisUsageRecording::Recorder>::Binding binding(
            AnalysisUsageRecording::recorder, [this](const AnalysisRequestUsage& usage) {
                std::lock_guard lock(mutex);
                records.push_back(usage);
            });
        return thrownID([&] {
            auto result = setup.access->withOperation(std::nullopt, [&] {
                return client.cleanup(twoUtterances(), [this](std::string_view bytes) {
                    std::lock_guard lock(mutex);
                    saved.emplace_back(bytes);
                });
            });
            // The result is copied out only when nothing was thrown, so response otherwise keeps
            // its default.
            if (response) *response = result;
        });
    }
};

// Every answer carries request id req_1, which the final usage record is expected to take as its
// requestID.
std::function<void(httplib::Response&)> answering(int status, std::string body) {
    return [status, body](httplib::Response& response) {
        response.status = status;
        response.set_header("x-request-id", "req_1");
        response.set_content(body, "application/json");
    };
}

TEST(OpenAITextCleanup, CompletedAnswerIsSavedRecordedAndPriced) {
    Peer p(answering(200, kCompleted));
    TextCleanupResponse response;
    // A completed answer yields one passage, u1 to u1 with text A, and summary s; the raw answer
    // bytes are saved unchanged.
    EXPECT_EQ(p.cleanup(&response), "none");
    ASSERT_EQ(response.passages.size(), 1u);
    EXPECT_EQ(response.passages[0], (TextCleanupResponse::Passage{"u1", "u1", "A"}));
    EXPECT_EQ(response.summary, "s");
    EXPECT_EQ(p.saved, std::vector<std::string>{kCompleted});

    const auto requests = p.peer.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The body that went over the wire matches the digest of the body request builds, and the key
    // travels as a bearer token.
    EXPECT_EQ(sha256Hex(requests[0].body), "103e63d2ab958e51a809a54bd73f63bf9fd88e8dd254b702af7d3033582c5c6f");
    EXPECT_EQ(requests[0].headers.find("Authorization")->second, "Bearer " + test::kTestKey);

    // Each request leaves two records. The first is made before sending, marked unconfirmed with
    // no HTTP status; the second is made once the answer arrives and shares its attemptID.
    ASSERT_EQ(p.records.size(), 2u);
    const auto& initial = p.records[0];
    const auto& done = p.records[1];
    EXPECT_EQ(initial.status, "unconfirmed");
    // The configuration version joins the prompt version, model, effort and output limit with
    // colons.
    EXPECT_EQ(initial.configurationVersion, "text-cleanup-continuity-v2:gpt-5.6-sol:high:max-output-32000");
    EXPECT_EQ(initial.transportVersion, "readable-segments-v1");
    EXPECT_EQ(initial.cachePolicy, "explicit-no-breakpoints");
    // inputBytes is the transcript's length and requestBytes the whole body's, 4615 as pinned
    // above.
    EXPECT_EQ(initial.inputBytes, static_cast<int64_t>(Client::transcript(twoUtterances()).size()));
    EXPECT_EQ(initial.requestBytes, 4615);
    EXPECT_EQ(initial.httpStatus, std::nullopt);
    EXPECT_EQ(done.attemptID, initial.attemptID);
    EXPECT_EQ(done.status, "completed");
    EXPECT_EQ(done.httpStatus, 200);
    EXPECT_EQ(done.requestID, "req_1");
    EXPECT_EQ(done.responseID, "resp_1");
    EXPECT_EQ(done.inputTokens, 10000);
    EXPECT_EQ(done.cachedInputTokens, 2000);
    EXPECT_EQ(done.reasoningTokens, 400);
    // 8,000 uncached input tokens at 4, 2,000 cached at 0.4 and 1,000 output at 20 per million
    // give (32,000 + 800 + 20,000) / 1,000,000 = 0.0528. The rates are those of the meter test's
    // last case.
    EXPECT_EQ(done.estimatedUSD, 0.0528);
    EXPECT_EQ(done.pricingVersion, "openai-sol-standard-usd-2026-09-19");
    // The provider usage object is stored re-dumped with sorted keys, not as the raw text.
    EXPECT_EQ(done.providerUsageJSON,
              "{\"input_tokens\":10000,\"input_tokens_details\":{\"cache_write_tokens\":0,\"cached_tokens\":2000},"
              "\"output_tokens\":1000,\"output_tokens_details\":{\"reasoning_tokens\":400}}");
    ASSERT_TRUE(done.elapsedMS);
    EXPECT_GE(*done.elapsedMS, 0);
    // No cancellation registration is left once the operation ends.
    EXPECT_EQ(p.setup.access->registeredCancellationCount(), 0u);
}

TEST(OpenAITextCleanup, EveryAnswerIsSavedAndRecordedBeforeItIsJudged) {
    const std::string incomplete = "{\"id\":\"resp_2\",\"status\":\"incomplete\",\"model\":\"gpt-5.6-sol\",\"output\":[]}";
    const std::string failed = "{\"status\":\"failed\",\"usage\":{\"input_tokens\":5,\"output_tokens\":0}}";
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    // Whatever the status or body, the answer is saved and given its second record before it is
    // judged. The recorded status is the body's own only when the HTTP status is 200 and the body
    // reads as JSON with a status; otherwise it is http_ followed by the code.
    const struct {
        const char* name;
        int status;
        std::string body;
        std::string error;
        std::string recordedStatus;
    } cases[] = {
        {"HTTP 500", 500, failed, "CloudProviderError.requestFailed(500)", "http_500"},
        {"incomplete", 200, incomplete, "CloudProviderError.invalidResponse", "incomplete"},
        {"not JSON", 200, "upstream error", "CloudProviderError.invalidResponse", "http_200"},
        {"nested 10,000 deep", 200, deep, "CloudProviderError.invalidResponse", "http_200"},
        {"401", 401, "{\"error\":{}}", "CloudProviderError.authentication", "http_401"},
        {"403", 403, "{}", "CloudProviderError.modelAccessDenied", "http_403"},
    };
    for (const auto& c : cases) {
        Peer p(answering(c.status, c.body));
        EXPECT_EQ(p.cleanup(), c.error) << c.name;
        EXPECT_EQ(p.saved, std::vector<std::string>{c.body}) << c.name;
        ASSERT_EQ(p.records.size(), 2u) << c.name;
        EXPECT_EQ(p.records[0].status, "unconfirmed");
        EXPECT_EQ(p.records[1].status, c.recordedStatus) << c.name;
        EXPECT_EQ(p.records[1].httpStatus, c.status) << c.name;
    }
    {
        // A failing save ends the call before the usage of the answer is recorded.
        Peer p(answering(200, kCompleted));
        // The save callback throws, and its plain exception surfaces as the call's error.
        Client client(test::connectionTo(p.peer, p.setup.access, ResponseWait::extended()));
        EXPECT_EQ(thrownID([&] {
                      p.setup.access->withOperation(std::nullopt, [&] {
                          client.cleanup(twoUtterances(), [](std::string_view) { throw std::runtime_error("disk full"); });
                      });
                  }),
                  "std: disk full");
    }
    {
        // No answer arrives: only the unconfirmed record is left.
        Peer p(answering(200, kCompleted));
        // Without the validated marker the access refuses before any request, and the test expects
        // no record at all, not even an unconfirmed one.
        p.setup.storage->values.erase("validated-key");
        EXPECT_EQ(p.cleanup(), "CloudAccessError.credentialNotValidated");
        EXPECT_TRUE(p.records.empty());
    }
}

TEST(OpenAITextCleanup, FailureSummariesClassifyTheError) {
    const struct {
        std::exception_ptr error;
        std::string json;
    } cases[] = {
        {std::make_exception_ptr(CloudProviderError::requestFailed(429)), "{\"category\":\"http\",\"code\":429,\"elapsedMS\":1500}"},
        {std::make_exception_ptr(CloudProviderError::networkFailure(-1001)), "{\"category\":\"network\",\"code\":-1001,\"elapsedMS\":1500}"},
        {std::make_exception_ptr(CloudProviderError::modelAccessDenied("m")), "{\"category\":\"model_access\",\"code\":403,\"elapsedMS\":1500}"},
        {std::make_exception_ptr(CloudProviderError::authentication()), "{\"category\":\"authentication\",\"elapsedMS\":1500}"},
        {std::make_exception_ptr(CloudProviderError::network()), "{\"category\":\"network\",\"elapsedMS\":1500}"},
        {std::make_exception_ptr(CloudProviderError::invalidResponse()), "{\"category\":\"invalid_response\",\"elapsedMS\":1500}"},
        {std::make_exception_ptr(CancellationError()), "{\"category\":\"cancelled\",\"elapsedMS\":1500}"},
        {std::make_exception_ptr(CloudProviderError::inputTooLarge()), "{\"category\":\"local_or_unclassified\",\"elapsedMS\":1500}"},
        {std::make_exception_ptr(std::runtime_error("x")), "{\"category\":\"local_or_unclassified\",\"elapsedMS\":1500}"},
    };
    for (const auto& c : cases) {
        // make takes the error and the elapsed milliseconds. HTTP failures carry their status as
        // code, network failures their own code, and model access 403. Errors of no known kind,
        // including inputTooLarge and plain exceptions, fall under local_or_unclassified.
        const auto failure = TextCleanupFailure::make(c.error, 1500);
        EXPECT_EQ(encodeTextCleanupFailure(failure).dump(), c.json);
        // Decoding each encoded summary gives back an equal value.
        EXPECT_EQ(decodeTextCleanupFailure(parseJSON(c.json)), failure);
    }
    // A summary without a category cannot be decoded.
    EXPECT_THROW(decodeTextCleanupFailure(parseJSON("{\"code\":1,\"elapsedMS\":1}")), JSONReadError);
}

// --- The usage meter --------------------------------------------------------

AnalysisRequestUsage attempt(const std::string& model) {
    // A starting record with recognisable initial values, so a case can tell which fields the
    // meter overwrote and which it kept.
    auto usage = AnalysisRequestUsage::make(model, "cfg", "t", "p", 1, 2);
    usage.responseID = "initial-id";
    usage.pricingVersion = "initial-pricing";
    usage.inputTokens = 1;
    return usage;
}

// A completed answer with the given model, service tier and usage object, for the pricing cases.
std::string usageBody(const std::string& model, const std::string& tokens, const std::string& tier = "default") {
    return "{\"id\":\"r\",\"status\":\"completed\",\"model\":\"" + model + "\",\"service_tier\":\"" + tier +
           "\",\"usage\":" + tokens + "}";
}

// reasoning is passed as raw JSON text.
std::string tokens(int64_t input, int64_t cached, int64_t write, int64_t output, const std::string& reasoning = "0") {
    return "{\"input_tokens\":" + std::to_string(input) + ",\"input_tokens_details\":{\"cached_tokens\":" +
           std::to_string(cached) + ",\"cache_write_tokens\":" + std::to_string(write) + "},\"output_tokens\":" +
           std::to_string(output) + ",\"output_tokens_details\":{\"reasoning_tokens\":" + reasoning + "}}";
}

TEST(OpenAITextCleanupUsageMeter, PricesExactlyAsTheTableSays) {
    // A price is given only when the answer comes from the requested model at the default tier,
    // with cached within input, cache writes within uncached input and reasoning within output.
    // Otherwise estimatedUSD is empty and the record keeps its initial pricing version.
    const struct {
        const char* name;
        std::string model;
        std::string body;
        std::optional<double> cost;
        std::string pricing;
    } cases[] = {
        {"luna small", "gpt-5.6-luna", usageBody("gpt-5.6-luna", tokens(1000, 200, 100, 500)), 0.000769, "openai-luna-standard-usd-2026-09-18"},
        {"luna large", "gpt-5.6-luna", usageBody("gpt-5.6-luna", tokens(300000, 0, 0, 1000)), 0.1218, "openai-luna-standard-usd-2026-09-18"},
        {"luna at threshold", "gpt-5.6-luna", usageBody("gpt-5.6-luna", tokens(272000, 0, 0, 0)), 0.0544, "openai-luna-standard-usd-2026-09-18"},
        {"luna above threshold", "gpt-5.6-luna", usageBody("gpt-5.6-luna", tokens(272001, 0, 0, 0)), 0.1088004, "openai-luna-standard-usd-2026-09-18"},
        {"sol", "gpt-5.6-sol", usageBody("gpt-5.6-sol", tokens(10000, 2000, 0, 1000)), 0.0528, "openai-sol-standard-usd-2026-09-19"},
        {"sol above threshold", "gpt-5.6-sol", usageBody("gpt-5.6-sol", tokens(272001, 0, 0, 0)), std::nullopt, "initial-pricing"},
        {"sol cache write", "gpt-5.6-sol", usageBody("gpt-5.6-sol", tokens(10000, 0, 1, 0)), std::nullopt, "initial-pricing"},
        {"dated response model", "gpt-5.6-sol", usageBody("gpt-5.6-sol-2026-09-19", tokens(10, 0, 0, 0)), std::nullopt, "initial-pricing"},
        {"other tier", "gpt-5.6-sol", usageBody("gpt-5.6-sol", tokens(10, 0, 0, 0), "flex"), std::nullopt, "initial-pricing"},
        {"reasoning above output", "gpt-5.6-sol", usageBody("gpt-5.6-sol", tokens(10, 0, 0, 5, "6")), std::nullopt, "initial-pricing"},
        {"cached above input", "gpt-5.6-luna", usageBody("gpt-5.6-luna", tokens(10, 11, 0, 5)), std::nullopt, "initial-pricing"},
        {"write above uncached", "gpt-5.6-luna", usageBody("gpt-5.6-luna", tokens(10, 5, 6, 5)), std::nullopt, "initial-pricing"},
        {"unknown model", "gpt-4", usageBody("gpt-4", tokens(10, 0, 0, 0)), std::nullopt, "initial-pricing"},
        {"missing cache write", "gpt-5.6-sol", usageBody("gpt-5.6-sol", "{\"input_tokens\":10,\"input_tokens_details\":{\"cached_tokens\":0},\"output_tokens\":1}"), std::nullopt, "initial-pricing"},
        {"no reasoning needed", "gpt-5.6-sol", usageBody("gpt-5.6-sol", "{\"input_tokens\":10,\"input_tokens_details\":{\"cached_tokens\":0,\"cache_write_tokens\":0},\"output_tokens\":1}"), (0.0 * 0.4 + 10.0 * 4.0 + 1.0 * 20.0) / 1000000.0, "openai-sol-standard-usd-2026-09-19"},
    };
    // Above 272,000 input tokens the luna input rate doubles for the whole input: 272,000 tokens
    // cost 0.0544 at 0.2 per million, while 272,001 cost 0.1088004 at 0.4. Sol above that
    // threshold, a sol cache write and a dated model name all go unpriced.
    for (const auto& c : cases) {
        const auto usage = AnalysisUsageMeter::received(CloudHTTPResponse{200, c.body, std::nullopt, std::nullopt},
                                                        attempt(c.model), systemNow());
        EXPECT_EQ(usage.estimatedUSD, c.cost) << c.name;
        EXPECT_EQ(usage.pricingVersion, c.pricing) << c.name;
    }
}

TEST(OpenAITextCleanupUsageMeter, CompletesTheRecordFromWhateverArrived) {
    const Timestamp start = systemNow();
    // This form takes the current time explicitly, so the elapsed time is exact.
    const auto received = [&](int status, const std::string& body, Timestamp now) {
        return AnalysisUsageMeter::received(CloudHTTPResponse{status, body, "req", std::nullopt}, attempt("gpt-5.6-sol"),
                                            start, now);
    };
    // A 200 JSON answer without a status is recorded as invalid_response, yet its model and the
    // request id are still taken.
    const auto noStatus = received(200, "{\"id\":5,\"model\":\"gpt-5.6-sol\"}", start + std::chrono::milliseconds(1999));
    EXPECT_EQ(noStatus.status, "invalid_response");
    EXPECT_EQ(noStatus.responseID, std::nullopt);  // not text: absent, the initial value is not kept
    EXPECT_EQ(noStatus.responseModel, "gpt-5.6-sol");
    EXPECT_EQ(noStatus.elapsedMS, 1999);
    EXPECT_EQ(noStatus.requestID, "req");
    EXPECT_EQ(noStatus.inputTokens, 1);  // no usage object: the initial counts stay

    // Text that is not JSON leaves the initial response id and pricing version in place and
    // records only the HTTP status.
    const auto notJSON = received(200, "nope", start - std::chrono::hours(1));
    EXPECT_EQ(notJSON.status, "http_200");
    EXPECT_EQ(notJSON.responseID, "initial-id");
    EXPECT_EQ(notJSON.pricingVersion, "initial-pricing");
    EXPECT_EQ(notJSON.elapsedMS, 0);  // a start in the future

    // Any status other than 200 becomes http_ followed by the code, even when the body says
    // completed.
    EXPECT_EQ(received(500, "{\"status\":\"completed\"}", start).status, "http_500");
    EXPECT_EQ(received(429, "[]", start).status, "http_429");

    // A count is accepted only as a non-negative whole JSON number that fits int64. 12.0 and -0.0
    // read as 12 and 0; 12.5, -1, one past INT64_MAX, 1e300, strings, booleans and null read as
    // absent.
    const struct {
        std::string value;
        std::optional<int64_t> count;
    } counts[] = {{"true", std::nullopt}, {"12.5", std::nullopt}, {"-1", std::nullopt}, {"12.0", 12},
                  {"12", 12}, {"\"12\"", std::nullopt}, {"null", std::nullopt}, {"9223372036854775807", INT64_MAX},
                  {"9223372036854775808", std::nullopt}, {"1e300", std::nullopt}, {"-0.0", 0}};
    for (const auto& c : counts) {
        const auto usage = received(200, "{\"status\":\"completed\",\"usage\":{\"input_tokens\":" + c.value + "}}", start);
        EXPECT_EQ(usage.inputTokens, c.count) << c.value;
        EXPECT_EQ(usage.cachedInputTokens, std::nullopt);
        // With only input_tokens present, the other counts are absent and no price is computed.
        EXPECT_EQ(usage.estimatedUSD, std::nullopt);
    }
}

} // namespace
} // namespace morvane

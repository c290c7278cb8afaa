/*
 * Test helpers for the cloud client suites: an access object holding consent and the test key, a
 * connection that sends production-URL requests to a local fake HTTPS peer, a probe that turns
 * whatever a call throws into a comparable id, and a canned completed answer. AuthorizedAccess
 * feeds connectionTo, and thrownID wraps the calls made on the resulting connection.
 */
#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"
#include "MorvaneCloudTests/Support/FakeHTTPSPeer.h"
#include "MorvaneCloudTests/Support/MemoryCloudSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace morvane::test {

// thrownID searches every error text and id for this value, so it has to be distinctive enough
// never to turn up in a message by chance.
inline const std::string kTestKey = "sk-peer-test-0123456789abcdef";

// CloudAccess over memory with consent and the test key; validated when asked.
struct AuthorizedAccess {
    // Storage is declared first because members initialise in declaration order and access is
    // built from it.
    std::shared_ptr<MemoryCloudSettings> storage = std::make_shared<MemoryCloudSettings>();
    std::shared_ptr<CloudAccess> access = std::make_shared<CloudAccess>(storage);

    explicit AuthorizedAccess(bool validated) {
        access->grantConsent(std::chrono::system_clock::now());
        access->configureCredential(kTestKey);
        // Writing the fingerprint straight into storage marks the key validated without any
        // request; the cleanup tests erase this entry to get credentialNotValidated.
        if (validated) storage->values["validated-key"] = CloudAccess::validationFingerprint(kTestKey);
    }
};

// A connection that reaches the peer through the production URL.
inline std::shared_ptr<OpenAIConnection> connectionTo(const FakeHTTPSPeer& peer, std::shared_ptr<CloudAccess> access,
                                                      ResponseWait wait = ResponseWait::standard(),
                                                      URLSessionCloudHTTP::Options options = {}) {
    // Only empty options are filled, so a caller can pass its own CA file or route. By default the
    // peer's CA is trusted and the production host on 443 is routed to the peer, so the real host
    // name still meets the certificate check.
    if (options.caFile.empty()) options.caFile = TestCertificates::shared().caFile;
    if (options.connectTo.empty()) options.connectTo = {peer.connectTo()};
    return std::make_shared<OpenAIConnection>(std::move(access),
                                              std::make_shared<URLSessionCloudHTTP>(wait, std::move(options)), wait);
}

// The error id of what `call` throws ("none" when nothing), checking on the
// way that no error text or id carries the key.
inline std::string thrownID(const std::function<void()>& call) {
    try {
        call();
        return "none";
    } catch (const Error& error) {
        EXPECT_EQ(std::string(error.what()).find(kTestKey), std::string::npos);
        EXPECT_EQ(error.errorID().find(kTestKey), std::string::npos);
        return error.errorID();
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()).find(kTestKey), std::string::npos);
        // The "std: " prefix keeps a plain exception, such as "std: disk full", apart from any
        // error id.
        return std::string("std: ") + error.what();
    }
}

// A completed Responses answer whose one output text is `text`.
inline std::string completedResponse(const std::string& text, const std::string& id = "resp_1") {
    using nlohmann::json;
    // A reasoning item comes before the message, as a real answer has, so the parser has to pass
    // over it.
    const json message{{"type", "message"},
                       {"content", json::array({{{"type", "output_text"}, {"text", text}}})}};
    // The usage counts match kCompleted in the cleanup tests, which price them at 0.0528 under the
    // sol rates.
    return json{{"id", id},
                {"status", "completed"},
                {"model", "gpt-5.6-sol"},
                {"service_tier", "default"},
                {"output", json::array({{{"type", "reasoning"}}, message})},
                {"usage",
                 {{"input_tokens", 10000},
                  {"input_tokens_details", {{"cached_tokens", 2000}, {"cache_write_tokens", 0}}},
                  {"output_tokens", 1000},
                  {"output_tokens_details", {{"reasoning_tokens", 400}}}}}}
        .dump();
}

} // namespace morvane::test

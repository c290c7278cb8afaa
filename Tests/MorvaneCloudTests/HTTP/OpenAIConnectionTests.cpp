/*
 * Runs OpenAIConnection against a local HTTPS peer reached through connectionTo, testing the real
 * transport end to end. Credential validation is tested by fetching the model entry. The tests
 * also cover the user-facing error texts, how transport failures become networkFailure codes, and
 * how a consent revoke or a task cancel ends a request the peer is holding. The peer records the
 * requests it receives and counts hits per path, so the tests can prove both what was sent and
 * that some cases sent nothing. Most cases also check that no cancellation hook is left registered
 * with the access.
 */
#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCloudTests/Support/CloudTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace morvane {
namespace {

using test::AuthorizedAccess;
using test::connectionTo;
using test::FakeHTTPSPeer;
using test::thrownID;

// The path that validation fetches; the handler below and the checks on the first recorded request
// both key on it.
const std::string kModelPath = "/v1/models/gpt-5.6-sol";

TEST(OpenAIConnection, ValidationJudgesTheModelAnswer) {
    FakeHTTPSPeer peer;
    std::function<void(httplib::Response&)> answer;
    // The handler defers to answer, which each case replaces, so one peer serves every case in
    // turn.
    peer.on("GET", kModelPath, [&](const httplib::Request&, httplib::Response& response) { answer(response); });
    // The target of the redirect cases; its hit count at the end shows that redirects are not
    // followed.
    peer.on("GET", "/elsewhere", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{\"id\":\"gpt-5.6-sol\"}", "application/json");
    });
    const auto json = [](int status, std::string body) {
        return [status, body](httplib::Response& response) {
            response.status = status;
            response.set_content(body, "application/json");
        };
    };
    // Answers with a 302 to the given target, so the tests can check how the connection treats
    // redirects.
    const auto redirect = [](std::string target) {
        return [target](httplib::Response& response) { response.set_redirect(target, 302); };
    };
    const struct {
        const char* name;
        std::function<void(httplib::Response&)> answer;
        std::string error;
        bool validatedAfter;
    } cases[] = {
        {"right id", json(200, "{\"id\":\"gpt-5.6-sol\",\"object\":\"model\"}"), "none", true},
        {"other id", json(200, "{\"id\":\"other-model\"}"), "CloudProviderError.invalidResponse", false},
        {"array", json(200, "[]"), "CloudProviderError.invalidResponse", false},
        {"not JSON", json(200, "not json"), "CloudProviderError.invalidResponse", false},
        {"id not text", json(200, "{\"id\":5}"), "CloudProviderError.invalidResponse", false},
        {"404", json(404, "{}"), "CloudProviderError.modelAccessDenied", false},
        {"403", json(403, "{}"), "CloudProviderError.modelAccessDenied", false},
        {"401", json(401, "{}"), "CloudProviderError.authentication", false},
        {"429", json(429, "{}"), "CloudProviderError.requestFailed(429)", false},
        {"500", json(500, "{}"), "CloudProviderError.requestFailed(500)", false},
        {"302 to another host", redirect("https://127.0.0.1/elsewhere"), "CloudProviderError.requestFailed(302)", false},
        {"302 to http", redirect("http://api.openai.com/elsewhere"), "CloudProviderError.requestFailed(302)", false},
    };
    // Validation succeeds only when a 200 body is a JSON object whose id is text equal to the
    // model name. 403 and 404 both mean model access is denied, 401 means authentication failed,
    // and any other status, redirects included, is requestFailed with that status.
    for (const auto& c : cases) {
        // AuthorizedAccess(false) starts with the credential configured but not yet validated, so
        // validatedAfter shows whether this validation marked it.
        AuthorizedAccess setup(false);
        // A stale mark of the same key: only a 401 removes it on the way.
        if (std::string(c.name) == "401") setup.storage->values["validated-key"] = "stale";
        answer = c.answer;
        // A new connection per case, against the same peer.
        const auto connection = connectionTo(peer, setup.access);
        EXPECT_EQ(thrownID([&] { connection->validateCredential(); }), c.error) << c.name;
        EXPECT_EQ(setup.access->status().credential == CloudAccessStatus::Credential::validated, c.validatedAfter)
            << c.name;
        if (std::string(c.name) == "401") {
            EXPECT_EQ(setup.storage->values.count("validated-key"), 0u);
        }
        // Every outcome, success or error, leaves no cancellation hook behind.
        EXPECT_EQ(setup.access->registeredCancellationCount(), 0u) << c.name;
    }
    // Neither the redirect to another host nor the one to plain http was followed.
    EXPECT_EQ(peer.hits("/elsewhere"), 0u);

    const auto requests = peer.requests();
    ASSERT_FALSE(requests.empty());
    // The first recorded request is the first case's GET. It has an empty body, the bearer key and
    // the JSON content type, and it names the provider host even though the peer is local. It
    // sends no Cookie or Expect header.
    const auto& first = requests.front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.path, kModelPath);
    EXPECT_EQ(first.body, "");
    EXPECT_EQ(first.headers.find("Authorization")->second, "Bearer " + test::kTestKey);
    EXPECT_EQ(first.headers.find("Content-Type")->second, "application/json");
    EXPECT_EQ(first.headers.find("Host")->second, "api.openai.com");
    EXPECT_EQ(first.headers.count("Cookie"), 0u);
    EXPECT_EQ(first.headers.count("Expect"), 0u);
}

TEST(OpenAIConnection, MessagesNameTheModelAndTheStatus) {
    // Each error text states the status or network code and says that no retry was made. The
    // network texts add that an interrupted request may have been billed.
    EXPECT_STREQ(CloudProviderError::requestFailed(429).what(),
                 "Cloud request failed (HTTP 429). No automatic retry was made.");
    EXPECT_STREQ(CloudProviderError::modelAccessDenied("gpt-5.6-sol").what(),
                 "OpenAI denied this key access to gpt-5.6-sol. Enable that model for the key's project in the OpenAI "
                 "dashboard, then validate the key again in Settings.");
    EXPECT_STREQ(CloudProviderError::networkFailure(-1001).what(),
                 "The cloud request timed out. Try again when your connection is stable (network error -1001). No "
                 "automatic retry was made; an interrupted request may have been billed.");
    EXPECT_EQ(CloudProviderError::networkFailure(-1006).userMessage(),
              "The cloud server could not be found. Check your network or VPN settings (network error -1006). No "
              "automatic retry was made; an interrupted request may have been billed.");
    // A code with no specific text, such as -7, still keeps the code in errorID and falls back to
    // a general connection-failed message.
    EXPECT_EQ(CloudProviderError::networkFailure(-7).errorID(), "CloudProviderError.networkFailure(-7)");
    EXPECT_NE(std::string(CloudProviderError::networkFailure(-7).what())
                  .find("The cloud connection failed. Check your network connection before trying again"),
              std::string::npos);
    EXPECT_STREQ(CloudProviderError::network().what(),
                 "Cloud connection failed. No automatic retry was made; an interrupted request may have been billed.");
}

TEST(OpenAIConnection, TransportFailuresBecomeURLErrorCodes) {
    FakeHTTPSPeer peer;
    peer.on("GET", kModelPath, [&](const httplib::Request&, httplib::Response& response) {
        // Holding makes this answer wait until release, far past the idle time-out used below.
        peer.hold();
        response.set_content("{\"id\":\"gpt-5.6-sol\"}", "application/json");
    });
    peer.on("POST", "/v1/big", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(2000, 'x'), "text/plain");
    });
    peer.on("POST", "/v1/cut", [](const httplib::Request&, httplib::Response& response) {
        // Declares 1000 bytes but writes only 20 and then returns false, so the response ends
        // before its declared length.
        response.set_content_provider(1000, "application/json", [](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write("{\"id\":\"gpt-5.6-sol\",", 20);
            return true;
        });
    });
    // Sends an empty JSON object to the given path under the provider's base; the peer serves big
    // and cut.
    const auto post = [](const std::shared_ptr<OpenAIConnection>& connection, std::string path) {
        OpenAIConnection::Request request;
        request.path = std::move(path);
        request.body = "{}";
        request.validation = true;
        connection->send(request);
    };
    {
        AuthorizedAccess setup(false);
        // A stall longer than the idle time-out.
        const auto connection = connectionTo(peer, setup.access, ResponseWait{1, 30});
        EXPECT_EQ(thrownID([&] { connection->validateCredential(); }), "CloudProviderError.networkFailure(-1001)");
    }
    {
        AuthorizedAccess setup(false);
        URLSessionCloudHTTP::Options options;
        // With a 1024-byte cap, a complete 2000-byte body is refused as invalidResponse. A body
        // cut short before its declared length is a network failure (-1005) instead.
        options.maximumResponseBytes = 1024;
        const auto connection = connectionTo(peer, setup.access, ResponseWait::standard(), options);
        EXPECT_EQ(thrownID([&] { post(connection, "big"); }), "CloudProviderError.invalidResponse");
        EXPECT_EQ(thrownID([&] { post(connection, "cut"); }), "CloudProviderError.networkFailure(-1005)");
    }
    // Any request counted from here on would mean a connection reached the peer; the next two
    // cases must fail before that.
    const size_t before = peer.requests().size();
    {
        AuthorizedAccess setup(false);
        URLSessionCloudHTTP::Options options;
        // Trusting a different certificate authority makes the TLS handshake fail, reported as
        // -1203, and no hook stays registered.
        options.caFile = test::TestCertificates::shared().otherCAFile;
        const auto connection = connectionTo(peer, setup.access, ResponseWait::standard(), options);
        EXPECT_EQ(thrownID([&] { connection->validateCredential(); }), "CloudProviderError.networkFailure(-1203)");
        EXPECT_EQ(setup.access->registeredCancellationCount(), 0u);
    }
    {
        AuthorizedAccess setup(false);
        URLSessionCloudHTTP::Options options;
        // connectTo routes the provider host to a local port where nothing listens, so the connect
        // itself fails (-1004).
        options.connectTo = {"api.openai.com:443:127.0.0.1:" + std::to_string(test::closedPort())};
        const auto connection = connectionTo(peer, setup.access, ResponseWait::standard(), options);
        EXPECT_EQ(thrownID([&] { connection->validateCredential(); }), "CloudProviderError.networkFailure(-1004)");
    }
    EXPECT_EQ(peer.requests().size(), before);  // nothing reached the peer
    // Lets the handler still held from the stall case finish, so the peer can stop.
    peer.release();
}

TEST(OpenAIConnection, ARevokeOrATaskCancelEndsAHeldRequestAtOnce) {
    FakeHTTPSPeer peer;
    peer.on("GET", kModelPath, [&](const httplib::Request&, httplib::Response& response) {
        peer.hold();
        response.set_content("{\"id\":\"gpt-5.6-sol\"}", "application/json");
    });
    {
        AuthorizedAccess setup(false);
        const auto connection = connectionTo(peer, setup.access);
        // Validation runs on its own task, so this thread can act while the peer holds the
        // request.
        auto task = Task<void>::start([&] { connection->validateCredential(); });
        ASSERT_TRUE(peer.waitForRequests(1));
        // While the request is in flight, exactly one cancellation hook is registered with the
        // access.
        EXPECT_EQ(setup.access->registeredCancellationCount(), 1u);
        // The revoke fires that hook and ends the held request at once as a cancelled network
        // failure (-999), without waiting for release.
        setup.access->revokeConsent(std::chrono::system_clock::now());
        EXPECT_EQ(thrownID([&] { task.value(); }), "CloudProviderError.networkFailure(-999)");
        EXPECT_EQ(setup.access->registeredCancellationCount(), 0u);
        EXPECT_STREQ(CloudProviderError::networkFailure(-999).what(),
                     "The cloud request was cancelled (network error -999). No automatic retry was made; an "
                     "interrupted request may have been billed.");
    }
    {
        AuthorizedAccess setup(false);
        const auto connection = connectionTo(peer, setup.access);
        auto task = Task<void>::start([&] { connection->validateCredential(); });
        // Two requests in total: the first block's and this one.
        ASSERT_TRUE(peer.waitForRequests(2));
        // A task cancel ends the request the same way. The credential stays configured, not
        // validated.
        task.cancel();
        EXPECT_EQ(thrownID([&] { task.value(); }), "CloudProviderError.networkFailure(-999)");
        EXPECT_EQ(setup.access->registeredCancellationCount(), 0u);
        EXPECT_EQ(setup.access->status().credential, CloudAccessStatus::Credential::configured);
    }
    {
        // Cancelled before the call: nothing is sent or left registered.
        AuthorizedAccess setup(false);
        const auto connection = connectionTo(peer, setup.access);
        // The body spins until it sees its own cancellation before calling validateCredential. The
        // call therefore starts already cancelled and throws cancelled, with nothing sent or
        // registered.
        auto task = Task<void>::start([&](std::stop_token) {
            while (!TaskContext::isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            connection->validateCredential();
        });
        task.cancel();
        EXPECT_EQ(thrownID([&] { task.value(); }), "cancelled");
        EXPECT_EQ(setup.access->registeredCancellationCount(), 0u);
    }
    {
        // Refused before sending: no consent.
        AuthorizedAccess setup(false);
        // With consent revoked first, validation is refused before any network work.
        setup.access->revokeConsent(std::chrono::system_clock::now());
        const auto connection = connectionTo(peer, setup.access);
        EXPECT_EQ(thrownID([&] { connection->validateCredential(); }), "CloudAccessError.consentRequired");
    }
    peer.release();
    // Only the two held requests reached the peer; the last two blocks sent nothing.
    EXPECT_EQ(peer.requests().size(), 2u);
}

} // namespace
} // namespace morvane

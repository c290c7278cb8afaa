/*
 * Drives OpenAIConnection through a fake transport that answers each request synchronously on
 * resume. This lets the tests check the exact request that was built, and the order in which the
 * response observer, a consent revoke, a task stop and the HTTP status are judged. Every test
 * builds a fresh AuthorizedAccess, so consent, the credential and the stored validated mark start
 * from the same state. Each test then checks that registeredCancellationCount is back to zero, so
 * no cancellation hook outlives a request. The last test checks PendingHTTPRequest on its own.
 */
#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCloudTests/Support/CloudTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::AuthorizedAccess;
using test::thrownID;

// The transport seam: records each request and answers it as soon as it is
// started (the completion only hands the answer over, so answering inside
// resume() under CloudAccess's lock is allowed).
class AnsweringTransport final : public CloudHTTPTransport {
public:
    explicit AnsweringTransport(CloudHTTPResponse answer) : answer_(std::move(answer)) {}

    // Keeps a copy of every request in requests, so a test can inspect what was sent. Each task
    // gets its own copy of the canned answer.
    std::shared_ptr<CloudHTTPTask> task(const CloudHTTPRequest& request, Completion completion) override {
        requests.push_back(request);
        return std::make_shared<Task>(answer_, std::move(completion));
    }

    std::vector<CloudHTTPRequest> requests;

private:
    struct Task final : CloudHTTPTask {
        Task(CloudHTTPResponse answer, Completion completion) : answer(std::move(answer)), completion(std::move(completion)) {}
        // Hands the stored answer to the completion at once. Because cancel does nothing, any
        // cancellation seen here must come from the connection's own checks after the answer
        // arrives.
        void resume() override { completion(answer); }
        void cancel() override {}
        CloudHTTPResponse answer;
        Completion completion;
    };
    CloudHTTPResponse answer_;
};

TEST(OpenAIConnectionEngine, BuildsTheRequestAndJudgesTheAnswerOnlyAfterTheObserver) {
    AuthorizedAccess setup(true);
    auto transport = std::make_shared<AnsweringTransport>(CloudHTTPResponse{200, "{}", "req_9", std::nullopt});
    // Passing true selects the extended wait, as the next line checks. The request sent under it
    // later carries a 600-second timeout.
    OpenAIConnection connection(setup.access, transport, true);
    EXPECT_EQ(connection.wait(), ResponseWait::extended());

    OpenAIConnection::Request request;
    request.path = "responses";
    request.body = "{\"a\":\"/\"}";
    std::vector<std::string> seen;
    // The observer runs during send, before the body is returned, so seen is filled by the time
    // send returns.
    request.responseObserver = [&](const CloudHTTPResponse& response) { seen.push_back(*response.requestID); };
    EXPECT_EQ(setup.access->withOperation(std::nullopt, [&] { return connection.send(request); }), "{}");
    EXPECT_EQ(seen, std::vector<std::string>{"req_9"});
    ASSERT_EQ(transport->requests.size(), 1u);
    const auto& sent = transport->requests[0];
    // The relative path is joined to the provider's base URL, and the slash inside the body is
    // sent unchanged.
    EXPECT_EQ(sent.url, "https://api.openai.com/v1/responses");
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, request.body);
    EXPECT_EQ(sent.timeoutSeconds, 600);
    using Header = std::pair<std::string, std::string>;
    // Exactly these two headers, in this order; nothing else is added.
    EXPECT_EQ(sent.headers, (std::vector<Header>{{"Authorization", "Bearer " + test::kTestKey},
                                                 {"Content-Type", "application/json"}}));
    // A ResponseWait built from two numbers keeps the second one as resourceSeconds.
    EXPECT_EQ(OpenAIConnection(setup.access, transport, ResponseWait{120, 30}).wait().resourceSeconds, 30);

    // A revoke while the observer runs: the answer was observed, then dropped.
    seen.clear();
    // This observer revokes consent from inside the callback, while send is still holding the
    // answer it got.
    request.responseObserver = [&](const CloudHTTPResponse& response) {
        seen.push_back(*response.requestID);
        setup.access->revokeConsent(std::chrono::system_clock::now());
    };
    // send checks consent again after the observer returns, so the answer that was already
    // observed is dropped and consentRequired is thrown instead of returning the body.
    EXPECT_EQ(thrownID([&] { setup.access->withOperation(std::nullopt, [&] { return connection.send(request); }); }),
              "CloudAccessError.consentRequired");
    EXPECT_EQ(seen.size(), 1u);
    // The hook is unregistered even though send ended by throwing.
    EXPECT_EQ(setup.access->registeredCancellationCount(), 0u);
}

TEST(OpenAIConnectionEngine, ACancellationAfterTheAnswerComesAfterTheObserver) {
    AuthorizedAccess setup(true);
    auto transport = std::make_shared<AnsweringTransport>(CloudHTTPResponse{500, "{}", std::nullopt, std::nullopt});
    OpenAIConnection connection(setup.access, transport);
    OpenAIConnection::Request request;
    request.path = "responses";
    {
        std::stop_source stop;
        // The scope makes this stop token the current task's, so request_stop inside the observer
        // looks like a task cancellation to send.
        TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
        bool observed = false;
        request.responseObserver = [&](const CloudHTTPResponse&) {
            observed = true;
            stop.request_stop();
        };
        // Status 500 alone would raise requestFailed(500); getting cancelled instead shows that
        // the stop is checked after the observer and before the status is judged.
        EXPECT_EQ(thrownID([&] { connection.send(request); }), "cancelled");
        EXPECT_TRUE(observed);
        EXPECT_EQ(setup.access->registeredCancellationCount(), 0u);
    }

    // An observer's own error ends the request too.
    AuthorizedAccess other(true);
    // A second access gives a clean registration count. The observer's runtime_error escapes as
    // itself rather than as a provider error, and it still leaves no hook registered.
    OpenAIConnection second(other.access, transport);
    request.responseObserver = [](const CloudHTTPResponse&) { throw std::runtime_error("save failed"); };
    EXPECT_EQ(thrownID([&] { second.send(request); }), "std: save failed");
    EXPECT_EQ(other.access->registeredCancellationCount(), 0u);
}

TEST(OpenAIConnectionEngine, StatusesMapToTheProviderErrors) {
    const struct {
        int64_t status;
        std::optional<std::string> model;
        std::string error;
    } cases[] = {
        {200, std::nullopt, "none"},
        {299, std::nullopt, "none"},
        {302, std::nullopt, "CloudProviderError.requestFailed(302)"},
        {401, std::nullopt, "CloudProviderError.authentication"},
        {403, std::nullopt, "CloudProviderError.modelAccessDenied"},
        {404, std::nullopt, "CloudProviderError.requestFailed(404)"},
        {503, std::nullopt, "CloudProviderError.requestFailed(503)"},
    };
    for (const auto& c : cases) {
        // Fresh access and storage for each case, so one status's effect on the validated mark
        // cannot leak into the next case.
        AuthorizedAccess setup(true);
        OpenAIConnection connection(
            setup.access, std::make_shared<AnsweringTransport>(CloudHTTPResponse{c.status, "", std::nullopt, std::nullopt}));
        OpenAIConnection::Request request;
        request.path = "responses";
        std::string message;
        try {
            setup.access->withOperation(std::nullopt, [&] { connection.send(request); });
            // Reached only when send returned, which is the case for both 2xx statuses.
            message = "none";
        } catch (const CloudProviderError& error) {
            message = error.what();
            EXPECT_EQ(error.errorID(), c.error) << c.status;
        }
        if (c.status == 403) {
            // The 403 message names the model the connection asks for.
            EXPECT_NE(message.find("access to gpt-5.6-sol."), std::string::npos);
        }
        // Only a 401 removes the key's validated mark.
        EXPECT_EQ(setup.storage->values.count("validated-key"), c.status == 401 ? 0u : 1u) << c.status;
    }
}

TEST(OpenAIConnectionEngine, ACancelledPendingRequestNeverStartsItsTask) {
    struct CountingTask final : CloudHTTPTask {
        void resume() override { ++resumed; }
        void cancel() override { ++cancelled; }
        int resumed = 0;
        int cancelled = 0;
    };
    auto early = std::make_shared<CountingTask>();
    PendingHTTPRequest cancelledFirst;
    // A cancel before start makes start throw CancellationError without touching the task: resume
    // and cancel both stay at zero.
    cancelledFirst.cancel();
    EXPECT_THROW(cancelledFirst.start(early), CancellationError);
    EXPECT_EQ(early->resumed, 0);
    EXPECT_EQ(early->cancelled, 0);

    auto started = std::make_shared<CountingTask>();
    PendingHTTPRequest running;
    // After start, resume has run once, and each later cancel is passed straight to the task, so
    // two cancels give a count of two.
    running.start(started);
    running.cancel();
    running.cancel();
    EXPECT_EQ(started->resumed, 1);
    EXPECT_EQ(started->cancelled, 2);
}

} // namespace
} // namespace morvane

#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCloud/HTTP/CloudHTTP.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvane {

// One request, shared by the engine and its two cancellation routes (the
// task's stop token and CloudAccess's registry). Its lock is taken after
// CloudAccess's lock, never before.
class PendingHTTPRequest {
public:
    // Starts the task unless a cancellation came first, in which case it
    // throws CancellationError and the task is never started.
    void start(std::shared_ptr<CloudHTTPTask> task);
    // Marks the request cancelled and cancels a started task (outside the lock).
    void cancel();

private:
    std::mutex mutex_;
    std::shared_ptr<CloudHTTPTask> task_;
    bool cancelled_ = false;
};

// The one HTTPS connection type of both providers. The provider key is taken
// from CloudAccess only at the moment of sending; the operation ticket is
// checked before sending and again when the answer has arrived; nothing is
// retried. Calls block the calling thread and take cancellation from its
// task context. Immutable after construction and shared freely.
class OpenAIConnection {
public:
    static constexpr const char* baseURL = "https://api.openai.com/v1/";

    // Runs for every answer that arrives, before the ticket and the status
    // are judged; its error ends the request.
    using ResponseObserver = std::function<void(const CloudHTTPResponse& response)>;

    struct Request {
        std::string path;
        std::string method = "POST";
        std::optional<std::string> body;
        std::string contentType = "application/json";
        // A key validation: the OpenAI key need not be validated yet.
        bool validation = false;
        std::optional<CloudAccess::ValidationTicket> operationTicket;
        // Present for a Doubao request.
        std::optional<std::string> doubaoRequestID;
        // Named by a 403's message; the validation models when absent.
        std::optional<std::string> model;
        ResponseObserver responseObserver;
    };

    explicit OpenAIConnection(std::shared_ptr<CloudAccess> access, bool extendedResponseWait = false);
    OpenAIConnection(std::shared_ptr<CloudAccess> access, ResponseWait wait);
    OpenAIConnection(std::shared_ptr<CloudAccess> access, std::shared_ptr<CloudHTTPTransport> transport,
                     bool extendedResponseWait = false);
    OpenAIConnection(std::shared_ptr<CloudAccess> access, std::shared_ptr<CloudHTTPTransport> transport,
                     ResponseWait wait);

    CloudAccess& access() const { return *access_; }
    const ResponseWait& wait() const { return wait_; }

    // Proves that the stored OpenAI key reaches every validation model, then
    // marks the key validated.
    void validateCredential();

    // One request; returns the answer's body.
    std::string send(const Request& request);

private:
    CloudHTTPResponse sendResponse(const Request& request, bool allowNoSpeech, std::optional<double> responseWait);

    std::shared_ptr<CloudAccess> access_;
    std::shared_ptr<CloudHTTPTransport> transport_;
    ResponseWait wait_;
};

} // namespace morvane

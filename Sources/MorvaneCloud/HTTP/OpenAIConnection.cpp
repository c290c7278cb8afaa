/*
 * Sends one request through a transport and waits for its answer, routing both CloudAccess
 * cancellation and task cancellation to the transfer in flight. PendingHTTPRequest links those
 * cancellations to a task that may not have started yet. sendResponse picks a ticket, registers
 * the cancellation, authorizes and starts the request under CloudAccess, waits on a promise, and
 * then maps the answer to an error or a response. Doubao answers only pass a status check, while
 * OpenAI answers also map 401 and 403 to their own errors. validateCredential fetches each
 * validation model in turn.
 */
#include "MorvaneCloud/HTTP/OpenAIConnection.h"

#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <stop_token>

namespace morvane {

void PendingHTTPRequest::start(std::shared_ptr<CloudHTTPTask> task) {
    std::lock_guard lock(mutex_);
    // A cancel that came first makes start fail with CancellationError, so no transfer is ever
    // resumed after cancellation.
    if (cancelled_) throw CancellationError();
    // The task is stored before it resumes, so a later cancel can reach it.
    task_ = std::move(task);
    task_->resume();
}

void PendingHTTPRequest::cancel() {
    std::shared_ptr<CloudHTTPTask> task;
    {
        std::lock_guard lock(mutex_);
        // The flag is set before the task is read, so a start that follows this cancel refuses to
        // run.
        cancelled_ = true;
        task = task_;
    }
    // The task is cancelled outside the lock.
    if (task) task->cancel();
}

// The flag picks extended (600/600 s) or standard (120/600 s) waits.
OpenAIConnection::OpenAIConnection(std::shared_ptr<CloudAccess> access, bool extendedResponseWait)
    : OpenAIConnection(std::move(access), extendedResponseWait ? ResponseWait::extended() : ResponseWait::standard()) {}

OpenAIConnection::OpenAIConnection(std::shared_ptr<CloudAccess> access, ResponseWait wait)
    : OpenAIConnection(std::move(access), std::make_shared<URLSessionCloudHTTP>(wait), wait) {}

OpenAIConnection::OpenAIConnection(std::shared_ptr<CloudAccess> access, std::shared_ptr<CloudHTTPTransport> transport,
                                   bool extendedResponseWait)
    : OpenAIConnection(std::move(access), std::move(transport),
                       extendedResponseWait ? ResponseWait::extended() : ResponseWait::standard()) {}

OpenAIConnection::OpenAIConnection(std::shared_ptr<CloudAccess> access, std::shared_ptr<CloudHTTPTransport> transport,
                                   ResponseWait wait)
    : access_(std::move(access)), transport_(std::move(transport)), wait_(wait) {}

std::string OpenAIConnection::send(const Request& request) {
    if (request.doubaoRequestID) {
        // The Doubao exchange (endpoint, headers, provider statuses) is not
        // part of this build; refuse before anything is registered or sent.
        throw std::invalid_argument("Doubao requests are not available on this connection yet");
    }
    return sendResponse(request, false, std::nullopt).data;
}

CloudHTTPResponse OpenAIConnection::sendResponse(const Request& request, bool allowNoSpeech,
                                                 std::optional<double> responseWait) {
    (void)allowNoSpeech;
    const bool doubao = request.doubaoRequestID.has_value();

    // 1. The ticket: given, bound to the task, or a new validation ticket.
    CloudAccess::ValidationTicket ticket;
    // The ticket given on the request wins over one bound to the task; with neither, a fresh
    // credential-validation ticket is used.
    if (request.operationTicket) {
        ticket = *request.operationTicket;
    } else if (auto bound = CloudAccess::operationTicket.get()) {
        ticket = *bound;
    } else {
        ticket = access_->credentialValidationTicket();
    }

    // 2.-3. The pending request, cancellable through CloudAccess until it ends.
    auto pending = std::make_shared<PendingHTTPRequest>();
    // Finish's destructor ends this registration on every exit from the function, including
    // throws.
    const auto registration = access_->registerCancellation([pending] { pending->cancel(); });
    struct Finish {
        CloudAccess& access;
        const CloudAccess::RegistrationID& id;
        ~Finish() { access.finish(id); }
    } finish{*access_, registration};

    // 4.-5. Task cancellation reaches the request too.
    std::optional<std::stop_callback<std::function<void()>>> onStop;
    // If the stop was already requested, the callback runs at once; the check that follows then
    // throws before any request is built.
    onStop.emplace(TaskContext::stopToken(), std::function<void()>([pending] { pending->cancel(); }));
    if (TaskContext::isCancelled()) throw CancellationError();

    // 6. Key, request and start, all under CloudAccess's lock.
    // Shared with the completion, which may still be returning on the
    // transfer's thread when the answer is taken here.
    auto promise = std::make_shared<std::promise<CloudHTTPTransport::Result>>();
    auto answer = promise->get_future();
    // Errors from authorizing or starting are put into the promise, so every failure goes through
    // the single wait below.
    try {
        access_->withAuthorization(request.validation, ticket, doubao, [&](const std::string& key) {
            CloudHTTPRequest http;
            http.url = std::string(baseURL) + request.path;
            http.method = request.method;
            http.body = request.body;
            // With standard waits and a responseWait of 150, the timeout is min(600, 150) = 150 s;
            // with no responseWait it is the 120 s idle time-out.
            http.timeoutSeconds = std::min(wait_.resourceSeconds, responseWait.value_or(wait_.requestSeconds));
            http.headers.emplace_back("Authorization", "Bearer " + key);
            http.headers.emplace_back("Content-Type", request.contentType);
            // The completion only hands the result over; it never calls
            // CloudAccess, whose lock may be held while it runs.
            auto task = transport_->task(
                http, [promise](CloudHTTPTransport::Result result) { promise->set_value(std::move(result)); });
            pending->start(std::move(task));
        });
    } catch (...) {
        promise->set_exception(std::current_exception());
    }

    // 7. An error ends the request unchanged.
    CloudHTTPTransport::Result result;
    try {
        // Blocks until the completion hands over a result; the stop callback is dropped on both
        // paths.
        result = answer.get();
    } catch (...) {
        onStop.reset();
        throw;
    }
    onStop.reset();
    if (auto* error = std::get_if<std::exception_ptr>(&result)) {
        // For Doubao, the transport's invalidResponse becomes DoubaoError::invalidOutput; every
        // other error is rethrown unchanged.
        if (doubao) {
            try {
                std::rethrow_exception(*error);
            } catch (const CloudProviderError& failure) {
                // The transport's answer cap.
                if (failure.kase == CloudProviderError::Case::invalidResponse) throw DoubaoError::invalidOutput();
                throw;
            }
        }
        std::rethrow_exception(*error);
    }
    CloudHTTPResponse response = std::move(std::get<CloudHTTPResponse>(result));

    // 8. The answer: observer, cancellation, ticket, status.
    if (request.responseObserver) request.responseObserver(response);
    if (TaskContext::isCancelled()) throw CancellationError();
    // The ticket is checked again once the answer is in, using the same validation and Doubao
    // flags as the authorization.
    access_->checkRequestTicket(ticket, request.validation, doubao);

    if (doubao) {
        // Doubao answers have no 401 or 403 handling; any non-2xx status becomes requestFailed.
        if (response.status < 200 || response.status > 299) throw DoubaoError::requestFailed(response.status);
        return response;
    }
    if (response.status == 401) {
        // A 401 also drops the recorded credential validation before the authentication error is
        // thrown.
        access_->invalidateCredentialValidation();
        throw CloudProviderError::authentication();
    }
    if (response.status == 403) {
        std::string model;
        if (request.model) {
            model = *request.model;
        } else {
            // With no model on the request, the error names every validation model, e.g. "a or b".
            for (const auto& name : CloudAccess::validationModels()) {
                if (!model.empty()) model += " or ";
                model += name;
            }
        }
        throw CloudProviderError::modelAccessDenied(model);
    }
    if (response.status < 200 || response.status > 299) throw CloudProviderError::requestFailed(response.status);
    return response;
}

void OpenAIConnection::validateCredential() {
    // The ticket taken before the first request is the one the validation is completed with.
    const auto first = access_->credentialValidationTicket();
    for (const auto& model : CloudAccess::validationModels()) {
        Request request;
        request.path = "models/" + model;
        request.method = "GET";
        request.validation = true;
        request.model = model;
        std::string body;
        try {
            body = sendResponse(request, false, std::nullopt).data;
        } catch (const CloudProviderError& error) {
            // A 404 for a model means the key cannot see it, so it is reported as access denied.
            if (error.kase == CloudProviderError::Case::requestFailed && error.code == 404) {
                throw CloudProviderError::modelAccessDenied(model);
            }
            throw;
        }
        std::optional<std::string> id;
        try {
            id = requiredString(parseJSON(body), "id");
        } catch (const JSONReadError&) {
        }
        // An answer that does not parse, has no "id", or names another model all fail as
        // invalidResponse.
        if (id != model) throw CloudProviderError::invalidResponse();
    }
    access_->completeCredentialValidation(first);
}

} // namespace morvane

#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace morvane {

// The two time-outs of a connection, in seconds.
struct ResponseWait {
    // Idle time-out of a request: how long it may go without any byte moving
    // (also the connect time-out).
    double requestSeconds = 120;
    // Longest total time of a request.
    double resourceSeconds = 600;
    bool operator==(const ResponseWait&) const = default;

    static ResponseWait standard() { return {120, 600}; }
    static ResponseWait extended() { return {600, 600}; }
    static ResponseWait longRunningAudio() { return {120, 4800}; }
};

// One answer as the engine hands it on.
struct CloudHTTPResponse {
    int64_t status = 0;
    std::string data;
    // The answer's "x-request-id" and "X-Api-Status-Code" headers.
    std::optional<std::string> requestID;
    std::optional<std::string> apiStatus;
    bool operator==(const CloudHTTPResponse&) const = default;
};

// One request as the transport sends it.
struct CloudHTTPRequest {
    std::string url;
    std::string method = "GET";
    std::optional<std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
    // The idle and connect time-out of this request.
    double timeoutSeconds = 120;
};

// A request that is made but not yet started.
class CloudHTTPTask {
public:
    virtual ~CloudHTTPTask() = default;
    virtual void resume() = 0;
    // Ends a started transfer soon; its completion then reports the
    // cancellation code. Cancelling twice or before the start is harmless.
    virtual void cancel() = 0;
};

class CloudHTTPTransport {
public:
    using Result = std::variant<CloudHTTPResponse, std::exception_ptr>;
    // Called exactly once per started task, from any thread. It must only
    // hand the result over: it may run while locks of the caller are held.
    using Completion = std::function<void(Result)>;

    virtual ~CloudHTTPTransport() = default;
    virtual std::shared_ptr<CloudHTTPTask> task(const CloudHTTPRequest& request, Completion completion) = 0;
};

// The request errors of both providers' connection, with their messages.
class CloudProviderError final : public Error {
public:
    enum class Case {
        requestFailed,      // HTTP status
        networkFailure,     // URL-loading error code (negative)
        modelAccessDenied,  // model name
        authentication,
        network,
        invalidResponse,
        inputTooLarge,
    };

    static CloudProviderError requestFailed(int64_t status) { return {Case::requestFailed, status, {}}; }
    static CloudProviderError networkFailure(int64_t code) { return {Case::networkFailure, code, {}}; }
    static CloudProviderError modelAccessDenied(std::string model) { return {Case::modelAccessDenied, 0, std::move(model)}; }
    static CloudProviderError authentication() { return {Case::authentication, 0, {}}; }
    static CloudProviderError network() { return {Case::network, 0, {}}; }
    static CloudProviderError invalidResponse() { return {Case::invalidResponse, 0, {}}; }
    static CloudProviderError inputTooLarge() { return {Case::inputTooLarge, 0, {}}; }

    std::string typeName() const override { return "CloudProviderError"; }
    std::string caseName() const override;
    std::vector<std::string> numericPayload() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const CloudProviderError&) const = default;

    Case kase;
    // The status or the code of requestFailed and networkFailure.
    int64_t code;
    // The model of modelAccessDenied.
    std::string model;

private:
    CloudProviderError(Case kase, int64_t code, std::string model) : kase(kase), code(code), model(std::move(model)) {}
};

// URL-loading error codes that messages show.
namespace URLErrorCode {
inline constexpr int64_t unknown = -1;
inline constexpr int64_t cancelled = -999;
inline constexpr int64_t timedOut = -1001;
inline constexpr int64_t cannotFindHost = -1003;
inline constexpr int64_t cannotConnectToHost = -1004;
inline constexpr int64_t networkConnectionLost = -1005;
inline constexpr int64_t dnsLookupFailed = -1006;
inline constexpr int64_t notConnectedToInternet = -1009;
inline constexpr int64_t secureConnectionFailed = -1200;
inline constexpr int64_t serverCertificateHasBadDate = -1201;
inline constexpr int64_t serverCertificateUntrusted = -1202;
inline constexpr int64_t serverCertificateHasUnknownRoot = -1203;
inline constexpr int64_t serverCertificateNotYetValid = -1204;
} // namespace URLErrorCode

} // namespace morvane

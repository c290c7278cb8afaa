#pragma once

#include "MorvaneCloud/HTTP/CloudHTTP.h"

#include <cstddef>
#include <string>
#include <vector>

namespace morvane {

// The one HTTPS transport, on libcurl: one easy handle per request, driven on
// its own thread once the task is resumed. Only https is spoken; the peer's
// certificate and host name are always verified; no redirect is followed
// (a 3xx is the answer); no cookies, netrc, cache or verbose output; proxy
// variables of the environment are honoured and the tunnel is verified too.
// Curl results become the platform's URL-loading error codes
// (CloudProviderError::networkFailure). Nothing about a request, its headers
// or curl's error text is ever logged or put into an error.
class URLSessionCloudHTTP final : public CloudHTTPTransport {
public:
    struct Options {
        // Trust only this CA bundle instead of the system's (tests).
        std::string caFile;
        // CURLOPT_CONNECT_TO entries such as "api.openai.com:443:127.0.0.1:8443"
        // (tests); when given, proxies are bypassed. URL, Host, SNI, headers
        // and body stay the production ones.
        std::vector<std::string> connectTo;
        // An answer body above this size ends the transfer with
        // CloudProviderError::invalidResponse.
        size_t maximumResponseBytes = 64 * 1024 * 1024;
    };

    explicit URLSessionCloudHTTP(ResponseWait wait) : URLSessionCloudHTTP(wait, Options{}) {}
    URLSessionCloudHTTP(ResponseWait wait, Options options);

    std::shared_ptr<CloudHTTPTask> task(const CloudHTTPRequest& request, Completion completion) override;

private:
    ResponseWait wait_;
    Options options_;
};

} // namespace morvane

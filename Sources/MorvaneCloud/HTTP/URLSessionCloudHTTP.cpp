/*
 * Runs each HTTPS request as a libcurl transfer on a thread of its own. URLSessionCloudHTTP hands
 * out an unstarted CurlTask, resume() starts its thread, and perform() drives one easy handle
 * inside a private multi handle until it finishes, then builds a CloudHTTPResponse or throws a
 * CloudProviderError. The completion gets either the response or the captured exception, on the
 * transfer thread. cancel() reaches that thread through an atomic flag and a wakeup of the multi
 * handle, which the task's mutex guards.
 */
#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"

#include <curl/curl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace morvane {

namespace {

void initializeCurlOnce() {
    static std::once_flag once;
    // curl_global_init is called once per process; std::call_once leaves the flag unset when the
    // lambda throws, so the next URLSessionCloudHTTP built tries the initialisation again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl is unavailable");
    });
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Strips spaces and tabs in front, and also CR and LF behind, because each header line curl hands
// over still ends in CRLF.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// Needs the easy handle still alive, since the connect and certificate cases ask it for detail.
int64_t urlErrorCode(CURLcode result, CURL* handle) {
    namespace C = URLErrorCode;
    switch (result) {
    case CURLE_OPERATION_TIMEDOUT: return C::timedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST: return C::cannotFindHost;
    case CURLE_COULDNT_CONNECT: {
        long osError = 0;
        curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osError);
        // ENETUNREACH from the socket means there is no route to any network, told apart from a
        // host that refused or did not answer.
        return osError == ENETUNREACH ? C::notConnectedToInternet : C::cannotConnectToHost;
    }
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM: return C::networkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR: return C::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        curl_easy_getinfo(handle, CURLINFO_SSL_VERIFYRESULT, &verify);
        switch (verify) {
        case X509_V_ERR_CERT_HAS_EXPIRED: return C::serverCertificateHasBadDate;
        case X509_V_ERR_CERT_NOT_YET_VALID: return C::serverCertificateNotYetValid;
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return C::serverCertificateHasUnknownRoot;
        default: return C::serverCertificateUntrusted;
        }
    }
    case CURLE_ABORTED_BY_CALLBACK: return C::cancelled;
    default: return C::unknown;
    }
}

long wholeSecondsAtLeastOne(double seconds) {
    if (!(seconds > 1)) return 1;
    if (seconds > 1e9) return 1000000000L;
    return static_cast<long>(std::ceil(seconds));
}

long milliseconds(double seconds) {
    if (!(seconds > 0.001)) return 1;
    if (seconds > 1e9) return 1000000000L * 1000L;
    return static_cast<long>(std::ceil(seconds * 1000));
}

// One transfer. The thread starts on resume(); cancel() stops a running
// transfer within one poll round by waking the multi handle.
class CurlTask final : public CloudHTTPTask, public std::enable_shared_from_this<CurlTask> {
public:
    CurlTask(CloudHTTPRequest request, CloudHTTPTransport::Completion completion, ResponseWait wait,
             const URLSessionCloudHTTP::Options& options)
        : request_(std::move(request)), completion_(std::move(completion)), wait_(wait), options_(options) {}

    // The completion may drop the last reference on the transfer thread itself, which cannot join
    // itself, so it detaches there; from any other thread the transfer is cancelled and awaited
    // before its fields go away.
    ~CurlTask() override {
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                cancel();
                thread_.join();
            }
        }
    }

    void resume() override {
        std::lock_guard lock(mutex_);
        // A second resume() does nothing, so the thread is started at most once.
        if (started_) return;
        started_ = true;
        thread_ = std::thread([this] { run(); });
    }

    void cancel() override {
        // Set before taking the lock, so a transfer that has not yet published multi_ still sees
        // the flag at the top of its loop.
        cancelled_ = true;
        std::lock_guard lock(mutex_);
        // The wakeup ends curl_multi_poll early, so the flag is seen without waiting out the
        // one-second poll.
        if (multi_) curl_multi_wakeup(multi_);
    }

private:
    // Returning fewer bytes than given makes curl stop with a write error, and tooLarge_ records
    // why. With the 64 MiB default, a 16-byte chunk that arrives when 10 bytes of room remain is
    // refused whole.
    static size_t onBody(char* data, size_t size, size_t count, void* context) {
        auto* task = static_cast<CurlTask*>(context);
        const size_t length = size * count;
        if (task->body_.size() + length > task->options_.maximumResponseBytes) {
            task->tooLarge_ = true;
            return 0;
        }
        task->body_.append(data, length);
        return length;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* context) {
        auto* task = static_cast<CurlTask*>(context);
        const size_t length = size * count;
        const std::string_view line(data, length);
        // A new status line starts the headers of another answer (a 100
        // Continue or a proxy's CONNECT answer); only the last one counts.
        if (line.substr(0, 5) == "HTTP/") {
            task->requestID_.reset();
            task->apiStatus_.reset();
            return length;
        }
        // Lines without a colon, such as the blank line that closes the headers, are passed over,
        // and curl still needs the full length back or it stops.
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return length;
        const auto name = trimmed(line.substr(0, colon));
        const auto value = std::string(trimmed(line.substr(colon + 1)));
        // A repeated header keeps its last value.
        if (equalsIgnoringCase(name, "x-request-id")) task->requestID_ = value;
        if (equalsIgnoringCase(name, "x-api-status-code")) task->apiStatus_ = value;
        return length;
    }

    // A nonzero answer makes curl abort with CURLE_ABORTED_BY_CALLBACK.
    static int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<CurlTask*>(context)->cancelled_ ? 1 : 0;
    }

    void run() {
        CloudHTTPTransport::Result result;
        // An exception leaving the thread would end the process, so it reaches the completion as
        // an exception_ptr instead.
        try {
            result = perform();
        } catch (...) {
            result = std::current_exception();
        }
        // Moved to a local first, so that if the call drops the last reference to the task, the
        // callable stays alive until it returns.
        auto completion = std::move(completion_);
        completion(std::move(result));
    }

    CloudHTTPTransport::Result perform() {
        CURL* handle = curl_easy_init();
        CURLM* multi = curl_multi_init();
        curl_slist* headers = nullptr;
        // Holds references to the locals, so it frees whatever they point at on every exit,
        // including the header list after later appends.
        struct Cleanup {
            CURL*& handle;
            CURLM*& multi;
            curl_slist*& headers;
            CurlTask& task;
            ~Cleanup() {
                {
                    // Cleared under the lock before the multi handle is freed, so a concurrent
                    // cancel() never wakes a freed handle.
                    std::lock_guard lock(task.mutex_);
                    task.multi_ = nullptr;
                }
                // The easy handle must leave the multi handle before either of them is cleaned up.
                if (multi && handle) curl_multi_remove_handle(multi, handle);
                if (handle) curl_easy_cleanup(handle);
                if (multi) curl_multi_cleanup(multi);
                curl_slist_free_all(headers);
            }
        } cleanup{handle, multi, headers, *this};
        if (!handle || !multi) throw CloudProviderError::network();

        for (const auto& [name, value] : request_.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
        // No waiting for "100 Continue" before a large body.
        headers = curl_slist_append(headers, "Expect:");

        curl_easy_setopt(handle, CURLOPT_URL, request_.url.c_str());
        // Only https is allowed, both for the URL and for any redirect target.
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
        // Stops curl from using signals, which is needed while several threads run transfers.
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        if (!options_.caFile.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, options_.caFile.c_str());
        // Curl reads this list during the transfer, so its holder frees it only when perform()
        // returns.
        curl_slist* connectTo = nullptr;
        struct ConnectToCleanup {
            curl_slist*& list;
            ~ConnectToCleanup() { curl_slist_free_all(list); }
        } connectToCleanup{connectTo};
        if (!options_.connectTo.empty()) {
            for (const auto& entry : options_.connectTo) connectTo = curl_slist_append(connectTo, entry.c_str());
            curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
            curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
        }

        // Any method other than GET or POST is sent as a custom request.
        if (request_.method == "GET") {
            curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        } else if (request_.method == "POST") {
            curl_easy_setopt(handle, CURLOPT_POST, 1L);
        } else {
            curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
        }
        if (request_.body) {
            // POSTFIELDS switches curl to POST, so a GET that carries a body names its method
            // again.
            if (request_.method == "GET") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "GET");
            // Curl does not copy POSTFIELDS; the body stays alive in request_ for the whole
            // transfer.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request_.body->data());
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->size()));
        } else if (request_.method == "POST") {
            // Without an empty body, curl's default read callback would take the POST body from
            // standard input.
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        }

        // The whole request may take the resource wait; the connection and
        // every stretch without a byte moving may take the request's own.
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, milliseconds(wait_.resourceSeconds));
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request_.timeoutSeconds));
        // If fewer than 1 byte per second moves over the LOW_SPEED_TIME seconds, curl aborts with
        // a timeout. A request wait of 30.2 s becomes 31 s here and a 30200 ms connect limit.
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, wholeSecondsAtLeastOne(request_.timeoutSeconds));

        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CurlTask::onBody);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &CurlTask::onHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlTask::onProgress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
        // This turns on the progress callback, which is how a cancellation reaches curl.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

        if (curl_multi_add_handle(multi, handle) != CURLM_OK) throw CloudProviderError::network();
        {
            std::lock_guard lock(mutex_);
            multi_ = multi;
        }

        CURLcode outcome = CURLE_OK;
        bool done = false;
        // Each round checks for cancellation, lets curl move data, and collects the done message;
        // otherwise it waits up to a second for activity or a wakeup.
        while (!done) {
            if (cancelled_) throw CloudProviderError::networkFailure(URLErrorCode::cancelled);
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) throw CloudProviderError::network();
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    outcome = message->data.result;
                    done = true;
                }
            }
            if (done) break;
            if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) throw CloudProviderError::network();
        }

        // A refused oversize body and a cancellation both show up as curl errors, so their own
        // causes are checked before the CURLcode is mapped.
        if (tooLarge_) throw CloudProviderError::invalidResponse();
        if (cancelled_) throw CloudProviderError::networkFailure(URLErrorCode::cancelled);
        if (outcome != CURLE_OK) throw CloudProviderError::networkFailure(urlErrorCode(outcome, handle));

        long status = 0;
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
        // A zero status means no HTTP answer was read.
        if (status <= 0) throw CloudProviderError::network();
        return CloudHTTPResponse{status, std::move(body_), std::move(requestID_), std::move(apiStatus_)};
    }

    CloudHTTPRequest request_;
    CloudHTTPTransport::Completion completion_;
    ResponseWait wait_;
    URLSessionCloudHTTP::Options options_;

    // Atomic because cancel() writes it from another thread while the transfer thread reads it.
    std::atomic<bool> cancelled_{false};
    bool tooLarge_ = false;
    std::string body_;
    std::optional<std::string> requestID_;
    std::optional<std::string> apiStatus_;

    std::mutex mutex_;
    bool started_ = false;
    CURLM* multi_ = nullptr;
    std::thread thread_;
};

} // namespace

URLSessionCloudHTTP::URLSessionCloudHTTP(ResponseWait wait, Options options) : wait_(wait), options_(std::move(options)) {
    initializeCurlOnce();
}

std::shared_ptr<CloudHTTPTask> URLSessionCloudHTTP::task(const CloudHTTPRequest& request, Completion completion) {
    // The task comes back unstarted, and nothing touches the network until resume().
    return std::make_shared<CurlTask>(request, std::move(completion), wait_, options_);
}

} // namespace morvane

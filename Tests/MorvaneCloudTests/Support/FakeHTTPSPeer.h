#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

// A throw-away CA and a server certificate for api.openai.com,
// openspeech.bytedance.com and
// 127.0.0.1 signed by it, plus a second CA that signed nothing the peer
// shows. Made once per test process by the openssl command line.
struct TestCertificates {
    std::filesystem::path caFile;
    std::filesystem::path otherCAFile;
    std::filesystem::path certificateFile;
    std::filesystem::path keyFile;

    static const TestCertificates& shared();
};

// Real HTTPS on 127.0.0.1 with a port of its own. Every request is recorded
// before its handler runs; handlers may hold a request until release().
class FakeHTTPSPeer {
public:
    struct Recorded {
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    FakeHTTPSPeer();
    ~FakeHTTPSPeer();
    FakeHTTPSPeer(const FakeHTTPSPeer&) = delete;
    FakeHTTPSPeer& operator=(const FakeHTTPSPeer&) = delete;

    int port() const { return port_; }
    // The curl connect-to entry that sends api.openai.com:443 here.
    std::string connectTo() const;
    // The same for the Doubao speech host.
    std::string doubaoConnectTo() const;

    void on(const std::string& method, const std::string& path, Handler handler);
    std::vector<Recorded> requests();
    size_t hits(const std::string& path);
    // Waits (bounded) until `count` requests have arrived.
    bool waitForRequests(size_t count, std::chrono::seconds limit = std::chrono::seconds(60));
    // Blocks the calling handler until release(); past the bound it fails
    // the test and lets the handler go on.
    void hold(std::chrono::seconds limit = std::chrono::seconds(120));
    void release();

private:
    httplib::SSLServer server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Recorded> requests_;
    bool released_ = false;
};

// A port on 127.0.0.1 where nothing listens.
int closedPort();

} // namespace morvane::test

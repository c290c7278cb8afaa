#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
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
// Shutting the peer down always ends: it lets every held request go and
// waits, bounded, for its listening thread.
class FakeHTTPSPeer {
public:
    struct Recorded {
        std::string method;
        std::string path;
        std::string body;
        httplib::Headers headers;
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // Fails (throws) when it is not listening within `listenWait`;
    // `beforeListening` runs on its thread first (tests of the peer itself).
    explicit FakeHTTPSPeer(std::chrono::seconds listenWait = std::chrono::seconds(60),
                           std::function<void()> beforeListening = {});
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
    // Blocks the calling handler until release(), which the test means to
    // call; past the bound it fails the test and lets the handler go on.
    void hold(std::chrono::seconds limit = std::chrono::seconds(120));
    // Blocks the calling handler, without a word, until release() or the
    // peer's end: for a request the test means never to answer. Past the
    // bound (the longest a test may run) it fails the test.
    void keep(std::chrono::seconds limit = std::chrono::seconds(600));
    void release();

private:
    // Stops the listening thread and joins it; false when it did not end
    // within `limit` (it is then left behind with its server).
    bool shutDown(std::chrono::seconds limit);

    // What the listening thread shares; left behind with it when it does
    // not end.
    struct Listening {
        httplib::SSLServer server;
        std::mutex mutex;
        std::condition_variable ended;
        bool hasEnded = false;
        Listening();
    };

    std::shared_ptr<Listening> listening_;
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

/*
 * Builds the throw-away certificates once per process with the openssl command line, and runs a
 * real TLS server on its own thread and its own loopback port. The constructor binds, starts the
 * thread and polls until the server runs. Handlers registered through on are wrapped so each
 * request is recorded before it runs, and hold and keep park a handler on the flag that release
 * sets. shutDown releases first, stops the server once it runs and waits a bounded time. A thread
 * that does not end is detached, together with the Listening state it shares by pointer.
 */
#include "MorvaneCloudTests/Support/FakeHTTPSPeer.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace morvane::test {

namespace {

void run(const std::string& command) {
    std::string output;
    // stderr is folded into the captured output, so a failing openssl step reports its own message
    // in the exception.
    if (runCommand(command + " 2>&1", &output) != 0) throw std::runtime_error(command + ": " + output);
}

} // namespace

const TestCertificates& TestCertificates::shared() {
    // A function-local static is built once, on first use, even when several test threads ask for
    // it at once.
    static const TestCertificates certificates = [] {
        // Lives as long as the process; the folder is removed by the OS
        // clean-up of the build tree's temporary folder.
        static TemporaryDirectory folder;
        const auto dir = folder.path();
        const std::string d = dir.string();
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        for (const char* name : {"ca", "other-ca"}) {
            run("openssl req -x509 " + ec + " -keyout '" + d + "/" + name + ".key' -out '" + d + "/" + name +
                ".pem' -days 2 -subj '/CN=Kestrove test " + name +
                "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        }
        writeFile(dir / "server.ext", "subjectAltName=DNS:api.openai.com,DNS:openspeech.bytedance.com,IP:127.0.0.1\n"
                                      "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        run("openssl req " + ec + " -keyout '" + d + "/server.key' -out '" + d + "/server.csr' -subj /CN=api.openai.com");
        run("openssl x509 -req -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
            "/ca.key' -CAcreateserial -out '" + d + "/server.pem' -days 1 -extfile '" + d + "/server.ext'");
        return TestCertificates{dir / "ca.pem", dir / "other-ca.pem", dir / "server.pem", dir / "server.key"};
    }();
    return certificates;
}

FakeHTTPSPeer::Listening::Listening()
    : server(TestCertificates::shared().certificateFile.c_str(), TestCertificates::shared().keyFile.c_str()) {}

FakeHTTPSPeer::FakeHTTPSPeer(std::chrono::seconds listenWait, std::function<void()> beforeListening)
    : listening_(std::make_shared<Listening>()) {
    httplib::SSLServer& server = listening_->server;
    // A throwing constructor never runs the destructor, so fail has to stop and join the thread
    // itself before it throws.
    const auto fail = [this](const std::string& why) {
        shutDown(std::chrono::seconds(120));
        throw std::runtime_error(why);
    };
    if (!server.is_valid()) fail("the fake peer has no TLS context");
    // Each connection carries at most one request.
    server.set_keep_alive_max_count(1);
    // Any free loopback port is taken; zero or below means binding failed.
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) fail("the fake peer cannot bind");
    // The thread holds its own share of Listening, not this, so it can keep running with valid
    // state after a detach.
    thread_ = std::thread([listening = listening_, before = std::move(beforeListening)] {
        if (before) before();
        listening->server.listen_after_bind();
        {
            std::lock_guard lock(listening->mutex);
            listening->hasEnded = true;
        }
        listening->ended.notify_all();
    });
    // The server says nothing when it is ready, so this looks; a busy
    // machine may take long, and a peer that never listens fails the test
    // here rather than as a refused connection later.
    const auto deadline = std::chrono::steady_clock::now() + listenWait;
    std::unique_lock lock(listening_->mutex);
    while (!server.is_running()) {
        // hasEnded means listen_after_bind returned without the server ever running, so waiting
        // longer cannot help.
        if (listening_->hasEnded || std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            fail("the fake peer did not start listening on 127.0.0.1:" + std::to_string(port_));
        }
        listening_->ended.wait_for(lock, std::chrono::milliseconds(10));
    }
}

FakeHTTPSPeer::~FakeHTTPSPeer() {
    if (!shutDown(std::chrono::seconds(120))) {
        ADD_FAILURE() << "the fake peer on port " << port_ << " did not stop within 120 s; it is left behind";
    }
}

bool FakeHTTPSPeer::shutDown(std::chrono::seconds limit) {
    // Handlers parked in hold or keep are let go first, so the requests in flight can finish.
    release();
    // When fail runs before the thread has started, there is nothing to stop.
    if (!thread_.joinable()) return true;
    // The server stops only once it runs: a thread that has yet to reach
    // its listening would start it after an early stop and never end.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(listening_->mutex);
    bool stopped = false;
    while (!listening_->hasEnded) {
        // Once only: a second stop would find its socket gone.
        if (!stopped && listening_->server.is_running()) {
            listening_->server.stop();
            stopped = true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            // The thread and its server are abandoned here; the shared Listening keeps them valid,
            // and the caller reports the false result.
            thread_.detach();
            return false;
        }
        listening_->ended.wait_for(lock, std::chrono::milliseconds(10));
    }
    lock.unlock();
    thread_.join();
    return true;
}

// Formatted as host:port:address:port, the shape of a curl connect-to entry.
std::string FakeHTTPSPeer::connectTo() const { return "api.openai.com:443:127.0.0.1:" + std::to_string(port_); }

std::string FakeHTTPSPeer::doubaoConnectTo() const {
    return "openspeech.bytedance.com:443:127.0.0.1:" + std::to_string(port_);
}

void FakeHTTPSPeer::on(const std::string& method, const std::string& path, Handler handler) {
    // Recording happens before the handler runs and wakes waitForRequests, so a test sees a
    // request arrive even while its handler is parked in hold or keep.
    auto wrapped = [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(Recorded{request.method, request.path, request.body, request.headers});
        }
        changed_.notify_all();
        handler(request, response);
    };
    // Any method other than GET is served as POST.
    if (method == "GET") {
        listening_->server.Get(path, wrapped);
    } else {
        listening_->server.Post(path, wrapped);
    }
}

std::vector<FakeHTTPSPeer::Recorded> FakeHTTPSPeer::requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t FakeHTTPSPeer::hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    for (const auto& request : requests_) count += request.path == path;
    return count;
}

bool FakeHTTPSPeer::waitForRequests(size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeHTTPSPeer::hold(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // hold and keep wait on the same flag. Once released_ is set it stays set, so every later hold
    // or keep returns at once.
    if (!changed_.wait_for(lock, limit, [&] { return released_; })) {
        // The test meant to let it go and did not: its client would now get
        // an answer it should never have had.
        ADD_FAILURE() << "the fake peer held a request for " << limit.count()
                      << " s and nobody released it; it answers now";
    }
}

void FakeHTTPSPeer::keep(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return released_; })) {
        ADD_FAILURE() << "the fake peer kept a request for " << limit.count() << " s; it answers now";
    }
}

void FakeHTTPSPeer::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    changed_.notify_all();
}

int closedPort() {
    // Binding to port 0 lets the system choose a free loopback port; closing the socket at once
    // leaves nothing listening there.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

} // namespace morvane::test

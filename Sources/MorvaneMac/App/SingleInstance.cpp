#include "MorvaneMac/App/SingleInstance.h"

#include "MorvaneMac/App/CommandLineActions.h"
#include "MorvaneMac/App/LaunchProject.h"
#include "MorvaneCore/Foundation/FileSystem.h"

#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// A request is the package paths, one a line, ended by an empty line: a bare
// "\n" asks only to raise the window. The answer is one byte (`taken`,
// `ending`), or `refusal` and the reason; the holder closes the connection
// after it.

namespace morvane {
namespace {

using Paths = std::vector<std::filesystem::path>;
using Steady = std::chrono::steady_clock;

void warn(const std::string& text) { CommandLineActions::writeLine(STDERR_FILENO, text); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool isOurSocket(const struct stat& status) { return S_ISSOCK(status.st_mode) && status.st_uid == ::geteuid(); }

std::optional<sockaddr_un> addressOf(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// A connected descriptor, or -1 when nobody listens at `address`; `busy` is
// set when someone listens but has no room for another connection.
int connectTo(const sockaddr_un& address, bool* busy = nullptr) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (busy) *busy = errno == EAGAIN;
    ::close(fd);
    return -1;
}

// Waits for `events` on `fd` until `deadline`; true when they (or a hang-up,
// which the next call reports) came.
bool waitFor(int fd, short events, Steady::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The request for `arguments`: the first opens only the first package, so
// only that one travels. None when its path cannot be written as a line.
std::optional<std::string> requestFor(const std::vector<std::string>& arguments) {
    std::string request;
    if (const auto package = LaunchProject::urlFromArguments(arguments)) {
        const std::string path = package->string();
        if (path.find('\n') != std::string::npos) return std::nullopt;
        request = path + "\n";
    }
    return request + "\n";
}

// A refusal's reason as the holder gave it, made fit for one line.
std::string reasonIn(std::string_view answer) {
    std::string reason(answer.substr(0, std::min<size_t>(answer.find('\n'), 200)));
    for (char& c : reason) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return reason.empty() ? "no reason given" : reason;
}

struct Asked {
    enum Outcome {
        // Nobody answered there (no socket, none listening, or the holder
        // went away before its answer).
        nobody,
        taken,
        refused,
        // The holder is quitting.
        ending,
        // Connected, but no answer in time.
        silent,
        // Someone is there, but the request cannot be written.
        unsendable,
    };
    Outcome outcome = nobody;
    // `refused`: the reason; `nobody`: why the socket cannot be used, when
    // that is why.
    std::string detail;
};

Asked ask(const std::filesystem::path& socket, const std::optional<std::string>& request,
          Steady::time_point deadline) {
    struct stat status {};
    if (::lstat(socket.c_str(), &status) != 0) return {};
    // A link could lead to anyone's socket.
    if (!isOurSocket(status)) return {Asked::nobody, socket.string() + " is not a socket of this user"};
    const auto address = addressOf(socket);
    if (!address) return {Asked::nobody, "the socket path " + socket.string() + " is too long"};
    const FileDescriptor fd(connectTo(*address));
    if (fd.get() < 0) return {};
    if (!request) return {Asked::unsendable, {}};

    size_t sent = 0;
    while (sent < request->size()) {
        const ssize_t n = ::send(fd.get(), request->data() + sent, request->size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd.get(), POLLOUT, deadline)) return {Asked::silent, {}};
        } else {
            return {};
        }
    }
    std::string answer;
    for (;;) {
        int flags = 0;
        if (!waitFor(fd.get(), POLLIN, deadline)) {
            if (!answer.empty()) break;
            // Giving up: from here on the holder cannot send its answer, so
            // it hands nothing on; one that came in the meantime still counts.
            ::shutdown(fd.get(), SHUT_RD);
            flags = MSG_DONTWAIT;
        }
        char buffer[512];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, flags);
        if (flags && n <= 0) return {Asked::silent, {}};
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
        // Only a refusal has more to read: its reason, up to the close.
        if (answer[0] != SingleInstance::refusal || answer.size() > 4096) break;
    }
    if (answer.empty()) return {};
    switch (answer[0]) {
    case SingleInstance::taken: return {Asked::taken, {}};
    case SingleInstance::ending: return {Asked::ending, {}};
    case SingleInstance::refusal: return {Asked::refused, reasonIn(std::string_view(answer).substr(1))};
    default: return {};
    }
}

// The packages of one complete request, refusals reported; false, with the
// reason for the later launch, when it named paths and none may pass.
bool acceptedPaths(std::string_view request, Paths& paths, std::string& reason) {
    bool named = false;
    while (!request.empty()) {
        const size_t end = std::min(request.find('\n'), request.size());
        const std::string_view line = request.substr(0, end);
        request.remove_prefix(std::min(end + 1, request.size()));
        if (line.empty()) continue;
        named = true;
        const std::filesystem::path path{std::string(line)};
        // A NUL would cut the path short where the file system reads it.
        if (line.find('\0') != std::string_view::npos || !path.is_absolute()) {
            warn("ignored a path from a later launch that is not absolute");
            reason = "not an absolute path";
        } else if (!LaunchProject::isPackage(path)) {
            warn("ignored a path from a later launch that is not a .morvane package");
            reason = "not a .morvane package";
        } else {
            paths.push_back(path);
        }
    }
    return !named || !paths.empty();
}

} // namespace

// The holder's side: a thread that accepts, reads and answers requests, so
// neither a slow start, a busy interface thread nor a peer that never
// finishes holds a later launch. Packages go to the interface thread only
// once `deliver` was called, and only after their launch had its answer.
struct SingleInstance::Server {
    int listener = -1;
    // Wakes the thread for the stop.
    int wake = -1;
    // The socket file made here: the only one to remove at the end.
    struct stat made {};
    std::thread thread;

    std::mutex mutex;
    bool stopping = false;
    bool ending = false;
    bool delivering = false;
    // The last package asked for before delivery began. Raising before the
    // window exists is nothing: it comes up active anyway.
    std::optional<Paths> early;

    // The thread's own.
    struct Connection {
        int fd;
        Steady::time_point deadline;
        std::string received;
    };
    std::vector<Connection> connections;
    // Out of descriptors: no accepting until then.
    std::optional<Steady::time_point> resting;
    // Said once each time the descriptors run out.
    bool saidOutOfDescriptors = false;

    ~Server() {
        for (const auto& connection : connections) ::close(connection.fd);
        if (listener >= 0) ::close(listener);
        if (wake >= 0) ::close(wake);
    }

    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
    }

    // True when all of it reached the later launch while it still listened.
    static bool answer(Connection& connection, std::string_view bytes) {
        // A fresh connection has room for a short answer; a peer that does
        // not read it is not waited for.
        ssize_t sent = 0;
        do {
            sent = ::send(connection.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        ::close(std::exchange(connection.fd, -1));
        return sent == static_cast<ssize_t>(bytes.size());
    }

    void run(SingleInstance* owner);
    void accept();
    void read(Connection& connection, SingleInstance* owner);
    void decide(Connection& connection, std::string_view request, SingleInstance* owner);
};

void SingleInstance::Server::run(SingleInstance* owner) {
    std::vector<pollfd> watched;
    for (;;) {
        const auto now = Steady::now();
        if (resting && now >= *resting) resting.reset();
        // A resting listener is left out: its waiting connection would wake
        // the poll at once, again and again.
        watched.assign({{resting ? -1 : listener, POLLIN, 0}, {wake, POLLIN, 0}});
        int timeout = -1;
        const auto until = [&](Steady::time_point at) {
            const auto left =
                std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(at - now).count());
            timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
        };
        if (resting) until(*resting);
        for (const auto& connection : connections) {
            watched.push_back({connection.fd, POLLIN, 0});
            until(connection.deadline);
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) return;
        if (watched[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto got = ::read(wake, &count, sizeof count);
        }
        {
            const std::lock_guard lock(mutex);
            if (stopping) return;
        }
        const auto later = Steady::now();
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& connection = connections[i];
            if (watched[i + 2].revents) read(connection, owner);
            // It had its time to send a whole request.
            if (connection.fd >= 0 && later >= connection.deadline) ::close(std::exchange(connection.fd, -1));
        }
        std::erase_if(connections, [](const Connection& c) { return c.fd < 0; });
        if (watched[0].revents & POLLIN) accept();
    }
}

void SingleInstance::Server::accept() {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return;
            // Out of descriptors, which is said even when nobody waits to be
            // accepted.
            pollfd pending{listener, POLLIN, 0};
            if (::poll(&pending, 1, 0) != 1) return;
            // The oldest connection makes room, else the thread rests a
            // while and tries again.
            if (!connections.empty()) {
                ::close(connections.front().fd);
                connections.erase(connections.begin());
                continue;
            }
            if (!std::exchange(saidOutOfDescriptors, true)) {
                warn(std::string("cannot take a later launch's connection for now (") + std::strerror(error) +
                     "); trying again shortly");
            }
            resting = Steady::now() + descriptorRest;
            return;
        }
        saidOutOfDescriptors = false;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            warn("refused a request from another user");
            ::close(fd);
            continue;
        }
        // Peers that hold connections open cannot crowd out the next launch.
        if (connections.size() >= maximumConnections) {
            ::close(connections.front().fd);
            connections.erase(connections.begin());
        }
        connections.push_back({fd, Steady::now() + requestTime, {}});
    }
}

void SingleInstance::Server::read(Connection& connection, SingleInstance* owner) {
    char buffer[64 * 1024];
    while (connection.received.size() <= static_cast<size_t>(maximumRequest)) {
        const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            connection.received.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Gone before its answer: nobody to take a package from.
        ::close(std::exchange(connection.fd, -1));
        return;
    }
    const std::string& received = connection.received;
    const size_t end = received.starts_with('\n') ? 0 : received.find("\n\n");
    const auto limit = static_cast<size_t>(maximumRequest);
    if ((end == std::string::npos && received.size() > limit) || (end != std::string::npos && end >= limit)) {
        warn("ignored a request over 1 MiB from a later launch");
        ::close(std::exchange(connection.fd, -1));
        return;
    }
    if (end == std::string::npos) return;
    const std::string request = received.substr(0, end + 1);
    connection.received.clear();
    decide(connection, request, owner);
}

void SingleInstance::Server::decide(Connection& connection, std::string_view request, SingleInstance* owner) {
    Paths paths;
    std::string reason;
    if (!acceptedPaths(request, paths, reason)) {
        answer(connection, std::string(1, refusal) + reason + "\n");
        return;
    }
    bool quitting = false;
    {
        const std::lock_guard lock(mutex);
        quitting = ending;
    }
    if (quitting) {
        answer(connection, std::string_view(&SingleInstance::ending, 1));
        return;
    }
    // The launch that does not learn that its package was taken ends with
    // status 1, so its package is not opened.
    if (!answer(connection, std::string_view(&SingleInstance::taken, 1))) return;
    const std::lock_guard lock(mutex);
    // Checked under the lock that `endDelivery` takes: nothing is posted to
    // the interface thread once quitting has begun.
    if (ending) return;
    if (!delivering) {
        if (!paths.empty()) early = std::move(paths);
        return;
    }
    QMetaObject::invokeMethod(
        owner, [owner, paths = std::move(paths)] { owner->hand(paths); }, Qt::QueuedConnection);
}

std::filesystem::path SingleInstance::runtimeFolder() {
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).toStdString();
}

SingleInstance::SingleInstance(std::filesystem::path folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() { close(); }

std::optional<int> SingleInstance::launch(const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds wait, std::chrono::milliseconds endingWait) {
    const auto request = requestFor(arguments);
    const std::string noAnswer = "Kestrove is already running but did not answer within " +
                                 std::to_string(wait.count()) + " ms; not starting a second copy";
    const std::string lineBreak =
        "Kestrove is already running and a package path with a line break cannot be handed to it; "
        "not starting a second copy";
    auto deadline = Steady::now() + wait;
    std::optional<Steady::time_point> endingSince;
    for (;;) {
        // Asked before the lock: whoever answers there is the first, even
        // when the lock file was removed under it.
        const Asked asked = ask(socketPath(), request, deadline);
        switch (asked.outcome) {
        case Asked::taken: return 0;
        case Asked::refused:
            warn("Kestrove is already running and refused the package: " + asked.detail);
            return 1;
        case Asked::unsendable: warn(lineBreak); return 1;
        case Asked::silent: warn(noAnswer); return 1;
        case Asked::ending:
            // It answers, so it is alive: wait on for it to let the lock go.
            if (!endingSince) endingSince = Steady::now();
            if (Steady::now() - *endingSince >= endingWait) {
                warn("Kestrove is already running and has been quitting for more than " +
                     std::to_string(endingWait.count()) + " ms; not starting a second copy");
                return 1;
            }
            deadline = Steady::now() + wait;
            pause();
            continue;
        case Asked::nobody: break;
        }
        switch (claim()) {
        case Claim::refused: return 1;
        case Claim::first:
            if (listen() != Serving::occupied) return std::nullopt;
            release();
            break;
        case Claim::held:
            if (!request) {
                warn(lineBreak);
                return 1;
            }
            if (!asked.detail.empty()) {
                warn(asked.detail + "; Kestrove is already running but cannot be reached");
                return 1;
            }
            break;
        }
        // The holder is starting, ending, or stopped.
        if (Steady::now() >= deadline) {
            warn(noAnswer);
            return 1;
        }
        pause();
    }
}

SingleInstance::Claim SingleInstance::claim() {
    if (lockFile_ >= 0) return Claim::first;
    // Never a lock in the working folder.
    if (!folder_.is_absolute()) {
        warn("no runtime folder for the lock file; set XDG_RUNTIME_DIR");
        return Claim::refused;
    }
    const std::string path = lockPath().string();
    // Each round loses only to a file replaced between its open and its lock.
    for (int round = 0; round < 100; ++round) {
        // A FIFO would block an ordinary open; a link could point anywhere.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            warn(error == ELOOP ? "the lock file " + path + " is a symbolic link; remove it and start again"
                                : "cannot open the lock file " + path + ": " + std::strerror(error));
            return Claim::refused;
        }
        struct stat locked {};
        if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode) || locked.st_uid != ::geteuid()) {
            ::close(fd);
            warn("the lock file " + path + " is not a regular file of this user; remove it and start again");
            return Claim::refused;
        }
        int result = 0;
        do {
            result = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK) return Claim::held;
            warn("cannot lock " + path + ": " + std::strerror(error));
            return Claim::refused;
        }
        // A lock on a file no longer at the path keeps nobody out.
        struct stat there {};
        if (::lstat(path.c_str(), &there) == 0 && sameFile(there, locked)) {
            // The sticky bit keeps the runtime folder's cleaning away.
            if ((locked.st_mode & 07777) != (S_ISVTX | S_IRUSR | S_IWUSR)) ::fchmod(fd, S_ISVTX | S_IRUSR | S_IWUSR);
            lockFile_ = fd;
            return Claim::first;
        }
        ::close(fd);
    }
    warn("the lock file " + path + " keeps being replaced; not starting");
    return Claim::refused;
}

SingleInstance::Serving SingleInstance::listen() {
    assert(lockFile_ >= 0 && "only the lock holder listens");
    if (lockFile_ < 0) return Serving::unreachable;
    if (server_) return Serving::serving;
    const auto path = socketPath();
    const std::string text = path.string();
    const auto address = addressOf(path);
    if (!address) {
        warn("cannot listen on " + text + ": the path is too long");
        return Serving::unreachable;
    }
    struct stat status {};
    if (::lstat(text.c_str(), &status) == 0) {
        if (!isOurSocket(status)) {
            warn(text + " is not a socket of this user; remove it so that later launches can reach this one");
            return Serving::unreachable;
        }
        bool busy = false;
        if (const FileDescriptor probe(connectTo(*address, &busy)); probe.get() >= 0 || busy) return Serving::occupied;
        // Left by a holder that ended without removing it.
        if (::unlink(text.c_str()) != 0 && errno != ENOENT) {
            warn("cannot remove the old socket " + text + ": " + std::strerror(errno));
            return Serving::unreachable;
        }
    }
    auto server = std::make_unique<Server>();
    server->listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    server->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Nobody else may connect, not even before the chmod.
    const mode_t mask = ::umask(0177);
    const bool bound = server->listener >= 0 && server->wake >= 0 &&
                       ::bind(server->listener, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0;
    ::umask(mask);
    if (!bound || ::listen(server->listener, SOMAXCONN) != 0) {
        warn("cannot listen on " + text + ": " + std::strerror(errno));
        return Serving::unreachable;
    }
    // The sticky bit keeps the runtime folder's cleaning away.
    ::chmod(text.c_str(), S_ISVTX | S_IRUSR | S_IWUSR);
    ::lstat(text.c_str(), &server->made);
    server_ = std::move(server);
    server_->thread = std::thread([this] { server_->run(this); });
    return Serving::serving;
}

void SingleInstance::deliver(std::function<void(std::vector<std::filesystem::path>)> take) {
    take_ = std::move(take);
    std::optional<Paths> early;
    if (server_) {
        const std::lock_guard lock(server_->mutex);
        if (server_->ending) take_ = nullptr;
        server_->delivering = true;
        early.swap(server_->early);
    }
    if (early && take_) take_(std::move(*early));
}

void SingleInstance::hand(std::vector<std::filesystem::path> paths) {
    // Quitting began after the launch was answered.
    if (take_) take_(std::move(paths));
}

void SingleInstance::endDelivery() {
    take_ = nullptr;
    if (!server_) return;
    const std::lock_guard lock(server_->mutex);
    server_->ending = true;
}

void SingleInstance::close() {
    if (server_) {
        {
            const std::lock_guard lock(server_->mutex);
            server_->stopping = true;
        }
        server_->signal();
        server_->thread.join();
        // A socket that replaced ours is someone else's.
        struct stat there {};
        if (::lstat(socketPath().c_str(), &there) == 0 && sameFile(there, server_->made)) {
            ::unlink(socketPath().c_str());
        }
        server_.reset();
    }
    release();
}

void SingleInstance::release() {
    if (lockFile_ >= 0) ::close(std::exchange(lockFile_, -1));
}

} // namespace morvane

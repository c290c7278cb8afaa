#include "MorvaneMac/App/SingleInstance.h"

#include "MorvaneMac/App/CommandLineActions.h"
#include "MorvaneMac/App/LaunchProject.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

// A request is the package paths, one a line, ended by an empty line: a bare
// "\n" asks only to raise the window. The answer is one byte, sent once the
// request is taken, before it is acted on, so a dialog the request leads to
// never holds the later launch.

namespace morvane {
namespace {

void warn(const std::string& text) { CommandLineActions::writeLine(STDERR_FILENO, text); }

bool isSocket(const std::filesystem::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

using Steady = std::chrono::steady_clock;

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

// Connects, retrying while the first launch has the lock but is not
// listening yet; -1 when the deadline passes or the path is no socket.
int connectTo(const std::filesystem::path& socket, Steady::time_point deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    if (path.size() >= sizeof(address.sun_path)) {
        warn("the socket path " + path + " is too long; Kestrove is already running but cannot be reached");
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    for (;;) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && !S_ISSOCK(status.st_mode)) {
            warn(path + " is not a socket; Kestrove is already running but cannot be reached");
            return -1;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
        ::close(fd);
        if (Steady::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

std::filesystem::path SingleInstance::runtimeFolder() {
    return QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).toStdString();
}

SingleInstance::SingleInstance(std::filesystem::path folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    close();
    if (lockFile_ >= 0) ::close(lockFile_);
}

void SingleInstance::close() {
    if (!server_) return;
    server_->close();
    delete server_;
    server_ = nullptr;
    // Qt removes the socket it made; whatever is left there now is ours to
    // remove, as the lock is still held.
    if (isSocket(socketPath())) ::unlink(socketPath().c_str());
}

SingleInstance::Claim SingleInstance::claim() {
    if (lockFile_ >= 0) return Claim::first;
    // Never a lock in the working folder.
    if (!folder_.is_absolute()) {
        warn("no runtime folder for the lock file; set XDG_RUNTIME_DIR");
        return Claim::refused;
    }
    const std::string path = lockPath().string();
    // A FIFO would block an ordinary open; a link could point anywhere.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        warn(error == ELOOP ? "the lock file " + path + " is a symbolic link; remove it and start again"
                            : "cannot open the lock file " + path + ": " + std::strerror(error));
        return Claim::refused;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        warn("the lock file " + path + " is not a regular file of this user; remove it and start again");
        return Claim::refused;
    }
    int locked = 0;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        lockFile_ = fd;
        return Claim::first;
    }
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return Claim::held;
    warn("cannot lock " + path + ": " + std::strerror(error));
    return Claim::refused;
}

bool SingleInstance::listen(std::function<void(std::vector<std::filesystem::path>)> onRequest) {
    assert(lockFile_ >= 0 && "only the lock holder listens");
    if (lockFile_ < 0 || server_) return false;
    onRequest_ = std::move(onRequest);
    const auto path = socketPath();
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            warn(path.string() + " is not a socket; remove it so that later launches can reach this one");
            return false;
        }
        // Left by a holder that ended without closing it: with the lock held
        // here, nobody listens there.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            warn("cannot remove the old socket " + path.string() + ": " + std::strerror(errno));
            return false;
        }
    }
    // Plain options: Qt binds in place and fails on anything in the way
    // (with access options it would bind elsewhere and rename over it).
    server_ = new QLocalServer(this);
    if (!server_->listen(QFile::decodeName(path.c_str()))) {
        warn("cannot listen on " + path.string() + ": " + server_->errorString().toStdString());
        delete server_;
        server_ = nullptr;
        return false;
    }
    // The folder is the user's own already.
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) accept(socket);
    });
    return true;
}

void SingleInstance::accept(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid()) {
        warn("refused a request from another user");
        socket->abort();
        return;
    }
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
        if (socket->state() != QLocalSocket::ConnectedState) return;
        *buffer += socket->readAll();
        const qsizetype end = buffer->startsWith('\n') ? 0 : buffer->indexOf("\n\n");
        if ((end < 0 && buffer->size() > maximumRequest) || end >= maximumRequest) {
            warn("ignored a request over 1 MiB from a later launch");
            buffer->clear();
            socket->abort();
            return;
        }
        if (end < 0) return;
        std::vector<std::filesystem::path> paths;
        const bool passOn = acceptedPaths(buffer->left(end + 1), paths);
        buffer->clear();
        socket->write("1", 1);
        socket->disconnectFromServer();
        if (!passOn) return;
        QMetaObject::invokeMethod(
            this, [this, paths = std::move(paths)] { if (onRequest_) onRequest_(paths); }, Qt::QueuedConnection);
    });
}

bool SingleInstance::acceptedPaths(const QByteArray& request, std::vector<std::filesystem::path>& paths) {
    bool named = false;
    for (const QByteArray& line : request.split('\n')) {
        if (line.isEmpty()) continue;
        named = true;
        const std::filesystem::path path(line.toStdString());
        // A NUL would cut the path short where the file system reads it.
        if (line.contains('\0') || !path.is_absolute()) {
            warn("ignored a path from a later launch that is not absolute");
        } else if (!LaunchProject::isPackage(path)) {
            warn("ignored a path from a later launch that is not a .morvane package");
        } else {
            paths.push_back(path);
        }
    }
    return !named || !paths.empty();
}

int SingleInstance::forward(const std::vector<std::string>& arguments, const std::filesystem::path& socket,
                            std::chrono::milliseconds wait) {
    const auto deadline = Steady::now() + wait;
    const std::string noAnswer =
        "Kestrove is already running but did not answer within " + std::to_string(wait.count()) +
        " ms; not starting a second copy";
    // The first opens only the first package, so only that one travels.
    std::string request;
    if (const auto package = LaunchProject::urlFromArguments(arguments)) {
        const std::string path = package->string();
        if (path.find('\n') == std::string::npos) request = path + "\n";
    }
    request += "\n";

    const int fd = connectTo(socket, deadline);
    if (fd < 0) {
        if (Steady::now() >= deadline) warn(noAnswer);
        return 1;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd, POLLOUT, deadline))) {
            ::close(fd);
            warn(noAnswer);
            return 1;
        }
    }
    for (;;) {
        if (!waitFor(fd, POLLIN, deadline)) break;
        char answer = 0;
        const ssize_t n = ::recv(fd, &answer, 1, 0);
        if (n == 1) {
            ::close(fd);
            return 0;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        ::close(fd);
        warn("Kestrove is already running but closed the connection without an answer; not starting a second copy");
        return 1;
    }
    ::close(fd);
    warn(noAnswer);
    return 1;
}

} // namespace morvane

#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace morvane {

// One process per user owns the open packages. Who that is, is decided by an
// exclusive lock on "kestrove.lock" in the user's runtime folder, taken before
// any interface exists; the kernel lets go of it when the holder ends, however
// it ends. Only the holder creates or removes "kestrove.socket" beside it, so
// a later launch never takes over the socket of a running first one. A later
// launch hands its packages (none: "bring the window forward") over that
// socket, waits for the one-byte answer and ends.
//
// Every refusal is one line on standard error. Interface thread only, except
// `forward`, which needs no event loop.
class SingleInstance : public QObject {
public:
    enum class Claim {
        // This process holds the lock: it is the first and should listen.
        first,
        // Another process holds it: hand the arguments over with `forward`.
        held,
        // The lock file cannot be used (a link, a FIFO, another user's); the
        // reason is on standard error and nothing should start.
        refused,
    };

    // How long a later launch waits for the first, connecting included.
    static constexpr std::chrono::milliseconds answerTime{2000};
    // The most a request may hold; a larger one is dropped unanswered.
    static constexpr qint64 maximumRequest = 1 << 20;

    // $XDG_RUNTIME_DIR, else the user-only folder Qt falls back to.
    static std::filesystem::path runtimeFolder();

    explicit SingleInstance(std::filesystem::path folder = runtimeFolder());
    // Closes the socket and removes it while the lock is still held, then
    // lets the lock go (which the kernel does anyway when the process ends).
    ~SingleInstance() override;

    std::filesystem::path socketPath() const { return folder_ / "kestrove.socket"; }
    std::filesystem::path lockPath() const { return folder_ / "kestrove.lock"; }

    // Takes the lock without waiting.
    Claim claim();

    // The first instance only (after `claim` answered `first`): replaces a
    // socket left by an ended holder and listens. `onRequest` gets, on the
    // interface thread, the packages of each accepted request (an empty list
    // asks to raise the window); a request with nothing but refused paths is
    // not passed on. False, with a line on standard error, when the socket
    // cannot be made; the process then runs on unreachable.
    bool listen(std::function<void(std::vector<std::filesystem::path>)> onRequest);
    // Stops listening and removes the socket; the lock is kept until the
    // object goes. Call it while the application object still exists.
    void close();

    // A later launch: sends the packages among `arguments` (made absolute) to
    // the first and waits for its answer, at most `wait` in all. Returns the
    // exit status: 0 once answered, 1 (after a line on standard error) when
    // there was no answer in time.
    static int forward(const std::vector<std::string>& arguments, const std::filesystem::path& socket,
                       std::chrono::milliseconds wait = answerTime);

private:
    void accept(QLocalSocket* socket);
    // The packages of one complete request, refusals reported; false when
    // nothing in it may be passed on.
    static bool acceptedPaths(const QByteArray& request, std::vector<std::filesystem::path>& paths);

    std::filesystem::path folder_;
    int lockFile_ = -1;
    QLocalServer* server_ = nullptr;
    std::function<void(std::vector<std::filesystem::path>)> onRequest_;
};

} // namespace morvane

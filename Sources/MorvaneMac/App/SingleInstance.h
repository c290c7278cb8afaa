#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// One process per user owns the open packages. Who that is, is decided by an
// exclusive lock on "kestrove.lock" in the user's runtime folder, taken before
// any interface exists; the kernel lets go of it when the holder ends, however
// it ends. From the moment it holds the lock until it lets go, the holder
// serves "kestrove.socket" beside it on a thread of its own, so a later launch
// is answered while the first is still starting and while it quits. A later
// launch hands its package (none: "bring the window forward") over that
// socket, waits for the answer and ends; when nobody answers and the lock is
// free, it becomes the first itself.
//
// The lock alone does not make a holder: a lock file removed or replaced by a
// cleaner would let a second process lock a new file. So a launch asks the
// socket before it takes the lock, a holder never removes a socket where a
// process answers, and both files carry the sticky bit that keeps cleaners of
// the runtime folder away.
//
// Every refusal is one line on standard error. Interface thread only.
class SingleInstance : public QObject {
public:
    enum class Claim {
        // This process holds the lock.
        first,
        // Another process holds it.
        held,
        // The lock file cannot be used (a link, a FIFO, another user's); the
        // reason is on standard error and nothing should start.
        refused,
    };

    enum class Serving {
        // Later launches are answered from now on.
        serving,
        // Something else is in the socket's place; the reason is on standard
        // error and this process runs on unreachable.
        unreachable,
        // A process answers at the socket already: it is the one to hand over
        // to, though this process got the lock (a lock file replaced).
        occupied,
    };

    // The first byte of the answer to a request.
    static constexpr char taken = '1';
    // Followed by the reason, one line.
    static constexpr char refusal = '0';
    // The first is quitting: the later launch waits for the lock instead.
    static constexpr char ending = '2';

    // How long a later launch waits for an answer, connecting included.
    static constexpr std::chrono::milliseconds answerTime{2000};
    // How long a later launch waits, in all, for a first that keeps saying
    // it is quitting: its quit joins its work with bounded waits, so one that
    // is still quitting after this is stuck, and the launch must not hang.
    static constexpr std::chrono::milliseconds endingTime{30000};
    // How long a connection may take to send its whole request.
    static constexpr std::chrono::milliseconds requestTime{3000};
    // The most a request may hold; a larger one is dropped unanswered.
    static constexpr std::int64_t maximumRequest = 1 << 20;
    // Connections served at once; a new one beyond them closes the oldest.
    static constexpr std::size_t maximumConnections = 64;
    // Out of descriptors with no connection to close, the serving thread
    // rests this long before it accepts again.
    static constexpr std::chrono::milliseconds descriptorRest{100};

    // $XDG_RUNTIME_DIR, else the user-only folder Qt falls back to.
    static std::filesystem::path runtimeFolder();

    explicit SingleInstance(std::filesystem::path folder = runtimeFolder());
    // `close`.
    ~SingleInstance() override;

    std::filesystem::path socketPath() const { return folder_ / "kestrove.socket"; }
    std::filesystem::path lockPath() const { return folder_ / "kestrove.lock"; }

    // Decides this launch; needs no event loop. No status when this process
    // is the first: it holds the lock and serves later launches already,
    // keeping their package until `deliver`. Otherwise it handed `arguments`
    // to the first and returns the exit status: 0 once taken, 1 (after a line
    // on standard error) when refused, unreachable, or not answered within
    // `wait` by a holder that is still there, or still quitting after
    // `endingWait`. The first takes the package exactly when this is 0: it
    // hands a package on only once its answer has reached this launch, and
    // this launch stops listening before it gives up.
    std::optional<int> launch(const std::vector<std::string>& arguments,
                              std::chrono::milliseconds wait = answerTime,
                              std::chrono::milliseconds endingWait = endingTime);

    // Takes the lock without waiting.
    Claim claim();
    // The holder only: replaces a socket that nobody answers at and serves it.
    Serving listen();

    // Requests from now on go to `take` on the interface thread, first the
    // package that arrived before, if any. Each is handed over only once its
    // later launch has its answer, "taken", which the serving thread gives
    // itself: a busy interface thread holds no later launch, and a dialog a
    // request leads to holds nobody.
    void deliver(std::function<void(std::vector<std::filesystem::path>)> take);
    // Quitting has been accepted: from now on later launches are told to
    // wait for the lock, and requests not yet taken are dropped (their
    // launches were told "taken" before the quit). Idempotent.
    void endDelivery();
    // Stops serving, removes the socket it made and lets the lock go.
    void close();

private:
    struct Server;

    void hand(std::vector<std::filesystem::path> paths);
    void release();

    std::filesystem::path folder_;
    int lockFile_ = -1;
    std::unique_ptr<Server> server_;
    std::function<void(std::vector<std::filesystem::path>)> take_;
};

} // namespace morvane

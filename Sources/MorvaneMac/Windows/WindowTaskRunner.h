#pragma once

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>

namespace morvane {

// How a window task ended. `cancelled` is set only when the window itself
// asked the task to stop and the task then ended with an error, so a window
// tells its own Stop from a failure it must report.
template <class T>
struct TaskOutcome {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool cancelled = false;

    bool succeeded() const { return value.has_value(); }
};

// One background task at a time for one window. The body runs on its own
// thread with its own stop token (visible to the core through TaskContext);
// its outcome is posted back to the window's thread through a queued call on
// the window, so a window that is gone drops it. A second run while one is
// under way is refused. Destroying the runner stops its task and waits for it
// for a bounded time; a body that outlives that wait must own what it uses.
//
// Interface thread only, except for the body.
class WindowTaskRunner {
public:
    explicit WindowTaskRunner(QObject* window, std::chrono::milliseconds joinLimit = std::chrono::seconds(5));
    ~WindowTaskRunner();
    WindowTaskRunner(const WindowTaskRunner&) = delete;
    WindowTaskRunner& operator=(const WindowTaskRunner&) = delete;

    bool isRunning() const { return running_; }

    // Starts `body` unless a task runs (then returns false and does nothing).
    // `done` runs on the window's thread with the outcome.
    template <class T>
    bool run(std::function<T()> body, std::function<void(TaskOutcome<T>)> done) {
        auto outcome = std::make_shared<TaskOutcome<T>>();
        return start(
            [body = std::move(body), outcome] {
                try {
                    if constexpr (std::is_void_v<T>) {
                        body();
                        outcome->value.emplace(true);
                    } else {
                        outcome->value.emplace(body());
                    }
                } catch (...) {
                    outcome->error = std::current_exception();
                }
            },
            [done = std::move(done), outcome](bool stopRequested) {
                outcome->cancelled = stopRequested && outcome->error != nullptr;
                if (done) done(std::move(*outcome));
            });
    }

    // Asks the running task to stop; its outcome still arrives.
    void cancel();

private:
    struct Job;

    bool start(std::function<void()> body, std::function<void(bool stopRequested)> deliver);
    void retire();

    QObject* window_;
    std::chrono::milliseconds joinLimit_;
    std::shared_ptr<Job> job_;
    bool running_ = false;
};

} // namespace morvane

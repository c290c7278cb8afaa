#pragma once

// A forked child for kill tests. The child reports each finished unit of work
// through a pipe, so the test waits for evidence that the child got going, on
// a machine of any speed and load, and then kills it at a moment it draws
// from the time the child's last unit took.

#include "Support/TestSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvane::test {

class ProgressingChild {
public:
    using Report = std::function<void()>;

    // Forks a child that runs `work` with a report to call after each unit
    // and then ends with _exit, so nothing of the test process runs twice.
    // The child dies with the test process.
    explicit ProgressingChild(const std::function<void(const Report&)>& work) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the child");
        pid_ = forkTiedChild();
        if (pid_ < 0) throw std::runtime_error("cannot fork");
        if (pid_ == 0) {
            ::close(ends[0]);
            const int writeEnd = ends[1];
            try {
                work([writeEnd] {
                    const char unit = 1;
                    while (::write(writeEnd, &unit, 1) < 0 && errno == EINTR) {
                    }
                });
            } catch (...) {
            }
            ::_exit(0);
        }
        ::close(ends[1]);
        readEnd_ = ends[0];
        lastReport_ = std::chrono::steady_clock::now();
        lastUnit_ = std::chrono::steady_clock::duration::zero();
    }

    ~ProgressingChild() {
        kill();
        ::close(readEnd_);
    }

    ProgressingChild(const ProgressingChild&) = delete;
    ProgressingChild& operator=(const ProgressingChild&) = delete;

    // Waits until `count` units have been reported in all; false when the
    // child ends or the (generous) limit passes first.
    bool waitForReports(int count, std::chrono::seconds limit = std::chrono::seconds(300)) {
        const auto giveUp = std::chrono::steady_clock::now() + limit;
        while (reports_ < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{readEnd_, POLLIN, 0};
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) return false;
            char units[256];
            const ssize_t read = ::read(readEnd_, units, sizeof units);
            if (read < 0 && errno == EINTR) continue;
            if (read <= 0) return false;
            const auto now = std::chrono::steady_clock::now();
            lastUnit_ = (now - lastReport_) / read;
            lastReport_ = now;
            reports_ += static_cast<int>(read);
        }
        return true;
    }

    int reports() const { return reports_; }

    // Sleeps a random part of the time the last unit took (or up to `atMost`
    // of it), so the kill that follows lands in any phase of the next unit.
    template <typename Random>
    void pauseWithinAUnit(Random& random, double atMost = 1.0) const {
        std::uniform_real_distribution<double> part(0.0, atMost);
        std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(lastUnit_ * part(random)));
    }

    // Kills and reaps the child; once only.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }

private:
    pid_t pid_ = 0;
    int readEnd_ = -1;
    int reports_ = 0;
    std::chrono::steady_clock::time_point lastReport_;
    std::chrono::steady_clock::duration lastUnit_;
};

} // namespace morvane::test

/*
 * Sends each log entry to one process-wide sink. That sink is a syslog sink created lazily on the
 * first write, unless a ScopedSink has installed another. The mutex guards only the lookup and
 * swap of the shared pointer. A write holds its own reference, so a sink replaced mid-write lives
 * until that write returns. Nested ScopedSinks must end in reverse order, since each restores the
 * sink it found.
 */
#include "MorvaneCore/Foundation/LogSink.h"

#include <syslog.h>

#include <mutex>
#include <string>
#include <utility>

namespace morvane {

namespace {

class SystemLogSink final : public LogSink {
public:
    SystemLogSink() { openlog("Morvane", LOG_PID, LOG_USER); }

    void write(std::string_view category, LogLevel level, std::string_view message) override {
        // "[ReviewDiagnostics] project.open POSIXError.2"
        std::string line;
        line.reserve(category.size() + 3 + message.size());
        line.append("[").append(category).append("] ").append(message);
        // The text goes through "%s" so that a '%' in a message is not read as a format.
        syslog(level == LogLevel::error ? LOG_ERR : LOG_INFO, "%s", line.c_str());
    }
};

std::mutex sinkMutex;
std::shared_ptr<LogSink>& installedSink() {
    static std::shared_ptr<LogSink> sink;
    return sink;
}

std::shared_ptr<LogSink> currentSink() {
    std::lock_guard lock(sinkMutex);
    auto& sink = installedSink();
    if (!sink) sink = std::make_shared<SystemLogSink>();
    return sink;
}

} // namespace

namespace Log {

void write(std::string_view category, LogLevel level, std::string_view message) {
    // Written outside the lock: a sink may be slow, and a test sink may log.
    currentSink()->write(category, level, message);
}

ScopedSink::ScopedSink(std::shared_ptr<LogSink> sink) {
    std::lock_guard lock(sinkMutex);
    previous_ = std::exchange(installedSink(), std::move(sink));
}

ScopedSink::~ScopedSink() {
    std::lock_guard lock(sinkMutex);
    installedSink() = std::move(previous_);
}

} // namespace Log

} // namespace morvane

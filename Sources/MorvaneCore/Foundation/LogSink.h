#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace morvane {

enum class LogLevel { info, error };

// Where the program's log entries go: the system log (syslog, ident
// "Morvane", the category as a prefix) unless a test installs its own sink.
// Entries hold only texts that are public by design; private details are
// never handed to a sink.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(std::string_view category, LogLevel level, std::string_view message) = 0;
};

namespace Log {

// Writes one entry to the installed sink. Safe from any thread.
void write(std::string_view category, LogLevel level, std::string_view message);

// Installs `sink` for the scope's lifetime and restores the previous one
// afterwards (tests).
class ScopedSink {
public:
    explicit ScopedSink(std::shared_ptr<LogSink> sink);
    ~ScopedSink();
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    std::shared_ptr<LogSink> previous_;
};

} // namespace Log

} // namespace morvane

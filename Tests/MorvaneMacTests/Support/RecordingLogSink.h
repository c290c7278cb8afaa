/*
 * Keeps log output for tests to read back: each write appends one line of category, a bar and the
 * message, dropping the level. One mutex guards both writing and reading, so loggers on other
 * threads may keep writing.
 */
#pragma once

#include "MorvaneCore/Foundation/LogSink.h"

#include <mutex>
#include <string>
#include <vector>

namespace morvane::test {

// Keeps every log entry as "<category>|<message>".
class RecordingLogSink final : public LogSink {
public:
    void write(std::string_view category, LogLevel, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::string(category) + "|" + std::string(message));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        // Returns a copy, which the caller may read while further writes go on.
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

} // namespace morvane::test

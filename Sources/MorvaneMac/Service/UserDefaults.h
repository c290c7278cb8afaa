#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace morvane {

// One stored preference value. The application's store (QSettings) hands back
// whatever type was written, or text when it was read from a file.
using UserDefaultValue = std::variant<bool, int64_t, double, std::string>;

// The application's preferences, read on every use so that a change made in
// the settings window applies to the next operation without a restart.
// Implementations are safe to call from any thread.
class UserDefaults {
public:
    virtual ~UserDefaults() = default;

    // The stored value, or nothing when the key holds none.
    virtual std::optional<UserDefaultValue> value(const std::string& key) const = 0;
    virtual void set(const std::string& key, UserDefaultValue value) = 0;
    // Removing a key that holds nothing succeeds.
    virtual void remove(const std::string& key) = 0;

    // The key as a Boolean: false when absent. Numbers are true when not
    // zero; text is true for "true", "yes" or a non-zero integer, in any case.
    bool boolean(const std::string& key) const;
    // The key as an integer: nothing when absent. A Boolean counts as 0 or 1,
    // a fractional number is truncated, and text that is not a whole decimal
    // number counts as 0.
    std::optional<int64_t> integer(const std::string& key) const;
};

// Preferences held in memory: for tests and for a process that must not
// touch the creator's settings.
class MemoryUserDefaults final : public UserDefaults {
public:
    MemoryUserDefaults() = default;
    explicit MemoryUserDefaults(std::map<std::string, UserDefaultValue> values) : values_(std::move(values)) {}

    std::optional<UserDefaultValue> value(const std::string& key) const override;
    void set(const std::string& key, UserDefaultValue value) override;
    void remove(const std::string& key) override;

private:
    mutable std::mutex mutex_;
    std::map<std::string, UserDefaultValue> values_;
};

} // namespace morvane

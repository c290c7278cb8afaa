#pragma once

#include "MorvaneMac/Service/UserDefaults.h"

#include <QString>

#include <mutex>

namespace morvane {

// The creator's preferences in QSettings under the organisation and
// application "Morvane" ($XDG_CONFIG_HOME/Morvane/Morvane.conf). Each call
// opens the settings afresh, so any thread may call and a change made by one
// window is what the next read sees.
class QSettingsUserDefaults final : public UserDefaults {
public:
    QSettingsUserDefaults() = default;
    // Another file in the INI format (tests).
    explicit QSettingsUserDefaults(QString file) : file_(std::move(file)) {}

    std::optional<UserDefaultValue> value(const std::string& key) const override;
    void set(const std::string& key, UserDefaultValue value) override;
    void remove(const std::string& key) override;

private:
    QString file_;
    // QSettings objects of one file in one process share a cache; writes are
    // serialised so a read never sees half of one.
    mutable std::mutex mutex_;
};

} // namespace morvane

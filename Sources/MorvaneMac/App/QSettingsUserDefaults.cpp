/*
 * Keeps preferences in QSettings by opening a fresh QSettings under the mutex for each read, write
 * and removal. Reads turn the stored variant back into a bool, 64-bit integer, double or text;
 * writes store each alternative as its Qt counterpart and sync at once.
 */
#include "MorvaneMac/App/QSettingsUserDefaults.h"

#include <QSettings>
#include <QVariant>

#include <memory>

namespace morvane {

namespace {

std::unique_ptr<QSettings> open(const QString& file) {
    // An empty path means the native location for organisation and application "Morvane"; any
    // other path is an INI file.
    if (file.isEmpty()) return std::make_unique<QSettings>("Morvane", "Morvane");
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace

std::optional<UserDefaultValue> QSettingsUserDefaults::value(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto settings = open(file_);
    const QString name = QString::fromStdString(key);
    // A key never set gives nullopt rather than a default value.
    if (!settings->contains(name)) return std::nullopt;
    const QVariant stored = settings->value(name);
    switch (stored.typeId()) {
    case QMetaType::Bool:
        return UserDefaultValue(stored.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return UserDefaultValue(static_cast<int64_t>(stored.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return UserDefaultValue(stored.toDouble());
    default:
        // A value read back from the file is text; the reader decides.
        return UserDefaultValue(stored.toString().toStdString());
    }
}

void QSettingsUserDefaults::set(const std::string& key, UserDefaultValue value) {
    std::lock_guard lock(mutex_);
    const auto settings = open(file_);
    const QString name = QString::fromStdString(key);
    std::visit(
        [&](const auto& stored) {
            using Stored = std::decay_t<decltype(stored)>;
            if constexpr (std::is_same_v<Stored, std::string>) {
                settings->setValue(name, QString::fromStdString(stored));
            } else if constexpr (std::is_same_v<Stored, int64_t>) {
                // Stored as qlonglong so QVariant holds its own 64-bit integer type.
                settings->setValue(name, static_cast<qlonglong>(stored));
            } else {
                settings->setValue(name, stored);
            }
        },
        value);
    // Written out before returning, so the fresh QSettings that the next call opens sees the new
    // value.
    settings->sync();
}

void QSettingsUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    const auto settings = open(file_);
    settings->remove(QString::fromStdString(key));
    settings->sync();
}

} // namespace morvane

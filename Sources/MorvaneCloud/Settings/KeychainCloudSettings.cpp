/*
 * Keeps every cloud setting in one record, stored as a single item of the backing storage and
 * cached after the first load; that load also moves values over from the older layout of one item
 * per setting. Each public call runs inside guarded(), which holds the mutex across load, change
 * and save. guarded() turns any failure into storageUnavailable after dropping the cache. Changes
 * are made on a copy and saved before the cache is replaced.
 */
#include "MorvaneCloud/Settings/KeychainCloudSettings.h"

#include "MorvaneCloud/Settings/KeychainItemStorage.h"
#include "MorvaneCore/Foundation/Base64.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

[[noreturn]] void unavailable() { throw CloudAccessError(CloudAccessError::Case::storageUnavailable); }

std::string encodeRecord(const std::map<std::string, std::string>& values, bool needsLegacyCleanup) {
    nlohmann::ordered_json encodedValues = nlohmann::ordered_json::object();
    // Values come from a std::map, so names are written in sorted order.
    for (const auto& [name, bytes] : values) encodedValues[name] = base64Encode(bytes);
    nlohmann::ordered_json record{
        {"version", 2},
        {"values", std::move(encodedValues)},
        {"needsLegacyCleanup", needsLegacyCleanup},
    };
    return writeJSON(record, JSONWriteOptions{.pretty = false, .sortedKeys = false, .escapeSlash = true});
}

} // namespace

const std::vector<std::string>& KeychainCloudSettings::legacyNames() {
    static const std::vector<std::string> names{"api-key", "consent", "validated-key"};
    return names;
}

KeychainCloudSettings::KeychainCloudSettings() : backing_(std::make_shared<KeychainItemStorage>(service)) {}

KeychainCloudSettings::KeychainCloudSettings(std::shared_ptr<CloudSettingsStorage> backing)
    : backing_(std::move(backing)) {}

KeychainCloudSettings::Record& KeychainCloudSettings::load() {
    if (cached_) return *cached_;
    Record record;
    bool cleanUp = false;
    if (const auto stored = backing_->read(recordAccount)) {
        const nlohmann::json object = parseJSON(*stored);
        // Any other version, a missing field or Base64 that fails to decode makes the whole record
        // unreadable rather than partly loaded.
        if (requiredInt64(object, "version") != 2) unavailable();
        for (const auto& [name, text] : requiredObject(object, "values").items()) {
            auto bytes = base64Decode(requireString(text));
            if (!bytes) unavailable();
            record.values.emplace(name, std::move(*bytes));
        }
        cleanUp = requiredBool(object, "needsLegacyCleanup");
    } else {
        for (const auto& name : legacyNames()) {
            if (auto bytes = backing_->read(name)) record.values.emplace(name, std::move(*bytes));
        }
        // With no older items found, an empty record with the flag off is written, so later loads
        // take the stored-record path.
        cleanUp = !record.values.empty();
        // Written before the older items go, so an interrupted clean-up is
        // resumed by the next load and no value is ever lost between layouts.
        backing_->write(encodeRecord(record.values, cleanUp), recordAccount);
    }
    // Example: only consent existed. The record holding it is written with the flag on, all three
    // older accounts are removed, and the record is written again with the flag off.
    if (cleanUp) {
        for (const auto& name : legacyNames()) backing_->remove(name);
        backing_->write(encodeRecord(record.values, false), recordAccount);
    }
    cached_ = std::move(record);
    return *cached_;
}

void KeychainCloudSettings::save(Record record) {
    backing_->write(encodeRecord(record.values, false), recordAccount);
    cached_ = std::move(record);
}

template <class Body>
auto KeychainCloudSettings::guarded(Body&& body) -> decltype(body()) {
    std::lock_guard lock(mutex_);
    try {
        return body();
    } catch (...) {
        // Dropping the cache makes the next call reload from storage instead of trusting what a
        // failed save left behind.
        cached_.reset();
        unavailable();
    }
}

std::optional<std::string> KeychainCloudSettings::read(const std::string& name) {
    return guarded([&]() -> std::optional<std::string> {
        const Record& record = load();
        const auto found = record.values.find(name);
        if (found == record.values.end()) return std::nullopt;
        return found->second;
    });
}

void KeychainCloudSettings::write(std::string_view bytes, const std::string& name) {
    guarded([&] {
        // load() returns the cached record by reference; working on a copy means the cache changes
        // only after save() has written.
        Record record = load();
        record.values[name] = std::string(bytes);
        save(std::move(record));
    });
}

void KeychainCloudSettings::remove(const std::string& name) {
    guarded([&] {
        Record record = load();
        // Removing a name that is absent writes nothing.
        if (record.values.erase(name) == 0) return;
        save(std::move(record));
    });
}

} // namespace morvane

#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace morvane {

// Every cloud setting in one record kept in one keyring item (service
// "com.morvane.cloud.openai.v1", account "settings-v2"), with the record
// cached in memory after the first load, and the migration from the older
// layout of one item per setting. The record is compact JSON:
// {"version":2,"values":{name: standard Base64 of the bytes},"needsLegacyCleanup":bool}.
//
// One mutex is held around the whole load, change and save of every
// operation; it is taken after CloudAccess's lock, never before. Every failure
// drops the cached record and is reported as storageUnavailable.
class KeychainCloudSettings final : public CloudSettingsStorage {
public:
    static constexpr const char* service = "com.morvane.cloud.openai.v1";
    static constexpr const char* recordAccount = "settings-v2";
    // The accounts of the older layout, in the order they are migrated and removed.
    static const std::vector<std::string>& legacyNames();

    // Over the real keyring.
    KeychainCloudSettings();
    // Over another item layer (tests).
    explicit KeychainCloudSettings(std::shared_ptr<CloudSettingsStorage> backing);

    std::optional<std::string> read(const std::string& name) override;
    void write(std::string_view bytes, const std::string& name) override;
    void remove(const std::string& name) override;

private:
    struct Record {
        std::map<std::string, std::string> values;
        bool needsLegacyCleanup = false;
    };

    // Both need the lock held.
    Record& load();
    void save(Record record);
    template <class Body>
    auto guarded(Body&& body) -> decltype(body());

    std::shared_ptr<CloudSettingsStorage> backing_;
    std::mutex mutex_;
    std::optional<Record> cached_;
};

} // namespace morvane

#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"

#include <string>

namespace morvane {

// The raw keyring layer under KeychainCloudSettings: one Secret Service item
// per setting, found by the attributes "service" (the given service) and
// "account" (the setting name), its secret the setting's bytes. Items are
// stored in the default collection, which belongs to this machine's login
// keyring and is never synchronised. Without a Secret Service, with a locked
// collection or a refused prompt every operation fails with
// CloudAccessError::storageUnavailable; there is no fallback to a file.
class KeychainItemStorage final : public CloudSettingsStorage {
public:
    explicit KeychainItemStorage(std::string service) : service_(std::move(service)) {}

    std::optional<std::string> read(const std::string& name) override;
    // Replaces the item's secret, or adds the item.
    void write(std::string_view bytes, const std::string& name) override;
    void remove(const std::string& name) override;

private:
    std::string service_;
};

} // namespace morvane

#pragma once

#include "MorvaneCloud/Access/CloudAccess.h"

#include <filesystem>
#include <memory>

namespace morvane {

// The revocation marker: a file whose existence says cloud processing was
// denied, whatever the keyring holds. It lives outside the keyring so that a
// denial survives a keyring that cannot be written. The setting name is not
// examined. File-system errors are thrown unchanged (CloudAccess turns them
// into storageUnavailable and disables cloud work).
class FileCloudDenialStorage final : public CloudSettingsStorage {
public:
    // $XDG_DATA_HOME/Morvane/cloud-processing-denied, where an unset or
    // relative XDG_DATA_HOME means ~/.local/share.
    FileCloudDenialStorage();
    explicit FileCloudDenialStorage(std::filesystem::path marker) : marker_(std::move(marker)) {}

    static std::filesystem::path defaultMarker();
    const std::filesystem::path& marker() const { return marker_; }

    // The marker's bytes (any content, even none, counts), or nullopt when
    // there is no file.
    std::optional<std::string> read(const std::string& name) override;
    // Creates the missing folders, then replaces the file atomically.
    void write(std::string_view bytes, const std::string& name) override;
    // Deletes the file; its folders stay.
    void remove(const std::string& name) override;

private:
    std::filesystem::path marker_;
};

// Sends the setting "blocked" to the denial store and every other setting to
// the primary store; results and errors come back unchanged.
class RevocationProtectedSettings final : public CloudSettingsStorage {
public:
    RevocationProtectedSettings(std::shared_ptr<CloudSettingsStorage> primary,
                                std::shared_ptr<CloudSettingsStorage> denial)
        : primary_(std::move(primary)), denial_(std::move(denial)) {}

    std::optional<std::string> read(const std::string& name) override { return route(name).read(name); }
    void write(std::string_view bytes, const std::string& name) override { route(name).write(bytes, name); }
    void remove(const std::string& name) override { route(name).remove(name); }

private:
    CloudSettingsStorage& route(const std::string& name) { return name == "blocked" ? *denial_ : *primary_; }

    std::shared_ptr<CloudSettingsStorage> primary_;
    std::shared_ptr<CloudSettingsStorage> denial_;
};

} // namespace morvane

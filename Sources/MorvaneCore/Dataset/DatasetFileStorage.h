#pragma once

#include "MorvaneCore/Dataset/DatasetModels.h"

#include <filesystem>

namespace morvane {

// One plain file per artifact, named by the artifact's lower-case UUID text,
// directly inside one folder; nothing else is written there.
//
// Every call first checks that the folder's path resolves to itself and is a
// directory, then works relative to a descriptor of that folder opened without
// following links, so a link swapped in after the check is never followed.
class DatasetFileStorage final : public DatasetArtifactStorage {
public:
    // Creates the folder (and its parents) when missing, then checks it.
    explicit DatasetFileStorage(const std::filesystem::path& directory);

    const std::filesystem::path& directory() const { return directory_; }
    // "local-files:" and the folder's absolute path, without a trailing slash.
    std::string storageIdentity() const override;
    void write(std::string_view data, const DatasetArtifactID& id) override;
    std::string read(const DatasetArtifactID& id) override;
    void remove(const DatasetArtifactID& id) override;

private:
    class Folder;
    Folder openFolder() const;

    std::filesystem::path directory_;
};

} // namespace morvane

#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The content of manifest.json.
struct ProjectManifest {
    std::string formatVersion;
    std::string projectID;
    std::string createdAt;
    std::string lastOpenedAt;
    int64_t minimumSchemaVersion = 0;

    bool operator==(const ProjectManifest&) const = default;

    // Pretty-printed with sorted keys: exactly the five keys.
    std::string encoded() const;
    // All five keys required, four strings and one integer; other keys are
    // ignored and the times are not examined. Throws the JSON reader's error.
    static ProjectManifest decode(std::string_view text);
};

} // namespace morvane

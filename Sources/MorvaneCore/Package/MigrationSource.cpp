/*
 * Builds the MigrationSource that looks scripts up among the resources compiled into the program.
 */
#include "MorvaneCore/Package/MigrationSource.h"

#include "MorvaneCore/Foundation/EmbeddedResources.h"

namespace morvane {

MigrationSource embeddedMigrationSource() {
    // The lookup key adds ".sql" to the name: "0001_initial" is found as "0001_initial.sql".
    return [](const std::string& scriptName) -> std::optional<std::string> {
        const auto& resources = embeddedResources();
        auto it = resources.find(scriptName + ".sql");
        if (it == resources.end()) return std::nullopt;
        return std::string(it->second);
    };
}

} // namespace morvane

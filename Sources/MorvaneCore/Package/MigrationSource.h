#pragma once

#include <functional>
#include <optional>
#include <string>

namespace morvane {

// Gives the SQL text of a migration script by its name ("0001_initial"), or
// nothing when the script is missing. The program uses the scripts compiled
// into it; tests inject others.
using MigrationSource = std::function<std::optional<std::string>(const std::string& scriptName)>;

MigrationSource embeddedMigrationSource();

} // namespace morvane

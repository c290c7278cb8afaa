#pragma once

#include <filesystem>

namespace morvane {

class UserDefaults;

// Where file panels start: where a creator keeps things, never the process's
// working folder. A remembered folder that is gone is passed over.
namespace PanelFolders {

// The folder clips were last chosen in.
inline constexpr const char* clipsKey = "Morvane.panels.clipsFolder";
// The folder a project was last created, opened or backed up in.
inline constexpr const char* projectsKey = "Morvane.panels.projectsFolder";

// The last folder used for clips, else the user's Videos folder, else home.
std::filesystem::path clips(const UserDefaults& defaults);
// The last folder used for projects, else Videos, else home.
std::filesystem::path projects(const UserDefaults& defaults);
// An export, or anything else written for one project, starts beside its
// package.
std::filesystem::path besidePackage(const std::filesystem::path& package);
// Remembers under `key` the folder that holds `chosen` (a file, or a package
// folder).
void remember(UserDefaults& defaults, const char* key, const std::filesystem::path& chosen);

} // namespace PanelFolders

} // namespace morvane

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Picks the project package to open from launch arguments or an open-files
// request: the first whose extension, lower-cased, is "morvane". Anything
// else is ignored without a word.
namespace LaunchProject {

inline constexpr const char* packageExtension = "morvane";

// Whether the path's extension, lower-cased, is the package's.
bool isPackage(const std::filesystem::path& candidate);
std::optional<std::filesystem::path> url(const std::vector<std::filesystem::path>& candidates);
// Arguments are paths, a relative one taken against the current directory.
std::optional<std::filesystem::path> urlFromArguments(const std::vector<std::string>& arguments);

} // namespace LaunchProject

} // namespace morvane

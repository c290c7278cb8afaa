/*
 * Picks project packages by name alone, without touching the disk. urlFromArguments turns
 * arguments into absolute, normalised paths, and url returns the first one isPackage accepts, with
 * its trailing separators removed.
 */
#include "MorvaneMac/App/LaunchProject.h"

#include "MorvaneCore/Foundation/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace morvane::LaunchProject {

bool isPackage(const std::filesystem::path& candidate) {
    // A package is a folder, so a shell's completion may end it in "/".
    std::string extension = withoutTrailingSeparators(candidate).extension().string();
    if (extension.empty()) return false;
    // extension() keeps the leading dot. Example: "Talk.MORVANE/" gives ".MORVANE", then
    // "MORVANE", then "morvane", which matches.
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == packageExtension;
}

std::optional<std::filesystem::path> url(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        if (isPackage(candidate)) return withoutTrailingSeparators(candidate);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> urlFromArguments(const std::vector<std::string>& arguments) {
    std::vector<std::filesystem::path> paths;
    for (const auto& argument : arguments) {
        // Empty arguments are skipped. When absolute() fails, the argument is kept as given rather
        // than dropped.
        if (argument.empty()) continue;
        std::error_code error;
        auto absolute = std::filesystem::absolute(argument, error);
        paths.push_back(error ? std::filesystem::path(argument) : absolute.lexically_normal());
    }
    return url(paths);
}

} // namespace morvane::LaunchProject

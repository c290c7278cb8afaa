/*
 * Chooses the folder a file panel opens in, and records the folder the user chose, as a string
 * value in UserDefaults. Each candidate must pass `isFolder`, meaning absolute and an existing
 * directory, before it is used or stored. A failed candidate falls back to Qt's movies location,
 * then to the home folder.
 */
#include "MorvaneMac/Windows/PanelFolders.h"

#include "MorvaneMac/Service/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <system_error>

namespace morvane::PanelFolders {

namespace {

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path read as no folder instead of
    // throwing.
    return path.is_absolute() && std::filesystem::is_directory(path, error);
}

std::filesystem::path videosElseHome() {
    const std::filesystem::path videos =
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)).toStdString();
    if (isFolder(videos)) return videos;
    return QFile::encodeName(QDir::homePath()).toStdString();
}

std::filesystem::path rememberedElseVideos(const UserDefaults& defaults, const char* key) {
    const auto stored = defaults.value(key);
    // A stored value of any type but string is passed over, like a missing one.
    if (stored && std::holds_alternative<std::string>(*stored)) {
        const std::filesystem::path folder = std::get<std::string>(*stored);
        if (isFolder(folder)) return folder;
    }
    return videosElseHome();
}

// The folder that holds `path`, a file or a folder whose path may end in a
// separator.
std::filesystem::path holder(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // lexically_normal keeps a trailing separator, which leaves the filename empty, so it is
    // dropped first. Both /a/b/pkg/ and /a/b/pkg then give /a/b.
    if (!normal.has_filename()) normal = normal.parent_path();
    return normal.parent_path();
}

} // namespace

std::filesystem::path clips(const UserDefaults& defaults) { return rememberedElseVideos(defaults, clipsKey); }

std::filesystem::path projects(const UserDefaults& defaults) { return rememberedElseVideos(defaults, projectsKey); }

std::filesystem::path besidePackage(const std::filesystem::path& package) {
    const auto parent = holder(package);
    return isFolder(parent) ? parent : videosElseHome();
}

void remember(UserDefaults& defaults, const char* key, const std::filesystem::path& chosen) {
    const auto folder = holder(chosen);
    // A relative or missing holder stores nothing, and the previous value stays.
    if (isFolder(folder)) defaults.set(key, folder.string());
}

} // namespace morvane::PanelFolders

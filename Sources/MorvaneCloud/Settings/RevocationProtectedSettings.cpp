/*
 * Finds and handles the one file that marks cloud processing as denied. defaultMarker() picks a
 * path under the user's data folder, and read, write and remove act on that file whatever setting
 * name they get.
 */
#include "MorvaneCloud/Settings/RevocationProtectedSettings.h"

#include "MorvaneCore/Foundation/FileSystem.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace morvane {

namespace {

std::filesystem::path homeDirectory() {
    // A non-empty HOME wins, then the password database, then the root folder.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return "/";
}

} // namespace

std::filesystem::path FileCloudDenialStorage::defaultMarker() {
    std::filesystem::path data;
    // XDG paths must be absolute; a relative value counts as unset.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else {
        data = homeDirectory() / ".local" / "share";
    }
    return data / "Morvane" / "cloud-processing-denied";
}

FileCloudDenialStorage::FileCloudDenialStorage() : marker_(defaultMarker()) {}

std::optional<std::string> FileCloudDenialStorage::read(const std::string&) {
    try {
        return readWholeFile(marker_);
    } catch (const std::filesystem::filesystem_error& error) {
        // Only a missing file means no denial; any other error is rethrown.
        if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw;
    }
}

void FileCloudDenialStorage::write(std::string_view bytes, const std::string&) {
    std::filesystem::create_directories(marker_.parent_path());
    writeFileAtomically(marker_, bytes);
}

void FileCloudDenialStorage::remove(const std::string&) {
    std::error_code error;
    // A file that was already gone counts as success, whether remove() reports it with no error
    // code or with no_such_file_or_directory.
    if (!std::filesystem::remove(marker_, error) && error && error != std::errc::no_such_file_or_directory) {
        throw std::filesystem::filesystem_error("cannot remove the cloud denial marker", marker_, error);
    }
}

} // namespace morvane

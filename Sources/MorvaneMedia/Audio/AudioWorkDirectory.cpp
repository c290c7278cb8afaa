/*
 * Creates a private temporary folder for one operation, writes new files into it and removes it
 * again. The constructor makes the folder from the prefix and a fresh UUID under the temporary
 * directory or a given parent, and sets its mode to exactly 0700. writeFile() adds files with mode
 * 0600 and refuses to overwrite existing ones. The destructor removes the folder and everything in
 * it, ignoring any error.
 */
#include "MorvaneMedia/Audio/AudioWorkDirectory.h"

#include "MorvaneCore/Foundation/Crypto.h"

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

namespace {

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int code) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(code, std::generic_category()));
}

} // namespace

AudioWorkDirectory::AudioWorkDirectory(std::string_view prefix)
    : AudioWorkDirectory(std::filesystem::temp_directory_path(), prefix) {}

AudioWorkDirectory::AudioWorkDirectory(const std::filesystem::path& parent, std::string_view prefix) {
    const std::filesystem::path path = parent / (std::string(prefix) + newUUIDString(UUIDCase::upper));
    // mkdir fails if the name is taken, and path_ is set only once the folder exists.
    if (::mkdir(path.c_str(), 0700) != 0) throwFileError("Cannot create the audio work folder", path, errno);
    path_ = path;
    // The umask may have taken bits away; the folder must be exactly 0700.
    if (::chmod(path_.c_str(), 0700) != 0) {
        // errno is saved before the cleanup, which could change it.
        const int code = errno;
        std::error_code ignored;
        // A constructor that throws gets no destructor call, so the new folder is removed here.
        std::filesystem::remove(path_, ignored);
        throwFileError("Cannot protect the audio work folder", path, code);
    }
}

AudioWorkDirectory::~AudioWorkDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path AudioWorkDirectory::writeFile(const std::string& name, const void* bytes, size_t size) const {
    const std::filesystem::path file = path_ / name;
    // O_EXCL refuses an existing file instead of writing over it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throwFileError("Cannot write the audio file", file, errno);
    const auto* at = static_cast<const uint8_t*>(bytes);
    size_t left = size;
    // Writes until every byte is out and retries interrupted writes. On a real error the code is
    // saved before close, which could change errno.
    while (left > 0) {
        const ssize_t written = ::write(fd, at, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            throwFileError("Cannot write the audio file", file, code);
        }
        at += written;
        left -= static_cast<size_t>(written);
    }
    // An error from close is reported too.
    if (::close(fd) != 0) throwFileError("Cannot write the audio file", file, errno);
    return file;
}

} // namespace morvane

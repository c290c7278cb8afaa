/*
 * Stores each artifact as one file inside a single folder, using POSIX calls. Each of write, read
 * and remove first calls openFolder, which re-checks the folder and returns a descriptor to it.
 * The file operation then works relative to that descriptor through openat or unlinkat, and the
 * Folder value closes the descriptor when the call ends. Failing system calls become
 * std::filesystem::filesystem_error carrying errno, while a refused folder or artifact becomes a
 * DatasetRegistryError case.
 */
#include "MorvaneCore/Dataset/DatasetFileStorage.h"

#include "MorvaneCore/Foundation/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

namespace morvane {

namespace {

// Wraps errno in the generic category, so callers can compare the code with std::errc values.
[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

DatasetRegistryError storageError(DatasetRegistryError::Case kase) { return DatasetRegistryError(kase); }

} // namespace

// A descriptor of the checked folder, closed with the value.
class DatasetFileStorage::Folder {
public:
    // Owns the descriptor; a moved-from Folder holds -1 and closes nothing.
    explicit Folder(int descriptor) : descriptor_(descriptor) {}
    ~Folder() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Folder(Folder&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder& operator=(Folder&&) = delete;
    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

// The path is made absolute and normalised once, so openFolder can compare it with realpath's
// output character for character.
DatasetFileStorage::DatasetFileStorage(const std::filesystem::path& directory)
    : directory_(withoutTrailingSeparators(std::filesystem::absolute(directory).lexically_normal())) {
    std::filesystem::create_directories(directory_);
    openFolder();
}

std::string DatasetFileStorage::storageIdentity() const { return "local-files:" + directory_.string(); }

DatasetFileStorage::Folder DatasetFileStorage::openFolder() const {
    // A folder reached through a symbolic link is refused: its path must be
    // its own resolved path.
    char resolved[PATH_MAX];
    if (!::realpath(directory_.c_str(), resolved)) throwFileError("Cannot resolve folder", directory_, errno);
    // realpath resolves every link along the path, so any link in it makes the strings differ:
    // "/a/b", where "/a" links to "/c", resolves to "/c/b" and is refused.
    if (directory_.string() != resolved) throw storageError(DatasetRegistryError::Case::invalidInput);
    struct stat status {};
    if (::stat(directory_.c_str(), &status) != 0) throwFileError("Cannot read folder", directory_, errno);
    if (!S_ISDIR(status.st_mode)) throw storageError(DatasetRegistryError::Case::invalidInput);
    const int descriptor = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        // Replaced by a link or a file between the check and the open.
        if (errno == ELOOP || errno == ENOTDIR) throw storageError(DatasetRegistryError::Case::invalidInput);
        throwFileError("Cannot open folder", directory_, errno);
    }
    return Folder(descriptor);
}

void DatasetFileStorage::write(std::string_view data, const DatasetArtifactID& id) {
    const Folder folder = openFolder();
    const std::string name = id.text();
    const int file = ::openat(folder.descriptor(), name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file < 0) {
        if (errno == EEXIST) throw storageError(DatasetRegistryError::Case::artifactUnavailable);
        throwFileError("Cannot create artifact", directory_ / name, errno);
    }
    size_t written = 0;
    // write may store fewer bytes than asked, so the loop advances by what each call reports and
    // retries calls interrupted by a signal; empty data leaves an empty file.
    while (written < data.size()) {
        const ssize_t n = ::write(file, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is saved first because close may overwrite it.
            const int error = errno;
            ::close(file);
            throwFileError("Cannot write artifact", directory_ / name, error);
        }
        written += static_cast<size_t>(n);
    }
    if (::close(file) != 0 && errno != EINTR) throwFileError("Cannot write artifact", directory_ / name, errno);
}

std::string DatasetFileStorage::read(const DatasetArtifactID& id) {
    const Folder folder = openFolder();
    const std::string name = id.text();
    // Non-blocking, so a FIFO under the name cannot hang the read; it is
    // refused below as not a regular file.
    const int file = ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        // ELOOP here means the name is a symbolic link, which O_NOFOLLOW refuses to open.
        if (errno == ELOOP) throw storageError(DatasetRegistryError::Case::artifactUnavailable);
        throwFileError("Cannot open artifact", directory_ / name, errno);
    }
    struct Closer {
        int file;
        ~Closer() { ::close(file); }
    } closer{file};
    struct stat status {};
    if (::fstat(file, &status) != 0) throwFileError("Cannot read artifact", directory_ / name, errno);
    if (!S_ISREG(status.st_mode)) throw storageError(DatasetRegistryError::Case::artifactUnavailable);
    std::string bytes;
    char buffer[65536];
    // Reads 64 KiB chunks until read returns 0 at end of file; Closer closes the descriptor on
    // every exit, throwing ones included.
    for (;;) {
        const ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("Cannot read artifact", directory_ / name, errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void DatasetFileStorage::remove(const DatasetArtifactID& id) {
    const Folder folder = openFolder();
    const std::string name = id.text();
    // A missing file counts as already removed, so removing the same id twice succeeds.
    if (::unlinkat(folder.descriptor(), name.c_str(), 0) != 0 && errno != ENOENT) {
        throwFileError("Cannot remove artifact", directory_ / name, errno);
    }
}

} // namespace morvane

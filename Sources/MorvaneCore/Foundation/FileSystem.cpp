/*
 * Path helpers that work on a path's text, and POSIX file operations that report failures as
 * std::filesystem::filesystem_error carrying errno. FileDescriptor closes each descriptor opened
 * here on every exit, throws included. readWholeFile opens without blocking and checks the open
 * descriptor's type before reading; writeFileAtomically writes a uniquely named temporary file
 * beside the destination, flushes it and renames it over the destination, removing the temporary
 * when a step fails. syncDirectory flushes a folder's entries, which the rename itself does not.
 */
#include "MorvaneCore/Foundation/FileSystem.h"

#include "MorvaneCore/Foundation/Crypto.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvane {

namespace {

[[noreturn]] void throwErrno(const char* what, const std::filesystem::path& path, int error) {
    // generic_category lets callers compare the code against std::errc values.
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

} // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path withoutTrailingSeparators(const std::filesystem::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string lastPathComponent(const std::filesystem::path& path) {
    const std::string text = withoutTrailingSeparators(path).string();
    // The root is returned whole, since splitting at its slash would leave an empty name.
    if (text == "/") return text;
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string pathExtension(const std::filesystem::path& path) {
    const std::string name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    // A dot at position 0 is a hidden name such as ".profile" with no extension; "a.tar.gz" gives
    // "gz".
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string lastPathComponentDeletingExtension(const std::filesystem::path& path) {
    const std::string name = lastPathComponent(path);
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::filesystem::path resolvedPath(const std::filesystem::path& path) {
    return withoutTrailingSeparators(std::filesystem::weakly_canonical(std::filesystem::absolute(path)));
}

std::optional<std::filesystem::path> resolvedPathIfPossible(const std::filesystem::path& path) {
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    if (error) return std::nullopt;
    auto resolved = std::filesystem::weakly_canonical(absolute, error);
    if (error) return std::nullopt;
    return withoutTrailingSeparators(resolved);
}

bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    // The added "/" keeps "/a/bc" from counting as inside "/a/b", and keeps the folder itself out.
    const std::string prefix = folder.string() + "/";
    return path.string().compare(0, prefix.size(), prefix) == 0;
}

bool somethingExists(const std::filesystem::path& path) {
    struct stat info;
    // lstat does not follow a final link, so a dangling link counts as present.
    return ::lstat(path.c_str(), &info) == 0;
}

std::string readWholeFile(const std::filesystem::path& path) {
    return readWholeFile(path, std::numeric_limits<size_t>::max());
}

std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes) {
    // Non-blocking open and a type check on the open descriptor: a FIFO or a
    // device swapped in at a path from a package must fail, not block.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.get() < 0) throwErrno("cannot open file", path, errno);
    struct stat info;
    if (::fstat(file.get(), &info) != 0) throwErrno("cannot read file", path, errno);
    // A directory reports EISDIR, any other non-regular type EINVAL.
    if (!S_ISREG(info.st_mode)) throwErrno("not a regular file", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    if (static_cast<uintmax_t>(info.st_size) > maxBytes) throwErrno("file too large", path, EFBIG);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno("cannot read file", path, errno);
        }
        if (n == 0) break;
        // Written as a subtraction so maxBytes of SIZE_MAX cannot overflow; this catches a file
        // that grew after fstat.
        if (static_cast<size_t>(n) > maxBytes - bytes.size()) throwErrno("file too large", path, EFBIG);
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name writes into the current directory.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    uint8_t random[8];
    fillRandomBytes(random, sizeof random);
    // The leading dot and 16 random hex digits give a hidden name unlikely to collide; O_EXCL
    // below fails rather than reuse an existing file.
    const auto temporary = folder / ("." + lastPathComponent(path) + "." + hexLower(random, sizeof random) + ".tmp");
    {
        FileDescriptor file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644)};
        if (file.get() < 0) throwErrno("cannot create file", temporary, errno);
        size_t written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                // errno is saved first because unlink may overwrite it.
                const int error = errno;
                ::unlink(temporary.c_str());
                throwErrno("cannot write file", temporary, error);
            }
            written += static_cast<size_t>(n);
        }
        // Flushing before the rename keeps the new name from pointing at bytes not yet on disk.
        if (::fsync(file.get()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            throwErrno("cannot flush file", temporary, error);
        }
    }
    // The block above has already closed the temporary's descriptor.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno("cannot replace file", path, error);
    }
}

bool createDirectoryIfAbsent(const std::filesystem::path& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    // Any existing entry gives false, whatever its kind; a missing parent is thrown as ENOENT.
    if (errno == EEXIST) return false;
    throwErrno("cannot create directory", path, errno);
}

void syncDirectory(const std::filesystem::path& path) {
    // O_DIRECTORY makes a path that is not a directory fail at open.
    FileDescriptor folder{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.get() < 0) throwErrno("cannot open directory", path, errno);
    if (::fsync(folder.get()) != 0) throwErrno("cannot flush directory", path, errno);
}

RenameOutcome renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // RENAME_NOREPLACE makes the kernel check and move in one step, so nothing can appear at `to`
    // in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return RenameOutcome::renamed;
    if (errno == EEXIST) return RenameOutcome::destinationExists;
    // These mean the flag or the call is not supported here; they are returned, not thrown, so the
    // caller can choose another way.
    if (errno == EINVAL || errno == ENOSYS) return RenameOutcome::unsupported;
    throwErrno("cannot move", to, errno);
}

} // namespace morvane

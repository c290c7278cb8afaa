#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Owns one open file descriptor (or none, -1) and closes it when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }

private:
    int fd_;
};

// The last component of a path, ignoring trailing separators ("a/b/" gives
// "b"), as a file URL names it. The root gives "/".
std::string lastPathComponent(const std::filesystem::path& path);
// The extension of the last component without its dot ("" when none; a name
// that only starts with a dot has none).
std::string pathExtension(const std::filesystem::path& path);
// The last component without its extension.
std::string lastPathComponentDeletingExtension(const std::filesystem::path& path);
// The path without trailing separators (the root stays the root).
std::filesystem::path withoutTrailingSeparators(const std::filesystem::path& path);

// The path made absolute and lexically standard, with every symbolic link in
// the part that exists resolved, and without trailing separators. Throws the
// file system's error.
std::filesystem::path resolvedPath(const std::filesystem::path& path);
// The same, or nothing when the path cannot be resolved.
std::optional<std::filesystem::path> resolvedPathIfPossible(const std::filesystem::path& path);
// True when `path` lies below `folder` (both resolved), not at it.
bool isStrictlyInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when anything (a file, a folder, a dangling link) is at the path.
bool somethingExists(const std::filesystem::path& path);

// Reads the whole regular file with read(2); never memory-maps, so a file
// truncated by someone else cannot crash the reader, and never blocks on a
// FIFO. Errors are std::filesystem errors.
std::string readWholeFile(const std::filesystem::path& path);
// The same, refusing a file of more than `maxBytes` bytes with EFBIG before
// reading it (and while reading it, should it grow meanwhile).
std::string readWholeFile(const std::filesystem::path& path, size_t maxBytes);

// Writes to a temporary file in the same folder, flushes it to disk and
// renames it over the destination, so readers see the old or the new bytes.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

// Creates one directory (never its parents). Returns false when something
// already exists at the path; throws the file system's error otherwise.
bool createDirectoryIfAbsent(const std::filesystem::path& path);

// Flushes a folder's entries (names made, renamed or removed in it) to disk.
void syncDirectory(const std::filesystem::path& path);

enum class RenameOutcome { renamed, destinationExists, unsupported };
// Moves `from` to `to` in one step unless anything (a dangling link
// included) is at `to`; `unsupported` when the file system cannot promise
// that. Other failures are thrown.
RenameOutcome renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace morvane

/*
 * Wraps another inspector and remembers each answer under a standardized absolute path, together
 * with the file stamp read before and after the inner inspection. checkedInspection reads a stamp,
 * then under the mutex either reuses or drops any remembered entry. It runs the inner inspector
 * without the lock, reads the stamp again, and stores the answer only when both stamps match. The
 * generation string changes whenever remembered answers are dropped, so callers can compare
 * readings of it.
 */
#include "MorvaneMedia/Inspection/ReusableMediaInspector.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/SourceRelinkFailure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>

namespace morvane {

namespace {

// Linux has no "local volume" flag; these are the file systems whose files can
// change behind the kernel's back (network, cluster and user-space file
// systems), where a stamp proves nothing.
bool isLocalFileSystem(const struct statfs& fileSystem) {
    switch (static_cast<unsigned long>(fileSystem.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE (sshfs, ntfs-3g, ...)
    case 0x73757245UL: // Coda
    case 0x5346414FUL: // AFS
    case 0x6B414653UL: // kAFS
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
        return false;
    default:
        return true;
    }
}

// Non-file locations are keyed by scheme and path as given. File paths are made absolute, falling
// back to the given path when that fails, then standardized, so two spellings of one path share an
// entry.
std::string cacheKey(const Location& location) {
    if (!location.isFileURL()) return location.scheme + ":" + location.path;
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(location.filePath(), error);
    if (error) path = location.filePath();
    return Location::file(path).standardized().path;
}

} // namespace

std::optional<FileStamp> FileStamp::read(const Location& location) {
    if (!location.isFileURL() || location.path.empty()) return std::nullopt;
    // O_NONBLOCK keeps the open from waiting on a FIFO or device; the S_ISREG check below then
    // refuses such files.
    const int descriptor = ::open(location.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    struct stat status {};
    struct statfs fileSystem {};
    // If either status read fails, the file gets no stamp rather than a partial one.
    const bool readBoth = ::fstat(descriptor, &status) == 0 && ::fstatfs(descriptor, &fileSystem) == 0;
    ::close(descriptor);
    if (!readBoth || !S_ISREG(status.st_mode) || !isLocalFileSystem(fileSystem)) return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<uint64_t>(status.st_dev);
    stamp.inode = static_cast<uint64_t>(status.st_ino);
    stamp.size = static_cast<int64_t>(status.st_size);
    stamp.modifiedSeconds = status.st_mtim.tv_sec;
    stamp.modifiedNanos = status.st_mtim.tv_nsec;
    stamp.changedSeconds = status.st_ctim.tv_sec;
    stamp.changedNanos = status.st_ctim.tv_nsec;
    return stamp;
}

ReusableMediaInspector::ReusableMediaInspector(std::unique_ptr<MediaInspectionClient> inspector)
    : inspector_(std::move(inspector)), generation_(newUUIDString(UUIDCase::upper)) {}

std::string ReusableMediaInspector::generation() const {
    std::lock_guard guard(mutex_);
    return generation_;
}

void ReusableMediaInspector::invalidate() {
    std::lock_guard guard(mutex_);
    entries_.clear();
    renewGeneration();
}

void ReusableMediaInspector::renewGeneration() { generation_ = newUUIDString(UUIDCase::upper); }

SourceClipImport ReusableMediaInspector::inspect(const Location& location, std::stop_token stop) {
    return checkedInspection(location, stop, false);
}

SourceClipImport ReusableMediaInspector::inspectForReuse(const Location& location, std::stop_token stop) {
    return checkedInspection(location, stop, true);
}

SourceClipImport ReusableMediaInspector::checkedInspection(const Location& location, const std::stop_token& stop,
                                                           bool reuse) {
    if (stop.stop_requested()) throw CancellationError();
    const std::string key = cacheKey(location);

    // The stamp is read even when the answer is remembered: a reused answer
    // always rests on the file as it is now.
    const std::optional<FileStamp> before = FileStamp::read(location);
    {
        std::lock_guard guard(mutex_);
        const auto entry = entries_.find(key);
        if (entry != entries_.end()) {
            // An answer is reused only when it was asked for and the stamp read just now equals
            // the remembered one; plain inspect falls through and inspects again.
            if (reuse && before && entry->second.stamp == *before) return entry->second.inspection;
            // Refreshing an entry whose stamp still matches keeps the generation; a changed or
            // unreadable stamp renews it.
            if (!before || entry->second.stamp != *before) renewGeneration();
            // Whatever the inspection gives, the old answer is no longer the
            // file's answer.
            entries_.erase(entry);
        }
    }

    SourceClipImport inspection = inspector_->inspect(location, stop);
    // Checked before caching, so a cancelled run leaves nothing remembered.
    if (stop.stop_requested()) throw CancellationError();

    const std::optional<FileStamp> after = FileStamp::read(location);
    // When no stamp is readable before or after (for example a network file), the answer is
    // returned but never remembered.
    if (!before && !after) return inspection;
    if (before && after && *before == *after) {
        std::lock_guard guard(mutex_);
        // The whole store is emptied rather than one entry evicted: with 256 entries held, the
        // next insert clears them all and leaves one.
        if (entries_.size() >= entryLimit) {
            renewGeneration();
            entries_.clear();
        }
        entries_.insert_or_assign(key, Entry{*after, inspection});
        return inspection;
    }
    // Reached when only one stamp was readable or the two differ, meaning the file changed during
    // the inspection.
    throw SourceRelinkFailure(SourceRelinkFailure::Case::candidateUnavailable);
}

} // namespace morvane

#pragma once

#include "MorvaneCore/Sequence/MediaInspectionClient.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace morvane {

// A file's identity and times as the file system reports them. Two equal
// stamps mean the file has not been replaced, written or had its status
// changed in between.
struct FileStamp {
    // 64 bits: a device number narrowed to 32 bits could make files on two
    // devices look the same.
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedSeconds = 0;
    int64_t modifiedNanos = 0;
    int64_t changedSeconds = 0;
    int64_t changedNanos = 0;
    // Linux has no file generation number in its status record; always 0.
    uint32_t generation = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of a regular file on a local file system, read through one
    // descriptor so the file and file-system records describe the same file.
    // Nothing for anything else (not a file location, cannot be opened, a
    // directory or device, a network or FUSE file system): never throws.
    static std::optional<FileStamp> read(const Location& location);
};

// Remembers the last inspection of each file so that an unchanged file need
// not be read and fingerprinted again, and refuses an inspection during which
// the file changed. Held in memory for the life of the process.
//
// Only inspectForReuse answers from memory; inspect always inspects anew and
// refreshes what is remembered. The lock is never held while the inner
// inspector works: inspections of the same file may overlap, each calls the
// inner inspector, and the last to finish is remembered.
class ReusableMediaInspector final : public MediaInspectionClient {
public:
    static constexpr size_t entryLimit = 256;

    explicit ReusableMediaInspector(std::unique_ptr<MediaInspectionClient> inspector);

    // Renewed whenever remembered answers are dropped (invalidate(), a stale
    // entry found, the store emptied at its limit): two equal readings mean
    // no answer was dropped in between.
    std::string generation() const;

    // Forgets every remembered inspection.
    void invalidate();

    // Throws CancellationError when `stop` is requested before the start or
    // while the inner inspector runs; the inner inspector's errors unchanged;
    // SourceRelinkFailure(candidateUnavailable) when the file's stamp before
    // and after the inspection disagree (or only one could be read).
    SourceClipImport inspect(const Location& location, std::stop_token stop) override;
    SourceClipImport inspectForReuse(const Location& location, std::stop_token stop) override;

private:
    struct Entry {
        FileStamp stamp;
        SourceClipImport inspection;
    };

    SourceClipImport checkedInspection(const Location& location, const std::stop_token& stop, bool reuse);
    void renewGeneration();

    const std::unique_ptr<MediaInspectionClient> inspector_;
    mutable std::mutex mutex_;
    std::string generation_;
    // By absolute, lexically standardized path.
    std::unordered_map<std::string, Entry> entries_;
};

} // namespace morvane

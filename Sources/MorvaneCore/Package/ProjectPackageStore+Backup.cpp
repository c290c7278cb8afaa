// A backup is a second package made from a consistent copy of the database
// and the manifest's bytes; it never takes the working folders (cached audio,
// exports). The recovery report tells the creator what lives outside the
// database and may be gone: cached transcription audio and exported films.

#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"

#include "MorvaneCore/Export/LocalExportError.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Foundation/RawValues.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+Transcription.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace morvane {

namespace {

using Availability = ExportRecoveryStatus::Availability;

constexpr auto kAvailabilityRawValues = makeRawValueTable<Availability>(
    std::pair{Availability::available, "available"}, std::pair{Availability::missing, "missing"},
    std::pair{Availability::changed, "changed"}, std::pair{Availability::unreadable, "unreadable"},
    std::pair{Availability::unverified, "unverified"}, std::pair{Availability::unfinished, "unfinished"});

// Large exports are hashed a chunk at a time, never held in memory whole.
constexpr size_t kFingerprintChunkBytes = 1'048'576;

[[noreturn]] void throwFileError(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

ProjectPackageStoreError invalidIdentity() {
    return ProjectPackageStoreError(ProjectPackageStoreError::Case::invalidProjectIdentity);
}

struct Fingerprint {
    std::string hash;
    int64_t size = 0;
};

bool sameFile(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && before.st_ino == after.st_ino &&
           before.st_dev == after.st_dev;
}

// SHA-256 and size of the regular file at `path`, refusing anything that is
// not a regular file or that changes while it is read, so a stored path can
// never make the caller wait on a FIFO or report a hash that no file has.
// Throws the file system's error (its errno tells a missing file from the
// rest) or LocalExportError invalidOutput.
Fingerprint recoveryFingerprint(const std::filesystem::path& path) {
    // A stored text with a NUL byte names no file; the system call would see
    // only its head and hash some other file.
    if (path.native().find('\0') != std::string::npos) throwFileError("invalid file name", path, EINVAL);

    // Non-blocking, so opening a FIFO or a device never waits; the type is
    // then checked on the descriptor, so nothing can be swapped in between.
    // A final symbolic link is refused like any other non-regular entry.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throwFileError("cannot open file", path, errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat before {};
    if (::fstat(fd, &before) != 0) throwFileError("cannot read file attributes", path, errno);
    if (!S_ISREG(before.st_mode)) throw LocalExportError(LocalExportError::Case::invalidOutput);

    SHA256Hasher hasher;
    std::vector<char> chunk(kFingerprintChunkBytes);
    int64_t byteCount = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throwFileError("cannot read file", path, errno);
        }
        if (n == 0) break;
        hasher.update(chunk.data(), static_cast<size_t>(n));
        byteCount += n;
    }

    // By path again: a file replaced at the path while it was read shows up
    // as another inode, one written to as another size or time.
    struct stat after {};
    if (::lstat(path.c_str(), &after) != 0) throwFileError("cannot read file attributes", path, errno);
    if (!sameFile(before, after) || after.st_size != byteCount) {
        throw LocalExportError(LocalExportError::Case::invalidOutput);
    }
    return Fingerprint{hasher.finalizeHex(), byteCount};
}

bool isMissingFileError(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool isHexDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

Availability exportAvailability(const SQLiteTextRow& row) {
    const auto status = row["status"];
    if (!status || *status != "completed") return Availability::unfinished;
    const auto path = row["external_path_hint"];
    if (!path || path->empty() || path->front() != '/') return Availability::unverified;
    const auto fingerprint = row["output_fingerprint"];
    if (!fingerprint || fingerprint->size() != 64 || !isHexDigits(*fingerprint)) return Availability::unverified;
    const auto sizeText = row["output_size_bytes"];
    const auto size = sizeText ? parseInt64(*sizeText) : std::nullopt;
    if (!size) return Availability::unverified;

    try {
        const Fingerprint found = recoveryFingerprint(*path);
        // Exact text: a fingerprint stored in upper case never matches.
        return found.hash == *fingerprint && found.size == *size ? Availability::available : Availability::changed;
    } catch (const std::filesystem::filesystem_error& error) {
        return isMissingFileError(error.code()) ? Availability::missing : Availability::unreadable;
    } catch (const std::exception&) {
        return Availability::unreadable;
    }
}

int64_t countUnavailableAudioCaches(const std::filesystem::path& package,
                                    const std::vector<std::vector<SQLiteText>>& rows) {
    // Only files that really lie inside the cache folder are hashed: a link
    // planted in a package from elsewhere must not make the report read
    // files outside it.
    const auto cacheFolder = resolvedPathIfPossible(package / ProjectPackageStore::cacheDirectoryName);
    int64_t unavailable = 0;
    for (const auto& row : rows) {
        if (row.size() < 3 || !row[0] || !row[1] || !row[2]) continue;
        const auto file = transcriptionAudioURL(package, TranscriptionRunID(*row[0]), SourceClipID(*row[1]));
        const auto resolvedFile = resolvedPathIfPossible(file);
        if (!cacheFolder || !resolvedFile || !isStrictlyInside(*resolvedFile, *cacheFolder)) {
            ++unavailable;
            continue;
        }
        try {
            if (recoveryFingerprint(file).hash != *row[2]) ++unavailable;
        } catch (const std::exception&) {
            ++unavailable;
        }
    }
    return unavailable;
}

} // namespace

std::string_view ExportRecoveryStatus::rawValue(Availability availability) {
    return kAvailabilityRawValues.text(availability);
}

std::optional<ExportRecoveryStatus::Availability> ExportRecoveryStatus::availabilityFromRawValue(
    std::string_view text) {
    return kAvailabilityRawValues.value(text);
}

namespace {

MorvaneProject backupUndamaged(const ProjectPackageStore& store, const std::filesystem::path& source,
                               const std::filesystem::path& destination) {
    const MorvaneProject original = store.read(source);

    const auto sourcePath = resolvedPath(source);
    const auto destinationPath = resolvedPath(destination);
    std::string extension = pathExtension(destinationPath);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (extension != ProjectPackageStore::packageExtension) {
        throw ProjectPackageError(ProjectPackageError::Case::invalidPackageExtension);
    }
    if (destinationPath == sourcePath || isStrictlyInside(destinationPath, sourcePath) ||
        somethingExists(destinationPath)) {
        throw ProjectPackageError(ProjectPackageError::Case::destinationAlreadyExists);
    }

    ProjectPackageStore::requireDatabasePathFits(destinationPath);

    const std::string manifestBytes = readWholeFile(sourcePath / ProjectPackageStore::manifestFileName);
    // mkdir refuses a folder that appeared since the check; it is not ours,
    // so it is reported as taken and never cleaned up.
    if (!createDirectoryIfAbsent(destinationPath)) {
        throw ProjectPackageError(ProjectPackageError::Case::destinationAlreadyExists);
    }

    try {
        const auto copiedDatabase = destinationPath / ProjectPackageStore::databaseFileName;
        // Kept open until the copy is verified.
        SQLiteDatabase sourceDatabase(sourcePath / ProjectPackageStore::databaseFileName, /*create=*/false,
                                      /*readOnly=*/true);
        sourceDatabase.backup(copiedDatabase);
        {
            SQLiteDatabase copy(copiedDatabase, /*create=*/false, /*readOnly=*/false);
            copy.executeScript("PRAGMA journal_mode = DELETE");
            if (copy.textRow("PRAGMA journal_mode", {}, 1).front() != "delete") throw invalidIdentity();
            // The online copy carries damage over page by page, and reads a
            // page cut off the source as zeros; a backup the creator would
            // trust must not be a second damaged database.
            ProjectPackageStore::requireUndamaged(sourceDatabase);
            ProjectPackageStore::requireUndamaged(copy);
        }
        writeFileAtomically(destinationPath / ProjectPackageStore::manifestFileName, manifestBytes);

        MorvaneProject copied = store.read(destination);
        if (copied.id != original.id || copied.recordingSessionID != original.recordingSessionID) {
            throw invalidIdentity();
        }
        if (somethingExists(copiedDatabase.string() + "-wal")) throw invalidIdentity();
        const std::filesystem::path sharedMemory = copiedDatabase.string() + "-shm";
        if (somethingExists(sharedMemory)) std::filesystem::remove(sharedMemory);
        return copied;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(destinationPath, ignored);
        throw;
    }
}

} // namespace

MorvaneProject backup(const ProjectPackageStore& store, const std::filesystem::path& source,
                      const std::filesystem::path& destination) {
    return ProjectPackageStore::refusingDamage([&] { return backupUndamaged(store, source, destination); });
}

ProjectRecoveryReport recoveryReport(const ProjectPackageStore& store, const std::filesystem::path& package) {
    const MorvaneProject project = store.read(package);

    std::vector<std::vector<SQLiteText>> audioRows;
    std::vector<SQLiteTextRow> exportRows;
    {
        SQLiteDatabase database(package / ProjectPackageStore::databaseFileName, /*create=*/false,
                                /*readOnly=*/true);
        database.executeScript("BEGIN");
        try {
            audioRows = database.textRows("SELECT run_id, source_clip_id, fingerprint FROM transcription_audio");
            exportRows = database.namedTextRows(
                "SELECT id, status, external_path_hint, output_fingerprint, output_size_bytes FROM export_record "
                "WHERE project_id = ? ORDER BY requested_at, id",
                {project.id.rawValue});
        } catch (...) {
            try {
                database.executeScript("ROLLBACK");
            } catch (...) {
            }
            throw;
        }
        database.executeScript("ROLLBACK");
    }

    // Files are checked after the transaction: hashing large files must not
    // keep the database snapshot open.
    ProjectRecoveryReport report;
    struct stat cacheEntry {};
    report.cacheDirectoryPresent = ::stat((package / ProjectPackageStore::cacheDirectoryName).c_str(), &cacheEntry) == 0 &&
                                   S_ISDIR(cacheEntry.st_mode);
    report.unavailableAudioCaches = countUnavailableAudioCaches(package, audioRows);
    for (const auto& row : exportRows) {
        const Availability availability = exportAvailability(row);
        report.exports.push_back(ExportRecoveryStatus{ExportID(row.required("id")), row["external_path_hint"],
                                                      availability});
    }
    return report;
}

} // namespace morvane

#pragma once

#include "MorvaneCore/Export/ExportID.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Whether one recorded export can still be found where it was written.
struct ExportRecoveryStatus {
    // Raw values are the case names; in declaration order.
    enum class Availability {
        available,   // the file is there with the recorded fingerprint and size
        missing,     // nothing at the recorded path
        changed,     // a file is there, but its fingerprint or size differs
        unreadable,  // no permission, not a regular file, changed while being read, ...
        unverified,  // completed, but the record lacks a usable path, fingerprint or size
        unfinished,  // the export never completed
    };

    static std::string_view rawValue(Availability availability);
    // Only an exact raw value, letter case included, gives a case.
    static std::optional<Availability> availabilityFromRawValue(std::string_view text);

    ExportID id;
    // The record's path as stored.
    std::optional<std::string> path;
    Availability availability = Availability::unfinished;

    bool operator==(const ExportRecoveryStatus&) const = default;
};

// What a user may have lost outside the database.
struct ProjectRecoveryReport {
    bool cacheDirectoryPresent = false;
    // Cached transcription audio files that can no longer be used.
    int64_t unavailableAudioCaches = 0;
    // Every export of the project, in request order (then by id).
    std::vector<ExportRecoveryStatus> exports;

    bool operator==(const ProjectRecoveryReport&) const = default;
};

// Copies the package at `source` into a new package at `destination` holding
// only the database (in the rollback-journal "DELETE" mode) and the manifest,
// byte for byte, and proves that the copy opens as the same project. Returns
// the copy's project, read from the copy. On a failure after the copy was
// begun, the destination folder is removed again; a folder this call did not
// create is never touched.
MorvaneProject backup(const ProjectPackageStore& store, const std::filesystem::path& source,
                      const std::filesystem::path& destination);

// Inspects the package without changing it. Missing or broken files are
// reflected in the report, never thrown.
ProjectRecoveryReport recoveryReport(const ProjectPackageStore& store, const std::filesystem::path& package);

} // namespace morvane

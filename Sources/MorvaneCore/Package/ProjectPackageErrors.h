#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <cstdint>

namespace morvane {

// Refusals of package creation.
class ProjectPackageError final : public Error {
public:
    enum class Case { destinationAlreadyExists, invalidPackageExtension };

    explicit ProjectPackageError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "ProjectPackageError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const ProjectPackageError&) const = default;

    Case kase;
};

// Refusals of package validation and upgrade.
class ProjectPackageStoreError final : public Error {
public:
    enum class Case {
        migrationRequired,
        migrationResourceMissing,
        unsupportedFormatVersion,
        unsupportedSchemaVersion,
        invalidProjectIdentity,
        // Refused before anything writes to it; the package stays as it was.
        damagedDatabase,
        // The package's database path is longer than SQLite accepts; refused
        // before SQLite sees it, so nothing is made or written.
        pathTooLong,
    };

    static constexpr const char* pathTooLongMessage =
        "The project's path is too long. Move it to a folder with a shorter path and try again.";

    explicit ProjectPackageStoreError(Case kase) : kase(kase) {}
    static ProjectPackageStoreError migrationRequired(int64_t stored, int64_t current) {
        ProjectPackageStoreError error(Case::migrationRequired);
        error.stored = stored;
        error.current = current;
        return error;
    }

    std::string typeName() const override { return "ProjectPackageStoreError"; }
    std::string caseName() const override;
    std::vector<std::string> numericPayload() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const ProjectPackageStoreError& other) const {
        return kase == other.kase && stored == other.stored && current == other.current;
    }

    Case kase;
    // Payload of migrationRequired.
    int64_t stored = 0;
    int64_t current = 0;
};

} // namespace morvane

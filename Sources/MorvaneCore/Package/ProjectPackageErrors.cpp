/*
 * Gives each package error case a name, which is its enumerator spelled out, and a fixed sentence
 * for the user. Only migrationRequired carries numbers: its stored and current versions appear in
 * its message and are also given as its numeric payload.
 */
#include "MorvaneCore/Package/ProjectPackageErrors.h"

namespace morvane {

// The empty result after the switch is reached only for a value outside the enum.
std::string ProjectPackageError::caseName() const {
    switch (kase) {
    case Case::destinationAlreadyExists: return "destinationAlreadyExists";
    case Case::invalidPackageExtension: return "invalidPackageExtension";
    }
    return {};
}

std::optional<std::string> ProjectPackageError::userMessage() const {
    switch (kase) {
    case Case::destinationAlreadyExists:
        return "A file or project already exists at that location. Choose a different name or location.";
    case Case::invalidPackageExtension: return "Morvane projects must use the .morvane extension.";
    }
    return std::nullopt;
}

std::string ProjectPackageStoreError::caseName() const {
    switch (kase) {
    case Case::migrationRequired: return "migrationRequired";
    case Case::migrationResourceMissing: return "migrationResourceMissing";
    case Case::unsupportedFormatVersion: return "unsupportedFormatVersion";
    case Case::unsupportedSchemaVersion: return "unsupportedSchemaVersion";
    case Case::invalidProjectIdentity: return "invalidProjectIdentity";
    case Case::damagedDatabase: return "damagedDatabase";
    case Case::pathTooLong: return "pathTooLong";
    }
    return {};
}

// The payload is stored then current, so stored 3 and current 5 give {"3", "5"}. Every other case
// has no payload.
std::vector<std::string> ProjectPackageStoreError::numericPayload() const {
    if (kase != Case::migrationRequired) return {};
    return {std::to_string(stored), std::to_string(current)};
}

std::optional<std::string> ProjectPackageStoreError::userMessage() const {
    switch (kase) {
    // With stored 3 and current 5 the sentence reads "version 3 of 5".
    case Case::migrationRequired:
        return "This project uses an older data format (version " + std::to_string(stored) + " of " +
               std::to_string(current) +
               "). Open it in the app once to upgrade it; read-only tools cannot upgrade a project.";
    case Case::migrationResourceMissing:
        return "Morvane could not find a required project migration. Reinstall or update the app.";
    case Case::unsupportedFormatVersion:
        return "This project package format is not supported by this version of Morvane.";
    case Case::unsupportedSchemaVersion:
        return "This project's database version is not supported by this version of Morvane.";
    case Case::invalidProjectIdentity:
        return "This project package is incomplete or has inconsistent identity information.";
    case Case::damagedDatabase: return "This project's database is damaged. Restore it from a backup.";
    // This case returns the class constant pathTooLongMessage, so callers that use that constant
    // get the same sentence.
    case Case::pathTooLong: return pathTooLongMessage;
    }
    return std::nullopt;
}

} // namespace morvane

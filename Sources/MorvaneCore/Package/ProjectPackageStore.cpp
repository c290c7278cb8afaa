#include "MorvaneCore/Package/ProjectPackageStore.h"

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace morvane {

namespace {

constexpr const char* kFormatVersion = "1";

const char* const kIdentityQuery =
    "SELECT project.name AS name, project.format_version AS format_version, "
    "recording_session.id AS recording_session_id, "
    "project_state.current_sequence_revision_id AS current_sequence_revision_id, "
    "project_state.current_transcript_version_id AS current_transcript_version_id, "
    "project_state.current_correction_revision_id AS current_correction_revision_id, "
    "project_state.current_analysis_run_id AS current_analysis_run_id, "
    "project_state.current_ai_clean_cut_id AS current_ai_clean_cut_id, "
    "project_state.current_ai_story_cut_id AS current_ai_story_cut_id, "
    "project_state.current_creator_cut_id AS current_creator_cut_id "
    "FROM project "
    "JOIN recording_session ON recording_session.project_id = project.id "
    "JOIN project_state ON project_state.project_id = project.id "
    "WHERE project.id = ?";

template <class ID>
std::optional<ID> optionalID(const SQLiteTextRow& row, const char* column) {
    if (auto text = row[column]) return ID(*text);
    return std::nullopt;
}

// A manifest is a few hundred bytes; anything near this is not one, and a
// crafted package must not make every operation read a huge file whole.
constexpr size_t kManifestSizeLimit = 1024 * 1024;

// The manifest and the database must be plain files of the package itself:
// a link could lead a writer to a database elsewhere, and a FIFO or device
// would block the reader. Absent files are left for the reader or SQLite to
// report as they always have.
void requirePlainFileIfPresent(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return;
    if (!S_ISREG(info.st_mode)) {
        throw ProjectPackageStoreError(ProjectPackageStoreError::Case::invalidProjectIdentity);
    }
}

std::string readManifestBytes(const std::filesystem::path& path) {
    try {
        return readWholeFile(path, kManifestSizeLimit);
    } catch (const std::filesystem::filesystem_error& error) {
        if (error.code() == std::errc::file_too_large) {
            throw ProjectPackageStoreError(ProjectPackageStoreError::Case::invalidProjectIdentity);
        }
        throw;
    }
}

// "<folder>/.kestrove-<random hex>.partial": hidden, never ending in the
// package extension, so a half-made package left by a crash is never taken
// for a project; and short whatever the package's name, so any name the file
// system allows can be created.
std::filesystem::path stagingFolderFor(const std::filesystem::path& location) {
    uint8_t random[8];
    fillRandomBytes(random, sizeof random);
    return location.parent_path() / (".kestrove-" + hexLower(random, sizeof random) + ".partial");
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

const std::vector<std::string>& ProjectPackageStore::migrationNames() {
    static const std::vector<std::string> names{
        "0001_initial",
        "0002_review_contract",
        "0003_transcription",
        "0004_passage_takes",
        "0005_transcription_evidence",
        "0006_transcription_checkpoints",
        "0007_video_format",
    };
    return names;
}

ProjectPackageStore::ProjectPackageStore() : ProjectPackageStore(embeddedMigrationSource(), systemNow) {}

ProjectPackageStore::ProjectPackageStore(MigrationSource migrations, Clock clock)
    : migrations_(std::move(migrations)), clock_(std::move(clock)) {}

std::string ProjectPackageStore::nowText() const { return ProjectDateCodec::string(clock_()); }

void ProjectPackageStore::finishTransaction(SQLiteDatabase& database, bool commit) {
    if (commit) {
        database.executeScript("COMMIT");
    } else {
        rollbackIgnoringErrors(database);
    }
}

void ProjectPackageStore::rollbackIgnoringErrors(SQLiteDatabase& database) noexcept {
    try {
        database.executeScript("ROLLBACK");
    } catch (...) {
    }
}

void ProjectPackageStore::requireDatabasePathFits(const std::filesystem::path& package) {
    if (!SQLiteDatabase::pathFits(package / databaseFileName)) {
        throw ProjectPackageStoreError(ProjectPackageStoreError::Case::pathTooLong);
    }
}

LoadedProject ProjectPackageStore::loadProject(const std::filesystem::path& location, bool readOnly) const {
    requireDatabasePathFits(location);
    requirePlainFileIfPresent(location / manifestFileName);
    requirePlainFileIfPresent(location / databaseFileName);
    const ProjectManifest manifest = ProjectManifest::decode(readManifestBytes(location / manifestFileName));
    if (manifest.formatVersion != kFormatVersion) {
        throw ProjectPackageStoreError(ProjectPackageStoreError::Case::unsupportedFormatVersion);
    }
    // The connection closes when `database` goes away, on every error below.
    auto database = std::make_unique<SQLiteDatabase>(location / databaseFileName, /*create=*/false, readOnly);
    const auto versionText =
        database->textRow("SELECT CAST(version AS TEXT) FROM database_schema_version", {}, 1).front();
    const auto version = versionText ? parseInt64(*versionText) : std::nullopt;
    if (!version) throw ProjectPackageStoreError(ProjectPackageStoreError::Case::unsupportedSchemaVersion);
    if (*version < 1 || *version > currentSchemaVersion || manifest.minimumSchemaVersion > currentSchemaVersion) {
        throw ProjectPackageStoreError(ProjectPackageStoreError::Case::unsupportedSchemaVersion);
    }
    if (readOnly && *version != currentSchemaVersion) {
        throw ProjectPackageStoreError::migrationRequired(*version, currentSchemaVersion);
    }

    const auto rows = database->namedTextRows(kIdentityQuery, {manifest.projectID});
    if (rows.empty()) throw SQLiteDatabaseError("Expected one SQLite row");
    const SQLiteTextRow& row = rows.front();
    const auto name = row["name"];
    const auto formatVersion = row["format_version"];
    const auto recordingSessionID = row["recording_session_id"];
    if (!name || !formatVersion || !recordingSessionID || *formatVersion != manifest.formatVersion) {
        throw ProjectPackageStoreError(ProjectPackageStoreError::Case::invalidProjectIdentity);
    }

    MorvaneProject project;
    project.packageURL = location;
    project.id = ProjectID(manifest.projectID);
    project.name = *name;
    project.recordingSessionID = RecordingSessionID(*recordingSessionID);
    project.state = ProjectStatePointers{
        optionalID<SequenceRevisionID>(row, "current_sequence_revision_id"),
        optionalID<TranscriptVersionID>(row, "current_transcript_version_id"),
        optionalID<TranscriptCorrectionRevisionID>(row, "current_correction_revision_id"),
        optionalID<AnalysisRunID>(row, "current_analysis_run_id"),
        optionalID<CutVariantID>(row, "current_ai_clean_cut_id"),
        optionalID<CutVariantID>(row, "current_ai_story_cut_id"),
        optionalID<CutVariantID>(row, "current_creator_cut_id"),
    };
    return LoadedProject{std::move(project), manifest, std::move(database), *version};
}

MorvaneProject ProjectPackageStore::read(const std::filesystem::path& location) const {
    return loadProject(location, /*readOnly=*/true).project;
}

MorvaneProject ProjectPackageStore::open(const std::filesystem::path& location) const {
    // Checked before anything is written: migrations or the open stamp would
    // otherwise carry the damage further, and the manifest would call the
    // package sound.
    LoadedProject loaded = refusingDamage([&] {
        LoadedProject validated = loadProject(location, /*readOnly=*/false);
        requireUndamaged(*validated.database);
        return validated;
    });
    const std::string now = nowText();
    runInTransaction(*loaded.database, "BEGIN IMMEDIATE", /*commit=*/true, [&] {
        if (loaded.storedVersion < currentSchemaVersion) applyMigrations(*loaded.database, loaded.storedVersion);
        loaded.database->execute("UPDATE project SET last_opened_at = ? WHERE id = ?",
                                 {now, loaded.manifest.projectID});
    });
    loaded.database.reset();

    ProjectManifest manifest = loaded.manifest;
    manifest.lastOpenedAt = now;
    manifest.minimumSchemaVersion = currentSchemaVersion;
    try {
        writeFileAtomically(location / manifestFileName, manifest.encoded());
    } catch (...) {
        // The database already carries the stamp; a stale manifest time is
        // harmless and must not make the open fail.
    }
    return loaded.project;
}

void ProjectPackageStore::throwDamagedDatabase() {
    throw ProjectPackageStoreError(ProjectPackageStoreError::Case::damagedDatabase);
}

void ProjectPackageStore::requireUndamaged(SQLiteDatabase& database) {
    if (!database.passesQuickCheck()) throwDamagedDatabase();
}

void ProjectPackageStore::applyMigrations(SQLiteDatabase& database, int64_t storedVersion) const {
    const auto& names = migrationNames();
    for (size_t i = static_cast<size_t>(std::max<int64_t>(storedVersion, 0)); i < names.size(); ++i) {
        const auto script = migrations_ ? migrations_(names[i]) : std::nullopt;
        if (!script) throw ProjectPackageStoreError(ProjectPackageStoreError::Case::migrationResourceMissing);
        database.executeScript(*script);
    }
}

void ProjectPackageStore::fillPackage(const std::filesystem::path& folder, const ProjectManifest& manifest,
                                      const MorvaneProject& project) const {
    createDirectoryIfAbsent(folder / cacheDirectoryName);
    createDirectoryIfAbsent(folder / exportsDirectoryName);
    const std::string& now = manifest.createdAt;
    SQLiteDatabase database(folder / databaseFileName, /*create=*/true, /*readOnly=*/false);
    runInTransaction(database, "BEGIN IMMEDIATE", /*commit=*/true, [&] {
        applyMigrations(database, 0);
        database.execute(
            "INSERT INTO project (id, name, format_version, app_min_version, created_at, updated_at, "
            "last_opened_at) VALUES (?, ?, ?, NULL, ?, ?, ?)",
            {project.id.rawValue, project.name, kFormatVersion, now, now, now});
        database.execute(
            "INSERT INTO recording_session (id, project_id, title, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, ?)",
            {project.recordingSessionID.rawValue, project.id.rawValue, project.name, now, now});
        database.execute("INSERT INTO project_state (project_id, updated_at) VALUES (?, ?)",
                         {project.id.rawValue, now});
    });
    writeFileAtomically(folder / manifestFileName, manifest.encoded());
}

MorvaneProject ProjectPackageStore::create(const std::filesystem::path& requestedLocation,
                                           const std::string& name) const {
    const std::filesystem::path location = withoutTrailingSeparators(requestedLocation);
    if (!equalsIgnoringASCIICase(pathExtension(location), packageExtension)) {
        throw ProjectPackageError(ProjectPackageError::Case::invalidPackageExtension);
    }
    if (somethingExists(location)) throw ProjectPackageError(ProjectPackageError::Case::destinationAlreadyExists);

    const std::string now = nowText();
    const MorvaneProject project{location, ProjectID(newUUIDString(UUIDCase::lower)), name,
                                 RecordingSessionID(newUUIDString(UUIDCase::lower)), ProjectStatePointers{}};
    const ProjectManifest manifest{kFormatVersion, project.id.rawValue, now, now, currentSchemaVersion};

    // The package is made whole in a hidden sibling folder, flushed, and only
    // then moved into place in one step: a crash at any moment leaves either
    // nothing at the location or a complete package, never a folder that can
    // be neither opened nor created again.
    const std::filesystem::path staging = stagingFolderFor(location);
    requireDatabasePathFits(location);
    requireDatabasePathFits(staging);
    if (!createDirectoryIfAbsent(staging)) throw std::filesystem::filesystem_error(
        "cannot create directory", staging, std::make_error_code(std::errc::file_exists));
    RenameOutcome outcome;
    try {
        fillPackage(staging, manifest, project);
        syncDirectory(staging);
        outcome = renameWithoutReplacing(staging, location);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        throw;
    }
    if (outcome != RenameOutcome::renamed) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
    }
    switch (outcome) {
    case RenameOutcome::renamed:
        try {
            syncDirectory(location.parent_path().empty() ? std::filesystem::path(".") : location.parent_path());
        } catch (...) {
            // The package is complete and in place; only how soon the move
            // reaches the disk is unknown.
        }
        return project;
    case RenameOutcome::destinationExists:
        throw ProjectPackageError(ProjectPackageError::Case::destinationAlreadyExists);
    case RenameOutcome::unsupported: break;
    }

    // A file system without an exclusive move: the package folder is made
    // first, so mkdir refuses what appeared since the check; such a folder
    // is not ours and is never cleaned up.
    if (!createDirectoryIfAbsent(location)) {
        throw ProjectPackageError(ProjectPackageError::Case::destinationAlreadyExists);
    }
    try {
        fillPackage(location, manifest, project);
        return project;
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(location, ignored);
        throw;
    }
}

} // namespace morvane

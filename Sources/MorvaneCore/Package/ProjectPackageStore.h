#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Package/MigrationSource.h"
#include "MorvaneCore/Package/ProjectManifest.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"

#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace morvane {

// The outcome of validating a package; the connection closes with the value.
struct LoadedProject {
    MorvaneProject project;
    ProjectManifest manifest;
    std::unique_ptr<SQLiteDatabase> database;
    int64_t storedVersion = 0;
};

// The way into a project package. It keeps no state between operations: every
// operation validates the package, opens its own connection, runs one
// transaction and closes the connection before it returns. It only carries
// where the migration scripts come from and the clock that stamps times.
//
// The operations of each area (sequences, transcription, ...) are free
// functions declared in that area's "ProjectPackageStore+<Area>.h" and take
// the store as their first argument; they follow the discipline of
// writeTransaction and readTransaction below.
class ProjectPackageStore {
public:
    static constexpr int64_t currentSchemaVersion = 7;
    static constexpr const char* packageExtension = "morvane";
    static constexpr const char* manifestFileName = "manifest.json";
    static constexpr const char* databaseFileName = "state.sqlite";
    static constexpr const char* cacheDirectoryName = "cache";
    static constexpr const char* exportsDirectoryName = "exports";
    static const std::vector<std::string>& migrationNames();

    ProjectPackageStore();
    ProjectPackageStore(MigrationSource migrations, Clock clock);

    // Creates a package at `location` (a new "<name>.morvane" folder).
    MorvaneProject create(const std::filesystem::path& location, const std::string& name) const;
    // Validates the package, upgrades it to the current schema and stamps the
    // time it was opened.
    MorvaneProject open(const std::filesystem::path& location) const;
    // Validates the package read-only; refuses one that needs upgrading.
    MorvaneProject read(const std::filesystem::path& location) const;

    // The validation every operation runs first.
    LoadedProject loadProject(const std::filesystem::path& location, bool readOnly) const;
    void applyMigrations(SQLiteDatabase& database, int64_t storedVersion) const;

    // The current time in the stored text form; one operation takes it once
    // and writes it into every time column it sets.
    std::string nowText() const;
    const Clock& clock() const { return clock_; }

    // A writer: validates read-only, opens a read-write connection and runs
    // `body(project, database)` inside "BEGIN IMMEDIATE" ... "COMMIT", rolling
    // back on any error.
    template <class Body>
    auto writeTransaction(const std::filesystem::path& location, Body&& body) const {
        const MorvaneProject project = read(location);
        SQLiteDatabase database(location / databaseFileName, /*create=*/false, /*readOnly=*/false);
        return runInTransaction(database, "BEGIN IMMEDIATE", /*commit=*/true,
                                [&] { return body(project, database); });
    }

    // A reader: validates read-only, opens a read-only connection and runs
    // `body(project, database)` inside "BEGIN" ... "ROLLBACK", so every read
    // sees one snapshot and nothing is committed.
    template <class Body>
    auto readTransaction(const std::filesystem::path& location, Body&& body) const {
        const MorvaneProject project = read(location);
        SQLiteDatabase database(location / databaseFileName, /*create=*/false, /*readOnly=*/true);
        return runInTransaction(database, "BEGIN", /*commit=*/false, [&] { return body(project, database); });
    }

    // Runs `body` between `begin` and "COMMIT" (or "ROLLBACK" when `commit` is
    // false). A failure of the body or of the commit rolls back, ignoring the
    // rollback's own failure, and rethrows the first error; a failure of
    // `begin` is thrown as is.
    template <class Body>
    static auto runInTransaction(SQLiteDatabase& database, const char* begin, bool commit, Body&& body) {
        database.executeScript(begin);
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                finishTransaction(database, commit);
            } else {
                auto result = body();
                finishTransaction(database, commit);
                return result;
            }
        } catch (...) {
            rollbackIgnoringErrors(database);
            throw;
        }
    }

    // Throws ProjectPackageStoreError pathTooLong when the database of a
    // package at `package` would lie beyond SQLite's path limit.
    static void requireDatabasePathFits(const std::filesystem::path& package);

    // Throws ProjectPackageStoreError damagedDatabase unless the database
    // passes SQLite's quick check and holds all its pages. For operations
    // that must not carry damage further: opening (which writes) and backup.
    static void requireUndamaged(SQLiteDatabase& database);
    // Runs `body`, turning SQLite's own report of a damaged file into
    // damagedDatabase; other errors pass unchanged.
    template <class Body>
    static auto refusingDamage(Body&& body) {
        try {
            return body();
        } catch (const SQLiteDatabaseError& error) {
            if (error.reportsDamage()) throwDamagedDatabase();
            throw;
        }
    }

private:
    [[noreturn]] static void throwDamagedDatabase();
    // Makes the folders, the database and the manifest of a new package in
    // an existing empty folder.
    void fillPackage(const std::filesystem::path& folder, const ProjectManifest& manifest,
                     const MorvaneProject& project) const;
    // "COMMIT", or for a reader a "ROLLBACK" whose own failure is ignored.
    static void finishTransaction(SQLiteDatabase& database, bool commit);
    static void rollbackIgnoringErrors(SQLiteDatabase& database) noexcept;

    MigrationSource migrations_;
    Clock clock_;
};

} // namespace morvane

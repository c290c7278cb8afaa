/*
 * Tests of ProjectPackageStore: create, read, open, the transaction helpers, and the path limits
 * it shares with backup. store() builds a fresh store on each call from the embedded migration
 * scripts and one ManualClock. Because the clock holds a shared timestamp, moving it changes what
 * every store stamps from then on. scriptsWith swaps single migration scripts to make packages at
 * older schema versions or migrations that fail. queryText and executeSQL open state.sqlite
 * directly, so tests can inspect or plant values outside the store's checks.
 */
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace morvane {
namespace {

using namespace std::chrono;
using StoreCase = ProjectPackageStoreError::Case;

// Offsets are milliseconds past a fixed base: at(0) stamps "2026-05-28T20:26:40.000Z", and
// at(61'234) stamps "20:27:41.234Z" on the same day.
Timestamp at(int64_t milliseconds) { return Timestamp{std::chrono::milliseconds{1'780'000'000'000 + milliseconds}}; }

// A clock the test moves by hand.
struct ManualClock {
    // Shared so that clock functions already handed to a store see later assignments through *now.
    std::shared_ptr<Timestamp> now = std::make_shared<Timestamp>(at(0));
    Clock clock() const {
        // Captures the pointer, not the time, and reads it on every call.
        return [now = now] { return *now; };
    }
};

// The real scripts, with some of them replaced.
MigrationSource scriptsWith(std::map<std::string, std::optional<std::string>> replacements) {
    // A nullopt value makes the script missing. A script replaced by "SELECT 1;" leaves the
    // recorded version where the earlier script set it: replacing 0006 and 0007 gives version 5.
    return [replacements, real = embeddedMigrationSource()](const std::string& name) -> std::optional<std::string> {
        // Listed names win; all others fall through to the embedded scripts.
        if (auto it = replacements.find(name); it != replacements.end()) return it->second;
        return real(name);
    };
}

// Catches only E and returns it. Errors of other types propagate, and no error at all is turned
// into a runtime_error so the test fails.
template <class E>
E errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    throw std::runtime_error("expected error not thrown");
}

std::optional<std::string> queryText(const std::filesystem::path& package, const std::string& sql) {
    SQLiteDatabase db(package / "state.sqlite", false, true);
    // Only the first column of exactly one row; zero rows raise "Expected one SQLite row", which
    // several tests expect.
    return db.textRow(sql, {}, 1).front();
}

void executeSQL(const std::filesystem::path& package, const std::string& sql) {
    // A writable connection that bypasses the store, so tests can plant values the store would
    // never write.
    SQLiteDatabase db(package / "state.sqlite", false, false);
    db.executeScript(sql);
}

class ProjectPackageStoreTests : public ::testing::Test {
protected:
    std::filesystem::path package(const std::string& name = "Talk.morvane") const { return folder / name; }
    // A new store per call, all sharing the one clock.
    ProjectPackageStore store() const { return ProjectPackageStore(embeddedMigrationSource(), clock.clock()); }

    // A package left at schema version 5, as an older program made it.
    std::filesystem::path makeVersion5Package() {
        const auto location = package("Old.morvane");
        // Leaves out both of the last two scripts, so the package stops at version 5.
        ProjectPackageStore(scriptsWith({{"0006_transcription_checkpoints", "SELECT 1;"}, {"0007_video_format", "SELECT 1;"}}),
                            clock.clock())
            .create(location, "Old");
        // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT.
        EXPECT_EQ(queryText(location, "SELECT CAST(version AS TEXT) FROM database_schema_version"), "5");
        return location;
    }

    test::TemporaryDirectory folder;
    ManualClock clock;
};

TEST_F(ProjectPackageStoreTests, CreateMakesTheWholePackageAndReadReturnsTheSameProject) {
    const auto created = store().create(package(), "Talk");
    EXPECT_TRUE(test::isUUIDText(created.id.rawValue, test::UUIDLetters::lower));
    EXPECT_TRUE(test::isUUIDText(created.recordingSessionID.rawValue, test::UUIDLetters::lower));
    EXPECT_EQ(created.name, "Talk");
    // A new project points at no sequence, transcript or cut.
    EXPECT_EQ(created.state, ProjectStatePointers{});
    EXPECT_TRUE(std::filesystem::is_directory(package() / "cache"));
    EXPECT_TRUE(std::filesystem::is_directory(package() / "exports"));
    EXPECT_TRUE(std::filesystem::is_regular_file(package() / "state.sqlite"));

    EXPECT_EQ(store().read(package()), created);

    // The stamp of at(0), used for every time field at creation.
    const std::string stamp = "2026-05-28T20:26:40.000Z";
    const std::string manifestText = test::readFile(package() / "manifest.json");
    const auto manifest = ProjectManifest::decode(manifestText);
    // Fields in order: format "1", the project id, created and last opened at the same stamp, and
    // minimum schema version 7.
    EXPECT_EQ(manifest, (ProjectManifest{"1", created.id.rawValue, stamp, stamp, 7}));
    // Sorted keys, and the schema version is a JSON integer.
    const std::vector<std::string> keys{"\"createdAt\"", "\"formatVersion\"", "\"lastOpenedAt\"",
                                        "\"minimumSchemaVersion\": 7", "\"projectID\""};
    // Each key must appear after the one before. The first must appear after position 0, which
    // holds because '{' sits there.
    size_t previous = 0;
    for (const auto& key : keys) {
        const auto position = manifestText.find(key);
        ASSERT_NE(position, std::string::npos) << key;
        EXPECT_GT(position, previous) << key;
        previous = position;
    }
    // Exactly five keys, so nothing else is written.
    EXPECT_EQ(parseJSON(manifestText).size(), 5u);

    SQLiteDatabase db(package() / "state.sqlite", false, true);
    // One row only, at version 7.
    EXPECT_EQ(db.textRow("SELECT CAST(version AS TEXT), COUNT(*) FROM database_schema_version", {}, 2),
              (std::vector<SQLiteText>{"7", "1"}));
    EXPECT_EQ(db.textRow("SELECT name, format_version, app_min_version, created_at, updated_at, last_opened_at "
                         "FROM project",
                         {}, 6),
              (std::vector<SQLiteText>{"Talk", "1", std::nullopt, stamp, stamp, stamp}));
    EXPECT_EQ(db.textRow("SELECT project_id, title, created_at, updated_at FROM recording_session", {}, 4),
              (std::vector<SQLiteText>{created.id.rawValue, "Talk", stamp, stamp}));
    EXPECT_EQ(db.textRow("SELECT current_sequence_revision_id, current_transcript_version_id, "
                         "current_correction_revision_id, current_analysis_run_id, current_ai_clean_cut_id, "
                         "current_ai_story_cut_id, current_creator_cut_id, updated_at FROM project_state",
                         {}, 8),
              (std::vector<SQLiteText>{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, stamp}));
}

// Only the final extension counts, and only when it is ".morvane" in any case: ".morvane" alone,
// "Talk" and "Talk.morvane.zip" are refused.
TEST_F(ProjectPackageStoreTests, CreateChecksTheExtensionWithoutRegardToCase) {
    EXPECT_EQ(store().create(package("Loud.MORVANE"), "Loud").name, "Loud");
    for (const char* name : {"Talk.morvanex", "Talk", "Talk.morvane.zip", ".morvane"}) {
        EXPECT_EQ(errorOf<ProjectPackageError>([&] { store().create(package(name), "x"); }).kase,
                  ProjectPackageError::Case::invalidPackageExtension)
            << name;
        EXPECT_FALSE(somethingExists(package(name))) << name;
    }
}

TEST_F(ProjectPackageStoreTests, CreateNeverTouchesWhatAlreadyExists) {
    test::writeFile(package("File.morvane"), "keep me");
    std::filesystem::create_directory(package("Folder.morvane"));
    test::writeFile(package("Folder.morvane") / "inside", "keep me too");
    // A dangling link also counts as existing, so it is neither followed nor replaced.
    std::filesystem::create_symlink(folder / "nowhere", package("Link.morvane"));

    for (const char* name : {"File.morvane", "Folder.morvane", "Link.morvane"}) {
        const auto error = errorOf<ProjectPackageError>([&] { store().create(package(name), "x"); });
        EXPECT_EQ(error.kase, ProjectPackageError::Case::destinationAlreadyExists) << name;
        EXPECT_STREQ(error.what(),
                     "A file or project already exists at that location. Choose a different name or location.");
    }
    EXPECT_EQ(test::readFile(package("File.morvane")), "keep me");
    EXPECT_EQ(test::readFile(package("Folder.morvane") / "inside"), "keep me too");
    EXPECT_TRUE(std::filesystem::is_symlink(package("Link.morvane")));
}

TEST_F(ProjectPackageStoreTests, CreateFailuresLeaveNothingBehind) {
    const auto inMissingParent = folder / "missing" / "Talk.morvane";
    // Create does not make missing parents, and the failed attempt must not make them either.
    EXPECT_THROW(store().create(inMissingParent, "Talk"), std::filesystem::filesystem_error);
    EXPECT_FALSE(somethingExists(folder / "missing"));

    const ProjectPackageStore withoutScript(scriptsWith({{"0004_passage_takes", std::nullopt}}), clock.clock());
    const auto error = errorOf<ProjectPackageStoreError>([&] { withoutScript.create(package(), "Talk"); });
    // A nullopt script surfaces as migrationResourceMissing rather than a SQL error.
    EXPECT_EQ(error.kase, StoreCase::migrationResourceMissing);
    EXPECT_FALSE(somethingExists(package()));

    const ProjectPackageStore failingScript(scriptsWith({{"0007_video_format", "SELECT * FROM no_such_table;"}}),
                                            clock.clock());
    // A failure in the last migration still removes everything, so no half-migrated package is
    // left at the destination.
    EXPECT_THROW(failingScript.create(package(), "Talk"), SQLiteDatabaseError);
    EXPECT_FALSE(somethingExists(package()));
}

TEST_F(ProjectPackageStoreTests, OpenStampsTheOpenTimeInDatabaseAndManifest) {
    const auto created = store().create(package(), "Talk");
    const auto before = ProjectManifest::decode(test::readFile(package() / "manifest.json"));
    *clock.now = at(61'234);
    EXPECT_EQ(store().open(package()), created);

    const auto after = ProjectManifest::decode(test::readFile(package() / "manifest.json"));
    EXPECT_EQ(after.lastOpenedAt, "2026-05-28T20:27:41.234Z");
    EXPECT_EQ(after.createdAt, before.createdAt);
    EXPECT_EQ(after.projectID, before.projectID);
    EXPECT_EQ(queryText(package(), "SELECT last_opened_at FROM project"), after.lastOpenedAt);
    // Opening changes only last_opened_at; updated_at and created_at keep the creation stamp.
    EXPECT_EQ(queryText(package(), "SELECT updated_at FROM project"), before.createdAt);
    EXPECT_EQ(queryText(package(), "SELECT created_at FROM project"), before.createdAt);
}

TEST_F(ProjectPackageStoreTests, OpenUpgradesAnOlderPackageWithTheStampInOneTransaction) {
    const auto location = makeVersion5Package();
    const auto oldStamp = queryText(location, "SELECT last_opened_at FROM project");

    // Read never migrates; it names both the found and the required version.
    EXPECT_EQ(errorOf<ProjectPackageStoreError>([&] { store().read(location); }),
              ProjectPackageStoreError::migrationRequired(5, 7));

    *clock.now = at(5'000);
    const ProjectPackageStore failing(scriptsWith({{"0007_video_format", "SELECT * FROM no_such_table;"}}),
                                      clock.clock());
    // The failing migration and the open stamp roll back together: the version stays 5 and
    // last_opened_at keeps its old value.
    EXPECT_THROW(failing.open(location), SQLiteDatabaseError);
    EXPECT_EQ(queryText(location, "SELECT CAST(version AS TEXT) FROM database_schema_version"), "5");
    EXPECT_EQ(queryText(location, "SELECT last_opened_at FROM project"), oldStamp);

    const auto opened = store().open(location);
    EXPECT_EQ(opened.name, "Old");
    EXPECT_EQ(queryText(location, "SELECT CAST(version AS TEXT) FROM database_schema_version"), "7");
    // The at(5'000) stamp, 5 s after the base, written by the open that succeeded.
    EXPECT_EQ(queryText(location, "SELECT last_opened_at FROM project"), "2026-05-28T20:26:45.000Z");
    EXPECT_EQ(store().read(location), opened);
}

TEST_F(ProjectPackageStoreTests, ReadOfAPackageThatNeedsUpgradingNamesBothVersions) {
    const auto location = package("Six.morvane");
    ProjectPackageStore(scriptsWith({{"0007_video_format", "SELECT 1;"}}), clock.clock()).create(location, "Six");
    const auto error = errorOf<ProjectPackageStoreError>([&] { store().read(location); });
    EXPECT_EQ(error, ProjectPackageStoreError::migrationRequired(6, 7));
    EXPECT_STREQ(error.what(), "This project uses an older data format (version 6 of 7). Open it in the app once to "
                               "upgrade it; read-only tools cannot upgrade a project.");
    // The error ID carries the case and its arguments as "Type.case(found,required)".
    EXPECT_EQ(error.errorID(), "ProjectPackageStoreError.migrationRequired(6,7)");
}

TEST_F(ProjectPackageStoreTests, UnsupportedVersionsAreRefusedReadOnlyOrNot) {
    store().create(package(), "Talk");
    // Each value replaces the previous one: out of range (0, 8), text, empty text, NULL, digits
    // with trailing letters, and a real number. Every one is refused by both read and open.
    for (const char* version : {"0", "8", "'abc'", "''", "NULL", "'7x'", "7.5"}) {
        executeSQL(package(), std::string("UPDATE database_schema_version SET version = ") + version);
        EXPECT_EQ(errorOf<ProjectPackageStoreError>([&] { store().read(package()); }).kase,
                  StoreCase::unsupportedSchemaVersion)
            << version;
        EXPECT_EQ(errorOf<ProjectPackageStoreError>([&] { store().open(package()); }).kase,
                  StoreCase::unsupportedSchemaVersion)
            << version;
    }
    executeSQL(package(), "DELETE FROM database_schema_version");
    // With no row, the generic one-row error comes from SQLite instead of a store error.
    EXPECT_EQ(errorOf<SQLiteDatabaseError>([&] { store().read(package()); }).message, "Expected one SQLite row");
}

TEST_F(ProjectPackageStoreTests, ManifestRefusals) {
    store().create(package(), "Talk");
    const auto manifestPath = package() / "manifest.json";
    auto manifest = ProjectManifest::decode(test::readFile(manifestPath));

    auto withManifest = [&](const ProjectManifest& changed) { test::writeFile(manifestPath, changed.encoded()); };

    auto demanding = manifest;
    // A minimum above the supported 7 is refused.
    demanding.minimumSchemaVersion = 8;
    withManifest(demanding);
    EXPECT_EQ(errorOf<ProjectPackageStoreError>([&] { store().read(package()); }).kase,
              StoreCase::unsupportedSchemaVersion);

    // An older minimum is accepted.
    auto lenient = manifest;
    lenient.minimumSchemaVersion = 3;
    withManifest(lenient);
    EXPECT_NO_THROW(store().read(package()));

    // The format is checked before the database is even opened.
    auto foreign = manifest;
    foreign.formatVersion = "2";
    withManifest(foreign);
    // Without a database file, a read that opened the database first would fail differently;
    // unsupportedFormatVersion shows the manifest is checked earlier.
    std::filesystem::rename(package() / "state.sqlite", package() / "aside.sqlite");
    EXPECT_EQ(errorOf<ProjectPackageStoreError>([&] { store().read(package()); }).kase,
              StoreCase::unsupportedFormatVersion);
    std::filesystem::rename(package() / "aside.sqlite", package() / "state.sqlite");

    auto stranger = manifest;
    stranger.projectID = "00000000-0000-4000-8000-000000000000";
    withManifest(stranger);
    // A manifest id that matches no project surfaces as the one-row error.
    EXPECT_EQ(errorOf<SQLiteDatabaseError>([&] { store().read(package()); }).message, "Expected one SQLite row");

    // A missing minimumSchemaVersion is a read error, not a default.
    test::writeFile(manifestPath, R"({"formatVersion":"1","projectID":"x","createdAt":"a","lastOpenedAt":"b"})");
    EXPECT_THROW(store().read(package()), JSONReadError);
    // The schema version as a JSON string is refused; it must be an integer.
    test::writeFile(manifestPath, R"({"formatVersion":"1","projectID":"x","createdAt":"a","lastOpenedAt":"b",)"
                                  R"("minimumSchemaVersion":"7"})");
    EXPECT_THROW(store().read(package()), JSONReadError);
    test::writeFile(manifestPath, "not json");
    EXPECT_THROW(store().read(package()), JSONReadError);
    std::filesystem::remove(manifestPath);
    // A missing manifest raises the file-system error as it is.
    EXPECT_THROW(store().read(package()), std::filesystem::filesystem_error);

    // Unknown keys are ignored.
    test::writeFile(manifestPath, R"({"extra":true,"formatVersion":"1","projectID":")" + manifest.projectID +
                                      R"(","createdAt":"a","lastOpenedAt":"b","minimumSchemaVersion":7})");
    EXPECT_NO_THROW(store().read(package()));
}

TEST_F(ProjectPackageStoreTests, InconsistentIdentityIsRefused) {
    store().create(package(), "Talk");
    // The database's format version must agree with the manifest's "1".
    executeSQL(package(), "UPDATE project SET format_version = '2'");
    EXPECT_EQ(errorOf<ProjectPackageStoreError>([&] { store().read(package()); }).kase,
              StoreCase::invalidProjectIdentity);
    // Restores the format, then removes the state row, which gives the one-row error.
    executeSQL(package(), "UPDATE project SET format_version = '1'; DELETE FROM project_state;");
    EXPECT_EQ(errorOf<SQLiteDatabaseError>([&] { store().read(package()); }).message, "Expected one SQLite row");
}

TEST_F(ProjectPackageStoreTests, WriteTransactionRollsBackOnErrorAndReadTransactionCommitsNothing) {
    store().create(package(), "Talk");
    // The update runs, but the thrown error rolls it back, so the name stays "Talk".
    EXPECT_THROW(store().writeTransaction(package(),
                                          [](const MorvaneProject& project, SQLiteDatabase& db) {
                                              db.execute("UPDATE project SET name = 'Changed' WHERE id = ?",
                                                         {project.id.rawValue});
                                              throw std::runtime_error("late failure");
                                          }),
                 std::runtime_error);
    EXPECT_EQ(queryText(package(), "SELECT name FROM project"), "Talk");

    // The body's return value is passed out once the transaction commits.
    const auto name = store().writeTransaction(package(), [](const MorvaneProject& project, SQLiteDatabase& db) {
        db.execute("UPDATE project SET name = 'Renamed' WHERE id = ?", {project.id.rawValue});
        return db.textRow("SELECT name FROM project", {}, 1).front();
    });
    EXPECT_EQ(name, "Renamed");
    EXPECT_EQ(store().readTransaction(package(),
                                      [](const MorvaneProject&, SQLiteDatabase& db) {
                                          return db.textRow("SELECT name FROM project", {}, 1).front();
                                      }),
              "Renamed");
    // A write attempted inside readTransaction fails with SQLiteDatabaseError.
    EXPECT_THROW(store().readTransaction(package(),
                                         [](const MorvaneProject&, SQLiteDatabase& db) {
                                             db.execute("UPDATE project SET name = 'No'");
                                         }),
                 SQLiteDatabaseError);
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ProjectPackageStoreTests, AnyNameTheFileSystemAllowsCanBeCreated) {
    // The hidden work folder beside the package does not grow with its name.
    const std::string name(255 - std::string(".morvane").size(), 'n');
    const auto location = package(name + ".morvane");
    EXPECT_EQ(store().create(location, name).name, name);
    EXPECT_EQ(store().open(location).name, name);
    // Only the package remains, so no work folder is left beside it.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{name + ".morvane"});
}

TEST_F(ProjectPackageStoreTests, DatabasePathsBeyondSQLitesLimitAreRefusedBeforeAnythingIsMade) {
    // "<folder>/<40 bytes>.morvane/state.sqlite" of exactly the longest
    // length SQLite takes, then one byte more.
    const std::string name(40 - std::string(".morvane").size(), 'n');
    // A slash, the 40-byte name and the 13 bytes of "/state.sqlite": 54 bytes.
    const size_t suffix = 1 + 40 + std::string("/state.sqlite").size();
    // The parent is sized so that the full database path is exactly maximumPathBytes long.
    const auto longest = test::folderOfLength(folder / "a", SQLiteDatabase::maximumPathBytes - suffix) / (name + ".morvane");
    EXPECT_NO_THROW(store().create(longest, name));
    EXPECT_EQ(store().open(longest).name, name);

    const auto parent = test::folderOfLength(folder / "b", SQLiteDatabase::maximumPathBytes + 1 - suffix);
    EXPECT_EQ(errorOf<ProjectPackageStoreError>([&] { store().create(parent / (name + ".morvane"), name); }).kase,
              StoreCase::pathTooLong);
    // The refusal comes before anything is made in the parent.
    EXPECT_TRUE(namesIn(parent).empty());
}

TEST_F(ProjectPackageStoreTests, APackageMovedUnderALongPathIsRefusedUnchanged) {
    store().create(package(), "Talk");
    // 700 bytes of folders in front of the package.
    const auto moved = test::folderOfLength(folder / "deep", 700) / "Talk.morvane";
    std::filesystem::rename(package(), moved);
    const std::string manifest = test::readFile(moved / "manifest.json");
    const auto databaseTime = std::filesystem::last_write_time(moved / "state.sqlite");
    const auto refusal = [&](const std::function<void()>& body) { return errorOf<ProjectPackageStoreError>(body).kase; };

    EXPECT_EQ(refusal([&] { store().open(moved); }), StoreCase::pathTooLong);
    EXPECT_EQ(refusal([&] { store().read(moved); }), StoreCase::pathTooLong);
    EXPECT_EQ(refusal([&] { backup(store(), moved, package("Copy.morvane")); }), StoreCase::pathTooLong);
    EXPECT_EQ(test::readFile(moved / "manifest.json"), manifest);
    EXPECT_EQ(std::filesystem::last_write_time(moved / "state.sqlite"), databaseTime);
    // The package keeps exactly its four entries, so no journal or other file was created by the
    // refused calls.
    EXPECT_EQ(namesIn(moved), (std::vector<std::string>{"cache", "exports", "manifest.json", "state.sqlite"}));
    EXPECT_FALSE(somethingExists(package("Copy.morvane")));

    // A backup to such a place makes nothing there.
    std::filesystem::rename(moved, package());
    // After the rename back, the long folder is empty, so any entry found there would come from
    // the backup.
    const auto destinationFolder = moved.parent_path();
    EXPECT_EQ(refusal([&] { backup(store(), package(), destinationFolder / "Copy.morvane"); }),
              StoreCase::pathTooLong);
    EXPECT_TRUE(namesIn(destinationFolder).empty());
}

} // namespace
} // namespace morvane

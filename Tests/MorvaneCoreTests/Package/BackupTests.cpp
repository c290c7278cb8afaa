/*
 * Tests for backing up a project package. The fixture imports and confirms two clips, writes cache
 * and export files that a backup must not carry, and rewrites the manifest with an extra key and
 * odd spacing that no encoder writes. It then reads the package once. The first test checks that
 * each copy reads back as the same project, holds only the database and a byte-identical manifest,
 * and is in delete journal mode. The second test checks that refused destinations throw the
 * expected error and change nothing. The helpers tree, names and errorOf turn folders and failures
 * into comparable values.
 */
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCoreTests/Sequence/SequenceStoreTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace morvane::test {
namespace {

// Every entry under `root` (links not followed) with its kind and, for files,
// the hash of its bytes: two equal trees mean nothing was added, removed or
// changed.
std::map<std::string, std::string> tree(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Keys are relative to root, so "<root>/cache/audio.bin" becomes "cache/audio.bin".
        const auto name = entry.path().lexically_relative(root).string();
        // The link test comes first because is_directory follows links: the "alias" link to the
        // package would otherwise be recorded as a plain "folder".
        if (entry.is_symlink()) {
            entries[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            entries[name] = "folder";
        } else {
            entries[name] = "file " + sha256Hex(readFile(entry.path()));
        }
    }
    return entries;
}

// Only the direct children, not recursive: a result of exactly {"manifest.json", "state.sqlite"}
// shows that the cache and exports folders were left out.
std::set<std::string> names(const std::filesystem::path& folder) {
    std::set<std::string> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        result.insert(entry.path().filename().string());
    }
    return result;
}

// The error `body` throws, as "Type.case" for our errors and the system's
// text for file-system errors; empty when nothing is thrown.
std::string errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.errorID();
    } catch (const std::filesystem::filesystem_error& error) {
        // For ENOENT the text reads "file system: No such file or directory", the form the refused
        // cases expect. Exceptions of any other type pass through uncaught.
        return "file system: " + error.code().message();
    }
    return {};
}

class BackupTests : public SequenceStoreFixture {
protected:
    BackupTests() {
        const RecordingSequence draft =
            importClips(store, package, {inspectedClip("a.mov"), inspectedClip("b.mov")}, std::nullopt);
        confirmSequence(store, package, draft.id);
        // Working files that a backup must leave behind.
        writeFile(package / "cache" / "audio.bin", "cached audio");
        writeFile(package / "exports" / "film.mp4", "exported film");
        // A manifest no encoder of ours writes, so only a byte copy matches.
        std::string manifest = readFile(package / "manifest.json");
        // Inserted just after the first '{', so the key comes first and the JSON stays valid.
        manifest.insert(manifest.find('{') + 1, "\n  \"note\" :   \"edited by hand\",");
        writeFile(package / "manifest.json", manifest + "\n");
        // Fails the fixture early if the edited manifest were not accepted as a package.
        store.read(package);
    }

    std::string journalMode(const std::filesystem::path& at) const {
        SQLiteDatabase database(at / "state.sqlite", /*create=*/false, /*readOnly=*/true);
        return database.textRow("PRAGMA journal_mode", {}, 1).front().value_or("NULL");
    }
};

TEST_F(BackupTests, CopyHoldsOnlyTheDatabaseInDeleteModeAndTheSameManifestAndReadsAsTheSameProject) {
    const MorvaneProject source = store.read(package);
    const RecordingSequence sourceSequence = sequence(store, package);
    struct Case {
        const char* destination;
        bool writeAheadLogSource;
    };
    // A source left in write-ahead-log mode shows that the copy is switched
    // back rather than inheriting the mode; capitals in the extension pass.
    for (const Case& c : {Case{"Copy.morvane", false}, Case{"UPPER.MORVANE", true}}) {
        SCOPED_TRACE(c.destination);
        // Case order matters: the first copy is taken from a source still in delete mode, and the
        // second after switching it to WAL.
        if (c.writeAheadLogSource) {
            execute("PRAGMA journal_mode = WAL");
            ASSERT_EQ(journalMode(package), "wal");
        }
        // Taken after any mode switch, so only changes the backup itself makes would show.
        const auto sourceTree = tree(package);
        const auto destination = folder / c.destination;

        const MorvaneProject copy = backup(store, package, destination);

        EXPECT_EQ(copy, store.read(destination));
        EXPECT_EQ(copy.packageURL, destination);
        EXPECT_EQ(copy.id, source.id);
        EXPECT_EQ(copy.recordingSessionID, source.recordingSessionID);
        EXPECT_EQ(copy.name, source.name);
        EXPECT_EQ(copy.state, source.state);
        EXPECT_EQ(sequence(store, destination), sourceSequence);
        EXPECT_EQ(journalMode(destination), "delete");
        EXPECT_EQ(readFile(destination / "manifest.json"), readFile(package / "manifest.json"));
        // Only the top level is listed, so any extra entry in the copy fails the test.
        EXPECT_EQ(names(destination), (std::set<std::string>{"manifest.json", "state.sqlite"}));
        EXPECT_EQ(tree(package), sourceTree);
    }
}

TEST_F(BackupTests, RefusedDestinationsLeaveTheSourceAndTheFolderAsTheyWere) {
    std::filesystem::create_directory(folder / "Existing.morvane");
    writeFile(folder / "Taken.morvane", "someone's file");
    // "gone" is never created, so the link dangles; it must still count as something that exists.
    std::filesystem::create_symlink(folder / "gone", folder / "Dangling.morvane");
    // Paths through "alias" resolve into the package, so a lexical check on the destination alone
    // would not see that it lies inside the source.
    std::filesystem::create_directory_symlink(package, folder / "alias");
    const std::string exists = "ProjectPackageError.destinationAlreadyExists";
    const std::string extension = "ProjectPackageError.invalidPackageExtension";
    struct Case {
        const char* name;
        std::filesystem::path source;
        std::filesystem::path destination;
        std::string error;
    };
    const Case cases[] = {
        {"the source itself", package, package, exists},
        {"the source with a trailing slash", package, package.string() + "/", exists},
        {"inside the source", package, package / "Inner.morvane", exists},
        {"inside the source's cache", package, package / "cache" / "Inner.morvane", exists},
        {"inside the source through a link", package, folder / "alias" / "Inner.morvane", exists},
        {"an existing folder", package, folder / "Existing.morvane", exists},
        {"an existing file", package, folder / "Taken.morvane", exists},
        {"a dangling link", package, folder / "Dangling.morvane", exists},
        {"another extension", package, folder / "Copy.zip", extension},
        {"no extension", package, folder / "Copy", extension},
        {"an extension with one more letter", package, folder / "Copy.morvanex", extension},
        {"a parent that does not exist", package, folder / "missing" / "Copy.morvane",
         "file system: No such file or directory"},
        // The source is validated before the destination is looked at.
        {"a source that is no package", folder / "Nothing.morvane", folder / "Copy.zip",
         "file system: No such file or directory"},
    };
    // Taken once over the whole folder, package included, so a stray write by any case also breaks
    // every later comparison.
    const auto before = tree(folder.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // errorOf returns an empty string when nothing is thrown, so a backup that wrongly
        // succeeds fails against the expected error.
        EXPECT_EQ(errorOf([&] { backup(store, c.source, c.destination); }), c.error);
        EXPECT_EQ(tree(folder.path()), before);
    }
}

} // namespace
} // namespace morvane::test

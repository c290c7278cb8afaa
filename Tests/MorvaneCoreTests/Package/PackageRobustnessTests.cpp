// Packages after crashes, damage and hostile contents: every case must end in
// one clear error (or a sound package), never a hang, a crash, a write into a
// damaged database or a write outside the package.

#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCoreTests/Transcription/SealingTestSupport.h"
#include "Support/ProgressingChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace morvane::test {
namespace {

using namespace std::chrono_literals;
using StoreCase = ProjectPackageStoreError::Case;

std::string hashOfFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return "unreadable";
    SHA256Hasher hasher;
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) hasher.update(buffer.data(), static_cast<size_t>(n));
    ::close(fd);
    return hasher.finalizeHex();
}

// Everything below `root` (and `root` itself), links described by their
// target and never followed, regular files by a hash of their bytes.
std::map<std::string, std::string> contentsOf(const std::filesystem::path& root) {
    std::map<std::string, std::string> contents;
    auto describe = [&](const std::filesystem::path& path) {
        const auto status = std::filesystem::symlink_status(path);
        std::string description;
        switch (status.type()) {
        case std::filesystem::file_type::regular: description = "file " + hashOfFile(path); break;
        case std::filesystem::file_type::directory: description = "folder"; break;
        case std::filesystem::file_type::symlink:
            description = "link " + std::filesystem::read_symlink(path).string();
            break;
        case std::filesystem::file_type::fifo: description = "fifo"; break;
        default: description = "other"; break;
        }
        contents[path.string()] = description;
    };
    describe(root);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) describe(entry.path());
    return contents;
}

// Runs `body` on a thread of its own. A body still running after the limit
// fails the test and ends the process: a thread blocked in a system call
// cannot be stopped, and the test must not hang. A body that ends in time is
// joined: a thread still tearing down when a test forks next could leave
// the child a lock it holds, and the child would hang.
void withinTimeLimit(const std::function<void()>& body, std::chrono::seconds limit = 60s) {
    auto finished = std::make_shared<std::promise<void>>();
    auto future = finished->get_future();
    std::thread worker([body, finished] {
        try {
            body();
            finished->set_value();
        } catch (...) {
            finished->set_exception(std::current_exception());
        }
    });
    if (future.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "still running after %lld s: the operation hangs\n", static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::_Exit(1);
    }
    worker.join();
    future.get();
}

// What an operation ended in: "ok", a store error's case, or the type of
// any other error.
std::string outcomeOf(const std::function<void()>& body) {
    try {
        body();
        return "ok";
    } catch (const ProjectPackageStoreError& error) {
        return error.caseName();
    } catch (const Error& error) {
        return error.typeName();
    } catch (const std::exception&) {
        return "other";
    }
}

int64_t peakMemoryKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Forks a child that runs `body` and never returns into the test; the child
// ends with _exit so nothing of the test process runs twice.
pid_t forkChild(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    return pid;
}

std::string integrityOf(const std::filesystem::path& package) {
    SQLiteDatabase database(package / "state.sqlite", false, true);
    return database.textRow("PRAGMA integrity_check", {}, 1).front().value_or("");
}

class PackageRobustnessTests : public SealingStoreFixture {
protected:
    // Every reader of the package, as a creator's session would run them
    // without opening the package first.
    void readEverything(const std::filesystem::path& at) const {
        const MorvaneProject project = store.read(at);
        if (project.state.currentSequenceRevisionID) {
            const RecordingSequence current = sequence(store, at);
            for (const auto& member : current.members) relinkEvents(store, at, member.source.id);
        }
        for (const auto& run : transcriptionRuns(store, at)) transcription(store, at, run);
        recoveryReport(store, at);
    }

    // One round of the writes a session makes, on clips new to the package;
    // `written` is told after each write.
    void writeOneRound(int round, const std::function<void()>& written = [] {}) {
        const std::string prefix = "round" + std::to_string(round);
        const RecordingSequence imported =
            importClips(store, package, {inspectedClip(prefix + "a.mov"), inspectedClip(prefix + "b.mov")},
                        currentRevision());
        written();
        std::vector<SourceClipID> reversed;
        for (auto it = imported.members.rbegin(); it != imported.members.rend(); ++it) {
            reversed.push_back(it->source.id);
        }
        const RecordingSequence revised = reviseSequence(store, package, imported.id, reversed, {});
        written();
        const RecordingSequence confirmed = confirmSequence(store, package, revised.id);
        written();
        const TranscriptionRunID run = requestTranscription(store, package, confirmed.id, doubaoConfiguration());
        written();
        claimTranscription(store, package, run);
        written();
        const SourceClipID first = confirmed.members.front().source.id;
        saveTranscriptionClip(store, clipOutput(first), audioOf(first, "audio of " + prefix), package, run);
        written();
        markSourceMissing(store, package, first, "moved away", confirmed.id, std::nullopt);
        written();
        backup(store, package, folder / (prefix + "-backup.morvane"));
        written();
    }
};

TEST_F(PackageRobustnessTests, AReaderRollsBackTheHotJournalOfAWriterThatWasKilled) {
    confirmClips({"a.mov", "b.mov"});
    const pid_t child = forkChild([&] {
        SQLiteDatabase database(package / "state.sqlite", false, false);
        // A tiny page cache makes SQLite write changed pages into the
        // database before the commit, which makes the journal hot.
        database.executeScript(
            "PRAGMA cache_size = 2; BEGIN IMMEDIATE; UPDATE project SET name = 'half written'; "
            "CREATE TABLE filler (bytes BLOB); "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
            "INSERT INTO filler SELECT randomblob(3000) FROM n;");
        ::raise(SIGKILL);
    });
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_TRUE(std::filesystem::exists(package / "state.sqlite-journal"));

    // No open first: a plain read restores the last committed state.
    EXPECT_EQ(store.read(package).name, "Talk");
    EXPECT_FALSE(std::filesystem::exists(package / "state.sqlite-journal"));
    EXPECT_EQ(sequence(store, package).members.size(), 2u);
    EXPECT_EQ(integrityOf(package), "ok");
    SQLiteDatabase database(package / "state.sqlite", false, true);
    EXPECT_EQ(database.textRow("SELECT count(*) FROM sqlite_schema WHERE name = 'filler'", {}, 1).front(), "0");
}

TEST_F(PackageRobustnessTests, WritersKilledAtRandomMomentsLeaveAPackageEveryReaderAccepts) {
    std::mt19937 random(20261212);
    // The child tells of its start and of each of a round's eight writes:
    // the kill lands in any of them, in the first round or the second.
    std::uniform_int_distribution<int> reportsBeforeKill(1, 12);
    int hotJournals = 0;
    int round = 0;
    for (int kill = 0; kill < 30; ++kill) {
        const int firstRound = round;
        ProgressingChild child([&](const ProgressingChild::Report& report) {
            report();
            for (int own = firstRound;; ++own) {
                try {
                    writeOneRound(own, report);
                } catch (const std::exception&) {
                    // A refusal (a stale revision after an earlier kill)
                    // is fine: the next round starts from what is stored.
                }
            }
        });
        SCOPED_TRACE("kill " + std::to_string(kill));
        ASSERT_TRUE(child.waitForReports(reportsBeforeKill(random))) << "the writing child made no progress";
        child.pauseWithinAUnit(random);
        child.kill();
        round += 1000;
        if (std::filesystem::exists(package / "state.sqlite-journal")) ++hotJournals;

        EXPECT_NO_THROW(withinTimeLimit([&] { readEverything(package); }));
        EXPECT_EQ(integrityOf(package), "ok");
    }
    RecordProperty("hotJournals", hotJournals);
    // The package is still a working project after all of it.
    EXPECT_NO_THROW(writeOneRound(round));
}

TEST_F(PackageRobustnessTests, CreateKilledAtRandomMomentsLeavesNothingOrACompletePackage) {
    std::mt19937 random(1212);
    const test::TemporaryDirectory place;
    // How long one create takes on this machine now, so the kills spread
    // over all of it however busy the machine is.
    const auto began = std::chrono::steady_clock::now();
    store.create(place / "Timed.morvane", "Talk");
    const auto createTime = std::chrono::steady_clock::now() - began;
    std::uniform_real_distribution<double> partOfACreate(0.0, 1.2);
    for (int kill = 0; kill < 40; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const auto destination = place / ("Talk" + std::to_string(kill) + ".morvane");
        ProgressingChild child([&](const ProgressingChild::Report& report) {
            report();
            store.create(destination, "Talk");
        });
        // The child is running before the clock for the kill starts.
        ASSERT_TRUE(child.waitForReports(1)) << "the creating child never started";
        std::this_thread::sleep_for(
            std::chrono::duration_cast<std::chrono::microseconds>(createTime * partOfACreate(random)));
        child.kill();

        if (somethingExists(destination)) {
            EXPECT_NO_THROW(store.read(destination));
            EXPECT_EQ(outcomeOf([&] { store.create(destination, "Talk"); }), "ProjectPackageError");
        } else {
            EXPECT_NO_THROW(store.create(destination, "Talk"));
        }
        EXPECT_NO_THROW(store.read(destination));
    }
    // Nothing half-made is ever taken for a package: besides the packages,
    // at most hidden work folders remain.
    for (const auto& entry : std::filesystem::directory_iterator(place.path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
            EXPECT_TRUE(name.ends_with(".partial")) << name;
        } else {
            EXPECT_NO_THROW(store.read(entry.path())) << name;
        }
    }
}

// Damage done to a package before it reaches the program.
struct DamageCase {
    std::string name;
    std::function<void(const std::filesystem::path& package, const std::filesystem::path& elsewhere)> damage;
    // What open and backup end in; the read-only operations end in the same
    // when `refusedByAll`, else in whatever SQLite makes of the damage.
    std::string openOutcome;
    bool refusedByAll;
};

void overwriteFile(const std::filesystem::path& path, int64_t offset, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

int64_t pageSizeOf(const std::filesystem::path& database) {
    SQLiteDatabase connection(database, false, true);
    return std::stoll(*connection.textRow("PRAGMA page_size", {}, 1).front());
}

std::vector<DamageCase> damageCases() {
    return {
        {"truncated last page",
         [](const auto& package, const auto&) {
             const auto database = package / "state.sqlite";
             std::filesystem::resize_file(database, std::filesystem::file_size(database) - 100);
         },
         "damagedDatabase", false},
        {"a page of random bytes",
         [](const auto& package, const auto&) {
             const auto database = package / "state.sqlite";
             const int64_t pageSize = pageSizeOf(database);
             const int64_t pages = static_cast<int64_t>(std::filesystem::file_size(database)) / pageSize;
             std::mt19937 random(7);
             std::string noise(static_cast<size_t>(pageSize), '\0');
             for (auto& byte : noise) byte = static_cast<char>(random() & 0xFF);
             overwriteFile(database, (pages / 2) * pageSize, noise);
         },
         "damagedDatabase", false},
        {"a FIFO for the database",
         [](const auto& package, const auto&) {
             std::filesystem::remove(package / "state.sqlite");
             ASSERT_EQ(::mkfifo((package / "state.sqlite").c_str(), 0644), 0);
         },
         "invalidProjectIdentity", true},
        {"a link to another project's database",
         [](const auto& package, const auto& elsewhere) {
             std::filesystem::remove(package / "state.sqlite");
             std::filesystem::create_symlink(elsewhere / "state.sqlite", package / "state.sqlite");
         },
         "invalidProjectIdentity", true},
        {"a folder for the database",
         [](const auto& package, const auto&) {
             std::filesystem::remove(package / "state.sqlite");
             std::filesystem::create_directory(package / "state.sqlite");
         },
         "invalidProjectIdentity", true},
        {"a 200 MB manifest",
         [](const auto& package, const auto&) {
             std::filesystem::resize_file(package / "manifest.json", 200ull * 1024 * 1024);
         },
         "invalidProjectIdentity", true},
        {"a link for the manifest",
         [](const auto& package, const auto& elsewhere) {
             std::filesystem::remove(package / "manifest.json");
             std::filesystem::create_symlink(elsewhere / "manifest.json", package / "manifest.json");
         },
         "invalidProjectIdentity", true},
    };
}

TEST_F(PackageRobustnessTests, DamagedOrHostilePackagesAreRefusedWithNothingWrittenAnywhere) {
    const RecordingSequence confirmed = confirmClips({"a.mov", "b.mov"});
    const TranscriptionRunID run = requestTranscription(store, package, confirmed.id, doubaoConfiguration());
    claimTranscription(store, package, run);
    const auto sound = contentsOf(package);

    for (const DamageCase& test : damageCases()) {
        SCOPED_TRACE(test.name);
        const test::TemporaryDirectory place;
        const auto damaged = place / "Damaged.morvane";
        std::filesystem::copy(package, damaged, std::filesystem::copy_options::recursive);
        // A valid project the damage may point at; its own folder must stay
        // as it is.
        const auto elsewhere = place / "Elsewhere.morvane";
        store.create(elsewhere, "Elsewhere");
        test.damage(damaged, elsewhere);

        const auto before = contentsOf(place.path());
        const int64_t memoryBefore = peakMemoryKiB();
        withinTimeLimit([&] {
            EXPECT_EQ(outcomeOf([&] { store.open(damaged); }), test.openOutcome);
            EXPECT_EQ(outcomeOf([&] { backup(store, damaged, place / "Backup.morvane"); }), test.openOutcome);
            const std::vector<std::pair<std::string, std::function<void()>>> readers{
                {"read", [&] { store.read(damaged); }},
                {"sequence", [&] { sequence(store, damaged); }},
                {"runs", [&] { transcriptionRuns(store, damaged); }},
                {"run", [&] { transcription(store, damaged, run); }},
                {"recovery report", [&] { recoveryReport(store, damaged); }},
            };
            for (const auto& [name, reader] : readers) {
                const std::string outcome = outcomeOf(reader);
                if (test.refusedByAll) {
                    EXPECT_EQ(outcome, test.openOutcome) << name;
                }
            }
        });
        EXPECT_LT(peakMemoryKiB() - memoryBefore, 64 * 1024) << "KiB more at the peak";
        EXPECT_FALSE(somethingExists(place / "Backup.morvane"));
        EXPECT_EQ(contentsOf(place.path()), before);
    }
    EXPECT_EQ(contentsOf(package), sound);
}

TEST_F(PackageRobustnessTests, ABackupOfADamagedDatabaseFailsAndLeavesNoCopy) {
    confirmClips({"a.mov"});
    // Damage that only a full look at the pages finds: read still accepts
    // the package, so only the check of the copy can stop the backup.
    const auto database = package / "state.sqlite";
    std::filesystem::resize_file(database, std::filesystem::file_size(database) - 100);
    ASSERT_NO_THROW(store.read(package));
    const auto before = contentsOf(package);

    const auto destination = folder / "Copy.morvane";
    EXPECT_EQ(outcomeOf([&] { backup(store, package, destination); }), "damagedDatabase");
    EXPECT_FALSE(somethingExists(destination));
    EXPECT_EQ(contentsOf(package), before);
}

TEST(PackageDamageMessage, NamesTheDamageAndTheWayOut) {
    const ProjectPackageStoreError error(StoreCase::damagedDatabase);
    EXPECT_EQ(error.userMessage(), "This project's database is damaged. Restore it from a backup.");
    EXPECT_EQ(error.caseName(), "damagedDatabase");
}

} // namespace
} // namespace morvane::test

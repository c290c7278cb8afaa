/*
 * Tests how a project's recovery report compares each export record's status, path, fingerprint
 * and size with the file on disk, and how it counts cached transcription audio that is gone,
 * altered or reached from outside the package's cache. The fixture creates cut variant 'CUT' when
 * it is constructed, so export rows can reference it. addExport then fills in the remaining
 * columns, using the package's own project by default. The table-driven test writes its rows in
 * reverse and expects the report back in table order. Separate tests cover a row with no id, which
 * fails the whole report, and the round trip of availability names.
 */
#include "MorvaneCore/Package/ProjectPackageStore+Backup.h"
#include "MorvaneCoreTests/Transcription/TranscriptionTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sys/stat.h>

namespace morvane::test {
namespace {

using Availability = ExportRecoveryStatus::Availability;

// Fixture over the transcription store's package; every test here starts with one cut variant
// 'CUT' in the package's project, and addExport attaches each export to that cut.
class RecoveryReportTests : public TranscriptionStoreFixture {
protected:
    RecoveryReportTests() {
        // Parents first: every export belongs to a cut of its project.
        executeBound("INSERT INTO cut_variant (id, project_id) VALUES ('CUT', ?)", {projectID()});
    }

    // Reads the project through the store on every call, so rows added with it belong to the
    // project the report is built for.
    std::string projectID() const { return store.read(package).id.rawValue; }

    // Inserts one export row with every value bound as text; the render plan hash and output
    // duration are fixed. An empty `project` falls back to the package's own project, so only a
    // non-empty argument writes a row for another project.
    void addExport(const SQLiteText& id, const std::string& requestedAt, const SQLiteText& status,
                   const SQLiteText& path, const SQLiteText& fingerprint, const SQLiteText& size,
                   const std::string& project = {}) const {
        executeBound(
            "INSERT INTO export_record (id, project_id, cut_variant_id, status, external_path_hint, "
            "render_plan_hash, requested_at, output_fingerprint, output_size_bytes, output_duration_us) "
            "VALUES (?, ?, 'CUT', ?, ?, 'plan', ?, ?, ?, '4000000')",
            {id, project.empty() ? projectID() : project, status, path, requestedAt, fingerprint, size});
    }
};

// Flattens a status into one line of id, path and availability name, so a mismatching row fails
// with all three in its message; a status without a path prints "(no path)".
std::string describe(const ExportRecoveryStatus& status) {
    return status.id.rawValue + " " + status.path.value_or("(no path)") + " " +
           std::string(ExportRecoveryStatus::rawValue(status.availability));
}

// Upper-cases ASCII letters; each char goes through unsigned char because std::toupper is
// undefined for negative values other than EOF.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

TEST_F(RecoveryReportTests, ClassifiesEveryExportByItsRecordAndItsFile) {
    // Every case's file lives in this folder; plain.txt is a regular file that one case treats as
    // if it were a directory.
    const auto films = folder / "films";
    std::filesystem::create_directory(films);
    writeFile(films / "plain.txt", "not a folder");

    // One row of the table: how to set up the file on disk, what to record about it, and the
    // availability the report must give.
    struct Case {
        const char* name;
        // Makes the file at `path` from the bytes the export wrote.
        std::function<void(const std::filesystem::path& path, const std::string& bytes)> prepare;
        Availability expected;
        SQLiteText status = "completed";
        // Overrides of the recorded values; by default they describe the
        // bytes at an absolute path in `films`.
        std::optional<SQLiteText> path = std::nullopt;
        std::optional<SQLiteText> fingerprint = std::nullopt;
        std::optional<SQLiteText> size = std::nullopt;
        // Records the correct hash in capitals; the expected changed means a capitalised hash does
        // not count as a match.
        bool upperCaseFingerprint = false;
        // Added to the true byte count before it is recorded, e.g. a 19-byte film with offset 1 is
        // recorded as "20".
        int64_t sizeOffset = 0;
        // Appended to the default path.
        std::string pathSuffix = {};
    };
    const auto writeBytes = [](const std::filesystem::path& path, const std::string& bytes) { writeFile(path, bytes); };
    // Leaves nothing at the path, so the recorded file does not exist.
    const auto nothing = [](const std::filesystem::path&, const std::string&) {};
    // Right length for a SHA-256 hex digest, but one character lies outside hex, so only a content
    // check can reject it.
    const std::string sixtyFourHexWithG = std::string(63, 'a') + "g";
    const Case cases[] = {
        {"present", writeBytes, Availability::available},
        {"deleted", nothing, Availability::missing},
        {"below a file instead of a folder", nothing, Availability::missing, "completed",
         (films / "plain.txt" / "film.mp4").string()},
        {"replaced by a folder", [](const auto& path, const auto&) { std::filesystem::create_directory(path); },
         Availability::unreadable},
        // Opening a FIFO for reading would wait for a writer forever.
        {"replaced by a FIFO", [](const auto& path, const auto&) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         Availability::unreadable},
        {"replaced by a link to the same bytes",
         [](const auto& path, const auto& bytes) {
             // The link points at a regular file with the same bytes; the expected unreadable
             // shows the report does not accept a link at the recorded path.
             writeFile(path.string() + ".real", bytes);
             std::filesystem::create_symlink(path.string() + ".real", path);
         },
         Availability::unreadable},
        {"appended to", [](const auto& path, const auto& bytes) { writeFile(path, bytes + "more"); },
         Availability::changed},
        {"rewritten at the same size",
         [](const auto& path, auto bytes) {
             // Changes only the last byte, so the size still matches and only the fingerprint can
             // tell.
             bytes.back() = '!';
             writeFile(path, bytes);
         },
         Availability::changed},
        // The system call would stop at the NUL and hash the film itself.
        {"recorded with a NUL inside the path", writeBytes, Availability::unreadable, "completed", {}, {}, {}, false, 0,
         std::string("\0.old", 5)},
        {"recorded with another size", writeBytes, Availability::changed, "completed", {}, {}, {}, false, 1},
        {"recorded with an upper-case fingerprint", writeBytes, Availability::changed, "completed", {}, {}, {}, true},
        {"recorded with a relative path", writeBytes, Availability::unverified, "completed", "films/film.mp4"},
        {"recorded without a path", writeBytes, Availability::unverified, "completed", SQLiteText{}},
        {"recorded with a 63-character fingerprint", writeBytes, Availability::unverified, "completed", {},
         std::string(63, 'a')},
        {"recorded with a fingerprint that is not hexadecimal", writeBytes, Availability::unverified, "completed", {},
         sixtyFourHexWithG},
        {"recorded without a fingerprint", writeBytes, Availability::unverified, "completed", {}, SQLiteText{}},
        {"recorded with a size that is no number", writeBytes, Availability::unverified, "completed", {}, {}, "large"},
        {"recorded without a size", writeBytes, Availability::unverified, "completed", {}, {}, SQLiteText{}},
        {"requested", writeBytes, Availability::unfinished, "requested"},
        {"running", writeBytes, Availability::unfinished, "running"},
        {"failed", writeBytes, Availability::unfinished, "failed"},
        {"cancelled", writeBytes, Availability::unfinished, "cancelled"},
        {"without a status", writeBytes, Availability::unfinished, SQLiteText{}},
        {"with a status in capitals", writeBytes, Availability::unfinished, "Completed"},
    };

    // Request times rise with the table while the ids fall, except between
    // the two exports of one second, which the id orders; rows go in
    // backwards. Only "by request time, then id" gives the table's order.
    std::vector<ExportRecoveryStatus> expected;
    // Counts down from the last case; `i-- > 0` tests before decrementing, so i runs from size-1
    // to 0 without wrapping the unsigned index.
    for (size_t i = std::size(cases); i-- > 0;) {
        const Case& c = cases[i];
        // Two cases share a letter and differ in digit: i=0 gives Z0, i=1 gives Z1, i=2 gives Y0,
        // and the last case, i=23, gives O1.
        const std::string id = std::string(1, static_cast<char>('Z' - i / 2)) + std::to_string(i % 2);
        const auto file = films / (id + ".mp4");
        // The bytes include the id, so each file has its own hash; "film Z0 of the talk" is 19
        // bytes.
        const std::string bytes = "film " + id + " of the talk";
        c.prepare(file, bytes);
        const std::string hash = sha256Hex(bytes);
        // The default recorded path is this case's absolute file plus any suffix; for the NUL case
        // it is the real path, then a NUL, then ".old".
        const SQLiteText path = c.path.value_or(file.string() + c.pathSuffix);
        // The second is i/2, padded to two digits so text order matches number order: i=4 and i=5
        // both get ":02", and i=21 gets ":10".
        addExport(id, "2026-03-14T12:00:" + std::string(i / 2 < 10 ? "0" : "") + std::to_string(i / 2) + ".000Z",
                  c.status, path, c.fingerprint.value_or(c.upperCaseFingerprint ? upper(hash) : hash),
                  c.size.value_or(std::to_string(static_cast<int64_t>(bytes.size()) + c.sizeOffset)));
        // Inserting at the front while walking backwards leaves expected in table order, matching
        // cases[i] in the check below.
        expected.insert(expected.begin(), ExportRecoveryStatus{ExportID(id), path, c.expected});
    }
    // Another project's export in the same database is not this project's.
    executeBound("INSERT INTO project (id, name, format_version) VALUES ('other', 'Other', '1')", {});
    // Its time is earlier than every other row and "A0" sorts before every id, so if the report
    // took it in, it would shift every row and change the count.
    addExport("A0", "2026-03-14T11:00:00.000Z", "completed", "/nowhere", std::string(64, 'a'), "1", "other");

    const ProjectRecoveryReport report = recoveryReport(store, package);

    // ASSERT stops the test before indexing past a shorter report.
    ASSERT_EQ(report.exports.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(describe(report.exports[i]), describe(expected[i]));
    }
    // This test writes no cached audio, so no cache entry can be counted.
    EXPECT_TRUE(report.cacheDirectoryPresent);
    EXPECT_EQ(report.unavailableAudioCaches, 0);
}

TEST_F(RecoveryReportTests, CountsCachedAudioThatNoLongerMatchesOrLiesOutsideTheCache) {
    // Four clips in a confirmed sequence, each given cached audio below under the same run.
    const RecordingSequence confirmed = confirmedSequence({"a.mov", "b.mov", "c.mov", "d.mov"});
    const TranscriptionRunID run = processingRun(confirmed);
    std::vector<std::filesystem::path> files;
    for (const SequenceMember& member : confirmed.members) {
        cacheAudio(store, clipAudio(member.source.id, "audio of " + member.source.id.rawValue, 5'000'000), package,
                   run);
        // Keeps where the cache stores each clip's audio, in member order a, b, c, d.
        files.push_back(transcriptionAudioURL(package, run, member.source.id));
    }
    // a and d stay intact; b is rewritten at the same size; c is gone.
    std::string rewritten = readFile(files[1]);
    // One changed byte keeps the size, so only the fingerprint shows that b no longer matches.
    rewritten.front() = '#';
    writeFile(files[1], rewritten);
    std::filesystem::remove(files[2]);
    // A row without a fingerprint is not a usable cache entry to begin with.
    executeBound("INSERT INTO transcription_audio VALUES (?, 'no-such-clip', NULL, 'audio/mp4')", {run.rawValue});

    ProjectRecoveryReport report = recoveryReport(store, package);
    EXPECT_TRUE(report.cacheDirectoryPresent);
    EXPECT_EQ(report.unavailableAudioCaches, 2);

    // The same files reached through a link that leaves the package are not
    // the package's cache, however well their bytes match.
    const auto transcription = package / "cache" / "transcription";
    // Moves the cache out of the package and links its old place to the new one; the count rises
    // from 2 to all 4 clip rows, so entries reached through the link count as unavailable.
    std::filesystem::rename(transcription, folder / "elsewhere");
    std::filesystem::create_directory_symlink(folder / "elsewhere", transcription);
    report = recoveryReport(store, package);
    EXPECT_TRUE(report.cacheDirectoryPresent);
    EXPECT_EQ(report.unavailableAudioCaches, 4);

    // With the cache folder gone, the presence flag turns false and the same four entries still
    // count as unavailable.
    std::filesystem::remove_all(package / "cache");
    report = recoveryReport(store, package);
    EXPECT_FALSE(report.cacheDirectoryPresent);
    EXPECT_EQ(report.unavailableAudioCaches, 4);
    // No exports were added in this test.
    EXPECT_TRUE(report.exports.empty());
}

TEST_F(RecoveryReportTests, AnExportWithoutIdFailsTheWholeReport) {
    addExport("GOOD", "2026-03-14T12:00:00.000Z", "requested", "/films/a.mp4", SQLiteText{}, SQLiteText{});
    addExport(SQLiteText{}, "2026-03-14T12:00:01.000Z", "requested", "/films/b.mp4", SQLiteText{}, SQLiteText{});
    // Both rows are 'requested', so neither needs a file; the row with no id makes the report
    // throw instead of listing the good row.
    EXPECT_EQ(databaseErrorOf([&] { recoveryReport(store, package); }), "Required column 'id' is missing or empty");
}

// Runs without the fixture: each availability's raw name must parse back to the same case.
TEST(RecoveryReportAvailability, RawValuesAreTheCaseNamesAndNothingElse) {
    for (const auto& [availability, text] : std::vector<std::pair<Availability, std::string>>{
             {Availability::available, "available"},
             {Availability::missing, "missing"},
             {Availability::changed, "changed"},
             {Availability::unreadable, "unreadable"},
             {Availability::unverified, "unverified"},
             {Availability::unfinished, "unfinished"},
         }) {
        EXPECT_EQ(ExportRecoveryStatus::rawValue(availability), text);
        EXPECT_EQ(ExportRecoveryStatus::availabilityFromRawValue(text), availability);
    }
    // Parsing is exact: a capital letter, an empty string, a leading space and an unknown word all
    // give no value.
    for (const char* text : {"Available", "", " missing", "gone"}) {
        EXPECT_EQ(ExportRecoveryStatus::availabilityFromRawValue(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace morvane::test

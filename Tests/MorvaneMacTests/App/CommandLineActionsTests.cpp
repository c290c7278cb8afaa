/*
 * Tests the --create-project command-line action by running the real executable through a shell in
 * a temporary folder and checking its exit status, stdout, stderr and the package left on disk.
 * Further checks cover overlong paths, which are refused with a readable sentence and the error
 * id, and the same sentence from ReviewDiagnostics when opening such a package. It also checks
 * that CommandLineActions::run declines when the flag is absent, and that sanitized error ids keep
 * only type names and codes.
 */
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneMac/App/CommandLineActions.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Exit status plus the captured stdout and stderr text of one program run.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Runs the real program, as a user would from a shell.
Outcome runProgram(const test::TemporaryDirectory& folder, const std::string& arguments) {
    // stderr is redirected to a file in the folder and read back afterwards, since runCommand
    // captures stdout only.
    const auto errFile = folder / "stderr.txt";
    Outcome outcome;
    // The shell first changes into the folder, so relative path arguments resolve inside it.
    outcome.status = test::runCommand("cd '" + folder.path().string() + "' && '" MORVANE_MAC_EXECUTABLE "' " +
                                          arguments + " 2>'" + errFile.string() + "'",
                                      &outcome.out);
    outcome.err = test::readFile(errFile);
    return outcome;
}

TEST(CommandLineTests, CreatesAndReopensAProjectThenRefusesTheSamePath) {
    test::TemporaryDirectory folder;
    const auto package = folder / "Talk.morvane";

    const auto first = runProgram(folder, "--create-project '" + package.string() + "'");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "created " + package.string() + "\n");
    EXPECT_EQ(first.err, "");
    const auto project = ProjectPackageStore().read(package);
    EXPECT_EQ(project.name, "Talk");

    std::string tables;
    // Reads the schema version row from the package's state.sqlite using the sqlite3 command-line
    // tool.
    ASSERT_EQ(test::runCommand("sqlite3 '" + (package / "state.sqlite").string() +
                                   "' 'SELECT version FROM database_schema_version'",
                               &tables),
              0);
    EXPECT_EQ(tables, "7\n");

    // Creating at an existing path must fail with status 1, print the error id to stderr, and
    // leave the package as the first run made it.
    const auto second = runProgram(folder, "--create-project '" + package.string() + "'");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "could not create the project: ProjectPackageError.destinationAlreadyExists\n");
    EXPECT_EQ(ProjectPackageStore().read(package), project);
}

TEST(CommandLineTests, RelativePathIsTakenAgainstTheCurrentDirectory) {
    test::TemporaryDirectory folder;
    // The leading "-x" and the trailing "ignored" do not disturb the flag. The trailing slash is
    // dropped, while the name's case is kept.
    const auto outcome = runProgram(folder, "-x --create-project Notes.MORVANE/ ignored");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "created " + (folder / "Notes.MORVANE").string() + "\n");
    EXPECT_EQ(ProjectPackageStore().read(folder / "Notes.MORVANE").name, "Notes");
}

// A missing path gives the usage text with status 2; a refused or failed creation gives status 1.
// Neither case prints anything to stdout.
TEST(CommandLineTests, UsageAndFailureStatuses) {
    test::TemporaryDirectory folder;
    struct Case { std::string arguments; int status; std::string err; };
    const std::vector<Case> cases{
        {"--create-project", 2, "usage: MorvaneMac --create-project <path>.morvane\n"},
        {"--create-project Talk.mov", 1, "could not create the project: ProjectPackageError.invalidPackageExtension\n"},
        {"--create-project missing/Talk.morvane", 1, "could not create the project: POSIXError.2\n"},
    };
    for (const auto& c : cases) {
        const auto outcome = runProgram(folder, c.arguments);
        EXPECT_EQ(outcome.status, c.status) << c.arguments;
        EXPECT_EQ(outcome.err, c.err) << c.arguments;
        EXPECT_EQ(outcome.out, "") << c.arguments;
    }
    // The failed cases must not leave a file or folder behind.
    EXPECT_FALSE(std::filesystem::exists(folder / "Talk.mov"));
    EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
}

const std::string kPathTooLong =
    "The project's path is too long. Move it to a folder with a shorter path and try again.";

TEST(CommandLineTests, AnyFileNameCreatesButOverlongPathsAreRefusedWithTheirSentence) {
    test::TemporaryDirectory folder;
    // 255 minus the 8 characters of ".morvane" gives 247 'n's, so the package's file name is
    // exactly 255 characters long.
    const std::string name(255 - std::string(".morvane").size(), 'n');
    const auto named = folder / (name + ".morvane");
    const auto created = runProgram(folder, "--create-project '" + named.string() + "'");
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(created.out, "created " + named.string() + "\n");
    EXPECT_EQ(ProjectPackageStore().open(named).name, name);

    // "/Talk.morvane" is 13 characters, so for 600 the parent folder is 587 long and the full path
    // is 600; the assert confirms it.
    for (const size_t length : {600u, 1500u}) {
        SCOPED_TRACE(length);
        const auto parent = test::folderOfLength(folder / std::to_string(length), length - 13);
        const auto package = parent / "Talk.morvane";
        ASSERT_EQ(package.native().size(), length);
        const auto outcome = runProgram(folder, "--create-project '" + package.string() + "'");
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err,
                  "could not create the project: " + kPathTooLong + " [ProjectPackageStoreError.pathTooLong]\n");
        // A refused creation must leave the parent folder empty.
        EXPECT_TRUE(std::filesystem::is_empty(parent));
    }
}

// A package created at a short path and then moved under a folder path of 700 is refused on open;
// describe turns that error into the sentence followed by a line with the diagnostic code and the
// error id.
TEST(CommandLineTests, APackageMovedUnderALongPathGetsTheSameSentenceOnOpen) {
    test::TemporaryDirectory folder;
    const auto package = folder / "Talk.morvane";
    ASSERT_EQ(runProgram(folder, "--create-project '" + package.string() + "'").status, 0);
    const auto moved = test::folderOfLength(folder / "deep", 700) / "Talk.morvane";
    std::filesystem::rename(package, moved);

    std::exception_ptr error;
    try {
        ProjectPackageStore().open(moved);
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_EQ(ReviewDiagnostics::describe(error, DiagnosticCode::projectOpen),
              kPathTooLong + "\n[project.open \u00B7 ProjectPackageStoreError.pathTooLong]");
}

// Without the exact --create-project flag, run returns nullopt and the caller goes on to start the
// interface; "--create-projects" does not count as the flag.
TEST(CommandLineTests, WithoutTheFlagTheInterfaceWouldStart) {
    EXPECT_EQ(CommandLineActions::run({}, ProjectPackageStore()), std::nullopt);
    EXPECT_EQ(CommandLineActions::run({"/tmp/B.MORVANE", "--create-projects"}, ProjectPackageStore()), std::nullopt);
    // The program then opens its window: the launch tests run it.
}

// sanitized keeps only the error's type and numeric details: database and runtime messages are
// dropped, and a filesystem error becomes POSIXError plus its error number, without the path.
TEST(ReviewDiagnosticsTests, SanitizedIdsCarryNoUserData) {
    auto id = [](auto error) { return ReviewDiagnostics::sanitized(std::make_exception_ptr(error)); };
    EXPECT_EQ(id(CancellationError()), "cancelled");
    EXPECT_EQ(id(ProjectPackageStoreError::migrationRequired(6, 7)), "ProjectPackageStoreError.migrationRequired(6,7)");
    EXPECT_EQ(id(SQLiteDatabaseError("no such table: secret_name")), "SQLiteDatabaseError");
    EXPECT_EQ(id(std::filesystem::filesystem_error("x", "/home/me/private",
                                                   std::make_error_code(std::errc::permission_denied))),
              "POSIXError.13");
    EXPECT_EQ(id(std::runtime_error("private text")), "runtime_error");
}

} // namespace
} // namespace morvane

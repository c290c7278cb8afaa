/*
 * Tests the diagnostics that turn a thrown error into shown and logged text. Each error maps to an
 * id such as "CloudProviderError.authentication". A window shows the error's own sentence, or
 * "Something went wrong.", followed by a bracket holding the diagnostic code's raw value and that
 * id. Shown sentences are made into valid UTF-8 and cut to a set length. Every describe call also
 * appends an entry to a log kept across calls, which reportText returns. The last test therefore
 * sees the entries left by earlier calls until its own 201 calls push them out.
 */
#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCloud/HTTP/CloudHTTP.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMacTests/Support/RecordingLogSink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace morvane {
namespace {

// An error of the program's own with a message of its own and no sentence.
class OwnError final : public Error {
public:
    // userMessage returns the message even when it is empty, so the test on empty words can show
    // that an empty message gets the fallback sentence.
    explicit OwnError(std::string message) : message_(std::move(message)) {}
    std::string typeName() const override { return "OwnError"; }
    std::string caseName() const override { return "failed"; }
    std::optional<std::string> userMessage() const override { return message_; }

private:
    std::string message_;
};

// Splits on newlines; std::getline does not yield an empty last piece for a trailing newline, so
// the count equals the number of entries.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) out.push_back(line);
    return out;
}

TEST(ReviewDiagnosticsTests, ThirtyEightCodesRoundTripThroughTheirRawValues) {
    std::set<std::string> raws;
    for (const auto code : DiagnosticCodes::all()) {
        const auto raw = DiagnosticCodes::rawValue(code);
        raws.insert(raw);
        EXPECT_EQ(DiagnosticCodes::fromRawValue(raw), code) << raw;
    }
    // 38 distinct raw values, each mapping back to its own code, means no two codes share a raw
    // value.
    EXPECT_EQ(raws.size(), 38u);
    EXPECT_EQ(DiagnosticCodes::rawValue(DiagnosticCodes::all().front()), "review.load");
    EXPECT_EQ(DiagnosticCodes::rawValue(DiagnosticCode::exportRun), "export.run");
    EXPECT_EQ(DiagnosticCodes::rawValue(DiagnosticCodes::all().back()), "settings.validate");
    // Matching is exact: a bare prefix, a different letter case and a trailing space are all
    // rejected.
    for (const char* other : {"", "review", "Review.load", "settings.validate "}) {
        EXPECT_FALSE(DiagnosticCodes::fromRawValue(other)) << other;
    }
}

TEST(ReviewDiagnosticsTests, DescribeShowsTheSentenceOrAFallbackAndTheBracket) {
    const auto missingFile = std::make_exception_ptr(
        std::filesystem::filesystem_error("open", std::make_error_code(std::errc::no_such_file_or_directory)));
    // An error the program did not write shows only the fallback sentence. Its id is taken from
    // the error code, so ENOENT (2) becomes POSIXError.2.
    EXPECT_EQ(ReviewDiagnostics::describe(missingFile, DiagnosticCode::projectOpen),
              "Something went wrong.\n[project.open \u00B7 POSIXError.2]");
    EXPECT_EQ(ReviewDiagnostics::describe(std::make_exception_ptr(CancellationError()), DiagnosticCode::reviewLoad),
              "Something went wrong.\n[review.load \u00B7 cancelled]");
    EXPECT_EQ(ReviewDiagnostics::describe(std::make_exception_ptr(CloudProviderError::authentication()),
                                          DiagnosticCode::settingsValidate),
              "OpenAI rejected the key. Check and validate it in Settings.\n"
              "[settings.validate \u00B7 CloudProviderError.authentication]");
    // A case's arguments appear in the id as "(3,7)" with no space, and also inside the sentence.
    EXPECT_EQ(ReviewDiagnostics::describe(std::make_exception_ptr(ProjectPackageStoreError::migrationRequired(3, 7)),
                                          DiagnosticCode::projectOpen),
              "This project uses an older data format (version 3 of 7) and must be upgraded before it can be read.\n"
              "[project.open \u00B7 ProjectPackageStoreError.migrationRequired(3,7)]");
    // Our own error: its message when it has one, else the fallback.
    EXPECT_EQ(ReviewDiagnostics::describe(std::make_exception_ptr(OwnError("Own words.")), DiagnosticCode::editText),
              "Own words.\n[edit.text \u00B7 OwnError.failed]");
    // An empty own message counts as no message, so the fallback is shown.
    EXPECT_EQ(ReviewDiagnostics::describe(std::make_exception_ptr(OwnError("")), DiagnosticCode::editText),
              "Something went wrong.\n[edit.text \u00B7 OwnError.failed]");
    // A foreign error with a description has none.
    EXPECT_EQ(ReviewDiagnostics::describe(std::make_exception_ptr(std::runtime_error("/home/me/secret.mov")),
                                          DiagnosticCode::projectImport),
              "Something went wrong.\n[project.import \u00B7 runtime_error]");
}

TEST(ReviewDiagnosticsTests, ReportAddsTheSentenceOnlyWhenThereIsOne) {
    const std::string message =
        "The approval was not saved. Watch the full preview of the current cut and make sure its clips are available.";
    // report keeps the caller's text and the bracket on one line and puts the sentence on a second
    // line. For a cancelled error, which has no sentence, there is no second line.
    EXPECT_EQ(ReviewDiagnostics::report(std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::stalePlan)),
                                        DiagnosticCode::previewApprove, message),
              message + " [preview.approve \u00B7 CutPreviewError.stalePlan]\n"
                        "The cut changed since the preview was prepared. Preview it again.");
    EXPECT_EQ(ReviewDiagnostics::report(std::make_exception_ptr(CancellationError()), DiagnosticCode::exportRun,
                                        "Export failed."),
              "Export failed. [export.run \u00B7 cancelled]");
}

// However an error of ours words itself, what is shown is well-formed and
// short; the readers' and SQLite's errors show their fixed texts, not what
// they read.
TEST(ReviewDiagnosticsTests, ShownSentencesAreWellFormedAndShort) {
    // The ellipsis is one character, so a cut sentence is at most 300 characters: 299 kept plus
    // the ellipsis. Counting is by character, so the two-byte é in the 400-character case is
    // dropped along with the rest.
    const std::string ellipsis = "\u2026";
    const struct {
        std::string name;
        std::exception_ptr error;
        std::string shown;
    } cases[] = {
        {"ill-formed bytes", std::make_exception_ptr(OwnError("Bad \xA8\xFF bytes.")), "Bad \uFFFD\uFFFD bytes."},
        {"a page of text", std::make_exception_ptr(OwnError(std::string(5000, 'x'))), std::string(299, 'x') + ellipsis},
        {"wide characters", std::make_exception_ptr(OwnError(std::string(400, 'a') + "\u00E9")),
         std::string(299, 'a') + ellipsis},
        {"the JSON reader", std::make_exception_ptr(JSONReadError(JSONReadError::Case::syntax, "last read: 'Xyzzy'")),
         "The data could not be read: it is not valid JSON."},
        {"SQLite quoting a schema", std::make_exception_ptr(SQLiteDatabaseError("CHECK constraint failed: Xyzzy", 19)),
         "constraint failed"},
        {"this layer's own text", std::make_exception_ptr(SQLiteDatabaseError("Expected one SQLite row")),
         "Expected one SQLite row"},
    };
    // Each ill-formed byte becomes one U+FFFD, so the two bad bytes give two replacement
    // characters and the text around them is kept.
    for (const auto& c : cases) {
        EXPECT_EQ(ReviewDiagnostics::explanation(c.error), c.shown) << c.name;
        // Xyzzy is planted only in the text that the reader and SQLite saw. Its absence shows that
        // describe never passes that text through.
        EXPECT_EQ(ReviewDiagnostics::describe(c.error, DiagnosticCode::reviewLoad).find("Xyzzy"), std::string::npos)
            << c.name;
    }
}

TEST(ReviewDiagnosticsTests, LogsCodeAndIdButNeverTheDescription) {
    auto sink = std::make_shared<test::RecordingLogSink>();
    Log::ScopedSink scoped(sink);
    // A single describe logs two lines: the code with the id, then a detail line whose content is
    // masked as <private>.
    ReviewDiagnostics::describe(std::make_exception_ptr(std::runtime_error("/home/me/Talk.mov is gone")),
                                DiagnosticCode::projectRelink);
    EXPECT_EQ(sink->lines(), (std::vector<std::string>{"ReviewDiagnostics|project.relink runtime_error",
                                                       "ReviewDiagnostics|project.relink detail: <private>"}));
}

TEST(ReviewDiagnosticsTests, KeepsTheTwoHundredNewestEntriesOldestFirst) {
    // Stamps are whole seconds, so a stamp taken now may be truncated below now; starting one
    // second early keeps the check from failing on that.
    const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
    // 201 calls against a limit of 200 drop the first call, 1001, so the oldest line left is 1002
    // and the newest is 1201.
    for (int i = 1; i <= 201; ++i) {
        ReviewDiagnostics::describe(std::make_exception_ptr(CloudProviderError::requestFailed(1000 + i)),
                                    DiagnosticCode::projectCleanup);
    }
    const auto entries = lines(ReviewDiagnostics::reportText());
    ASSERT_EQ(entries.size(), 200u);
    EXPECT_NE(entries.front().find(" project.cleanup CloudProviderError.requestFailed(1002)"), std::string::npos);
    EXPECT_NE(entries.back().find(" project.cleanup CloudProviderError.requestFailed(1201)"), std::string::npos);
    // "<time> <code> <id>" with the time in whole UTC seconds.
    const auto& line = entries.back();
    // The stamp is the text before the first space, parsed as whole UTC seconds.
    const auto stamp = WholeSecondsDateCodec::date(line.substr(0, line.find(' ')));
    ASSERT_TRUE(stamp.has_value()) << line;
    EXPECT_GE(*stamp, before);
    // The rest of the line must be exactly the code and the id, with no description.
    EXPECT_EQ(line.substr(line.find(' ')), " project.cleanup CloudProviderError.requestFailed(1201)");
}

} // namespace
} // namespace morvane

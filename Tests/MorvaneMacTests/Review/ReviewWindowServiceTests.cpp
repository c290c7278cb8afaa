/*
 * Tests the transcript review window against the real desktop service through the
 * StandardProjectTest harness. Each test analyses the project, then opens a review either from a
 * ProjectWindow or directly through TranscriptReviewWindowFactory. It waits on the window's busy
 * flag and then checks the status text, the cut picker and the table rows. The open edit sessions
 * are counted in the package database, and every test closes its window and waits for the count to
 * drop to zero before ending. Two tests change the database from outside with the sqlite3 program
 * before loading.
 */
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneMac/Models/TranscriptTableModel.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMacTests/Review/ShownLines.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

namespace morvane {
namespace {

using namespace morvane::test;

class ReviewWindowServiceTests : public StandardProjectTest {
protected:
    // Counts edit_session rows that have no closed_at. A count query always returns one row, so
    // the dereference holds, and std::stoi reads that number.
    int openSessions() const {
        return std::stoi(*ServiceHarness::column(url, "SELECT count(*) FROM edit_session WHERE closed_at IS NULL"));
    }

    // A review window of the package made by the application's factory over
    // the harness's service, shown and loading.
    std::unique_ptr<ReviewWindowHandle> openThroughFactory() {
        // The aliasing constructor with an empty owner shares no ownership, so the window never
        // deletes the harness's service. The harness must therefore outlive every session the
        // window runs.
        const std::shared_ptr<DesktopProjectService> service(std::shared_ptr<void>(), &h.service());
        auto handle = reviews.openReview(url, service, reviews.makeExportController(url, service), {});
        handle->raise();
        // refresh only starts the load, so the handle is returned while its task still runs. The
        // quitting test relies on this by expecting isTaskRunning right away.
        handle->refresh();
        return handle;
    }

    ScriptedPresenters presenters;
    TranscriptReviewWindowFactory reviews{presenters.presenters()};
};

TEST_F(ReviewWindowServiceTests, ReviewFromTheProjectWindowReadsTheAIRoughCutThroughTheService) {
    // The false start is left out of the AI Rough Cut.
    h.dropFromCleanup("So today we");
    const DesktopSnapshot analysed = analyze();
    ASSERT_TRUE(analysed.project.state.currentAICleanCutID.has_value());

    // Same non-owning alias as for the service: the project window borrows the harness's graph.
    const std::shared_ptr<ServiceGraph> graph(std::shared_ptr<void>(), h.graph.get());
    ProjectWindow project(graph, presenters.presenters(),
                          std::make_shared<TranscriptReviewWindowFactory>(presenters.presenters()));
    project.open(url);
    // reviewTranscript is only called once the project's snapshot has loaded and the window is
    // idle.
    QTRY_VERIFY_WITH_TIMEOUT(project.snapshot().has_value() && !project.busy(), 30000);

    project.reviewTranscript();
    ASSERT_NE(project.reviewWindow(), nullptr);
    EXPECT_TRUE(project.reviewWindow()->isOpen());
    TranscriptReviewWindow* window = openReviewWindow();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy() && window->editSession().has_value(), 30000);

    ASSERT_GE(window->cutPicker->count(), 1);
    EXPECT_EQ(window->cutPicker->itemText(0).toStdString(), "AI Rough Cut \u00B7 1");
    EXPECT_EQ(window->selectedCutID(), analysed.project.state.currentAICleanCutID);
    EXPECT_TRUE(window->status->text().startsWith("Cut ready \u00B7 ")) << window->status->text().toStdString();
    EXPECT_TRUE(window->cutDuration->text().startsWith("Duration ")) << window->cutDuration->text().toStdString();
    EXPECT_FALSE(window->undoButton->isEnabled());
    EXPECT_FALSE(window->redoButton->isEnabled());

    // Lines in the review's order, each with its status.
    const auto review = h.service().editingReview(url);
    // shownLines reads the table as the creator sees it: the row order, plus each line's status
    // keyed by its text.
    const auto [order, status] = shownLines(*window->transcript);
    std::vector<std::string> reviewOrder;
    for (const auto& row : review.review.rows) reviewOrder.push_back(row.id);
    EXPECT_EQ(order, reviewOrder);
    EXPECT_EQ(status, (std::map<std::string, std::string>{{"Welcome to the workshop.", "Kept"},
                                                          {"So today we", "Restore"},
                                                          {"So today we talk about recording.", "Kept"},
                                                          {"Thanks for watching and see you soon.", "Kept"}}));
    // Loading the review opened exactly one session.
    EXPECT_EQ(openSessions(), 1);

    // Review again raises the same window and keeps its session.
    project.reviewTranscript();
    EXPECT_EQ(openReviewWindow(), window);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    // Counts all sessions, closed ones included: a second review opened none.
    EXPECT_EQ(*ServiceHarness::column(url, "SELECT count(*) FROM edit_session"), "1");

    // Closing ends the session through the service.
    window->close();
    EXPECT_FALSE(project.reviewWindow()->isOpen());
    // The session ends asynchronously after the close, so the count is polled rather than read
    // once.
    QTRY_COMPARE_WITH_TIMEOUT(openSessions(), 0, 30000);

    // Review after a close opens a new window with a session of its own.
    project.reviewTranscript();
    TranscriptReviewWindow* reopened = openReviewWindow();
    ASSERT_NE(reopened, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!reopened->isBusy() && reopened->editSession().has_value(), 30000);
    EXPECT_EQ(openSessions(), 1);
    reopened->close();
    QTRY_COMPARE_WITH_TIMEOUT(openSessions(), 0, 30000);

    // The export handle of the package reports no export.
    ASSERT_NE(project.exportController(), nullptr);
    EXPECT_EQ(project.exportController()->package(), url);
    EXPECT_FALSE(project.exportController()->isExporting());
}

TEST_F(ReviewWindowServiceTests, QuittingEndsTheOpenSessionBeforeItReports) {
    ASSERT_TRUE(analyze().project.state.currentAICleanCutID.has_value());
    auto handle = openThroughFactory();
    EXPECT_TRUE(handle->isTaskRunning());
    QTRY_VERIFY_WITH_TIMEOUT(!handle->isTaskRunning(), 30000);
    EXPECT_EQ(openSessions(), 1);

    bool done = false;
    // The callback only sets the flag. openSessions is checked after it fires, which proves the
    // session closed before termination was reported.
    handle->prepareForTermination([&] { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    EXPECT_EQ(openSessions(), 0);
}

// Runs one statement through the sqlite3 program, as a tool outside the
// application would damage or mend the package behind its back. The
// statement goes in on standard input, so no shell reads it.
void sqlite3(const std::filesystem::path& package, const std::string& sql) {
    // The shell reads only the program name and the single-quoted database path; the statement
    // itself goes through the pipe.
    const std::string command = "sqlite3 '" + (package / ProjectPackageStore::databaseFileName).string() + "'";
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fputs((sql + ";\n").c_str(), pipe);
    // pclose returns sqlite3's exit status, so a statement sqlite3 rejects fails the assertion
    // with the SQL shown.
    ASSERT_EQ(pclose(pipe), 0) << sql;
}

TEST_F(ReviewWindowServiceTests, ADamagedCleanupStageFailsTheLoadUntilItIsMended) {
    ASSERT_TRUE(analyze().project.state.currentAICleanCutID.has_value());
    const auto saved = ServiceHarness::column(
        url, "SELECT output_ref_json FROM processing_stage WHERE stage_kind = 'take_analysis'");
    ASSERT_TRUE(saved.has_value());
    // A lone '{' is not valid JSON, so the take-analysis stage's output reference cannot be parsed
    // on load.
    sqlite3(url, "UPDATE processing_stage SET output_ref_json = '{' WHERE stage_kind = 'take_analysis'");

    auto handle = openThroughFactory();
    TranscriptReviewWindow* window = openReviewWindow();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    const std::string text = window->status->text().toStdString();
    // The message must carry both the load-failure sentence and the bracketed tag that names the
    // failing step.
    EXPECT_TRUE(text.starts_with("The transcript could not be loaded. ") && text.find("[review.load \u00B7 ") !=
                                                                                 std::string::npos)
        << text;
    EXPECT_EQ(window->cutPicker->count(), 0);
    EXPECT_EQ(window->transcript->model().rowCount(), 0);
    // The session opens even when the load fails, which lets the reload below reuse it.
    EXPECT_TRUE(window->editSession().has_value());
    EXPECT_EQ(openSessions(), 1);

    std::string quoted;
    // Doubles each single quote so the saved JSON fits inside an SQL string literal, so a value of
    // it's becomes it''s.
    for (char c : *saved) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    sqlite3(url, "UPDATE processing_stage SET output_ref_json = '" + quoted + "' WHERE stage_kind = 'take_analysis'");
    // Reloading reads the mended stage within the same session, so the count stays at one.
    window->reloadButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    EXPECT_TRUE(window->status->text().startsWith("Cut ready \u00B7 ")) << window->status->text().toStdString();
    EXPECT_GE(window->cutPicker->count(), 1);
    EXPECT_EQ(openSessions(), 1);
    handle->close();
    QTRY_COMPARE_WITH_TIMEOUT(openSessions(), 0, 30000);
}

TEST_F(ReviewWindowServiceTests, ACutThatCannotBeReadIsNamedAboveTheOthers) {
    const auto cut = analyze().project.state.currentAICleanCutID;
    ASSERT_TRUE(cut.has_value());
    // Points the current creator cut at an id with no row, which leaves one cut unreadable while
    // the AI cut stays intact.
    sqlite3(url, "UPDATE project_state SET current_creator_cut_id = 'gone'");

    auto handle = openThroughFactory();
    TranscriptReviewWindow* window = openReviewWindow();
    ASSERT_NE(window, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000);
    const std::string text = window->status->text().toStdString();
    // The warning sign leads the status, followed by the unreadable-cut notice and then the usual
    // ready message.
    EXPECT_TRUE(text.starts_with("\u26A0\uFE0F ")) << text;
    EXPECT_NE(text.find("It was left unchanged and is not shown. Back up the project before editing further. Cut "
                        "ready \u00B7 "),
              std::string::npos)
        << text;
    // The readable cut is still there to review.
    ASSERT_EQ(window->cutPicker->count(), 1);
    // The picker falls back to the readable AI cut, which is selected.
    EXPECT_EQ(window->selectedCutID(), cut);
    EXPECT_GT(window->transcript->model().rowCount(), 0);
    // The session ends before the harness's service goes.
    handle->close();
    QTRY_COMPARE_WITH_TIMEOUT(openSessions(), 0, 30000);
}

} // namespace
} // namespace morvane

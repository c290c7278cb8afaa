/*
 * Tests the menu bar from MainMenu::build and the diagnostics report. The Edit items must act on
 * the focused text field, and the Window menu must rebuild its list each time it is about to show.
 * The report has a fixed header, a save time from an injected clock, and the session's recorded
 * entries. saveDiagnostics must write that report through the scripted save panel, or show one
 * alert with the error id when the write fails, leaving no file behind.
 */
#include "MorvaneCloud/HTTP/CloudHTTP.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMacTests/Support/IdleMenuCommands.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/TestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSysInfo>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// The Window menu must list this window by title, and Edit's items must change the field's text.
TEST(MainMenuTests, WindowMenuListsTheOpenWindowsAndEditActsOnTheFocusedField) {
    test::IdleMenuCommands commands;
    QWidget window;
    window.setWindowTitle("Recording sequence");
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit("hello");
    layout->addWidget(field);
    QMenuBar* bar = MainMenu::build(&window, commands);
    layout->setMenuBar(bar);
    window.show();
    window.activateWindow();
    field->setFocus();
    // QTRY_VERIFY would end the test silently, reporting nothing to gtest.
    ASSERT_TRUE(QTest::qWaitFor([field] { return field->hasFocus(); }, 60000));

    // The items are reached by position in the Edit menu (0 Undo, 3 Cut, 6 Select All), so
    // reordering that menu changes which action each line triggers.
    bar->actions()[1]->menu()->actions()[6]->trigger();  // Select All
    EXPECT_EQ(field->selectedText(), "hello");
    bar->actions()[1]->menu()->actions()[3]->trigger();  // Cut
    EXPECT_EQ(field->text(), "");
    bar->actions()[1]->menu()->actions()[0]->trigger();  // Undo
    EXPECT_EQ(field->text(), "hello");

    QMenu* windows = bar->actions()[2]->menu();
    // Emitting aboutToShow by hand fills the list without opening the menu on screen.
    emit windows->aboutToShow();
    std::vector<std::string> titles;
    for (QAction* item : windows->actions()) titles.push_back(item->text().toStdString());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Recording sequence"), titles.end());
    emit windows->aboutToShow();
    // A second fill yields the same count, so the list is cleared before it is rebuilt rather than
    // appended to.
    EXPECT_EQ(windows->actions().size(), static_cast<qsizetype>(titles.size())) << "the list is made afresh";
}

// Builds the full expected text: header line, version and platform line, save time, a sentence on
// what entries contain, a blank line, then the entries.
std::string expectedReport(const std::string& entries) {
    return "Kestrove diagnostics\nVersion development (-) \u00B7 " + QSysInfo::prettyProductName().toStdString() +
           "\nSaved 2026-01-31T12:34:56Z\nEntries contain error types, codes and window locations only; no transcript "
           "text, file paths or provider responses.\n\n" +
           entries;
}

// A fixed save time, so the report text can be compared exactly.
const Timestamp savedAt = *WholeSecondsDateCodec::date("2026-01-31T12:34:56Z");

// With no entries the body is a placeholder sentence, and the text does not end in a newline.
TEST(MainMenuTests, ReportWithoutEntriesSaysSoAndHasNoFinalNewline) {
    EXPECT_EQ(MainMenu::diagnosticsReport(savedAt, ""), expectedReport("No failures recorded in this session."));
}

// describe records a diagnostics entry for this session, and the saved report must contain it.
TEST(MainMenuTests, SaveDiagnosticsWritesTheExactReportThroughThePanel) {
    test::TemporaryDirectory folder;
    test::ScriptedPresenters presenters;
    ReviewDiagnostics::describe(std::make_exception_ptr(CloudProviderError::requestFailed(503)),
                                DiagnosticCode::projectAnalyze);
    const auto destination = folder / "report.txt";
    test::writeFile(destination, "an older report that is replaced");
    // The scripted panel returns this path, which already holds a file, so the save must replace
    // its contents.
    presenters.panels->paths = {destination};
    // There is no parent window; the lambda supplies the save time.
    MainMenu::saveDiagnostics(nullptr, *presenters.panels, *presenters.alerts, [] { return savedAt; });

    ASSERT_EQ(presenters.panels->saveRequests.size(), 1u);
    EXPECT_EQ(presenters.panels->saveRequests[0].defaultName, "Kestrove diagnostics.txt");
    EXPECT_EQ(presenters.panels->saveRequests[0].title, "Save Diagnostics");
    EXPECT_TRUE(presenters.alerts->shown.empty());
    const std::string written = test::readFile(destination);
    EXPECT_EQ(written, expectedReport(ReviewDiagnostics::reportText()));
    EXPECT_NE(written.find(" project.analyze CloudProviderError.requestFailed(503)"), std::string::npos);
    EXPECT_NE(written.back(), '\n');

    // A cancelled panel writes nothing and shows nothing.
    MainMenu::saveDiagnostics(nullptr, *presenters.panels, *presenters.alerts, [] { return savedAt; });
    EXPECT_TRUE(presenters.alerts->shown.empty());
}

// A save to a path that cannot be created shows one alert carrying only the error id and writes
// nothing.
TEST(MainMenuTests, AFolderThatCannotBeWrittenShowsTheIdAndLeavesNothing) {
    test::TemporaryDirectory folder;
    test::ScriptedPresenters presenters;
    // Running as root ignores permissions, so the folder is made unwritable by
    // being a file.
    test::writeFile(folder / "not-a-folder", "x");
    // The parent in this path is a regular file, so the write fails with a not-a-directory error.
    presenters.panels->paths = {folder / "not-a-folder" / "Kestrove diagnostics.txt"};
    const std::string entriesBefore = ReviewDiagnostics::reportText();
    MainMenu::saveDiagnostics(nullptr, *presenters.panels, *presenters.alerts, [] { return savedAt; });

    ASSERT_EQ(presenters.alerts->shown.size(), 1u);
    EXPECT_EQ(presenters.alerts->shown[0].message, "Could not save diagnostics");
    EXPECT_EQ(presenters.alerts->shown[0].informative, "POSIXError.20");
    // A failed save must not add an entry to the session's diagnostics.
    EXPECT_EQ(ReviewDiagnostics::reportText(), entriesBefore);
    std::vector<std::string> left;
    // Only the file created above may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"not-a-folder"});
}

} // namespace
} // namespace morvane

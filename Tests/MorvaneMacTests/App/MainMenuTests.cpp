#include "MorvaneCloud/HTTP/CloudHTTP.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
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

class CountingCommands final : public MenuCommands {
public:
    void showAbout() override { calls.push_back("about"); }
    void showSettings() override { calls.push_back("settings"); }
    void quit() override { calls.push_back("quit"); }
    void newProject() override { calls.push_back("new"); }
    void openProject() override { calls.push_back("open"); }
    void backupProject() override { calls.push_back("backup"); }
    void openHelp() override { calls.push_back("help"); }
    void saveDiagnostics() override { calls.push_back("diagnostics"); }
    std::vector<std::string> calls;
};

// "Title|shortcut" per item, "-" per separator.
std::vector<std::string> items(QMenu* menu) {
    std::vector<std::string> out;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            out.push_back("-");
        } else {
            out.push_back(action->text().toStdString() + "|" +
                          action->shortcut().toString(QKeySequence::PortableText).toStdString());
        }
    }
    return out;
}

TEST(MainMenuTests, EveryWindowGetsTheSameBarWithTitlesOrderAndShortcuts) {
    CountingCommands commands;
    for (int copy = 0; copy < 2; ++copy) {
        QWidget window;
        QMenuBar* bar = MainMenu::build(&window, commands);
        ASSERT_EQ(bar->parentWidget(), &window);
        std::vector<std::string> titles;
        for (QAction* top : bar->actions()) titles.push_back(top->text().toStdString());
        EXPECT_EQ(titles, (std::vector<std::string>{"Kestrove", "File", "Edit", "Window", "Help"}));
        const auto menus = bar->actions();
        EXPECT_EQ(items(menus[0]->menu()), (std::vector<std::string>{"About Kestrove|", "-", "Settings\u2026|Ctrl+,",
                                                                     "-", "Quit Kestrove|Ctrl+Q"}));
        EXPECT_EQ(items(menus[1]->menu()),
                  (std::vector<std::string>{"New Project\u2026|Ctrl+N", "Open\u2026|Ctrl+O", "-", "Close|Ctrl+W", "-",
                                            "Back Up Project\u2026|"}));
        EXPECT_EQ(items(menus[2]->menu()),
                  (std::vector<std::string>{"Undo|Ctrl+Z", "Redo|Ctrl+Shift+Z", "-", "Cut|Ctrl+X", "Copy|Ctrl+C",
                                            "Paste|Ctrl+V", "Select All|Ctrl+A"}));
        EXPECT_EQ(items(menus[3]->menu()),
                  (std::vector<std::string>{"Minimize|Ctrl+M", "Zoom|", "-", "Bring All to Front|"}));
        EXPECT_EQ(items(menus[4]->menu()),
                  (std::vector<std::string>{"Kestrove Help|Ctrl+?", "-", "Save Diagnostics\u2026|"}));
        for (QAction* top : menus) EXPECT_EQ(top->menu()->title(), top->text());

        menus[0]->menu()->actions()[2]->trigger();
        menus[1]->menu()->actions()[5]->trigger();
        menus[4]->menu()->actions()[2]->trigger();
    }
    EXPECT_EQ(commands.calls,
              (std::vector<std::string>{"settings", "backup", "diagnostics", "settings", "backup", "diagnostics"}));
}

TEST(MainMenuTests, WindowMenuListsTheOpenWindowsAndEditActsOnTheFocusedField) {
    CountingCommands commands;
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
    QTRY_VERIFY_WITH_TIMEOUT(field->hasFocus(), 60000);

    bar->actions()[2]->menu()->actions()[6]->trigger();  // Select All
    EXPECT_EQ(field->selectedText(), "hello");
    bar->actions()[2]->menu()->actions()[3]->trigger();  // Cut
    EXPECT_EQ(field->text(), "");
    bar->actions()[2]->menu()->actions()[0]->trigger();  // Undo
    EXPECT_EQ(field->text(), "hello");

    QMenu* windows = bar->actions()[3]->menu();
    emit windows->aboutToShow();
    std::vector<std::string> titles;
    for (QAction* item : windows->actions()) titles.push_back(item->text().toStdString());
    EXPECT_NE(std::find(titles.begin(), titles.end(), "Recording sequence"), titles.end());
    emit windows->aboutToShow();
    EXPECT_EQ(windows->actions().size(), static_cast<qsizetype>(titles.size())) << "the list is made afresh";
}

std::string expectedReport(const std::string& entries) {
    return "Kestrove diagnostics\nVersion development (-) \u00B7 " + QSysInfo::prettyProductName().toStdString() +
           "\nSaved 2026-01-31T12:34:56Z\nEntries contain error types, codes and window locations only; no transcript "
           "text, file paths or provider responses.\n\n" +
           entries;
}

const Timestamp savedAt = *WholeSecondsDateCodec::date("2026-01-31T12:34:56Z");

TEST(MainMenuTests, ReportWithoutEntriesSaysSoAndHasNoFinalNewline) {
    EXPECT_EQ(MainMenu::diagnosticsReport(savedAt, ""), expectedReport("No failures recorded in this session."));
}

TEST(MainMenuTests, SaveDiagnosticsWritesTheExactReportThroughThePanel) {
    test::TemporaryDirectory folder;
    test::ScriptedPresenters presenters;
    ReviewDiagnostics::describe(std::make_exception_ptr(CloudProviderError::requestFailed(503)),
                                DiagnosticCode::projectAnalyze);
    const auto destination = folder / "report.txt";
    test::writeFile(destination, "an older report that is replaced");
    presenters.panels->paths = {destination};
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

TEST(MainMenuTests, AFolderThatCannotBeWrittenShowsTheIdAndLeavesNothing) {
    test::TemporaryDirectory folder;
    test::ScriptedPresenters presenters;
    // Running as root ignores permissions, so the folder is made unwritable by
    // being a file.
    test::writeFile(folder / "not-a-folder", "x");
    presenters.panels->paths = {folder / "not-a-folder" / "Kestrove diagnostics.txt"};
    const std::string entriesBefore = ReviewDiagnostics::reportText();
    MainMenu::saveDiagnostics(nullptr, *presenters.panels, *presenters.alerts, [] { return savedAt; });

    ASSERT_EQ(presenters.alerts->shown.size(), 1u);
    EXPECT_EQ(presenters.alerts->shown[0].message, "Could not save diagnostics");
    EXPECT_EQ(presenters.alerts->shown[0].informative, "POSIXError.20");
    EXPECT_EQ(ReviewDiagnostics::reportText(), entriesBefore);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"not-a-folder"});
}

} // namespace
} // namespace morvane

// The menu bar every window carries, laid out where Linux users look.

#include "MorvaneMac/App/MainMenu.h"

#include "MorvaneMacTests/Support/IdleMenuCommands.h"
#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/TestSupport.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// A title as the bar shows it: a lone '&' underlines the letter after it and
// is not shown, "&&" shows one '&'.
QString shown(const QString& title) {
    QString text;
    for (qsizetype at = 0; at < title.size(); ++at) {
        if (title[at] == '&' && at + 1 < title.size()) ++at;
        text += title[at];
    }
    return text;
}

using Layout = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Per menu its title and, per item, "Title|shortcuts" ("-" for a separator).
Layout layout(QMenuBar* bar) {
    Layout out;
    for (QAction* top : bar->actions()) {
        EXPECT_EQ(top->menu()->title(), top->text());
        auto& items = out.emplace_back(shown(top->text()).toStdString(), std::vector<std::string>{}).second;
        for (QAction* action : top->menu()->actions()) {
            if (action->isSeparator()) {
                items.push_back("-");
                continue;
            }
            QStringList keys;
            for (const QKeySequence& key : action->shortcuts()) keys << key.toString(QKeySequence::PortableText);
            items.push_back(action->text().toStdString() + "|" + keys.join(", ").toStdString());
        }
    }
    return out;
}

// No application menu: About under Help, Settings… under Edit, Quit last
// under File; nothing the platform has no use for.
const Layout linuxLayout = {
    {"File",
     {"New Project\u2026|Ctrl+N", "Open\u2026|Ctrl+O", "-", "Close|Ctrl+W", "-", "Back Up Project\u2026|", "-",
      "Quit Kestrove|Ctrl+Q"}},
    {"Edit",
     {"Undo|Ctrl+Z", "Redo|Ctrl+Shift+Z", "-", "Cut|Ctrl+X", "Copy|Ctrl+C", "Paste|Ctrl+V", "Select All|Ctrl+A", "-",
      "Settings\u2026|Ctrl+,"}},
    {"Window", {"Minimize|Ctrl+M"}},
    {"Help", {"Kestrove Help|Ctrl+?, F1", "-", "Save Diagnostics\u2026|", "-", "About Kestrove|"}},
};

QAction* item(QMenuBar* bar, const QString& menu, const QString& title) {
    for (QAction* top : bar->actions()) {
        if (shown(top->text()) != menu) continue;
        for (QAction* action : top->menu()->actions()) {
            if (action->text() == title) return action;
        }
    }
    ADD_FAILURE() << menu.toStdString() << " \u25B8 " << title.toStdString() << " is missing";
    return nullptr;
}

TEST(LinuxMenusTests, EveryBarHasTheLinuxPlacesTitlesOrderAndShortcutsAndReachesTheCommands) {
    test::RecordingMenuCommands commands;
    for (int copy = 0; copy < 2; ++copy) {
        QWidget window;
        QMenuBar* bar = MainMenu::build(&window, commands);
        ASSERT_EQ(bar->parentWidget(), &window);
        EXPECT_EQ(layout(bar), linuxLayout);
        for (const auto& [menu, title] : std::vector<std::pair<QString, QString>>{
                 {"Help", "About Kestrove"},
                 {"Edit", "Settings\u2026"},
                 {"File", "Quit Kestrove"},
                 {"File", "New Project\u2026"},
                 {"File", "Open\u2026"},
                 {"File", "Back Up Project\u2026"},
                 {"Help", "Kestrove Help"},
                 {"Help", "Save Diagnostics\u2026"},
             }) {
            if (QAction* action = item(bar, menu, title)) action->trigger();
        }
    }
    const std::vector<std::string> once = {"about", "settings", "quit", "new", "open", "backup", "help", "diagnostics"};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(commands.calls, twice);
}

TEST(LinuxMenusTests, TheProjectReviewAndSettingsWindowsEachCarryTheBar) {
    test::TemporaryDirectory folder;
    auto graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters presenters;
    ProjectWindow project(graph, presenters.presenters());
    EXPECT_EQ(layout(project.menuBar()), linuxLayout);

    // The review window's own bar sends its commands to the project window,
    // as the review factory installs it.
    TranscriptReviewWindow review(folder / "Talk.morvane", ReviewServiceCalls{}, presenters.presenters());
    review.installMenu(project);
    ASSERT_NE(review.menuBar(), nullptr);
    EXPECT_EQ(layout(review.menuBar()), linuxLayout);

    // Edit ▸ Settings… of the review window opens the settings window, whose
    // bar is the same again.
    QAction* settings = item(review.menuBar(), "Edit", "Settings\u2026");
    ASSERT_NE(settings, nullptr);
    settings->trigger();
    CloudSettingsWindow* settingsWindow = project.cloudSettings();
    ASSERT_NE(settingsWindow, nullptr);
    EXPECT_TRUE(settingsWindow->isVisible());
    auto* settingsBar = settingsWindow->findChild<QMenuBar*>();
    ASSERT_NE(settingsBar, nullptr);
    EXPECT_EQ(layout(settingsBar), linuxLayout);
    settingsWindow->close();
}

} // namespace
} // namespace morvane

/*
 * Builds a window's own File, Edit, Window and Help menus, plus the About and diagnostics actions.
 * Each item calls into MenuCommands captured by reference, so commands must outlive the bar. The
 * window is held through QPointer, so items for a closed window do nothing. Edit items go to the
 * focused text widget or to an EditCommandTarget window. The diagnostics report puts a header of
 * version, system and save time in front of the session's recorded entries.
 */
#include "MorvaneMac/App/MainMenu.h"

#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/QtText.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QSysInfo>
#include <QTextEdit>

#ifndef MORVANE_VERSION
// An empty definition is what versionLine replaces with "development".
#define MORVANE_VERSION ""
#endif
#ifndef MORVANE_BUILD_NUMBER
#define MORVANE_BUILD_NUMBER ""
#endif

namespace morvane::MainMenu {

namespace {

constexpr const char* productName = "Kestrove";

// A menu's title with its first letter underlined, the letter Alt opens it
// with. Only the shown title carries the marker; the looked-up text stays the
// plain word, and an '&' of its own is doubled so as to be shown, not taken
// for the marker.
QString underlinedTitle(const QString& title) {
    // Example: "Edit" becomes "&Edit", and "A&B" becomes "&A&&B".
    return QStringLiteral("&") + QString(title).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QAction* addItem(QMenu* menu, const QString& title, const QKeySequence& shortcut, std::function<void()> action) {
    auto* item = menu->addAction(title);
    // An empty sequence is not set, so the item has no shortcut at all.
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    // The menu is the connection's context, so the slot is disconnected when the menu is
    // destroyed.
    QObject::connect(item, &QAction::triggered, menu, [action = std::move(action)] { action(); });
    return item;
}

// The text widget with the focus gets the command; otherwise the active
// window when it takes edit commands of its own.
void performEdit(QWidget* window, EditCommand command) {
    QWidget* focus = QApplication::focusWidget();
    // One generic lambda serves all three widget types because each has slots with these names.
    const auto text = [command](auto* edit) {
        switch (command) {
        case EditCommand::undo: edit->undo(); break;
        case EditCommand::redo: edit->redo(); break;
        case EditCommand::cut: edit->cut(); break;
        case EditCommand::copy: edit->copy(); break;
        case EditCommand::paste: edit->paste(); break;
        case EditCommand::selectAll: edit->selectAll(); break;
        }
    };
    // The first matching widget type handles the command and the function returns; the window is
    // asked only when the focus is on none of them.
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) return text(edit);
    if (auto* edit = qobject_cast<QTextEdit*>(focus)) return text(edit);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus)) return text(edit);
    // Falls back to the owning window when no window is active. If that is gone too, the cast of
    // null gives null and nothing happens.
    QWidget* active = QApplication::activeWindow() ? QApplication::activeWindow() : window;
    if (auto* target = dynamic_cast<EditCommandTarget*>(active)) target->performEditCommand(command);
}

QMenu* fileMenu(QWidget* window, MenuCommands& commands) {
    auto* menu = new QMenu(underlinedTitle(LQ("File")), window);
    addItem(menu, LQ("New Project\u2026"), QKeySequence("Ctrl+N"), [&commands] { commands.newProject(); });
    addItem(menu, LQ("Open\u2026"), QKeySequence("Ctrl+O"), [&commands] { commands.openProject(); });
    menu->addSeparator();
    QPointer<QWidget> owner(window);
    // Closes only the window that owns this bar, not the application.
    addItem(menu, LQ("Close"), QKeySequence("Ctrl+W"), [owner] {
        if (owner) owner->close();
    });
    menu->addSeparator();
    addItem(menu, LQ("Back Up Project\u2026"), {}, [&commands] { commands.backupProject(); });
    menu->addSeparator();
    addItem(menu, LQ("Quit %@", productName), QKeySequence("Ctrl+Q"), [&commands] { commands.quit(); });
    return menu;
}

QMenu* editMenu(QWidget* window, MenuCommands& commands) {
    auto* menu = new QMenu(underlinedTitle(LQ("Edit")), window);
    QPointer<QWidget> owner(window);
    const auto edit = [owner](EditCommand command) { return [owner, command] { performEdit(owner, command); }; };
    addItem(menu, LQ("Undo"), QKeySequence("Ctrl+Z"), edit(EditCommand::undo));
    addItem(menu, LQ("Redo"), QKeySequence("Shift+Ctrl+Z"), edit(EditCommand::redo));
    menu->addSeparator();
    addItem(menu, LQ("Cut"), QKeySequence("Ctrl+X"), edit(EditCommand::cut));
    addItem(menu, LQ("Copy"), QKeySequence("Ctrl+C"), edit(EditCommand::copy));
    addItem(menu, LQ("Paste"), QKeySequence("Ctrl+V"), edit(EditCommand::paste));
    addItem(menu, LQ("Select All"), QKeySequence("Ctrl+A"), edit(EditCommand::selectAll));
    menu->addSeparator();
    addItem(menu, LQ("Settings\u2026"), QKeySequence("Ctrl+,"), [&commands] { commands.showSettings(); });
    return menu;
}

// Below its own items the menu lists the open windows, made afresh each time
// it opens.
QMenu* windowMenu(QWidget* window) {
    auto* menu = new QMenu(underlinedTitle(LQ("Window")), window);
    QPointer<QWidget> owner(window);
    addItem(menu, LQ("Minimize"), QKeySequence("Ctrl+M"), [owner] {
        if (owner) owner->showMinimized();
    });
    // The group holds exactly the items added for the window list, separator included, so the next
    // opening removes them and keeps Minimize.
    auto* listed = new QActionGroup(menu);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, listed] {
        for (QAction* item : listed->actions()) {
            menu->removeAction(item);
            // removeAction only detaches the item, so it is deleted here explicitly.
            delete item;
        }
        bool separated = false;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Hidden and untitled top-level widgets are skipped, and so are open menus, which are
            // top-level widgets too.
            if (!top->isWindow() || !top->isVisible() || top->windowTitle().isEmpty()) continue;
            if (qobject_cast<QMenu*>(top)) continue;
            if (!separated) {
                // The separator appears only when at least one window is listed, and it joins the
                // group so it is cleared along with the items.
                listed->addAction(menu->addSeparator());
                separated = true;
            }
            QPointer<QWidget> target(top);
            auto* item = menu->addAction(top->windowTitle());
            item->setCheckable(true);
            // Marks the window that is active when the menu opens.
            item->setChecked(top == QApplication::activeWindow());
            listed->addAction(item);
            QObject::connect(item, &QAction::triggered, menu, [target] {
                if (!target) return;
                target->showNormal();
                target->raise();
                target->activateWindow();
            });
        }
    });
    // A non-exclusive group leaves each check mark as aboutToShow set it instead of enforcing a
    // single checked item.
    listed->setExclusive(false);
    return menu;
}

QMenu* helpMenu(QWidget* window, MenuCommands& commands) {
    auto* menu = new QMenu(underlinedTitle(LQ("Help")), window);
    auto* help = addItem(menu, LQ("%@ Help", productName), QKeySequence("Ctrl+?"), [&commands] { commands.openHelp(); });
    // Replaces the one shortcut set by addItem with a pair that adds F1.
    help->setShortcuts({QKeySequence("Ctrl+?"), QKeySequence(Qt::Key_F1)});
    menu->addSeparator();
    QPointer<QWidget> owner(window);
    // The owning window becomes the save panel's parent; a closed window makes the item do
    // nothing.
    addItem(menu, LQ("Save Diagnostics\u2026"), {}, [&commands, owner] {
        if (owner) commands.saveDiagnostics(owner);
    });
    menu->addSeparator();
    addItem(menu, LQ("About %@", productName), {}, [&commands, owner] {
        if (owner) commands.showAbout(owner);
    });
    return menu;
}

std::string orFallback(const char* value, const char* fallback) {
    // A null or empty value gives the fallback.
    return value && *value ? std::string(value) : std::string(fallback);
}

// "Version 1.2 (34)", or "development" and "-" where the build names none.
std::string versionLine() {
    return "Version " + orFallback(MORVANE_VERSION, "development") + " (" + orFallback(MORVANE_BUILD_NUMBER, "-") +
           ")";
}

} // namespace

QMenuBar* build(QWidget* window, MenuCommands& commands) {
    auto* bar = new QMenuBar(window);
    // The bar is drawn inside the window instead of being handed to a platform-wide menu bar.
    bar->setNativeMenuBar(false);
    for (QMenu* menu :
         {fileMenu(window, commands), editMenu(window, commands), windowMenu(window), helpMenu(window, commands)}) {
        bar->addMenu(menu);
    }
    // Qt's bar opens its menus with Alt and their letters and takes the focus
    // on Alt alone; F10, which opens the first menu in the desktop's other
    // programs, it leaves alone. A shortcut of the bar's own window, so it
    // holds in every window carrying a bar, but only while the bar is shown.
    // The menu opens as Alt+F opens it, on its first item.
    auto* firstMenu = new QShortcut(QKeySequence(Qt::Key_F10), bar);
    QObject::connect(firstMenu, &QShortcut::activated, bar, [bar] {
        // value(0) gives null on an empty bar, which the guard turns into no action.
        QAction* file = bar->actions().value(0);
        if (!file || !file->menu()) return;
        bar->setActiveAction(file);
        // Skips separators and hidden or disabled items, so with the current File menu the first
        // item, New Project, is selected.
        for (QAction* item : file->menu()->actions()) {
            if (item->isSeparator() || !item->isVisible() || !item->isEnabled()) continue;
            file->menu()->setActiveAction(item);
            break;
        }
    });
    return bar;
}

std::string diagnosticsReport(Timestamp now, const std::string& entries) {
    // The first line names the product, the second gives the version and the system name, and the
    // third gives the save time.
    std::string report = std::string(productName) + " diagnostics\n" + versionLine() + " \u00B7 ";
    report += QSysInfo::prettyProductName().toStdString();
    report += "\nSaved " + WholeSecondsDateCodec::string(now);
    report += "\nEntries contain error types, codes and window locations only; no transcript text, file paths or "
              "provider responses.\n\n";
    // With no recorded entries, a sentence saying so takes their place.
    report += entries.empty() ? L("No failures recorded in this session.") : entries;
    return report;
}

// Uses the entries ReviewDiagnostics collected during this session.
std::string diagnosticsReport(Timestamp now) { return diagnosticsReport(now, ReviewDiagnostics::reportText()); }

void showAbout(QWidget* window, AlertPresenter& alerts) {
    AlertRequest about;
    about.message = QString::fromUtf8(productName);
    about.informative = toQString(versionLine());
    about.buttons = {LQ("OK")};
    alerts.runModal(window, about);
}

void saveDiagnostics(QWidget* parent, FilePanelPresenter& panels, AlertPresenter& alerts, const Clock& clock) {
    SavePanelRequest request;
    request.title = LQ("Save Diagnostics");
    request.message = LQ("The report lists error codes and where they happened. It contains no transcript text, file "
                         "paths or provider responses.");
    request.defaultName = diagnosticsFileName;
    const auto destination = panels.chooseSaveLocation(parent, request);
    // A cancelled panel or an empty path writes nothing and shows no alert.
    if (!destination || destination->empty()) return;
    try {
        // The clock is read only once a destination has been chosen, so the time recorded is the
        // time of saving.
        writeFileAtomically(*destination, diagnosticsReport(clock()));
    } catch (...) {
        AlertRequest alert;
        alert.message = LQ("Could not save diagnostics");
        // Any failure is shown only through its sanitized text, consistent with what the report
        // promises.
        alert.informative = toQString(ReviewDiagnostics::sanitized(std::current_exception()));
        alert.buttons = {LQ("OK")};
        alerts.runModal(parent, alert);
    }
}

} // namespace morvane::MainMenu

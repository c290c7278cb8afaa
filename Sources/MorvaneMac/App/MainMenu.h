#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"

#include <QString>

#include <string>

class QMenuBar;
class QWidget;

namespace morvane {

class AlertPresenter;
class FilePanelPresenter;

// The program's own menu commands. The project window's command set
// implements it; every window's menu bar sends its items here. A dialog of
// its own (About, the diagnostics' save panel) opens over `window`, the
// window whose menu it was chosen from, and gives the focus back there.
class MenuCommands {
public:
    virtual ~MenuCommands() = default;
    virtual void showAbout(QWidget* window) = 0;
    virtual void showSettings() = 0;
    virtual void quit() = 0;
    virtual void newProject() = 0;
    virtual void openProject() = 0;
    virtual void backupProject() = 0;
    virtual void openHelp() = 0;
    virtual void saveDiagnostics(QWidget* window) = 0;
};

enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

// A window whose edit actions are its own (the review window's undo and
// redo): the Edit menu goes to it when no text field has the focus.
class EditCommandTarget {
public:
    virtual ~EditCommandTarget() = default;
    virtual void performEditCommand(EditCommand command) = 0;
};

// Linux has no menu bar shared by the application, so every top-level window
// gets a bar of its own from here, all alike. Nor has it an application menu:
// its items go where Linux users look for them, About under Help, Settings…
// under Edit and Quit last under File. "Hide", "Hide Others", "Show All",
// "Zoom" and "Bring All to Front" have no meaning here and are left out.
// Interface thread only.
namespace MainMenu {

// The page "Kestrove Help" opens.
inline constexpr const char* helpPage = "https://kestrove.app/help";
// Where the report is offered to be saved by default.
inline constexpr const char* diagnosticsFileName = "Kestrove diagnostics.txt";

// A new menu bar owned by `window`: "File", "Edit", "Window", "Help". The
// caller installs it (QMainWindow::setMenuBar or a layout's menu bar). Alt
// with a title's underlined first letter opens its menu, F10 the first one.
// `commands` must outlive the bar.
QMenuBar* build(QWidget* window, MenuCommands& commands);

// The About alert over `window`: the product's name, its version and build,
// and OK.
void showAbout(QWidget* window, AlertPresenter& alerts);

// The diagnostics report: version, system, the time of saving, the privacy
// sentence and the recorded failures (or a sentence saying there are none).
// No final line break.
std::string diagnosticsReport(Timestamp now);
// The same around a given entry text.
std::string diagnosticsReport(Timestamp now, const std::string& entries);

// Asks where to save the report and writes it there atomically. A cancelled
// panel does nothing; a failed write shows "Could not save diagnostics" with
// the error's id, leaves no partial file and records no failure.
void saveDiagnostics(QWidget* parent, FilePanelPresenter& panels, AlertPresenter& alerts,
                     const Clock& clock = systemNow);

} // namespace MainMenu

} // namespace morvane

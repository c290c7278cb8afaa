#pragma once

#include "MorvaneMac/App/MainMenu.h"

namespace morvane::test {

// Menu commands that do nothing, for a window that only needs its menu bar.
struct IdleMenuCommands final : MenuCommands {
    void showAbout() override {}
    void showSettings() override {}
    void quit() override {}
    void newProject() override {}
    void openProject() override {}
    void backupProject() override {}
    void openHelp() override {}
    void saveDiagnostics() override {}
};

} // namespace morvane::test

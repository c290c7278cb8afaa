#pragma once

#include "MorvaneMac/App/MainMenu.h"

#include <string>
#include <vector>

namespace morvane::test {

// Menu commands that do nothing, for a window that only needs its menu bar.
struct IdleMenuCommands : MenuCommands {
    void showAbout(QWidget*) override {}
    void showSettings() override {}
    void quit() override {}
    void newProject() override {}
    void openProject() override {}
    void backupProject() override {}
    void openHelp() override {}
    void saveDiagnostics(QWidget*) override {}
};

// Menu commands that note, in order, which were called.
struct RecordingMenuCommands final : MenuCommands {
    void showAbout(QWidget*) override { calls.push_back("about"); }
    void showSettings() override { calls.push_back("settings"); }
    void quit() override { calls.push_back("quit"); }
    void newProject() override { calls.push_back("new"); }
    void openProject() override { calls.push_back("open"); }
    void backupProject() override { calls.push_back("backup"); }
    void openHelp() override { calls.push_back("help"); }
    void saveDiagnostics(QWidget*) override { calls.push_back("diagnostics"); }
    std::vector<std::string> calls;
};

} // namespace morvane::test

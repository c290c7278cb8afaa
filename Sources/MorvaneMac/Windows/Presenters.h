#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileDialog;
class QWidget;

namespace morvane {

// What a window asks of the user goes through these, so tests can script the
// answers and nothing real (a modal loop, a file dialog, a browser) starts.

struct AlertRequest {
    QString message;
    QString informative;
    // In order; the first is the default.
    QStringList buttons;
    QWidget* accessory = nullptr;
    // The button Escape and the close box answer with: the one that does
    // nothing. Unset, the "Cancel" button, else the first.
    std::optional<int> dismissal;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Modal to the whole application; returns 1000 plus the index of the
    // button chosen.
    virtual int runModal(QWidget* parent, const AlertRequest& request) = 0;
    // A sheet on `parent`'s window: it blocks that window alone and returns
    // at once; `done`, when given, gets the answer once the sheet ends. A
    // sheet's accessory goes with the sheet. A presenter that shows no
    // sheets of its own answers it as a modal alert, before returning.
    virtual void beginSheet(QWidget* parent, const AlertRequest& request, std::function<void(int answer)> done) {
        const int answer = runModal(parent, request);
        if (done) done(answer);
    }
};

struct SavePanelRequest {
    // The window's title; never carries the message.
    QString title;
    // Shown whole, wrapped, inside the panel above its file view.
    QString message;
    QString defaultName;
    // A name filter such as "Kestrove project (*.morvane)"; empty for none.
    QString filter;
    // Appended to a name typed without it.
    QString defaultSuffix;
    // Where the panel starts (see PanelFolders); the home folder when empty,
    // never the process's working folder.
    std::filesystem::path folder;
};

struct OpenPanelRequest {
    QString title;
    bool directories = false;
    QString filter;
    // The accept button's title; the panel's own when empty.
    QString prompt;
    // Where the panel starts, as for saving.
    std::filesystem::path folder;
};

class FilePanelPresenter {
public:
    virtual ~FilePanelPresenter() = default;
    // Nothing when the user cancels.
    virtual std::optional<std::filesystem::path> chooseSaveLocation(QWidget* parent, const SavePanelRequest& request) = 0;
    virtual std::optional<std::filesystem::path> chooseFile(QWidget* parent, const OpenPanelRequest& request) = 0;
    // Several existing files, in the panel's order; empty when the user
    // cancels. One file at a time unless overridden.
    virtual std::vector<std::filesystem::path> chooseFiles(QWidget* parent, const OpenPanelRequest& request) {
        if (auto file = chooseFile(parent, request)) return {*file};
        return {};
    }
};

class WebPagePresenter {
public:
    virtual ~WebPagePresenter() = default;
    virtual void open(const QUrl& page) = 0;
};

// The save panel the system presenter runs, configured from `request` but not
// yet shown, so it can be looked at without a modal loop. Qt's own dialog,
// since a desktop's native one has no place for the message.
std::unique_ptr<QFileDialog> makeSavePanel(QWidget* parent, const SavePanelRequest& request);

struct Presenters {
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<FilePanelPresenter> panels;
    std::shared_ptr<WebPagePresenter> web;

    // AlertDialog, QFileDialog and the desktop's browser.
    static Presenters system();
};

} // namespace morvane

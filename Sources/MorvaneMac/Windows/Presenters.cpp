#include "MorvaneMac/Windows/Presenters.h"

#include "MorvaneMac/Windows/AlertDialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>

namespace morvane {

namespace {

// QFileDialog starts in the working folder unless told otherwise.
QString startingFolder(const std::filesystem::path& folder) {
    return folder.empty() ? QDir::homePath() : QFile::decodeName(folder.c_str());
}

class SystemAlertPresenter final : public AlertPresenter {
public:
    int runModal(QWidget* parent, const AlertRequest& request) override {
        AlertDialog alert(parent, request.message, request.informative, request.buttons, request.accessory);
        const int answer = alert.runModal();
        // The accessory belongs to the caller, not to the alert.
        if (request.accessory) request.accessory->setParent(nullptr);
        return answer;
    }
};

class SystemFilePanelPresenter final : public FilePanelPresenter {
public:
    std::optional<std::filesystem::path> chooseSaveLocation(QWidget* parent, const SavePanelRequest& request) override {
        QFileDialog panel(parent, request.message.isEmpty() ? request.title : request.title + " \u2014 " + request.message);
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setFileMode(QFileDialog::AnyFile);
        panel.setDirectory(startingFolder(request.folder));
        panel.selectFile(request.defaultName);
        if (!request.filter.isEmpty()) panel.setNameFilter(request.filter);
        if (!request.defaultSuffix.isEmpty()) panel.setDefaultSuffix(request.defaultSuffix);
        if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(panel.selectedFiles().front().toStdString());
    }

    std::optional<std::filesystem::path> chooseFile(QWidget* parent, const OpenPanelRequest& request) override {
        QFileDialog panel(parent, request.title);
        panel.setAcceptMode(QFileDialog::AcceptOpen);
        panel.setFileMode(request.directories ? QFileDialog::Directory : QFileDialog::ExistingFile);
        panel.setDirectory(startingFolder(request.folder));
        if (request.directories) panel.setOption(QFileDialog::ShowDirsOnly, true);
        if (!request.filter.isEmpty()) panel.setNameFilter(request.filter);
        if (!request.prompt.isEmpty()) panel.setLabelText(QFileDialog::Accept, request.prompt);
        if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(panel.selectedFiles().front().toStdString());
    }

    std::vector<std::filesystem::path> chooseFiles(QWidget* parent, const OpenPanelRequest& request) override {
        QFileDialog panel(parent, request.title);
        panel.setAcceptMode(QFileDialog::AcceptOpen);
        panel.setFileMode(QFileDialog::ExistingFiles);
        panel.setDirectory(startingFolder(request.folder));
        if (!request.filter.isEmpty()) panel.setNameFilter(request.filter);
        if (!request.prompt.isEmpty()) panel.setLabelText(QFileDialog::Accept, request.prompt);
        std::vector<std::filesystem::path> files;
        if (panel.exec() != QDialog::Accepted) return files;
        for (const auto& file : panel.selectedFiles()) files.emplace_back(file.toStdString());
        return files;
    }
};

class SystemWebPagePresenter final : public WebPagePresenter {
public:
    void open(const QUrl& page) override { QDesktopServices::openUrl(page); }
};

} // namespace

Presenters Presenters::system() {
    return {std::make_shared<SystemAlertPresenter>(), std::make_shared<SystemFilePanelPresenter>(),
            std::make_shared<SystemWebPagePresenter>()};
}

} // namespace morvane

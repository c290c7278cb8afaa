/*
 * Backs the presenter interfaces with real interface: AlertDialog for alerts, QFileDialog for
 * panels and QDesktopServices for web pages, bundled by `Presenters::system`. Every panel starts
 * in `startingFolder`. `makeSavePanel` forces Qt's widget dialog so that `addMessage` can shift
 * the dialog's grid down one row and put a wrapped message in row 0. Modal calls run their own
 * loop and return the choice. A sheet returns at once and gives its answer to a callback.
 */
#include "MorvaneMac/Windows/Presenters.h"

#include "MorvaneMac/Windows/AlertDialog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>

namespace morvane {

namespace {

// QFileDialog starts in the working folder unless told otherwise.
QString startingFolder(const std::filesystem::path& folder) {
    // c_str gives the path's native bytes, and decodeName turns them back into a QString.
    return folder.empty() ? QDir::homePath() : QFile::decodeName(folder.c_str());
}

// A wrapped label that never gets less height than its lines need at its
// width: the panel's smallest size knows nothing of wrapping, and a narrower
// panel would otherwise cut the last lines.
class PanelMessage final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // After every resize, the minimum height follows the wrapped height at the new width, so
        // the layout grows the panel instead of clipping lines.
        setMinimumHeight(heightForWidth(width()));
    }
};

// Puts `message` in a wrapped label across the top of Qt's file dialog. The
// dialog lays itself out on a grid with no free row, so its items move one row
// down first.
void addMessage(QFileDialog& panel, const QString& message) {
    auto* label = new PanelMessage(message);
    label->setObjectName(QStringLiteral("panelMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    auto* grid = qobject_cast<QGridLayout*>(panel.layout());
    if (!grid) {
        // With no grid layout, the label is only appended to the end of whatever layout the dialog
        // has.
        panel.layout()->addWidget(label);
        return;
    }
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    // All positions are read before anything is taken, because takeAt renumbers the items after
    // the one it removes.
    for (int index = 0; index < grid->count(); ++index) {
        Placed place{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(index, &place.row, &place.column, &place.rows, &place.columns);
        placed.push_back(place);
    }
    for (int index = grid->count() - 1; index >= 0; --index) {
        // Taking from the end leaves each remaining index naming the item recorded for it.
        placed[static_cast<size_t>(index)].item = grid->takeAt(index);
    }
    // Read before the items go back, since the label must span every column.
    const int columns = grid->columnCount();
    // Stretch and minimum height are copied from the bottom row upward, so no row is overwritten
    // before it is copied. Row 0 is then reset for the message.
    for (int row = grid->rowCount() - 1; row >= 0; --row) {
        grid->setRowStretch(row + 1, grid->rowStretch(row));
        grid->setRowMinimumHeight(row + 1, grid->rowMinimumHeight(row));
    }
    grid->setRowStretch(0, 0);
    grid->setRowMinimumHeight(0, 0);
    for (const auto& place : placed) {
        // Each item goes back one row lower, with its span and alignment.
        grid->addItem(place.item, place.row + 1, place.column, place.rows, place.columns, place.item->alignment());
    }
    grid->addWidget(label, 0, 0, 1, columns);
}

class SystemAlertPresenter final : public AlertPresenter {
public:
    int runModal(QWidget* parent, const AlertRequest& request) override {
        AlertDialog alert(parent, request.message, request.informative, request.buttons, request.accessory,
                          request.dismissal);
        const int answer = alert.runModal();
        // The accessory belongs to the caller, not to the alert.
        if (request.accessory) request.accessory->setParent(nullptr);
        return answer;
    }

    void beginSheet(QWidget* parent, const AlertRequest& request, std::function<void(int)> done) override {
        auto* alert = new AlertDialog(parent, request.message, request.informative, request.buttons,
                                      request.accessory, request.dismissal);
        // The alert lives on the heap until the sheet ends. deleteLater frees it only once control
        // returns to the event loop, after the callback.
        alert->beginSheet([alert, done = std::move(done)](int answer) {
            alert->deleteLater();
            if (done) done(answer);
        });
    }
};

class SystemFilePanelPresenter final : public FilePanelPresenter {
public:
    std::optional<std::filesystem::path> chooseSaveLocation(QWidget* parent, const SavePanelRequest& request) override {
        const auto panel = makeSavePanel(parent, request);
        // The unique_ptr deletes the panel on return. A cancel, or an accept with nothing
        // selected, gives nullopt.
        if (panel->exec() != QDialog::Accepted || panel->selectedFiles().isEmpty()) return std::nullopt;
        // Only the first selected path is used, converted through toStdString's UTF-8.
        return std::filesystem::path(panel->selectedFiles().front().toStdString());
    }

    std::optional<std::filesystem::path> chooseFile(QWidget* parent, const OpenPanelRequest& request) override {
        QFileDialog panel(parent, request.title);
        panel.setAcceptMode(QFileDialog::AcceptOpen);
        // Directory mode picks folders, and ExistingFile accepts only a file that exists.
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
        // A cancel returns an empty vector.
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

std::unique_ptr<QFileDialog> makeSavePanel(QWidget* parent, const SavePanelRequest& request) {
    auto panel = std::make_unique<QFileDialog>(parent, request.title);
    // `addMessage` reaches into this dialog's grid layout, which only the widget-based dialog has.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setDirectory(startingFolder(request.folder));
    // Puts the default name in the file name field.
    panel->selectFile(request.defaultName);
    if (!request.filter.isEmpty()) panel->setNameFilter(request.filter);
    if (!request.defaultSuffix.isEmpty()) panel->setDefaultSuffix(request.defaultSuffix);
    // The message goes in last, once the dialog has built its layout.
    if (!request.message.isEmpty()) addMessage(*panel, request.message);
    return panel;
}

Presenters Presenters::system() {
    // Each call makes a new set, held in shared pointers so that several windows can share one.
    return {std::make_shared<SystemAlertPresenter>(), std::make_shared<SystemFilePanelPresenter>(),
            std::make_shared<SystemWebPagePresenter>()};
}

} // namespace morvane

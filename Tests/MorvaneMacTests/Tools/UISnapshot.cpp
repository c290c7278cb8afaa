#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"
#include "MorvaneCloudTests/Support/MemoryCloudSettings.h"
#include "MorvaneMac/App/ApplicationSetup.h"
#include "MorvaneMac/App/ProjectDocumentType.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMacTests/Tools/ReviewSnapshot.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QPixmap>
#include <QScrollArea>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// A test-only tool: renders a window over a fixture (nothing of the user's is
// read or written: settings in memory, cloud requests to a closed local port)
// and saves it as PNG, so reviewers can look at the interface without a
// desktop. Offscreen unless a display is there (xvfb-run).
//
//   morvane-ui-snapshot --window settings [--out <folder>]
//       settings-window.png, and settings-window-error.png after a failed
//       key validation.
//   morvane-ui-snapshot --window review [--out <folder>]
//       the review window over a fixture package: review-rough-cut.png,
//       review-filtered.png, review-preview-mark.png, review-minimum.png,
//       review-no-cut.png and review-load-failed.png.
//   morvane-ui-snapshot --document-type
//       prints the project document type's MIME type and whether the system
//       knows it ("registered") or it is the built-in one ("built-in").

namespace morvane {
namespace {

const Timestamp fixtureTime = *WholeSecondsDateCodec::date("2026-01-31T12:34:56Z");

class ConfirmingAlerts final : public AlertPresenter {
public:
    int runModal(QWidget*, const AlertRequest&) override { return 1001; }
};

class NoPanels final : public FilePanelPresenter {
public:
    std::optional<std::filesystem::path> chooseSaveLocation(QWidget*, const SavePanelRequest&) override { return {}; }
    std::optional<std::filesystem::path> chooseFile(QWidget*, const OpenPanelRequest&) override { return {}; }
};

class NoBrowser final : public WebPagePresenter {
public:
    void open(const QUrl&) override {}
};

int snapshotSettings(const QDir& folder) {
    auto storage = std::make_shared<test::MemoryCloudSettings>();
    auto access = std::make_shared<CloudAccess>(storage);
    access->grantConsent(fixtureTime);
    access->configureCredential("sk-snapshot-0000000000000000");
    access->configureDoubaoCredential("snapshot-doubao-0000000000");
    URLSessionCloudHTTP::Options options;
    // Port 1 on this machine: the validation fails at once, as offline would.
    options.connectTo = {"api.openai.com:443:127.0.0.1:1"};
    auto connection = std::make_shared<OpenAIConnection>(
        access, std::make_shared<URLSessionCloudHTTP>(ResponseWait::standard(), options), ResponseWait::standard());
    Presenters presenters{std::make_shared<ConfirmingAlerts>(), std::make_shared<NoPanels>(),
                          std::make_shared<NoBrowser>()};
    CloudSettingsWindow window(connection, std::make_shared<MemoryUserDefaults>(), presenters, nullptr,
                               [] { return fixtureTime; });
    window.showSettings();
    QApplication::processEvents();
    if (!saveSnapshot(window, folder, "settings-window.png")) return 1;

    window.validateKey();
    while (window.validating()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // The outcome is the last line of the window: scroll it into view.
    if (auto* scroll = window.findChild<QScrollArea*>()) scroll->ensureWidgetVisible(window.message);
    QApplication::processEvents();
    return saveSnapshot(window, folder, "settings-window-error.png") ? 0 : 1;
}

int usage() {
    std::fputs("usage: morvane-ui-snapshot --window settings|review [--out <folder>]\n"
               "       morvane-ui-snapshot --document-type\n",
               stderr);
    return 2;
}

} // namespace

bool saveSnapshot(QWidget& window, const QDir& folder, const QString& name) {
    QApplication::processEvents();
    const QString path = folder.filePath(name);
    if (!window.grab().save(path, "PNG")) {
        std::fprintf(stderr, "could not save %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("saved %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
    return true;
}

} // namespace morvane

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    morvane::ApplicationSetup::configure(application);

    std::string window;
    bool documentType = false;
    QString out = QDir::currentPath();
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--window" && hasValue) {
            window = arguments[++i].toStdString();
        } else if (argument == "--out" && hasValue) {
            out = arguments[++i];
        } else if (argument == "--document-type") {
            documentType = true;
        } else {
            return morvane::usage();
        }
    }
    if (documentType) {
        const auto type = morvane::ProjectDocumentType::lookUp();
        std::printf("%s %s\n", type.name.toStdString().c_str(), type.registered ? "registered" : "built-in");
        std::fflush(stdout);
        return 0;
    }
    QDir folder(out);
    if (!folder.exists() && !QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot make %s\n", out.toLocal8Bit().constData());
        return 1;
    }
    if (window == "settings") return morvane::snapshotSettings(folder);
    if (window == "review") return morvane::snapshotReview(folder);
    return morvane::usage();
}

#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCloud/HTTP/URLSessionCloudHTTP.h"
#include "MorvaneCloudTests/Support/MemoryCloudSettings.h"
#include "MorvaneMac/App/ApplicationSetup.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/App/ProjectDocumentType.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMac/Windows/SequenceTableController.h"
#include "MorvaneMacTests/Support/FocusMarks.h"
#include "MorvaneMacTests/Support/OffscreenScreen.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/MediaFixtures.h"
#include "MorvaneMacTests/Tools/ReviewEditSnapshot.h"
#include "MorvaneMacTests/Tools/ReviewSnapshot.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

// A test-only tool: renders a window over a fixture (nothing of the user's is
// read or written: settings in memory, cloud requests to a closed local port)
// and saves it as PNG, so reviewers can look at the interface without a
// desktop. Offscreen unless a display is there (xvfb-run).
//
//   morvane-ui-snapshot --window settings [--out <folder>]
//       settings-window.png, screen-settings-window.png,
//       screen-settings-focus-apply.png ("Apply…" reached by Tab), and
//       settings-window-error.png after a failed key validation.
//   morvane-ui-snapshot --window project --fixture <folder> [--out <folder>]
//       makes clips and packages in the fixture folder and saves
//       project-window-empty.png, project-window-clips.png (one clip left
//       out, one missing) with screen-project-window.png (the whole screen
//       then), the focus reached by keyboard (screen-project-focus-*.png),
//       the File menu opened by Alt+F (screen-project-file-menu.png) and
//       the bar after Escape has closed it, its title still marked
//       (screen-project-menu-bar-after-escape.png),
//       project-window-incompatible.png and project-window-stopped.png
//       (a stopped run's saved progress).
//   morvane-ui-snapshot --window review [--out <folder>]
//       the review window over a fixture package: review-rough-cut.png,
//       review-filtered.png, review-preview-mark.png, review-minimum.png,
//       review-no-cut.png and review-load-failed.png.
//   morvane-ui-snapshot --window review-screen [--out <folder>]
//       the whole screen with the review window as it opens there:
//       screen-review.png, screen-review-tools.png ("More" open) and
//       screen-review-filter.png ("Filter" open).
//   morvane-ui-snapshot --window review-edit [--out <folder>]
//       edits over real clips: review-creator-cut.png, review-edit-failed.png,
//       dialog-correct-text.png and dialog-cut-edges.png.
//   morvane-ui-snapshot --window review-preview [--out <folder>]
//       the cut previewed (review-preview-end.png: paused at its end),
//       approved and exported over the real service, then exported again at
//       900 x 660 to a deep folder.
//   morvane-ui-snapshot --window review-panels [--out <folder>]
//       the review window's take panels and AI usage sheet:
//       review-take-panels.png and sheet-usage.png.
//   morvane-ui-snapshot --window review-layout [--out <folder>]
//       the whole screen with the review window and every tool section open
//       (screen-review-sections.png, and scrolled down to the sections:
//       screen-review-sections-pane-scrolled.png and, the sections at their
//       end, screen-review-sections-scrolled.png), and
//       with project names too long and short enough for the toolbar
//       (screen-review-long-name.png, screen-review-name-fits.png).
//   morvane-ui-snapshot --window review-column [--out <folder>]
//       the whole screen with the review window at 1366 x 768 and 900 x 660
//       before Play, while the preview prepares (the play button faded),
//       playing, after +10 s and after a click on the slider:
//       screen-column-<step>-<width>x<height>.png; before Play also the
//       focus reached by Tab on "Play selected", the disc and "Filter":
//       screen-column-focus-<control>-<width>x<height>.png. Then, with the
//       cut watched in full and a menu bar, at 1366 x 768: the focus once
//       "Approve this cut", pressed by Space, has handed it on
//       (screen-column-focus-after-approval-1366x768.png), and the About
//       alert chosen from the Help menu by keys (screen-review-about.png).
//   morvane-ui-snapshot --window panel [--out <folder>]
//       the Save Diagnostics panel with its message, as the application
//       builds it: panel-save-diagnostics.png and, with the screen around it,
//       screen-panel-save-diagnostics.png, also with the focus on its Save
//       button reached by Tab (screen-panel-save-diagnostics-focus-save.png).
//   morvane-ui-snapshot --document-type
//       prints the project document type's MIME type and whether the system
//       knows it ("registered") or it is the built-in one ("built-in").
//
// Offscreen the windows open on a virtual screen of 1600 x 1000 without
// window frames, or of the size `--screen <width>x<height>` gives.

namespace morvane {
namespace {

const Timestamp fixtureTime = *WholeSecondsDateCodec::date("2026-01-31T12:34:56Z");

class ConfirmingAlerts final : public AlertPresenter {
public:
    int runModal(QWidget*, const AlertRequest&) override { return 1001; }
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
    Presenters presenters{std::make_shared<ConfirmingAlerts>(), std::make_shared<test::ScriptedPanels>(),
                          std::make_shared<NoBrowser>()};
    CloudSettingsWindow window(connection, std::make_shared<MemoryUserDefaults>(), presenters, nullptr,
                               [] { return fixtureTime; });
    window.showSettings();
    QApplication::processEvents();
    if (!saveSnapshot(window, folder, "settings-window.png")) return 1;
    if (!saveScreen(folder, "screen-settings-window.png")) return 1;
    // "Apply…" reached by Tab, at the scroll area's edge, with its ring.
    window.activateWindow();
    if (!test::tabUntil([&] { return QApplication::focusWidget() == window.applyButton; })) return 1;
    if (!saveScreen(folder, "screen-settings-focus-apply.png")) return 1;

    window.validateKey();
    while (window.validating()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    // The outcome is the last line of the window: scroll it into view.
    if (auto* scroll = window.findChild<QScrollArea*>()) scroll->ensureWidgetVisible(window.message);
    QApplication::processEvents();
    return saveSnapshot(window, folder, "settings-window-error.png") ? 0 : 1;
}

// A clip of one second with a tone of its own, copied into `folder` so the
// fixture can lose it.
std::filesystem::path fixtureClip(const std::filesystem::path& folder, const std::string& name, int frequency,
                                  const std::string& size = "320x240", int rate = 30) {
    const auto made = test::mediaFixture(name, "-f lavfi -i testsrc=size=" + size + ":rate=" + std::to_string(rate) +
                                                   " -f lavfi -i sine=frequency=" + std::to_string(frequency) +
                                                   ":sample_rate=48000 -t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac "
                                                   "-shortest");
    const auto copy = folder / name;
    std::filesystem::copy_file(made, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

void waitIdle(const ProjectWindow& window) {
    while (window.busy()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
}

int snapshotProject(const QDir& out, const std::filesystem::path& fixture) {
    std::error_code error;
    std::filesystem::create_directories(fixture, error);
    for (const char* name : {"Clips.morvane", "Mismatch.morvane", "Stopped.morvane"}) {
        std::filesystem::remove_all(fixture / name, error);
    }
    ServiceGraph::Options options;
    options.settingsStorage = std::make_shared<test::MemoryCloudSettings>();
    options.markerPath = fixture / "cloud-processing-denied";
    auto graph = std::make_shared<ServiceGraph>(options);
    test::ScriptedPresenters scripted;
    const auto& panels = scripted.panels;
    const Presenters presenters = scripted.presenters();
    const auto render = [&](ProjectWindow& window, const QString& name) {
        window.show();
        // Lets the progress bar's animation end.
        QEventLoop settle;
        QTimer::singleShot(400, &settle, &QEventLoop::quit);
        settle.exec();
        return saveSnapshot(window, out, name);
    };
    const auto make = [&](ProjectWindow& window, const std::string& name, std::vector<std::filesystem::path> clips) {
        panels->paths.push_back(fixture / name);
        window.createProject();
        waitIdle(window);
        panels->fileLists.push_back(std::move(clips));
        window.importClips();
        waitIdle(window);
    };

    {
        ProjectWindow window(graph, presenters);
        if (!render(window, "project-window-empty.png")) return 1;
    }
    {
        ProjectWindow window(graph, presenters);
        const auto lost = fixtureClip(fixture, "interview-3.mov", 520);
        make(window, "Clips.morvane",
             {fixtureClip(fixture, "interview-1.mov", 320), fixtureClip(fixture, "interview-2.mov", 420), lost});
        window.setClip(1, false);
        waitIdle(window);
        std::filesystem::remove(lost, error);
        window.open(fixture / "Clips.morvane");
        waitIdle(window);
        window.content()->table->selectRow(0);
        if (!render(window, "project-window-clips.png")) return 1;
        if (!saveScreen(out, "screen-project-window.png")) return 1;
        // The clip's name cell reached from the keyboard: focused, in its
        // selected row.
        QTableView* table = window.content()->table;
        table->setCurrentIndex(table->model()->index(0, SequenceTableModel::includeColumn + 1));
        table->setFocus(Qt::TabFocusReason);
        if (!render(window, "project-window-focused-cell.png")) return 1;
        if (!saveScreen(out, "screen-project-focused-cell.png")) return 1;
        // From the table, Tab on to the teal "Check & confirm sequence" below
        // it, then round to the teal "Review transcript…" above it.
        for (const auto& [button, name] : {std::pair{window.content()->confirmButton, "confirm"},
                                           std::pair{window.content()->reviewButton, "review"}}) {
            if (!button->isEnabled()) continue;
            QPushButton* wanted = button;
            if (!test::tabUntil([wanted] { return QApplication::focusWidget() == wanted; })) return 1;
            if (!saveScreen(out, QString("screen-project-focus-%1.png").arg(name))) return 1;
        }
        // The File menu opened from the keyboard alone.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::AltModifier);
        if (!saveScreen(out, "screen-project-file-menu.png")) return 1;
        // One Escape closes the menu; the bar keeps the keyboard, its title
        // marked where the keys now go.
        test::press(Qt::Key_Escape);
        QElapsedTimer waited;
        waited.start();
        while ((QApplication::activePopupWidget() || !qobject_cast<QMenuBar*>(QApplication::focusWidget())) &&
               waited.elapsed() < 10'000) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        if (!qobject_cast<QMenuBar*>(QApplication::focusWidget())) {
            std::fprintf(stderr, "after Escape the menu bar does not hold the keyboard\n");
            return 1;
        }
        if (!saveScreen(out, "screen-project-menu-bar-after-escape.png")) return 1;
        // A second Escape lets the bar go.
        test::press(Qt::Key_Escape);
    }
    {
        ProjectWindow window(graph, presenters);
        make(window, "Mismatch.morvane",
             {fixtureClip(fixture, "wide-1.mov", 330), fixtureClip(fixture, "wide-2.mov", 430),
              fixtureClip(fixture, "phone.mov", 530, "640x360", 25)});
        window.confirm();
        waitIdle(window);
        if (!render(window, "project-window-incompatible.png")) return 1;
    }
    {
        ProjectWindow window(graph, presenters);
        make(window, "Stopped.morvane", {fixtureClip(fixture, "talk-1.mov", 340), fixtureClip(fixture, "talk-2.mov", 440),
                                         fixtureClip(fixture, "talk-3.mov", 540)});
        // What a run stopped after its first clip leaves: the panel shows its
        // last record, the status the stopped sentence.
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        TranscriptionProgress progress;
        progress.runID = "snapshot-run";
        progress.phase = TranscriptionProgress::Phase::failed;
        progress.startedAt = now - 95;
        progress.updatedAt = now - 3;
        progress.totalClips = 3;
        progress.preparedClips = 3;
        progress.completedClips = 1;
        progress.totalAudioUS = 3'000'000;
        progress.completedAudioUS = 1'000'000;
        progress.failedClips = {2, 3};
        const auto snapshot = *window.snapshot();
        window.run("Transcribing with Doubao\u2026", DiagnosticCode::projectTranscribe, false, true,
                   [snapshot, &window, progress] {
                       window.postProgress(progress);
                       while (!TaskContext::isCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       TaskContext::checkCancellation();
                       return snapshot;
                   });
        while (!window.transcriptionProgress()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        window.stopTranscription();
        waitIdle(window);
        if (!render(window, "project-window-stopped.png")) return 1;
    }
    return 0;
}

// Pictures the save panel a flow asks for, built as the application builds
// it, in place of running it; the flow sees a cancelled panel.
class PicturedPanels final : public FilePanelPresenter {
public:
    PicturedPanels(const QDir& folder, const QString& name) : folder_(folder), name_(name) {}

    std::optional<std::filesystem::path> chooseSaveLocation(QWidget* parent, const SavePanelRequest& request) override {
        const auto panel = makeSavePanel(parent, request);
        panel->show();
        panel->activateWindow();
        saved = saveScreen(folder_, "screen-" + name_ + ".png") && saveSnapshot(*panel, folder_, name_ + ".png");
        // Its Save button reached by Tab, with the keyboard's ring.
        auto* buttons = panel->findChild<QDialogButtonBox*>();
        QPushButton* save = buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
        saved = saved && save && test::tabUntil([save] { return QApplication::focusWidget() == save; }) &&
                saveScreen(folder_, "screen-" + name_ + "-focus-save.png");
        return std::nullopt;
    }
    std::optional<std::filesystem::path> chooseFile(QWidget*, const OpenPanelRequest&) override { return std::nullopt; }

    bool saved = false;

private:
    QDir folder_;
    QString name_;
};

int snapshotPanel(const QDir& folder) {
    PicturedPanels panels(folder, "panel-save-diagnostics");
    ConfirmingAlerts alerts;
    MainMenu::saveDiagnostics(nullptr, panels, alerts);
    return panels.saved ? 0 : 1;
}

int usage() {
    std::fputs("usage: morvane-ui-snapshot --window settings|review|review-screen|review-edit|review-preview\n"
               "           |review-panels|review-layout|review-column|panel [--out <folder>] [--screen <width>x<height>]\n"
               "       morvane-ui-snapshot --window project --fixture <folder> [--out <folder>]\n"
               "           [--screen <width>x<height>]\n"
               "       morvane-ui-snapshot --document-type\n",
               stderr);
    return 2;
}

} // namespace

bool savePicture(const QPixmap& picture, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name);
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "could not save %s\n", path.toLocal8Bit().constData());
        return false;
    }
    std::printf("saved %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
    return true;
}

bool saveSnapshot(QWidget& window, const QDir& folder, const QString& name) {
    QApplication::processEvents();
    return savePicture(window.grab(), folder, name);
}

namespace {
bool grabScreen(const QDir& folder, const QString& name);
} // namespace

bool saveScreen(const QDir& folder, const QString& name) {
    // The window manager frames and places what was just shown.
    QEventLoop settle;
    QTimer::singleShot(500, &settle, &QEventLoop::quit);
    settle.exec();
    return grabScreen(folder, name);
}

bool saveScreenAsItIs(const QDir& folder, const QString& name) {
    // Laid out and painted, and nothing else run: answers that would move
    // the windows on stay queued.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) widget->repaint();
    }
    return grabScreen(folder, name);
}

namespace {

bool grabScreen(const QDir& folder, const QString& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return false;
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) {
        shot = QPixmap(screen->size());
        shot.fill(QColor(0x5a, 0x63, 0x6b));
        QPainter painter(&shot);
        QWidgetList shown;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible()) shown.push_back(widget);
        }
        // Popups over the windows.
        std::stable_partition(shown.begin(), shown.end(),
                              [](const QWidget* widget) { return widget->windowType() != Qt::Popup; });
        for (QWidget* widget : shown) painter.drawPixmap(widget->geometry().topLeft() - screen->geometry().topLeft(),
                                                       widget->grab());
    }
    return savePicture(shot, folder, name);
}

} // namespace

} // namespace morvane

int main(int argc, char** argv) {
    // Offscreen, a screen of the size the pictures have, without frames; it
    // must be chosen before the application starts.
    QString screen = "1600x1000";
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--screen") screen = argv[i + 1];
    }
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool offscreen = platform ? std::string(platform) == "offscreen"
                                    : !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    QTemporaryDir configFolder;
    if (offscreen) {
        const QStringList size = screen.split('x');
        if (size.size() != 2 || size[0].toInt() <= 0 || size[1].toInt() <= 0 || !configFolder.isValid()) {
            return morvane::usage();
        }
        const std::string value = morvane::test::offscreenScreen(
            configFolder.filePath("screen.json").toStdString(), size[0].toInt(), size[1].toInt(), false);
        setenv("QT_QPA_PLATFORM", value.c_str(), 1);
    }
    QApplication application(argc, argv);
    morvane::ApplicationSetup::configure(application);

    std::string window;
    bool documentType = false;
    std::string fixture;
    QString out = QDir::currentPath();
    const QStringList arguments = QApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (argument == "--window" && hasValue) {
            window = arguments[++i].toStdString();
        } else if (argument == "--out" && hasValue) {
            out = arguments[++i];
        } else if (argument == "--screen" && hasValue) {
            ++i;
        } else if (argument == "--fixture" && hasValue) {
            fixture = arguments[++i].toStdString();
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
    if (window == "project" && !fixture.empty()) return morvane::snapshotProject(folder, fixture);
    if (window == "review") return morvane::snapshotReview(folder);
    if (window == "review-screen") return morvane::snapshotReviewOnScreen(folder);
    if (window == "review-edit") return morvane::snapshotReviewEditing(folder);
    if (window == "review-preview") return morvane::snapshotReviewPreview(folder);
    if (window == "review-panels") return morvane::snapshotReviewPanels(folder);
    if (window == "review-layout") return morvane::snapshotReviewLayout(folder);
    if (window == "review-column") return morvane::snapshotReviewColumn(folder);
    if (window == "panel") return morvane::snapshotPanel(folder);
    return morvane::usage();
}

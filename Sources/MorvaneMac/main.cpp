#include "MorvaneMac/App/AppController.h"
#include "MorvaneMac/App/ApplicationSetup.h"
#include "MorvaneMac/App/CommandLineActions.h"
#include "MorvaneMac/App/LaunchProject.h"
#include "MorvaneMac/App/QSettingsUserDefaults.h"
#include "MorvaneMac/App/SingleInstance.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/App/QtAudioOutput.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"

#include <QApplication>
#include <QPointer>
#include <QWindow>

#include <functional>
#include <memory>
#include <unistd.h>

namespace {

// With MORVANE_TRACE_INSTANCE set (the launch tests set it), the process
// starts with a blank window in front of the project window and says on
// standard error when that window is active ("trace: ready") and, after each
// request of a later launch, when the project window has become the active
// window: what those tests cannot see from outside.
void trace(const char* line) { morvane::CommandLineActions::writeLine(STDERR_FILENO, line); }

// Runs `then` once `window` is the active window, at once when it is.
void whenActive(QWidget* window, std::function<void()> then) {
    if (!window) return;
    if (window->isActiveWindow()) return then();
    auto* watch = new QObject(window);
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, watch, [window, watch, then] {
        if (!window->isActiveWindow()) return;
        watch->deleteLater();
        then();
    });
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto status = morvane::CommandLineActions::run(arguments, morvane::ProjectPackageStore())) {
        return *status;
    }

    // Decided before any interface object exists, so a later launch needs no
    // display: it hands its package to the first and ends.
    morvane::SingleInstance instance;
    switch (instance.claim()) {
    case morvane::SingleInstance::Claim::refused: return 1;
    case morvane::SingleInstance::Claim::held:
        return morvane::SingleInstance::forward(arguments, instance.socketPath());
    case morvane::SingleInstance::Claim::first: break;
    }
    const bool tracing = qEnvironmentVariableIsSet("MORVANE_TRACE_INSTANCE");

    QApplication application(argc, argv);
    morvane::ApplicationSetup::configure(application);
    // The review windows' preview is heard on the system's sound device;
    // without one it plays on silently.
    morvane::TranscriptReviewWindow::audioOutputMaker() = morvane::makeAudioOutput;

    morvane::ServiceGraph::Options options;
    options.preferences = std::make_shared<morvane::QSettingsUserDefaults>();
    auto graph = std::make_shared<morvane::ServiceGraph>(std::move(options));

    int status = 0;
    {
        const auto presenters = morvane::Presenters::system();
        morvane::AppController controller(graph, presenters,
                                          std::make_shared<morvane::TranscriptReviewWindowFactory>(presenters));
        instance.listen([&controller, tracing](std::vector<std::filesystem::path> paths) {
            // No package: the later launch only asks for the window.
            paths.empty() ? controller.raise() : controller.open(paths);
            if (tracing) whenActive(controller.window(), [] { trace("trace: project window active"); });
        });
        // Closing the last window ends the process through the controller.
        application.setQuitOnLastWindowClosed(false);
        controller.finishLaunching(arguments);
        // Bringing the project window forward must be a change to be seen.
        std::unique_ptr<QWidget> inFront;
        if (tracing) {
            inFront = std::make_unique<QWidget>();
            inFront->setWindowTitle("trace");
            inFront->show();
            inFront->activateWindow();
            whenActive(inFront.get(), [] { trace("trace: ready"); });
        }
        status = application.exec();
        instance.close();
    }
    return status;
}

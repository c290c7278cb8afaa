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

#include <memory>

#ifdef MORVANE_WITH_START_GATE
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Only in the launch tests' own build of the program, never in the one that
// is installed: MORVANE_TEST_START_GATE names a file that the first copy reads
// to its end once it serves later launches and before it builds the
// application, so the tests hold it in its start-up with a FIFO.
void passStartGate() {
    const char* gate = std::getenv("MORVANE_TEST_START_GATE");
    if (!gate || !*gate) return;
    const int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[256];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0 && !(n < 0 && errno == EINTR)) break;
    }
    ::close(fd);
}

} // namespace
#endif

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto status = morvane::CommandLineActions::run(arguments, morvane::ProjectPackageStore())) {
        return *status;
    }

    // Decided before any interface object exists, so a later launch needs no
    // display: it hands its package to the first and ends. The first answers
    // later launches from here on.
    morvane::SingleInstance instance;
    if (const auto status = instance.launch(arguments)) return *status;
#ifdef MORVANE_WITH_START_GATE
    passStartGate();
#endif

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
        // Once the creator has accepted the quit, later launches wait for the
        // next process instead of handing over to this one.
        controller.onEnding = [&instance] { instance.endDelivery(); };
        // Requests that came during start-up are taken before the window
        // exists, so their package wins over the arguments.
        instance.deliver([&controller](std::vector<std::filesystem::path> paths) {
            // No package: the later launch only asks for the window.
            paths.empty() ? controller.raise() : controller.open(paths);
        });
        // Closing the last window ends the process through the controller.
        application.setQuitOnLastWindowClosed(false);
        controller.finishLaunching(arguments);
        status = application.exec();
        // However the event loop ended, later launches now wait for the
        // lock, which goes with `instance` once the service graph has ended.
        instance.endDelivery();
    }
    return status;
}

#include "MorvaneMac/App/AppController.h"
#include "MorvaneMac/App/ApplicationSetup.h"
#include "MorvaneMac/App/CommandLineActions.h"
#include "MorvaneMac/App/LaunchProject.h"
#include "MorvaneMac/App/QSettingsUserDefaults.h"
#include "MorvaneMac/App/SingleInstance.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/App/QtAudioOutput.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"

#include <QApplication>

#include <memory>

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (auto status = morvane::CommandLineActions::run(arguments, morvane::ProjectPackageStore())) {
        return *status;
    }

    QApplication application(argc, argv);
    morvane::ApplicationSetup::configure(application);
    // A later launch hands its arguments to the first and ends.
    if (morvane::SingleInstance::forward(arguments)) return 0;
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
        morvane::SingleInstance instance;
        instance.listen([&controller](std::vector<std::filesystem::path> paths) { controller.open(paths); });
        // Closing the last window ends the process through the controller.
        application.setQuitOnLastWindowClosed(false);
        controller.finishLaunching(arguments);
        status = application.exec();
    }
    return status;
}

#include "MorvaneMac/App/AppController.h"

#include "MorvaneMac/App/LaunchProject.h"
#include "MorvaneMac/Service/ServiceGraph.h"
#include "MorvaneMac/Windows/ProjectWindow.h"

#include <QApplication>

#include <utility>

namespace morvane {

AppController::AppController(std::shared_ptr<ServiceGraph> graph, Presenters presenters,
                             std::shared_ptr<ReviewWindowFactory> reviews)
    : graph_(std::move(graph)), presenters_(std::move(presenters)), reviews_(std::move(reviews)) {
    // The first read of the settings may wait on the keyring; the window's
    // later questions are then answered without it.
    warmUp_ = std::async(std::launch::async, [access = graph_->cloudAccess] {
        if (!access) return;
        try {
            access->status();
        } catch (...) {
            // CloudAccess fails closed by itself; nothing to show here.
        }
    });
}

AppController::~AppController() {
    window_.reset();
    // A keyring that never answers must not hold the exit: the read is then
    // left behind (its future would join it), and the process ends under it.
    if (warmUp_.valid() && warmUp_.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        new std::future<void>(std::move(warmUp_));
    }
}

void AppController::finishLaunching(const std::vector<std::string>& arguments) {
    if (window_) return;
    window_ = std::make_unique<ProjectWindow>(graph_, presenters_, reviews_);
    window_->onQuit = [this] { requestQuit(); };
    window_->onClosed = [this] {
        // The last window is gone: the process ends the way a quit does,
        // without asking again.
        if (ending_ || !window_) return;
        beginEnding();
        window_->endWork([this] { end(); });
    };
    window_->show();
    window_->raise();
    window_->activateWindow();
    auto project = pendingProject_ ? pendingProject_ : LaunchProject::urlFromArguments(arguments);
    pendingProject_.reset();
    if (project) window_->open(*project);
}

void AppController::open(const std::vector<std::filesystem::path>& urls) {
    const auto project = LaunchProject::url(urls);
    if (!project) return;
    if (window_) {
        window_->open(*project);
        raise();
    } else {
        pendingProject_ = project;
    }
}

void AppController::raise() {
    if (!window_) return;
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void AppController::requestQuit() {
    if (ending_) return;
    if (!window_) {
        end();
        return;
    }
    if (window_->confirmTermination([this] { end(); })) beginEnding();
}

void AppController::beginEnding() {
    if (std::exchange(ending_, true)) return;
    if (onEnding) onEnding();
}

void AppController::end() {
    beginEnding();
    QCoreApplication::quit();
}

} // namespace morvane

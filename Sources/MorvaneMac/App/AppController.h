#pragma once

#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/ReviewWindowFactory.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class ProjectWindow;
struct ServiceGraph;

// The application's delegate: makes the one project window when launching
// ends, opens the package named by the launch arguments or by a later
// launch, and takes the quit request to the window. Interface thread only.
class AppController : public QObject {
public:
    AppController(std::shared_ptr<ServiceGraph> graph, Presenters presenters,
                  std::shared_ptr<ReviewWindowFactory> reviews = nullptr);
    ~AppController() override;

    // Makes and shows the window, then opens the pending package, else the
    // first package among `arguments` (the executable's path excluded).
    void finishLaunching(const std::vector<std::string>& arguments);
    // An open-files request: the first package among `urls`, else nothing.
    void open(const std::vector<std::filesystem::path>& urls);
    // Brings the project window forward and makes it the active window (a
    // later launch without a package). Before launching ends, the window
    // comes up active anyway.
    void raise();
    // Asks the window; once accepted, stops the work and ends the event loop
    // when the review window is prepared. Without a window it ends at once.
    void requestQuit();
    // Quitting has been accepted: later launches wait for the next process.
    bool isEnding() const { return ending_; }
    // Called once, on the interface thread, the moment quitting is accepted.
    std::function<void()> onEnding;

    ProjectWindow* window() const { return window_.get(); }

private:
    void beginEnding();
    void end();

    std::shared_ptr<ServiceGraph> graph_;
    Presenters presenters_;
    std::shared_ptr<ReviewWindowFactory> reviews_;
    std::unique_ptr<ProjectWindow> window_;
    std::optional<std::filesystem::path> pendingProject_;
    bool ending_ = false;
    // Reads the cloud settings once off the interface thread.
    std::future<void> warmUp_;
};

} // namespace morvane

#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace morvane {

class DesktopProjectService;
class MenuCommands;

// The export of one package, made by the project window once per package and
// handed to every review window it opens for that package, so an export
// started from a review survives closing and reopening that review.
//
// Interface thread only.
class ExportHandle {
public:
    virtual ~ExportHandle() = default;

    virtual const std::filesystem::path& package() const = 0;
    // True exactly while an export renders.
    virtual bool isExporting() const = 0;
    // Asks a running export to stop; does nothing otherwise. Never waits.
    virtual void cancelExport() = 0;
};

// One open transcript review of a package, as the project window drives it.
//
// Interface thread only.
class ReviewWindowHandle {
public:
    virtual ~ReviewWindowHandle() = default;

    virtual const std::filesystem::path& package() const = 0;
    // Shown or minimised; false once the creator closed it.
    virtual bool isOpen() const = 0;
    // Restores a minimised window, then brings it to the front with focus.
    virtual void raise() = 0;
    // Reloads the review from the package.
    virtual void refresh() = 0;
    // Closes the window for good; the project window then drops this handle.
    virtual void close() = 0;

    // The review's own running job (a load or an action), not its evidence or
    // session-end work.
    virtual bool isTaskRunning() const = 0;
    // Asks that job to stop without waiting for it.
    virtual void cancelTask() = 0;

    // Before the process quits: cancels the running job, stops playback and
    // the cut preview, clears the preview highlight, and ends an open edit
    // session through the service, ignoring its errors. `done` runs once, on
    // the interface thread, when all that is over; it never fails.
    virtual void prepareForTermination(std::function<void()> done) = 0;
};

// What the review window asks of the project window. Both hold the project
// window weakly: the owner makes them so.
struct ReviewWindowCallbacks {
    // Brings the project window to the front.
    std::function<void()> onShowSequence;
    // Shows the cloud settings window.
    std::function<void()> onShowSettings;
    // The menu bar's commands, when the review window gets the menu bar;
    // they must outlive the window.
    MenuCommands* menuCommands = nullptr;
};

// Makes review windows and export controllers for the project window. The
// application passes the real one; tests pass a double.
class ReviewWindowFactory {
public:
    virtual ~ReviewWindowFactory() = default;

    // A new export controller for `package`, with no export running.
    virtual std::shared_ptr<ExportHandle> makeExportController(const std::filesystem::path& package,
                                                               std::shared_ptr<DesktopProjectService> service) = 0;

    // A new review window of `package` over the shared service and the
    // package's export controller. It is not shown yet: the caller raises it
    // and calls refresh().
    virtual std::unique_ptr<ReviewWindowHandle> openReview(const std::filesystem::path& package,
                                                           std::shared_ptr<DesktopProjectService> service,
                                                           std::shared_ptr<ExportHandle> exports,
                                                           ReviewWindowCallbacks callbacks) = 0;
};

} // namespace morvane

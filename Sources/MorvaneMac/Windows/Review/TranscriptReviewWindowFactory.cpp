/*
 * Creates transcript review windows and the export handles that windows of one package share.
 * makeExportController wraps a package in a ReviewExportHandle, which owns one ExportController
 * run on a QtPlayerExecutor. openReview passes that controller to a new TranscriptReviewWindow
 * when the handle is of that type, wires the optional callbacks and menu, and returns a
 * ReviewWindowHandleImpl. The handle follows the window through a QPointer, so each call does
 * nothing once the window is gone. Destroying the handle closes a window that still exists and
 * schedules its deletion.
 */
#include "MorvaneMac/Windows/Review/TranscriptReviewWindowFactory.h"

#include "MorvaneMac/App/QtPlayerExecutor.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

#include <QPointer>

namespace morvane {

// The controller is built from package_ after the path has been moved into it, which works because
// package_ is declared before controller_.
ReviewExportHandle::ReviewExportHandle(std::filesystem::path package, std::shared_ptr<DesktopProjectService> service)
    : package_(std::move(package)),
      controller_(std::make_shared<ExportController>(package_, std::move(service), std::make_shared<QtPlayerExecutor>())) {}

bool ReviewExportHandle::isExporting() const { return controller_->isRunning(); }

void ReviewExportHandle::cancelExport() { controller_->cancel(); }

namespace {

// Adapts a TranscriptReviewWindow to the ReviewWindowHandle interface, forwarding each call only
// while the window still exists.
class ReviewWindowHandleImpl : public ReviewWindowHandle {
public:
    ReviewWindowHandleImpl(std::filesystem::path package, TranscriptReviewWindow* window)
        : package_(std::move(package)), window_(window) {}

    ~ReviewWindowHandleImpl() override {
        // The QPointer is null once the window has been deleted elsewhere, so the handle may
        // outlive it.
        if (!window_) return;
        // A window nobody drives any more closes (ending its session) and
        // goes once the event loop turns: its queued results hold it only
        // weakly, and its session end owns what it calls.
        window_->close();
        window_->deleteLater();
    }

    const std::filesystem::path& package() const override { return package_; }
    // A minimised window stays visible; closing hides it.
    bool isOpen() const override { return window_ && window_->isVisible(); }

    void raise() override {
        if (!window_) return;
        // showNormal restores a minimised window, which show alone would leave minimised; raising
        // and activating then bring it to the front with focus.
        if (window_->isMinimized()) {
            window_->showNormal();
        } else {
            window_->show();
        }
        window_->raise();
        window_->activateWindow();
    }

    void refresh() override {
        if (window_) window_->refresh();
    }

    void close() override {
        if (window_) window_->close();
    }

    bool isTaskRunning() const override { return window_ && window_->isTaskRunning(); }

    void cancelTask() override {
        if (window_) window_->cancelTask();
    }

    void prepareForTermination(std::function<void()> done) override {
        // With no window left, done runs at once, so a caller waiting on it is never left hanging.
        if (!window_) {
            done();
            return;
        }
        window_->prepareForTermination(std::move(done));
    }

    TranscriptReviewWindow* window() const { return window_; }

private:
    std::filesystem::path package_;
    QPointer<TranscriptReviewWindow> window_;
};

} // namespace

TranscriptReviewWindowFactory::TranscriptReviewWindowFactory(Presenters presenters)
    : presenters_(std::move(presenters)) {}

std::shared_ptr<ExportHandle> TranscriptReviewWindowFactory::makeExportController(
    const std::filesystem::path& package, std::shared_ptr<DesktopProjectService> service) {
    return std::make_shared<ReviewExportHandle>(package, std::move(service));
}

std::unique_ptr<ReviewWindowHandle> TranscriptReviewWindowFactory::openReview(
    const std::filesystem::path& package, std::shared_ptr<DesktopProjectService> service,
    std::shared_ptr<ExportHandle> exports, ReviewWindowCallbacks callbacks) {
    std::shared_ptr<ExportController> controller;
    // dynamic_pointer_cast yields null for a null handle or any other ExportHandle type, and the
    // window then receives a null controller.
    if (auto shared = std::dynamic_pointer_cast<ReviewExportHandle>(exports)) controller = shared->controller();
    auto* window =
        new TranscriptReviewWindow(package, std::move(service), presenters_, controller);
    // Empty callbacks are skipped, leaving the window's own members as they were.
    if (callbacks.onShowSequence) window->onShowSequence = std::move(callbacks.onShowSequence);
    if (callbacks.onShowSettings) window->onShowSettings = std::move(callbacks.onShowSettings);
    if (callbacks.menuCommands) window->installMenu(*callbacks.menuCommands);
    // Nothing here parents the window; it ends with the returned handle's destructor.
    return std::make_unique<ReviewWindowHandleImpl>(package, window);
}

} // namespace morvane

/*
 * Looks up interface text by its English key and fills its placeholders with `std::to_chars`,
 * which ignores the C locale. The installed lookup is one function-local static behind a shared
 * mutex. `setLookup` replaces it under an exclusive lock, and `lookup` copies it under a shared
 * lock before calling it. When no lookup is installed, or it returns nothing, `english` rewrites
 * the Mac-only phrases of the key. `format` then walks the text once and takes the arguments
 * strictly in order.
 */
#include "MorvaneMac/Presentation/ExportController.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Service/DesktopProjectService.h"

#include <thread>

namespace morvane {

ExportController::ExportController(std::filesystem::path package, std::shared_ptr<DesktopProjectService> service,
                                   std::shared_ptr<PlayerExecutor> executor)
    : package_(std::move(package)), service_(std::move(service)), executor_(std::move(executor)) {}

void ExportController::cancel() {
    if (task_) task_->request_stop();
}

// Runs one export at a time for a package. `exportCut` stores the job's stop source as `task_`,
// and a detached thread then records and renders the export, posting each status change back
// through the executor. Every posted step checks that its job is still `task_`, so a late report
// changes nothing. `finish` clears `task_`, which lets the next export start.
void ExportController::finish(std::stop_source job, std::string details,
                              std::optional<std::optional<std::string>> toolTip, bool complete) {
    // Only the export that is running may end it.
    if (!task_ || task_->get_token() != job.get_token()) return;
    complete_ = complete;
    details_ = std::move(details);
    // A tool tip wrapped in a second optional replaces the current one. An empty outer optional,
    // which the cancellation passes, leaves the tool tip as `exportCut` cleared it.
    if (toolTip) detailsToolTip_ = std::move(*toolTip);
    isRequesting_ = false;
    task_.reset();
    onChange();
}

void ExportController::exportCut(const EditingCutSnapshot& cut, const std::filesystem::path& destination) {
    if (task_ || !service_) return;
    std::stop_source job;
    // This is set before the thread starts, so `cancel()` reaches the job at once and a second
    // `exportCut` call is ignored.
    task_ = job;
    isRequesting_ = true;
    complete_ = false;
    details_ = L("Requesting export\u2026");
    detailsToolTip_.reset();
    onChange();

    std::weak_ptr<ExportController> weak = weak_from_this();
    // The thread works from its own copies of the cut, the destination and the shared members, so
    // it reads no field of the controller.
    std::thread([weak, job, cut, destination, service = service_, package = package_, executor = executor_] {
        // The service calls run under a context that carries the job's stop token, which is how
        // `cancel()` reaches them.
        const TaskContext::Scope scope(TaskContext().withStopToken(job.get_token()));
        // Posts a step to the executor. The step runs only if the controller still exists when it
        // executes, and otherwise it is dropped.
        auto report = [&](auto step) {
            executor->post([weak, step = std::move(step)]() mutable {
                if (auto self = weak.lock()) step(*self);
            });
        };
        try {
            const ExportID id = service->requestExport(package, cut, Location::file(destination));
            report([job](ExportController& self) {
                // This is the same guard as in `finish`: a job that is no longer current must not
                // overwrite the status.
                if (!self.task_ || self.task_->get_token() != job.get_token()) return;
                self.isRequesting_ = false;
                self.details_ = L("Rendering the export on this Mac\u2026 You can keep editing.");
                self.onChange();
            });
            const LocalExportRecord record = service->runExport(package, id);
            const std::string path = record.destination.path;
            report([job, path](ExportController& self) {
                self.finish(job, L("Export complete: %@", path), std::optional<std::string>(path), true);
            });
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            // A cancellation gets its own message and is not recorded as a diagnostic.
            if (isCancellation(error)) {
                report([job](ExportController& self) {
                    self.finish(job, L("Export cancelled. No existing file was changed."), std::nullopt);
                });
                return;
            }
            // Recorded now, on this thread, so the record does not depend on a
            // controller that may be gone.
            const std::string text = ReviewDiagnostics::report(
                error, DiagnosticCode::exportRun,
                L("Export failed. Check that the clips are available, the cut is approved and there is disk space, "
                  "then choose a new file. Anything already written stays at the chosen path."));
            // The diagnostic text serves as both the status line and its tool tip, and complete
            // stays false.
            report([job, text](ExportController& self) { self.finish(job, text, std::optional<std::string>(text)); });
        }
    }).detach();
}

} // namespace morvane

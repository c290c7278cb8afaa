/*
 * Drives one export from requested to completed through the store steps, with the renderer called
 * on this thread between them. On any failure it settles the record before reporting the error.
 */
#include "MorvaneCore/Export/ProjectExportCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Export/ProjectPackageStore+Export.h"

#include <exception>

namespace morvane {

LocalExportRecord ProjectExportCoordinator::run(const std::filesystem::path& packageURL, const ExportID& id) const {
    using Status = LocalExportRecord::Status;
    // This is the status the record should hold if a failure happens. It stays requested until
    // beginExport returns, then becomes running, so failExport's guarded update targets the right
    // state.
    Status expected = Status::requested;
    std::exception_ptr failure;
    try {
        TaskContext::checkCancellation();
        const LocalExportPlan plan =
            ProjectStoreIO::run([&] { return beginExport(store_, packageURL, id); });
        expected = Status::running;
        const LocalExportOutput output = renderer_->render(plan);
        return ProjectStoreIO::run([&] { return completeExport(store_, packageURL, id, output); });
    } catch (...) {
        // The error is kept rather than handled here, so the record is settled before the error is
        // rethrown.
        failure = std::current_exception();
    }

    // A failure of the clean-up replaces the original error.
    const bool cancelled = isCancellation(failure) || TaskContext::isCancelled();
    // failExport's own failure escapes from here, in place of the render error.
    ProjectStoreIO::run([&] { failExport(store_, packageURL, id, cancelled, expected); });
    if (cancelled) throw CancellationError();
    // Any other failure, such as invalidOutput or stalePlan from completeExport, is rethrown
    // unchanged.
    std::rethrow_exception(failure);
}

} // namespace morvane

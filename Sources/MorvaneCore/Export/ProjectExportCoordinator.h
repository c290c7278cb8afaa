#pragma once

#include "MorvaneCore/Export/ExportID.h"
#include "MorvaneCore/Export/LocalExportRecord.h"
#include "MorvaneCore/Export/LocalMP4RenderingClient.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"

#include <filesystem>
#include <memory>

namespace morvane {

// Carries one requested export through rendering: "running" with the frozen
// plan, the renderer, then "completed" with what it wrote; on any failure the
// record ends "failed" or "cancelled" before the error is passed on. It never
// touches the file system: a file the renderer placed stays when the record
// ends "failed".
class ProjectExportCoordinator {
public:
    ProjectExportCoordinator(ProjectPackageStore store, std::shared_ptr<LocalMP4RenderingClient> renderer)
        : store_(std::move(store)), renderer_(std::move(renderer)) {}

    // Blocks inside the caller's Task; the store steps run on the store queue.
    // Cancellation is checked once at the start; later failures count as
    // cancellation by their type (CancellationError) or by the task's stop
    // state when they happen, and then end with a new CancellationError.
    // Returns the completed record.
    LocalExportRecord run(const std::filesystem::path& packageURL, const ExportID& id) const;

    const ProjectPackageStore& store() const { return store_; }
    const std::shared_ptr<LocalMP4RenderingClient>& renderer() const { return renderer_; }

private:
    ProjectPackageStore store_;
    std::shared_ptr<LocalMP4RenderingClient> renderer_;
};

} // namespace morvane

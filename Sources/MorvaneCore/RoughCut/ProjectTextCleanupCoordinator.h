#pragma once

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/RoughCut/TextCleanupClient.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <filesystem>
#include <memory>

namespace morvane {

// Runs one AI Rough Cut of a package: opens a text-cleanup run on the current
// transcript, asks the provider once, keeps its usage records and raw answer
// while the request runs, and completes the run into the sealed "AI Rough
// Cut". Anything failing after the run was opened marks it failed (or
// cancelled for a CancellationError) before the error is passed on.
class ProjectTextCleanupCoordinator {
public:
    ProjectTextCleanupCoordinator(ProjectPackageStore store, std::shared_ptr<TextCleanupClient> client)
        : store_(std::move(store)), client_(std::move(client)) {}

    // The configuration every text-cleanup run carries; a completion accepts
    // only runs opened with exactly this one.
    static const TakeAnalysisConfiguration& configuration();

    // Blocks inside the caller's task; every store step is one hop onto the
    // store queue, so it must not be called from the queue. Cancellation is
    // looked at once, after the provider has answered.
    CleanCutSnapshot analyze(const std::filesystem::path& packageURL) const;

    const ProjectPackageStore& store() const { return store_; }
    const std::shared_ptr<TextCleanupClient>& client() const { return client_; }

private:
    ProjectPackageStore store_;
    std::shared_ptr<TextCleanupClient> client_;
};

} // namespace morvane

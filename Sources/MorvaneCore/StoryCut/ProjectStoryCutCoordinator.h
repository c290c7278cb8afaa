#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/StoryCut/StoryCut.h"

#include <filesystem>
#include <memory>

namespace morvane {

// Runs one story-cut generation from start to end: opens a story run, asks
// the provider for a proposal while recording its usage against the run, and
// then completes the run or records it as failed or cancelled. Holds no state
// between calls.
class ProjectStoryCutCoordinator {
public:
    ProjectStoryCutCoordinator(ProjectPackageStore store, std::shared_ptr<StoryCutClient> client)
        : store_(std::move(store)), client_(std::move(client)) {}

    // Blocks inside the caller's task; every store step runs on the store
    // queue. Cancellation is checked before the provider call and before the
    // completion. Returns the new story cut as stored. A failed begin leaves
    // nothing to mark; any later failure marks the run ("cancelled" exactly
    // for CancellationError, else "failed") and is rethrown unchanged, unless
    // marking the run fails, whose error is thrown instead.
    StoryCutSnapshot generate(const std::filesystem::path& packageURL, const CutVariantID& cleanCutID,
                              const StoryTargetRange& target, const StoryConfiguration& configuration) const;

    const ProjectPackageStore& store() const { return store_; }
    const std::shared_ptr<StoryCutClient>& client() const { return client_; }

private:
    ProjectPackageStore store_;
    std::shared_ptr<StoryCutClient> client_;
};

} // namespace morvane

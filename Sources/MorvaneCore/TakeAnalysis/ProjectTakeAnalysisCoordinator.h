#pragma once

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace morvane {

// The seam behind which a take-analysis provider sits. The calling rules of
// the other provider seams hold: the call blocks, takes its cancellation and
// task-local values (the usage and diagnostic recorders) from the calling
// task, ends a noticed cancellation with an unwrapped CancellationError, and
// must be safe to call from any thread. The answer need not be filtered or
// sorted: the decision policy judges it when it is stored.
class TakeAnalysisClient {
public:
    virtual ~TakeAnalysisClient() = default;
    virtual std::vector<TakeHypothesis> analyze(const TakeAnalysisInput& input) = 0;
};

// Runs one take analysis of a package end to end: opens the run, asks the
// provider once with the usage and diagnostic recorders bound for the call,
// stores the judged answer, and marks the run failed (cancelled for a
// CancellationError) when anything after the opening goes wrong. It never
// retries.
class ProjectTakeAnalysisCoordinator {
public:
    ProjectTakeAnalysisCoordinator(ProjectPackageStore store, std::shared_ptr<TakeAnalysisClient> client)
        : store_(std::move(store)), client_(std::move(client)) {}

    // Analyses the current transcript version and returns the completed run.
    // Blocks inside the caller's task; must not be called from the store
    // queue. Cancellation is looked at before and after the provider call.
    AnalysisRunID analyze(const std::filesystem::path& packageURL, const TakeAnalysisConfiguration& configuration) const;

    // Analyses the corrected text the request names (still the current one)
    // and turns the run into its AI clean cut. Cancellation after the run has
    // completed leaves it completed with no cut; a failure to build the cut
    // leaves the run completed too.
    CleanCutSnapshot reanalyze(const std::filesystem::path& packageURL, const CorrectedTextAnalysisRequest& request,
                               const TakeAnalysisConfiguration& configuration) const;

    const ProjectPackageStore& store() const { return store_; }
    const std::shared_ptr<TakeAnalysisClient>& client() const { return client_; }

private:
    void execute(const TakeAnalysisInput& input, const std::filesystem::path& packageURL) const;

    ProjectPackageStore store_;
    std::shared_ptr<TakeAnalysisClient> client_;
};

} // namespace morvane

/*
 * Runs one story-cut generation across store and provider: beginStoryCut opens the run and yields
 * the request, the provider answers while each of its usage records is written against that run,
 * and completeStoryCut stores the result; any failure after the begin ends the run through
 * failStoryCut before it propagates.
 */
#include "MorvaneCore/StoryCut/ProjectStoryCutCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"

#include <exception>
#include <optional>

namespace morvane {

StoryCutSnapshot ProjectStoryCutCoordinator::generate(const std::filesystem::path& packageURL,
                                                      const CutVariantID& cleanCutID, const StoryTargetRange& target,
                                                      const StoryConfiguration& configuration) const {
    // Kept outside the try: a begin that throws has opened no run, so there is no run id to end.
    const StoryCutInput input = ProjectStoreIO::run(
        [&] { return beginStoryCut(store_, packageURL, cleanCutID, target, configuration); });
    try {
        TaskContext::checkCancellation();
        std::optional<StoryCutProposal> proposal;
        {
            // Only for the provider's call; its child tasks inherit the binding.
            const TaskLocal<AnalysisUsageRecording::Recorder>::Binding recording(
                AnalysisUsageRecording::recorder,
                [store = store_, packageURL, run = input.runID](const AnalysisRequestUsage& usage) {
                    // Each usage record is its own store step; the lambda holds copies of the
                    // store, the path and the run id rather than references to this frame.
                    ProjectStoreIO::run(
                        [&] { recordAnalysisUsage(store, packageURL, run, "story_cut_generation", usage); });
                });
            proposal = client_->proposeStoryCut(input);
        }
        TaskContext::checkCancellation();
        return ProjectStoreIO::run([&] { return completeStoryCut(store_, packageURL, input.runID, *proposal); });
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        const bool cancelled = isCancellation(error);
        ProjectStoreIO::run([&] { failStoryCut(store_, packageURL, input.runID, cancelled); });
        std::rethrow_exception(error);
    }
}

} // namespace morvane

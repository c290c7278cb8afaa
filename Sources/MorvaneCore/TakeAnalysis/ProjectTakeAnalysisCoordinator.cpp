/*
 * Drives one take-analysis run through the package store. beginTakeAnalysis opens the run and
 * returns the input. execute sends that input to the client while task-local recorders write usage
 * and diagnostics back into the run, then either stores the answer with completeTakeAnalysis or
 * closes the run with failTakeAnalysis. Each store call here goes through ProjectStoreIO::run, and
 * reanalyze then builds a clean cut from the completed run.
 */
#include "MorvaneCore/TakeAnalysis/ProjectTakeAnalysisCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"

namespace morvane {

AnalysisRunID ProjectTakeAnalysisCoordinator::analyze(const std::filesystem::path& packageURL,
                                                      const TakeAnalysisConfiguration& configuration) const {
    // Opening happens before execute's try block, so an error raised here leaves no run to mark
    // and reaches the caller unchanged.
    const TakeAnalysisInput input =
        ProjectStoreIO::run([&] { return beginTakeAnalysis(store_, packageURL, configuration, std::nullopt); });
    execute(input, packageURL);
    return input.runID;
}

CleanCutSnapshot ProjectTakeAnalysisCoordinator::reanalyze(const std::filesystem::path& packageURL,
                                                           const CorrectedTextAnalysisRequest& request,
                                                           const TakeAnalysisConfiguration& configuration) const {
    const TakeAnalysisInput input =
        ProjectStoreIO::run([&] { return beginTakeAnalysis(store_, packageURL, configuration, request); });
    execute(input, packageURL);
    // A cancellation noticed here is thrown outside execute's handler, so the already completed
    // run is not marked failed.
    TaskContext::checkCancellation();
    // Errors from building the cut also bypass execute's handler, so the run keeps its succeeded
    // state.
    return ProjectStoreIO::run([&] { return materializeCleanCut(store_, packageURL, input.runID); });
}

void ProjectTakeAnalysisCoordinator::execute(const TakeAnalysisInput& input,
                                             const std::filesystem::path& packageURL) const {
    try {
        // Checked inside the try block: a cancellation before the provider call still marks the
        // opened run cancelled instead of leaving it running.
        TaskContext::checkCancellation();
        std::vector<TakeHypothesis> hypotheses;
        {
            // Bound for the call only: a report after it returns reaches no
            // recorder of this run.
            const TaskLocal<AnalysisUsageRecording::Recorder>::Binding usage(
                AnalysisUsageRecording::recorder,
                [store = store_, packageURL, run = input.runID](const AnalysisRequestUsage& record) {
                    // Each usage report is written into the run as its own store call, labelled
                    // "take_analysis", while the provider call is still in progress.
                    ProjectStoreIO::run([&] { recordAnalysisUsage(store, packageURL, run, "take_analysis", record); });
                });
            const TaskLocal<AnalysisUsageRecording::DiagnosticRecorder>::Binding diagnostics(
                AnalysisUsageRecording::diagnosticRecorder,
                [store = store_, packageURL, run = input.runID](const std::vector<std::string>& notes) {
                    ProjectStoreIO::run([&] { recordTakeDiagnostics(store, packageURL, run, notes); });
                });
            // The provider finds both recorders through the calling task's task-local values.
            hypotheses = client_->analyze(input);
        }
        // An answer that arrives after cancellation is not stored.
        TaskContext::checkCancellation();
        ProjectStoreIO::run([&] { completeTakeAnalysis(store_, packageURL, input.runID, hypotheses); });
    } catch (...) {
        // A failure to mark the run replaces the original error.
        const bool cancelled = isCancellation(std::current_exception());
        // The end state depends only on the exception: cancelled for a cancellation, failed for
        // anything else, including completeTakeAnalysis's invalidOutput.
        ProjectStoreIO::run([&] { failTakeAnalysis(store_, packageURL, input.runID, cancelled); });
        throw;
    }
}

} // namespace morvane

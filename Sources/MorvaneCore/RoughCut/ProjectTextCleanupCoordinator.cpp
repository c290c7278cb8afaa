#include "MorvaneCore/RoughCut/ProjectTextCleanupCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+TextCleanup.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"

namespace morvane {

const TakeAnalysisConfiguration& ProjectTextCleanupCoordinator::configuration() {
    static const TakeAnalysisConfiguration configuration{
        TextCleanupApplication::version, "openai", "gpt-5.6-sol", 0, 0, 1.0, 1.0, true};
    return configuration;
}

CleanCutSnapshot ProjectTextCleanupCoordinator::analyze(const std::filesystem::path& packageURL) const {
    // 1. No run exists when this fails, so nothing is marked.
    const TakeAnalysisInput input = ProjectStoreIO::run([&] { return beginTextCleanup(store_, packageURL); });
    try {
        // 2. The closures may outlive this call (a client can keep saveRaw),
        // so they hold their own copies; a late call finds the run ended.
        TextCleanupResponse response;
        {
            const AnalysisUsageRecording::Recorder recorder =
                [store = store_, packageURL, run = input.runID](const AnalysisRequestUsage& usage) {
                    ProjectStoreIO::run([&] { recordAnalysisUsage(store, packageURL, run, "take_analysis", usage); });
                };
            const TextCleanupClient::SaveRaw saveRaw = [store = store_, packageURL,
                                                        run = input.runID](std::string_view bytes) {
                ProjectStoreIO::run([&] { recordTextCleanupRaw(store, packageURL, run, bytes); });
            };
            const TaskLocal<AnalysisUsageRecording::Recorder>::Binding binding(AnalysisUsageRecording::recorder,
                                                                              recorder);
            response = client_->cleanup(input, saveRaw);
        }
        // 3. An answer that arrives after cancellation is dropped.
        TaskContext::checkCancellation();
        // 4.
        return ProjectStoreIO::run([&] { return completeTextCleanup(store_, packageURL, input, response); });
    } catch (...) {
        // 5. A failure to mark the run replaces the original error.
        const bool cancelled = isCancellation(std::current_exception());
        ProjectStoreIO::run([&] { failTakeAnalysis(store_, packageURL, input.runID, cancelled); });
        throw;
    }
}

} // namespace morvane

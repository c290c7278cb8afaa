#include "MorvaneCore/StoryCut/ProjectStoryCutCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/StoryCut/ProjectPackageStore+StoryCut.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <optional>

namespace morvane {

namespace {

// Upserts one usage record, by attempt id, into the "requests" of the run's
// running story stage, keeping every other key of its evidence.
void recordStoryUsage(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                      const AnalysisRunID& run, const AnalysisRequestUsage& usage) {
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const auto stages = database.namedTextRows(
            "SELECT id, output_ref_json FROM processing_stage WHERE project_id = ? AND analysis_run_id = ? AND "
            "stage_kind = ? AND status = 'running'",
            {project.id.rawValue, run.rawValue, "story_cut_generation"});
        if (stages.size() != 1 || !stages[0]["output_ref_json"]) {
            throw TakeAnalysisError(TakeAnalysisError::Case::invalidState);
        }
        nlohmann::json evidence = parseJSON(*stages[0]["output_ref_json"]);
        if (!evidence.is_object()) throw TakeAnalysisError(TakeAnalysisError::Case::invalidState);
        std::vector<AnalysisRequestUsage> requests;
        if (const nlohmann::json* stored = member(evidence, "requests")) {
            for (const nlohmann::json& element : requireArray(*stored)) {
                requests.push_back(decodeAnalysisRequestUsage(element));
            }
        }
        bool replaced = false;
        for (AnalysisRequestUsage& request : requests) {
            if (request.attemptID == usage.attemptID) {
                request = usage;
                replaced = true;
                break;
            }
        }
        if (!replaced) requests.push_back(usage);
        nlohmann::json list = nlohmann::json::array();
        for (const AnalysisRequestUsage& request : requests) list.push_back(encodeAnalysisRequestUsage(request));
        evidence["requests"] = std::move(list);
        database.execute("UPDATE processing_stage SET output_ref_json = ?, updated_at = ? WHERE id = ?",
                         {takeJSON(evidence), store.nowText(), stages[0]["id"]});
    });
}

} // namespace

StoryCutSnapshot ProjectStoryCutCoordinator::generate(const std::filesystem::path& packageURL,
                                                      const CutVariantID& cleanCutID, const StoryTargetRange& target,
                                                      const StoryConfiguration& configuration) const {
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
                    ProjectStoreIO::run([&] { recordStoryUsage(store, packageURL, run, usage); });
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

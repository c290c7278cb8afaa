#pragma once

#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The evidence of one analysis run, kept in its take-analysis stage: the
// input exactly as sent, then whatever later steps add. Other keys of the
// stored object (those of the text cleanup) are ignored when reading, and
// writing this type writes only its own four keys.
struct TakeAnalysisEvidence {
    TakeAnalysisInput input;
    std::optional<std::vector<TakeHypothesis>> hypotheses;
    std::optional<std::vector<AnalysisRequestUsage>> requests;
    std::optional<std::vector<std::string>> diagnostics;
    bool operator==(const TakeAnalysisEvidence&) const = default;
};

nlohmann::json encodeTakeAnalysisEvidence(const TakeAnalysisEvidence& evidence);
// Throws JSONReadError; a missing "input" fails.
TakeAnalysisEvidence decodeTakeAnalysisEvidence(const nlohmann::json& value);

// takeJSON of the evidence of a newly opened run, {"input": ...}, written
// straight from the input: the same bytes, without first building a document
// of every word of a long talk. Throws JSONWriteError like takeJSON.
std::string newRunEvidenceJSON(const TakeAnalysisInput& input);

// Opens an analysis run on the current transcript and returns the input to
// send. Without `reanalysis` the recognized text is analysed
// ("clean_analysis"); with it, the corrected text of the transcript and
// correction revision the caller saw ("reanalysis"). The package is opened
// (migrated, stamped) first; the run itself is written in one transaction or
// not at all. Throws TakeAnalysisError (invalidConfiguration before the
// package is touched, invalidContext), the review's errors and the
// database's.
TakeAnalysisInput beginTakeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                    const TakeAnalysisConfiguration& configuration,
                                    const std::optional<CorrectedTextAnalysisRequest>& reanalysis);

// Appends notes to the run's diagnostics, in any state of the run. Rewrites
// the evidence with its four own keys only.
void recordTakeDiagnostics(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                           const AnalysisRunID& run, const std::vector<std::string>& notes);

// Ends a running, unsealed run as cancelled or failed; any other state is
// TakeAnalysisError invalidState, a run of another session invalidContext.
void failTakeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                      const AnalysisRunID& run, bool cancelled);

// Stores a provider's answer for a running, unsealed run and seals it: the
// decisions of the policy (judged against the input stored with the run) as
// recommendations with their target utterances and review states, take
// selections also as take groups, passages as passage takes; the evidence
// keeps every hypothesis of the answer. All or nothing. Throws
// TakeAnalysisError: invalidContext for a run of another session,
// invalidState for one not running or already sealed, the policy's
// invalidOutput (the run stays running for its caller to fail).
void completeTakeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const AnalysisRunID& run, const std::vector<TakeHypothesis>& hypotheses);

// The creator's review of one recommendation of a sealed run that no cut
// uses yet, with one review event. `accepted` is refused with invalidState
// before the package is touched; an unknown or unsealed run, or a
// recommendation of another run, accepted or linked to a cut, with
// invalidContext.
void reviewTakeRecommendation(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                              const AnalysisRunID& run, const std::string& recommendationID,
                              TakeReviewStatus status);

// A stored run with its recommendations in order.
TakeAnalysisSnapshot takeAnalysis(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                  const AnalysisRunID& run);

// The session's runs with a take-analysis stage (take analyses and AI rough
// cuts, every status), oldest first.
std::vector<AnalysisRunID> takeAnalysisRuns(const ProjectPackageStore& store, const std::filesystem::path& packageURL);

// A plain-text account of what the latest analysis of the current transcript
// proposed as repeated takes, saying at each step what is not verified.
// Writes nothing. Throws the package's and database's errors, the evidence
// reader's, and JSONReadError for a saved raw answer that is not JSON.
std::string possibleRetakesReport(const ProjectPackageStore& store, const std::filesystem::path& packageURL);

} // namespace morvane

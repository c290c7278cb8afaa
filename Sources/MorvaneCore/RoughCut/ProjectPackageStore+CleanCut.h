#pragma once

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// A sealed AI cut, handed out only after its analysis run, its segments and
// its plan identity have been read back and re-checked in one read
// transaction. Throws CleanCutError (invalidPlan for the cut and its plan,
// invalidAnalysis for its run), the sequence reader's and the database's
// errors.
CleanCutSnapshot cleanCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                          const CutVariantID& id);

// How the AI cut treats every utterance of its transcript: included unless an
// applied take selection chose it (selected) or passed over it (excluded), an
// applied verified-retake exclusion removed it, or the cut keeps none of its
// source time (excluded). Runs on the caller's connection and transaction.
// Throws CleanCutError for rows it cannot read.
std::map<std::string, CleanCutUtteranceState> cleanCutUtteranceStates(SQLiteDatabase& database,
                                                                      const std::string& cutID);

// Turns a succeeded take-analysis run into its sealed "AI Clean Cut": every
// included clip whole, less the utterances its confident take selections pass
// over. Nothing stored is trusted: the decisions are derived again from the
// saved hypotheses and every stored recommendation must repeat them. A run
// gets one such cut; asking again returns it and writes nothing. The cut
// becomes current only when its run is the newest with a ready clean cut for
// the current sequence and transcript. Throws CleanCutError (invalidAnalysis
// for a run that is not a sealed clean analysis or whose stored rows disagree,
// the plan builder's invalidPlan and sourceUnavailable), and the errors of the
// decoders, the policy, the passage readers and the read-back.
CleanCutSnapshot materializeCleanCut(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                     const AnalysisRunID& run);

// The applications of a sealed clean analysis row (with its stage's
// output_ref_json) to `utterances`, in recommendation order, and the ids
// that must stay (every utterance of a possible-alternatives hypothesis).
// Runs on the caller's connection and transaction.
struct CleanCutApplications {
    std::vector<CleanCutApplication> applications;
    std::set<std::string> protectedIDs;
};
CleanCutApplications cleanCutApplications(SQLiteDatabase& database, const SQLiteTextRow& analysis,
                                          const std::vector<ReviewUtterance>& utterances);

} // namespace morvane

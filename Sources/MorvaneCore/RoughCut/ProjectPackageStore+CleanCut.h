#pragma once

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"

#include <filesystem>
#include <map>
#include <string>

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

} // namespace morvane

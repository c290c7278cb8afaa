#pragma once

#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"

#include <string>
#include <vector>

namespace morvane {

// The plain-text report of the AI requests of a project, with their token
// counts and estimated cost, from the saved analysis stages. No final line
// break.
std::string analysisUsageReport(const std::vector<AnalysisStageUsage>& stages);

} // namespace morvane

#pragma once

#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"

#include <string>
#include <vector>

namespace morvane {

namespace AnalysisUsageText {
// The report's opening blocks, before any stage.
std::vector<std::string> header();
// The block that stands in for the stages when there are none.
std::string noAnalysis();
// The blocks of one stage: its heading (with the blank line before it), its
// diagnostics lines, then each request's lines.
std::vector<std::string> stage(const std::string& runID, const std::string& stageName, const std::string& status,
                               const std::vector<AnalysisRequestUsage>& requests,
                               const std::vector<std::string>& diagnostics);
std::string joined(const std::vector<std::string>& blocks);
} // namespace AnalysisUsageText

// The plain-text report of the AI requests of a project, with their token
// counts and estimated cost, for the list of saved analysis stages (each with
// `runID`, `stage`, `status`, `requests` and `diagnostics`). No final line
// break.
template <class Stages>
std::string analysisUsageReport(const Stages& stages) {
    std::vector<std::string> blocks = AnalysisUsageText::header();
    if (stages.empty()) {
        blocks.push_back(AnalysisUsageText::noAnalysis());
        return AnalysisUsageText::joined(blocks);
    }
    for (const auto& stage : stages) {
        auto more = AnalysisUsageText::stage(stage.runID, stage.stage, stage.status, stage.requests, stage.diagnostics);
        blocks.insert(blocks.end(), more.begin(), more.end());
    }
    return AnalysisUsageText::joined(blocks);
}

} // namespace morvane

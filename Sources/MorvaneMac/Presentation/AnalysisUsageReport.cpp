/*
 * Builds the usage report as a list of text blocks: a two-line header, then for each stage a
 * heading, its diagnostics and each request's lines. The blocks are joined with single line
 * breaks, so the text ends without one. The blank line before each stage comes from the line break
 * at the start of its heading block.
 */
#include "MorvaneMac/Presentation/AnalysisUsageReport.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneMac/Presentation/Localization.h"

namespace morvane {

namespace {

// A missing count reads "unavailable" rather than zero.
std::string count(const std::optional<int64_t>& value) {
    return value ? decimalText(*value) : L("unavailable");
}

std::string idText(const std::optional<std::string>& id) { return id ? *id : L("unavailable"); }

std::vector<std::string> header() {
    return {L("Text analysis \u00B7 estimated cost in USD"),
            L("Estimates use saved list prices, not your invoice. Reasoning tokens are already counted in the output. "
              "Transcription charges are not included.")};
}

// One stage's blocks: its heading (with the blank line before it), its
// diagnostics lines, then each request's lines.
void appendStage(std::vector<std::string>& blocks, const AnalysisStageUsage& stage) {
    // Any stage name other than "take_analysis" gets the earlier-release label.
    const std::string label =
        stage.stage == "take_analysis" ? L("Rough cut analysis") : L("Story analysis (earlier release)");
    blocks.push_back("\n" + L("%@ \u00B7 %@", label, stage.status) + "\n" + L("Run %@", stage.runID));
    blocks.insert(blocks.end(), stage.diagnostics.begin(), stage.diagnostics.end());
    // A stage with no requests gets one placeholder line after its diagnostics and nothing more.
    if (stage.requests.empty()) {
        blocks.push_back(L("Usage unavailable for this older run."));
        return;
    }
    for (const auto& request : stage.requests) {
        // The model the response named is preferred; the requested model is shown only when the
        // response gave none.
        blocks.push_back(request.startedAt + " \u00B7 " + request.responseModel.value_or(request.requestedModel) +
                         " \u00B7 " + request.status);
        blocks.push_back(L("Input %@ \u00B7 cached %@ \u00B7 cache write %@", count(request.inputTokens),
                           count(request.cachedInputTokens), count(request.cacheWriteTokens)));
        blocks.push_back(
            L("Output %@ \u00B7 reasoning (included) %@", count(request.outputTokens), count(request.reasoningTokens)));
        // Six decimals, so an estimate of 0.0012 shows as "$0.001200". A missing estimate says so,
        // rather than printing zero.
        const std::string cost = request.estimatedUSD ? Localization::format("$%.6f", {*request.estimatedUSD})
                                                      : L("unavailable; do not assume zero");
        blocks.push_back(L("Estimate: %@", cost));
        blocks.push_back(L("Payload %lld bytes \u00B7 %@ \u00B7 %@", request.inputBytes, request.configurationVersion,
                           request.cachePolicy));
        blocks.push_back(L("Request %@ \u00B7 Response %@", idText(request.requestID), idText(request.responseID)));
        // The prices line appears only when the request saved a pricing version.
        if (request.pricingVersion) blocks.push_back(L("Prices: %@", *request.pricingVersion));
    }
}

} // namespace

std::string analysisUsageReport(const std::vector<AnalysisStageUsage>& stages) {
    std::vector<std::string> blocks = header();
    // With no stages, the placeholder follows the header and the loop adds nothing.
    if (stages.empty()) blocks.push_back(L("No AI text analysis has been run yet."));
    for (const auto& stage : stages) appendStage(blocks, stage);
    std::string text;
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) text.push_back('\n');
        text += blocks[i];
    }
    return text;
}

} // namespace morvane

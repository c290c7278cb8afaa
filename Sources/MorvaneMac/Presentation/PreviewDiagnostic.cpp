/*
 * Maps each preview rule to the fixed text a diagnostic line carries and back, and turns any error
 * that ended a preview into one detail line. A PreviewDiagnostic writes its own line with all the
 * numbers it holds. Any other error is rethrown from its exception_ptr and reduced to a reason
 * code under the caller's phase. message logs that line and puts the localized sentence before it,
 * so the alert and the log show the same line.
 */
#include "MorvaneMac/Presentation/PreviewDiagnostic.h"

#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Foundation/LogSink.h"
#include "MorvaneMac/Presentation/Localization.h"

#include <array>
#include <charconv>
#include <utility>

namespace morvane {
namespace {

// The one table both lookups search, in Rule's declaration order; a rule left out here gets an
// empty raw value.
constexpr std::array<std::pair<PreviewDiagnostic::Rule, std::string_view>, 13> rawValues{{
    {PreviewDiagnostic::Rule::startupTimeout, "startup_timeout"},
    {PreviewDiagnostic::Rule::startupPosition, "startup_zero_position"},
    {PreviewDiagnostic::Rule::startupPreroll, "startup_preroll"},
    {PreviewDiagnostic::Rule::itemFailed, "item_failed"},
    {PreviewDiagnostic::Rule::failedToEnd, "failed_to_play_to_end"},
    {PreviewDiagnostic::Rule::timeJump, "time_jump"},
    {PreviewDiagnostic::Rule::invalidTime, "invalid_time"},
    {PreviewDiagnostic::Rule::beyondEnd, "beyond_plan_end"},
    {PreviewDiagnostic::Rule::rate, "unsupported_rate"},
    {PreviewDiagnostic::Rule::coverage, "coverage_observation"},
    {PreviewDiagnostic::Rule::incompleteEnd, "incomplete_at_end"},
    {PreviewDiagnostic::Rule::receipt, "save_preview_receipt"},
    {PreviewDiagnostic::Rule::preparation, "prepare_preview"},
}};

// The shortest text that reads back as the same float, always with a
// fractional part ("1.0", not "1"); never the C locale's decimal mark.
std::string rateText(float rate) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rate);
    std::string text(buffer.data(), result.ptr);
    // For example 1.0f prints as "1" and becomes "1.0", while "1e+20", "inf" and "nan" already
    // hold one of these marks and are left as they are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string reasonCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CutPreviewError& preview) {
        switch (preview.kase) {
        case CutPreviewError::Case::emptyPlan: return "empty_plan";
        case CutPreviewError::Case::sourceUnavailable: return "source_unavailable";
        case CutPreviewError::Case::stalePlan: return "stale_plan";
        case CutPreviewError::Case::incompletePlayback: return "incomplete_playback";
        case CutPreviewError::Case::invalidPlayback: return "invalid_playback";
        }
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (...) {
    }
    // Reached for a null error, for any other error type, and for a preview case the switch does
    // not name.
    return "unclassified_local_error";
}

} // namespace

std::string_view PreviewDiagnostic::rawValue(Rule rule) {
    for (const auto& [candidate, raw] : rawValues)
        if (candidate == rule) return raw;
    return {};
}

std::optional<PreviewDiagnostic::Rule> PreviewDiagnostic::rule(std::string_view raw) {
    // Matches the whole text exactly and case-sensitively, so "Time_Jump" or a trailing space
    // gives no rule.
    for (const auto& [candidate, value] : rawValues)
        if (value == raw) return candidate;
    return std::nullopt;
}

std::string PreviewDiagnostic::errorDescription() const {
    std::string line = "Preview diagnostic: ";
    line += rawValue(rule_);
    // A missing position prints as "invalid" and a missing elapsed time as "n/a", so every key is
    // always present in the line.
    line += "; position_us=" + (positionUS ? std::to_string(*positionUS) : std::string("invalid"));
    line += "; covered_us=" + std::to_string(coveredUS);
    line += "; duration_us=" + std::to_string(durationUS);
    line += "; elapsed_us=" + (elapsedUS ? std::to_string(*elapsedUS) : std::string("n/a"));
    line += "; rate=" + rateText(rate);
    line += "; item_status=" + std::to_string(itemStatus) + ".";
    return line;
}

std::string PreviewDiagnostic::detailLine(const std::exception_ptr& error, Rule phase) {
    try {
        // Rethrown here to test for a diagnostic and again inside reasonCode for the other types;
        // for example a cancellation in phase preparation yields "Preview diagnostic:
        // prepare_preview; reason=cancelled."
        if (error) std::rethrow_exception(error);
    } catch (const PreviewDiagnostic& diagnostic) {
        return diagnostic.errorDescription();
    } catch (...) {
    }
    return "Preview diagnostic: " + std::string(rawValue(phase)) + "; reason=" + reasonCode(error) + ".";
}

std::string PreviewDiagnostic::message(const std::exception_ptr& error, Rule phase) {
    const std::string detail = detailLine(error, phase);
    // Logged before the localized sentence is added, so the log holds only rule names, codes and
    // numbers.
    Log::write("PreviewDiagnostics", LogLevel::error, detail);
    return L("Preview stopped; approval was not recorded.") + "\n" + detail;
}

} // namespace morvane

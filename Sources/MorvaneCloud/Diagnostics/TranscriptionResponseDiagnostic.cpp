/*
 * Maps each Rule to its fixed wire name through one table, and builds the diagnostic's public
 * message from that name and its numbers. rawValue and ruleFromRawValue both scan the same table,
 * so an entry added there works in both directions. The constructor stores the rule and values,
 * then logs the finished message straight away.
 */
#include "MorvaneCloud/Diagnostics/TranscriptionResponseDiagnostic.h"

#include "MorvaneCore/Foundation/LogSink.h"
#include "MorvaneCore/Foundation/Numbers.h"

#include <array>
#include <utility>

namespace morvane {

namespace {

// Order carries no meaning here, but each Rule must appear once and each name must be unique, or
// the two lookups stop being inverses.
constexpr std::array<std::pair<TranscriptionResponseDiagnostic::Rule, const char*>, 14> ruleNames{{
    {TranscriptionResponseDiagnostic::Rule::responseShape, "response_shape"},
    {TranscriptionResponseDiagnostic::Rule::textCoverage, "incomplete_text_coverage"},
    {TranscriptionResponseDiagnostic::Rule::missingWords, "missing_words"},
    {TranscriptionResponseDiagnostic::Rule::timestampBounds, "timestamp_bounds"},
    {TranscriptionResponseDiagnostic::Rule::segmentOrder, "segment_order"},
    {TranscriptionResponseDiagnostic::Rule::segmentDuration, "segment_duration"},
    {TranscriptionResponseDiagnostic::Rule::segmentText, "segment_empty_text"},
    {TranscriptionResponseDiagnostic::Rule::wordAssignment, "word_assignment"},
    {TranscriptionResponseDiagnostic::Rule::wordOrder, "word_order_or_segment_start"},
    {TranscriptionResponseDiagnostic::Rule::wordDuration, "word_duration"},
    {TranscriptionResponseDiagnostic::Rule::wordEnd, "word_exceeds_segment_end"},
    {TranscriptionResponseDiagnostic::Rule::wordText, "word_empty_text"},
    {TranscriptionResponseDiagnostic::Rule::segmentWords, "segment_without_words"},
    {TranscriptionResponseDiagnostic::Rule::unassignedWords, "unassigned_words"},
}};

} // namespace

std::string TranscriptionResponseDiagnostic::rawValue(Rule rule) {
    for (const auto& [candidate, name] : ruleNames) {
        if (candidate == rule) return name;
    }
    // Reached only for a Rule value outside the table, which gives an empty name.
    return {};
}

std::optional<TranscriptionResponseDiagnostic::Rule> TranscriptionResponseDiagnostic::ruleFromRawValue(
    std::string_view text) {
    for (const auto& [rule, name] : ruleNames) {
        // The match is exact, byte for byte, so "Segment_Order" gives nullopt.
        if (text == name) return rule;
    }
    return std::nullopt;
}

// userMessage always returns a value, so the dereference in the body cannot meet an empty
// optional.
TranscriptionResponseDiagnostic::TranscriptionResponseDiagnostic(Rule rule, std::initializer_list<int64_t> values)
    : rule_(rule), values_(values) {
    // The message names a rule and numbers only, so it is public in the log.
    Log::write(logCategory, LogLevel::error, *userMessage());
}

// Values are joined with ", " in the order given. For example, segmentOrder with {3, 1500000,
// 1400000} yields "...Diagnostic: segment_order; values=[3, 1500000, 1400000] ...", and no values
// yields "values=[]".
std::optional<std::string> TranscriptionResponseDiagnostic::userMessage() const {
    std::string list;
    for (size_t i = 0; i < values_.size(); ++i) {
        if (i > 0) list += ", ";
        list += decimalText(values_[i]);
    }
    return "Cloud transcription output was rejected. Existing project results are unchanged. Diagnostic: " +
           rawValue(rule_) + "; values=[" + list + "] (times in microseconds; indexes start at 0).";
}

} // namespace morvane

#pragma once

#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Declared with the take-analysis models, which hold words of this file's
// AnalysisWordAnchor; include TakeAnalysis/TakeAnalysisModels.h to call
// AttemptSourceMapping::resolve.
struct PassageTakeSpan;
struct TakeAnalysisUtterance;

// One recognised word of an utterance as sent for an analysis.
struct AnalysisWordAnchor {
    std::string text;
    // Where the word was spoken, when its stored timing forms a valid range.
    std::optional<SourceMediaRange> range;
    // Whether the word's timing may be used to cut at this word.
    bool timingUsable = false;
    bool operator==(const AnalysisWordAnchor&) const = default;
};

// {"text": ..., "range": {...}, "timingUsable": ...}; "range" is left out
// when absent.
nlohmann::json encodeAnalysisWordAnchor(const AnalysisWordAnchor& word);
// "text" and "timingUsable" are required; a missing or null "range" is
// absent, and a present one must be a valid range. Throws JSONReadError.
AnalysisWordAnchor decodeAnalysisWordAnchor(const nlohmann::json& value);

// Where in the recordings one attempt of a passage lies.
struct AttemptSourceMapping {
    // Every utterance from the attempt's first to its last, in transcript order.
    std::vector<std::string> utteranceIDs;
    // One piece per utterance, joined with "\n".
    std::string text;
    // The stretches to keep, in order; empty when timingUncertain.
    std::vector<SourceMediaRange> ranges;
    // At least one utterance could not be given trustworthy timing.
    bool timingUncertain = false;

    bool operator==(const AttemptSourceMapping&) const = default;

    // Turns a proposed attempt into the utterances it covers, its text and
    // the source ranges to keep, trimming the first and last utterance at
    // word level where the span says so. Timing that cannot be trusted gives
    // timingUncertain with no ranges rather than an error. Throws
    // TakeAnalysisError(invalidOutput) for unknown or reversed utterance ids,
    // and for a trimmed utterance without words, whose words do not spell its
    // text, or whose word indices are out of range.
    static AttemptSourceMapping resolve(const PassageTakeSpan& span,
                                        const std::vector<TakeAnalysisUtterance>& utterances);

    // The form in which texts are compared while ignoring spacing and
    // punctuation (TextComparison::lexicalForm).
    static std::string lexical(std::string_view text);
};

} // namespace morvane

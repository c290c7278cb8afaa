#pragma once

#include "MorvaneCore/RoughCut/TextCleanupResponse.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One place where the rough cut did not follow the provider's answer, and why.
// JSON: "rowIDs" and "reason" required; "passage" and "code" written only when
// present.
struct TextCleanupReviewIssue {
    enum class Code {
        noRetainedSpeech,
        sourceRowsUnidentified,
        sourceTimingUnresolved,
        overlappingSelection,
        wordTimingUnavailable,
        implausibleTiming,
        enclosedGapRemoved,
    };

    // 1-based number of the answer's passage; absent for the whole answer,
    // single rows and gaps.
    std::optional<int64_t> passage;
    // Utterance ids, or the review row's id for a gap, in input order.
    std::vector<std::string> rowIDs;
    std::string reason;
    // Absent when the reason is the validator's own message.
    std::optional<Code> code;
    bool operator==(const TextCleanupReviewIssue&) const = default;

    // The issue of a code with the code's own reason.
    static TextCleanupReviewIssue coded(std::optional<int64_t> passage, std::vector<std::string> rowIDs, Code code);
};

std::string rawValue(TextCleanupReviewIssue::Code code);
std::optional<TextCleanupReviewIssue::Code> textCleanupReviewCodeFromRawValue(std::string_view text);
// The sentence shown to the creator for the code.
std::string_view reviewReason(TextCleanupReviewIssue::Code code);

nlohmann::json encodeTextCleanupReviewIssue(const TextCleanupReviewIssue& issue);
// Throws JSONReadError, also for an unknown code.
TextCleanupReviewIssue decodeTextCleanupReviewIssue(const nlohmann::json& value);

// The AI Rough Cut made from a provider's answer: the kept source ranges and
// the review issues that explain every place the answer was not followed.
// Doubt keeps footage: every row of a doubtful passage, every row of
// unreliable timing and every protected range stays whole, and non-speech
// footage stays unless it is a gap between two removed utterances. JSON keys
// are the field names, all required.
struct TextCleanupApplication {
    static constexpr const char* version = "continuity-rough-cut-v3-all-gaps";

    // Member order, then start; no overlapping or touching ranges on a clip.
    std::vector<SourceMediaRange> ranges;
    std::vector<TextCleanupReviewIssue> issues;
    // Passages that passed the single-passage check, flagged ones included.
    int64_t retainedPassages = 0;
    int64_t proposedPassages = 0;

    // `input` is exactly what the provider was sent (row i is utterance i - 1);
    // `sequence` the transcript's confirmed sequence; `protectedContext`
    // ranges that stay whatever the answer says; `reviewRows` the
    // transcript's review rows, for finding enclosed gaps. Pure. Throws
    // SequenceRangeValidation::Failure for an unconfirmed sequence or an
    // utterance whose ranges do not fit it, and the plan normalizer's errors.
    static TextCleanupApplication build(const TextCleanupResponse& response, const TakeAnalysisInput& input,
                                        const RecordingSequence& sequence,
                                        const std::vector<SourceMediaRange>& protectedContext,
                                        const std::vector<TranscriptReviewRow>& reviewRows);
};

// The list CreatorRangePlan::subtract gives (every range of `ranges` less
// what `removed` covers on its clip, pieces in list order), in time that
// grows with the lists' lengths rather than their product, for a whole talk.
std::vector<SourceMediaRange> subtractRanges(const std::vector<SourceMediaRange>& removed,
                                             const std::vector<SourceMediaRange>& ranges);

nlohmann::json encodeTextCleanupApplication(const TextCleanupApplication& application);
// Throws JSONReadError.
TextCleanupApplication decodeTextCleanupApplication(const nlohmann::json& value);

} // namespace morvane

#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The error a cloud transcription client may raise when it rejects a
// provider's answer as structurally inconsistent: the broken rule and the
// numbers that show it (times in microseconds, indexes from 0). Creating one
// writes its message to the log category "TranscriptionDiagnostics" once;
// copies do not log again.
class TranscriptionResponseDiagnostic final : public Error {
public:
    enum class Rule {
        responseShape,
        textCoverage,
        missingWords,
        timestampBounds,
        segmentOrder,
        segmentDuration,
        segmentText,
        wordAssignment,
        wordOrder,
        wordDuration,
        wordEnd,
        wordText,
        segmentWords,
        unassignedWords,
    };

    static std::string rawValue(Rule rule);
    // Exactly the fourteen raw values, letter case included.
    static std::optional<Rule> ruleFromRawValue(std::string_view text);

    TranscriptionResponseDiagnostic(Rule rule, std::initializer_list<int64_t> values = {});
    TranscriptionResponseDiagnostic(const TranscriptionResponseDiagnostic&) = default;
    TranscriptionResponseDiagnostic& operator=(const TranscriptionResponseDiagnostic&) = default;

    Rule rule() const { return rule_; }
    const std::vector<int64_t>& values() const { return values_; }

    std::string typeName() const override { return "TranscriptionResponseDiagnostic"; }
    std::string caseName() const override { return rawValue(rule_); }
    std::optional<std::string> userMessage() const override;

    static constexpr const char* logCategory = "TranscriptionDiagnostics";

private:
    Rule rule_;
    std::vector<int64_t> values_;
};

} // namespace morvane

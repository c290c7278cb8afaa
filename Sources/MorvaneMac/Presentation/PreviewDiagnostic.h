#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Why a preview viewing stopped without a receipt: the rule that ended it and
// the numbers it saw. Its technical line holds rule names, reason codes and
// numbers only, never transcript text or paths, so it may be shown and
// logged as it is.
class PreviewDiagnostic final : public Error {
public:
    // In declaration order; the raw values are the texts the line carries.
    enum class Rule {
        startupTimeout,
        startupPosition,
        startupPreroll,
        itemFailed,
        failedToEnd,
        timeJump,
        invalidTime,
        beyondEnd,
        rate,
        coverage,
        incompleteEnd,
        receipt,
        preparation,
    };

    static std::string_view rawValue(Rule rule);
    // Nothing for any text that is not a raw value.
    static std::optional<Rule> rule(std::string_view rawValue);

    PreviewDiagnostic(Rule rule, std::optional<int64_t> positionUS, int64_t coveredUS, int64_t durationUS,
                      std::optional<int64_t> elapsedUS, float rate, int itemStatus)
        : rule_(rule), positionUS(positionUS), coveredUS(coveredUS), durationUS(durationUS), elapsedUS(elapsedUS),
          rate(rate), itemStatus(itemStatus) {}

    Rule rule() const { return rule_; }

    // "Preview diagnostic: <rule>; position_us=…; covered_us=…; duration_us=…;
    // elapsed_us=…; rate=…; item_status=…."
    std::string errorDescription() const;

    std::string typeName() const override { return "PreviewDiagnostic"; }
    std::string caseName() const override { return std::string(rawValue(rule_)); }
    std::optional<std::string> userMessage() const override { return errorDescription(); }

    // The failure alert's text for any error that ended a preview: the
    // sentence, a line feed and the detail line (the diagnostic's own line,
    // else `phase` with a reason code). Logs the detail line. Never fails.
    static std::string message(const std::exception_ptr& error, Rule phase);
    // The detail line alone, logging nothing.
    static std::string detailLine(const std::exception_ptr& error, Rule phase);

    bool operator==(const PreviewDiagnostic& other) const {
        return rule_ == other.rule_ && positionUS == other.positionUS && coveredUS == other.coveredUS &&
               durationUS == other.durationUS && elapsedUS == other.elapsedUS && rate == other.rate &&
               itemStatus == other.itemStatus;
    }

private:
    Rule rule_;

public:
    std::optional<int64_t> positionUS;
    int64_t coveredUS;
    int64_t durationUS;
    std::optional<int64_t> elapsedUS;
    float rate;
    // 0 not yet known, 1 ready to play, 2 failed.
    int itemStatus;
};

} // namespace morvane

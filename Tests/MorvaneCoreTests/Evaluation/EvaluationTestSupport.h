#pragma once

#include "MorvaneCore/Evaluation/EvaluationScoring.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <optional>
#include <string>

namespace morvane::test {

// The case of the EvaluationError the body throws, or nothing.
template <class Body>
std::optional<EvaluationError::Case> evaluationErrorOf(Body&& body) {
    try {
        body();
    } catch (const EvaluationError& error) {
        return error.kase;
    }
    return std::nullopt;
}

// An evaluation record's JSON text, keys in declaration order.
template <class Value>
std::string evaluationJSONText(const Value& value) {
    JSONWriteOptions options;
    options.sortedKeys = false;
    return writeJSON(value.json(), options);
}

} // namespace morvane::test

#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/TypedID.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/TakeAnalysis/AttemptSourceMapping.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Identifies a take_group row.
using TakeGroupID = TypedID<struct TakeGroupIDTag>;

// JSON forms of the take-analysis records: keys are the field names, an
// absent optional is left out (never null) and reads back absent from a
// missing key or null, every other key is required with its JSON type, and
// keys a record does not name are ignored. Decoders throw JSONReadError.

// One transcript row sent for an analysis.
struct TakeAnalysisUtterance {
    std::string id;
    // The text the provider sees for this row.
    std::string text;
    // Zero-based positions, among the included clips, of the clips of the
    // utterance's first and last source range.
    int64_t firstClipOrdinal = 0;
    int64_t lastClipOrdinal = 0;
    // Absent and empty are different values.
    std::optional<std::vector<SourceMediaRange>> sourceRanges;
    std::optional<std::vector<AnalysisWordAnchor>> words;
    bool operator==(const TakeAnalysisUtterance&) const = default;
};

nlohmann::json encodeTakeAnalysisUtterance(const TakeAnalysisUtterance& utterance);
TakeAnalysisUtterance decodeTakeAnalysisUtterance(const nlohmann::json& value);

// One attempt of a repeated passage: a run of utterances, optionally trimmed
// at word level inside its first and last utterance.
struct PassageTakeSpan {
    std::string startUtteranceID;
    std::string endUtteranceID;
    // Information only this attempt carries.
    std::vector<std::string> uniqueFacts;
    // Index into the first utterance's words.
    std::optional<int64_t> startWordIndex;
    // Index into the last utterance's words.
    std::optional<int64_t> endWordIndex;
    bool operator==(const PassageTakeSpan&) const = default;
};

nlohmann::json encodePassageTakeSpan(const PassageTakeSpan& span);
PassageTakeSpan decodePassageTakeSpan(const nlohmann::json& value);

class TakeAnalysisError final : public Error {
public:
    enum class Case { invalidConfiguration, invalidContext, invalidOutput, invalidState };

    explicit TakeAnalysisError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "TakeAnalysisError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const TakeAnalysisError& other) const { return kase == other.kase; }

    Case kase;
};

} // namespace morvane

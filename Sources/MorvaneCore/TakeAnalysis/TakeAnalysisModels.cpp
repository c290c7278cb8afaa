#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

namespace morvane {

namespace {

using nlohmann::json;

// A list under `key` that may be missing or null (absent), else an array
// whose every element `decode` accepts.
template <class Decode>
auto optionalList(const json& object, std::string_view key, Decode decode)
    -> std::optional<std::vector<decltype(decode(object))>> {
    const json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    std::vector<decltype(decode(object))> result;
    for (const json& element : requireArray(*value)) result.push_back(decode(element));
    return result;
}

template <class T, class Encode>
json list(const std::vector<T>& values, Encode encode) {
    json result = json::array();
    for (const T& value : values) result.push_back(encode(value));
    return result;
}

} // namespace

json encodeTakeAnalysisUtterance(const TakeAnalysisUtterance& utterance) {
    json result{
        {"id", utterance.id},
        {"text", utterance.text},
        {"firstClipOrdinal", utterance.firstClipOrdinal},
        {"lastClipOrdinal", utterance.lastClipOrdinal},
    };
    if (utterance.sourceRanges) result["sourceRanges"] = list(*utterance.sourceRanges, encodeSourceMediaRange);
    if (utterance.words) result["words"] = list(*utterance.words, encodeAnalysisWordAnchor);
    return result;
}

TakeAnalysisUtterance decodeTakeAnalysisUtterance(const json& value) {
    const json& object = requireObject(value);
    TakeAnalysisUtterance utterance;
    utterance.id = requiredString(object, "id");
    utterance.text = requiredString(object, "text");
    utterance.firstClipOrdinal = requiredInt64(object, "firstClipOrdinal");
    utterance.lastClipOrdinal = requiredInt64(object, "lastClipOrdinal");
    utterance.sourceRanges = optionalList(object, "sourceRanges", decodeSourceMediaRange);
    utterance.words = optionalList(object, "words", decodeAnalysisWordAnchor);
    return utterance;
}

json encodePassageTakeSpan(const PassageTakeSpan& span) {
    json result{
        {"startUtteranceID", span.startUtteranceID},
        {"endUtteranceID", span.endUtteranceID},
        {"uniqueFacts", span.uniqueFacts},
    };
    if (span.startWordIndex) result["startWordIndex"] = *span.startWordIndex;
    if (span.endWordIndex) result["endWordIndex"] = *span.endWordIndex;
    return result;
}

PassageTakeSpan decodePassageTakeSpan(const json& value) {
    const json& object = requireObject(value);
    PassageTakeSpan span;
    span.startUtteranceID = requiredString(object, "startUtteranceID");
    span.endUtteranceID = requiredString(object, "endUtteranceID");
    for (const json& fact : requiredArray(object, "uniqueFacts")) span.uniqueFacts.push_back(requireString(fact));
    span.startWordIndex = optionalInt64(object, "startWordIndex");
    span.endWordIndex = optionalInt64(object, "endWordIndex");
    return span;
}

std::string TakeAnalysisError::caseName() const {
    switch (kase) {
    case Case::invalidConfiguration: return "invalidConfiguration";
    case Case::invalidContext: return "invalidContext";
    case Case::invalidOutput: return "invalidOutput";
    case Case::invalidState: return "invalidState";
    }
    return {};
}

std::optional<std::string> TakeAnalysisError::userMessage() const {
    switch (kase) {
    case Case::invalidConfiguration:
        return "Take analysis is not configured correctly. The saved transcript is unchanged.";
    case Case::invalidContext:
        return "Take analysis no longer matches the current project. Refresh and try again. The saved transcript is "
               "unchanged.";
    case Case::invalidOutput:
        return "Take analysis returned invalid or conflicting take suggestions. No new cuts were applied. Your "
               "transcript is saved and can still be reviewed.";
    case Case::invalidState:
        return "Take analysis could not finish in its current state. Refresh the project. The saved transcript is "
               "unchanged.";
    }
    return std::nullopt;
}

} // namespace morvane

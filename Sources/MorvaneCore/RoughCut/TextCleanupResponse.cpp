/*
 * Converts the provider's answer between TextCleanupResponse and JSON. Encoding writes each
 * passage's startRow, endRow and text, plus the summary. Decoding requires an object with a
 * passages array of objects holding those three strings and a summary string, and ignores other
 * keys. The text overload parses first, then decodes the same way.
 */
#include "MorvaneCore/RoughCut/TextCleanupResponse.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

namespace morvane {

using nlohmann::json;

json encodeTextCleanupResponse(const TextCleanupResponse& response) {
    json passages = json::array();
    for (const auto& passage : response.passages) {
        passages.push_back(json{{"startRow", passage.startRow}, {"endRow", passage.endRow}, {"text", passage.text}});
    }
    return json{{"passages", std::move(passages)}, {"summary", response.summary}};
}

TextCleanupResponse decodeTextCleanupResponse(const json& value) {
    const json& object = requireObject(value);
    TextCleanupResponse response;
    // Passages keep the array's order, so the validator's passage number k is element k - 1 here.
    for (const json& element : requiredArray(object, "passages")) {
        const json& passage = requireObject(element);
        response.passages.push_back(TextCleanupResponse::Passage{
            requiredString(passage, "startRow"), requiredString(passage, "endRow"), requiredString(passage, "text")});
    }
    response.summary = requiredString(object, "summary");
    return response;
}

TextCleanupResponse decodeTextCleanupResponse(std::string_view text) {
    return decodeTextCleanupResponse(parseJSON(text));
}

} // namespace morvane

#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

namespace morvane {

std::optional<SourceMediaRange> SourceMediaRange::make(SourceClipID sourceClipID, int64_t startUS, int64_t endUS) {
    if (startUS < 0 || startUS >= endUS) return std::nullopt;
    return SourceMediaRange{std::move(sourceClipID), startUS, endUS};
}

nlohmann::json encodeSourceMediaRange(const SourceMediaRange& range) {
    // Member by member: an initializer list would copy every value once more,
    // and a run's evidence holds tens of thousands of ranges.
    nlohmann::json result(nlohmann::json::value_t::object);
    result["sourceClipID"] = range.sourceClipID.rawValue;
    result["startUS"] = range.startUS;
    result["endUS"] = range.endUS;
    return result;
}

SourceMediaRange decodeSourceMediaRange(const nlohmann::json& value) {
    const nlohmann::json& object = requireObject(value);
    auto range = SourceMediaRange::make(SourceClipID(requiredString(object, "sourceClipID")),
                                        requiredInt64(object, "startUS"), requiredInt64(object, "endUS"));
    // A well-typed interval that is not allowed: the reader's nearest case,
    // with the interval's own description as the message.
    if (!range) throw JSONReadError(JSONReadError::Case::outOfRange, "Invalid source interval");
    return *std::move(range);
}

} // namespace morvane

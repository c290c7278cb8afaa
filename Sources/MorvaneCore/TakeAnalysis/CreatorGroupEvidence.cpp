/*
 * Converts a creator take group to and from a JSON object. Encoding always writes the four
 * required keys and adds sourceAIID only when present. Decoding requires an object and throws from
 * the JSONReader helpers on a missing or mistyped key.
 */
#include "MorvaneCore/TakeAnalysis/CreatorGroupEvidence.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

namespace morvane {

nlohmann::json encodeCreatorGroupEvidence(const CreatorGroupEvidence& group) {
    nlohmann::json result{
        {"id", group.id},
        {"preferred", group.preferred},
        {"members", group.members},
        {"createdAt", group.createdAt},
    };
    if (group.sourceAIID) result["sourceAIID"] = *group.sourceAIID;
    return result;
}

CreatorGroupEvidence decodeCreatorGroupEvidence(const nlohmann::json& value) {
    const nlohmann::json& object = requireObject(value);
    CreatorGroupEvidence group;
    group.id = requiredString(object, "id");
    group.sourceAIID = optionalString(object, "sourceAIID");
    group.preferred = requiredString(object, "preferred");
    // Every member must be a string; one bad entry fails the whole decode.
    for (const nlohmann::json& member : requiredArray(object, "members")) group.members.push_back(requireString(member));
    group.createdAt = requiredString(object, "createdAt");
    return group;
}

} // namespace morvane

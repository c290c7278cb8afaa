/*
 * Names the EditHistoryError cases and converts CreatorEditEvidence, the plan state logged around
 * each edit, to and from JSON. encoded builds the object and storedText renders it in the stored
 * form. decode reads a state column back and rejects anything malformed. matchesPlan compares two
 * states by their plan content alone.
 */
#include "MorvaneCore/Editing/EditHistory.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"

#include <nlohmann/json.hpp>

namespace morvane {

std::string EditHistoryError::caseName() const {
    switch (kase) {
    case Case::invalidSession: return "invalidSession";
    case Case::invalidHistory: return "invalidHistory";
    case Case::nothingToUndo: return "nothingToUndo";
    case Case::nothingToRedo: return "nothingToRedo";
    }
    return {};
}

// Ranges and recommendations keep their vector order in the arrays. candidateID is written only
// when present, and groups only when set; decode requires groups exactly when the version is 2.
nlohmann::json CreatorEditEvidence::encoded() const {
    nlohmann::json rangeList = nlohmann::json::array();
    for (const Range& range : ranges) {
        rangeList.push_back({{"clipID", range.clipID}, {"startUS", range.startUS}, {"endUS", range.endUS}});
    }
    nlohmann::json recommendationList = nlohmann::json::array();
    for (const Recommendation& recommendation : recommendations) {
        nlohmann::json entry{{"id", recommendation.id},
                             {"state", recommendation.state},
                             {"decisionSource", recommendation.decisionSource}};
        if (recommendation.candidateID) entry["candidateID"] = *recommendation.candidateID;
        recommendationList.push_back(std::move(entry));
    }
    nlohmann::json result{
        {"version", version},       {"cutID", cutID},      {"revision", revision},
        {"planHash", planHash},     {"durationUS", durationUS}, {"ranges", std::move(rangeList)},
        {"recommendations", std::move(recommendationList)},
    };
    if (groups) {
        nlohmann::json groupList = nlohmann::json::array();
        for (const CreatorGroupEvidence& group : *groups) groupList.push_back(encodeCreatorGroupEvidence(group));
        result["groups"] = std::move(groupList);
    }
    return result;
}

std::string CreatorEditEvidence::storedText() const { return takeJSON(encoded()); }

// A missing column (nullopt) is already invalidHistory, before any parsing.
CreatorEditEvidence CreatorEditEvidence::decode(const std::optional<std::string>& json) {
    const auto invalid = [] { return EditHistoryError(EditHistoryError::Case::invalidHistory); };
    if (!json) throw invalid();
    CreatorEditEvidence evidence;
    // The reader helpers' JSONReadError is turned into invalidHistory here, so callers see a
    // single error case for every kind of malformed text.
    try {
        const nlohmann::json value = parseJSON(*json);
        const nlohmann::json& object = requireObject(value);
        evidence.version = requiredInt64(object, "version");
        evidence.cutID = requiredString(object, "cutID");
        evidence.revision = requiredInt64(object, "revision");
        evidence.planHash = requiredString(object, "planHash");
        evidence.durationUS = requiredInt64(object, "durationUS");
        for (const nlohmann::json& range : requiredArray(object, "ranges")) {
            // Called only for its check: it throws for a non-object element, while the required*
            // helpers read from the element directly.
            requireObject(range);
            evidence.ranges.push_back(
                {requiredString(range, "clipID"), requiredInt64(range, "startUS"), requiredInt64(range, "endUS")});
        }
        for (const nlohmann::json& entry : requiredArray(object, "recommendations")) {
            requireObject(entry);
            evidence.recommendations.push_back({requiredString(entry, "id"), requiredString(entry, "state"),
                                                optionalString(entry, "candidateID"),
                                                requiredString(entry, "decisionSource")});
        }
        // A null "groups" is the same as none, as for every optional key.
        if (const nlohmann::json* groups = member(object, "groups"); groups && !groups->is_null()) {
            evidence.groups.emplace();
            for (const nlohmann::json& group : requireArray(*groups)) {
                evidence.groups->push_back(decodeCreatorGroupEvidence(group));
            }
        }
    } catch (const JSONReadError&) {
        throw invalid();
    }
    // Value rules are checked after parsing: only versions 1 and 2 exist, and a revision is never
    // negative. Groups must be absent in version 1 and present in version 2; for example, version
    // 2 without "groups" fails on the third check.
    if (evidence.version != 1 && evidence.version != 2) throw invalid();
    if (evidence.revision < 0) throw invalid();
    if ((evidence.version == 1) == evidence.groups.has_value()) throw invalid();
    return evidence;
}

// Not symmetric: when this side is version 1, groups are ignored even if the other side has them.
// When this side is version 2, a version 1 other (no groups) never matches.
bool CreatorEditEvidence::matchesPlan(const CreatorEditEvidence& other) const {
    if (planHash != other.planHash || durationUS != other.durationUS || ranges != other.ranges ||
        recommendations != other.recommendations) {
        return false;
    }
    if (version == 1) return true;
    return groups == other.groups;
}

} // namespace morvane

#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// One creator take group as stored and as recorded in the creator edit log.
struct CreatorGroupEvidence {
    std::string id;
    // The AI take group the creator group stands for; absent for a group the
    // creator made.
    std::optional<std::string> sourceAIID;
    // The preferred utterance id.
    std::string preferred;
    // Utterance ids, in order.
    std::vector<std::string> members;
    std::string createdAt;
    bool operator==(const CreatorGroupEvidence&) const = default;
};

// Keys "id", "sourceAIID" (left out when absent), "preferred", "members",
// "createdAt".
nlohmann::json encodeCreatorGroupEvidence(const CreatorGroupEvidence& group);
// "sourceAIID" missing or null reads as absent; other keys are ignored.
// Throws JSONReadError.
CreatorGroupEvidence decodeCreatorGroupEvidence(const nlohmann::json& value);

} // namespace morvane

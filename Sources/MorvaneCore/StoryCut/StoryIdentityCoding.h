#pragma once

// Identifiers in the story records are written as one bare string, their raw
// value, not as the {"rawValue": ...} object other records of the project
// use; any string decodes, the empty one included.

#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

namespace morvane {

template <class ID>
nlohmann::json encodeStoryIdentity(const ID& id) {
    return id.rawValue;
}

// Throws JSONReadError typeMismatch for anything but a string.
template <class ID>
ID decodeStoryIdentity(const nlohmann::json& value) {
    return ID(requireString(value));
}

} // namespace morvane

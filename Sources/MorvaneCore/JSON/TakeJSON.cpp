/*
 * Spells out all three options, so a change to the JSONWriteOptions defaults cannot change
 * takeJSON's text.
 */
#include "MorvaneCore/JSON/TakeJSON.h"

#include "MorvaneCore/JSON/JSONWriter.h"

namespace morvane {

std::string takeJSON(const nlohmann::json& value) {
    return writeJSON(value, JSONWriteOptions{.pretty = false, .sortedKeys = true, .escapeSlash = true});
}

} // namespace morvane

/*
 * Maps each orientation to a fixed text name and back through one table, so the name written for a
 * value is the one read back. Text outside the table gives no orientation rather than a default.
 */
#include "MorvaneCore/Sequence/InspectedMediaCompatibility.h"

#include "MorvaneCore/Foundation/RawValues.h"

namespace morvane {

namespace {
using Orientation = InspectedMediaCompatibility::Orientation;
// Each of the eight orientations appears once, so the two lookups are inverses of each other.
constexpr auto kOrientations = makeRawValueTable<Orientation>(
    std::pair{Orientation::upright, "upright"}, std::pair{Orientation::right, "right"},
    std::pair{Orientation::upsideDown, "upsideDown"}, std::pair{Orientation::left, "left"},
    std::pair{Orientation::mirroredUpright, "mirroredUpright"}, std::pair{Orientation::mirroredRight, "mirroredRight"},
    std::pair{Orientation::mirroredUpsideDown, "mirroredUpsideDown"},
    std::pair{Orientation::mirroredLeft, "mirroredLeft"});
} // namespace

std::string InspectedMediaCompatibility::rawValue(Orientation orientation) {
    return std::string(kOrientations.text(orientation));
}

std::optional<Orientation> InspectedMediaCompatibility::orientationFromRawValue(std::string_view rawValue) {
    return kOrientations.value(rawValue);
}

} // namespace morvane

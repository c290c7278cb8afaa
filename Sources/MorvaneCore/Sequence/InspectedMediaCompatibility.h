#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Evidence an inspection records about one file; only a fresh inspection
// carries it, it is never stored.
struct InspectedMediaCompatibility {
    // How the video track is displayed: the four quarter turns, plain or
    // mirrored.
    enum class Orientation {
        upright,
        right,
        upsideDown,
        left,
        mirroredUpright,
        mirroredRight,
        mirroredUpsideDown,
        mirroredLeft,
    };

    Orientation orientation = Orientation::upright;
    // Every video sample of the file has the same duration.
    bool hasConstantFrameRate = true;

    bool operator==(const InspectedMediaCompatibility&) const = default;

    static std::string rawValue(Orientation orientation);
    static std::optional<Orientation> orientationFromRawValue(std::string_view rawValue);
};

} // namespace morvane

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace morvane {

// One picture ready to paint: BGRA, 8 bits a channel, rows of `stride`
// bytes, as the source codes it (coded size, never scaled); the view turns it
// by the display matrix and stretches it by the pixel aspect.
struct VideoImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<uint8_t> bgra;
    // Where the picture shows on the item's timeline.
    int64_t presentationUS = 0;
    std::array<int32_t, 9> displayMatrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    int pixelAspectNumerator = 1;
    int pixelAspectDenominator = 1;
};

// Where a player's pictures go (the player view in the application, a
// recorder in tests). Called from the player's threads, one call at a time;
// it must keep the picture and return (paint later, on its own thread), and
// never call back into the player.
class VideoOutput {
public:
    virtual ~VideoOutput() = default;
    // The picture to show from now on.
    virtual void show(std::shared_ptr<const VideoImage> image) = 0;
    // Nothing to show (the player's item was taken away).
    virtual void clear() = 0;
};

} // namespace morvane

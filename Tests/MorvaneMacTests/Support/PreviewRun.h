#pragma once

#include "MorvaneMac/Presentation/CutPreviewPlayback.h"
#include "MorvaneMedia/Composition/CutComposition.h"
#include "MorvaneMedia/Player/AudioOutput.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace morvane::test {

// Watches a prepared cut as the review window does: a TimelinePlayer on the
// steady clock sending its sound to `audio` (silent when null), under a
// preview session on the interface thread's executor, running Qt's event
// loop until the session reports (a guard gives up after a minute).
// `playing` is called with the item's time after each turn of the loop.
CutPreviewPlayback::Result watchPreview(const CutComposition& composition, const CutPreviewSnapshot& snapshot,
                                        std::unique_ptr<AudioOutput> audio,
                                        const std::function<void(int64_t)>& playing = {});

// "receipt", or what ended the viewing.
std::string describe(const CutPreviewPlayback::Result& result);

} // namespace morvane::test

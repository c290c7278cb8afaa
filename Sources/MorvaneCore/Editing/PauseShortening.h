#pragma once

#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <cstdint>
#include <vector>

namespace morvane {

// Keeping part of a long pause: half of the kept length at its start, the
// rest at its end, the middle cut.
namespace PauseShortening {

inline constexpr int64_t defaultRetainedUS = 600'000;
inline constexpr int64_t minimumRetainedUS = 400'000;

// The stretch to cut out of `pause` so that `retainingUS` remains; the odd
// microsecond of an odd length stays at the end. Throws CreatorCutError
// invalidPlan for a length under the minimum or not shorter than the pause.
SourceMediaRange removal(const SourceMediaRange& pause, int64_t retainingUS);

} // namespace PauseShortening

// Where a cut's pieces meet on its own timeline.
namespace CutJoinReview {

// One position per join: the cumulative lengths of the plan's ranges up to
// each range but the last. Pure.
std::vector<int64_t> positions(const std::vector<SourceMediaRange>& plan);

} // namespace CutJoinReview

} // namespace morvane

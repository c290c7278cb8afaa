#pragma once

#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include <vector>

namespace morvane {

// A local vote that re-places each matcher cell by the (source, rate,
// offset) its neighbours agree on and its own audio confirms.
namespace ReferenceRateConsensus {
// One segment back per segment given, in order. The caller guarantees unique
// source ids, equal hops and equal band counts (the matcher checks them).
// Throws CancellationError before a segment once the current task is
// cancelled, and ReferenceError invalidFeatures for arithmetic that does not
// fit 64 bits.
std::vector<ReferenceMatch> stabilize(const std::vector<ReferenceMatch>& segments, const ReferenceFeatures& final,
                                      const std::vector<ReferenceFeatures>& sources);
} // namespace ReferenceRateConsensus

} // namespace morvane

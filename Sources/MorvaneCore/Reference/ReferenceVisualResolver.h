#pragma once

#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include <array>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace morvane {

// The 256 grey values (0 to 1) of one 16 × 16 picture.
using ReferenceFrame = std::vector<float>;
// The nine frames of a segment, one per sample time, in sample order.
using ReferenceFrameSet = std::vector<ReferenceFrame>;

// The placements whose audio agrees with a proposal: the proposal first.
struct ReferenceVisualSearch {
    std::vector<ReferenceMatch> matches;
    // False when the list was cut at the maximum.
    bool complete = false;
};

// Confirms audio placements from sampled frames.
namespace ReferenceVisualResolver {
inline constexpr std::string_view configuration =
    "local-audio24-context25-rates8-consensus-hop50ms-grid250ms-v2-visual9-screening-v2";
inline constexpr std::string_view legacyConfiguration =
    "local-audio24-context25-rates8-consensus-hop50ms-grid250ms-v2-visual9-v1";

// Nine frames of 256 values, each finite and within [0, 1].
bool valid(const ReferenceFrameSet& frames);
bool validFrame(const ReferenceFrame& frame);
// Mean absolute grey difference over the shorter length (0 when either is
// empty): float differences summed in double in index order, × 1/256.
double distance(std::span<const float> a, std::span<const float> b);

// The nine final times at 10 % … 90 % of the segment.
std::array<int64_t, 9> sampleTimes(const ReferenceMatch& match);

// Throws ReferenceError invalidFeatures for a proposal or arguments that may
// not be searched; CancellationError every 256 placements once cancelled.
ReferenceVisualSearch candidates(const ReferenceMatch& proposal, const ReferenceFeatures& final,
                                 const std::vector<ReferenceFeatures>& sources, int maximumCandidates);

// The proposal, or the candidate the frames corroborate, with the frame
// evidence. Throws ReferenceError invalidFeatures for frame sets that are
// not valid or do not fit the search.
ReferenceMatch resolve(const ReferenceMatch& proposal, const ReferenceVisualSearch& search,
                       const ReferenceFrameSet& finalImages, const std::vector<ReferenceFrameSet>& sourceImages);

// Returns the candidate's frames at the given sample indices, one per index,
// in order. Called one call at a time, in candidate and stage order.
using ReferenceFrameLoader =
    std::function<std::vector<ReferenceFrame>(const ReferenceMatch& candidate, const std::vector<int>& indices)>;

// `resolve` with candidate frames loaded in three stages (3, 5, then 9
// frames) and candidates whose lower bound already exceeds the pruning bound
// dropped early; the result always carries screening evidence. Throws
// ReferenceError invalidFeatures, CancellationError before each candidate,
// and whatever the loader throws.
ReferenceMatch resolveProgressively(const ReferenceMatch& proposal, const ReferenceVisualSearch& search,
                                    const ReferenceFrameSet& finalImages, const ReferenceFrameLoader& load);
} // namespace ReferenceVisualResolver

} // namespace morvane

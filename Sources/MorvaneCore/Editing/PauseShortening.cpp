/*
 * Computes the middle stretch to cut out of a pause so that part of it stays. It also gives a
 * plan's join positions on the cut's own timeline.
 */
#include "MorvaneCore/Editing/PauseShortening.h"

#include "MorvaneCore/Editing/CreatorCut.h"

namespace morvane {

SourceMediaRange PauseShortening::removal(const SourceMediaRange& pause, int64_t retainingUS) {
    const auto invalid = [] { return CreatorCutError(CreatorCutError::Case::invalidPlan); };
    if (retainingUS < minimumRetainedUS) throw invalid();
    if (retainingUS >= pause.endUS - pause.startUS) throw invalid();
    // With 600'000 kept from a pause [0, 2'000'000), half is 300'000 and the cut is [300'000,
    // 1'700'000), leaving 300'000 at each end.
    const int64_t half = retainingUS >> 1;
    auto cut = SourceMediaRange::make(pause.sourceClipID, pause.startUS + half, pause.endUS - (retainingUS - half));
    // If make still refuses the range, that is reported as the same invalidPlan.
    if (!cut) throw invalid();
    return std::move(*cut);
}

std::vector<int64_t> CutJoinReview::positions(const std::vector<SourceMediaRange>& plan) {
    std::vector<int64_t> joins;
    if (plan.size() < 2) return joins;
    int64_t total = 0;
    // Ranges [0,5), [10,12) and [3,4) give joins at 5 and 7; the last range adds no join.
    for (size_t k = 0; k + 1 < plan.size(); ++k) {
        total += plan[k].endUS - plan[k].startUS;
        joins.push_back(total);
    }
    return joins;
}

} // namespace morvane

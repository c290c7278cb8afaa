/*
 * Checks and derives reshaped utterance ranges. validate compares an adjusted list with the
 * transcript's ranges position by position: only the first start may move later and only the last
 * end earlier. current cuts the plan down to the parts that overlap the original ranges, then runs
 * validate on what it collected. Any failure there is rethrown as unsupportedCurrentShape, so
 * callers can tell a bad request from a cut that no longer fits.
 */
#include "MorvaneCore/Transcription/UtteranceBoundary.h"

#include <algorithm>

namespace morvane {

// Gives each case its own spelling; the empty string after the switch covers a value outside the
// four cases.
std::string UtteranceBoundaryError::caseName() const {
    switch (kase) {
    case Case::invalidBoundary: return "invalidBoundary";
    case Case::unsupportedCurrentShape: return "unsupportedCurrentShape";
    case Case::invalidMedia: return "invalidMedia";
    case Case::sourceChanged: return "sourceChanged";
    }
    return {};
}

namespace UtteranceBoundaryPlan {

void validate(const std::vector<SourceMediaRange>& adjusted, const std::vector<SourceMediaRange>& original) {
    const auto fail = [] { throw UtteranceBoundaryError(UtteranceBoundaryError::Case::invalidBoundary); };
    // An empty original, or a different number of ranges, is rejected before any element is read,
    // so front() and adjusted[i] below are always in range.
    if (original.empty() || adjusted.size() != original.size()) fail();
    const auto nonEmpty = [](const SourceMediaRange& range) { return range.startUS >= 0 && range.startUS < range.endUS; };

    const SourceMediaRange& first = adjusted.front();
    const SourceMediaRange& firstOriginal = original.front();
    // The first range must stay on its clip, keep start before end, and stay inside its original.
    // For a single range both ends may move inward.
    if (first.sourceClipID != firstOriginal.sourceClipID || !nonEmpty(first) || first.startUS < firstOriginal.startUS ||
        first.endUS > firstOriginal.endUS) {
        fail();
    }
    if (original.size() == 1) return;
    // With more ranges the first end is an inner boundary and must not move. Example: original
    // [0,100),[200,300); adjusted [20,100),[200,250) passes, [20,90),[200,300) fails.
    if (first.endUS != firstOriginal.endUS) fail();
    for (size_t i = 1; i < original.size(); ++i) {
        const SourceMediaRange& range = adjusted[i];
        const SourceMediaRange& source = original[i];
        // Ranges after the first keep their start; only the last may end earlier, and none may
        // become empty.
        const bool last = i + 1 == original.size();
        if (range.sourceClipID != source.sourceClipID || range.startUS != source.startUS || !nonEmpty(range) ||
            range.endUS > source.endUS || (!last && range.endUS != source.endUS)) {
            fail();
        }
    }
}

std::vector<SourceMediaRange> current(const std::vector<SourceMediaRange>& plan,
                                      const std::vector<SourceMediaRange>& original) {
    std::vector<SourceMediaRange> collected;
    // The outer loop runs over the original, so collected pieces follow the transcript's order;
    // pieces of one range follow the plan's order.
    for (const SourceMediaRange& source : original) {
        for (const SourceMediaRange& range : plan) {
            if (range.sourceClipID != source.sourceClipID) continue;
            // The overlap of a plan range with the original range. Example: original [200,300),
            // plan [150,260) on the same clip gives [200,260).
            const int64_t lo = std::max(source.startUS, range.startUS);
            const int64_t hi = std::min(source.endUS, range.endUS);
            // Empty or negative overlaps are dropped. A range missing from the plan leaves too few
            // pieces, and a range split in two leaves too many, so validate's size check rejects
            // both.
            if (0 <= lo && lo < hi) collected.push_back({source.sourceClipID, lo, hi});
        }
    }
    // Only the boundary error is translated; any other exception from validate passes through
    // unchanged.
    try {
        validate(collected, original);
    } catch (const UtteranceBoundaryError&) {
        throw UtteranceBoundaryError(UtteranceBoundaryError::Case::unsupportedCurrentShape);
    }
    return collected;
}

} // namespace UtteranceBoundaryPlan

} // namespace morvane

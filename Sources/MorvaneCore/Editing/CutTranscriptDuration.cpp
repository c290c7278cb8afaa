/*
 * Splits a cut's running time into transcribed and speechless parts. It groups the utterance
 * ranges by clip, compares each retained range with its clip's utterances through
 * CreatorRangePlan::subtract, and counts the returned pieces as speechless.
 */
#include "MorvaneCore/Editing/CutTranscriptDuration.h"

#include "MorvaneCore/Editing/CreatorCut.h"

#include <unordered_map>

namespace morvane {

CutTranscriptDuration::CutTranscriptDuration(const std::vector<SourceMediaRange>& retained,
                                             const std::vector<SourceMediaRange>& utteranceRanges) {
    std::unordered_map<SourceClipID, std::vector<SourceMediaRange>> byClip;
    for (const SourceMediaRange& range : utteranceRanges) byClip[range.sourceClipID].push_back(range);
    // A clip that has no utterances is compared against this empty list.
    static const std::vector<SourceMediaRange> none;
    for (const SourceMediaRange& range : retained) {
        totalUS += range.endUS - range.startUS;
        const auto found = byClip.find(range.sourceClipID);
        for (const SourceMediaRange& left : CreatorRangePlan::subtract(found == byClip.end() ? none : found->second, {range})) {
            speechlessUS += left.endUS - left.startUS;
        }
    }
    // Transcript time is derived rather than summed, so the two parts always add up to totalUS.
    transcriptUS = totalUS - speechlessUS;
}

} // namespace morvane

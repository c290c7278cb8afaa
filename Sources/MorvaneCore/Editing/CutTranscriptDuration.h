#pragma once

#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <cstdint>
#include <vector>

namespace morvane {

// How much of a cut's running time is transcribed speech and how much is
// speechless; transcriptUS + speechlessUS == totalUS.
struct CutTranscriptDuration {
    int64_t totalUS = 0;
    int64_t transcriptUS = 0;
    int64_t speechlessUS = 0;

    CutTranscriptDuration() = default;
    // `retained` is the cut's plan; `utteranceRanges` the transcript's
    // utterance ranges in any order. Overlapping utterances count once.
    CutTranscriptDuration(const std::vector<SourceMediaRange>& retained,
                          const std::vector<SourceMediaRange>& utteranceRanges);
    bool operator==(const CutTranscriptDuration&) const = default;
};

} // namespace morvane

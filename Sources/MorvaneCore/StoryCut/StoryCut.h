#pragma once

#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <vector>

namespace morvane {

struct EditingCutContext;

// The context's utterances in reading order: by the position, among the
// sequence's included members, of the clip of each utterance's first range,
// then by that range's start, then by id as text; equal keys keep their
// order. Throws SequenceRangeValidation::Failure for a sequence that is not
// confirmed, and likewise for an utterance without a range or whose first
// range is off the included clips, whose place is undefined.
std::vector<ReviewUtterance> storyUtterances(const EditingCutContext& context);

} // namespace morvane

#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A non-speech row between two utterances the cut has removed completely
// plays as an orphaned pause or picture between unrelated speech.
namespace EnclosedGapRemoval {

inline constexpr std::string_view warning =
    "Gap removed because both surrounding utterances are removed. It may contain useful visual content; use Keep / "
    "restore if needed.";

// The enclosed-gap rows of `rows` (a review's rows in its order) for a cut
// keeping `retained`: one-range non-speech rows on included clips that no
// utterance overlaps in sequence time, with utterances on both sides, whose
// nearest neighbours on each side (all of them at a tie) are wholly removed.
// The gap itself is not tested against `retained`. Incomplete coverage gives
// none. Pure.
std::vector<TranscriptReviewRow> candidates(const std::vector<TranscriptReviewRow>& rows,
                                            const RecordingSequence& sequence,
                                            const std::vector<SourceMediaRange>& retained, bool incompleteCoverage);

// False when removing `removedID` (its media cut out of a plan, giving
// `retained`) cannot make any gap newly enclosed: a new gap has the removed
// line as a nearest neighbour, so the nearest lines on the far side of it
// must be wholly removed too. Lets a removal skip reading the review. Pure.
bool removalMayEncloseGaps(const std::vector<ReviewUtterance>& utterances, const RecordingSequence& sequence,
                           const std::string& removedID, const std::vector<SourceMediaRange>& retained);

} // namespace EnclosedGapRemoval

} // namespace morvane

#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

namespace morvane {

// One range of a cut's plan with the sequence member whose clip it plays
// from: what a preview plays and an export renders, segment by segment.
struct CutPreviewSegment {
    SourceMediaRange range;
    SequenceMember source;

    // The clip's file is known to be there and has a local path.
    bool canPlay() const {
        return source.location.availability == SourceClipLocation::Availability::available &&
               source.location.localPathHint.has_value();
    }
    bool operator==(const CutPreviewSegment&) const = default;
};

} // namespace morvane

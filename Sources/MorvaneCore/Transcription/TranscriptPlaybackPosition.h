#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// A playhead on one source clip: the bridge from the time a player knows (on
// a cut's timeline) to the rows the transcript knows (by source ranges).
struct TranscriptPlaybackPosition {
    SourceClipID clipID;
    // Microseconds on the clip's own media timeline.
    int64_t timeUS = 0;

    bool operator==(const TranscriptPlaybackPosition&) const = default;

    // The clip position at `cutTimeUS` on the timeline that plays `ranges`
    // end to end from 0; nothing before 0 or from the cut's end on. Empty
    // ranges (and ranges that are not 0 <= start < end) take no time.
    static std::optional<TranscriptPlaybackPosition> resolve(int64_t cutTimeUS,
                                                             const std::vector<SourceMediaRange>& ranges);

    // The ids of the rows that contain this position (a row's end is outside
    // it). Non-speech rows count only where no utterance row does.
    std::set<std::string> rowIDs(const std::vector<TranscriptReviewRow>& rows) const;
};

} // namespace morvane

/*
 * Holds the clips and the segments placed back to back. `assemble` checks each range against its
 * clip and places it at a running cursor, so `placedAtUS` ascends from 0. `segmentAt` depends on
 * that order for its binary search, and `clip` finds a clip by ID.
 */
#include "MorvaneMedia/Composition/CutComposition.h"

#include "MorvaneCore/Editing/CutPreviewError.h"

#include <algorithm>
#include <limits>

namespace morvane {

// A linear search that returns the first clip with the ID.
const CutComposition::Clip* CutComposition::clip(const SourceClipID& clipID) const {
    const auto found = std::find_if(clips.begin(), clips.end(), [&](const Clip& c) { return c.clipID == clipID; });
    return found == clips.end() ? nullptr : &*found;
}

std::optional<size_t> CutComposition::segmentAt(int64_t compositionUS) const {
    if (compositionUS < 0 || compositionUS >= durationUS) return std::nullopt;
    // The last segment placed at or before the time.
    const auto after = std::upper_bound(segments.begin(), segments.end(), compositionUS,
                                        [](int64_t time, const Segment& s) { return time < s.placedAtUS; });
    // Only reached if no segment starts at 0 or earlier.
    if (after == segments.begin()) return std::nullopt;
    return static_cast<size_t>(after - segments.begin() - 1);
}

CutComposition CutComposition::assemble(std::vector<Clip> clips, const std::vector<SourceMediaRange>& ranges,
                                        int64_t durationUS, std::optional<AudioFormat> audioFormat) {
    const auto invalidPlayback = [] { return CutPreviewError(CutPreviewError::Case::invalidPlayback); };
    CutComposition composition;
    composition.clips = std::move(clips);
    composition.audioFormat = audioFormat;
    int64_t cursor = 0;
    for (const SourceMediaRange& range : ranges) {
        const Clip* source = composition.clip(range.sourceClipID);
        // A range whose clip is not in the list is sourceUnavailable, not invalidPlayback.
        if (!source) throw CutPreviewError(CutPreviewError::Case::sourceUnavailable);
        const int64_t length = range.endUS - range.startUS;
        // A range ending exactly at the file's end is whole; one microsecond
        // more is not. Written so that no sum can overflow.
        if (range.startUS < 0 || length <= 0 || range.startUS > source->sourceDurationUS - length) {
            throw invalidPlayback();
        }
        // When the composition carries sound, every segment's clip needs an audio stream.
        if (audioFormat && !source->audioStreamIndex) throw invalidPlayback();
        // Checked before the addition so the cursor cannot overflow.
        if (cursor > std::numeric_limits<int64_t>::max() - length) throw invalidPlayback();
        composition.segments.push_back(Segment{range.sourceClipID, range.startUS, length, cursor});
        cursor += length;
    }
    // The segments must add up to the stated duration exactly.
    if (cursor != durationUS) throw invalidPlayback();
    composition.durationUS = durationUS;
    return composition;
}

} // namespace morvane

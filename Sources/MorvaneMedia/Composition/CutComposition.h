#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace morvane {

// A cut laid out as one timeline: its ranges back to back from time zero, in
// microseconds, each playing a stretch of one checked source file. A plain
// value holding no open file, so it can be handed between threads; the
// preview player and the MP4 renderer both read it through TimelineDecoder,
// which is what makes an export the cut the creator watched.
struct CutComposition {
    // One distinct source file, in the order of the cut's first use of it.
    struct Clip {
        SourceClipID clipID;
        std::filesystem::path file;
        int videoStreamIndex = -1;
        // The chosen audio stream; only looked for when the cut carries sound.
        std::optional<int> audioStreamIndex;
        // The file's duration as opened, in microseconds.
        int64_t sourceDurationUS = 0;
        bool operator==(const Clip&) const = default;
    };

    // One range: [sourceStartUS, sourceStartUS + lengthUS) of its clip,
    // shown from placedAtUS on the composition's timeline.
    struct Segment {
        SourceClipID clipID;
        int64_t sourceStartUS = 0;
        int64_t lengthUS = 0;
        int64_t placedAtUS = 0;
        bool operator==(const Segment&) const = default;
    };

    std::vector<Clip> clips;
    std::vector<Segment> segments;
    int64_t durationUS = 0;
    // The cut's sound, at the first clip's recorded rate and channel count;
    // nothing for a cut without sound (then no clip's audio is read).
    std::optional<AudioFormat> audioFormat;
    // Frames are decoded to 10-bit 4:2:0 instead of 8-bit (the first clip's
    // recorded format needs deep colour).
    bool deepColor = false;
    // The first clip's video: its display matrix as stored, its coded size
    // and its pixel aspect ratio. Every clip shares its orientation.
    std::array<int32_t, 9> displayMatrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    int codedWidth = 0;
    int codedHeight = 0;
    int pixelAspectNumerator = 1;
    int pixelAspectDenominator = 1;

    bool hasAudio() const { return audioFormat.has_value(); }
    // The clip of that ID, or null.
    const Clip* clip(const SourceClipID& clipID) const;
    // The index of the segment playing at `compositionUS`, or nothing
    // outside [0, durationUS).
    std::optional<size_t> segmentAt(int64_t compositionUS) const;

    // Places `ranges` back to back over `clips` (the rules of the assembly,
    // with no file touched): a range of an unknown clip is
    // CutPreviewError::sourceUnavailable; a range before the clip's start or
    // past its end, a clip without an audio stream in a cut with sound, or a
    // total length other than `durationUS` is CutPreviewError::invalidPlayback.
    // The other fields are left for the caller.
    static CutComposition assemble(std::vector<Clip> clips, const std::vector<SourceMediaRange>& ranges,
                                   int64_t durationUS, std::optional<AudioFormat> audioFormat);
};

} // namespace morvane

#pragma once

#include "MorvaneCore/Editing/CutPreview.h"
#include "MorvaneCore/Editing/CutPreviewSegment.h"
#include "MorvaneCore/Sequence/MediaInspectionClient.h"
#include "MorvaneMedia/Composition/PreparedCutPreview.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace morvane {

// Turns a cut (its ranges, each with the member whose clip it plays) into one
// checked composition. The review window's preview and the MP4 renderer both
// prepare through here, so they play and render the same thing from the same
// checks.
struct AVFoundationCutPreview {
    AVFoundationCutPreview() = delete;

    // (clips checked so far, distinct clips): (i, n) just before clip i is
    // checked and (n, n) once all have passed, before the assembly.
    using Progress = std::function<void(int64_t, int64_t)>;

    // Checks every distinct clip of the cut once, in the order of its first
    // segment: its file is the recorded one (fingerprint, algorithm and
    // consistent metadata, asked of `inspector` with inspectForReuse), has
    // the orientation of the clip before it, exactly one video stream and,
    // when the cut carries sound (the first clip has a recorded audio
    // format), the one usable audio stream. Then lays the segments back to
    // back; they must add up to `durationUS` exactly.
    //
    // Blocks the calling thread and calls `progress` there. Stops when the
    // calling task's TaskContext is cancelled (CancellationError). Refusals
    // are CutPreviewError::sourceUnavailable (no segments, an unplayable or
    // changed clip, clips that do not fit together) or invalidPlayback (a
    // file without its one video or audio stream, ranges outside their clip,
    // a wrong total); errors of the inspector and of reading the files pass
    // through unchanged. A failed preparation holds nothing.
    static PreparedCutPreview prepare(const std::vector<CutPreviewSegment>& segments, int64_t durationUS,
                                      MediaInspectionClient& inspector, const Progress& progress = {});
    // The review window's entry: a snapshot that cannot play (no segments,
    // or a clip that is unavailable) is refused with sourceUnavailable before
    // any file is touched; otherwise its segments and duration as above.
    static PreparedCutPreview prepare(const CutPreviewSnapshot& snapshot, MediaInspectionClient& inspector,
                                      const Progress& progress = {});

    // One source file played whole, as a one-segment composition: the
    // single-file composition of AVFoundationMediaSelection (its one video
    // track over the file's duration and its chosen audio track) read through
    // the same decoder as a cut, with the file's own audio rate and channel
    // count. No fingerprint check: the caller plays a file it just chose.
    // Throws MediaInspectionError for a file without exactly one video track
    // or with audio tracks the selection refuses, FFmpegError when the file
    // cannot be read, CancellationError when the calling task stops.
    static CutComposition wholeFile(const std::filesystem::path& file, const SourceClipID& clipID);
};

} // namespace morvane

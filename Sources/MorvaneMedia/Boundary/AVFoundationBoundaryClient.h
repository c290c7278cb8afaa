#pragma once

#include "MorvaneCore/Transcription/UtteranceBoundary.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace morvane {

// Snaps the edges of an edited line to the clip's video frame boundaries and
// proves, on the file itself, that the audio of the line decodes without gaps
// at the clip's recorded rate and covers both edges. The file is inspected
// afresh before and after the reads (never through a cache) and must still be
// the recording that was imported. Holds no state and writes nothing.
//
// Blocking; cancellation comes from the calling task's context and ends the
// call with CancellationError. Throws UtteranceBoundaryError (invalidBoundary,
// invalidMedia, sourceChanged), MediaInspectionError for a line outside the
// video, and the inspector's and FFmpeg's opening errors unchanged.
class AVFoundationBoundaryClient final : public UtteranceBoundaryClient {
public:
    // Runs between the reads and the second inspection; tests replace the
    // file there.
    using BeforeSecondInspection = std::function<void(const std::filesystem::path&)>;

    AVFoundationBoundaryClient() = default;
    explicit AVFoundationBoundaryClient(BeforeSecondInspection beforeSecondInspection)
        : beforeSecondInspection_(std::move(beforeSecondInspection)) {}

    SourceMediaRange snap(const SequenceMember& source, const SourceMediaRange& original,
                          const SourceMediaRange& requested) override;

    // The edges of `requested` moved to the nearest of `frames` inside
    // `original` or to an end of `original` itself; a tie goes to the earlier
    // time for the start and to the later one for the end. No checks.
    static SourceMediaRange nearestEdges(const std::vector<int64_t>& frames, const SourceMediaRange& original,
                                         const SourceMediaRange& requested);

    // The coverage rule: `original` must lie within the first and last frame
    // times; otherwise MediaInspectionError with the coverage reason (both
    // numbers -1 without frames).
    static void requireFrameCoverage(const std::vector<int64_t>& frames, const SourceMediaRange& original,
                                     const std::string& filename);

    // The audio check on one file: nothing to check without an audio track;
    // with one, the stored metadata must name the audio format, and the
    // track must decode at exactly its rate without a gap over `range`,
    // covering it and holding a sample at each boundary. Throws
    // UtteranceBoundaryError invalidMedia, CancellationError, and FFmpeg's
    // opening and the audio-track choice's errors unchanged.
    static void checkAudio(const std::filesystem::path& file, const SourceClipMetadata& stored,
                           const SourceMediaRange& range, const std::vector<int64_t>& boundaries,
                           std::stop_token stop);

private:
    BeforeSecondInspection beforeSecondInspection_;
};

} // namespace morvane

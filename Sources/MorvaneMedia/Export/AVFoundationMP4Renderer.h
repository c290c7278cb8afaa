#pragma once

#include "MorvaneCore/Export/LocalMP4RenderingClient.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneMedia/Composition/CutComposition.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace morvane {

// Renders an export plan to an MP4 file: the cut is checked and composed by
// the cut preview's own preparation (every source inspected and fingerprinted
// afresh), decoded by the timeline decoder the preview plays through, and
// encoded with the first clip's colour kept: H.264 for 8-bit sources, HEVC
// Main 10 ("hvc1") for deep colour, AAC at 192 kbit/s when the first clip was
// recorded with sound.
//
// The file is written as "render.mp4" in a hidden folder
// (".morvane-export-" and a fresh upper-case UUID) beside the destination,
// checked against the plan, and the sources are inspected again; only then is
// it published under the destination's name, as a hard link (or, where the
// file system has none, a rename) that never replaces anything. The folder is
// removed on every way out, so after a failure nothing of the render is left
// and whatever is at the destination is untouched.
class AVFoundationMP4Renderer final : public LocalMP4RenderingClient {
public:
    // Called on the rendering thread with the fraction of the cut encoded so
    // far, rising to 1 when the encode ends.
    using Progress = std::function<void(double)>;

    explicit AVFoundationMP4Renderer(Progress progress = {}) : progress_(std::move(progress)) {}

    // Blocks; stops when the calling task's TaskContext is cancelled
    // (CancellationError). Refusals are LocalExportError: invalidDestination
    // (not a file URL, not ".mp4" in any case, something already there, the
    // final link refused), invalidOutput (the written file is not what the
    // plan asks for, a size the encoders refuse), sourceUnavailable (a source
    // without a path or changed since it was read), unsupportedVideoFormat.
    // The errors of preparing the cut, of the file system (a missing parent
    // folder), of the inspector and of FFmpeg pass through unchanged.
    LocalExportOutput render(const LocalExportPlan& plan) override;

    // The encode step of a render on its own: decodes a prepared composition
    // and writes it as MP4 at `destination` (replacing any file there), with
    // the reference clip's colour, frame rate and sound. No checks of the
    // sources or of the written file. Stops like render().
    static void encode(const CutComposition& composition, const SourceClipMetadata& reference,
                       const std::filesystem::path& destination, const Progress& progress = {});

    // The colour tags a source format is rendered with: all three when the
    // format names all three within the supported sets, nothing when it
    // names fewer and is not HDR. Otherwise LocalExportError::unsupportedVideoFormat.
    struct ColorProperties {
        AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
        AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
        AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
        bool operator==(const ColorProperties&) const = default;
    };
    static std::optional<ColorProperties> colorProperties(const VideoFormat& format);

    // Whether a rendered file's video format keeps the source's bit depth
    // (10 for deep colour, else 8) and each colour tag the source has.
    static bool outputKeepsColor(const std::optional<VideoFormat>& source, const std::optional<VideoFormat>& output);

    // The average video bit rate: 8 bits per pixel of the frame (10 for deep
    // colour), at least 2,000,000 bit/s.
    static int64_t videoBitRate(double width, double height, bool deepColor);

private:
    Progress progress_;
};

} // namespace morvane

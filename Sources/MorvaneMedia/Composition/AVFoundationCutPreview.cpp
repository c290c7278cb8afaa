/*
 * Turns the cut's segments into one checked CutComposition. `prepare` removes duplicate members by
 * clip ID and has the inspector confirm each file is the recorded clip with a matching
 * orientation. Through `openCutClip` it reads each file's streams with FFmpeg, and
 * `CutComposition::assemble` then lays the ranges back to back. `openClip` gives the shared
 * open-and-describe path: FFmpeg failures become cancellation when the task stops, and a callback
 * fills the stream details. The composition's picture settings come from the first opened clip,
 * and `wholeFile` builds a one-segment composition from a single file's own tracks.
 */
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>

namespace morvane {

namespace {

[[noreturn]] void refuse(CutPreviewError::Case kase) { throw CutPreviewError(kase); }

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// What opening one clip's file tells.
struct OpenedClip {
    // Stream indexes, file path and duration handed to the assembly.
    CutComposition::Clip clip;
    // Set only by `wholeFile`; `prepare` takes the audio format from the recorded metadata
    // instead.
    std::optional<AudioFormat> audioFormat;
    bool deepColor = false;
    std::array<int32_t, 9> displayMatrix{};
    int codedWidth = 0;
    int codedHeight = 0;
    // Stays 1:1 unless FFmpeg reports a positive ratio.
    AVRational pixelAspect{1, 1};
};

void describeVideo(OpenedClip& opened, AVFormatContext* asset, const AVStream* video) {
    opened.clip.videoStreamIndex = video->index;
    opened.displayMatrix = AVFoundationMediaSelection::displayMatrix(video);
    opened.codedWidth = video->codecpar->width;
    opened.codedHeight = video->codecpar->height;
    // An unknown aspect comes back with a non-positive part and is ignored.
    const AVRational aspect = av_guess_sample_aspect_ratio(asset, const_cast<AVStream*>(video), nullptr);
    if (aspect.num > 0 && aspect.den > 0) opened.pixelAspect = aspect;
    const AVPixFmtDescriptor* pixels = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(video->codecpar->format));
    // More than 8 bits in the first component (10-bit video, for example) counts as deep colour.
    opened.deepColor = pixels && pixels->comp[0].depth > 8;
}

// The composition's picture is the first clip's.
void takeVideoOf(const OpenedClip& opened, CutComposition& composition) {
    composition.deepColor = opened.deepColor;
    composition.displayMatrix = opened.displayMatrix;
    composition.codedWidth = opened.codedWidth;
    composition.codedHeight = opened.codedHeight;
    composition.pixelAspectNumerator = opened.pixelAspect.num;
    composition.pixelAspectDenominator = opened.pixelAspect.den;
}

// Opens the file and reads its streams; an interrupted read is how a stop
// shows up inside FFmpeg.
template <class Describe>
OpenedClip openClip(const SourceClipID& clipID, const std::filesystem::path& path, const std::stop_token& stop,
                    Describe&& describe) {
    try {
        MediaInput input = openMediaInput(path, stop);
        checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
        OpenedClip opened;
        opened.clip.clipID = clipID;
        // An absolute, normalized path, so relative spellings of one file give the same path.
        opened.clip.file = std::filesystem::absolute(path).lexically_normal();
        // The container's duration; `wholeFile` may raise it to the selection's duration.
        opened.clip.sourceDurationUS = AVFoundationMediaSelection::durationUS(input.get());
        describe(opened, input.get());
        return opened;
    } catch (const FFmpegError&) {
        checkStop(stop);
        throw;
    }
}

// A clip of a cut: exactly one video track and, when the cut carries sound,
// the one usable audio track.
OpenedClip openCutClip(const SourceClipID& clipID, const std::filesystem::path& path, bool carriesSound,
                       const std::stop_token& stop) {
    return openClip(clipID, path, stop, [&](OpenedClip& opened, AVFormatContext* asset) {
        const std::vector<AVStream*> video = AVFoundationMediaSelection::videoTracks(asset);
        // Zero or several video streams is invalidPlayback.
        if (video.size() != 1) refuse(CutPreviewError::Case::invalidPlayback);
        describeVideo(opened, asset, video.front());
        if (carriesSound) {
            const AVStream* audio = AVFoundationMediaSelection::audioTrack(asset, lastPathComponent(path));
            // When the cut carries sound, every clip must have a usable audio track, not only the
            // first.
            if (!audio) refuse(CutPreviewError::Case::invalidPlayback);
            opened.clip.audioStreamIndex = audio->index;
        }
    });
}

} // namespace

PreparedCutPreview AVFoundationCutPreview::prepare(const CutPreviewSnapshot& snapshot,
                                                   MediaInspectionClient& inspector, const Progress& progress) {
    if (!snapshot.isReady()) refuse(CutPreviewError::Case::sourceUnavailable);
    return prepare(snapshot.segments, snapshot.cut.durationUS, inspector, progress);
}

PreparedCutPreview AVFoundationCutPreview::prepare(const std::vector<CutPreviewSegment>& segments,
                                                   int64_t durationUS, MediaInspectionClient& inspector,
                                                   const Progress& progress) {
    // Also makes `members` non-empty, so `members.front()` and `*first` below always exist.
    if (segments.empty()) refuse(CutPreviewError::Case::sourceUnavailable);
    for (const CutPreviewSegment& segment : segments) {
        if (!segment.canPlay()) refuse(CutPreviewError::Case::sourceUnavailable);
    }

    // One member per distinct clip, in the order of its first segment.
    std::vector<SequenceMember> members;
    // Segments for clips A, B, A give members A, B.
    for (const CutPreviewSegment& segment : segments) {
        const bool seen = std::any_of(members.begin(), members.end(), [&](const SequenceMember& m) {
            return m.source.id == segment.source.source.id;
        });
        if (!seen) members.push_back(segment.source);
    }
    if (!MediaCompatibilityPolicy::validate(members).isCompatible()) {
        refuse(CutPreviewError::Case::sourceUnavailable);
    }
    // The first member decides the audio format for the whole cut.
    const SourceClipMetadata& reference = members.front().source.metadata;
    const bool carriesSound = reference.audioFormat.has_value();

    const std::stop_token stop = TaskContext::stopToken();
    const int64_t count = static_cast<int64_t>(members.size());
    std::vector<std::filesystem::path> held;
    std::vector<CutComposition::Clip> clips;
    std::optional<OpenedClip> first;
    std::optional<InspectedMediaCompatibility::Orientation> referenceOrientation;
    for (int64_t i = 0; i < count; ++i) {
        const SequenceMember& member = members[size_t(i)];
        // Reported before clip i is checked, so (0, n) arrives before any file is read.
        if (progress) progress(i, count);
        checkStop(stop);
        if (!member.location.localPathHint) refuse(CutPreviewError::Case::sourceUnavailable);
        const std::filesystem::path path = *member.location.localPathHint;
        // Access to a file is always granted here; the list is what close()
        // gives back.
        held.push_back(path);

        const SourceClipImport inspected = inspector.inspectForReuse(Location::file(path), stop);
        // A missing compatibility result is refused like a changed file.
        if (inspected.fingerprint != member.source.fingerprint ||
            inspected.fingerprintAlgorithm != member.source.fingerprintAlgorithm ||
            !member.source.metadata.isConsistent(inspected.metadata) || !inspected.compatibility) {
            refuse(CutPreviewError::Case::sourceUnavailable);
        }
        // Each clip is compared with the previous one, so all must share one orientation.
        if (referenceOrientation && *referenceOrientation != inspected.compatibility->orientation) {
            refuse(CutPreviewError::Case::sourceUnavailable);
        }
        OpenedClip opened = openCutClip(member.source.id, path, carriesSound, stop);
        clips.push_back(opened.clip);
        // Only the first opened clip supplies the picture settings.
        if (!first) first = std::move(opened);
        referenceOrientation = inspected.compatibility->orientation;
    }
    checkStop(stop);
    if (progress) progress(count, count);

    std::vector<SourceMediaRange> ranges;
    ranges.reserve(segments.size());
    for (const CutPreviewSegment& segment : segments) {
        // Each range plays from the member it is paired with; a range naming
        // another clip than its member is looked up by its own ID and fails
        // when that clip was not checked.
        ranges.push_back(segment.range);
    }
    // `assemble` rejects ranges outside their clip, audio-less clips when sound is carried, and
    // totals other than `durationUS`.
    CutComposition composition =
        CutComposition::assemble(std::move(clips), ranges, durationUS,
                                 carriesSound ? reference.audioFormat : std::nullopt);
    takeVideoOf(*first, composition);
    // Deep colour follows the recorded format, which every clip shares.
    composition.deepColor = reference.videoFormat && reference.videoFormat->needsDeepColor();
    checkStop(stop);
    // The held paths go with the result, so they are released only through it.
    return PreparedCutPreview(std::move(composition), std::move(held));
}

CutComposition AVFoundationCutPreview::wholeFile(const std::filesystem::path& file, const SourceClipID& clipID) {
    const std::stop_token stop = TaskContext::stopToken();
    // Filled by the describe callback and used as the single range's end.
    int64_t durationUS = 0;
    const OpenedClip opened = openClip(clipID, file, stop, [&](OpenedClip& clip, AVFormatContext* asset) {
        const AVFoundationMediaSelection::Composition single =
            AVFoundationMediaSelection::composition(asset, lastPathComponent(file), true);
        durationUS = single.durationUS;
        for (const auto& track : single.tracks) {
            const AVStream* stream = asset->streams[track.streamIndex];
            // Any track that is not video is taken as the audio track.
            if (track.mediaType == AVFoundationMediaSelection::Composition::MediaType::video) {
                describeVideo(clip, asset, stream);
            } else {
                clip.clip.audioStreamIndex = track.streamIndex;
                clip.audioFormat = AudioFormat{stream->codecpar->sample_rate, stream->codecpar->ch_layout.nb_channels};
            }
        }
        // Keeps [0, durationUS] inside the clip so `assemble` accepts it.
        clip.clip.sourceDurationUS = std::max(clip.clip.sourceDurationUS, durationUS);
    });
    CutComposition composition = CutComposition::assemble(
        {opened.clip}, {SourceMediaRange{clipID, 0, durationUS}}, durationUS, opened.audioFormat);
    takeVideoOf(opened, composition);
    return composition;
}

} // namespace morvane

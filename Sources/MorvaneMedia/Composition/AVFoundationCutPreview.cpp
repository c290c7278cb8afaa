#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

#include <algorithm>

namespace morvane {

namespace {

[[noreturn]] void refuse(CutPreviewError::Case kase) { throw CutPreviewError(kase); }

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// What the checks learn by opening one clip's file.
struct OpenedClip {
    CutComposition::Clip clip;
    std::array<int32_t, 9> displayMatrix{};
    int codedWidth = 0;
    int codedHeight = 0;
    AVRational pixelAspect{1, 1};
};

OpenedClip openClip(const SourceClipID& clipID, const std::filesystem::path& path, bool carriesSound,
                    const std::stop_token& stop) {
    try {
        MediaInput input = openMediaInput(path, stop);
        checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
        const std::vector<AVStream*> video = AVFoundationMediaSelection::videoTracks(input.get());
        if (video.size() != 1) refuse(CutPreviewError::Case::invalidPlayback);
        OpenedClip opened;
        opened.clip.clipID = clipID;
        opened.clip.file = std::filesystem::absolute(path).lexically_normal();
        opened.clip.videoStreamIndex = video.front()->index;
        if (carriesSound) {
            const AVStream* audio = AVFoundationMediaSelection::audioTrack(input.get(), lastPathComponent(path));
            if (!audio) refuse(CutPreviewError::Case::invalidPlayback);
            opened.clip.audioStreamIndex = audio->index;
        }
        opened.clip.sourceDurationUS = AVFoundationMediaSelection::durationUS(input.get());
        opened.displayMatrix = AVFoundationMediaSelection::displayMatrix(video.front());
        opened.codedWidth = video.front()->codecpar->width;
        opened.codedHeight = video.front()->codecpar->height;
        const AVRational aspect = av_guess_sample_aspect_ratio(input.get(), video.front(), nullptr);
        if (aspect.num > 0 && aspect.den > 0) opened.pixelAspect = aspect;
        return opened;
    } catch (const FFmpegError&) {
        // An interrupted read is how a stop shows up inside FFmpeg.
        checkStop(stop);
        throw;
    }
}

} // namespace

PreparedCutPreview AVFoundationCutPreview::prepare(const std::vector<CutPreviewSegment>& segments,
                                                   int64_t durationUS, MediaInspectionClient& inspector,
                                                   const Progress& progress) {
    if (segments.empty()) refuse(CutPreviewError::Case::sourceUnavailable);
    for (const CutPreviewSegment& segment : segments) {
        if (!segment.canPlay()) refuse(CutPreviewError::Case::sourceUnavailable);
    }

    // One member per distinct clip, in the order of its first segment.
    std::vector<SequenceMember> members;
    for (const CutPreviewSegment& segment : segments) {
        const bool seen = std::any_of(members.begin(), members.end(), [&](const SequenceMember& m) {
            return m.source.id == segment.source.source.id;
        });
        if (!seen) members.push_back(segment.source);
    }
    if (!MediaCompatibilityPolicy::validate(members).isCompatible()) {
        refuse(CutPreviewError::Case::sourceUnavailable);
    }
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
        if (progress) progress(i, count);
        checkStop(stop);
        if (!member.location.localPathHint) refuse(CutPreviewError::Case::sourceUnavailable);
        const std::filesystem::path path = *member.location.localPathHint;
        // Access to a file is always granted here; the list is what close()
        // gives back.
        held.push_back(path);

        const SourceClipImport inspected = inspector.inspectForReuse(Location::file(path), stop);
        if (inspected.fingerprint != member.source.fingerprint ||
            inspected.fingerprintAlgorithm != member.source.fingerprintAlgorithm ||
            !member.source.metadata.isConsistent(inspected.metadata) || !inspected.compatibility) {
            refuse(CutPreviewError::Case::sourceUnavailable);
        }
        if (referenceOrientation && *referenceOrientation != inspected.compatibility->orientation) {
            refuse(CutPreviewError::Case::sourceUnavailable);
        }
        OpenedClip opened = openClip(member.source.id, path, carriesSound, stop);
        clips.push_back(opened.clip);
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
    CutComposition composition =
        CutComposition::assemble(std::move(clips), ranges, durationUS,
                                 carriesSound ? reference.audioFormat : std::nullopt);
    composition.deepColor = reference.videoFormat && reference.videoFormat->needsDeepColor();
    composition.displayMatrix = first->displayMatrix;
    composition.codedWidth = first->codedWidth;
    composition.codedHeight = first->codedHeight;
    composition.pixelAspectNumerator = first->pixelAspect.num;
    composition.pixelAspectDenominator = first->pixelAspect.den;
    checkStop(stop);
    return PreparedCutPreview(std::move(composition), std::move(held));
}

} // namespace morvane

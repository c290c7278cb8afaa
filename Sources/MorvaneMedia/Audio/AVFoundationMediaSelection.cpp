/*
 * Decides which audio stream of an opened file is used and builds playable track layouts from it.
 * audioTrack gathers the audio streams and, when there are two or more, marks each as plain stereo
 * AAC or four-channel 'apac'. It reads fallback references from the local QuickTime file and
 * passes everything to selectedAudioID, which accepts only a single track or a spatial track
 * paired with its stereo fallback. composition puts that audio beside the single video track on
 * the file's timeline. playbackItem opens the file and turns FFmpeg errors into inspection errors
 * or cancellation.
 */
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"

#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneMedia/Audio/TrackReferenceBoxes.h"
#include "MorvaneMedia/Inspection/MediaInspectionError.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
}

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

namespace morvane {

namespace {

bool isVideoTrack(const AVStream* stream) {
    // Cover art arrives as a video stream flagged as an attached picture, so a music file with
    // artwork does not count as having video.
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

std::vector<AVStream*> streamsOf(AVFormatContext* asset, bool (*matches)(const AVStream*)) {
    std::vector<AVStream*> streams;
    for (unsigned i = 0; i < asset->nb_streams; ++i) {
        if (matches(asset->streams[i])) streams.push_back(asset->streams[i]);
    }
    return streams;
}

bool isAudioTrack(const AVStream* stream) { return stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO; }

// "MPEG-4 AAC" in the sense of the four-character format 'aac ': the AAC
// object types other than the HE and low-delay ones, which players report
// under formats of their own.
bool isPlainAAC(const AVCodecParameters* parameters) {
    if (parameters->codec_id != AV_CODEC_ID_AAC) return false;
    // Main, LC, LTP and unknown profiles all fall to the default and count as plain, so a file
    // without profile information still qualifies.
    switch (parameters->profile) {
    case FF_PROFILE_AAC_HE:
    case FF_PROFILE_AAC_HE_V2:
    case FF_PROFILE_AAC_LD:
    case FF_PROFILE_AAC_ELD:
        return false;
    default:
        return true;
    }
}

bool isQuickTimeFamily(const AVFormatContext* asset) {
    return asset->iformat && std::string_view(asset->iformat->name).find("mov") != std::string_view::npos;
}

// The local file behind an input the media layer opened ("file:" + path).
std::optional<std::filesystem::path> localFileOf(const AVFormatContext* asset) {
    if (!asset->url) return std::nullopt;
    constexpr std::string_view prefix = "file:";
    const std::string_view url(asset->url);
    // Only URLs with the "file:" prefix give a path; without one, no fallback references are read
    // and any two-track file is refused.
    if (url.substr(0, prefix.size()) != prefix) return std::nullopt;
    return std::filesystem::path(std::string(url.substr(prefix.size())));
}

std::array<double, 4> preferredTransform(const AVStream* stream) {
    const std::array<int32_t, 9> matrix = AVFoundationMediaSelection::displayMatrix(stream);
    // Takes a, b, c and d (elements 0, 1, 3, 4) and converts them from 16.16 fixed point, so
    // 0x10000 becomes 1.0.
    return {matrix[0] / 65536.0, matrix[1] / 65536.0, matrix[3] / 65536.0, matrix[4] / 65536.0};
}

} // namespace

std::vector<AVStream*> AVFoundationMediaSelection::videoTracks(AVFormatContext* asset) {
    return streamsOf(asset, isVideoTrack);
}

int64_t AVFoundationMediaSelection::durationUS(const AVFormatContext* asset) {
    // The container duration is already in microseconds; an unknown or zero value falls back to
    // the latest stream end.
    if (asset->duration != AV_NOPTS_VALUE && asset->duration > 0) return asset->duration;
    int64_t end = 0;
    for (unsigned i = 0; i < asset->nb_streams; ++i) {
        const AVStream* stream = asset->streams[i];
        if (stream->duration == AV_NOPTS_VALUE) continue;
        // A missing start counts as 0. Example: start 1000 plus duration 48000 at 1/48000 ends at
        // 49000 ticks, about 1,020,833 µs.
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        end = std::max(end, rescaleToMicroseconds(start + stream->duration, stream->time_base));
    }
    return end;
}

std::array<int32_t, 9> AVFoundationMediaSelection::displayMatrix(const AVStream* stream) {
    std::array<int32_t, 9> matrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data shorter than nine integers is ignored, and the identity stays.
    if (data && size >= sizeof(matrix)) std::memcpy(matrix.data(), data, sizeof(matrix));
    return matrix;
}

std::optional<int32_t> AVFoundationMediaSelection::selectedAudioID(const std::vector<AudioCandidate>& candidates,
                                                                   const std::string& filename) {
    if (candidates.empty()) return std::nullopt;
    if (candidates.size() == 1) return candidates.front().id;
    const auto refuse = [&]() { return MediaInspectionError(filename, multipleAudioTracksReason); };
    // Three or more audio tracks are refused, whatever their kinds.
    if (candidates.size() > 2) throw refuse();
    const auto stereo = std::find_if(candidates.begin(), candidates.end(), [](const AudioCandidate& c) { return c.isAACStereo; });
    const auto spatial = std::find_if(candidates.begin(), candidates.end(), [](const AudioCandidate& c) { return c.isAPACSpatial; });
    // Example: track 1 stereo AAC and track 2 apac with fallbacks {1} returns 1; fallbacks {1, 3},
    // an empty set or two stereo tracks refuse.
    if (stereo == candidates.end() || spatial == candidates.end()) throw refuse();
    if (stereo->id == spatial->id) throw refuse();
    if (spatial->fallbackIDs != std::set<int32_t>{stereo->id}) throw refuse();
    return stereo->id;
}

AVStream* AVFoundationMediaSelection::audioTrack(AVFormatContext* asset, const std::string& filename) {
    const std::vector<AVStream*> tracks = streamsOf(asset, isAudioTrack);
    // With zero or one audio stream the file is not read and the codec does not matter.
    if (tracks.size() < 2) return tracks.empty() ? nullptr : tracks.front();

    std::map<int32_t, std::set<int32_t>> fallbacks;
    if (isQuickTimeFamily(asset)) {
        // For other containers, or a non-local input, the map stays empty, so the spatial
        // candidate's fallback set is empty and selectedAudioID refuses the pair.
        if (auto file = localFileOf(asset)) fallbacks = readAudioFallbackReferences(*file);
    }
    std::vector<AudioCandidate> candidates;
    for (const AVStream* track : tracks) {
        const AVCodecParameters* parameters = track->codecpar;
        const int channels = parameters->ch_layout.nb_channels;
        AudioCandidate candidate;
        // AVStream::id carries the container's track ID, the same numbering the fallback
        // references use.
        candidate.id = track->id;
        candidate.isAACStereo = isPlainAAC(parameters) && channels == 2;
        candidate.isAPACSpatial = parameters->codec_tag == MKTAG('a', 'p', 'a', 'c') && channels == 4;
        if (auto found = fallbacks.find(track->id); found != fallbacks.end()) candidate.fallbackIDs = found->second;
        candidates.push_back(std::move(candidate));
    }
    const std::optional<int32_t> chosen = selectedAudioID(candidates, filename);
    if (!chosen) return nullptr;
    for (AVStream* track : tracks) {
        if (track->id == *chosen) return track;
    }
    return nullptr;
}

AVFoundationMediaSelection::Composition AVFoundationMediaSelection::composition(AVFormatContext* asset,
                                                                                const std::string& filename,
                                                                                bool includeVideo) {
    Composition result;
    if (auto file = localFileOf(asset)) result.file = *file;
    const int64_t duration = durationUS(asset);

    std::vector<AVStream*> sources;
    if (includeVideo) {
        const std::vector<AVStream*> video = streamsOf(asset, isVideoTrack);
        // Zero video tracks are refused just as several are.
        if (video.size() != 1) throw MediaInspectionError(filename, oneVideoTrackReason);
        sources.push_back(video.front());
    }
    if (AVStream* audio = audioTrack(asset, filename)) sources.push_back(audio);

    int64_t end = 0;
    for (const AVStream* source : sources) {
        Composition::Track track;
        track.streamIndex = source->index;
        track.mediaType = isAudioTrack(source) ? Composition::MediaType::audio : Composition::MediaType::video;
        if (includeVideo) {
            // With video, every track spans the file's full range, whatever its own start.
            track.startUS = 0;
            track.durationUS = duration;
        } else {
            const int64_t start = source->start_time == AV_NOPTS_VALUE ? 0 : source->start_time;
            track.startUS = rescaleToMicroseconds(start, source->time_base);
            // A stream with no duration runs to the file's end, clamped to 0 when it starts after
            // that end.
            track.durationUS = source->duration == AV_NOPTS_VALUE
                                   ? std::max<int64_t>(0, duration - track.startUS)
                                   : rescaleToMicroseconds(start + source->duration, source->time_base) - track.startUS;
        }
        if (track.mediaType == Composition::MediaType::video) track.preferredTransform = preferredTransform(source);
        end = std::max(end, track.startUS + track.durationUS);
        result.tracks.push_back(track);
    }
    // Tracks that end early leave the rest of the file as an empty range.
    result.durationUS = std::max(end, duration);
    return result;
}

AVFoundationMediaSelection::Composition AVFoundationMediaSelection::playbackItem(const std::filesystem::path& file,
                                                                                 std::stop_token stop) {
    const std::string filename = lastPathComponent(file);
    try {
        MediaInput input = openMediaInput(file, stop);
        checkFFmpeg(avformat_find_stream_info(input.get(), nullptr));
        // A stop during probing need not surface as an error, so it is checked before composing.
        if (stop.stop_requested()) throw CancellationError();
        return composition(input.get(), filename, true);
    } catch (const FFmpegError& error) {
        // An FFmpeg failure after a stop is reported as cancellation, not as the file's fault.
        if (stop.stop_requested()) throw CancellationError();
        throw MediaInspectionError(filename, error.description);
    }
}

} // namespace morvane

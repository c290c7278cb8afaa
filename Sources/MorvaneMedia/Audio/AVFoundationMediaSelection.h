#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVStream;

namespace morvane {

// The one rule that decides which audio track of a recording the program
// listens to. Inspection, extraction, preview, rendering and boundary work all
// ask here, so they always hear the same track.
//
// Two shapes are accepted: at most one audio track, or exactly two tracks that
// are a four-channel spatial (APAC) track and the stereo AAC track it names as
// its audio fallback; then the stereo track is used. Anything else is refused
// with a MediaInspectionError carrying the caller's file name.
struct AVFoundationMediaSelection {
    // One audio track as the rule sees it.
    struct AudioCandidate {
        // The track ID in the file (AVStream::id for QuickTime/MP4).
        int32_t id = 0;
        bool isAACStereo = false;
        bool isAPACSpatial = false;
        // The track IDs this track names as its audio fallback.
        std::set<int32_t> fallbackIDs;
        bool operator==(const AudioCandidate&) const = default;
    };

    // A playable view of one file: its video track (when asked for) and its
    // chosen audio track, each placed on the file's own timeline, lasting at
    // least as long as the file. Player and review code read the file through
    // it; it holds no FFmpeg object, so it can be handed between threads.
    struct Composition {
        enum class MediaType { video, audio };

        struct Track {
            MediaType mediaType = MediaType::audio;
            // Index of the source stream in the opened file.
            int streamIndex = -1;
            // The source range taken, in microseconds on the file's timeline,
            // placed at the same time on the composition's timeline.
            int64_t startUS = 0;
            int64_t durationUS = 0;
            // The source track's display transform (a, b, c, d); identity
            // when the file states none. Meaningful for video only.
            std::array<double, 4> preferredTransform{1, 0, 0, 1};
            bool operator==(const Track&) const = default;
        };

        std::filesystem::path file;
        // Video first, then audio.
        std::vector<Track> tracks;
        // The file's own duration, or the end of the last track when that is
        // later; the time after the last track's end plays as nothing.
        int64_t durationUS = 0;
        bool operator==(const Composition&) const = default;
    };

    static constexpr const char* multipleAudioTracksReason =
        "This movie has multiple independent or unsupported audio tracks. Only a single audio track or an "
        "Apple spatial/stereo fallback pair is supported.";
    static constexpr const char* oneVideoTrackReason = "Inspection requires one video track.";

    // The pure decision over the candidates in track order: nothing for no
    // candidate, the only candidate's ID, or the stereo ID of an accepted
    // pair. Throws MediaInspectionError(filename, multipleAudioTracksReason).
    static std::optional<int32_t> selectedAudioID(const std::vector<AudioCandidate>& candidates,
                                                  const std::string& filename);

    // The chosen audio stream of an opened file (stream information already
    // read), or null when it has no audio. With two or more audio streams
    // their formats and fallback references are read first; the references
    // come from the file itself, since FFmpeg does not expose them. Throws
    // MediaInspectionError, or the error of reading the file unchanged.
    static AVStream* audioTrack(AVFormatContext* asset, const std::string& filename);

    // The composition of an opened file (stream information already read):
    // with `includeVideo`, its single video track (any other count throws
    // MediaInspectionError(filename, oneVideoTrackReason)) and the chosen
    // audio track, both over [0, file duration); without it, the chosen audio
    // track over its own range.
    static Composition composition(AVFormatContext* asset, const std::string& filename, bool includeVideo);

    // Helpers shared with the cut composition and the renderer.

    // The file's video tracks in stream order (cover art does not count).
    static std::vector<AVStream*> videoTracks(AVFormatContext* asset);
    // The asset's duration in microseconds: the container's own (the movie
    // header's for QuickTime), else the latest end of any stream.
    static int64_t durationUS(const AVFormatContext* asset);
    // The track's display matrix as stored (nine 16.16/2.30 fixed-point
    // numbers, row by row); identity when the file states none.
    static std::array<int32_t, 9> displayMatrix(const AVStream* stream);

    // Opens a local file and gives its composition with video, for playing a
    // source clip whole. Throws MediaInspectionError (FFmpeg's refusal to
    // open the file becomes its reason) or CancellationError.
    static Composition playbackItem(const std::filesystem::path& file, std::stop_token stop = {});
};

} // namespace morvane

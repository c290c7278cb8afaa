/*
 * Snaps a requested utterance range to the nearest video sample edges of a source clip, and checks
 * the file against what was stored before and after the work. `snap` refuses bad ranges and
 * compares a first inspection with the stored fingerprint and metadata. It then reads packet times
 * of the single video track without decoding and picks the nearest edges within the original
 * range. When the clip has an audio track, it reopens the file and decodes the audio at the stored
 * rate to prove it runs without gaps over the original range and holds a sample at each snapped
 * edge. A second inspection must equal the first, and failures are reported as
 * `UtteranceBoundaryError` cases.
 */
#include "MorvaneMedia/Boundary/AVFoundationBoundaryClient.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Boundary/BoundaryMediaReads.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"
#include "MorvaneMedia/Layer/MediaTime.h"

#include <cmath>
#include <limits>
#include <set>

namespace morvane {

namespace {

using Case = UtteranceBoundaryError::Case;

[[noreturn]] void fail(Case kase) { throw UtteranceBoundaryError(kase); }

// Absolute difference, used for both the edge choice and the audio gap check.
int64_t distance(int64_t a, int64_t b) {
    // Both lie inside one clip's range, so the difference fits.
    return a > b ? a - b : b - a;
}

// Every video sample's start and end, read from the packets without
// decoding them.
std::vector<int64_t> frameTimes(MediaInput& input, const AVStream* video,
                                BlockingOperationCancellation& cancellation) {
    // A set sorts and merges times, so a frame ending where the next begins contributes one value.
    std::set<int64_t> times;
    const PacketPtr packet = makePacket();
    for (;;) {
        cancellation.checkCancellation();
        const int read = input.readPacket(packet.get());
        // End of file ends the scan; any other read error goes through `boundaryReadFailed`.
        if (read == AVERROR_EOF) break;
        if (read < 0) boundaryReadFailed(cancellation);
        const bool ours = packet->stream_index == video->index;
        const bool discarded = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
        const int64_t pts = packet->pts;
        const int64_t duration = packet->duration;
        // The fields are copied out first so the packet can be reused on the next read.
        av_packet_unref(packet.get());
        if (!ours || discarded) continue;
        int64_t endTicks = 0;
        // A packet with no time, a non-positive duration, or an end that overflows 64 bits makes
        // the media invalid.
        if (pts == AV_NOPTS_VALUE || duration <= 0 || __builtin_add_overflow(pts, duration, &endTicks)) {
            fail(Case::invalidMedia);
        }
        const int64_t start = rescaleToMicroseconds(pts, video->time_base);
        const int64_t end = rescaleToMicroseconds(endTicks, video->time_base);
        if (start < 0 || end < 0 || start == std::numeric_limits<int64_t>::max() ||
            end == std::numeric_limits<int64_t>::max()) {
            fail(Case::invalidMedia);
        }
        times.insert(start);
        times.insert(end);
    }
    return {times.begin(), times.end()};
}

// The decoded audio must run without gaps over `range` at `rate` and hold a
// sample at each boundary.
void validateAudio(MediaInput& input, AVStream* audio, const SourceMediaRange& range,
                   const std::vector<int64_t>& boundaries, int64_t rate,
                   BlockingOperationCancellation& cancellation) {
    if (!audio) return;
    // Upper bound because the reader takes the rate as an int.
    if (rate < 1 || rate > std::numeric_limits<int32_t>::max()) fail(Case::invalidMedia);
    // One sample period in microseconds, rounded up, plus one; for example, at 48,000 Hz this is
    // 21 + 1 = 22 µs.
    const int64_t tolerance = static_cast<int64_t>(std::ceil(1'000'000.0 / static_cast<double>(rate))) + 1;
    const double r = static_cast<double>(rate);

    std::optional<int64_t> firstStart;
    std::optional<int64_t> previousEnd;
    std::set<int64_t> accepted;
    try {
        // Mono float at the stored rate, decoded only to learn block times and lengths.
        DecodedAudioReader reader(input, audio, AV_SAMPLE_FMT_FLT, static_cast<int>(rate), 1);
        DecodedAudioReader::Block block;
        for (;;) {
            cancellation.checkCancellation();
            if (!reader.next(block)) break;
            if (block.frames < 1) continue;
            // The stream's own rate must equal the stored rate, so block times are not shifted by
            // resampling.
            if (block.sourceSampleRate != rate) fail(Case::invalidMedia);
            if (!block.presentationSeconds) fail(Case::invalidMedia);
            const double p = *block.presentationSeconds;
            const double e = p + static_cast<double>(block.frames) / r;
            const auto startUS = microsecondsFromSeconds(p);
            const auto endUS = microsecondsFromSeconds(e);
            if (!startUS || !endUS || *startUS < 0 || *endUS < 0) fail(Case::invalidMedia);
            // Blocks wholly outside the range are skipped; touching an edge counts as inside.
            if (!(*endUS >= range.startUS && *startUS <= range.endUS)) continue;
            // Consecutive in-range blocks must meet within the tolerance in either direction.
            if (previousEnd && distance(*startUS, *previousEnd) > tolerance) fail(Case::invalidMedia);
            // Each boundary inside the block must lie within one sample of a sample instant. For
            // example, with p = 1.0 s at 48,000 Hz, boundary 1,000,010 µs gives n = round(0.48) =
            // 0 and s = 1.0. The 10 µs miss is within about 21.8 µs, so it is accepted.
            for (const int64_t b : boundaries) {
                if (b < *startUS || b > *endUS) continue;
                const double seconds = static_cast<double>(b) / 1'000'000.0;
                const double n = std::round((seconds - p) * r);
                const double s = p + n / r;
                if (s >= p - 1 / r && s <= e + 1 / r && std::fabs(s - seconds) <= 1 / r + 0.000001) {
                    accepted.insert(b);
                } else {
                    fail(Case::invalidMedia);
                }
            }
            if (!firstStart) firstStart = *startUS;
            previousEnd = *endUS;
        }
        // After the loop the reader must report itself finished; otherwise the audio is invalid.
        if (!reader.isFinished()) fail(Case::invalidMedia);
    } catch (const FFmpegError&) {
        boundaryReadFailed(cancellation);
    }
    // The in-range audio must start at or before the range's start and end at or after its end,
    // and every boundary must have been accepted.
    if (!firstStart || *firstStart > range.startUS || *previousEnd < range.endUS ||
        accepted != std::set<int64_t>(boundaries.begin(), boundaries.end())) {
        fail(Case::invalidMedia);
    }
}

// Opens the file a second time and runs the audio check on stream `index`.
void auditAudio(const std::filesystem::path& path, int index, const SourceMediaRange& range,
                const std::vector<int64_t>& boundaries, int64_t rate, std::stop_token stop,
                BlockingOperationCancellation& cancellation) {
    // A fresh input, separate from any other input open on the same file, so this decode starts
    // from the beginning of the file.
    MediaInput input = openBoundaryInput(path, stop);
    const ReaderRegistration registration(cancellation, input.reader());
    if (index < 0 || index >= static_cast<int>(input->nb_streams)) fail(Case::invalidMedia);
    validateAudio(input, input->streams[index], range, boundaries, rate, cancellation);
}

} // namespace

void AVFoundationBoundaryClient::requireFrameCoverage(const std::vector<int64_t>& frames,
                                                      const SourceMediaRange& original, const std::string& filename) {
    // Covered when the first frame time is at or before the start and the last is at or after the
    // end. The message reports -1 for both when there are no frames.
    if (!frames.empty() && frames.front() <= original.startUS && original.endUS <= frames.back()) return;
    const int64_t firstFrame = frames.empty() ? -1 : frames.front();
    const int64_t lastFrame = frames.empty() ? -1 : frames.back();
    throw MediaInspectionError(filename, "The original utterance is outside video sample coverage (" +
                                             std::to_string(firstFrame) + "\xE2\x80\xA6" +
                                             std::to_string(lastFrame) + " \xC2\xB5s).");
}

// Opens the file once to find the audio track. It returns with no check when there is none, and
// requires a stored audio format before decoding in a second input.
void AVFoundationBoundaryClient::checkAudio(const std::filesystem::path& file, const SourceClipMetadata& stored,
                                            const SourceMediaRange& range, const std::vector<int64_t>& boundaries,
                                            std::stop_token stop) {
    MediaInput input = openBoundaryInput(file, stop);
    AVStream* const audio = AVFoundationMediaSelection::audioTrack(input.get(), lastPathComponent(file));
    if (!audio) return;
    if (!stored.audioFormat) fail(Case::invalidMedia);
    const int index = audio->index;
    AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        auditAudio(file, index, range, boundaries, stored.audioFormat->sampleRateHZ, stop, cancellation);
    });
}

SourceMediaRange AVFoundationBoundaryClient::nearestEdges(const std::vector<int64_t>& frames,
                                                          const SourceMediaRange& original,
                                                          const SourceMediaRange& requested) {
    // Candidates are the frame times inside the original range, inclusive, plus the original's own
    // edges, so a choice always exists.
    std::vector<int64_t> candidates;
    for (const int64_t time : frames) {
        if (time >= original.startUS && time <= original.endUS) candidates.push_back(time);
    }
    candidates.push_back(original.startUS);
    candidates.push_back(original.endUS);
    std::optional<int64_t> start;
    std::optional<int64_t> end;
    // Each edge is chosen on its own: the start takes ties to the earlier time and the end to the
    // later. For example, with frames 0, 40,000 and 80,000, original 10,000–90,000 and requested
    // 30,000–60,000, the start is 40,000. The end ties between 40,000 and 80,000 at 20,000 away,
    // so it takes 80,000.
    for (const int64_t candidate : candidates) {
        const int64_t toStart = distance(candidate, requested.startUS);
        if (!start || toStart < distance(*start, requested.startUS) ||
            (toStart == distance(*start, requested.startUS) && candidate < *start)) {
            start = candidate;
        }
        const int64_t toEnd = distance(candidate, requested.endUS);
        if (!end || toEnd < distance(*end, requested.endUS) ||
            (toEnd == distance(*end, requested.endUS) && candidate > *end)) {
            end = candidate;
        }
    }
    return SourceMediaRange{original.sourceClipID, *start, *end};
}

SourceMediaRange AVFoundationBoundaryClient::snap(const SequenceMember& source, const SourceMediaRange& original,
                                                  const SourceMediaRange& requested) {
    silenceFFmpegLogging();
    // The request must fit inside the original range, the original must fit the clip's duration,
    // and the clip must be included and have a local path.
    if (!source.isIncluded || original.sourceClipID != source.source.id ||
        requested.sourceClipID != original.sourceClipID || requested.startUS < original.startUS ||
        requested.endUS > original.endUS || source.source.metadata.durationUS < original.endUS ||
        !source.location.localPathHint) {
        fail(Case::invalidBoundary);
    }
    const std::stop_token stop = TaskContext::stopToken();
    const std::filesystem::path path(*source.location.localPathHint);
    const std::string filename = lastPathComponent(path);

    // The file must still match what was stored, by fingerprint, algorithm and metadata, and must
    // be compatible.
    const SourceClipImport first = AVFoundationMediaInspector().inspect(Location::file(path), stop);
    if (first.fingerprint != source.source.fingerprint ||
        first.fingerprintAlgorithm != source.source.fingerprintAlgorithm ||
        !source.source.metadata.isConsistent(first.metadata) || !first.compatibility) {
        fail(Case::sourceChanged);
    }

    MediaInput input = openBoundaryInput(path, stop);
    const std::vector<AVStream*> videos = AVFoundationMediaSelection::videoTracks(input.get());
    if (videos.size() != 1) fail(Case::invalidMedia);
    AVStream* const video = videos.front();
    AVStream* const audio = AVFoundationMediaSelection::audioTrack(input.get(), filename);

    const SourceMediaRange snapped =
        AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
            std::vector<int64_t> frames;
            {
                const ReaderRegistration registration(cancellation, input.reader());
                for (unsigned i = 0; i < input->nb_streams; ++i) {
                    // Every stream except the video is discarded, so the scan reads only video
                    // packets; `frameTimes` still filters by stream index.
                    input->streams[i]->discard = input->streams[i] == video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
                }
                frames = frameTimes(input, video, cancellation);
            }
            requireFrameCoverage(frames, original, filename);
            const SourceMediaRange range = nearestEdges(frames, original, requested);
            if (range.startUS < 0 || range.startUS >= range.endUS) fail(Case::invalidBoundary);
            if (audio) {
                if (!source.source.metadata.audioFormat) fail(Case::invalidMedia);
                // The audio must cover the whole original range, with the snapped edges as the
                // boundaries to hit.
                auditAudio(path, audio->index, original, {range.startUS, range.endUS},
                           source.source.metadata.audioFormat->sampleRateHZ, stop, cancellation);
            }
            return range;
        });

    // The optional callback runs right before the second inspection.
    if (beforeSecondInspection_) beforeSecondInspection_(path);
    const SourceClipImport second = AVFoundationMediaInspector().inspect(Location::file(path), stop);
    // Any change between the two inspections means the file changed during the work.
    if (second.fingerprint != first.fingerprint || !(second.metadata == first.metadata)) fail(Case::sourceChanged);
    return snapped;
}

} // namespace morvane

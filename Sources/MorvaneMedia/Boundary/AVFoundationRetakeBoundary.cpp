/*
 * Checks one proposed retake cut on the clip's own audio and video. `validate` takes the steps in
 * a fixed order: it inspects the file and compares it with the recorded clip, then has `pcm`
 * decode a 16 kHz mono excerpt around each proposed edge. Each edge moves to a nearby quiet point,
 * or keeps the proposal when the word envelope sits well inside. Both edges are snapped to video
 * frames through `AVFoundationBoundaryClient`, `quiet` retests them on the same excerpts, and the
 * file is inspected again. A refusal comes back as evidence without cut points, while a changed
 * file throws.
 */
#include "MorvaneMedia/Boundary/AVFoundationRetakeBoundary.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneMedia/Audio/AVFoundationMediaSelection.h"
#include "MorvaneMedia/Audio/DecodedAudioReader.h"
#include "MorvaneMedia/Boundary/AVFoundationBoundaryClient.h"
#include "MorvaneMedia/Boundary/BoundaryMediaReads.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Layer/FFmpegError.h"
#include "MorvaneMedia/Layer/MediaInput.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvane {

namespace {

// Samples per second of every excerpt; the 0.016 factor below is this rate per microsecond (16,000
// / 1,000,000).
constexpr int64_t kRate = 16'000;
// An excerpt spans at most 1.2 s around its center, that is 19,200 samples.
constexpr int64_t kExcerptHalfWidthUS = 600'000;
// Bounds both the refinement search around each proposed edge and how far a snapped edge may end
// up from the proposal.
constexpr int64_t kGuardUS = 250'000;
constexpr int64_t kFinalGuardMS = 80;
// The word envelope must lie at least this far inside both proposed edges before the proposal may
// stand in for a missing refined edge.
constexpr int64_t kAlignmentMarginUS = 60'000;
// Margin the words must keep inside a snapped edge that is not itself quiet.
constexpr int64_t kWordMarginUS = 40'000;

// The final audio test at one clip time.
bool quiet(int64_t time, const AVFoundationRetakeBoundary::Excerpt& excerpt) {
    // Clip time to sample index: 300,000 µs after the excerpt start gives 300,000 × 0.016 = index
    // 4,800.
    const double position = static_cast<double>(time - excerpt.start) * 0.016;
    // A non-finite position, or one llround cannot return as an int64, counts as not quiet.
    if (!std::isfinite(position) || std::fabs(position) >= 9.2e18) return false;
    const int64_t index = std::llround(position);
    // Passes on either the plain quiet test or the low-activity test, whose threshold comes from
    // this excerpt's own samples.
    return RetakeQuietGuard::isQuiet(excerpt.samples, index, kRate, kFinalGuardMS) ||
           RetakeQuietGuard::isLowActivity(excerpt.samples, index, kRate,
                                           RetakeQuietGuard::lowActivityThreshold(excerpt.samples, kRate),
                                           kFinalGuardMS);
}

} // namespace

// Opens the file anew on each call, so the two excerpts of one validation are separate reads.
AVFoundationRetakeBoundary::Excerpt AVFoundationRetakeBoundary::pcm(const std::filesystem::path& file,
                                                                    int64_t centerUS, int64_t durationUS,
                                                                    std::stop_token stop) {
    MediaInput input = openBoundaryInput(file, stop);
    AVStream* const audio = AVFoundationMediaSelection::audioTrack(input.get(), lastPathComponent(file));
    if (!audio) throw UtteranceBoundaryError(UtteranceBoundaryError::Case::invalidMedia);
    // The window is clipped to the clip: with center 200 ms, a = 0 and b = 800 ms.
    const int64_t a = std::max<int64_t>(0, centerUS - kExcerptHalfWidthUS);
    const int64_t b = std::min(centerUS + kExcerptHalfWidthUS, durationUS);

    return AVFoundationMediaInspector::runBlocking(stop, [&](BlockingOperationCancellation& cancellation) {
        const ReaderRegistration registration(cancellation, input.reader());
        // Sample count, rounded up: a = 0 and b = 800,000 give 12,800. The count is zero when the
        // window is empty, and the slots start as NaN so undelivered samples stay visible.
        const double span = b > a ? std::ceil(static_cast<double>(b - a) * 0.016) : 0.0;
        Excerpt excerpt{a, std::vector<float>(static_cast<size_t>(span), std::numeric_limits<float>::quiet_NaN())};
        const int64_t length = static_cast<int64_t>(excerpt.samples.size());
        const double startSeconds = static_cast<double>(a) / 1'000'000.0;
        const double endSeconds = static_cast<double>(b) / 1'000'000.0;
        try {
            DecodedAudioReader reader(input, audio, AV_SAMPLE_FMT_FLT, static_cast<int>(kRate), 1);
            // A seek can land before `a`; such blocks get negative offsets, and their early
            // samples are dropped below.
            reader.seek(a);
            DecodedAudioReader::Block block;
            std::optional<int64_t> next;
            for (;;) {
                cancellation.checkCancellation();
                if (!reader.next(block)) break;
                int64_t offset = 0;
                if (block.presentationSeconds) {
                    // Each block is placed at its own time.
                    if (!std::isfinite(*block.presentationSeconds)) boundaryReadFailed(cancellation);
                    if (*block.presentationSeconds > endSeconds) break;
                    // A block at 0.5 s with `a` at 0.2 s starts at (0.5 − 0.2) × 16,000 = index
                    // 4,800.
                    offset = std::llround((*block.presentationSeconds - startSeconds) * static_cast<double>(kRate));
                } else if (next) {
                    // Flushed samples continue the block before them.
                    offset = *next;
                } else {
                    // A block with no time, before any timed block, has no known place and is
                    // skipped.
                    continue;
                }
                const auto* samples = reinterpret_cast<const float*>(block.planes[0]);
                for (int k = 0; k < block.frames; ++k) {
                    const int64_t index = offset + k;
                    // Samples outside the window are dropped, and a later overlapping block
                    // overwrites earlier values.
                    if (index >= 0 && index < length) excerpt.samples[static_cast<size_t>(index)] = samples[k];
                }
                next = offset + block.frames;
            }
        } catch (const FFmpegError&) {
            boundaryReadFailed(cancellation);
        }
        return excerpt;
    });
}

RetakeBoundaryEvidence AVFoundationRetakeBoundary::validate(
    const SequenceMember& source, const SourceMediaRange& proposed, int64_t lowerUS, int64_t upperUS,
    const std::optional<std::pair<int64_t, int64_t>>& wordEnvelope) const {
    const auto evidence = [&](std::optional<int64_t> start, std::optional<int64_t> end, std::string reason) {
        return RetakeBoundaryEvidence(source.source.id.rawValue, source.source.fingerprint, proposed.startUS,
                                      proposed.endUS, start, end, std::move(reason));
    };
    // Refused before any file is touched: no local path, a proposal outside [lowerUS, upperUS] or
    // for another clip, a negative lower bound, or an upper bound past the recorded duration.
    if (!source.location.localPathHint || proposed.startUS < lowerUS || proposed.endUS > upperUS ||
        proposed.sourceClipID != source.source.id || lowerUS < 0 || source.source.metadata.durationUS < upperUS) {
        return evidence(std::nullopt, std::nullopt, RetakeBoundaryEvidence::invalidBoundsReason);
    }
    const std::stop_token stop = TaskContext::stopToken();
    const std::filesystem::path path(*source.location.localPathHint);

    // The first inspection must match the recorded fingerprint and have consistent metadata.
    const SourceClipImport first = AVFoundationMediaInspector().inspect(Location::file(path), stop);
    if (first.fingerprint != source.source.fingerprint || !source.source.metadata.isConsistent(first.metadata)) {
        throw UtteranceBoundaryError(UtteranceBoundaryError::Case::sourceChanged);
    }

    const int64_t duration = source.source.metadata.durationUS;
    const Excerpt startExcerpt = pcm(path, proposed.startUS, duration, stop);
    const Excerpt endExcerpt = pcm(path, proposed.endUS, duration, stop);

    // The start searches from lowerUS up to the earlier of end − 1 and start + 250 ms. Start
    // 1,000,000 with end 1,100,000 caps the search at 1,099,999.
    const std::optional<int64_t> refinedStart =
        RetakeQuietGuard::nearest(startExcerpt.samples, kRate, startExcerpt.start, proposed.startUS, lowerUS,
                                  std::min(proposed.endUS - 1, proposed.startUS + kGuardUS));
    const std::optional<int64_t> refinedEnd =
        RetakeQuietGuard::nearest(endExcerpt.samples, kRate, endExcerpt.start, proposed.endUS,
                                  std::max(proposed.startUS + 1, proposed.endUS - kGuardUS), upperUS);

    // Aligned only when an envelope exists and both of its ends lie 60 ms inside the proposal.
    const bool aligned = wordEnvelope && wordEnvelope->first >= proposed.startUS + kAlignmentMarginUS &&
                         wordEnvelope->second <= proposed.endUS - kAlignmentMarginUS;
    // Without a quiet point, an edge keeps its proposed time only when aligned.
    const std::optional<int64_t> start = refinedStart ? refinedStart : (aligned ? std::optional(proposed.startUS) : std::nullopt);
    const std::optional<int64_t> end = refinedEnd ? refinedEnd : (aligned ? std::optional(proposed.endUS) : std::nullopt);
    if (!start || !end || *start < 0 || *start >= *end || lowerUS >= upperUS) {
        return evidence(std::nullopt, std::nullopt, RetakeBoundaryEvidence::uncertainReason);
    }

    // Snaps within the whole allowed window, passed as the original range; the client's errors
    // propagate.
    const SourceMediaRange snapped = AVFoundationBoundaryClient().snap(
        source, SourceMediaRange{proposed.sourceClipID, lowerUS, upperUS},
        SourceMediaRange{proposed.sourceClipID, *start, *end});
    const int64_t S = snapped.startUS;
    const int64_t E = snapped.endUS;
    const bool startQuiet = quiet(S, startExcerpt);
    const bool endQuiet = quiet(E, endExcerpt);
    // A snapped edge passes when it is quiet, or when aligned and the words still start 40 ms
    // after it.
    const bool startPasses = startQuiet || (aligned && wordEnvelope->first >= S + kWordMarginUS);
    const bool endPasses = endQuiet || (aligned && wordEnvelope->second <= E - kWordMarginUS);
    // Proposed start 1,000,000 snapped to 1,260,000 moves 260 ms, which exceeds the 250 ms guard,
    // so the snapping reason is returned.
    if (std::llabs(S - proposed.startUS) > kGuardUS || std::llabs(E - proposed.endUS) > kGuardUS || !startPasses ||
        !endPasses) {
        return evidence(std::nullopt, std::nullopt, RetakeBoundaryEvidence::snappingReason(S, E));
    }

    if (beforeSecondInspection_) beforeSecondInspection_(path);
    const SourceClipImport second = AVFoundationMediaInspector().inspect(Location::file(path), stop);
    // The second inspection must equal the first exactly, which is stricter than the consistency
    // check made against the record.
    if (second.fingerprint != first.fingerprint || !(second.metadata == first.metadata)) {
        throw UtteranceBoundaryError(UtteranceBoundaryError::Case::sourceChanged);
    }
    // The refinement basis only when both snapped edges are quiet; otherwise the result rests on
    // alignment.
    const bool refined = startQuiet && endQuiet;
    return evidence(S, E, RetakeBoundaryEvidence::acceptedReason(refined ? RetakeBoundaryEvidence::refinementBasis
                                                                         : RetakeBoundaryEvidence::alignedBasis));
}

} // namespace morvane

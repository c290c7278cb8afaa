/*
 * Places each stretch of the final recording within one of several source recordings by comparing
 * audio feature frames. The final is cut into cells of five frames. For each cell, the centre
 * frame collects up to 32 best-matching source frames as seeds. Each seed is tried at every
 * supported rate against up to 25 frames of context, and the best alignment gives the cell's
 * source span, score and margin over the best distinct rival. The cells then pass through rate
 * consensus; zero-length cells are dropped, contiguous compatible cells are merged, and an
 * unmatched tail extends the result to the final's duration.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Reference/ReferenceRateConsensus.h"
#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace morvane::ReferenceMatcher {

namespace {

// One trial alignment. source indexes sources, frame is the seed's source frame, and offset is in
// frames, so that final frame i maps to round(rate * i) + offset.
struct Candidate {
    size_t source = 0;
    int64_t frame = 0;
    float score = 0;
    double rate = 1.0;
    int64_t offset = 0;
};

constexpr int64_t cellFrames = 5;
constexpr size_t seedLimit = 32;
constexpr int64_t context = 12;
constexpr int minimumContext = 4;
constexpr int64_t distinctFrames = 4;

[[noreturn]] void invalidFeatures() { throw ReferenceError(ReferenceError::Case::invalidFeatures); }

int64_t checkedAdd(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) invalidFeatures();
    return result;
}

int64_t checkedMultiply(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) invalidFeatures();
    return result;
}

// Highest score first; the sort is stable, so equal scores keep the order in which they were
// found.
void sortByScore(std::vector<Candidate>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
}

ReferenceMatch unmatched(int64_t startUS, int64_t endUS, float score, float margin) {
    ReferenceMatch segment;
    segment.finalStartUS = startUS;
    segment.finalEndUS = endUS;
    segment.audioScore = score;
    segment.margin = margin;
    segment.status = ReferenceMatch::Status::unmatched;
    return segment;
}

// Segments merge only when they share status, source and rate and touch in final time. Placed
// segments must also meet exactly in source time. Unmatched segments have neither a source end nor
// a source start, so they merge on the first three conditions alone.
bool mergeable(const ReferenceMatch& last, const ReferenceMatch& next) {
    if (last.status != next.status || last.sourceID != next.sourceID || last.playbackRate != next.playbackRate ||
        last.finalEndUS != next.finalStartUS) {
        return false;
    }
    return (!last.sourceEndUS && !next.sourceStartUS) || (last.sourceEndUS && last.sourceEndUS == next.sourceStartUS);
}

} // namespace

// Uses exact equality with the supported list, so a rate that is merely close to one of them is
// rejected.
bool isSupportedRate(double rate) {
    return std::find(supportedRates.begin(), supportedRates.end(), rate) != supportedRates.end();
}

// A margin below 0.06 means the runner-up was too close to the best to call.
ReferenceMatch::Status audioStatus(float margin) {
    return margin < 0.06f ? ReferenceMatch::Status::ambiguous : ReferenceMatch::Status::audioProposal;
}

std::vector<ReferenceMatch> match(const ReferenceFeatures& final, const std::vector<ReferenceFeatures>& sources) {
    std::unordered_set<std::string> ids;
    for (const auto& source : sources) {
        // Duplicate source ids throw, as do sources whose hop or band count differs from the
        // final's.
        if (!ids.insert(source.id()).second) invalidFeatures();
    }
    for (const auto& source : sources) {
        if (source.hopUS() != final.hopUS() || source.bandCount() != final.bandCount()) invalidFeatures();
    }

    const int64_t hop = final.hopUS();
    const auto frameCount = static_cast<int64_t>(final.frameCount());
    std::vector<ReferenceMatch> cells;
    std::vector<Candidate> seeds;
    std::vector<Candidate> candidates;
    for (int64_t g = 0; g < frameCount; g += cellFrames) {
        TaskContext::checkCancellation();
        // The cell's centre frame, clamped for a short last cell: with 12 frames, the cell at g =
        // 10 uses frame 11.
        const int64_t c = std::min(g + 2, frameCount - 1);
        const auto centre = final.frame(static_cast<size_t>(c));

        seeds.clear();
        // Starts below any similarity of unit-length frames. Once 33 seeds have been seen, the
        // lowest is dropped and the threshold rises to the 32nd best score, so later seeds must
        // beat it.
        float threshold = -2.0f;
        for (size_t s = 0; s < sources.size(); ++s) {
            const auto& source = sources[s];
            for (size_t j = 0; j < source.frameCount(); ++j) {
                float similarity = referenceSimilarity(centre, source.frame(j));
                if (similarity > threshold && similarity > 0.5f) {
                    seeds.push_back({s, static_cast<int64_t>(j), similarity, 1.0, 0});
                    if (seeds.size() == seedLimit + 1) {
                        sortByScore(seeds);
                        seeds.pop_back();
                        threshold = seeds.back().score;
                    }
                }
            }
        }

        candidates.clear();
        for (const auto& seed : seeds) {
            const auto& source = sources[seed.source];
            const auto sourceFrames = static_cast<int64_t>(source.frameCount());
            for (double rate : supportedRates) {
                // Chosen so the centre frame lands on the seed. For example, seed frame 100 at c =
                // 2 and rate 1.0 gives offset 98, mapping final frames 0 to 14 onto source frames
                // 98 to 112.
                const int64_t offset =
                    referenceRound(static_cast<double>(seed.frame) - rate * static_cast<double>(c));
                float sum = 0;
                int count = 0;
                for (int64_t i = c - context; i <= c + context; ++i) {
                    if (i < 0 || i >= frameCount) continue;
                    int64_t sourceFrame = referenceRound(rate * static_cast<double>(i)) + offset;
                    if (sourceFrame < 0 || sourceFrame >= sourceFrames) continue;
                    sum += referenceSimilarity(final.frame(static_cast<size_t>(i)),
                                               source.frame(static_cast<size_t>(sourceFrame)));
                    ++count;
                }
                // Alignments with fewer than four frame pairs inside both recordings are not kept.
                if (count >= minimumContext) {
                    candidates.push_back({seed.source, seed.frame, sum / static_cast<float>(count), rate, offset});
                }
            }
        }

        const int64_t startUS = g * hop; // g < frameCount <= durationUS / hop + 1, so this fits
        int64_t endUS = 0;
        // A cell end that overflows, or passes the final's duration, is clamped to the duration.
        if (__builtin_mul_overflow(g + cellFrames, hop, &endUS) || endUS > final.durationUS()) {
            endUS = final.durationUS();
        }
        if (candidates.empty()) {
            cells.push_back(unmatched(startUS, endUS, 0, 0));
            continue;
        }
        sortByScore(candidates);
        const Candidate& best = candidates.front();
        float runner = 0;
        // The runner-up is the best candidate from another source, or from a seed more than four
        // frames from the best seed. Other rates of the same seed do not count. With no such
        // candidate, the runner is 0 and the margin equals the best score.
        for (const auto& candidate : candidates) {
            if (candidate.source != best.source || std::llabs(candidate.frame - best.frame) > distinctFrames) {
                runner = candidate.score;
                break;
            }
        }
        const float margin = best.score - runner;
        // Written as a negation so that a NaN score also leaves the cell unmatched.
        if (!(best.score >= 0.8f)) {
            cells.push_back(unmatched(startUS, endUS, best.score, margin));
            continue;
        }
        const auto& source = sources[best.source];
        // The source start is the cell start scaled by the rate, plus the offset in microseconds;
        // overflow throws. A span reaching outside the source leaves the cell unmatched.
        const int64_t sourceStart = checkedAdd(referenceRound(static_cast<double>(startUS) * best.rate),
                                               checkedMultiply(best.offset, hop));
        const int64_t sourceEnd =
            checkedAdd(sourceStart, referenceRound(static_cast<double>(endUS - startUS) * best.rate));
        if (sourceStart < 0 || sourceEnd > source.durationUS()) {
            cells.push_back(unmatched(startUS, endUS, best.score, margin));
            continue;
        }
        ReferenceMatch placed;
        placed.finalStartUS = startUS;
        placed.finalEndUS = endUS;
        placed.sourceID = source.id();
        placed.sourceStartUS = sourceStart;
        placed.sourceEndUS = sourceEnd;
        placed.audioScore = best.score;
        placed.margin = margin;
        placed.status = audioStatus(margin);
        placed.playbackRate = best.rate;
        cells.push_back(std::move(placed));
    }

    // Consensus returns one segment per cell in order, so the merge below still walks final time
    // in sequence.
    auto settled = ReferenceRateConsensus::stabilize(cells, final, sources);

    std::vector<ReferenceMatch> result;
    for (auto& segment : settled) {
        // A cell that starts exactly at the end covers no time; kept, it
        // would make the result impossible to report.
        if (segment.finalEndUS == segment.finalStartUS) continue;
        if (!result.empty() && mergeable(result.back(), segment)) {
            auto& last = result.back();
            last.finalEndUS = segment.finalEndUS;
            last.sourceEndUS = segment.sourceEndUS;
            // A merged segment keeps the weaker score and margin of its parts.
            last.audioScore = std::min(last.audioScore, segment.audioScore);
            last.margin = std::min(last.margin, segment.margin);
        } else {
            result.push_back(std::move(segment));
        }
    }
    // Covers whatever the last kept segment leaves before the duration, or the whole duration if
    // nothing was kept.
    const int64_t covered = result.empty() ? 0 : result.back().finalEndUS;
    if (covered < final.durationUS()) result.push_back(unmatched(covered, final.durationUS(), 0, 0));
    return result;
}

} // namespace morvane::ReferenceMatcher

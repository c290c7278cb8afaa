/*
 * Screens and confirms an audio placement of a final-cut segment against source recordings, in two
 * steps. `candidates` checks a proposal. It then slides along every source's hop grid looking for
 * other placements of the same rate-scaled length whose nine sampled audio rows all resemble the
 * final's. It returns the proposal first, then the distinct alternatives, with at most
 * maximumCandidates matches in all. The caller loads nine frames per match in that same order and
 * passes them to `resolve`. `resolve` ranks the matches by mean frame distance and promotes the
 * best only when the search was complete, the final shot moves, and the best is close and clearly
 * ahead of the runner-up.
 */
#include "MorvaneCore/Reference/ReferenceVisualResolver.h"

#include "MorvaneCore/Concurrency/TaskContext.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace morvane::ReferenceVisualResolver {

namespace {

// Every rejection in this file goes through this helper, so callers see the single invalidFeatures
// case whichever check failed.
[[noreturn]] void invalidFeatures() { throw ReferenceError(ReferenceError::Case::invalidFeatures); }

// The shortest final segment that may be searched, 2 s.
constexpr int64_t minimumSpanUS = 2'000'000;
// A start counts as a duplicate when its gap to a kept match is below 250,001 µs, so a gap of
// exactly 250 ms is still a duplicate.
constexpr int64_t duplicateDistanceUS = 250'001;

} // namespace

// Rejects a frame that is not exactly 256 values, or that holds a NaN, an infinity or a value
// outside [0, 1]; an empty frame fails the size test.
bool validFrame(const ReferenceFrame& frame) {
    if (frame.size() != 256) return false;
    return std::all_of(frame.begin(), frame.end(),
                       [](float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; });
}

// Exactly nine frames, one per sample time, each passing validFrame.
bool valid(const ReferenceFrameSet& frames) {
    return frames.size() == 9 && std::all_of(frames.begin(), frames.end(), validFrame);
}

double distance(std::span<const float> a, std::span<const float> b) {
    if (a.empty() || b.empty()) return 0;
    double sum = 0;
    size_t count = std::min(a.size(), b.size());
    for (size_t k = 0; k < count; ++k) sum += static_cast<double>(std::fabs(a[k] - b[k]));
    // 0.00390625 is 1/256, so two full frames differing by 0.25 at all 256 positions sum to 64 and
    // give 0.25. Shorter inputs are still divided by 256, so they give proportionally smaller
    // results.
    return sum * 0.00390625;
}

// Sample k lies at start + span·k/10, using integer division that truncates. For example, a
// segment from 2,000,000 to 4,000,005 µs has span 2,000,005; its first time is 2,000,000 + 200,000
// and its ninth is 2,000,000 + 1,800,004.
std::array<int64_t, 9> sampleTimes(const ReferenceMatch& match) {
    // The product comes first; in 128 bits it cannot overflow, and the
    // quotient lies between the segment's ends when they are ordered.
    const ReferenceWideInt span = static_cast<ReferenceWideInt>(match.finalEndUS) - match.finalStartUS;
    std::array<int64_t, 9> times{};
    for (int k = 1; k <= 9; ++k) {
        times[static_cast<size_t>(k - 1)] = static_cast<int64_t>(match.finalStartUS + span * k / 10);
    }
    return times;
}

ReferenceVisualSearch candidates(const ReferenceMatch& proposal, const ReferenceFeatures& final,
                                 const std::vector<ReferenceFeatures>& sources, int maximumCandidates) {
    // The cap must be 1 to 256, and it counts the proposal itself.
    if (maximumCandidates < 1 || maximumCandidates > 256) invalidFeatures();
    // The final segment must lie inside the final recording; its end may equal durationUS.
    if (proposal.finalStartUS < 0 || proposal.finalEndUS > final.durationUS()) invalidFeatures();
    // Only an unreviewed proposal whose timing is supported may be searched.
    if (proposal.review != ReferenceMatch::Review::unreviewed ||
        proposal.status == ReferenceMatch::Status::unsupportedTiming) {
        invalidFeatures();
    }
    // The proposal must name a source present in `sources`. Its source range must be non-empty,
    // start at or after 0 and end within that source.
    if (sources.empty() || !proposal.sourceID) invalidFeatures();
    auto own = std::find_if(sources.begin(), sources.end(),
                            [&](const ReferenceFeatures& source) { return source.id() == *proposal.sourceID; });
    if (own == sources.end()) invalidFeatures();
    if (!proposal.sourceStartUS || !proposal.sourceEndUS || *proposal.sourceStartUS < 0 ||
        *proposal.sourceEndUS <= *proposal.sourceStartUS || *proposal.sourceEndUS > own->durationUS()) {
        invalidFeatures();
    }
    // finalStartUS >= 0 and finalEndUS <= durationUS, so the span fits.
    const int64_t finalSpan = proposal.finalEndUS - proposal.finalStartUS;
    // Segments shorter than 2 s are rejected; a reversed segment gives a negative span and is
    // rejected here too.
    if (finalSpan < minimumSpanUS) invalidFeatures();
    if (!proposal.playbackRate || !ReferenceMatcher::isSupportedRate(*proposal.playbackRate)) invalidFeatures();
    const double rate = *proposal.playbackRate;
    const auto sourceSpan = static_cast<double>(*proposal.sourceEndUS - *proposal.sourceStartUS);
    // The source range must equal rate × final span to within 1 µs, and the negated comparison
    // also rejects a NaN difference. For example, rate 1.25 over a 4,000,000 µs final span needs a
    // source span of 5,000,000 ± 1.
    if (!(std::fabs(sourceSpan - rate * static_cast<double>(finalSpan)) <= 1.0)) invalidFeatures();
    std::unordered_set<std::string> ids;
    // All sources must share the final's hop and band count, because final rows and source rows
    // are compared position by position below.
    for (const auto& source : sources) {
        if (source.hopUS() != final.hopUS() || source.bandCount() != final.bandCount()) invalidFeatures();
    }
    // Source ids must be distinct, because the proposal and duplicates are recognised by id.
    for (const auto& source : sources) {
        if (!ids.insert(source.id()).second) invalidFeatures();
    }
    const auto times = sampleTimes(proposal);
    std::array<size_t, 9> finalRows{};
    for (size_t k = 0; k < times.size(); ++k) {
        // Times are non-negative here, so the division floors to the row that covers the time. A
        // sample at or past the final's last row makes the whole proposal unsearchable.
        int64_t row = times[k] / final.hopUS();
        if (row < 0 || row >= static_cast<int64_t>(final.frameCount())) invalidFeatures();
        finalRows[k] = static_cast<size_t>(row);
    }

    // Every candidate covers the proposal's rate-scaled length. Each of its samples sits at the
    // same rate-scaled offset from the candidate start, so the k-th source sample lines up with
    // the final's k-th sample.
    const int64_t expectedSpan = referenceRound(rate * static_cast<double>(finalSpan));
    std::array<int64_t, 9> sampleOffsets{};
    for (size_t k = 0; k < times.size(); ++k) {
        sampleOffsets[k] = referenceRound(rate * static_cast<double>(times[k] - proposal.finalStartUS));
    }

    ReferenceVisualSearch search;
    // The proposal is always element 0, so resolve pairs sourceImages[0] with it. It also takes
    // part in duplicate suppression, which keeps it from re-entering as a candidate.
    search.matches.push_back(proposal);
    for (const auto& source : sources) {
        const auto rows = static_cast<int64_t>(source.frameCount());
        const int64_t hop = source.hopUS();
        // Candidate starts are the row boundaries j × hop. The loop stops at the first start whose
        // end would pass the source's duration, or whose arithmetic overflows, since later starts
        // end later still.
        for (int64_t j = 0; j < rows; ++j) {
            // Cancellation is checked at row 0 and then every 256 rows of each source.
            if (j % 256 == 0) TaskContext::checkCancellation();
            int64_t start = 0;
            int64_t end = 0;
            if (__builtin_mul_overflow(j, hop, &start) || __builtin_add_overflow(start, expectedSpan, &end) ||
                end > source.durationUS()) {
                break;
            }
            float sum = 0;
            bool passed = true;
            for (size_t k = 0; k < times.size() && passed; ++k) {
                // The row covering the source time, found the way the final's
                // row is (by truncation): rounding here while truncating there
                // put the two rows a hop apart at every half-hop sample time,
                // so an exact repeat of the proposal failed its own audio test.
                int64_t sourceTime = 0;
                // An offset sum that overflows aborts the whole search with invalidFeatures rather
                // than skipping this start.
                if (__builtin_add_overflow(start, sampleOffsets[k], &sourceTime)) invalidFeatures();
                const int64_t row = sourceTime / hop;
                // A sample row beyond the source rejects only this start.
                if (row < 0 || row >= rows) {
                    passed = false;
                    break;
                }
                float score =
                    referenceSimilarity(final.frame(finalRows[k]), source.frame(static_cast<size_t>(row)));
                // A single sample below 0.6 rejects this start without scoring the remaining
                // samples.
                if (score < 0.6f) {
                    passed = false;
                    break;
                }
                sum += score;
            }
            if (!passed) continue;
            // The mean over all nine samples must reach 0.8. For example, eight samples at 0.85
            // and one at 0.6 give 7.4 / 9 ≈ 0.822 and pass.
            const float mean = sum / 9.0f;
            if (!(mean >= 0.8f)) continue;
            // The gap is taken in 128 bits so that subtracting two int64 times cannot overflow. A
            // match is a duplicate only on the same source.
            const bool duplicate = std::any_of(search.matches.begin(), search.matches.end(), [&](const ReferenceMatch& m) {
                if (m.sourceID != source.id()) return false;
                ReferenceWideInt gap = static_cast<ReferenceWideInt>(m.sourceStartUS.value_or(0)) - start;
                return (gap < 0 ? -gap : gap) < duplicateDistanceUS;
            });
            if (duplicate) continue;
            // A candidate copies the final range and rate from the proposal, carries its audio
            // mean as its score, and starts as ambiguous with zero margin.
            ReferenceMatch candidate;
            candidate.finalStartUS = proposal.finalStartUS;
            candidate.finalEndUS = proposal.finalEndUS;
            candidate.sourceID = source.id();
            candidate.sourceStartUS = start;
            candidate.sourceEndUS = end;
            candidate.audioScore = mean;
            candidate.margin = 0;
            candidate.status = ReferenceMatch::Status::ambiguous;
            candidate.playbackRate = proposal.playbackRate;
            search.matches.push_back(std::move(candidate));
            // Going past the cap trims the list back and reports an incomplete search, which later
            // blocks corroboration. For example, with a cap of 3 the match that would be the
            // fourth entry is dropped and the search stops.
            if (search.matches.size() > static_cast<size_t>(maximumCandidates)) {
                search.matches.resize(static_cast<size_t>(maximumCandidates));
                search.complete = false;
                return search;
            }
        }
    }
    // Only reaching the end of every source marks the search complete.
    search.complete = true;
    return search;
}

ReferenceMatch resolve(const ReferenceMatch& proposal, const ReferenceVisualSearch& search,
                       const ReferenceFrameSet& finalImages, const std::vector<ReferenceFrameSet>& sourceImages) {
    // sourceImages must hold one valid frame set per search match, in the same order, so index i
    // pairs with matches[i].
    if (!valid(finalImages) || sourceImages.size() != search.matches.size()) invalidFeatures();
    if (!std::all_of(sourceImages.begin(), sourceImages.end(), [](const ReferenceFrameSet& set) { return valid(set); })) {
        invalidFeatures();
    }
    // Every match must carry a source id and range, because the evidence lists them.
    for (const auto& candidate : search.matches) {
        if (!candidate.sourceID || !candidate.sourceStartUS || !candidate.sourceEndUS) invalidFeatures();
    }

    double motionSum = 0;
    // Motion is the mean of the eight distances between consecutive final frames; a final whose
    // motion is below 0.003 never corroborates.
    for (size_t k = 0; k + 1 < 9; ++k) motionSum += distance(finalImages[k], finalImages[k + 1]);
    const double motion = motionSum * 0.125;

    struct Scored {
        size_t index;
        double mean;
        double worst;
    };
    std::vector<Scored> scored;
    // Each match gets the mean and the largest of its nine per-sample frame distances.
    for (size_t i = 0; i < search.matches.size(); ++i) {
        double sum = 0;
        double worst = 0;
        for (size_t k = 0; k < 9; ++k) {
            double d = distance(finalImages[k], sourceImages[i][k]);
            sum += d;
            worst = std::max(worst, d);
        }
        scored.push_back({i, sum / 9.0, worst});
    }
    // The stable sort keeps search order among equal means, so on a tie the proposal, which comes
    // first, stays ahead.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.mean < b.mean; });
    // An empty search returns the proposal unchanged and without temporal evidence.
    if (scored.empty()) return proposal;

    const Scored& best = scored.front();
    std::optional<double> runner;
    if (scored.size() > 1) runner = scored[1].mean;
    // Corroboration needs every one of these: a complete search, motion ≥ 0.003, best mean ≤ 0.04,
    // best worst sample ≤ 0.08, and either no runner-up or one at least 0.015 farther in mean. For
    // example, a best mean of 0.03 with a runner-up at 0.044 fails the margin.
    const bool corroborated = search.complete && motion >= 0.003 && best.mean <= 0.04 && best.worst <= 0.08 &&
                              (!runner || *runner - best.mean >= 0.015);

    ReferenceMatch result = proposal;
    if (corroborated) {
        // The winner, which may be the proposal itself, replaces the result wholesale; it records
        // its worst frame distance and has its review reset.
        result = search.matches[best.index];
        result.status = ReferenceMatch::Status::corroborated;
        result.visualDistance = best.worst;
        result.review = ReferenceMatch::Review::unreviewed;
    }
    // Evidence is attached whether or not anything was corroborated, and its alternatives list
    // every match in ascending mean distance.
    ReferenceTemporalEvidence evidence;
    evidence.samples = 9;
    evidence.candidates = static_cast<int64_t>(search.matches.size());
    evidence.completeSearch = search.complete;
    evidence.meanDistance = best.mean;
    evidence.runnerDistance = runner;
    evidence.motion = motion;
    for (const auto& record : scored) {
        const auto& candidate = search.matches[record.index];
        evidence.alternatives.push_back(
            {*candidate.sourceID, *candidate.sourceStartUS, *candidate.sourceEndUS, record.mean, record.worst});
    }
    result.temporalEvidence = std::move(evidence);
    return result;
}

} // namespace morvane::ReferenceVisualResolver

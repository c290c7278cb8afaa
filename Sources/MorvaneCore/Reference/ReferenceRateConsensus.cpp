/*
 * Re-places each segment by a local vote among its neighbours. Every neighbour within twelve
 * positions that has source times proposes a (source, rate, offset) key for each supported rate. A
 * key survives only if four or more neighbours agree with it within one hop across at least 0.75
 * s, the segment's span maps inside the source, and audio around the segment's middle scores a
 * mean of at least 0.8. The key with the most supporters wins, with score breaking ties, and its
 * margin is taken against rivals of another source or more than 200 ms away. Segments with no
 * surviving key pass through unchanged.
 */
#include "MorvaneCore/Reference/ReferenceRateConsensus.h"

#include "MorvaneCore/Concurrency/TaskContext.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace morvane::ReferenceRateConsensus {

namespace {

// Ordered field by field so that a set can drop keys proposed by several neighbours; offset is in
// microseconds and is a multiple of the hop.
struct Key {
    std::string source;
    double rate = 1.0;
    int64_t offset = 0;

    bool operator<(const Key& other) const {
        return std::tie(source, rate, offset) < std::tie(other.source, other.rate, other.offset);
    }
};

// count is the number of supporting neighbours, score is the mean audio similarity, and ambiguous
// is set if any supporter was ambiguous.
struct Proposal {
    Key key;
    size_t count = 0;
    float score = 0;
    bool ambiguous = false;
};

constexpr int64_t neighbourhood = 12;
constexpr size_t minimumSupport = 4;
constexpr int64_t minimumStretchUS = 750'000;
constexpr int64_t audioWindow = 6;
constexpr int minimumAudioPairs = 4;
constexpr double competitorDistanceUS = 200'000;

// For example, a segment from 0 to 50,000 gives 25,000.
int64_t middle(const ReferenceMatch& segment) {
    // Computed without overflow for any pair of values.
    return segment.finalStartUS + static_cast<int64_t>((static_cast<ReferenceWideInt>(segment.finalEndUS) -
                                                        segment.finalStartUS) / 2);
}

} // namespace

std::vector<ReferenceMatch> stabilize(const std::vector<ReferenceMatch>& segments, const ReferenceFeatures& final,
                                      const std::vector<ReferenceFeatures>& sources) {
    std::unordered_map<std::string, const ReferenceFeatures*> sourceByID;
    // emplace keeps the first entry for an id, which relies on the caller's unique ids.
    for (const auto& source : sources) sourceByID.emplace(source.id(), &source);

    const int64_t hop = final.hopUS();
    const auto count = static_cast<int64_t>(segments.size());
    std::vector<int64_t> mids(segments.size());
    std::vector<std::optional<int64_t>> sourceMids(segments.size());
    for (size_t n = 0; n < segments.size(); ++n) {
        mids[n] = middle(segments[n]);
        // Empty for segments without valid source times; such segments neither propose keys nor
        // support them.
        sourceMids[n] = segments[n].sourceTimeUS(mids[n]);
    }

    std::vector<ReferenceMatch> result;
    result.reserve(segments.size());
    for (int64_t i = 0; i < count; ++i) {
        TaskContext::checkCancellation();
        const auto& segment = segments[static_cast<size_t>(i)];

        std::vector<size_t> neighbours;
        // The window includes the segment itself and is clipped at both ends; only segments with a
        // source id are kept, so every neighbour has one below.
        for (int64_t n = std::max<int64_t>(i - neighbourhood, 0); n <= std::min(i + neighbourhood, count - 1); ++n) {
            if (segments[static_cast<size_t>(n)].sourceID) neighbours.push_back(static_cast<size_t>(n));
        }

        std::set<Key> keys;
        for (size_t n : neighbours) {
            if (!sourceMids[n]) continue;
            for (double rate : ReferenceMatcher::supportedRates) {
                // The offset is rounded to whole hops and then scaled back. For example, hop
                // 10,000, middle 1,000,000 and source middle 2,005,000 at rate 1.0 give 100.5
                // hops, which rounds to 101, so the key offset is 1,010,000.
                double offset = (static_cast<double>(*sourceMids[n]) - rate * static_cast<double>(mids[n])) /
                                static_cast<double>(hop);
                int64_t rounded = referenceRound(offset);
                int64_t scaled = 0;
                if (__builtin_mul_overflow(rounded, hop, &scaled)) {
                    throw ReferenceError(ReferenceError::Case::invalidFeatures);
                }
                keys.insert(Key{*segments[n].sourceID, rate, scaled});
            }
        }

        std::vector<Proposal> proposals;
        const double mid = static_cast<double>(mids[static_cast<size_t>(i)]);
        for (const auto& key : keys) {
            auto found = sourceByID.find(key.source);
            if (found == sourceByID.end()) continue;
            const ReferenceFeatures& source = *found->second;
            const double offset = static_cast<double>(key.offset);

            std::vector<size_t> supporters;
            bool ambiguous = false;
            for (size_t n : neighbours) {
                if (*segments[n].sourceID != key.source || !sourceMids[n]) continue;
                double deviation =
                    static_cast<double>(*sourceMids[n]) - key.rate * static_cast<double>(mids[n]) - offset;
                // A neighbour supports the key when its source middle lies within one hop of where
                // the key predicts.
                if (std::fabs(deviation) <= static_cast<double>(hop)) {
                    supporters.push_back(n);
                    ambiguous = ambiguous || segments[n].status == ReferenceMatch::Status::ambiguous;
                }
            }
            if (supporters.size() < minimumSupport) continue;
            // The distance from the first to the last supporter start, in segment order, computed
            // in a wide type so the difference cannot overflow.
            ReferenceWideInt stretch = static_cast<ReferenceWideInt>(segments[supporters.back()].finalStartUS) -
                               segments[supporters.front()].finalStartUS;
            if (stretch < minimumStretchUS) continue;
            // The segment's whole span must map to non-negative source time no later than the
            // source's duration.
            if (key.rate * static_cast<double>(segment.finalStartUS) + offset < 0 ||
                key.rate * static_cast<double>(segment.finalEndUS) + offset >
                    static_cast<double>(source.durationUS())) {
                continue;
            }

            const int64_t centre = mids[static_cast<size_t>(i)] / hop;
            // The key offset is a multiple of the hop, so this division is exact.
            const double baseFrame = static_cast<double>(key.offset / hop);
            float sum = 0;
            int pairs = 0;
            // Compares up to 13 frames around the segment's middle frame, skipping any that fall
            // outside either recording.
            for (int64_t f = centre - audioWindow; f <= centre + audioWindow; ++f) {
                if (f < 0 || f >= static_cast<int64_t>(final.frameCount())) continue;
                int64_t sourceFrame = referenceRound(baseFrame + key.rate * static_cast<double>(f));
                if (sourceFrame < 0 || sourceFrame >= static_cast<int64_t>(source.frameCount())) continue;
                sum += referenceSimilarity(final.frame(static_cast<size_t>(f)),
                                           source.frame(static_cast<size_t>(sourceFrame)));
                ++pairs;
            }
            if (pairs < minimumAudioPairs) continue;
            float mean = sum / static_cast<float>(pairs);
            // Written as a negation so that a NaN mean is rejected too.
            if (!(mean >= 0.8f)) continue;
            proposals.push_back({key, supporters.size(), mean, ambiguous});
        }

        if (proposals.empty()) {
            result.push_back(segment);
            continue;
        }
        // More supporters beats a higher score; the sort is stable, so full ties keep the set's
        // key order.
        std::stable_sort(proposals.begin(), proposals.end(), [](const Proposal& a, const Proposal& b) {
            if (a.count != b.count) return a.count > b.count;
            return a.score > b.score;
        });
        const Proposal& winner = proposals.front();
        const double expected = winner.key.rate * mid + static_cast<double>(winner.key.offset);

        float runner = 0;
        for (const auto& proposal : proposals) {
            double predicted = proposal.key.rate * mid + static_cast<double>(proposal.key.offset);
            // The winner predicts exactly the expected time for its own source, so it never counts
            // as its own runner-up.
            if (proposal.key.source != winner.key.source || std::fabs(predicted - expected) > competitorDistanceUS) {
                runner = std::max(runner, proposal.score);
            }
        }
        // The segment's existing placement competes when it names another source or lies more than
        // 200 ms from the winner's prediction.
        if (const auto& own = sourceMids[static_cast<size_t>(i)]) {
            if (!segment.sourceID || *segment.sourceID != winner.key.source ||
                std::fabs(static_cast<double>(*own) - expected) > competitorDistanceUS) {
                runner = std::max(runner, segment.audioScore);
            }
        }
        const float margin = winner.score - runner;

        ReferenceMatch placed;
        placed.finalStartUS = segment.finalStartUS;
        placed.finalEndUS = segment.finalEndUS;
        placed.sourceID = winner.key.source;
        int64_t start = 0;
        int64_t end = 0;
        // start = round(rate × final start) + offset, and end = start + round(rate × length);
        // overflow in either sum throws.
        if (__builtin_add_overflow(referenceRound(winner.key.rate * static_cast<double>(segment.finalStartUS)),
                                   winner.key.offset, &start) ||
            __builtin_add_overflow(
                start,
                referenceRound(winner.key.rate *
                               static_cast<double>(static_cast<ReferenceWideInt>(segment.finalEndUS) - segment.finalStartUS)),
                &end)) {
            throw ReferenceError(ReferenceError::Case::invalidFeatures);
        }
        placed.sourceStartUS = start;
        placed.sourceEndUS = end;
        placed.audioScore = winner.score;
        placed.margin = margin;
        // Ambiguity from any supporter or from the segment itself is kept, whatever the margin.
        placed.status = winner.ambiguous || segment.status == ReferenceMatch::Status::ambiguous
                            ? ReferenceMatch::Status::ambiguous
                            : ReferenceMatcher::audioStatus(margin);
        placed.playbackRate = winner.key.rate;
        result.push_back(std::move(placed));
    }
    return result;
}

} // namespace morvane::ReferenceRateConsensus

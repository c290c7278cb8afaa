/*
 * Screens the candidate placements of one audio-ambiguous or visually disputed match before the
 * full visual resolver runs. Each candidate's nine reference frames are loaded in three stages
 * through the caller's loader. After each stage, the accumulated distance to the final images
 * becomes a bound, and a candidate above the pruning bound is dropped and recorded. Survivors and
 * their frame sets are kept in matching order and passed to resolve. The screening counts travel
 * back on the returned match in every case.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Reference/ReferenceVisualResolver.h"

#include <array>

namespace morvane::ReferenceVisualResolver {

namespace {

[[noreturn]] void invalidFeatures() { throw ReferenceError(ReferenceError::Case::invalidFeatures); }

// First, middle and last; then 30 % and 70 %; then the rest. A candidate far
// from the final is dropped after three frames, a doubtful one after five.
const std::array<std::vector<int>, 3> stages{std::vector<int>{0, 4, 8}, std::vector<int>{2, 6},
                                             std::vector<int>{1, 3, 5, 7}};
constexpr double pruningBound = 0.055000001;
constexpr size_t survivorLimit = 9;

} // namespace

ReferenceMatch resolveProgressively(const ReferenceMatch& proposal, const ReferenceVisualSearch& search,
                                    const ReferenceFrameSet& finalImages, const ReferenceFrameLoader& load) {
    using Status = ReferenceMatch::Status;
    // Only an unreviewed proposal that is ambiguous or visually disputed is screened, with 1 to
    // 256 candidates; anything else throws.
    if (proposal.review != ReferenceMatch::Review::unreviewed) invalidFeatures();
    if (proposal.status != Status::ambiguous && proposal.status != Status::visualDisagreement) invalidFeatures();
    if (!valid(finalImages)) invalidFeatures();
    if (search.matches.empty() || search.matches.size() > 256) invalidFeatures();
    for (const auto& candidate : search.matches) {
        // Every candidate must cover the proposal's final span at its rate and carry a source id
        // and a non-empty, non-negative source span.
        if (candidate.finalStartUS != proposal.finalStartUS || candidate.finalEndUS != proposal.finalEndUS ||
            candidate.playbackRate != proposal.playbackRate || candidate.review != ReferenceMatch::Review::unreviewed ||
            !candidate.sourceID || !candidate.sourceStartUS || !candidate.sourceEndUS ||
            *candidate.sourceStartUS < 0 || *candidate.sourceEndUS <= *candidate.sourceStartUS) {
            invalidFeatures();
        }
    }

    ReferenceScreeningEvidence evidence;
    evidence.poolCount = static_cast<int64_t>(search.matches.size());
    evidence.poolComplete = search.complete;
    // An incomplete search pool is not screened; the proposal comes back unchanged apart from
    // evidence recording the pool size and that it was incomplete.
    if (!search.complete) {
        ReferenceMatch result = proposal;
        result.screening = evidence;
        return result;
    }

    ReferenceVisualSearch survivors;
    survivors.complete = true;
    std::vector<ReferenceFrameSet> survivorFrames;
    for (const auto& candidate : search.matches) {
        TaskContext::checkCancellation();
        // One slot per sampled position; stages fill them by index, so after all three stages
        // every slot holds a frame.
        ReferenceFrameSet slots(9);
        double sum = 0;
        int64_t loaded = 0;
        bool pruned = false;
        for (const auto& stage : stages) {
            auto frames = load(candidate, stage);
            if (frames.size() != stage.size()) invalidFeatures();
            for (const auto& frame : frames) {
                if (!validFrame(frame)) invalidFeatures();
            }
            for (size_t k = 0; k < frames.size(); ++k) {
                auto index = static_cast<size_t>(stage[k]);
                slots[index] = std::move(frames[k]);
                sum += distance(finalImages[index], slots[index]);
            }
            loaded += static_cast<int64_t>(stage.size());
            evidence.sampledFrames += static_cast<int64_t>(stage.size());
            // Divides by all nine positions rather than the frames loaded, so frames not yet
            // loaded add nothing. For example, first-stage distances 0.2, 0.2 and 0.1 give 0.5 / 9
            // ≈ 0.0556, which is above the bound, so the candidate is pruned with three samples.
            const double bound = sum / 9.0;
            if (bound > pruningBound) {
                evidence.pruned.push_back(
                    {*candidate.sourceID, *candidate.sourceStartUS, *candidate.sourceEndUS, loaded, bound});
                pruned = true;
                break;
            }
        }
        if (pruned) continue;
        survivors.matches.push_back(candidate);
        survivorFrames.push_back(std::move(slots));
        // Stops at the survivor limit; the candidates after it are neither pruned nor kept.
        if (survivors.matches.size() == survivorLimit) break;
    }

    evidence.survivors = static_cast<int64_t>(survivors.matches.size());
    ReferenceMatch result = proposal;
    // Reaching the limit marks screening incomplete and skips resolve, so the proposal returns
    // with evidence only.
    if (survivors.matches.size() == survivorLimit) {
        evidence.complete = false;
    } else {
        evidence.complete =
            static_cast<int64_t>(evidence.pruned.size()) + evidence.survivors == evidence.poolCount;
        // If every candidate was pruned, the proposal is returned as is; otherwise resolve
        // receives the survivors and their frame sets in the same order.
        if (!survivors.matches.empty()) result = resolve(proposal, survivors, finalImages, survivorFrames);
    }
    result.screening = std::move(evidence);
    return result;
}

} // namespace morvane::ReferenceVisualResolver

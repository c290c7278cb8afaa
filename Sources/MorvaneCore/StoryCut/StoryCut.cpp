#include "MorvaneCore/StoryCut/StoryCut.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"

#include <algorithm>
#include <tuple>

namespace morvane {

std::vector<ReviewUtterance> storyUtterances(const EditingCutContext& context) {
    const SequenceRangeValidation validation(context.sequence);
    struct Key {
        int64_t clip;
        int64_t start;
        const ReviewUtterance* utterance;
    };
    std::vector<Key> keys;
    keys.reserve(context.utterances.size());
    for (const ReviewUtterance& utterance : context.utterances) {
        if (utterance.ranges.empty()) throw SequenceRangeValidation::Failure();
        const auto position = validation.positions().find(utterance.ranges.front().sourceClipID);
        if (position == validation.positions().end()) throw SequenceRangeValidation::Failure();
        keys.push_back({position->second, utterance.ranges.front().startUS, &utterance});
    }
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return std::tie(a.clip, a.start, a.utterance->id) < std::tie(b.clip, b.start, b.utterance->id);
    });
    std::vector<ReviewUtterance> ordered;
    ordered.reserve(keys.size());
    for (const Key& key : keys) ordered.push_back(*key.utterance);
    return ordered;
}

} // namespace morvane

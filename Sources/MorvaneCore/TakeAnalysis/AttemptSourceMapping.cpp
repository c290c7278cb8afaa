#include "MorvaneCore/TakeAnalysis/AttemptSourceMapping.h"

#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <span>

namespace morvane {

namespace {

[[noreturn]] void invalidOutput() { throw TakeAnalysisError(TakeAnalysisError::Case::invalidOutput); }

bool contains(const SourceMediaRange& outer, const SourceMediaRange& inner) {
    return outer.sourceClipID == inner.sourceClipID && inner.startUS >= outer.startUS && inner.endUS <= outer.endUS;
}

// Word timing is trusted only when every selected word is usable, lies inside
// one of its utterance's source ranges, and no word starts before the end of
// the previous word in the same clip. Words in different clips are not
// compared with each other.
bool timingTrusted(std::span<const AnalysisWordAnchor> selected,
                   const std::optional<std::vector<SourceMediaRange>>& sourceRanges) {
    if (!sourceRanges || sourceRanges->empty()) return false;
    const SourceMediaRange* previous = nullptr;
    for (const AnalysisWordAnchor& word : selected) {
        if (!word.timingUsable || !word.range) return false;
        const SourceMediaRange& range = *word.range;
        const bool inside = std::any_of(sourceRanges->begin(), sourceRanges->end(),
                                        [&](const SourceMediaRange& source) { return contains(source, range); });
        if (!inside) return false;
        if (previous && previous->sourceClipID == range.sourceClipID && range.startUS < previous->endUS) return false;
        previous = &range;
    }
    return true;
}

struct Piece {
    std::string text;
    // Nothing when the utterance's timing cannot be trusted.
    std::optional<std::vector<SourceMediaRange>> ranges;
};

Piece whole(const TakeAnalysisUtterance& utterance) {
    if (!utterance.sourceRanges || utterance.sourceRanges->empty()) return {utterance.text, std::nullopt};
    return {utterance.text, *utterance.sourceRanges};
}

// The words from the start index (the first word when it does not apply,
// nullptr) to the end index (the last word when nullptr), both included.
Piece trimmed(const TakeAnalysisUtterance& utterance, const int64_t* startWordIndex, const int64_t* endWordIndex) {
    if (!utterance.words || utterance.words->empty()) invalidOutput();
    const std::vector<AnalysisWordAnchor>& words = *utterance.words;

    std::string spelled;
    for (const AnalysisWordAnchor& word : words) spelled += word.text;
    if (TextComparison::lexicalForm(spelled) != TextComparison::lexicalForm(utterance.text)) invalidOutput();

    const auto count = static_cast<int64_t>(words.size());
    const int64_t first = startWordIndex ? *startWordIndex : 0;
    const int64_t last = endWordIndex ? *endWordIndex : count - 1;
    if (first < 0 || first >= count || last < 0 || last >= count || first > last) invalidOutput();

    const std::span<const AnalysisWordAnchor> selected(words.data() + first, static_cast<size_t>(last - first + 1));
    Piece piece;
    for (const AnalysisWordAnchor& word : selected) piece.text += word.text;
    if (timingTrusted(selected, utterance.sourceRanges)) {
        piece.ranges.emplace();
        for (const AnalysisWordAnchor& word : selected) piece.ranges->push_back(*word.range);
    }
    return piece;
}

} // namespace

nlohmann::json encodeAnalysisWordAnchor(const AnalysisWordAnchor& word) {
    nlohmann::json result(nlohmann::json::value_t::object);
    result["text"] = word.text;
    result["timingUsable"] = word.timingUsable;
    if (word.range) result["range"] = encodeSourceMediaRange(*word.range);
    return result;
}

AnalysisWordAnchor decodeAnalysisWordAnchor(const nlohmann::json& value) {
    const nlohmann::json& object = requireObject(value);
    AnalysisWordAnchor word;
    word.text = requiredString(object, "text");
    if (const nlohmann::json* range = member(object, "range"); range && !range->is_null()) {
        word.range = decodeSourceMediaRange(*range);
    }
    word.timingUsable = requiredBool(object, "timingUsable");
    return word;
}

AttemptSourceMapping AttemptSourceMapping::resolve(const PassageTakeSpan& span,
                                                   const std::vector<TakeAnalysisUtterance>& utterances) {
    if (utterances.empty()) invalidOutput();
    const auto indexOf = [&](const std::string& id) {
        const auto found = std::find_if(utterances.begin(), utterances.end(),
                                        [&](const TakeAnalysisUtterance& utterance) { return utterance.id == id; });
        if (found == utterances.end()) invalidOutput();
        return static_cast<size_t>(found - utterances.begin());
    };
    const size_t startIndex = indexOf(span.startUtteranceID);
    const size_t endIndex = indexOf(span.endUtteranceID);
    if (endIndex < startIndex) invalidOutput();

    AttemptSourceMapping mapping;
    std::vector<SourceMediaRange> ranges;
    bool uncertain = false;
    // Untrustworthy timing does not stop the loop, so the text stays
    // complete; only a malformed span or utterance throws.
    for (size_t index = startIndex; index <= endIndex; ++index) {
        const TakeAnalysisUtterance& utterance = utterances[index];
        // The start index applies only to the first utterance, the end index
        // only to the last; an index of 0 still trims.
        const int64_t* startWord = index == startIndex && span.startWordIndex ? &*span.startWordIndex : nullptr;
        const int64_t* endWord = index == endIndex && span.endWordIndex ? &*span.endWordIndex : nullptr;
        Piece piece = startWord || endWord ? trimmed(utterance, startWord, endWord) : whole(utterance);

        if (index != startIndex) mapping.text += '\n';
        mapping.text += piece.text;
        mapping.utteranceIDs.push_back(utterance.id);
        if (piece.ranges) {
            ranges.insert(ranges.end(), piece.ranges->begin(), piece.ranges->end());
        } else {
            uncertain = true;
        }
    }

    mapping.timingUncertain = uncertain;
    if (!uncertain) mapping.ranges = std::move(ranges);
    return mapping;
}

std::string AttemptSourceMapping::lexical(std::string_view text) { return TextComparison::lexicalForm(text); }

} // namespace morvane

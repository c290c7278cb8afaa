#pragma once

// Hand-made provider inputs for the text-cleanup tests: rows with evenly
// timed words, one word per blank-separated piece of the text.

#include "MorvaneCore/RoughCut/TextCleanupResponse.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace morvane {
// Readable ranges in failure messages; internal to each test file.
static inline void PrintTo(const SourceMediaRange& range, std::ostream* out) {
    *out << range.sourceClipID.rawValue << " [" << range.startUS << ", " << range.endUS << ")";
}
} // namespace morvane

namespace morvane::test {

inline TakeAnalysisUtterance cleanupRow(const std::string& id, const std::string& text, const SourceClipID& clip,
                                        int64_t start, int64_t end) {
    std::istringstream stream(text);
    std::vector<std::string> pieces;
    for (std::string piece; stream >> piece;) pieces.push_back(piece);
    TakeAnalysisUtterance row{id, text, 0, 0, std::vector<SourceMediaRange>{{clip, start, end}}, std::nullopt};
    std::vector<AnalysisWordAnchor> words;
    const int64_t step = pieces.empty() ? 0 : (end - start) / static_cast<int64_t>(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        const int64_t wordStart = start + step * static_cast<int64_t>(i);
        const int64_t wordEnd = i + 1 == pieces.size() ? end : wordStart + step;
        words.push_back({pieces[i], SourceMediaRange{clip, wordStart, wordEnd}, true});
    }
    row.words = std::move(words);
    return row;
}

inline TextCleanupResponse passages(const std::vector<TextCleanupResponse::Passage>& list) {
    return {list, "summary"};
}

} // namespace morvane::test

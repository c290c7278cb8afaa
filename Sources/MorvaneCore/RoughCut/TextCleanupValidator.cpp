// The provider is never trusted to rewrite speech: a passage counts only as
// an exact, unambiguous, in-order quotation of the rows it names.

#include "MorvaneCore/RoughCut/TextCleanupValidator.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/TakeAnalysis/RowLabel.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <set>

namespace morvane {

namespace {

using nlohmann::json;

constexpr const char* kNoPassages =
    "No retained passages; an empty cleanup cannot authorize deleting the recording.";
constexpr const char* kInvalidRows = "invalid source row references";
constexpr const char* kRewritten = "empty or rewritten source text";
constexpr const char* kNotQuoted = "text is not an exact source quotation";
constexpr const char* kAmbiguous = "quotation occurs more than once in the referenced rows; occurrence is ambiguous";
constexpr const char* kChronology = "references include unrelated rows, overlap, or change chronology";

// A character no row holds; it never matches.
constexpr int32_t kUnknownCharacter = -1;

// The positions at which `needle` occurs in `haystack`, overlapping ones
// included, stopping at `limit`: the caller only tells none, one and more
// apart. Linear in both lengths (Knuth-Morris-Pratt).
std::vector<size_t> occurrences(const int32_t* haystack, size_t haystackLength, const std::vector<int32_t>& needle,
                                size_t limit) {
    std::vector<size_t> found;
    const size_t length = needle.size();
    if (length == 0 || length > haystackLength) return found;
    std::vector<size_t> border(length, 0);
    for (size_t i = 1, k = 0; i < length; ++i) {
        while (k > 0 && needle[i] != needle[k]) k = border[k - 1];
        if (needle[i] == needle[k]) ++k;
        border[i] = k;
    }
    for (size_t i = 0, k = 0; i < haystackLength; ++i) {
        while (k > 0 && haystack[i] != needle[k]) k = border[k - 1];
        if (haystack[i] == needle[k]) ++k;
        if (k == length) {
            found.push_back(i + 1 - length);
            if (found.size() >= limit) break;
            k = border[k - 1];
        }
    }
    return found;
}

// Calls `visit` with each user-perceived character of a text in lexical
// form, and with its scalar when the character is one scalar (else -1). A
// scalar whose grapheme break property is Other joins no neighbour under any
// rule, so a text made only of such scalars (most Mandarin and English)
// splits at every scalar without a break iterator, which costs far more than
// the comparison itself.
template <class Visit>
void forEachCharacter(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    bool standalone = text.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
    for (int32_t offset = 0; standalone && offset < length;) {
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        standalone = scalar >= 0 && u_getIntPropertyValue(scalar, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
    }
    if (standalone) {
        for (int32_t offset = 0; offset < length;) {
            const int32_t start = offset;
            UChar32 scalar;
            U8_NEXT(bytes, offset, length, scalar);
            visit(text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)), scalar);
        }
        return;
    }
    for (std::string_view cluster : TextComparison::graphemeClusters(text)) {
        int32_t offset = 0;
        UChar32 scalar;
        U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), offset, static_cast<int32_t>(cluster.size()), scalar);
        visit(cluster, static_cast<size_t>(offset) == cluster.size() ? scalar : -1);
    }
}

size_t characterCount(std::string_view text) {
    size_t count = 0;
    forEachCharacter(text, [&](std::string_view, UChar32) { ++count; });
    return count;
}

// TextComparison::lexicalForm, taking a short cut for ASCII text (which NFC
// leaves as it is): most words of a row are ASCII or a few ideographs, and
// the general form's conversions cost more than the words.
std::string lexicalWord(std::string_view text) {
    static const std::array<bool, 128> dropped = [] {
        std::array<bool, 128> table{};
        for (char32_t c = 0; c < 128; ++c) {
            table[c] = TextComparison::isWhitespaceOrNewline(c) || TextComparison::isPunctuation(c);
        }
        return table;
    }();
    std::string lexical;
    lexical.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 128) return TextComparison::lexicalForm(text);
        if (!dropped[byte]) lexical += c;
    }
    return lexical;
}

// Characters of one scalar are known by that scalar; longer ones get ids
// above every scalar.
constexpr int32_t kFirstClusterID = 0x110000;

json encodeSelection(const TextCleanupValidation::Selection& selection) {
    json ranges = json::array();
    for (const SourceMediaRange& range : selection.ranges) ranges.push_back(encodeSourceMediaRange(range));
    return json{{"passage", selection.passage},   {"startRow", selection.startRow},
                {"endRow", selection.endRow},     {"text", selection.text},
                {"ranges", std::move(ranges)},    {"timingUncertain", selection.timingUncertain}};
}

TextCleanupValidation::Selection decodeSelection(const json& value) {
    const json& object = requireObject(value);
    TextCleanupValidation::Selection selection;
    selection.passage = requiredInt64(object, "passage");
    selection.startRow = requiredInt64(object, "startRow");
    selection.endRow = requiredInt64(object, "endRow");
    selection.text = requiredString(object, "text");
    for (const json& range : requiredArray(object, "ranges")) selection.ranges.push_back(decodeSourceMediaRange(range));
    selection.timingUncertain = requiredBool(object, "timingUncertain");
    return selection;
}

} // namespace

std::string TextCleanupValidation::cleanedTranscript() const {
    std::string text;
    for (size_t index = 0; index < selections.size(); ++index) {
        if (index > 0) text += "\n\n";
        text += selections[index].text;
    }
    return text;
}

json encodeTextCleanupValidation(const TextCleanupValidation& validation) {
    json selections = json::array();
    for (const auto& selection : validation.selections) selections.push_back(encodeSelection(selection));
    return json{{"selections", std::move(selections)},
                {"issues", validation.issues},
                {"omittedRows", validation.omittedRows}};
}

TextCleanupValidation decodeTextCleanupValidation(const json& value) {
    const json& object = requireObject(value);
    TextCleanupValidation validation;
    for (const json& selection : requiredArray(object, "selections")) {
        validation.selections.push_back(decodeSelection(selection));
    }
    for (const json& issue : requiredArray(object, "issues")) validation.issues.push_back(requireString(issue));
    for (const json& row : requiredArray(object, "omittedRows")) validation.omittedRows.push_back(requireInt64(row));
    return validation;
}

namespace TextCleanupValidator {

// Each row is split on its own, so a row opening with a combining mark
// cannot join the previous row's last character and shift the positions.
Rows::Rows(const TakeAnalysisInput& input) : input_(input) {
    offsets_.reserve(input.utterances.size() + 1);
    offsets_.push_back(0);
    for (const TakeAnalysisUtterance& utterance : input.utterances) {
        lexical_.push_back(TextComparison::lexicalForm(utterance.text));
        forEachCharacter(lexical_.back(), [&](std::string_view character, UChar32 scalar) {
            if (scalar >= 0) {
                characters_.push_back(scalar);
                return;
            }
            const auto id = static_cast<int32_t>(kFirstClusterID + ids_.size());
            characters_.push_back(ids_.try_emplace(std::string(character), id).first->second);
        });
        offsets_.push_back(characters_.size());
    }
}

namespace {

struct Mapping {
    std::vector<SourceMediaRange> ranges;
    bool uncertain = false;
};

// The source time of the part of one row that a quotation covers: its
// characters from `first` up to `last` (clamped to the row).
bool mapPartOfRow(const TakeAnalysisUtterance& row, const std::string& rowLexical, size_t rowLength, int64_t first,
                  int64_t last, std::vector<SourceMediaRange>& ranges) {
    const auto prefix = static_cast<size_t>(std::max<int64_t>(first, 0));
    const auto end = static_cast<size_t>(std::min<int64_t>(last, static_cast<int64_t>(rowLength)));
    if (!row.words) return false;
    // The words must spell the row, or their positions mean nothing.
    std::string spelled;
    std::vector<size_t> lengths;
    lengths.reserve(row.words->size());
    for (const AnalysisWordAnchor& word : *row.words) {
        const std::string lexical = lexicalWord(word.text);
        lengths.push_back(characterCount(lexical));
        spelled += lexical;
    }
    if (spelled != rowLexical) return false;

    std::optional<size_t> startWord, endWord;
    size_t count = 0;
    for (size_t index = 0; index < lengths.size(); ++index) {
        if (lengths[index] == 0) continue;
        if (!startWord && count == prefix) startWord = index;
        count += lengths[index];
        if (!endWord && count == end) endWord = index;
    }
    if (!startWord || !endWord || *endWord < *startWord) return false;

    const PassageTakeSpan span{row.id, row.id, {}, static_cast<int64_t>(*startWord), static_cast<int64_t>(*endWord)};
    try {
        // The row alone: its id is unique within the input, and the search
        // for it over every row would make each partial row cost the talk.
        AttemptSourceMapping mapping = AttemptSourceMapping::resolve(span, {row});
        if (mapping.timingUncertain) return false;
        ranges.insert(ranges.end(), mapping.ranges.begin(), mapping.ranges.end());
        return true;
    } catch (const Error&) {
        return false;
    }
}

} // namespace

TextCleanupValidation validate(const TextCleanupResponse& response, const TakeAnalysisInput& input) {
    return validate(response, Rows(input));
}

TextCleanupValidation validate(const TextCleanupResponse& response, const Rows& rows) {
    const TakeAnalysisInput& input = rows.input_;
    const std::vector<size_t>& offset = rows.offsets_;
    const size_t rowCount = rows.count();
    TextCleanupValidation result;

    if (response.passages.empty()) {
        result.issues.push_back(kNoPassages);
        for (size_t row = 1; row <= rowCount; ++row) result.omittedRows.push_back(static_cast<int64_t>(row));
        return result;
    }

    const std::set<std::string> uncertainRows(input.uncertainAlignmentUtteranceIDs.begin(),
                                              input.uncertainAlignmentUtteranceIDs.end());
    std::vector<bool> retained(rowCount, false);
    int64_t lastEnd = -1;

    for (size_t k = 0; k < response.passages.size(); ++k) {
        const TextCleanupResponse::Passage& passage = response.passages[k];
        const std::string prefix = "Passage " + decimalText(static_cast<int64_t>(k + 1)) + ": ";
        const auto reject = [&](const char* message) { result.issues.push_back(prefix + message); };

        const std::optional<size_t> s = rowLabelPosition(passage.startRow, rowCount);
        if (!s) {
            reject(kInvalidRows);
            continue;
        }
        const std::optional<size_t> e = rowLabelPosition(passage.endRow, rowCount);
        if (!e || *e < *s) {
            reject(kInvalidRows);
            continue;
        }

        std::vector<int32_t> quotation;
        const std::string quoted = TextComparison::lexicalForm(passage.text);
        forEachCharacter(quoted, [&](std::string_view character, UChar32 scalar) {
            if (scalar >= 0) {
                quotation.push_back(scalar);
                return;
            }
            const auto known = rows.ids_.find(std::string(character));
            quotation.push_back(known == rows.ids_.end() ? kUnknownCharacter : known->second);
        });
        const size_t referencedLength = offset[*e + 1] - offset[*s];
        if (quotation.empty() || quotation.size() > referencedLength) {
            reject(kRewritten);
            continue;
        }
        const std::vector<size_t> found =
            occurrences(rows.characters_.data() + offset[*s], referencedLength, quotation, 2);
        if (found.empty()) {
            reject(kNotQuoted);
            continue;
        }
        if (found.size() > 1) {
            reject(kAmbiguous);
            continue;
        }

        const auto start = static_cast<int64_t>(offset[*s] + found.front());
        const auto end = start + static_cast<int64_t>(quotation.size());
        if (!(start < static_cast<int64_t>(offset[*s + 1]) && static_cast<int64_t>(offset[*e]) < end &&
              start >= lastEnd)) {
            reject(kChronology);
            continue;
        }
        lastEnd = end;

        std::vector<SourceMediaRange> ranges;
        bool uncertain = false;
        for (size_t r = *s; r <= *e; ++r) {
            retained[r] = true;
            const TakeAnalysisUtterance& row = input.utterances[r];
            const int64_t a = start - static_cast<int64_t>(offset[r]);
            const int64_t b = end - static_cast<int64_t>(offset[r]);
            const auto length = static_cast<int64_t>(offset[r + 1] - offset[r]);
            bool rowUncertain = false;
            if (a <= 0 && b >= length) {
                if (!row.sourceRanges || row.sourceRanges->empty() || uncertainRows.count(row.id) > 0) {
                    rowUncertain = true;
                } else {
                    ranges.insert(ranges.end(), row.sourceRanges->begin(), row.sourceRanges->end());
                }
            } else {
                rowUncertain = !mapPartOfRow(row, rows.lexical_[r], static_cast<size_t>(length), a, b, ranges);
            }
            uncertain = uncertain || rowUncertain;
        }
        if (uncertain) ranges.clear();
        result.selections.push_back({static_cast<int64_t>(k + 1), static_cast<int64_t>(*s + 1),
                                     static_cast<int64_t>(*e + 1), passage.text, std::move(ranges), uncertain});
    }

    for (size_t row = 0; row < rowCount; ++row) {
        if (!retained[row]) result.omittedRows.push_back(static_cast<int64_t>(row + 1));
    }
    return result;
}

} // namespace TextCleanupValidator

} // namespace morvane

// The provider is never trusted to rewrite speech: a passage counts only as
// an exact, unambiguous, in-order quotation of the rows it names.

#include "MorvaneCore/RoughCut/TextCleanupValidator.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/TakeAnalysis/RowLabel.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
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

// Whether a scalar of a lexical form is a whole user-perceived character
// whatever surrounds it: its grapheme break property is Other, which joins
// no neighbour under any rule. The answers for the basic plane are kept as
// they are first asked for, as ICU's lookup costs more than the comparison.
bool standalone(UChar32 scalar) {
    const auto ask = [](UChar32 c) { return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER; };
    if (scalar < 0) return false;
    if (scalar > 0xFFFF) return ask(scalar);
    // 0 unknown, 1 standalone, 2 not; any thread may fill in an answer.
    static std::array<std::atomic<uint8_t>, 0x10000> known{};
    std::atomic<uint8_t>& entry = known[static_cast<size_t>(scalar)];
    uint8_t answer = entry.load(std::memory_order_relaxed);
    if (answer == 0) {
        answer = ask(scalar) ? 1 : 2;
        entry.store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
}

// Calls `visit` with each scalar of `text` for as long as every scalar is
// standalone; false when one is not (or the text is beyond ICU's lengths),
// and the caller must undo what it saw and split by clusters. Most Mandarin
// and English text takes this way, as a break iterator costs far more than
// the comparison itself.
template <class Visit>
bool forEachStandaloneScalar(std::string_view text, Visit&& visit) {
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        if (!standalone(scalar)) return false;
        visit(scalar);
    }
    return true;
}

// Appends the user-perceived characters of `text`, a lexical form split on
// its own, to `out`: a character of one scalar as that scalar, a longer one
// as `idOf(its bytes)`.
template <class IdOf>
void appendCharacters(std::string_view text, std::vector<int32_t>& out, IdOf&& idOf) {
    const size_t mark = out.size();
    if (forEachStandaloneScalar(text, [&](UChar32 scalar) { out.push_back(scalar); })) return;
    out.resize(mark);
    for (std::string_view cluster : TextComparison::graphemeClusters(text)) {
        int32_t offset = 0;
        UChar32 scalar;
        U8_NEXT(reinterpret_cast<const uint8_t*>(cluster.data()), offset, static_cast<int32_t>(cluster.size()), scalar);
        out.push_back(static_cast<size_t>(offset) == cluster.size() ? scalar : idOf(cluster));
    }
}

size_t characterCount(std::string_view text) {
    size_t count = 0;
    if (forEachStandaloneScalar(text, [&](UChar32) { ++count; })) return count;
    return TextComparison::graphemeClusterCount(text, std::numeric_limits<size_t>::max());
}

// Appends TextComparison::lexicalForm(text), taking a short cut for text
// that NFC leaves as it is: most words of a row are ASCII or a few
// ideographs, and the general form's conversions cost more than the words.
void appendLexicalWord(std::string& out, std::string_view text) {
    static const std::array<bool, 128> dropped = [] {
        std::array<bool, 128> table{};
        for (char32_t c = 0; c < 128; ++c) {
            table[c] = TextComparison::isWhitespaceOrNewline(c) || TextComparison::isPunctuation(c);
        }
        return table;
    }();
    const size_t mark = out.size();
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        out += TextComparison::lexicalForm(text);
        return;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t offset = 0; offset < length;) {
        if (bytes[offset] < 128) {
            if (!dropped[bytes[offset]]) out += static_cast<char>(bytes[offset]);
            ++offset;
            continue;
        }
        // A text whose scalars all pass NFC's quick check with combining
        // class 0 is in NFC already: its lexical form is its own bytes less
        // the dropped scalars. Anything else takes the general form.
        const int32_t start = offset;
        UChar32 scalar;
        U8_NEXT(bytes, offset, length, scalar);
        if (scalar < 0 || u_getCombiningClass(scalar) != 0 ||
            u_getIntPropertyValue(scalar, UCHAR_NFC_QUICK_CHECK) != UNORM_YES) {
            out.resize(mark);
            out += TextComparison::lexicalForm(text);
            return;
        }
        const auto value = static_cast<char32_t>(scalar);
        if (!TextComparison::isWhitespaceOrNewline(value) && !TextComparison::isPunctuation(value)) {
            out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
        }
    }
}

// Whether joining texts before `text` leaves its normalization as it is:
// it opens with a whole UTF-8 sequence of a scalar that composes with
// nothing before it. Only then does the lexical form of the joined texts
// equal the joined lexical forms.
bool startsAtNormalizationBoundary(std::string_view text) {
    if (text.empty()) return true;
    int32_t offset = 0;
    UChar32 scalar;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, static_cast<int32_t>(std::min<size_t>(text.size(), 4)),
            scalar);
    if (scalar < 0) return false;
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    return U_SUCCESS(status) && unorm2_hasBoundaryBefore(nfc, scalar);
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
    const std::vector<TakeAnalysisUtterance>& utterances = input.utterances;
    size_t bytes = 0;
    for (const TakeAnalysisUtterance& utterance : utterances) bytes += utterance.text.size();
    characters_.reserve(bytes);
    lexical_.reserve(utterances.size());
    offsets_.reserve(utterances.size() + 1);
    offsets_.push_back(0);
    for (const TakeAnalysisUtterance& utterance : utterances) {
        lexical_.push_back(TextComparison::lexicalForm(utterance.text));
        appendCharacters(lexical_.back(), characters_, [&](std::string_view character) {
            const auto id = static_cast<int32_t>(kFirstClusterID + ids_.size());
            return ids_.try_emplace(std::string(character), id).first->second;
        });
        offsets_.push_back(characters_.size());
    }
    uncertain_.assign(utterances.size(), false);
    if (!input.uncertainAlignmentUtteranceIDs.empty()) {
        const std::set<std::string_view> listed(input.uncertainAlignmentUtteranceIDs.begin(),
                                                input.uncertainAlignmentUtteranceIDs.end());
        for (size_t row = 0; row < utterances.size(); ++row) uncertain_[row] = listed.count(utterances[row].id) > 0;
    }
}

namespace {

// Whether the words of a row, joined into one text, have the row's lexical
// form, given that their lexical forms one by one spell it: joined, a word
// opening with a combining mark or a stray byte can change its neighbour.
bool joinedWordsSpell(const std::vector<AnalysisWordAnchor>& words, std::string_view rowLexical) {
    if (words.size() < 2 || std::all_of(words.begin() + 1, words.end(),
                    [](const AnalysisWordAnchor& word) { return startsAtNormalizationBoundary(word.text); })) {
        return true;
    }
    std::string joined;
    for (const AnalysisWordAnchor& word : words) joined += word.text;
    return TextComparison::lexicalForm(joined) == rowLexical;
}

// The source time of the part of one row that a quotation covers: its
// characters from `first` up to `last` (clamped to the row), which must
// begin and end at words. The words' timing decides as it does for
// AttemptSourceMapping::resolve of the row trimmed at those words (a copy of
// the row per call would cost more than the check).
bool mapPartOfRow(const TakeAnalysisUtterance& row, std::string_view rowLexical, size_t rowLength, int64_t first,
                  int64_t last, std::vector<SourceMediaRange>& ranges) {
    const auto prefix = static_cast<size_t>(std::max<int64_t>(first, 0));
    const auto end = static_cast<size_t>(std::min<int64_t>(last, static_cast<int64_t>(rowLength)));
    if (!row.words) return false;
    const std::vector<AnalysisWordAnchor>& words = *row.words;
    // The words must spell the row, or their positions mean nothing.
    std::string spelled;
    spelled.reserve(rowLexical.size());
    std::optional<size_t> startWord, endWord;
    size_t count = 0;
    for (size_t index = 0; index < words.size(); ++index) {
        const size_t mark = spelled.size();
        appendLexicalWord(spelled, words[index].text);
        if (!rowLexical.starts_with(spelled)) return false;
        const size_t length = characterCount(std::string_view(spelled).substr(mark));
        if (length == 0) continue;
        if (!startWord && count == prefix) startWord = index;
        count += length;
        if (!endWord && count == end) endWord = index;
    }
    if (spelled.size() != rowLexical.size()) return false;
    if (!startWord || !endWord || *endWord < *startWord) return false;
    if (!joinedWordsSpell(words, rowLexical)) return false;

    // Every selected word usable, inside one of the row's ranges, and not
    // starting before the end of the previous one on its clip.
    if (!row.sourceRanges || row.sourceRanges->empty()) return false;
    const SourceMediaRange* previous = nullptr;
    for (size_t index = *startWord; index <= *endWord; ++index) {
        const AnalysisWordAnchor& word = words[index];
        if (!word.timingUsable || !word.range) return false;
        const SourceMediaRange& range = *word.range;
        const bool inside = std::any_of(row.sourceRanges->begin(), row.sourceRanges->end(), [&](const auto& source) {
            return source.sourceClipID == range.sourceClipID && range.startUS >= source.startUS &&
                   range.endUS <= source.endUS;
        });
        if (!inside) return false;
        if (previous && previous->sourceClipID == range.sourceClipID && range.startUS < previous->endUS) return false;
        previous = &range;
    }
    for (size_t index = *startWord; index <= *endWord; ++index) ranges.push_back(*words[index].range);
    return true;
}

} // namespace

struct PassageCheck {
    static PassageVerdict run(const TextCleanupResponse::Passage& passage, int64_t number, const Rows& rows,
                              int64_t& chronology) {
        const std::vector<size_t>& offset = rows.offsets_;
        const size_t rowCount = rows.count();
        const auto reject = [](const char* message) { return PassageVerdict{std::nullopt, message}; };

        const std::optional<size_t> s = rowLabelPosition(passage.startRow, rowCount);
        if (!s) return reject(kInvalidRows);
        const std::optional<size_t> e = rowLabelPosition(passage.endRow, rowCount);
        if (!e || *e < *s) return reject(kInvalidRows);

        const std::string quoted = TextComparison::lexicalForm(passage.text);
        std::vector<int32_t> quotation;
        quotation.reserve(quoted.size());
        appendCharacters(quoted, quotation, [&](std::string_view character) {
            const auto known = rows.ids_.find(character);
            return known == rows.ids_.end() ? kUnknownCharacter : known->second;
        });
        const size_t referencedLength = offset[*e + 1] - offset[*s];
        if (quotation.empty() || quotation.size() > referencedLength) return reject(kRewritten);
        const std::vector<size_t> found =
            occurrences(rows.characters_.data() + offset[*s], referencedLength, quotation, 2);
        if (found.empty()) return reject(kNotQuoted);
        if (found.size() > 1) return reject(kAmbiguous);

        const auto start = static_cast<int64_t>(offset[*s] + found.front());
        const auto end = start + static_cast<int64_t>(quotation.size());
        if (!(start < static_cast<int64_t>(offset[*s + 1]) && static_cast<int64_t>(offset[*e]) < end &&
              start >= chronology)) {
            return reject(kChronology);
        }
        chronology = end;

        std::vector<SourceMediaRange> ranges;
        bool uncertain = false;
        for (size_t r = *s; r <= *e; ++r) {
            const TakeAnalysisUtterance& row = rows.input_.utterances[r];
            const int64_t a = start - static_cast<int64_t>(offset[r]);
            const int64_t b = end - static_cast<int64_t>(offset[r]);
            const auto length = static_cast<int64_t>(offset[r + 1] - offset[r]);
            bool rowUncertain = false;
            if (a <= 0 && b >= length) {
                if (!row.sourceRanges || row.sourceRanges->empty() || rows.uncertain_[r]) {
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
        return {TextCleanupValidation::Selection{number, static_cast<int64_t>(*s + 1), static_cast<int64_t>(*e + 1),
                                                 passage.text, std::move(ranges), uncertain},
                nullptr};
    }
};

PassageVerdict checkPassage(const TextCleanupResponse::Passage& passage, int64_t number, const Rows& rows,
                            int64_t& chronology) {
    return PassageCheck::run(passage, number, rows, chronology);
}

TextCleanupValidation validate(const TextCleanupResponse& response, const TakeAnalysisInput& input) {
    return validate(response, Rows(input));
}

TextCleanupValidation validate(const TextCleanupResponse& response, const Rows& rows) {
    const size_t rowCount = rows.count();
    TextCleanupValidation result;

    if (response.passages.empty()) {
        result.issues.push_back(kNoPassages);
        for (size_t row = 1; row <= rowCount; ++row) result.omittedRows.push_back(static_cast<int64_t>(row));
        return result;
    }

    std::vector<bool> retained(rowCount, false);
    int64_t chronology = startOfAnswer;
    for (size_t k = 0; k < response.passages.size(); ++k) {
        const auto number = static_cast<int64_t>(k + 1);
        PassageVerdict verdict = checkPassage(response.passages[k], number, rows, chronology);
        if (verdict.issue) {
            result.issues.push_back("Passage " + decimalText(number) + ": " + verdict.issue);
            continue;
        }
        for (int64_t row = verdict.selection->startRow; row <= verdict.selection->endRow; ++row) {
            retained[static_cast<size_t>(row - 1)] = true;
        }
        result.selections.push_back(std::move(*verdict.selection));
    }

    for (size_t row = 0; row < rowCount; ++row) {
        if (!retained[row]) result.omittedRows.push_back(static_cast<int64_t>(row + 1));
    }
    return result;
}

} // namespace TextCleanupValidator

} // namespace morvane

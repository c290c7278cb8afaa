#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The one place where text is compared as Unicode rather than as bytes. Every
// function takes and returns UTF-8. Input that is not well-formed UTF-8 is
// read with each maximal ill-formed subsequence replaced by U+FFFD, so that no
// input throws and equal garbage still compares equal; the replacement
// character is a symbol and survives `lexicalForm`.
namespace TextComparison {

// Unicode Normalization Form C (canonical decomposition, then canonical
// composition). No compatibility mapping: full-width letters stay full-width.
std::string normalizedNFC(std::string_view text);

// White space and line breaks: general category Z (Zs, Zl, Zp) and the
// controls U+0009...U+000D and U+0085.
bool isWhitespaceOrNewline(char32_t scalar);

// General category P (Pc, Pd, Ps, Pe, Pi, Pf, Po). Symbols (category S, such
// as "+", "$", "~" or emoji) are not punctuation.
bool isPunctuation(char32_t scalar);

// The form in which two texts are compared while ignoring spacing and
// punctuation: NFC, then every scalar that is white space, a line break or
// punctuation dropped, everything else kept in order. No case or width folding.
std::string lexicalForm(std::string_view text);

// The text without white space and line breaks at either end (the scalars of
// `isWhitespaceOrNewline`). A view into `text`; ill-formed bytes count as
// content and are kept unchanged.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// The text split into user-perceived characters (extended grapheme clusters),
// as views into `text` that cover it in order. Ill-formed bytes are read as
// U+FFFD for finding the boundaries and stay unchanged in the views.
std::vector<std::string_view> graphemeClusters(std::string_view text);

// The number of extended grapheme clusters, counting no further than `limit`
// (a long text is not split beyond what the caller needs to know).
size_t graphemeClusterCount(std::string_view text, size_t limit);

// The rule for identities, references and codes given to the evaluation side:
// well-formed UTF-8, not empty, at most 256 user-perceived characters, and no
// scalar below U+0020 or with the White_Space property (U+0085 and U+00A0
// included; U+007F passes).
bool isValidReference(std::string_view text);

// The text as well-formed UTF-8: each maximal ill-formed subsequence becomes
// U+FFFD, everything else is kept byte for byte. For outside bytes (file
// names, provider answers) that must become JSON text.
std::string wellFormedUTF8(std::string_view text);

// The text as well-formed UTF-8 (as above) and at most `maximumScalars`
// Unicode scalars long; a longer text is cut at a scalar boundary and ends in
// "…" (counted in the maximum). For texts shown to people or kept in a report.
std::string boundedText(std::string_view text, size_t maximumScalars);

} // namespace TextComparison

} // namespace morvane

/*
 * Finds runs of repeated takes in a transcript and judges, for each proposed retake chain, which
 * earlier attempts may be removed. `RetakeWindow::discover` keeps single-range utterance rows and
 * joins neighbouring rows whose normalised text repeats into clusters. It then cuts a window of
 * surrounding rows around each cluster. `RetakePolicy::evaluate` checks a chain against such a
 * window, throwing on malformed or ungrounded evidence. It returns a decision that gives, for each
 * attempt, whether it is superseded and the reasons it may not be removed. The remaining functions
 * encode and decode these types as JSON, with keys named after their fields.
 */
#include "MorvaneCore/Retake/RetakeChain.h"

#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <nlohmann/json.hpp>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <map>
#include <set>

namespace morvane {

// A case value outside the four named ones falls through to an empty name.
std::string RetakeError::caseName() const {
    switch (kase) {
    case Case::bundledAttempts: return "bundledAttempts";
    case Case::invalidEvidence: return "invalidEvidence";
    case Case::invalidWindow: return "invalidWindow";
    case Case::unsafeRemoval: return "unsafeRemoval";
    }
    return {};
}

RetakeError RetakeError::bundled(int64_t start, int64_t end, int64_t breakRow) {
    RetakeError error(Case::bundledAttempts);
    error.start = start;
    error.end = end;
    error.breakRow = breakRow;
    return error;
}

// Only bundledAttempts carries numbers: start, end and the break row, as decimal strings.
std::vector<std::string> RetakeError::numericPayload() const {
    if (kase != Case::bundledAttempts) return {};
    return {std::to_string(start), std::to_string(end), std::to_string(breakRow)};
}

namespace {

// Decodes UTF-8 one scalar at a time. Each malformed sequence becomes U+FFFD instead of stopping
// the scan, and each scalar consumes at least one byte, so the reserved size is never exceeded.
std::vector<UChar32> scalarsOf(std::string_view text) {
    std::vector<UChar32> scalars;
    scalars.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        scalars.push_back(scalar < 0 ? 0xFFFD : scalar);
    }
    return scalars;
}

void appendScalar(std::string& out, UChar32 scalar) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, scalar, error);
    // Scalars come from decoded UTF-8, so encoding them cannot fail.
    (void)error;
    out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// The set holds fullwidth and ideographic code points plus ASCII , . ! ? ; :. Any other
// punctuation, such as quotes or dashes, is kept by lexical.
bool isRetakePunctuation(UChar32 scalar) {
    static const std::set<UChar32> punctuation = {0xFF0C, 0x3002, 0xFF01, 0xFF1F, 0x3001, 0xFF1B, 0xFF1A,
                                                  ',',    '.',    '!',    '?',    ';',    ':'};
    return punctuation.count(scalar) > 0;
}

bool isDecimalDigit(UChar32 scalar) { return u_charType(scalar) == U_DECIMAL_DIGIT_NUMBER; }

// Texts are equal when their canonical compositions are: the same words
// typed with precomposed or combining accents quote each other.
bool sameText(const std::string& a, const std::string& b) {
    return a == b || TextComparison::normalizedNFC(a) == TextComparison::normalizedNFC(b);
}

bool clustersBeginWith(const std::vector<std::string_view>& text, const std::vector<std::string_view>& prefix) {
    return prefix.size() <= text.size() && std::equal(prefix.begin(), prefix.end(), text.begin());
}

} // namespace

// Normalises to NFC, drops all whitespace, and drops listed punctuation unless a decimal digit
// touches it on either side. For example, "Hello, world. 3.5" becomes "Helloworld3.5".
std::string RetakeWindow::lexical(std::string_view text) {
    const std::vector<UChar32> scalars = scalarsOf(TextComparison::normalizedNFC(text));
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < scalars.size(); ++i) {
        const UChar32 scalar = scalars[i];
        if (TextComparison::isWhitespaceOrNewline(static_cast<char32_t>(scalar))) continue;
        if (isRetakePunctuation(scalar)) {
            const bool digitBefore = i > 0 && isDecimalDigit(scalars[i - 1]);
            const bool digitAfter = i + 1 < scalars.size() && isDecimalDigit(scalars[i + 1]);
            if (!digitBefore && !digitAfter) continue;
        }
        appendScalar(result, scalar);
    }
    return result;
}

// Both texts need at least six grapheme clusters. They repeat when they are equal, when one is a
// cluster prefix of the other, or when both have eight or more clusters and share the first eight.
// For example, "abcdefgh-x" and "abcdefgh-y" repeat, but "abcdef" and "abcdeg" do not.
bool retakeTextsRepeat(std::string_view lexicalA, std::string_view lexicalB) {
    if (TextComparison::graphemeClusterCount(lexicalA, 6) < 6) return false;
    if (TextComparison::graphemeClusterCount(lexicalB, 6) < 6) return false;
    if (lexicalA == lexicalB) return true;
    const auto a = TextComparison::graphemeClusters(lexicalA);
    const auto b = TextComparison::graphemeClusters(lexicalB);
    if (clustersBeginWith(a, b) || clustersBeginWith(b, a)) return true;
    return a.size() >= 8 && b.size() >= 8 && std::equal(a.begin(), a.begin() + 8, b.begin());
}

std::vector<RetakeWindow> RetakeWindow::discover(const TranscriptReviewSnapshot& review) {
    std::vector<RetakeRow> kept;
    int64_t number = 0;
    for (const TranscriptReviewRow& row : review.rows) {
        if (row.kind != TranscriptReviewRow::Kind::utterance) continue;
        // Numbering counts every utterance row, including rows skipped for lacking an id or having
        // several ranges. A gap in ids therefore marks a skipped row and breaks adjacency below.
        ++number;
        if (!row.utteranceID || row.ranges.size() != 1) continue;
        const SourceMediaRange& range = row.ranges.front();
        // The recognised text is used when present, otherwise the row's text.
        kept.push_back(RetakeRow{number, *row.utteranceID, row.recognizedText.value_or(row.text),
                                 range.sourceClipID.rawValue, range.startUS, range.endUS});
    }
    const size_t n = kept.size();
    // forms[p] is the lexical form of kept[p], computed once for all the pair tests.
    std::vector<std::string> forms;
    forms.reserve(n);
    for (const RetakeRow& row : kept) forms.push_back(lexical(row.text));

    struct Cluster {
        size_t lo;
        size_t hi;
    };
    std::vector<Cluster> clusters;
    for (size_t p = 0; p + 1 < n; ++p) {
        const RetakeRow& a = kept[p];
        const RetakeRow& b = kept[p + 1];
        // A pair qualifies only with consecutive numbers, the same clip, the later row starting at
        // or after the earlier one ends, at most 5 s of gap, and repeating texts.
        const bool candidate = b.id == a.id + 1 && a.clipID == b.clipID && b.startUS >= a.endUS &&
                               b.startUS - a.endUS <= 5'000'000 && retakeTextsRepeat(forms[p], forms[p + 1]);
        if (!candidate) continue;
        // A pair joins the last cluster when it starts within three positions of that cluster's
        // end and at most 13 after its start, so a cluster spans at most 15 rows. For example,
        // pairs at 0, 3 and 14 give clusters 0–4 and 14–15.
        if (!clusters.empty() && clusters.back().hi + 3 >= p && p - clusters.back().lo <= 13) {
            clusters.back().hi = p + 1;
        } else {
            clusters.push_back(Cluster{p, p + 1});
        }
    }

    std::vector<RetakeWindow> windows;
    for (const Cluster& cluster : clusters) {
        // Each window adds up to 12 rows before and 18 after its cluster, and windows from nearby
        // clusters may overlap.
        const size_t first = cluster.lo >= 12 ? cluster.lo - 12 : 0;
        // last is clamped to the final kept row.
        const size_t last = std::min(cluster.hi + 18, n - 1);
        RetakeWindow window;
        window.version = localVersion;
        window.rows.assign(kept.begin() + static_cast<std::ptrdiff_t>(first),
                           kept.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        // Focus bounds are row numbers, not positions in kept.
        window.focusStart = kept[cluster.lo].id;
        window.focusEnd = kept[cluster.hi].id;
        // True only when rows beyond the 18 after the cluster were left out.
        window.truncatedLaterContext = cluster.hi + 18 < n - 1;
        windows.push_back(std::move(window));
    }
    return windows;
}

// Every adjacent pair on the same clip with consecutive numbers and repeating texts forces an
// attempt boundary at the later row; unlike discover, the time gap is not checked here.
std::vector<int64_t> RetakeWindow::requiredAttemptBreaks() const {
    std::vector<int64_t> breaks;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const RetakeRow& a = rows[i];
        const RetakeRow& b = rows[i + 1];
        if (a.clipID == b.clipID && b.id == a.id + 1 && retakeTextsRepeat(lexical(a.text), lexical(b.text))) {
            breaks.push_back(b.id);
        }
    }
    return breaks;
}

namespace RetakePolicy {

namespace {

const char* const kNotRetake = "Relationship is not a verified retake.";
const char* const kUnresolved = "Later context or supersession is unresolved.";
const char* const kNoCompleted = "No successfully completed attempt.";
const char* const kUncertain = "Attempt completion is uncertain.";
const char* const kWindowEdge = "Chain reaches the local window edge; later supersession may be missing.";
const char* const kNotEarlier = "Not an earlier superseded attempt.";
const char* const kRetained = "Intended latest completed take is retained.";
const char* const kMissingEssential =
    "Essential information is missing, uncertain or lacks grounded preservation evidence.";
const char* const kOutsideClass = "Outside narrow literal-repeat/abandoned-prefix class.";
const char* const kCrossClip = "Cross-clip removals are outside the initial class.";
const char* const kOutsideSpan = "Retry is outside the 45-second local span.";
const char* const kIntervening = "Intervening speech is not accounted for by this retake chain.";

// Reasons keep their first-added order and hold no duplicates.
void appendOnce(std::vector<std::string>& reasons, const char* reason) {
    if (std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) reasons.emplace_back(reason);
}

// A quote is grounded when it is non-empty and matches, under NFC, the full text of a row present
// in the window.
bool quoteGrounded(const RetakeQuote& quote, const std::map<int64_t, const RetakeRow*>& rows) {
    const auto row = rows.find(quote.row);
    return row != rows.end() && !quote.quote.empty() && sameText(quote.quote, row->second->text);
}

} // namespace

RetakeDecision evaluate(const RetakeChain& chain, const RetakeWindow& window) {
    const auto invalid = [] { return RetakeError::invalidEvidence(); };

    // Window checks.
    if (window.rows.empty()) throw invalid();
    // Row ids must be unique and strictly increasing, each row's range non-empty and non-negative,
    // and same-clip neighbours must not overlap; any violation is invalidEvidence.
    std::map<int64_t, const RetakeRow*> rows;
    for (size_t i = 0; i < window.rows.size(); ++i) {
        const RetakeRow& row = window.rows[i];
        if (!rows.emplace(row.id, &row).second) throw invalid();
    }
    for (size_t i = 1; i < window.rows.size(); ++i) {
        if (window.rows[i].id <= window.rows[i - 1].id) throw invalid();
    }
    for (const RetakeRow& row : window.rows) {
        if (row.startUS < 0 || row.startUS >= row.endUS) throw invalid();
    }
    for (size_t i = 1; i < window.rows.size(); ++i) {
        const RetakeRow& previous = window.rows[i - 1];
        const RetakeRow& row = window.rows[i];
        if (row.clipID == previous.clipID && row.startUS < previous.endUS) throw invalid();
    }

    // Chain checks.
    static const std::set<std::string> relationships = {"retake", "non_retake", "uncertain"};
    static const std::set<std::string> completions = {"completed", "abandoned", "uncertain"};
    static const std::set<std::string> statuses = {"preserved", "missing", "uncertain"};
    // The chain needs a known relationship, a reason, at least two attempts, and at least one
    // context quote, all of them grounded.
    if (!relationships.count(chain.relationship)) throw invalid();
    if (chain.reason.empty()) throw invalid();
    if (chain.attempts.size() < 2) throw invalid();
    if (chain.contextEvidence.empty()) throw invalid();
    for (const RetakeQuote& quote : chain.contextEvidence) {
        if (!quoteGrounded(quote, rows)) throw invalid();
    }

    // Attempt checks.
    const std::vector<int64_t> breaks = window.requiredAttemptBreaks();
    int64_t previousEnd = -1;
    for (const RetakeAttempt& attempt : chain.attempts) {
        // Attempts are strictly ordered and disjoint, and each covers 1 to 16 rows (end − start ≤
        // 15). The first may start at row 0 because previousEnd begins at −1.
        if (attempt.start <= previousEnd || attempt.end < attempt.start || attempt.end - attempt.start > 15) {
            throw invalid();
        }
        previousEnd = attempt.end;
        if (!completions.count(attempt.completion)) throw invalid();
        for (int64_t id = attempt.start; id <= attempt.end; ++id) {
            // Every row an attempt covers must exist in the window, which also guarantees that the
            // rows.at lookups later in this method succeed.
            if (!rows.count(id)) throw invalid();
        }
        // The evidence must quote every row of the attempt exactly once, in row order.
        if (attempt.evidence.size() != static_cast<size_t>(attempt.end - attempt.start + 1)) throw invalid();
        for (size_t k = 0; k < attempt.evidence.size(); ++k) {
            if (attempt.evidence[k].row != attempt.start + static_cast<int64_t>(k)) throw invalid();
        }
        for (const RetakeQuote& quote : attempt.evidence) {
            if (!quoteGrounded(quote, rows)) throw invalid();
        }
        // A required break after an attempt's first row means two takes were bundled as one. For
        // example, an attempt 4–7 with a break at 6 throws bundled(4, 7, 6), while a break at 4 is
        // allowed.
        for (const int64_t b : breaks) {
            if (attempt.start < b && b <= attempt.end) throw RetakeError::bundled(attempt.start, attempt.end, b);
        }
    }

    // Focus check. A reversed focus holds no row.
    bool touchesFocus = false;
    // At least one attempt must overlap the window's focus rows, or the chain is invalidWindow.
    for (const RetakeAttempt& attempt : chain.attempts) {
        if (attempt.start <= window.focusEnd && window.focusStart <= attempt.end &&
            window.focusStart <= window.focusEnd) {
            touchesFocus = true;
        }
    }
    if (!touchesFocus) throw RetakeError::invalidWindow();

    // Chain-level reasons.
    std::vector<std::string> reasons;
    if (chain.relationship != "retake") appendOnce(reasons, kNotRetake);
    if (!chain.laterContextResolved) appendOnce(reasons, kUnresolved);
    std::optional<size_t> latestCompleted;
    bool anyUncertain = false;
    for (size_t i = 0; i < chain.attempts.size(); ++i) {
        // latestCompleted ends as the index of the last attempt marked completed.
        if (chain.attempts[i].completion == "completed") latestCompleted = i;
        if (chain.attempts[i].completion == "uncertain") anyUncertain = true;
    }
    if (!latestCompleted) appendOnce(reasons, kNoCompleted);
    if (anyUncertain) appendOnce(reasons, kUncertain);
    // In a truncated window, a last attempt ending within two rows of the window's last row may be
    // followed by an unseen later take.
    if (window.truncatedLaterContext && chain.attempts.back().end >= window.rows.back().id - 2) {
        appendOnce(reasons, kWindowEdge);
    }
    std::optional<int64_t> intended;
    // An intended attempt exists only when no chain-level reason was found, and it is then the
    // latest completed attempt.
    if (reasons.empty()) intended = static_cast<int64_t>(*latestCompleted);

    const auto inAttempt = [&](const RetakeAttempt& attempt, int64_t id) {
        return attempt.start <= id && id <= attempt.end;
    };
    const auto inAnyAttempt = [&](int64_t id) {
        return std::any_of(chain.attempts.begin(), chain.attempts.end(),
                           [&](const RetakeAttempt& attempt) { return inAttempt(attempt, id); });
    };

    // Preservation checks.
    std::map<int64_t, const RetakePreservation*> preservedBySource;
    // There is one entry per source row, each inside some attempt and quoting that row. A
    // preserved entry must point into the latest completed attempt and quote that row; any other
    // status must leave both final fields empty.
    for (const RetakePreservation& entry : chain.preservation) {
        if (!statuses.count(entry.status)) throw invalid();
        if (preservedBySource.count(entry.sourceRow)) throw invalid();
        preservedBySource.emplace(entry.sourceRow, &entry);
        if (!inAnyAttempt(entry.sourceRow)) throw invalid();
        if (!sameText(entry.sourceQuote, rows.at(entry.sourceRow)->text)) throw invalid();
        if (entry.status == "preserved") {
            if (!latestCompleted || !entry.finalRow || !entry.finalQuote) throw invalid();
            if (!inAttempt(chain.attempts[*latestCompleted], *entry.finalRow)) throw invalid();
            if (!sameText(*entry.finalQuote, rows.at(*entry.finalRow)->text)) throw invalid();
        } else if (entry.finalRow || entry.finalQuote) {
            throw invalid();
        }
    }

    const auto attemptRows = [&](const RetakeAttempt& attempt) {
        std::vector<RetakeRow> result;
        for (int64_t id = attempt.start; id <= attempt.end; ++id) result.push_back(*rows.at(id));
        return result;
    };
    // Row texts are joined before normalising, so a phrase split differently across rows still
    // compares equal.
    const auto joinedForm = [](const std::vector<RetakeRow>& attemptRows) {
        std::string joined;
        for (const RetakeRow& row : attemptRows) joined += row.text;
        return RetakeWindow::lexical(joined);
    };

    RetakeDecision decision;
    decision.chain = chain;
    decision.intendedAttempt = intended;
    decision.reasons = reasons;
    for (size_t i = 0; i < chain.attempts.size(); ++i) {
        const RetakeAttempt& attempt = chain.attempts[i];
        RetakeRemoval removal;
        removal.attempt = static_cast<int64_t>(i);
        removal.rows = attemptRows(attempt);
        removal.reasons = reasons;
        const int64_t index = static_cast<int64_t>(i);
        // Attempts after the intended one, or every attempt when none is intended, are not
        // removable. The intended one is retained, and only earlier attempts are superseded and
        // checked further.
        if (!intended || index > *intended) {
            appendOnce(removal.reasons, kNotEarlier);
        } else if (index == *intended) {
            appendOnce(removal.reasons, kRetained);
        } else {
            removal.superseded = true;
            const RetakeAttempt& kept = chain.attempts[static_cast<size_t>(*intended)];
            const std::vector<RetakeRow> keptRows = attemptRows(kept);

            // Every row of the superseded attempt needs an entry whose status is preserved.
            const bool allPreserved = std::all_of(removal.rows.begin(), removal.rows.end(), [&](const RetakeRow& row) {
                const auto entry = preservedBySource.find(row.id);
                return entry != preservedBySource.end() && entry->second->status == "preserved";
            });
            if (!allPreserved) appendOnce(removal.reasons, kMissingEssential);

            const std::string a = joinedForm(removal.rows);
            const std::string k = joinedForm(keptRows);
            const auto aClusters = TextComparison::graphemeClusters(a);
            // In class means at least six clusters and either the same lexical form as the kept
            // attempt, or an abandoned attempt whose clusters are a prefix of the kept one. For
            // example, abandoned "thequickbr" before kept "thequickbrownfox" is in class.
            const bool inClass = aClusters.size() >= 6 &&
                                 (a == k || (attempt.completion == "abandoned" &&
                                             clustersBeginWith(TextComparison::graphemeClusters(k), aClusters)));
            if (!inClass) appendOnce(removal.reasons, kOutsideClass);

            // Both end rows of the removed attempt and every kept row must share the clip of the
            // kept attempt's first row.
            const std::string& clip = keptRows.front().clipID;
            const bool sameClip = removal.rows.back().clipID == clip && removal.rows.front().clipID == clip &&
                                  std::all_of(keptRows.begin(), keptRows.end(),
                                              [&](const RetakeRow& row) { return row.clipID == clip; });
            if (!sameClip) appendOnce(removal.reasons, kCrossClip);

            // A gap of 45,000,001 µs or more, that is over 45 s, from the removed end to the kept
            // start is out of span.
            if (keptRows.front().startUS - removal.rows.back().endUS >= 45'000'001) {
                appendOnce(removal.reasons, kOutsideSpan);
            }

            bool accounted = true;
            // Any window row between the two attempts that belongs to no attempt leaves
            // intervening speech unexplained.
            for (const RetakeRow& row : window.rows) {
                if (row.id > attempt.end && row.id < kept.start && !inAnyAttempt(row.id)) {
                    accounted = false;
                    break;
                }
            }
            if (!accounted) {
                appendOnce(removal.reasons, kIntervening);
            } else {
                // Only a superseded attempt with no reason at all, chain-level reasons included,
                // becomes semantically eligible.
                removal.semanticEligible = removal.reasons.empty();
            }
        }
        decision.removals.push_back(std::move(removal));
    }
    return decision;
}

} // namespace RetakePolicy

// JSON ------------------------------------------------------------------------

namespace {

// Encodes each element into a JSON array, keeping their order.
template <class T, class Encode>
nlohmann::json encodeList(const std::vector<T>& values, Encode encode) {
    nlohmann::json list = nlohmann::json::array();
    for (const T& value : values) list.push_back(encode(value));
    return list;
}

// The element type is whatever decode returns, and the key must hold an array.
template <class Decode>
auto decodeList(const nlohmann::json& object, std::string_view key, Decode decode) {
    std::vector<decltype(decode(std::declval<const nlohmann::json&>()))> values;
    for (const nlohmann::json& item : requiredArray(object, key)) values.push_back(decode(item));
    return values;
}

} // namespace

// Decoding requires all six keys.
nlohmann::json encodeRetakeRow(const RetakeRow& value) {
    return {{"id", value.id},           {"utteranceID", value.utteranceID}, {"text", value.text},
            {"clipID", value.clipID},   {"startUS", value.startUS},         {"endUS", value.endUS}};
}

RetakeRow decodeRetakeRow(const nlohmann::json& value) {
    requireObject(value);
    return RetakeRow{requiredInt64(value, "id"),         requiredString(value, "utteranceID"),
                     requiredString(value, "text"),      requiredString(value, "clipID"),
                     requiredInt64(value, "startUS"),    requiredInt64(value, "endUS")};
}

nlohmann::json encodeRetakeWindow(const RetakeWindow& value) {
    return {{"version", value.version},
            {"rows", encodeList(value.rows, encodeRetakeRow)},
            {"focusStart", value.focusStart},
            {"focusEnd", value.focusEnd},
            {"truncatedLaterContext", value.truncatedLaterContext}};
}

RetakeWindow decodeRetakeWindow(const nlohmann::json& value) {
    requireObject(value);
    RetakeWindow window;
    window.version = requiredString(value, "version");
    window.rows = decodeList(value, "rows", decodeRetakeRow);
    window.focusStart = requiredInt64(value, "focusStart");
    window.focusEnd = requiredInt64(value, "focusEnd");
    window.truncatedLaterContext = requiredBool(value, "truncatedLaterContext");
    return window;
}

nlohmann::json encodeRetakeQuote(const RetakeQuote& value) { return {{"row", value.row}, {"quote", value.quote}}; }

RetakeQuote decodeRetakeQuote(const nlohmann::json& value) {
    requireObject(value);
    return RetakeQuote{requiredInt64(value, "row"), requiredString(value, "quote")};
}

nlohmann::json encodeRetakeAttempt(const RetakeAttempt& value) {
    return {{"start", value.start},
            {"end", value.end},
            {"completion", value.completion},
            {"evidence", encodeList(value.evidence, encodeRetakeQuote)}};
}

RetakeAttempt decodeRetakeAttempt(const nlohmann::json& value) {
    requireObject(value);
    RetakeAttempt attempt;
    attempt.start = requiredInt64(value, "start");
    attempt.end = requiredInt64(value, "end");
    attempt.completion = requiredString(value, "completion");
    attempt.evidence = decodeList(value, "evidence", decodeRetakeQuote);
    return attempt;
}

// finalRow and finalQuote are written only when set, and decoding reads them as optional.
nlohmann::json encodeRetakePreservation(const RetakePreservation& value) {
    nlohmann::json object = {{"sourceRow", value.sourceRow}, {"sourceQuote", value.sourceQuote}, {"status", value.status}};
    if (value.finalRow) object["finalRow"] = *value.finalRow;
    if (value.finalQuote) object["finalQuote"] = *value.finalQuote;
    return object;
}

RetakePreservation decodeRetakePreservation(const nlohmann::json& value) {
    requireObject(value);
    RetakePreservation entry;
    entry.sourceRow = requiredInt64(value, "sourceRow");
    entry.sourceQuote = requiredString(value, "sourceQuote");
    entry.finalRow = optionalInt64(value, "finalRow");
    entry.finalQuote = optionalString(value, "finalQuote");
    entry.status = requiredString(value, "status");
    return entry;
}

nlohmann::json encodeRetakeChain(const RetakeChain& value) {
    return {{"relationship", value.relationship},
            {"contextEvidence", encodeList(value.contextEvidence, encodeRetakeQuote)},
            {"laterContextResolved", value.laterContextResolved},
            {"attempts", encodeList(value.attempts, encodeRetakeAttempt)},
            {"preservation", encodeList(value.preservation, encodeRetakePreservation)},
            {"reason", value.reason}};
}

RetakeChain decodeRetakeChain(const nlohmann::json& value) {
    requireObject(value);
    RetakeChain chain;
    chain.relationship = requiredString(value, "relationship");
    chain.contextEvidence = decodeList(value, "contextEvidence", decodeRetakeQuote);
    chain.laterContextResolved = requiredBool(value, "laterContextResolved");
    chain.attempts = decodeList(value, "attempts", decodeRetakeAttempt);
    chain.preservation = decodeList(value, "preservation", decodeRetakePreservation);
    chain.reason = requiredString(value, "reason");
    return chain;
}

// A response is only the list of chains, under "chains".
nlohmann::json encodeRetakeResponse(const RetakeResponse& value) {
    return {{"chains", encodeList(value.chains, encodeRetakeChain)}};
}

RetakeResponse decodeRetakeResponse(const nlohmann::json& value) {
    requireObject(value);
    return RetakeResponse{decodeList(value, "chains", decodeRetakeChain)};
}

nlohmann::json encodeRetakeRemoval(const RetakeRemoval& value) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const std::string& reason : value.reasons) reasons.push_back(reason);
    return {{"attempt", value.attempt},
            {"rows", encodeList(value.rows, encodeRetakeRow)},
            {"superseded", value.superseded},
            {"semanticEligible", value.semanticEligible},
            {"reasons", reasons}};
}

RetakeRemoval decodeRetakeRemoval(const nlohmann::json& value) {
    requireObject(value);
    RetakeRemoval removal;
    removal.attempt = requiredInt64(value, "attempt");
    removal.rows = decodeList(value, "rows", decodeRetakeRow);
    removal.superseded = requiredBool(value, "superseded");
    removal.semanticEligible = requiredBool(value, "semanticEligible");
    // Each reason must decode as a string.
    removal.reasons = decodeList(value, "reasons", requireString);
    return removal;
}

nlohmann::json encodeRetakeDecision(const RetakeDecision& value) {
    nlohmann::json reasons = nlohmann::json::array();
    for (const std::string& reason : value.reasons) reasons.push_back(reason);
    nlohmann::json object = {{"chain", encodeRetakeChain(value.chain)},
                             {"removals", encodeList(value.removals, encodeRetakeRemoval)},
                             {"reasons", reasons}};
    // intendedAttempt is omitted when no attempt was intended, and decoding reads it back as
    // optional.
    if (value.intendedAttempt) object["intendedAttempt"] = *value.intendedAttempt;
    return object;
}

RetakeDecision decodeRetakeDecision(const nlohmann::json& value) {
    requireObject(value);
    RetakeDecision decision;
    decision.chain = decodeRetakeChain(requiredObject(value, "chain"));
    decision.intendedAttempt = optionalInt64(value, "intendedAttempt");
    decision.removals = decodeList(value, "removals", decodeRetakeRemoval);
    decision.reasons = decodeList(value, "reasons", requireString);
    return decision;
}

} // namespace morvane

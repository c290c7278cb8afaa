// From a validated answer to the ranges of the AI Rough Cut. Whatever is in
// doubt keeps the creator's footage.

#include "MorvaneCore/RoughCut/TextCleanupApplication.h"

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EnclosedGapRemoval.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/RoughCut/TextCleanupValidator.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/TakeAnalysis/RowLabel.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {

using nlohmann::json;
using Code = TextCleanupReviewIssue::Code;

// Ties each review code to the string stored in JSON and the reason shown to the creator.
struct CodeText {
    Code code;
    std::string_view raw;
    std::string_view reason;
};

// codeText indexes this table by the code's numeric value, so entries must stay in the enum's
// order; at() throws for a value past the end.
constexpr std::array<CodeText, 7> kCodes{{
    {Code::noRetainedSpeech, "no_retained_speech", "No retained speech was returned. Original speech kept."},
    {Code::sourceRowsUnidentified, "source_rows_unidentified",
     "Source rows could not be identified. Original speech kept."},
    {Code::sourceTimingUnresolved, "source_timing_unresolved",
     "Source timing could not be resolved. Original speech kept."},
    {Code::overlappingSelection, "overlapping_selection",
     "Overlapping or out-of-order source selection. Original speech kept."},
    {Code::wordTimingUnavailable, "word_timing_unavailable",
     "Some saved word timing is unavailable. Original row kept."},
    {Code::implausibleTiming, "implausible_timing",
     "Several spoken characters have only 20 ms or less of saved timing. Original row kept."},
    {Code::enclosedGapRemoved, "enclosed_gap_removed", EnclosedGapRemoval::warning},
}};

const CodeText& codeText(Code code) { return kCodes.at(static_cast<size_t>(code)); }

// Scalars of the main and extension-A Han blocks, counted as scalars.
size_t hanCount(std::string_view text) {
    // Counting stops at no error: bytes that do not start a three-byte sequence are stepped over
    // one at a time.
    size_t count = 0;
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Every scalar from U+3400 to U+9FFF is a three-byte sequence.
        if (lead >= 0xE0 && lead <= 0xEF && i + 2 < text.size()) {
            // Example: bytes E4 B8 AD give (0x4 << 12) | (0x38 << 6) | 0x2D = 0x4E2D, inside the
            // counted range.
            const char32_t scalar = (char32_t(lead & 0x0F) << 12) | (char32_t(text[i + 1] & 0x3F) << 6) |
                                    char32_t(text[i + 2] & 0x3F);
            if (scalar >= 0x3400 && scalar <= 0x9FFF) ++count;
            i += 3;
        } else {
            ++i;
        }
    }
    return count;
}

bool implausible(std::string_view text, const SourceMediaRange& range) {
    // Example: three Han scalars timed over 15,000 µs are implausible; two scalars over 5,000 µs
    // are not, and neither are three over 25,000 µs.
    return hanCount(text) >= 3 && range.endUS - range.startUS <= 20'000;
}

bool implausibleTiming(const TakeAnalysisUtterance& utterance) {
    if (utterance.words) {
        for (const AnalysisWordAnchor& word : *utterance.words) {
            // Only the first word that has a range is judged; its verdict decides the utterance
            // and later words are not looked at.
            if (word.range) return implausible(word.text, *word.range);
        }
    }
    // Used only when no word has a range: the whole text against its single source range; several
    // ranges or none give false.
    return utterance.sourceRanges && utterance.sourceRanges->size() == 1 &&
           implausible(utterance.text, utterance.sourceRanges->front());
}

// number is the passage's 1-based position in the answer; first and last are inclusive row
// positions.
struct AcceptedPassage {
    int64_t number;
    size_t first;
    size_t last;
    TextCleanupValidation::Selection selection;
};

} // namespace

namespace {

// subtractRanges over the ranges `eachRange(visit)` visits in order, so that
// a caller's ranges need not be copied into one list first.
template <class EachRange>
std::vector<SourceMediaRange> subtractEach(const std::vector<SourceMediaRange>& removed, EachRange&& eachRange,
                                           size_t expected) {
    // The removed ranges of each clip, sorted and merged where they overlap
    // or touch: cutting by their union leaves the same pieces.
    using Cuts = std::vector<std::pair<int64_t, int64_t>>;
    // Keys view the clip ids stored in `removed`, so the map is valid only while `removed` lives.
    std::unordered_map<std::string_view, Cuts> cuts;
    // The lists mostly run clip by clip: a run of one clip is looked up once.
    std::string_view clip;
    Cuts* list = nullptr;
    for (const SourceMediaRange& range : removed) {
        // The clip and list are cached, so a lookup happens only when the clip id changes from one
        // range to the next.
        if (!list || range.sourceClipID.rawValue != clip) {
            clip = range.sourceClipID.rawValue;
            list = &cuts[clip];
        }
        list->emplace_back(range.startUS, range.endUS);
    }
    for (auto& entry : cuts) {
        Cuts& pieces = entry.second;
        std::sort(pieces.begin(), pieces.end());
        Cuts merged;
        for (const auto& cut : pieces) {
            // Touching counts as overlapping: [0,10) and [10,20) merge to [0,20); [0,10) and [5,8)
            // merge to [0,10).
            if (!merged.empty() && cut.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, cut.second);
            } else {
                merged.push_back(cut);
            }
        }
        pieces = std::move(merged);
    }
    std::vector<SourceMediaRange> result;
    result.reserve(expected);
    list = nullptr;
    // Forces a lookup for the first visited range, since clip still holds the last id from the
    // loop above and list may stay null for clips without cuts.
    bool looked = false;
    eachRange([&](const SourceMediaRange& range) {
        if (!looked || range.sourceClipID.rawValue != clip) {
            clip = range.sourceClipID.rawValue;
            const auto found = cuts.find(clip);
            list = found == cuts.end() ? nullptr : &found->second;
            looked = true;
        }
        // A range on a clip with no cuts is kept whole.
        if (!list) {
            result.push_back(range);
            return;
        }
        int64_t cursor = range.startUS;
        // Skips the merged cuts that end at or before the range's start.
        auto cut = std::upper_bound(list->begin(), list->end(), range.startUS,
                                    [](int64_t start, const auto& entry) { return start < entry.second; });
        // Example: range [0,100) with cuts [20,30) and [50,60) yields [0,20), [30,50) and
        // [60,100); a cut covering the whole range yields nothing.
        for (; cut != list->end() && cut->first < range.endUS; ++cut) {
            if (cut->first > cursor) result.push_back({range.sourceClipID, cursor, cut->first});
            cursor = std::max(cursor, cut->second);
        }
        if (cursor < range.endUS) result.push_back({range.sourceClipID, cursor, range.endUS});
    });
    return result;
}

} // namespace

std::vector<SourceMediaRange> subtractRanges(const std::vector<SourceMediaRange>& removed,
                                             const std::vector<SourceMediaRange>& ranges) {
    // The count of ranges is only a reserve hint for the result.
    return subtractEach(
        removed,
        [&](const auto& visit) {
            for (const SourceMediaRange& range : ranges) visit(range);
        },
        ranges.size());
}

TextCleanupReviewIssue TextCleanupReviewIssue::coded(std::optional<int64_t> passage, std::vector<std::string> rowIDs,
                                                     Code code) {
    // The reason is always the code's fixed text from the table.
    return {passage, std::move(rowIDs), std::string(reviewReason(code)), code};
}

std::string rawValue(Code code) { return std::string(codeText(code).raw); }

// Linear search over the seven entries; an unknown string gives nothing.
std::optional<Code> textCleanupReviewCodeFromRawValue(std::string_view text) {
    for (const CodeText& entry : kCodes) {
        if (entry.raw == text) return entry.code;
    }
    return std::nullopt;
}

std::string_view reviewReason(Code code) { return codeText(code).reason; }

json encodeTextCleanupReviewIssue(const TextCleanupReviewIssue& issue) {
    json result{{"rowIDs", issue.rowIDs}, {"reason", issue.reason}};
    // passage and code are written only when set, and decoding treats both as optional.
    if (issue.passage) result["passage"] = *issue.passage;
    if (issue.code) result["code"] = rawValue(*issue.code);
    return result;
}

TextCleanupReviewIssue decodeTextCleanupReviewIssue(const json& value) {
    const json& object = requireObject(value);
    TextCleanupReviewIssue issue;
    issue.passage = optionalInt64(object, "passage");
    for (const json& id : requiredArray(object, "rowIDs")) issue.rowIDs.push_back(requireString(id));
    issue.reason = requiredString(object, "reason");
    // An absent code leaves the issue uncoded; a present but unknown code is a type mismatch
    // rather than being dropped.
    if (const auto code = optionalString(object, "code")) {
        issue.code = textCleanupReviewCodeFromRawValue(*code);
        if (!issue.code) throw JSONReadError(JSONReadError::Case::typeMismatch, "Unknown review issue code at 'code'");
    }
    return issue;
}

json encodeTextCleanupApplication(const TextCleanupApplication& application) {
    json ranges = json::array();
    for (const SourceMediaRange& range : application.ranges) ranges.push_back(encodeSourceMediaRange(range));
    json issues = json::array();
    for (const TextCleanupReviewIssue& issue : application.issues) issues.push_back(encodeTextCleanupReviewIssue(issue));
    // Both counts are stored so a review can show, for example, 2 of 3 passages retained.
    return json{{"ranges", std::move(ranges)},
                {"issues", std::move(issues)},
                {"retainedPassages", application.retainedPassages},
                {"proposedPassages", application.proposedPassages}};
}

TextCleanupApplication decodeTextCleanupApplication(const json& value) {
    const json& object = requireObject(value);
    TextCleanupApplication application;
    for (const json& range : requiredArray(object, "ranges")) application.ranges.push_back(decodeSourceMediaRange(range));
    for (const json& issue : requiredArray(object, "issues")) {
        application.issues.push_back(decodeTextCleanupReviewIssue(issue));
    }
    application.retainedPassages = requiredInt64(object, "retainedPassages");
    application.proposedPassages = requiredInt64(object, "proposedPassages");
    return application;
}

TextCleanupApplication TextCleanupApplication::build(const TextCleanupResponse& response,
                                                     const TakeAnalysisInput& input, const RecordingSequence& sequence,
                                                     const std::vector<SourceMediaRange>& protectedContext,
                                                     const std::vector<TranscriptReviewRow>& reviewRows) {
    // Each utterance's ranges are validated against the sequence before any passage is judged; an
    // utterance without ranges is validated as an empty list.
    const std::vector<TakeAnalysisUtterance>& utterances = input.utterances;
    // 1.
    const SequenceRangeValidation validation(sequence);
    const std::vector<SourceMediaRange> none;
    for (const TakeAnalysisUtterance& utterance : utterances) {
        validation.validate(utterance.sourceRanges ? *utterance.sourceRanges : none);
    }

    // Rows are protected by position here and by id in step 6.
    std::vector<bool> protectedRows(utterances.size(), false);
    std::vector<TextCleanupReviewIssue> issues;
    std::vector<AcceptedPassage> accepted;
    // Both helpers take an inclusive span clamped to the row count, so protect(0, size) covers
    // every row without reading past the end.
    const auto idsOf = [&](size_t first, size_t last) {
        std::vector<std::string> ids;
        for (size_t index = first; index <= last && index < utterances.size(); ++index) {
            ids.push_back(utterances[index].id);
        }
        return ids;
    };
    const auto protect = [&](size_t first, size_t last) {
        for (size_t index = first; index <= last && index < utterances.size(); ++index) protectedRows[index] = true;
    };
    // Guards the empty case, where size() - 1 would wrap around.
    const auto everyID = [&] { return utterances.empty() ? std::vector<std::string>{} : idsOf(0, utterances.size() - 1); };

    // With no passages nothing is cut from speech: every row is protected under a single issue
    // naming all rows.
    if (response.passages.empty()) {
        // 2.
        protect(0, utterances.size());
        issues.push_back(TextCleanupReviewIssue::coded(std::nullopt, everyID(), Code::noRetainedSpeech));
    } else {
        // 3. The rows are split once for every check below.
        const TextCleanupValidator::Rows rows(input);
        // Passage numbers are 1-based, matching AcceptedPassage::number.
        for (size_t index = 0; index < response.passages.size(); ++index) {
            const TextCleanupResponse::Passage& passage = response.passages[index];
            const auto number = static_cast<int64_t>(index + 1);
            const auto first = rowLabelPosition(passage.startRow, utterances.size());
            const auto last = rowLabelPosition(passage.endRow, utterances.size());
            // A passage whose rows cannot be placed protects every row, not just its own, because
            // its span is unknown.
            if (!first || !last || *last < *first) {
                protect(0, utterances.size());
                issues.push_back(TextCleanupReviewIssue::coded(number, everyID(), Code::sourceRowsUnidentified));
                continue;
            }
            // As the answer's only passage.
            int64_t chronology = TextCleanupValidator::startOfAnswer;
            // Each passage is first checked alone, as passage 1 of a fresh answer.
            TextCleanupValidator::PassageVerdict single = TextCleanupValidator::checkPassage(passage, 1, rows, chronology);
            // Accepted only with a selection whose timing is certain; otherwise only that
            // passage's rows are protected.
            if (single.selection && !single.selection->timingUncertain) {
                accepted.push_back({number, *first, *last, std::move(*single.selection)});
                continue;
            }
            protect(*first, *last);
            if (single.issue) {
                // The validator's own issue is kept as the reason, with no code.
                issues.push_back({number, idsOf(*first, *last), single.issue, std::nullopt});
            } else {
                issues.push_back(TextCleanupReviewIssue::coded(number, idsOf(*first, *last), Code::sourceTimingUnresolved));
            }
        }

        // 4. Passages that share rows must also hold together, as an answer
        // of the two.
        for (size_t i = 0; i < accepted.size(); ++i) {
            // Pairs follow answer order; a pair is skipped only when b starts after a ends, and
            // any other pair is re-checked as a two-passage answer, a as passage 1 then b as
            // passage 2, sharing one chronology.
            for (size_t j = i + 1; j < accepted.size(); ++j) {
                const AcceptedPassage& a = accepted[i];
                const AcceptedPassage& b = accepted[j];
                if (b.first > a.last) continue;
                int64_t chronology = TextCleanupValidator::startOfAnswer;
                if (!TextCleanupValidator::checkPassage(response.passages[static_cast<size_t>(a.number - 1)], 1, rows,
                                                        chronology)
                         .issue &&
                    !TextCleanupValidator::checkPassage(response.passages[static_cast<size_t>(b.number - 1)], 2, rows,
                                                        chronology)
                         .issue) {
                    continue;
                }
                // Both passages of a failing pair are protected and flagged; a passage in several
                // failing pairs gets one issue per pair.
                for (const AcceptedPassage* flagged : {&a, &b}) {
                    protect(flagged->first, flagged->last);
                    issues.push_back(TextCleanupReviewIssue::coded(flagged->number, idsOf(flagged->first, flagged->last),
                                                                   Code::overlappingSelection));
                }
            }
        }
    }

    // 5.
    std::set<std::string_view> uncertain;
    // Rows whose word alignment was uncertain, and rows with implausible timing, are protected one
    // by one; a row can get both issues.
    for (const std::string& id : input.uncertainAlignmentUtteranceIDs) uncertain.insert(id);
    for (size_t index = 0; index < utterances.size(); ++index) {
        const TakeAnalysisUtterance& utterance = utterances[index];
        if (!uncertain.empty() && uncertain.count(utterance.id) > 0) {
            protectedRows[index] = true;
            issues.push_back(TextCleanupReviewIssue::coded(std::nullopt, {utterance.id}, Code::wordTimingUnavailable));
        }
        if (implausibleTiming(utterance)) {
            protectedRows[index] = true;
            issues.push_back(TextCleanupReviewIssue::coded(std::nullopt, {utterance.id}, Code::implausibleTiming));
        }
    }
    // A protected id protects every row that has it.
    std::unordered_set<std::string_view> protectedIDs;
    // Protection spreads by id: if one row with an id is protected, every row with that id is too.
    for (size_t index = 0; index < utterances.size(); ++index) {
        if (protectedRows[index]) protectedIDs.insert(utterances[index].id);
    }
    if (!protectedIDs.empty()) {
        for (size_t index = 0; index < utterances.size(); ++index) {
            if (!protectedRows[index]) protectedRows[index] = protectedIDs.count(utterances[index].id) > 0;
        }
    }

    // 6. A passage keeps the pauses between its rows on one clip.
    std::vector<SourceMediaRange> kept = protectedContext;
    // Consecutive ranges of a passage on one clip merge into one span: [1 s, 2 s) and [3 s, 4 s)
    // on the same clip keep [1 s, 4 s), pause included.
    for (const AcceptedPassage& passage : accepted) {
        std::optional<SourceMediaRange> run;
        for (const SourceMediaRange& range : passage.selection.ranges) {
            if (run && run->sourceClipID == range.sourceClipID) {
                run->startUS = std::min(run->startUS, range.startUS);
                run->endUS = std::max(run->endUS, range.endUS);
                continue;
            }
            if (run) kept.push_back(std::move(*run));
            run = range;
        }
        if (run) kept.push_back(std::move(*run));
    }
    // Protected rows keep all of their own ranges.
    for (size_t index = 0; index < utterances.size(); ++index) {
        const TakeAnalysisUtterance& utterance = utterances[index];
        if (utterance.sourceRanges && protectedRows[index]) {
            kept.insert(kept.end(), utterance.sourceRanges->begin(), utterance.sourceRanges->end());
        }
    }

    // 7. All speech less what is kept.
    const std::vector<SourceMediaRange> removed = subtractEach(
        kept,
        [&](const auto& visit) {
            // Every speech range of every utterance is visited, so `removed` is all speech less
            // what is kept; the reserve hint is 0.
            for (const TakeAnalysisUtterance& utterance : utterances) {
                if (!utterance.sourceRanges) continue;
                for (const SourceMediaRange& range : *utterance.sourceRanges) visit(range);
            }
        },
        0);
    // Each included member contributes its whole clip from 0 to its duration; a member for which
    // no range can be made adds nothing.
    std::vector<SourceMediaRange> whole;
    for (const SequenceMember& member : sequence.members) {
        if (!member.isIncluded) continue;
        if (auto clip = SourceMediaRange::make(member.source.id, 0, member.source.metadata.durationUS)) {
            whole.push_back(std::move(*clip));
        }
    }
    // Whole clips less removed speech, so footage outside any utterance stays in the cut.
    const std::vector<SourceMediaRange> retained = subtractRanges(removed, whole);

    // 8.
    const std::vector<TranscriptReviewRow> gaps =
        EnclosedGapRemoval::candidates(reviewRows, sequence, retained, !input.unresolvedClipOrdinals.empty());
    // Each enclosed gap found in the retained footage is flagged and its ranges are taken out as
    // well; the flag passed tells whether any clip ordinal was left unresolved.
    std::vector<SourceMediaRange> gapRanges;
    for (const TranscriptReviewRow& gap : gaps) {
        issues.push_back(TextCleanupReviewIssue::coded(std::nullopt, {gap.id}, Code::enclosedGapRemoved));
        gapRanges.insert(gapRanges.end(), gap.ranges.begin(), gap.ranges.end());
    }

    // 9.
    TextCleanupApplication application;
    // The final ranges are normalized against the sequence after the gaps are removed.
    application.ranges = CreatorRangePlan::normalize(subtractRanges(gapRanges, retained), sequence);
    application.issues = std::move(issues);
    // retainedPassages counts the passages accepted alone; one later flagged as overlapping still
    // counts.
    application.retainedPassages = static_cast<int64_t>(accepted.size());
    application.proposedPassages = static_cast<int64_t>(response.passages.size());
    return application;
}

} // namespace morvane

/*
 * Turns the review snapshot from context() into what the transcript table shows.
 * computeVisibleRows() filters or searches the rows, and rebuildDisplayItems() groups consecutive
 * rows of one clip under a header item whose lines index into visibleRows. The text functions
 * build each cell from the row, the current cut, the cleanup review and the take review. reload()
 * must follow any change to the snapshot, search or filters. Collapsing or expanding a clip only
 * rebuilds the display items. cleanupNotes keeps a cache of enclosed gap IDs for the current cut
 * and plan.
 */
#include "MorvaneMac/Presentation/TranscriptTableLogic.h"

#include "MorvaneCore/Editing/EnclosedGapRemoval.h"
#include "MorvaneMac/Presentation/Joined.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/ReviewPresentation.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <map>

namespace morvane {

namespace {

std::string trimmed(const std::string& text) {
    // Strips bytes accepted by std::isspace from both ends; text made only of such bytes becomes
    // empty.
    const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && isSpace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool asciiContains(const std::string& text, const std::string& query) {
    // Case is folded byte by byte with std::tolower, so only single-byte letters match regardless
    // of case. An empty query matches any text, because std::search then returns the start.
    const auto lower = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    return std::search(text.begin(), text.end(), query.begin(), query.end(), lower) != text.end();
}

double seconds(int64_t us) { return static_cast<double>(us) / 1'000'000.0; }

std::string noSpeechLine(const TranscriptReviewRow& row) {
    return L("No speech for %.1f s \u00B7 Check the picture before shortening", seconds(row.durationUS()));
}

std::string removedLine() { return L("Removed \u00B7 Keep / restore puts it back"); }

std::string joinedParts(const std::vector<TranscriptTableLogic::TextPart>& parts) {
    std::string text;
    for (size_t k = 0; k < parts.size(); ++k) {
        text += (k > 0 ? "\n" : "") + parts[k].text;
    }
    return text;
}

} // namespace

// contains may be replaced. matches() falls back to the ASCII matcher if it is emptied.
TranscriptTableLogic::TranscriptTableLogic() : contains(asciiContains) {}

std::string TranscriptTableLogic::formatTime(int64_t us) {
    char text[64];
    // Prints minutes, seconds within the minute, then truncated tenths: 83,456,789 µs gives
    // 01:23.4. Minutes are not capped, so one hour shows as 60:00.0.
    std::snprintf(text, sizeof text, "%02lld:%02lld.%01lld", static_cast<long long>(us / 60'000'000),
                  static_cast<long long>((us / 1'000'000) % 60), static_cast<long long>((us % 1'000'000) / 100'000));
    return text;
}

std::string TranscriptTableLogic::formatRange(const SourceMediaRange& range) {
    return formatTime(range.startUS) + "\u2013" + formatTime(range.endUS);
}

bool TranscriptTableLogic::matches(const std::string& text, const std::string& query) const {
    return contains ? contains(text, query) : asciiContains(text, query);
}

std::vector<TranscriptReviewRow> TranscriptTableLogic::computeVisibleRows() {
    const Context current = context();
    if (!current.snapshot) {
        return {};
    }
    const auto& all = current.snapshot->rows;
    std::vector<TranscriptReviewRow> rows;
    // The pause and needs-review filters narrow the rows first. A pause is a non-speech row with
    // exactly one range.
    const bool filtered = pausesOnly || needsReviewOnly;
    if (filtered) {
        for (const auto& row : all) {
            if (pausesOnly && !(row.kind == TranscriptReviewRow::Kind::nonSpeech && row.ranges.size() == 1)) {
                continue;
            }
            if (needsReviewOnly && cleanupNotes(row).empty()) {
                continue;
            }
            rows.push_back(row);
        }
    }
    const std::string query = trimmed(search);
    // Without a search, filtered rows are returned as they are. Otherwise the take review decides
    // which rows show, honouring expanded groups, and with no take review every row shows.
    if (query.empty()) {
        if (filtered) {
            return rows;
        }
        if (!current.takeReview) {
            return all;
        }
        return current.takeReview->visibleRows(all, expandedGroups);
    }
    // A row also matches through the original filename of any clip its ranges touch, so typing a
    // file name lists that clip's rows.
    std::map<SourceClipID, const std::string*> names;
    for (const auto& member : current.snapshot->sequence.members) {
        names.emplace(member.source.id, &member.source.originalFilename);
    }
    std::vector<TranscriptReviewRow> found;
    // Search bypasses the take review's reduced view and runs over the filtered rows or over all
    // rows.
    for (const auto& row : filtered ? rows : all) {
        bool hit = matches(row.text, query);
        for (size_t i = 0; !hit && i < row.ranges.size(); ++i) {
            auto name = names.find(row.ranges[i].sourceClipID);
            hit = name != names.end() && matches(*name->second, query);
        }
        if (hit) {
            found.push_back(row);
        }
    }
    return found;
}

bool TranscriptTableLogic::isFiltering() const { return !trimmed(search).empty() || pausesOnly || needsReviewOnly; }

void TranscriptTableLogic::reload() {
    visibleRows = computeVisibleRows();
    rebuildDisplayItems();
}

void TranscriptTableLogic::rebuildDisplayItems() {
    displayItems.clear();
    const bool filtering = isFiltering();
    size_t i = 0;
    while (i < visibleRows.size()) {
        const auto& row = visibleRows[i];
        // A row without ranges becomes a line of its own and is never grouped.
        if (row.ranges.empty()) {
            displayItems.push_back({DisplayItem::Kind::line, {}, {}, 0, i});
            ++i;
            continue;
        }
        const SourceClipID clip = row.ranges.front().sourceClipID;
        // The run grows while the following rows start in the same clip, and a rangeless row ends
        // it. Clips A, A, B, A give three groups: A of 2, B of 1, A of 1.
        size_t j = i + 1;
        while (j < visibleRows.size() && !visibleRows[j].ranges.empty() &&
               visibleRows[j].ranges.front().sourceClipID == clip) {
            ++j;
        }
        displayItems.push_back({DisplayItem::Kind::group, clip, filename(clip), static_cast<int64_t>(j - i), 0});
        // A collapsed clip still shows its lines while any search or filter is active, so matches
        // are never hidden.
        if (!collapsedClips.contains(clip) || filtering) {
            for (size_t k = i; k < j; ++k) {
                displayItems.push_back({DisplayItem::Kind::line, {}, {}, 0, k});
            }
        }
        i = j;
    }
}

std::optional<size_t> TranscriptTableLogic::lineItem(const std::string& rowID) const {
    for (size_t k = 0; k < displayItems.size(); ++k) {
        // Only line items are searched, so a row inside a collapsed clip yields nothing.
        if (displayItems[k].kind == DisplayItem::Kind::line && visibleRows[displayItems[k].row].id == rowID) {
            return k;
        }
    }
    return std::nullopt;
}

const TranscriptReviewRow* TranscriptTableLogic::line(size_t item) const {
    if (item >= displayItems.size() || displayItems[item].kind != DisplayItem::Kind::line) {
        return nullptr;
    }
    return &visibleRows[displayItems[item].row];
}

bool TranscriptTableLogic::expandClipOf(const std::string& rowID) {
    auto row = std::find_if(visibleRows.begin(), visibleRows.end(), [&](const auto& r) { return r.id == rowID; });
    // Fails when the row is not visible, has no clip, or its clip was not collapsed; only a real
    // change rebuilds.
    if (row == visibleRows.end() || row->ranges.empty() || !collapsedClips.erase(row->ranges.front().sourceClipID)) {
        return false;
    }
    rebuildDisplayItems();
    return true;
}

void TranscriptTableLogic::toggleClip(const SourceClipID& clipID) {
    // erase returns 0 when the clip was expanded, and then it is collapsed instead.
    if (!collapsedClips.erase(clipID)) {
        collapsedClips.insert(clipID);
    }
    rebuildDisplayItems();
}

// The two filters exclude each other, and turning either on clears the search. Neither setter
// reloads, so the caller must call reload().
void TranscriptTableLogic::setPausesOnly(bool on) {
    pausesOnly = on;
    if (on) {
        needsReviewOnly = false;
        search.clear();
    }
}

void TranscriptTableLogic::setNeedsReviewOnly(bool on) {
    needsReviewOnly = on;
    if (on) {
        pausesOnly = false;
        search.clear();
    }
}

// Expands every take group holding the utterance and clears the search, so its row can appear
// after the next reload.
void TranscriptTableLogic::prepareReveal(const UtteranceID& utteranceID) {
    if (const auto* review = context().takeReview) {
        for (const auto& group : review->groups) {
            if (std::find(group.members.begin(), group.members.end(), utteranceID) != group.members.end()) {
                expandedGroups.insert(group.id);
            }
        }
    }
    search.clear();
}

const TranscriptReviewRow* TranscriptTableLogic::firstVisibleRow(const UtteranceID& utteranceID) const {
    for (const auto& row : visibleRows) {
        if (row.utteranceID == utteranceID.rawValue) {
            return &row;
        }
    }
    return nullptr;
}

// Returns the row IDs whose mark was added or removed, or an empty set when nothing changed.
// Without a snapshot, a position marks nothing.
std::set<std::string> TranscriptTableLogic::markPreview(const std::optional<TranscriptPlaybackPosition>& position) {
    std::set<std::string> ids;
    if (position) {
        const auto* snapshot = context().snapshot;
        ids = position->rowIDs(snapshot ? snapshot->rows : std::vector<TranscriptReviewRow>{});
    }
    if (ids == previewRowIDs) {
        return {};
    }
    std::set<std::string> changed;
    std::set_symmetric_difference(ids.begin(), ids.end(), previewRowIDs.begin(), previewRowIDs.end(),
                                  std::inserter(changed, changed.end()));
    previewRowIDs = std::move(ids);
    return changed;
}

bool TranscriptTableLogic::expandPreviewClips() {
    bool expanded = false;
    for (const auto& row : visibleRows) {
        if (!row.ranges.empty() && previewRowIDs.contains(row.id) &&
            collapsedClips.erase(row.ranges.front().sourceClipID)) {
            expanded = true;
        }
    }
    if (expanded) {
        rebuildDisplayItems();
    }
    return expanded;
}

std::optional<size_t> TranscriptTableLogic::firstMarkedItem() const {
    for (size_t k = 0; k < displayItems.size(); ++k) {
        if (const auto* row = line(k); row && previewRowIDs.contains(row->id)) {
            return k;
        }
    }
    return std::nullopt;
}

void TranscriptTableLogic::stepFontSize(int direction) {
    // Steps by 2, with zero or a positive direction counting as up, and clamps to the allowed
    // range.
    fontSize = std::clamp(fontSize + (direction < 0 ? -2 : 2), smallestFontSize, largestFontSize);
}

bool TranscriptTableLogic::isRemoved(const TranscriptReviewRow& row) const {
    // With a cut, removal follows the cut's inclusion of the row's ranges. Without one, it follows
    // the row's own clean-cut state.
    if (const auto* cut = context().cut) {
        return cut->inclusion(row.ranges) == UtteranceInclusion::excluded;
    }
    return row.cleanCutState == CleanCutUtteranceState::excluded;
}

bool TranscriptTableLogic::isPartlyKept(const TranscriptReviewRow& row) const {
    const auto* cut = context().cut;
    return cut && cut->inclusion(row.ranges) == UtteranceInclusion::partial;
}

TranscriptTableLogic::Status TranscriptTableLogic::status(const TranscriptReviewRow& row) {
    // The order sets precedence: removed beats needs review, which beats partly kept.
    if (isRemoved(row)) {
        return Status::removed;
    }
    if (!cleanupNotes(row).empty()) {
        return Status::needsReview;
    }
    return isPartlyKept(row) ? Status::partlyKept : Status::kept;
}

std::vector<std::string> TranscriptTableLogic::cleanupNotes(const TranscriptReviewRow& row) {
    const Context current = context();
    // Without a cut there are no notes, so the needs-review filter then shows no rows.
    if (!current.cut) {
        return {};
    }
    // A speech row gets the cleanup issues that name its utterance, worded from the issue code
    // when one exists, sorted and without duplicates.
    if (row.kind == TranscriptReviewRow::Kind::utterance) {
        if (!row.utteranceID || !current.cleanup) {
            return {};
        }
        std::vector<std::string> notes;
        for (const auto& issue : current.cleanup->issues) {
            if (std::find(issue.rowIDs.begin(), issue.rowIDs.end(), *row.utteranceID) != issue.rowIDs.end()) {
                notes.push_back(issue.code ? ReviewPresentation::issue(*issue.code) : issue.reason);
            }
        }
        std::sort(notes.begin(), notes.end());
        notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
        return notes;
    }
    const auto& cut = *current.cut;
    // A non-speech row gets a note only when the cut excludes it. A gap in the enclosed-gap set
    // gets the longer wording.
    if (cut.inclusion(row.ranges) != UtteranceInclusion::excluded) {
        return {};
    }
    // Finding enclosed gaps walks every row, and every cell asks for notes,
    // so the set is kept until the cut or its plan changes.
    const std::string key = cut.id.rawValue + cut.planHash;
    // Without a snapshot the key is not recorded, so the set is rebuilt once a snapshot arrives.
    if (key != gapWarningKey_ && current.snapshot) {
        gapWarningKey_ = key;
        enclosedGapIDs_.clear();
        for (const auto& gap : EnclosedGapRemoval::candidates(current.snapshot->rows, current.snapshot->sequence,
                                                              cut.ranges, current.snapshot->incompleteCoverage)) {
            enclosedGapIDs_.insert(gap.id);
        }
    }
    if (enclosedGapIDs_.contains(row.id)) {
        return {L("This gap was removed because the speech on both sides was removed. It may hold useful footage; use "
                  "Keep / restore to bring it back.")};
    }
    return {L("This gap was removed. Check its footage; use Keep / restore if you want it back.")};
}

std::string TranscriptTableLogic::displayText(const TranscriptReviewRow& row) { return joinedParts(displayParts(row)); }

std::vector<TranscriptTableLogic::TextPart> TranscriptTableLogic::displayParts(const TranscriptReviewRow& row) {
    using Kind = TextPart::Kind;
    const Context current = context();
    // The spoken text always comes first, and the detail and decision parts follow in a fixed
    // order.
    std::vector<TextPart> parts{{Kind::spoken, ReviewPresentation::rowText(row)}};
    const auto add = [&parts](Kind kind, std::string text) { parts.push_back({kind, std::move(text)}); };
    if (!row.canPlay) {
        add(Kind::detail, L("Clip missing \u2014 relink it to play"));
    }
    if (!row.reviewNotes.empty()) {
        std::vector<std::string> notes;
        for (const auto& note : row.reviewNotes) {
            // Only the no_speech_detected code is reworded; any other note shows as given.
            notes.push_back(note == "no_speech_detected"
                                ? L("No speech was found in this clip. Listen for quiet or missed speech. The whole "
                                    "clip is kept and nothing is cut automatically.")
                                : note);
        }
        add(Kind::decision, L("Note: %@", joined(notes, " \u00B7 ")));
    }
    if (const auto notes = cleanupNotes(row); !notes.empty()) {
        add(Kind::decision, L("\u26A0 Needs review \u00B7 %@", joined(notes, " \u00B7 ")));
    }
    if (row.isCorrected()) {
        add(Kind::detail, L("You corrected this text \u00B7 Correct text\u2026 shows the original"));
    }
    if (row.kind == TranscriptReviewRow::Kind::nonSpeech) {
        add(Kind::detail, noSpeechLine(row));
    }
    if (isRemoved(row)) {
        add(Kind::detail, removedLine());
    }
    // isPartlyKept is true only with a cut, so current.cut is non-null here.
    if (isPartlyKept(row)) {
        std::vector<std::string> kept;
        for (const auto& range : current.cut->retainedRanges(row.ranges)) {
            kept.push_back(formatRange(range));
        }
        add(Kind::detail, L("Partly kept \u00B7 Kept: %@ \u00B7 Play kept part hears the edit; Keep / restore keeps "
                            "the whole line",
                            joined(kept, ", ")));
    }
    if (row.utteranceID && current.takeReview) {
        const UtteranceID utterance(*row.utteranceID);
        const auto& review = *current.takeReview;
        for (const auto& passage : review.passages) {
            // A passage is mentioned only on the row that starts one of its takes, and only the
            // first such passage is mentioned.
            const bool starts = std::any_of(passage.candidates.begin(), passage.candidates.end(), [&](const auto& c) {
                return !c.utteranceIDs.empty() && c.utteranceIDs.front() == *row.utteranceID;
            });
            if (starts) {
                add(Kind::detail, L("Repeated passage \u00B7 %lld takes \u00B7 See the AI Rough Cut section",
                                    static_cast<int64_t>(passage.candidates.size())));
                break;
            }
        }
        for (const auto& group : review.groups) {
            // The badge line goes only on a group's preferred member, for the first matching
            // group.
            if (group.preferred == utterance) {
                add(Kind::detail, L("%@ \u00B7 Show alternatives", ReviewPresentation::badge(group)));
                break;
            }
        }
        for (const auto& alternatives : review.possibleAlternatives) {
            if (std::find(alternatives.members.begin(), alternatives.members.end(), utterance) !=
                alternatives.members.end()) {
                add(Kind::detail, L("Possible alternative takes \u00B7 See the AI Rough Cut section"));
                break;
            }
        }
    }
    return parts;
}

std::string TranscriptTableLogic::compactText(const TranscriptReviewRow& row) { return joinedParts(compactParts(row)); }

std::vector<TranscriptTableLogic::TextPart> TranscriptTableLogic::compactParts(const TranscriptReviewRow& row) {
    std::vector<TextPart> parts = displayParts(row);
    const auto isDetail = [&parts](size_t k, const std::string& text) {
        return parts[k].kind == TextPart::Kind::detail && parts[k].text == text;
    };
    if (row.kind == TranscriptReviewRow::Kind::nonSpeech) {
        // The length joins whatever line stands before it: the label, or a
        // note between them.
        const std::string noSpeech = noSpeechLine(row);
        // The search starts at 1 because the spoken part is never the pause line. For example, "No
        // speech for 2.5 s …" collapses into " · 2.5s" appended to the part before it.
        for (size_t k = 1; k < parts.size(); ++k) {
            if (isDetail(k, noSpeech)) {
                parts[k - 1].text += " \u00B7 " + Localization::format("%.1fs", {seconds(row.durationUS())});
                parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(k));
                break;
            }
        }
    }
    const std::string removed = removedLine();
    // Only the first removed line is dropped.
    for (size_t k = 1; k < parts.size(); ++k) {
        if (isDetail(k, removed)) {
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(k));
            break;
        }
    }
    return parts;
}

std::string TranscriptTableLogic::filename(const SourceClipID& clipID) const {
    if (const auto* snapshot = context().snapshot) {
        for (const auto& member : snapshot->sequence.members) {
            if (member.source.id == clipID) {
                return member.source.originalFilename;
            }
        }
    }
    // Used when there is no snapshot or the clip is not in the sequence.
    return L("Clip");
}

std::string TranscriptTableLogic::timeText(const TranscriptReviewRow& row) const {
    return row.ranges.empty() ? std::string() : formatTime(row.ranges.front().startUS);
}

std::string TranscriptTableLogic::timeToolTip(const TranscriptReviewRow& row) const {
    if (row.ranges.empty()) {
        return {};
    }
    const auto& range = row.ranges.front();
    // The file and times come from the first range only, while the length covers the whole row.
    return L("%@ \u00B7 %@\u2013%@ \u00B7 %.1fs", filename(range.sourceClipID), formatTime(range.startUS),
             formatTime(range.endUS), seconds(row.durationUS()));
}

} // namespace morvane

#pragma once

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"
#include "MorvaneCore/Transcription/TranscriptPlaybackPosition.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

// Everything the transcript table decides without drawing: which rows show, in
// which order and under which clip headers, which are marked under the
// playback position, and every text of a row. The window owns the data; the
// logic pulls it through `context` on every computation and keeps none of it,
// so the window only has to call `reload()` after changing its data.
class TranscriptTableLogic {
public:
    // Borrowed views of the window's current data; any may be null.
    struct Context {
        const TranscriptReviewSnapshot* snapshot = nullptr;
        const EditingCutSnapshot* cut = nullptr;
        const TakeGroupReviewSnapshot* takeReview = nullptr;
        const TextCleanupApplication* cleanup = nullptr;
    };

    // One table row: a clip header or one line of `visibleRows`.
    struct DisplayItem {
        enum class Kind { group, line };
        Kind kind = Kind::line;
        // Header: the clip, its file name and the number of lines in its run.
        SourceClipID clipID;
        std::string filename;
        int64_t count = 0;
        // Line: its index in `visibleRows`.
        size_t row = 0;
    };

    enum class Status { kept, partlyKept, needsReview, removed };

    // One line of a row's text, before wrapping: the spoken text (a no-speech
    // row's label), a note that needs the creator's decision (its review
    // notes and its needs-review notes), or another fact about the row. The
    // view draws each kind its own way.
    struct TextPart {
        enum class Kind { spoken, decision, detail };
        Kind kind = Kind::detail;
        std::string text;
    };

    static constexpr int smallestFontSize = 12;
    static constexpr int largestFontSize = 22;

    std::function<Context()> context = [] { return Context{}; };
    // Case-insensitive containment of `query` in `text`; the view installs
    // one that knows more than ASCII case.
    std::function<bool(const std::string& text, const std::string& query)> contains;

    bool pausesOnly = false;
    bool needsReviewOnly = false;
    std::string search;

    std::vector<TranscriptReviewRow> visibleRows;
    std::vector<DisplayItem> displayItems;
    std::set<SourceClipID> collapsedClips;
    std::set<TakeGroupID> expandedGroups;
    std::set<std::string> previewRowIDs;
    std::optional<std::string> selectedRowID;
    int fontSize = 14;

    TranscriptTableLogic();

    // Recomputes `visibleRows` and `displayItems` from the context.
    void reload();
    void rebuildDisplayItems();
    // A search is typed or a filter is on: collapsed clips show their lines.
    bool isFiltering() const;

    // The line item of a row id, if shown.
    std::optional<size_t> lineItem(const std::string& rowID) const;
    const TranscriptReviewRow* line(size_t item) const;
    // Expands the clip of a visible row of that id; true when it was collapsed
    // (the display items were rebuilt).
    bool expandClipOf(const std::string& rowID);
    void toggleClip(const SourceClipID& clipID);
    // Turns one filter on or off; switching one on ends the other and the search.
    void setPausesOnly(bool on);
    void setNeedsReviewOnly(bool on);
    // Expands every take group holding the utterance and clears the search;
    // the caller reloads.
    void prepareReveal(const UtteranceID& utteranceID);
    const TranscriptReviewRow* firstVisibleRow(const UtteranceID& utteranceID) const;

    // The new marks for a position (nil clears them); returns the ids whose
    // mark changed, empty when nothing did.
    std::set<std::string> markPreview(const std::optional<TranscriptPlaybackPosition>& position);
    // Expands collapsed clips holding marked rows; true when items changed.
    bool expandPreviewClips();
    // The first line item that is marked.
    std::optional<size_t> firstMarkedItem() const;

    // Steps the text size by ±2 within 12 to 22.
    void stepFontSize(int direction);

    bool isRemoved(const TranscriptReviewRow& row) const;
    bool isPartlyKept(const TranscriptReviewRow& row) const;
    Status status(const TranscriptReviewRow& row);
    std::vector<std::string> cleanupNotes(const TranscriptReviewRow& row);
    // The full text, as tool tip and copy: its parts joined by newlines.
    std::string displayText(const TranscriptReviewRow& row);
    std::vector<TextPart> displayParts(const TranscriptReviewRow& row);
    // The transcript column's text and its parts: a no-speech row's length
    // joins its label, and the removed line is left out (the strike-through
    // says it).
    std::string compactText(const TranscriptReviewRow& row);
    std::vector<TextPart> compactParts(const TranscriptReviewRow& row);
    // The file name of a clip of the snapshot's members, or "Clip".
    std::string filename(const SourceClipID& clipID) const;
    // The time column: the start of the first range; its tool tip.
    std::string timeText(const TranscriptReviewRow& row) const;
    std::string timeToolTip(const TranscriptReviewRow& row) const;

    static std::string formatTime(int64_t us);
    static std::string formatRange(const SourceMediaRange& range);

private:
    std::vector<TranscriptReviewRow> computeVisibleRows();
    bool matches(const std::string& text, const std::string& query) const;

    std::optional<std::string> gapWarningKey_;
    std::set<std::string> enclosedGapIDs_;
};

} // namespace morvane

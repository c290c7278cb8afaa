/*
 * Builds the localized strings of the story-section panel and the AI Rough Cut summary from
 * snapshots alone. Each function formats its own arguments and keeps no state.
 */
#include "MorvaneMac/Presentation/StorySectionTexts.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/TranscriptTableLogic.h"

#include <algorithm>

namespace morvane::StorySectionTexts {

std::string sectionEntry(int64_t index, const StorySectionSnapshot& section) {
    // Applied sections read as proposed removals. The duration goes from microseconds to seconds
    // with one decimal, so 2,500,000 µs shows 2.5s.
    return L("Section %lld \u00B7 %@ \u00B7 %.1fs", index + 1,
             section.applied ? L("Proposed removal") : L("Kept or partly kept"),
             static_cast<double>(section.durationUS) / 1'000'000.0);
}

std::string noStory() {
    return L("Story Cut generation is planned for a later release. Saved Story proposals can still be reviewed and "
             "restored.");
}

std::string details(const StoryCutSnapshot& story, const StorySectionSnapshot* chosen,
                    const std::vector<TranscriptReviewRow>& rows) {
    std::string lines;
    if (chosen) {
        for (const TranscriptReviewRow& row : rows) {
            // A row belongs to the section only when it has an utterance ID equal to one of the
            // section's. Matching texts are joined with single spaces in row order, and without a
            // chosen section the last line stays empty.
            const bool inSection =
                row.utteranceID && std::any_of(chosen->utteranceIDs.begin(), chosen->utteranceIDs.end(),
                                               [&](const UtteranceID& id) { return id.rawValue == *row.utteranceID; });
            if (inSection) {
                lines += (lines.empty() ? "" : " ") + row.text;
            }
        }
    }
    return L("Story proposal \u00B7 Length %@ \u00B7 Target %@\u2013%@",
             TranscriptTableLogic::formatTime(story.cut.durationUS),
             TranscriptTableLogic::formatTime(story.target.minimumUS),
             TranscriptTableLogic::formatTime(story.target.maximumUS)) +
           "\n" + story.explanation + "\n" + (chosen ? chosen->reason : L("No section removals.")) + "\n" + lines;
}

std::string cleanupSummary(int64_t proposedPassages, int64_t reviewNotes) {
    return L("AI Rough Cut \u00B7 %lld passages kept \u00B7 %lld review notes. Removed and partly kept lines are marked "
             "in the transcript.",
             proposedPassages, reviewNotes);
}

} // namespace morvane::StorySectionTexts

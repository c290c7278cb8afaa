#pragma once

#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// The wording of the review window's story-section panel and the AI Rough Cut
// summary line that stands in for the take panels.
namespace StorySectionTexts {

// "Section %lld · %@ · %.1fs" for the section at `index` (from 0).
std::string sectionEntry(int64_t index, const StorySectionSnapshot& section);

// The details without a story for the selected cut.
std::string noStory();

// Four lines: the length and target, the story's explanation, the chosen
// section's reason (or "No section removals."), and the texts of the rows
// that are the section's lines, in row order.
std::string details(const StoryCutSnapshot& story, const StorySectionSnapshot* chosen,
                    const std::vector<TranscriptReviewRow>& rows);

// "AI Rough Cut · %lld passages kept · %lld review notes. …".
std::string cleanupSummary(int64_t proposedPassages, int64_t reviewNotes);

} // namespace StorySectionTexts

} // namespace morvane

#pragma once

#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <string>

namespace morvane {

// The fixed wording for model values that several review surfaces show.
// Every function is pure and cannot fail.
namespace ReviewPresentation {

// A non-speech row's label replaces its text; any other row shows its own
// text unchanged.
std::string rowText(const TranscriptReviewRow& row);
// The sentence that explains an AI Rough Cut review note.
std::string issue(TextCleanupReviewIssue::Code code);
// "AI picked take 2 of 3" and its creator forms.
std::string badge(const TakeGroupSnapshot& group);
// A cut's title in the cut picker: name, "Earlier analysis", ordinal,
// "Different text corrections", joined by " · ".
std::string cutLabel(const CutLabel& label);

} // namespace ReviewPresentation

} // namespace morvane

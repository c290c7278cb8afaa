#pragma once

#include "MorvaneCore/Editing/ProjectPackageStore+EditingReview.h"
#include "MorvaneCore/RoughCut/TextCleanupApplication.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"

#include <string>

namespace morvane {

// The fixed wording of model values that several windows show. Each function
// takes one value and returns its looked-up text; none fails.
namespace ReviewPresentation {

// Why the audio of one clip could not be obtained, naming the clip.
std::string clipFailure(const TranscriptionClipFailure& failure);
// The word for a clip file's availability.
std::string availability(SourceClipLocation::Availability availability);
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

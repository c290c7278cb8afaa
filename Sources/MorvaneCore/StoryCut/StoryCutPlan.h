#pragma once

// The story plan: turns a provider's proposal into a new cut plan by removing
// whole sections from the stored clean cut, checking the answer in full, and
// removing a section only where that is safe and keeps the cut at or above
// the target minimum.

#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/StoryCut/StoryCut.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

struct EditingCutContext;

// The plan's verdict on one proposed section.
struct StoryPlanSection {
    // As proposed, its reason without the suffix.
    StorySectionProposal proposal;
    bool applied = false;
    // The proposed reason, with storyNotAppliedSuffix when not applied.
    std::string reason;
    // The cut material the section covers, applied or not.
    int64_t duration = 0;
    bool operator==(const StoryPlanSection&) const = default;
};

struct StoryPlan {
    // In sequence order.
    std::vector<SourceMediaRange> ranges;
    // One per proposed section, in proposal order.
    std::vector<StoryPlanSection> sections;
    bool operator==(const StoryPlan&) const = default;
};

// Appended to the reason of a section that was not applied.
inline constexpr const char* storyNotAppliedSuffix =
    " \u2014 Not applied: preserve coherence, protected/uncertain content, or the target minimum.";

// For each range of `a` in order, and within it each range of `b` in order,
// their overlap on the same clip (the later start to the earlier end), kept
// when 0 <= start < end; on the clip of the `a` range.
std::vector<SourceMediaRange> intersectStoryRanges(const std::vector<SourceMediaRange>& a,
                                                   const std::vector<SourceMediaRange>& b);

// The material of the context's cut one section covers: from the start of its
// first utterance to the end of its last, through the included clips, less
// what the cut already leaves out. The section must be a contiguous run of
// utterances in reading order whose stretch holds no other utterance's
// speech. Throws StoryCutError invalidOutput for a section that is not,
// invalidContext for an utterance without a place in the reading order, and
// SequenceRangeValidation::Failure for an unconfirmed sequence.
std::vector<SourceMediaRange> storySectionRanges(const std::vector<std::string>& utteranceIDs,
                                                 const EditingCutContext& context);

// Plans the proposal against the clean cut of `context`, on the caller's
// connection; writes nothing. A malformed answer is StoryCutError
// invalidOutput as a whole; a well-formed but unsafe section, or one that
// would take the cut below the minimum, comes back not applied. Passes on the
// sequence validation's, the database's and CleanCutError invalidPlan.
StoryPlan storyPlan(SQLiteDatabase& database, const EditingCutContext& context, const StoryTargetRange& target,
                    const StoryCutProposal& proposal);

} // namespace morvane

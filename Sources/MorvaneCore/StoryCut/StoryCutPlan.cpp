/*
 * Checks a provider's story-cut proposal against the stored clean cut and decides, section by
 * section, which sections to remove. OrderedContext holds the reading order and the sequence's
 * clip positions. Its sectionRanges turns a run of utterance ids into the cut material from the
 * first word to the last, and throws invalidOutput for a malformed run. storyPlan passes every
 * proposed section through sectionRanges in proposal order and carries the plan's ranges forward,
 * so each applied section is measured against the cut the earlier ones left. A malformed proposal
 * aborts the whole plan; a well-formed but unsafe section comes back not applied.
 */
#include "MorvaneCore/StoryCut/StoryCutPlan.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"

#include <algorithm>
#include <set>

namespace morvane {

namespace {

[[noreturn]] void invalidOutput() { throw StoryCutError(StoryCutError::Case::invalidOutput); }

// Text made only of whitespace and newlines counts as blank, so an explanation or reason of spaces
// is rejected like an empty one.
bool isBlank(const std::string& text) { return TextComparison::trimmingWhitespaceAndNewlines(text).empty(); }

// Returns true at the first overlapping pair across the two lists; returns false when either list
// is empty.
bool overlapsAny(const std::vector<SourceMediaRange>& ranges, const std::vector<SourceMediaRange>& others) {
    for (const SourceMediaRange& range : ranges) {
        for (const SourceMediaRange& other : others) {
            if (rangesOverlap(range, other)) return true;
        }
    }
    return false;
}

// The reading order with what the section search needs of the sequence.
struct OrderedContext {
    // A reference, so the context must outlive this object.
    const EditingCutContext& context;
    SequenceRangeValidation validation;
    std::vector<ReviewUtterance> utterances;

    explicit OrderedContext(const EditingCutContext& context)
        : context(context), validation(context.sequence), utterances(storyReadingOrder(context)) {}

    // The index of the first utterance with this id in reading order.
    std::optional<size_t> indexOf(const std::string& id) const {
        for (size_t i = 0; i < utterances.size(); ++i) {
            if (utterances[i].id == id) return i;
        }
        return std::nullopt;
    }

    // The clip's index among the validation's active clips; a clip outside them is invalidContext,
    // not invalidOutput.
    int64_t position(const SourceClipID& clip) const {
        const auto found = validation.positions().find(clip);
        if (found == validation.positions().end()) throw StoryCutError(StoryCutError::Case::invalidContext);
        return found->second;
    }

    std::vector<SourceMediaRange> sectionRanges(const std::vector<std::string>& ids) const {
        if (ids.empty() || utterances.empty()) invalidOutput();
        const auto first = indexOf(ids.front());
        // Because *first is below size, the subtraction cannot wrap. It rejects more ids than
        // remain from the first one on: with 10 utterances, a first index of 8 and 3 ids, only 2
        // remain.
        if (!first || utterances.size() - *first < ids.size()) invalidOutput();
        // The ids must name consecutive utterances in reading order, so a gap or a reordering
        // fails.
        for (size_t i = 0; i < ids.size(); ++i) {
            if (utterances[*first + i].id != ids[i]) invalidOutput();
        }
        const ReviewUtterance& head = utterances[*first];
        const ReviewUtterance& tail = utterances[*first + ids.size() - 1];
        // Every utterance has a range: the reading order refuses one without.
        const SourceMediaRange& start = head.ranges.front();
        const SourceMediaRange& end = tail.ranges.back();
        const int64_t p = position(start.sourceClipID);
        const int64_t q = position(end.sourceClipID);
        // The clip of the last word must not come before the clip of the first word in the
        // sequence.
        if (q < p) invalidOutput();

        // The stretch from the first word to the last, non-speech included.
        std::vector<SourceMediaRange> span;
        const auto& active = validation.active();
        const auto& firstClip = active[static_cast<size_t>(p)].source;
        // On one clip the span runs from start.startUS to end.endUS. Across clips, with p=2 and
        // q=4, it is clip 2 from start.startUS to its duration, clip 3 whole, and clip 4 from 0 to
        // end.endUS.
        const auto opening = SourceMediaRange::make(firstClip.id, start.startUS,
                                                    p == q ? end.endUS : firstClip.metadata.durationUS);
        // make returns no range for bounds it refuses, and the section is then rejected.
        if (!opening) invalidOutput();
        span.push_back(*opening);
        for (int64_t position = p + 1; position <= q; ++position) {
            const auto& clip = active[static_cast<size_t>(position)].source;
            const int64_t clipEnd = position == q ? end.endUS : clip.metadata.durationUS;
            // A last clip ending at or before 0 would give an empty range.
            if (clipEnd < 1) invalidOutput();
            span.push_back(SourceMediaRange{clip.id, 0, clipEnd});
        }

        const std::set<std::string> members(ids.begin(), ids.end());
        // Each range of each member is checked against the span with CreatorRangePlan::subtract;
        // any leftover rejects the section.
        for (size_t i = 0; i < ids.size(); ++i) {
            for (const SourceMediaRange& range : utterances[*first + i].ranges) {
                if (!CreatorRangePlan::subtract(span, {range}).empty()) invalidOutput();
            }
        }
        // Speech of any other utterance that touches the span would go with the section, so it
        // rejects the section.
        for (const ReviewUtterance& utterance : utterances) {
            if (members.contains(utterance.id)) continue;
            if (overlapsAny(utterance.ranges, span)) invalidOutput();
        }
        // Clipping to the snapshot drops what the cut already leaves out, so the result may be
        // empty.
        return intersectStoryRanges(span, context.snapshot.ranges);
    }
};

std::vector<std::string> rawIDs(const std::vector<UtteranceID>& ids) {
    std::vector<std::string> raw;
    raw.reserve(ids.size());
    for (const UtteranceID& id : ids) raw.push_back(id.rawValue);
    return raw;
}

} // namespace

std::vector<SourceMediaRange> intersectStoryRanges(const std::vector<SourceMediaRange>& a,
                                                   const std::vector<SourceMediaRange>& b) {
    return CreatorRangePlan::intersect(a, b);
}

std::vector<SourceMediaRange> storySectionRanges(const std::vector<std::string>& utteranceIDs,
                                                 const EditingCutContext& context) {
    return OrderedContext(context).sectionRanges(utteranceIDs);
}

StoryPlan storyPlan(SQLiteDatabase& database, const EditingCutContext& context, const StoryTargetRange& target,
                    const StoryCutProposal& proposal) {
    if (isBlank(proposal.explanation)) invalidOutput();
    // Clips whose transcript coverage is complete for this transcript version; a missing or null
    // column is skipped.
    std::set<std::string> completeClips;
    for (const auto& row : database.textRows(
             "SELECT source_clip_id FROM transcript_clip_coverage WHERE transcript_version_id = ? AND status = "
             "'complete'",
             {context.transcriptID})) {
        if (!row.empty() && row[0]) completeClips.insert(*row[0]);
    }
    const OrderedContext ordered(context);

    StoryPlan plan;
    // The plan starts as the stored cut and shrinks by each applied section.
    plan.ranges = context.snapshot.ranges;
    // Fixed at the start. The maximum check below compares against this value, not the shrinking
    // plan, so sections keep being removed under the maximum for as long as the minimum holds.
    const int64_t startingDuration = context.snapshot.durationUS;
    std::set<std::string> used;
    std::vector<SourceMediaRange> earlierSections;
    int64_t lastIndex = -1;
    for (const StorySectionProposal& section : proposal.sections) {
        const std::vector<std::string> ids = rawIDs(section.utteranceIDs);
        if (isBlank(section.reason)) invalidOutput();
        for (const std::string& id : ids) {
            // An utterance may belong to only one section; used holds the ids of every earlier
            // section, applied or not.
            if (used.contains(id)) invalidOutput();
        }
        if (ids.empty() || ordered.utterances.empty()) invalidOutput();
        const auto index = ordered.indexOf(ids.front());
        // Sections must come in reading order without sharing utterances: if one covers indices 4
        // to 6, lastIndex becomes 6 and the next must start at 7 or later.
        if (!index || static_cast<int64_t>(*index) <= lastIndex) invalidOutput();
        const std::vector<SourceMediaRange> ranges = ordered.sectionRanges(ids);
        lastIndex = static_cast<int64_t>(*index + ids.size()) - 1;
        // Overlap is also checked on material, because sections with different utterances can
        // still share stretches of a clip.
        if (overlapsAny(ranges, earlierSections)) invalidOutput();
        used.insert(ids.begin(), ids.end());
        earlierSections.insert(earlierSections.end(), ranges.begin(), ranges.end());

        // The section's own length, reported whether it is applied or not.
        const int64_t duration = CleanCutPlan::identify(ranges, context.sequence).duration;
        // Measured against the plan as earlier applied sections left it, so removals add up.
        std::vector<SourceMediaRange> candidate = CreatorRangePlan::subtract(ranges, plan.ranges);
        const int64_t candidateDuration = CleanCutPlan::identify(candidate, context.sequence).duration;

        std::vector<SourceMediaRange> speech;
        for (const ReviewUtterance& utterance : ordered.utterances) {
            if (std::find(ids.begin(), ids.end(), utterance.id) != ids.end()) {
                speech.insert(speech.end(), utterance.ranges.begin(), utterance.ranges.end());
            }
        }
        // False when no clip is complete, so nothing is applied without coverage.
        const bool inCompleteClips =
            !completeClips.empty() && std::all_of(ranges.begin(), ranges.end(), [&](const SourceMediaRange& range) {
                return completeClips.contains(range.sourceClipID.rawValue);
            });
        // Example: with a 600 s start, a 300 s maximum and a 240 s minimum, a first section that
        // leaves 400 s applies, and a second that would leave 200 s does not.
        const bool applied = section.preservesCoherence && !ranges.empty() && inCompleteClips &&
                             !overlapsAny(ranges, context.context) &&
                             CreatorRangePlan::subtract(speech, ranges).empty() && target.maximumUS < startingDuration &&
                             candidateDuration >= target.minimumUS;
        // Only an applied section changes the ranges that later sections are measured against.
        if (applied) plan.ranges = std::move(candidate);
        plan.sections.push_back(
            {section, applied, applied ? section.reason : section.reason + storyNotAppliedSuffix, duration});
    }
    return plan;
}

} // namespace morvane

/*
 * Derives the take-group and passage panels' strings and control states from snapshots and
 * transcript rows. Rows are looked up by utterance ID through row(), a linear search that returns
 * the first match. Labels are cut by grapheme clusters so that a character made of several bytes
 * or code points is never split.
 */
#include "MorvaneMac/Presentation/TakePanelTexts.h"

#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneMac/Presentation/Joined.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/ReviewPresentation.h"

namespace morvane::TakePanelTexts {

namespace {

std::string memberLabel(const UtteranceID& member, const std::vector<TranscriptReviewRow>& rows) {
    // A member without a row falls back to the generic "Line" label.
    const TranscriptReviewRow* found = row(rows, member.rawValue);
    return found ? found->text : L("Line");
}

std::string inclusionWord(UtteranceInclusion inclusion) {
    switch (inclusion) {
    case UtteranceInclusion::included: return L("kept");
    case UtteranceInclusion::excluded: return L("removed");
    case UtteranceInclusion::partial: return L("partly kept");
    }
    // Reached only for a value outside the three enumerators, which is worded like a partial
    // inclusion.
    return L("partly kept");
}

} // namespace

std::string prefix(std::string_view text, size_t characters) {
    // The pointer arithmetic below assumes graphemeClusters returns views into text, so that the
    // difference is a byte offset. The cut ends just past the last kept cluster: with clusters
    // "a", "é", "b" and characters 2, it ends after "é", whatever its byte length.
    const std::vector<std::string_view> clusters = TextComparison::graphemeClusters(text);
    if (clusters.size() <= characters) {
        return std::string(text);
    }
    // This test comes after the size test, so characters - 1 never underflows below.
    if (characters == 0) {
        return {};
    }
    const std::string_view last = clusters[characters - 1];
    return std::string(text.substr(0, static_cast<size_t>(last.data() + last.size() - text.data())));
}

const TranscriptReviewRow* row(const std::vector<TranscriptReviewRow>& rows, std::string_view utteranceID) {
    for (const TranscriptReviewRow& candidate : rows) {
        if (candidate.utteranceID && *candidate.utteranceID == utteranceID) {
            return &candidate;
        }
    }
    return nullptr;
}

std::string groupEntry(int64_t number, const TakeGroupSnapshot& group) {
    return L("Group %lld \u00B7 %@", number, ReviewPresentation::badge(group));
}

std::string suggestionEntry(int64_t number, const PossibleAlternativesSnapshot& suggestion) {
    return L("Possible alternatives %lld \u00B7 %lld takes", number, suggestion.members.size());
}

std::string takePlaceholder() { return L("Choose a take\u2026"); }

std::string takeEntry(int64_t number, const UtteranceID& member, const std::vector<TranscriptReviewRow>& rows) {
    return L("Take %lld: %@", number, prefix(memberLabel(member, rows), 45));
}

std::string replacementEntry(int64_t number, const UtteranceID& member, const std::vector<TranscriptReviewRow>& rows) {
    return L("Take %lld: %@", number, prefix(memberLabel(member, rows), 50));
}

bool takePlayable(const UtteranceID& member, const std::vector<TranscriptReviewRow>& rows) {
    const TranscriptReviewRow* found = row(rows, member.rawValue);
    return found && found->canPlay;
}

bool removalNeedsReplacement(const TakeGroupSnapshot& group, const UtteranceID& member) {
    // A group of two returns false even for its preferred member.
    return member == group.preferred && group.members.size() >= 3;
}

std::vector<UtteranceID> replacementCandidates(const TakeGroupSnapshot& group, const UtteranceID& member) {
    std::vector<UtteranceID> others;
    for (const UtteranceID& other : group.members) {
        // Every copy of member is dropped. A member that is not in the group leaves the whole
        // list.
        if (!(other == member)) {
            others.push_back(other);
        }
    }
    return others;
}

TakeGroupControlStates takeGroupControlStates(const TakeGroupSelection& selection,
                                              const std::vector<TranscriptReviewRow>& rows) {
    TakeGroupControlStates states;
    // While busy, every control keeps its default of disabled.
    if (selection.busy) {
        return states;
    }
    const bool group = selection.group != nullptr;
    // A group wins over a suggestion if both are set.
    const bool suggestion = !group && selection.suggestion != nullptr;
    // Choose needs a playable candidate in a group, and confirm needs one in a suggestion that
    // allows confirming. Add and remove need only a group plus a selected utterance or a
    // candidate, playable or not.
    const bool playable = selection.candidate && takePlayable(*selection.candidate, rows);
    states.groupPicker = selection.entryCount > 0;
    states.candidatePicker = group ? !selection.group->members.empty()
                                   : suggestion && !selection.suggestion->members.empty();
    states.expand = group;
    states.play = playable;
    states.choose = playable && group;
    states.confirm = playable && suggestion && selection.suggestion->canConfirm;
    states.ignore = suggestion;
    states.add = group && selection.selectedUtterance.has_value();
    states.remove = group && selection.candidate.has_value();
    return states;
}

std::string passageSummary(size_t passageCount) {
    // The two leading counts are fixed at zero; only the suggestion count varies.
    return L("0 automatic passage cuts \u00B7 0s saved automatically \u00B7 %lld suggestions for review", passageCount);
}

std::string passageEntry(int64_t number, const PassageGroupSnapshot& passage) {
    return L("Passage %lld \u00B7 %lld takes", number, passage.candidates.size());
}

std::string passageTakeEntry(int64_t number, const PassageCandidateSnapshot& take,
                             const std::vector<TranscriptReviewRow>& rows) {
    const TranscriptReviewRow* first = take.utteranceIDs.empty() ? nullptr : row(rows, take.utteranceIDs.front());
    const std::string label = first ? first->text : L("Passage");
    int64_t lengthUS = 0;
    for (const SourceMediaRange& range : take.ranges) {
        // The length is the sum of the take's range lengths, shown in whole seconds by integer
        // division. Ranges of 1.9 s and 2.4 s total 4.3 s and show 4s.
        lengthUS += range.endUS - range.startUS;
    }
    return L("Take %lld \u00B7 %lld lines \u00B7 %llds \u00B7 %@", number, take.utteranceIDs.size(),
             lengthUS / 1'000'000, prefix(label, 30));
}

bool passageTakePlayable(const PassageCandidateSnapshot& take, const std::vector<TranscriptReviewRow>& rows) {
    for (const std::string& utteranceID : take.utteranceIDs) {
        const TranscriptReviewRow* found = row(rows, utteranceID);
        // A line with no row makes the whole take unplayable.
        if (!found || !found->canPlay) {
            return false;
        }
    }
    return true;
}

std::string passageDetails(const PassageGroupSnapshot& passage, size_t selectedTake,
                           const std::vector<TranscriptReviewRow>& rows) {
    // A selection past the last candidate gives an empty string instead of reading out of range.
    if (selectedTake >= passage.candidates.size()) {
        return {};
    }
    const std::string proposal = passage.preferredCandidate
                                     ? L("AI-proposed intended take: Take %lld.", *passage.preferredCandidate + 1)
                                     : L("The AI could not tell which take was meant.");
    std::vector<std::string> facts;
    for (size_t index = 0; index < passage.candidates.size(); ++index) {
        const std::vector<std::string>& unique = passage.candidates[index].uniqueFacts;
        // Facts are listed for every take, not only the selected one, and numbered from 1. A take
        // without facts gets a line saying so instead of being skipped.
        facts.push_back(L("Take %lld unique facts: %@", index + 1,
                          unique.empty() ? L("none found (still review it)") : joined(unique, "; ")));
    }
    const PassageCandidateSnapshot& take = passage.candidates[selectedTake];
    std::vector<std::string> lines;
    for (const std::string& utteranceID : take.utteranceIDs) {
        // Lines whose row is missing are left out silently.
        if (const TranscriptReviewRow* found = row(rows, utteranceID)) {
            lines.push_back(found->text);
        }
    }
    // Seven paragraphs are joined by line breaks, and the facts and lines paragraphs hold line
    // breaks of their own. The removable speech is truncated to whole seconds.
    return joined({L("%@ Review required; no automatic passage removal.", proposal), passage.reason,
                   L("Held back because: %@", joined(passage.withholdingReasons, " ")),
                   L("Speech that could be removed: %llds (not applied). Footage between lines stays.",
                     passage.potentialSpeechRemovalUS / 1'000'000),
                   joined(facts, "\n"), L("Selected take: %@", inclusionWord(take.inclusion)), joined(lines, "\n")},
                  "\n");
}

KeepTakeQuestion keepTakeQuestion(const PassageGroupSnapshot& passage, std::string_view selectedTakeID) {
    std::vector<std::string> facts;
    for (const PassageCandidateSnapshot& take : passage.candidates) {
        // Collects the facts of every take but the selected one, in passage order, with duplicates
        // kept. An ID that matches no take collects every fact.
        if (take.id != selectedTakeID) {
            facts.insert(facts.end(), take.uniqueFacts.begin(), take.uniqueFacts.end());
        }
    }
    return {L("Keep this take?"),
            L("The speech in the other takes will be removed; footage between lines stays. Check the unique facts "
              "first. Undo and Restore whole take remain available.") +
                "\n\n" + joined(facts, "\n"),
            L("Keep this take"), L("Cancel")};
}

} // namespace morvane::TakePanelTexts

#pragma once

#include "MorvaneCore/TakeAnalysis/PassageGroupReview.h"
#include "MorvaneCore/TakeAnalysis/TakeGroupReview.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The texts and enabled states of the review window's take-group and
// repeated-passage panels, worked out from the loaded review and rows alone so
// that the panels only copy them into their controls.
namespace TakePanelTexts {

// The first `characters` user-perceived characters of `text`, without an
// ellipsis.
std::string prefix(std::string_view text, size_t characters);

// The first row whose utterance identifier is `utteranceID`; rows without one
// never match.
const TranscriptReviewRow* row(const std::vector<TranscriptReviewRow>& rows, std::string_view utteranceID);

// Take groups.

// "Group %lld · %@" with the group's badge; `number` counts from 1.
std::string groupEntry(int64_t number, const TakeGroupSnapshot& group);
// "Possible alternatives %lld · %lld takes".
std::string suggestionEntry(int64_t number, const PossibleAlternativesSnapshot& suggestion);
// "Choose a take…", the take list's placeholder.
std::string takePlaceholder();
// "Take %lld: %@" with the member's row text, or "Line" without a row, cut
// to 45 characters for the take list.
std::string takeEntry(int64_t number, const UtteranceID& member, const std::vector<TranscriptReviewRow>& rows);
// The same cut to 50 characters, for the list of takes to prefer instead.
std::string replacementEntry(int64_t number, const UtteranceID& member, const std::vector<TranscriptReviewRow>& rows);
// A take plays when its row exists and can play.
bool takePlayable(const UtteranceID& member, const std::vector<TranscriptReviewRow>& rows);
// Removing the preferred take of a group of three or more asks which take to
// prefer instead; the others go without a question.
bool removalNeedsReplacement(const TakeGroupSnapshot& group, const UtteranceID& member);
// The members offered in place of the preferred one: every other member, in
// group order.
std::vector<UtteranceID> replacementCandidates(const TakeGroupSnapshot& group, const UtteranceID& member);

// What the take-group panel has selected; at most one of `group` and
// `suggestion` is set.
struct TakeGroupSelection {
    const TakeGroupSnapshot* group = nullptr;
    const PossibleAlternativesSnapshot* suggestion = nullptr;
    std::optional<UtteranceID> candidate;
    std::optional<UtteranceID> selectedUtterance;
    bool busy = false;
    // Entries in the group picker.
    size_t entryCount = 0;
};

struct TakeGroupControlStates {
    bool groupPicker = false;
    bool candidatePicker = false;
    bool expand = false;
    bool play = false;
    bool choose = false;
    bool confirm = false;
    bool ignore = false;
    bool add = false;
    bool remove = false;
    bool operator==(const TakeGroupControlStates&) const = default;
};

TakeGroupControlStates takeGroupControlStates(const TakeGroupSelection& selection,
                                              const std::vector<TranscriptReviewRow>& rows);

// Repeated passages.

// "0 automatic passage cuts · 0s saved automatically · %lld suggestions for
// review": no passage is ever cut on its own.
std::string passageSummary(size_t passageCount);
// "Passage %lld · %lld takes".
std::string passageEntry(int64_t number, const PassageGroupSnapshot& passage);
// "Take %lld · %lld lines · %llds · %@": its line count, whole seconds and the
// first 30 characters of its first line (or "Passage").
std::string passageTakeEntry(int64_t number, const PassageCandidateSnapshot& take,
                             const std::vector<TranscriptReviewRow>& rows);
// Every line of the take has a row that can play; a take without lines plays.
bool passageTakePlayable(const PassageCandidateSnapshot& take, const std::vector<TranscriptReviewRow>& rows);
// The seven paragraphs about a passage and its selected take.
std::string passageDetails(const PassageGroupSnapshot& passage, size_t selectedTake,
                           const std::vector<TranscriptReviewRow>& rows);

// The confirmation before keeping one take of a passage.
struct KeepTakeQuestion {
    std::string message;
    // The warning, two line breaks, then the other takes' facts one a line.
    std::string informative;
    std::string confirm;
    std::string cancel;
};
KeepTakeQuestion keepTakeQuestion(const PassageGroupSnapshot& passage, std::string_view selectedTakeID);

} // namespace TakePanelTexts

} // namespace morvane

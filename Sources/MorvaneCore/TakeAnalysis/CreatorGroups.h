#pragma once

// The creator take groups of one cut: read, checked against the cut and
// written back. Everything here runs on the caller's open connection inside
// the caller's transaction and never begins, commits or rolls back.

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroupEvidence.h"

#include <string>
#include <vector>

namespace morvane {

struct EditingCutContext;

// No message of its own: the window words each case.
class TakeGroupEditingError final : public Error {
public:
    // In declaration order.
    enum class Case { invalidGroup, alreadyGrouped, replacementRequired };

    explicit TakeGroupEditingError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "TakeGroupEditingError"; }
    std::string caseName() const override;
    bool operator==(const TakeGroupEditingError& other) const { return kase == other.kase; }

    Case kase;
};

// The context's utterance ids in reading order (storyUtterances). Throws
// SequenceRangeValidation::Failure for a sequence that is not confirmed and
// TakeGroupEditingError invalidGroup for an utterance without a range on an
// included clip, for which the order is undefined.
std::vector<std::string> transcriptOrder(const EditingCutContext& context);

// The cut's creator take groups ordered by id, members by ordinal. A missing
// required column is CleanCutError invalidAnalysis.
std::vector<CreatorGroupEvidence> creatorGroups(SQLiteDatabase& database, const std::string& cutID);

// Throws TakeGroupEditingError invalidGroup unless the list is a valid set of
// creator groups for the context's cut: unique ids, at least two distinct
// members each listed in transcript order, the preferred take a member, no
// utterance in two groups, and a source AI group that exists on the cut's
// transcript with exactly one of its recommendations linked to the cut.
void validateCreatorGroups(SQLiteDatabase& database, const std::vector<CreatorGroupEvidence>& groups,
                           const EditingCutContext& context);

// Replaces every creator group of the cut by these, in this order. Checks
// nothing: callers validate first.
void writeCreatorGroups(SQLiteDatabase& database, const std::string& cutID,
                        const std::vector<CreatorGroupEvidence>& groups, const std::string& now);

// The one pair of positional inserts of a group and its members: the group's
// own createdAt and `now` as the write stamp.
void insertCreatorGroup(SQLiteDatabase& database, const std::string& cutID, const CreatorGroupEvidence& group,
                        const std::string& now);

} // namespace morvane

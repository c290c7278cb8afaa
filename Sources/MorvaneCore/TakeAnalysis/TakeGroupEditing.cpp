/*
 * Applies one creator correction to a cut's take groups and its media plan within a single write
 * transaction. editTakeGroup loads the review snapshot and the working groups: the stored creator
 * groups for a creator cut, otherwise groups derived from the AI cut's applied selections. It then
 * dispatches the edit through std::visit to EditCase, whose handler returns the new groups, the
 * new plan, the touched utterances and a target id. The result is validated, and an edit that
 * changes nothing returns the current cut. Otherwise the groups and plan are written to the cut
 * from forkCreatorCut, matching recommendations are marked overridden, and the edit is logged with
 * before and after evidence. ignorePossibleAlternatives is a separate transaction that only
 * records an ignored review state.
 */
#include "MorvaneCore/TakeAnalysis/TakeGroupEditing.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/CreatorCutPersistence.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"

#include <algorithm>
#include <limits>
#include <set>

namespace morvane {

namespace {

[[noreturn]] void failGroup(TakeGroupEditingError::Case kase) { throw TakeGroupEditingError(kase); }

template <class Items>
bool contains(const Items& items, const std::string& value) {
    return std::find(items.begin(), items.end(), value) != items.end();
}

// What one case did to the groups and the plan.
struct AppliedEdit {
    // The groups after the edit; editTakeGroup compares them with the working groups to detect a
    // no-op.
    std::vector<CreatorGroupEvidence> groups;
    // The source media plan after the edit. Only ChoosePassage and Choose change it.
    std::vector<SourceMediaRange> plan;
    // Utterances whose media must stay playable. For Remove this includes the removed member.
    std::vector<std::string> touched;
    // The id logged as the operation's target: a group id, a passage id, or the new group's id for
    // Confirm.
    std::string targetID;
    // Set only by ChoosePassage and Confirm. It selects which recommendation rows are overridden
    // and is recorded in the log.
    std::optional<std::string> recommendationID;
};

// A visitor over TakeGroupEdit::Value. Each handler moves applied_ out, so one instance serves a
// single edit. Every handler either throws or returns a complete AppliedEdit.
class EditCase {
public:
    // applied_ starts as the untouched working groups and the current plan, so an edit that
    // changes neither compares equal afterwards.
    EditCase(const EditingCutContext& context, const TakeGroupReviewSnapshot& review,
             std::vector<CreatorGroupEvidence> working, const std::string& now)
        : context_(context), review_(review), ordered_(storyUtterances(context)), now_(now) {
        applied_.groups = std::move(working);
        applied_.plan = context.snapshot.ranges;
    }

    // The passage and candidate are looked up in the review snapshot, not in the working groups,
    // and the groups themselves are left unchanged. Every candidate's utterances count as touched,
    // so both the restored and the cut takes are checked for playability.
    AppliedEdit operator()(const TakeGroupEdit::ChoosePassage& edit) {
        const auto passage = std::find_if(review_.passages.begin(), review_.passages.end(),
                                          [&](const PassageGroupSnapshot& p) { return p.id == edit.group; });
        if (passage == review_.passages.end()) failGroup(TakeGroupEditingError::Case::invalidGroup);
        const auto take = std::find_if(passage->candidates.begin(), passage->candidates.end(),
                                       [&](const PassageCandidateSnapshot& c) { return c.id == edit.candidate; });
        if (take == passage->candidates.end()) failGroup(TakeGroupEditingError::Case::invalidGroup);
        std::set<std::string> dropped;
        // With restoreOnly nothing is dropped: keepOnly only adds the chosen take's media back to
        // the plan.
        if (!edit.restoreOnly) {
            for (const PassageCandidateSnapshot& other : passage->candidates) {
                if (other.id != take->id) dropped.insert(other.utteranceIDs.begin(), other.utteranceIDs.end());
            }
        }
        keepOnly(take->utteranceIDs, dropped);
        for (const PassageCandidateSnapshot& candidate : passage->candidates) {
            applied_.touched.insert(applied_.touched.end(), candidate.utteranceIDs.begin(), candidate.utteranceIDs.end());
        }
        applied_.targetID = passage->id;
        applied_.recommendationID = passage->id;
        return std::move(applied_);
    }

    // The preferred utterance must already be a member. Its media is restored and every other
    // member's media is cut.
    AppliedEdit operator()(const TakeGroupEdit::Choose& edit) {
        CreatorGroupEvidence& group = workingGroup(edit.group.rawValue);
        if (!contains(group.members, edit.preferred.rawValue)) failGroup(TakeGroupEditingError::Case::invalidGroup);
        std::set<std::string> dropped(group.members.begin(), group.members.end());
        dropped.erase(edit.preferred.rawValue);
        keepOnly({edit.preferred.rawValue}, dropped);
        group.preferred = edit.preferred.rawValue;
        applied_.touched = group.members;
        applied_.targetID = group.id;
        return std::move(applied_);
    }

    // The suggestion must be open in this review and must contain the preferred utterance.
    // canConfirm is false when any of its utterances is already grouped. The plan is untouched,
    // and the new group has no sourceAIID.
    AppliedEdit operator()(const TakeGroupEdit::Confirm& edit) {
        const auto suggestion =
            std::find_if(review_.possibleAlternatives.begin(), review_.possibleAlternatives.end(),
                         [&](const PossibleAlternativesSnapshot& s) { return s.id == edit.suggestion; });
        if (suggestion == review_.possibleAlternatives.end() ||
            std::find(suggestion->members.begin(), suggestion->members.end(), edit.preferred) ==
                suggestion->members.end()) {
            failGroup(TakeGroupEditingError::Case::invalidGroup);
        }
        if (!suggestion->canConfirm) failGroup(TakeGroupEditingError::Case::alreadyGrouped);
        CreatorGroupEvidence group;
        group.id = newUUIDString(UUIDCase::lower);
        group.preferred = edit.preferred.rawValue;
        for (const UtteranceID& member : suggestion->members) group.members.push_back(member.rawValue);
        group.createdAt = now_;
        applied_.groups.push_back(group);
        applied_.touched = group.members;
        applied_.targetID = group.id;
        applied_.recommendationID = suggestion->id.rawValue;
        return std::move(applied_);
    }

    // The utterance must be in the story and in no group at all, including this one. Members are
    // rebuilt in story order, so adding u3 to [u2, u5] gives [u2, u3, u5]. The plan is untouched.
    AppliedEdit operator()(const TakeGroupEdit::Add& edit) {
        CreatorGroupEvidence& group = workingGroup(edit.group.rawValue);
        const bool known = std::any_of(ordered_.begin(), ordered_.end(),
                                       [&](const ReviewUtterance& u) { return u.id == edit.member.rawValue; });
        if (!known) failGroup(TakeGroupEditingError::Case::invalidGroup);
        for (const CreatorGroupEvidence& other : applied_.groups) {
            if (contains(other.members, edit.member.rawValue)) failGroup(TakeGroupEditingError::Case::alreadyGrouped);
        }
        std::vector<std::string> members;
        for (const ReviewUtterance& utterance : ordered_) {
            if (utterance.id == edit.member.rawValue || contains(group.members, utterance.id)) {
                members.push_back(utterance.id);
            }
        }
        group.members = members;
        applied_.touched = members;
        applied_.targetID = group.id;
        return std::move(applied_);
    }

    AppliedEdit operator()(const TakeGroupEdit::Remove& edit) {
        CreatorGroupEvidence& group = workingGroup(edit.group.rawValue);
        if (!contains(group.members, edit.member.rawValue)) failGroup(TakeGroupEditingError::Case::invalidGroup);
        // touched and targetID are captured before the erase, so the removed member's media is
        // still checked and the deleted group stays the logged target.
        applied_.touched = group.members;
        applied_.targetID = group.id;
        std::erase(group.members, edit.member.rawValue);
        // A group left with one member is deleted and any replacement is ignored: removing u2 from
        // [u1, u2] removes the group. Otherwise a replacement is required only when the preferred
        // member leaves, and it is refused in every other case.
        if (group.members.size() < 2) {
            std::erase_if(applied_.groups, [&](const CreatorGroupEvidence& g) { return g.id == applied_.targetID; });
        } else if (group.preferred == edit.member.rawValue) {
            if (!edit.replacement || !contains(group.members, edit.replacement->rawValue)) {
                failGroup(TakeGroupEditingError::Case::replacementRequired);
            }
            group.preferred = edit.replacement->rawValue;
        } else if (edit.replacement) {
            failGroup(TakeGroupEditingError::Case::invalidGroup);
        }
        return std::move(applied_);
    }

    const std::vector<ReviewUtterance>& ordered() const { return ordered_; }

private:
    // The search runs over the applied groups. For an AI cut these carry the AI group ids produced
    // by groupsFromReview.
    CreatorGroupEvidence& workingGroup(const std::string& id) {
        const auto found = std::find_if(applied_.groups.begin(), applied_.groups.end(),
                                        [&](const CreatorGroupEvidence& g) { return g.id == id; });
        if (found == applied_.groups.end()) failGroup(TakeGroupEditingError::Case::invalidGroup);
        return *found;
    }

    // Cuts the dropped utterances out of the plan, refusing any that shares
    // time with a non-speech span or a line that stays, and puts the kept
    // take's media back.
    void keepOnly(const std::vector<std::string>& kept, const std::set<std::string>& dropped) {
        // The context ranges start out protected. Every story utterance that is not dropped,
        // including the kept take, adds its media to them.
        std::vector<SourceMediaRange> droppedRanges;
        std::vector<SourceMediaRange> protectedRanges = context_.context;
        std::vector<SourceMediaRange> keptRanges;
        for (const ReviewUtterance& utterance : ordered_) {
            auto& into = dropped.contains(utterance.id) ? droppedRanges : protectedRanges;
            into.insert(into.end(), utterance.ranges.begin(), utterance.ranges.end());
            if (contains(kept, utterance.id)) keptRanges.insert(keptRanges.end(), utterance.ranges.begin(), utterance.ranges.end());
        }
        for (const SourceMediaRange& range : droppedRanges) {
            for (const SourceMediaRange& other : protectedRanges) {
                // Dropping media shared with a surviving utterance or with the context ranges
                // would remove that content too, so the edit is refused instead.
                if (rangesOverlap(range, other)) throw CreatorCutError(CreatorCutError::Case::overlappingContent);
            }
        }
        std::vector<SourceMediaRange> next = CreatorRangePlan::subtract(droppedRanges, applied_.plan);
        next.insert(next.end(), keptRanges.begin(), keptRanges.end());
        // The kept take's ranges are appended after the subtraction, so restoring a take that was
        // cut brings its media back. Normalizing against the sequence then merges the result into
        // a plan.
        applied_.plan = CreatorRangePlan::normalize(next, context_.sequence);
    }

    const EditingCutContext& context_;
    const TakeGroupReviewSnapshot& review_;
    std::vector<ReviewUtterance> ordered_;
    std::string now_;
    AppliedEdit applied_;
};

// An AI cut's groups as the creator would hold them: its applied choices.
std::vector<CreatorGroupEvidence> groupsFromReview(const TakeGroupReviewSnapshot& review, const std::string& now) {
    std::vector<CreatorGroupEvidence> groups;
    for (const TakeGroupSnapshot& group : review.groups) {
        CreatorGroupEvidence evidence;
        evidence.id = group.id.rawValue;
        evidence.sourceAIID = group.id.rawValue;
        evidence.preferred = group.preferred.rawValue;
        for (const UtteranceID& member : group.members) evidence.members.push_back(member.rawValue);
        evidence.createdAt = now;
        groups.push_back(std::move(evidence));
    }
    return groups;
}

// Ranges are collected in story order. Ids absent from the story contribute nothing.
std::vector<SourceMediaRange> rangesOf(const std::vector<ReviewUtterance>& ordered,
                                       const std::vector<std::string>& ids) {
    std::vector<SourceMediaRange> ranges;
    for (const ReviewUtterance& utterance : ordered) {
        if (contains(ids, utterance.id)) ranges.insert(ranges.end(), utterance.ranges.begin(), utterance.ranges.end());
    }
    return ranges;
}

} // namespace

EditingCutSnapshot editTakeGroup(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                 const CutVariantID& cutID, int64_t expectedRevision,
                                 const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                                 const TakeGroupEdit& edit, const EditSessionID& session) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        // The context comes from openCreatorEdit, given the expected revision, the expected
        // current creator cut and the session.
        const OpenedCreatorEdit opened =
            openCreatorEdit(database, project, {cutID, expectedRevision, expectedCurrentCreatorCutID, session});
        const EditingCutContext& context = opened.context;
        const EditingCutSnapshot& current = context.snapshot;
        const bool creatorCut = current.kind == EditingCutKind::creator;
        const TakeGroupReviewSnapshot review = takeGroupReview(database, context);
        const std::string now = store.nowText();
        const std::vector<CreatorGroupEvidence> working =
            creatorCut ? creatorGroups(database, current.id.rawValue) : groupsFromReview(review, now);

        EditCase apply(context, review, working, now);
        // apply is passed as an lvalue, so the same object is visited and its ordered() list is
        // still usable below.
        AppliedEdit applied = std::visit(apply, edit.value);
        validateCreatorGroups(database, applied.groups, context);
        // The current plan, the new plan and the touched utterances' media are handed together to
        // requirePlayable.
        requirePlayable(context.sequence, {current.ranges, applied.plan, rangesOf(apply.ordered(), applied.touched)});
        // A no-op returns before any fork, write or log. Confirm never takes this path because its
        // new group has a fresh id.
        if (applied.groups == working && applied.plan == current.ranges) return current;
        // A creator cut is written at expectedRevision + 1, which the maximum revision cannot
        // reach.
        if (creatorCut && current.revision == std::numeric_limits<int64_t>::max()) {
            throw CreatorCutError(CreatorCutError::Case::invalidPlan);
        }

        std::optional<std::string> sourceAIID;
        // The search runs over the pre-edit groups, so a group that Remove deleted still yields
        // its sourceAIID. The new group's id from Confirm matches nothing and leaves sourceAIID
        // empty.
        for (const CreatorGroupEvidence& group : working) {
            if (group.id == applied.targetID) sourceAIID = group.sourceAIID;
        }
        const CutVariantID target = forkCreatorCut(database, project, context, now);
        const std::vector<CreatorGroupEvidence> held = creatorGroups(database, target.rawValue);
        // The before evidence pairs the cut as it was with the groups the fork holds.
        const CreatorEditEvidence before = creatorEvidence(database, current, held);

        // A fork seeded its own groups: the edited ones stand in for them
        // under the seeded ids and creation times.
        if (!creatorCut) {
            // The target id is moved to the seeded id, so the log names the group as it exists in
            // the written cut.
            for (const CreatorGroupEvidence& seeded : held) {
                if (seeded.sourceAIID && *seeded.sourceAIID == applied.targetID) applied.targetID = seeded.id;
            }
            for (CreatorGroupEvidence& group : applied.groups) {
                // Groups created by Confirm have no sourceAIID and keep their own id.
                if (!group.sourceAIID) continue;
                const auto seeded = std::find_if(held.begin(), held.end(), [&](const CreatorGroupEvidence& s) {
                    return s.sourceAIID == group.sourceAIID;
                });
                if (seeded == held.end()) continue;
                group.id = seeded->id;
                group.createdAt = seeded->createdAt;
            }
        }
        // Sorting by id gives one write order whatever order the edit left the groups in.
        std::sort(applied.groups.begin(), applied.groups.end(),
                  [](const CreatorGroupEvidence& a, const CreatorGroupEvidence& b) { return a.id < b.id; });
        writeCreatorGroups(database, target.rawValue, applied.groups, now);

        const CutPlanIdentity identity = CleanCutPlan::identify(applied.plan, context.sequence);
        // A forked AI cut starts at revision 1; a creator cut advances one past the revision the
        // caller expected.
        writeCreatorPlan(database, target, creatorCut ? expectedRevision + 1 : 1, applied.plan, identity.duration,
                         identity.hash, now);

        // Overrides the cut's link rows for the recommendation itself and for every recommendation
        // of the source AI group. An empty optional binds NULL, and SQL `= NULL` matches nothing,
        // so a missing id simply selects no rows.
        database.execute(
            "UPDATE cut_variant_recommendation SET application_state = 'overridden', selected_take_candidate_id = NULL,\n"
            "  decision_source = 'creator', updated_at = ? WHERE cut_variant_id = ? AND recommendation_id IN\n"
            "  (SELECT id FROM ai_recommendation WHERE id = ? OR take_group_id = ?)",
            {SQLiteText(now), SQLiteText(target.rawValue), applied.recommendationID, sourceAIID});

        // The cut is read back after the writes, so the log and the return value reflect what was
        // stored.
        const EditingCutContext written = editingCutContext(database, project, target);
        const CreatorEditEvidence after = creatorEvidence(database, written.snapshot, applied.groups);
        appendCreatorOperation(database, project, written.snapshot, "edit_take_group", "take_group", applied.targetID,
                               before, after, session, std::nullopt, applied.recommendationID, now);
        return written.snapshot;
    });
}

void ignorePossibleAlternatives(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                                const CutVariantID& cutID, int64_t expectedRevision,
                                const PossibleAlternativesID& suggestion) {
    store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const EditingCutContext context = editingCutContext(database, project, cutID);
        // The revision check runs before the review is loaded, so a stale caller fails without
        // reading it.
        if (context.snapshot.revision != expectedRevision) throw CreatorCutError(CreatorCutError::Case::staleRevision);
        const TakeGroupReviewSnapshot review = takeGroupReview(database, context);
        // Only suggestions that the review lists as open can be ignored. One that is already
        // ignored, accepted or applied fails as an invalid group.
        const bool open = std::any_of(review.possibleAlternatives.begin(), review.possibleAlternatives.end(),
                                      [&](const PossibleAlternativesSnapshot& s) { return s.id == suggestion; });
        if (!open) failGroup(TakeGroupEditingError::Case::invalidGroup);
        const std::string now = store.nowText();
        database.execute("UPDATE recommendation_review_state SET status = 'ignored', last_reviewed_at = ?, "
                         "updated_at = ? WHERE recommendation_id = ?",
                         {SQLiteText(now), SQLiteText(now), SQLiteText(suggestion.rawValue)});
        database.execute("INSERT INTO recommendation_review_event(id, recommendation_id, actor_type, status, "
                         "cut_variant_id, created_at) VALUES (?, ?, 'creator', 'ignored', ?, ?)",
                         {SQLiteText(newUUIDString(UUIDCase::upper)), SQLiteText(suggestion.rawValue),
                          SQLiteText(cutID.rawValue), SQLiteText(now)});
        return 0;
    });
}

} // namespace morvane

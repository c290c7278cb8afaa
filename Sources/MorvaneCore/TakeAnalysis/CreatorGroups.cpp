/*
 * Reads, checks and rewrites the creator take groups of one cut variant on the caller's
 * connection. creatorGroups loads groups by id with members by ordinal. validateCreatorGroups
 * checks them against the reading order from transcriptOrder and against the stored AI take
 * groups. writeCreatorGroups deletes the cut's group rows and reinserts each group through
 * insertCreatorGroup. The write checks nothing, so validation has to run before it.
 */
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/StoryCut/StoryCut.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace morvane {

std::string TakeGroupEditingError::caseName() const {
    switch (kase) {
    case Case::invalidGroup: return "invalidGroup";
    case Case::alreadyGrouped: return "alreadyGrouped";
    case Case::replacementRequired: return "replacementRequired";
    }
    // Reached only for a value outside the declared cases, which gives an empty name.
    return {};
}

std::vector<std::string> transcriptOrder(const EditingCutContext& context) {
    const SequenceRangeValidation validation(context.sequence);
    // Reading order is undefined for such an utterance: the stored groups
    // cannot be placed against it.
    for (const ReviewUtterance& utterance : context.utterances) {
        // Checked before ordering so that an utterance with no range, or with a first range on a
        // clip outside the validation's positions, is invalidGroup.
        if (utterance.ranges.empty() || !validation.positions().contains(utterance.ranges.front().sourceClipID)) {
            throw TakeGroupEditingError(TakeGroupEditingError::Case::invalidGroup);
        }
    }
    std::vector<std::string> ids;
    ids.reserve(context.utterances.size());
    for (ReviewUtterance& utterance : storyUtterances(context)) ids.push_back(std::move(utterance.id));
    return ids;
}

std::vector<CreatorGroupEvidence> creatorGroups(SQLiteDatabase& database, const std::string& cutID) {
    // A null column, with the value taken from the row as SQLiteText, is CleanCutError
    // invalidAnalysis.
    const auto required = [](const SQLiteTextRow& row, const char* column) {
        SQLiteText value = row[column];
        if (!value) throw CleanCutError(CleanCutError::Case::invalidAnalysis);
        return std::move(*value);
    };
    std::vector<CreatorGroupEvidence> groups;
    for (const SQLiteTextRow& row :
         database.namedTextRows("SELECT * FROM creator_take_group WHERE cut_variant_id = ? ORDER BY id", {cutID})) {
        CreatorGroupEvidence group;
        group.id = required(row, "id");
        // One member query per group, filtered by cut as well as group id.
        for (const SQLiteTextRow& member : database.namedTextRows(
                 "SELECT utterance_id FROM creator_take_group_member WHERE group_id = ? AND cut_variant_id = ? "
                 "ORDER BY ordinal",
                 {group.id, cutID})) {
            group.members.push_back(required(member, "utterance_id"));
        }
        // Nullable, copied as read; a null column means a group the creator made.
        group.sourceAIID = row["source_ai_take_group_id"];
        group.preferred = required(row, "preferred_utterance_id");
        group.createdAt = required(row, "created_at");
        groups.push_back(std::move(group));
    }
    return groups;
}

void validateCreatorGroups(SQLiteDatabase& database, const std::vector<CreatorGroupEvidence>& groups,
                           const EditingCutContext& context) {
    const auto invalid = [] { return TakeGroupEditingError(TakeGroupEditingError::Case::invalidGroup); };
    const std::vector<std::string> ordered = transcriptOrder(context);
    std::set<std::string> seenGroups;
    std::set<std::string> used;
    for (const CreatorGroupEvidence& group : groups) {
        // Rejects a repeated group id or a group with fewer than two members.
        if (!seenGroups.insert(group.id).second || group.members.size() < 2) throw invalid();
        const std::set<std::string> members(group.members.begin(), group.members.end());
        // A smaller set means the list repeats a member.
        if (members.size() != group.members.size()) throw invalid();
        if (!members.contains(group.preferred)) throw invalid();
        for (const std::string& member : group.members) {
            // No utterance may appear in two groups; used holds the members of every earlier
            // group.
            if (used.contains(member)) throw invalid();
        }
        // Filtering the reading order down to the members, then comparing, checks order and
        // presence at once. With order a, b, c, d, members listed as c, a give expected a, c, a
        // mismatch; a member absent from the transcript makes expected shorter.
        std::vector<std::string> expected;
        for (const std::string& id : ordered) {
            if (members.contains(id)) expected.push_back(id);
        }
        if (expected != group.members) throw invalid();
        used.insert(members.begin(), members.end());
        if (group.sourceAIID) {
            // The join yields one row per recommendation of that group linked to this cut, so zero
            // or several links both fail.
            const auto linked = database.textRows(
                "SELECT g.id FROM take_group g JOIN ai_recommendation r ON r.take_group_id = g.id\n"
                "JOIN cut_variant_recommendation l ON l.recommendation_id = r.id\n"
                "WHERE g.id = ? AND g.transcript_version_id = ? AND l.cut_variant_id = ?",
                {*group.sourceAIID, context.transcriptID, context.snapshot.id.rawValue});
            if (linked.size() != 1) throw invalid();
        }
    }
}

void insertCreatorGroup(SQLiteDatabase& database, const std::string& cutID, const CreatorGroupEvidence& group,
                        const std::string& now) {
    // Positional values: id, cut, source AI group, preferred, createdAt, then now as the write
    // stamp; they follow the table's column order.
    database.execute("INSERT INTO creator_take_group VALUES (?, ?, ?, ?, ?, ?)",
                     {group.id, cutID, group.sourceAIID, group.preferred, group.createdAt, now});
    for (size_t i = 0; i < group.members.size(); ++i) {
        // The ordinal is the member's zero-based index written as decimal text, the order
        // creatorGroups reads back.
        database.execute("INSERT INTO creator_take_group_member VALUES (?, ?, ?, ?)",
                         {group.id, cutID, group.members[i], decimalText(static_cast<int64_t>(i))});
    }
}

void writeCreatorGroups(SQLiteDatabase& database, const std::string& cutID,
                        const std::vector<CreatorGroupEvidence>& groups, const std::string& now) {
    database.execute("DELETE FROM creator_take_group WHERE cut_variant_id = ?", {cutID});
    for (const CreatorGroupEvidence& group : groups) insertCreatorGroup(database, cutID, group, now);
}

} // namespace morvane

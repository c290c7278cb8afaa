// Undo and redo never invert an operation: they prove the cut is still in the
// state the reversed row produced, then write the state that row started from
// as the next revision and log that as a new row naming it.

#include "MorvaneCore/Editing/CreatorCutPersistence.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"

#include <limits>

namespace morvane {

namespace {

// Serves both undo and redo: the flag only chooses the stack, the error for an empty stack and the
// record kind. Everything below runs inside one write transaction.
EditingCutSnapshot reverseEdit(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                               const CreatorEditRequest& request, bool redo) {
    return store.writeTransaction(packageURL, [&](const MorvaneProject& project, SQLiteDatabase& database) {
        const auto invalidHistory = [] { return EditHistoryError(EditHistoryError::Case::invalidHistory); };
        const OpenedCreatorEdit edit = openCreatorEdit(database, project, request, /*creatorOnly=*/true);
        const EditingCutSnapshot& snapshot = edit.context.snapshot;

        CreatorHistory history = creatorHistory(database, project, snapshot, request.session);
        std::vector<SQLiteTextRow>& stack = redo ? history.redo : history.undo;
        if (stack.empty()) {
            throw EditHistoryError(redo ? EditHistoryError::Case::nothingToRedo
                                        : EditHistoryError::Case::nothingToUndo);
        }
        // The row to reverse is the last element of the chosen stack; its id is used both to fetch
        // its states and to name it in the new record.
        const SQLiteTextRow& reversed = stack.back();
        const std::string reversedID = reversed.required("id");
        const std::vector<SQLiteText> states = database.textRow(
            "SELECT after_state_json, before_state_json FROM edit_operation WHERE id = ?", {reversedID}, 2);
        const CreatorEditEvidence after = CreatorEditEvidence::decode(states[0]);
        const CreatorEditEvidence before = CreatorEditEvidence::decode(states[1]);

        // Group evidence is gathered only for version-2 rows, so matchesPlan compares the current
        // cut in the same form the row recorded.
        const bool withGroups = after.version == 2;
        const CreatorEditEvidence current = creatorEvidence(
            database, snapshot,
            withGroups ? std::optional(creatorGroups(database, snapshot.id.rawValue)) : std::nullopt);

        // The cut must still be exactly what the reversed row left.
        if (after.version != before.version || after.cutID != snapshot.id.rawValue || !after.matchesPlan(current)) {
            throw invalidHistory();
        }
        // Only the fork's first row may restore a state recorded on another
        // cut, and only on the cut's own parent.
        const bool forkRestoresParent = reversed["operation_number"] == "1" && snapshot.parentID &&
                                        snapshot.parentID->rawValue == before.cutID;
        // For example, when the before-state was recorded on cut P, it may be restored only if
        // this cut's parent is P and the row is operation 1; any other foreign cut fails.
        if (before.cutID != snapshot.id.rawValue && !forkRestoresParent) throw invalidHistory();
        // Link states are restored; links are never added or removed.
        if (before.recommendations.size() != current.recommendations.size()) throw invalidHistory();
        // Links are compared by position, so the same links in a different order also fail.
        for (size_t i = 0; i < before.recommendations.size(); ++i) {
            if (before.recommendations[i].id != current.recommendations[i].id) throw invalidHistory();
        }
        // An expected revision at the largest int64_t value is refused with the same
        // invalidHistory error.
        if (request.expectedRevision == std::numeric_limits<int64_t>::max()) throw invalidHistory();
        std::vector<SourceMediaRange> restored;
        restored.reserve(before.ranges.size());
        // Each recorded range is rebuilt through SourceMediaRange::make; a single range it refuses
        // aborts the reversal before anything is written.
        for (const CreatorEditEvidence::Range& range : before.ranges) {
            auto made = SourceMediaRange::make(SourceClipID(range.clipID), range.startUS, range.endUS);
            if (!made) throw invalidHistory();
            restored.push_back(std::move(*made));
        }

        // The recorded state must still describe the same media.
        const CutPlanIdentity identity = CleanCutPlan::identify(restored, edit.context.sequence);
        // Hash and duration are recomputed against the current sequence; if either differs from
        // what the row stored, the recorded ranges no longer mean the same media.
        if (identity.hash != before.planHash || identity.duration != before.durationUS) throw invalidHistory();
        // The check is given both the cut's current ranges and the restored ones.
        requirePlayable(edit.context.sequence, {snapshot.ranges, restored});
        // Groups are validated only when the before-state recorded them.
        if (before.groups) validateCreatorGroups(database, *before.groups, edit.context);

        // One timestamp is shared by the new record, the restored groups and every link update.
        const std::string now = store.nowText();
        CreatorEditRecord record;
        record.kind = redo ? "redo" : "undo";
        record.targetKind = "edit_operation";
        record.targetID = reversedID;
        record.inverseID = reversedID;
        record.recordGroups = withGroups;
        // The callback gets the cut that was written. It restores the recorded groups there and
        // resets the state, chosen candidate and decision source of each link matched by cut and
        // recommendation id.
        return writeCreatorEdit(database, project, edit, restored, identity, record, request.session, now,
                                [&](const CutVariantID& cut) {
                                    if (before.groups) writeCreatorGroups(database, cut.rawValue, *before.groups, now);
                                    for (const CreatorEditEvidence::Recommendation& link : before.recommendations) {
                                        database.execute(
                                            "UPDATE cut_variant_recommendation SET application_state = ?, "
                                            "selected_take_candidate_id = ?, decision_source = ?, updated_at = ?\n"
                                            "WHERE cut_variant_id = ? AND recommendation_id = ?",
                                            {link.state, link.candidateID, link.decisionSource, now, cut.rawValue,
                                             link.id});
                                    }
                                });
    });
}

} // namespace

EditingCutSnapshot undoEdit(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CutVariantID& cutID, int64_t expectedRevision,
                            const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                            const EditSessionID& session) {
    // Builds the request from the arguments in order and reverses with the undo stack.
    return reverseEdit(store, packageURL, {cutID, expectedRevision, expectedCurrentCreatorCutID, session}, false);
}

EditingCutSnapshot redoEdit(const ProjectPackageStore& store, const std::filesystem::path& packageURL,
                            const CutVariantID& cutID, int64_t expectedRevision,
                            const std::optional<CutVariantID>& expectedCurrentCreatorCutID,
                            const EditSessionID& session) {
    // The same request as undoEdit, reversed with the redo stack.
    return reverseEdit(store, packageURL, {cutID, expectedRevision, expectedCurrentCreatorCutID, session}, true);
}

} // namespace morvane

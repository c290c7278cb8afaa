#pragma once

// Writing creator cuts: the fork of an AI cut, plan revisions, the edit log,
// and the one protocol every creator edit, undo and redo follows around them.
// Everything here runs on the caller's open connection inside the caller's
// "BEGIN IMMEDIATE" transaction and never begins, commits or rolls back, so a
// failure anywhere leaves nothing once the caller rolls back.

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The cut an edit is written to: a creator cut is its own target; an AI cut
// gets a new creator cut ("Creator Cut", revision 0, the AI cut's identity)
// with copies of its recommendation links and creator groups seeded from its
// applied take selections. Returns the target's id.
CutVariantID forkCreatorCut(SQLiteDatabase& database, const MorvaneProject& project, const EditingCutContext& input,
                            const std::string& now);

// The creator groups of a fresh fork, one per AI take group whose take
// selection is applied on it. A group with fewer than two candidates on the
// transcript is CreatorCutError invalidContext.
void seedCreatorGroups(SQLiteDatabase& database, const std::string& cutID, const std::string& transcriptID,
                       const std::string& now);

// Replaces a creator cut's plan by `ranges` (normalized and identified by the
// caller) as `revision`, and withdraws its recorded preview and approval.
void writeCreatorPlan(SQLiteDatabase& database, const CutVariantID& id, int64_t revision,
                      const std::vector<SourceMediaRange>& ranges, int64_t duration, const std::string& hash,
                      const std::string& now);

// The recorded state of a cut: version 2 with the given groups (even none),
// version 1 without. A link row without recommendation id, state or decision
// source is CleanCutError invalidAnalysis.
CreatorEditEvidence creatorEvidence(SQLiteDatabase& database, const EditingCutSnapshot& cut,
                                    const std::optional<std::vector<CreatorGroupEvidence>>& groups);

// The one writer of the edit log: appends the row numbered after the cut's
// last, refreshes the session's last activity and makes `cut` (as re-read
// after the write) the project's current creator cut.
void appendCreatorOperation(SQLiteDatabase& database, const MorvaneProject& project, const EditingCutSnapshot& cut,
                            const std::string& kind, const std::string& targetKind,
                            const std::optional<std::string>& targetID, const CreatorEditEvidence& before,
                            const CreatorEditEvidence& after, const std::optional<EditSessionID>& session,
                            const std::optional<std::string>& inverseID,
                            const std::optional<std::string>& recommendationID, const std::string& now);

// What the caller of an edit saw: the cut with its revision, the project's
// current creator cut (none when there was none) and its edit session.
struct CreatorEditRequest {
    CutVariantID cutID;
    int64_t expectedRevision = 0;
    std::optional<CutVariantID> expectedCurrentCreatorCutID;
    EditSessionID session;
};

// An edit past its opening checks.
struct OpenedCreatorEdit {
    EditingCutContext context;
    // The project's project_state row.
    SQLiteTextRow pointers;
};

// The opening checks, in order: an open session of the project
// (EditHistoryError invalidSession), the cut's context, the pointer row,
// the caller's revision and current creator cut (CreatorCutError
// staleRevision), a creator cut when `creatorOnly` (invalidContext), and the
// cut's sequence and transcript being the project's current ones
// (invalidContext).
OpenedCreatorEdit openCreatorEdit(SQLiteDatabase& database, const MorvaneProject& project,
                                  const CreatorEditRequest& request, bool creatorOnly = false);

// How one edit is logged.
struct CreatorEditRecord {
    std::string kind;
    std::string targetKind;
    // Absent with `targetsWrittenCut`: the id of the cut written to.
    std::optional<std::string> targetID;
    bool targetsWrittenCut = false;
    std::optional<std::string> inverseID;
    std::optional<std::string> recommendationID;
    // Record the creator groups in both states (evidence version 2).
    bool recordGroups = false;
};

// The closing steps of an edit whose new plan is known and differs from the
// cut's: evidence before, the target cut (next revision of a creator cut,
// CreatorCutError invalidPlan past the largest revision; else a fork at
// revision 1), the plan write, `ownChanges` on the target's id, the re-read,
// evidence after and the log row. Returns the written cut as re-read.
EditingCutSnapshot writeCreatorEdit(SQLiteDatabase& database, const MorvaneProject& project,
                                    const OpenedCreatorEdit& edit, const std::vector<SourceMediaRange>& plan,
                                    const CutPlanIdentity& identity, const CreatorEditRecord& record,
                                    const EditSessionID& session, const std::string& now,
                                    const std::function<void(const CutVariantID&)>& ownChanges = {});

// Throws CreatorCutError sourceUnavailable at the first range the sequence
// cannot play (clip not a member, not available, or shorter than the range).
void requirePlayable(const RecordingSequence& sequence, const std::vector<std::vector<SourceMediaRange>>& lists);

} // namespace morvane

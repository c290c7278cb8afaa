// Undo and redo are never kept in memory: every request replays the cut's
// append-only log, which also proves the log is one the edits could write.

#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"

#include "MorvaneCore/Foundation/Numbers.h"

#include <set>
#include <string_view>

namespace morvane {

namespace {

// Kinds that push a new undo entry and clear redo. Any kind outside this set other than undo and
// redo makes the log invalid. The transparent comparator lets lookups skip building a key.
const std::set<std::string, std::less<>>& forwardKinds() {
    static const std::set<std::string, std::less<>> kinds{
        "keep_utterance",       "remove_utterance", "restore_story_section", "remove_story_section",
        "remove_context",       "restore_context",  "shorten_context",       "remove_enclosed_gaps",
        "edit_take_group",      "adjust_utterance_boundary", "adjust_retake_boundary",
    };
    return kinds;
}

} // namespace

void requireEditSession(SQLiteDatabase& database, const MorvaneProject& project, const EditSessionID& session) {
    const auto rows = database.textRows("SELECT id FROM edit_session WHERE id = ? AND project_id = ? AND closed_at IS NULL",
                                        {session.rawValue, project.id.rawValue});
    // Zero rows covers an unknown session, a closed one and one of another project alike.
    if (rows.size() != 1) throw EditHistoryError(EditHistoryError::Case::invalidSession);
}

CreatorHistory creatorHistory(SQLiteDatabase& database, const MorvaneProject& project, const EditingCutSnapshot& cut,
                              const EditSessionID& session) {
    const auto invalid = [] { return EditHistoryError(EditHistoryError::Case::invalidHistory); };
    std::vector<SQLiteTextRow> rows = database.namedTextRows(
        "SELECT * FROM edit_operation WHERE cut_variant_id = ? ORDER BY operation_number", {cut.id.rawValue});
    // Every edit raises the revision by one and logs one row.
    if (cut.revision < 0 || rows.size() != static_cast<uint64_t>(cut.revision)) throw invalid();

    CreatorHistory history;
    SQLiteText previousSession;
    for (size_t i = 0; i < rows.size(); ++i) {
        SQLiteTextRow& row = rows[i];
        if (row["project_id"] != project.id.rawValue) throw invalid();
        if (row["actor_type"] != "creator") throw invalid();
        if (row["analysis_run_id"] != cut.analysisRunID.rawValue) throw invalid();
        const SQLiteText number = row["operation_number"];
        const auto parsed = number ? parseInt64(*number) : std::nullopt;
        // The numbers must run 1, 2, 3 with no gap or repeat. ORDER BY alone would accept a log
        // missing operation 2.
        if (!parsed || static_cast<uint64_t>(*parsed) != i + 1 || *parsed < 1) throw invalid();

        const SQLiteText rowSession = row["edit_session_id"];
        // Redo entries belong to one session: a row from any other session drops them. Two null
        // session ids compare equal here.
        if (rowSession != previousSession) history.redo.clear();
        previousSession = rowSession;

        const SQLiteText kind = row["operation_kind"];
        if (!kind) throw invalid();
        const SQLiteText inverse = row["inverse_of_operation_id"];
        if (forwardKinds().contains(*kind)) {
            if (inverse) throw invalid();
            history.undo.push_back(std::move(row));
            history.redo.clear();
        } else if (*kind == "undo") {
            // An undo must name the top undo entry. After edits A then B, the next undo must point
            // at B's id, and B then moves to the redo stack.
            if (history.undo.empty() || inverse != history.undo.back()["id"]) throw invalid();
            history.undo.pop_back();
            history.redo.push_back(std::move(row));
        } else if (*kind == "redo") {
            // A redo must name the undo row on top of the redo stack; the redo row then becomes
            // the newest undo entry.
            if (history.redo.empty() || inverse != history.redo.back()["id"]) throw invalid();
            history.redo.pop_back();
            history.undo.push_back(std::move(row));
        } else {
            throw invalid();
        }
    }
    // Redo is offered only to the session that wrote the last row. With an empty log,
    // previousSession is null and redo is already empty.
    if (previousSession != session.rawValue) history.redo.clear();
    return history;
}

} // namespace morvane

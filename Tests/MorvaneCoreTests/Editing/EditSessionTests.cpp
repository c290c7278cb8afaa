/*
 * Tests edit sessions, the operation log of a cut, and history availability, through the store
 * functions on a package from CreatorEditFixture. beginEditSession makes a lowercase UUID session
 * stamped by the store's clock. endEditSession closes it and ignores repeats and unknown ids.
 * editSessions lists sessions by start stamp, then by id. editOperations lists one cut's rows for
 * this project. editHistory reports undo and redo availability for a session, after checking the
 * session and the cut's revision.
 */
#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

namespace morvane::test {
namespace {

using EditSessions = CreatorEditFixture;

TEST_F(EditSessions, BeginEndAndListAgainstARealFile) {
    const EditSessionID first = beginEditSession(store, at());
    const EditSessionID second = beginEditSession(store, at());
    EXPECT_NE(first, second);
    EXPECT_TRUE(isUUIDText(first.rawValue, UUIDLetters::lower));

    // Ending the same session again, or an unknown id, must leave the list exactly as after the
    // first end.
    endEditSession(store, at(), first);
    const auto afterFirstEnd = editSessions(store, at());
    endEditSession(store, at(), first);
    endEditSession(store, at(), EditSessionID("unknown"));
    EXPECT_EQ(editSessions(store, at()), afterFirstEnd) << "ending twice or an unknown session changes nothing";

    // The three sessions are the fixture's, first and second, in start order.
    ASSERT_EQ(afterFirstEnd.size(), 3u);
    // The fixture's session was stamped earlier by the builder's clock.
    EXPECT_EQ(afterFirstEnd[0].id, session);
    // The expected stamps show each call taking the next millisecond. first starts, second starts,
    // then ending first sets both its last activity and its end.
    EXPECT_EQ(afterFirstEnd[1], (EditSessionRecord{first, "2026-03-14T13:00:00.000Z", "2026-03-14T13:00:00.002Z",
                                                   "2026-03-14T13:00:00.002Z"}));
    EXPECT_EQ(afterFirstEnd[2], (EditSessionRecord{second, "2026-03-14T13:00:00.001Z", "2026-03-14T13:00:00.001Z",
                                                   std::nullopt}));

    // Equal start stamps are ordered by id.
    package.execute("UPDATE edit_session SET started_at = 'same'");
    const auto tied = editSessions(store, at());
    for (size_t i = 1; i < tied.size(); ++i) EXPECT_LT(tied[i - 1].id.rawValue, tied[i].id.rawValue);

    package.execute("UPDATE edit_session SET last_activity_at = NULL WHERE id = ?", {second.rawValue});
    try {
        editSessions(store, at());
        ADD_FAILURE() << "a session without last activity was listed";
    } catch (const SQLiteDatabaseError& error) {
        EXPECT_EQ(error.message, "Required column 'last_activity_at' is missing or empty");
    }
}

TEST_F(EditSessions, OperationsListTheLogOfOneCutOfTheProject) {
    const CutFixtureCut creator = package.addCreatorCut(ai.id, run, ai.ranges, 2);
    const std::string first = package.addEditOperation(creator.id, run, 1, "keep_utterance", session);
    package.addEditOperation(creator.id, run, 2, "undo", std::nullopt, first);
    package.execute("UPDATE edit_operation SET target_kind = 'utterance', target_id = 'u' WHERE id = ?", {first});

    // Rows come in operation-number order with actor "creator". Row 1 carries its target and
    // session. The undo has neither, but names row 1 through its inverse id.
    const auto records = editOperations(store, at(), creator.id);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (EditOperationRecord{1, "keep_utterance", "creator", "utterance", "u", session,
                                               package.now(), std::nullopt}));
    EXPECT_EQ(records[1], (EditOperationRecord{2, "undo", "creator", std::nullopt, std::nullopt, std::nullopt,
                                               package.now(), first}));
    // An unknown cut lists as empty rather than failing.
    EXPECT_TRUE(editOperations(store, at(), CutVariantID("unknown")).empty());

    // A number that is not a number lists as 0; a missing kind is an error.
    package.execute("UPDATE edit_operation SET operation_number = 'two' WHERE operation_kind = 'undo'");
    // Text sorts after numbers.
    EXPECT_EQ(editOperations(store, at(), creator.id).at(1).operationNumber, 0);
    package.execute("UPDATE edit_operation SET operation_kind = NULL WHERE id = ?", {first});
    // A row with a NULL kind fails the whole listing with the error naming that column.
    try {
        editOperations(store, at(), creator.id);
        ADD_FAILURE() << "a row without kind was listed";
    } catch (const SQLiteDatabaseError& error) {
        EXPECT_EQ(error.message, "Required column 'operation_kind' is missing or empty");
    }

    // Rows of another project are not this project's log.
    SQLiteDatabase database(at() / "state.sqlite", false, false);
    // Foreign keys are turned off so the rows can move to a project that does not exist. Once
    // moved, they no longer list for this project.
    database.executeScript("PRAGMA foreign_keys = OFF");
    database.execute("UPDATE edit_operation SET project_id = 'other'");
    EXPECT_TRUE(editOperations(store, at(), creator.id).empty());
}

TEST_F(EditSessions, HistoryAnswersForTheSessionAndRefusesClosedSessionsAndStaleRevisions) {
    const CutFixtureCut creator = package.addCreatorCut(ai.id, run, ai.ranges, 2);
    const std::string first = package.addEditOperation(creator.id, run, 1, "keep_utterance", session);
    package.addEditOperation(creator.id, run, 2, "undo", session, first);

    // The session that undid row 1 can redo it. Row 1 was undone, so nothing is left to undo.
    EXPECT_EQ(editHistory(store, at(), creator.id, 2, session), (EditHistoryAvailability{false, true}));
    const EditSessionID other = beginEditSession(store, at());
    // Another open session sees no redo for the same log.
    EXPECT_EQ(editHistory(store, at(), creator.id, 2, other), (EditHistoryAvailability{false, false}))
        << "redo is offered to the session that undid only";
    // An AI cut has no history, whatever its forks logged.
    EXPECT_EQ(editHistory(store, at(), ai.id, 0, session), (EditHistoryAvailability{false, false}));

    // Revision 1 against a cut at revision 2 is refused as staleRevision.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { editHistory(store, at(), creator.id, 1, session); }),
              CreatorCutError::Case::staleRevision);
    endEditSession(store, at(), other);
    // The session is checked before the cut is read.
    EXPECT_EQ(caseOf<EditHistoryError>([&] { editHistory(store, at(), CutVariantID("none"), 2, other); }),
              EditHistoryError::Case::invalidSession);
    // An unknown session id is refused the same way.
    EXPECT_EQ(caseOf<EditHistoryError>([&] { editHistory(store, at(), creator.id, 2, EditSessionID("x")); }),
              EditHistoryError::Case::invalidSession);
}

} // namespace
} // namespace morvane::test

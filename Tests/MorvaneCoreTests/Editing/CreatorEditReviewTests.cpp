// Edits that work from the transcript review: non-speech rows, the gaps a
// line removal encloses, enclosed-gap removal and pause shortening.

#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"

#include "MorvaneCore/Editing/PauseShortening.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"

#include <nlohmann/json.hpp>

namespace morvane::test {
namespace {

using CutCase = CreatorCutError::Case;

// Each helper passes the cut's id and revision along with whatever creator cut the store holds as
// current at call time. That way every edit meets the store's staleness check unless a test passes
// something else on purpose.
class CreatorEditRows : public CreatorEditFixture {
protected:
    // An AI cut leaving out the given lines, made current.
    CutFixtureCut aiWithout(const std::vector<UtteranceID>& lines) {
        // The builder takes the left-out lines as a set of raw id strings.
        std::set<std::string> ids;
        for (const auto& line : lines) ids.insert(line.rawValue);
        return package.addCleanCut(run, {{"rec", "cand", std::nullopt, ids, true}});
    }
    // For example, gapRow(a, 4'000'000) names the uncovered stretch on a from 4 s, between B's end
    // and G's start at 4.5 s.
    std::string gapRow(const SourceClipID& clip, int64_t start) const {
        return "gap:" + clip.rawValue + ":" + std::to_string(start);
    }
    EditingCutSnapshot setRow(const EditingCutSnapshot& cut, const std::string& row, bool included) {
        return setNonSpeechContextIncluded(store, at(), cut.id, cut.revision, currentID(), row, included, session);
    }
    EditingCutSnapshot removeGaps(const EditingCutSnapshot& cut) {
        return removeEnclosedGaps(store, at(), cut.id, cut.revision, currentID(), session);
    }
    EditingCutSnapshot shorten(const EditingCutSnapshot& cut, const std::string& row, int64_t keep) {
        return shortenNonSpeechContext(store, at(), cut.id, cut.revision, currentID(), row, keep, session);
    }
    // Equal before and after, these show that an edit wrote no log row and made no cut.
    std::vector<int64_t> counts() const { return {count("edit_operation"), count("cut_variant")}; }
};

// Here the AI cut keeps a 0-6 s and 7-10 s. Removing B (3-4 s) makes B and C the nearest lines on
// both sides of 4-6 s, so 4-4.5 s, G and 5.5-6 s go too, leaving a 0-3 s and 7-10 s.
TEST_F(CreatorEditRows, RemovingALineAlsoCutsTheGapsItEncloses) {
    // C is already out: removing B encloses G and the two uncovered
    // stretches around it, all cut in the same log row.
    const CutFixtureCut withoutC = aiWithout({C});
    const EditingCutSnapshot cut = setIncluded(editingCut(store, at(), withoutC.id), B, false);
    // The first edit of an AI cut forks a creator cut at revision 1.
    EXPECT_EQ(cut.revision, 1);
    EXPECT_EQ(cut.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 3'000'000), R(a.rawValue, 7'000'000, 10'000'000),
                                                          R(b.rawValue, 0, 6'000'000)}));
    EXPECT_EQ(count("edit_operation"), 1);

    // With C kept nothing is enclosed.
    const EditingCutSnapshot other = setIncluded(aiSnapshot(), B, false);
    EXPECT_EQ(other.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 3'000'000), R(a.rawValue, 4'000'000, 10'000'000),
                                                            R(b.rawValue, 0, 6'000'000)}));
    // Removing a removed line changes nothing.
    const auto before = counts();
    // The snapshot comes back equal and no row is written.
    EXPECT_EQ(setIncluded(other, B, false), other);
    EXPECT_EQ(counts(), before);
}

TEST_F(CreatorEditRows, NonSpeechRowsAreRemovedAndRestoredByRowId) {
    // G at 4.5-5.5 s is cut out of clip a and logged as remove_context against the row id.
    const EditingCutSnapshot removed = setRow(aiSnapshot(), "context:G", false);
    EXPECT_EQ(removed.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 4'500'000), R(a.rawValue, 5'500'000, 10'000'000),
                                                              R(b.rawValue, 0, 6'000'000)}));
    EXPECT_EQ(package.rows("SELECT operation_kind, target_kind, target_id FROM edit_operation"),
              (std::vector<std::vector<SQLiteText>>{{"remove_context", "non_speech_context", "context:G"}}));
    // An uncovered stretch is a row too.
    const EditingCutSnapshot gapOut = setRow(removed, gapRow(a, 4'000'000), false);
    EXPECT_EQ(gapOut.ranges[1], R(a.rawValue, 5'500'000, 10'000'000));
    // Restoring G returns only 4.5-5.5 s. The gap cut by its own row stays out, so ranges[1] now
    // starts at 4.5 s.
    const EditingCutSnapshot restored = setRow(gapOut, "context:G", true);
    EXPECT_EQ(restored.ranges[1], R(a.rawValue, 4'500'000, 10'000'000));
    // Three logged edits on the same fork: removing G, removing the gap, restoring G.
    EXPECT_EQ(restored.revision, 3);

    const auto before = counts();
    EXPECT_EQ(setRow(restored, "context:G", true), restored);
    // A row id naming an utterance is not a non-speech row here, and an unknown context id is
    // refused the same way.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { setRow(restored, "utterance:" + A.rawValue, false); }),
              CutCase::invalidContext);
    EXPECT_EQ(caseOf<CreatorCutError>([&] { setRow(restored, "context:none", false); }), CutCase::invalidContext);
    EXPECT_EQ(counts(), before);
}

// O at 1.5-2.5 s overlaps A at 1-2 s.
TEST_F(CreatorEditRows, ARowOverlappingSpeechCannotBeRemoved) {
    package.addContextSpan("O", R(a.rawValue, 1'500'000, 2'500'000), true);
    const auto before = counts();
    // Removing O and shortening it are both refused before anything is written.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { setRow(aiSnapshot(), "context:O", false); }), CutCase::overlappingContent);
    EXPECT_EQ(caseOf<CreatorCutError>([&] { shorten(aiSnapshot(), "context:O", 400'000); }),
              CutCase::overlappingContent);
    EXPECT_EQ(counts(), before);
}

TEST_F(CreatorEditRows, APauseCutNeverReachesAnotherSpan) {
    // A second span with the pause's own range does not protect it.
    package.addContextSpan("P2", R(b.rawValue, 1'000'000, 3'000'000), false);
    // With 0.6 s kept, 1.3-2.7 s is cut even though P2 covers the same range.
    EXPECT_EQ(shorten(aiSnapshot(), "context:P", 600'000).revision, 1);
    package.addContextSpan("Q", R(b.rawValue, 2'600'000, 2'800'000), false);
    const auto before = counts();
    // Keeping 0.4 s would cut 1.2-2.8 s, which reaches Q at 2.6-2.8 s.
    EXPECT_EQ(caseOf<CreatorCutError>([&] { shorten(editingCut(store, at(), *currentID()), "context:P", 400'000); }),
              CutCase::overlappingContent);
    EXPECT_EQ(counts(), before);
}

TEST_F(CreatorEditRows, AMissingClipRefusesEveryKindOfEdit) {
    const EditingCutSnapshot cut = aiSnapshot();
    markSourceMissing(package.store(), at(), b, "gone", package.sequence().id, "/media/shoot/b.mov");
    const auto before = counts();
    // Each edit aims at clip a; the plan needs b.
    for (const auto& edit : std::vector<std::function<void()>>{
             [&] { setRow(cut, "context:G", false); },
             [&] { setIncluded(cut, A, false); },
             [&] { removeGaps(cut); },
             [&] { shorten(cut, gapRow(a, 7'000'000), 600'000); },
         }) {
        // Each edit is refused as sourceUnavailable, and the counts below show that none wrote a
        // row.
        EXPECT_EQ(caseOf<CreatorCutError>(edit), CutCase::sourceUnavailable);
    }
    EXPECT_EQ(counts(), before);
}

TEST_F(CreatorEditRows, EnclosedGapsAreRemovedInOneLoggedEdit) {
    // The AI cut removed B and C but kept what lies between them.
    const CutFixtureCut withoutBC = aiWithout({B, C});
    // The AI cut keeps a 0-3 s, 4-6 s and 7-10 s. B and C bound 4-6 s, so that stretch is cut.
    const EditingCutSnapshot fork = removeGaps(editingCut(store, at(), withoutBC.id));
    EXPECT_EQ(fork.kind, EditingCutKind::creator);
    EXPECT_EQ(fork.parentID, withoutBC.id);
    EXPECT_EQ(fork.revision, 1);
    EXPECT_EQ(fork.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 3'000'000), R(a.rawValue, 7'000'000, 10'000'000),
                                                           R(b.rawValue, 0, 6'000'000)}));
    // The parent AI cut keeps its ranges after the fork.
    EXPECT_EQ(editingCut(store, at(), withoutBC.id).ranges, withoutBC.ranges);
    EXPECT_EQ(package.rows("SELECT operation_kind, target_kind, target_id FROM edit_operation"),
              (std::vector<std::vector<SQLiteText>>{{"remove_enclosed_gaps", "cut_variant", fork.id.rawValue}}));

    const auto before = counts();
    // Once the enclosed stretch is gone there is nothing left to remove, so the fork comes back
    // unchanged.
    EXPECT_EQ(removeGaps(fork), fork);
    EXPECT_EQ(counts(), before);
    // A stale view is refused before the transcript is read.
    EXPECT_EQ(caseOf<CreatorCutError>([&] {
                  removeEnclosedGaps(store, at(), fork.id, 0, currentID(), session);
              }),
              CutCase::staleRevision);
}

TEST_F(CreatorEditRows, PausesKeepHalfTheirLengthAtEachEnd) {
    // The default keeps 0.3 s at each end of P's 2 s, cutting 1.3-2.7 s on b.
    const EditingCutSnapshot fork = shorten(aiSnapshot(), "context:P", PauseShortening::defaultRetainedUS);
    EXPECT_EQ(fork.kind, EditingCutKind::creator);
    EXPECT_EQ(fork.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 10'000'000), R(b.rawValue, 0, 1'300'000),
                                                           R(b.rawValue, 2'700'000, 6'000'000)}));
    EXPECT_EQ(aiSnapshot().ranges, ai.ranges);
    EXPECT_EQ(package.rows("SELECT operation_kind, target_kind, target_id FROM edit_operation"),
              (std::vector<std::vector<SQLiteText>>{{"shorten_context", "non_speech_context", "context:P"}}));

    // Keeping more cuts nothing new; keeping less cuts more.
    const auto before = counts();
    // Keeping 1 s would cut 1.5-2.5 s, which is already out.
    EXPECT_EQ(shorten(fork, "context:P", 1'000'000), fork);
    EXPECT_EQ(counts(), before);
    // Keeping 0.4 s widens the cut to 1.2-2.8 s, so b's first range now ends at 1.2 s.
    EXPECT_EQ(shorten(fork, "context:P", 400'000).ranges[1], R(b.rawValue, 0, 1'200'000));

    const EditingCutSnapshot now = editingCut(store, at(), fork.id);
    // 399'999 µs is below the smallest amount that may be kept, and 2'000'000 µs is P's whole
    // length.
    const struct {
        const char* row;
        int64_t keep;
        CutCase expected;
    } refused[] = {
        {"context:P", 399'999, CutCase::invalidPlan},
        {"context:P", 2'000'000, CutCase::invalidPlan},
        {"context:none", 600'000, CutCase::invalidContext},
        {"utterance:", 600'000, CutCase::invalidContext},
    };
    for (const auto& c : refused) {
        // A character table cannot hold D's runtime id, so the "utterance:" entry is completed
        // with it here.
        const std::string row = std::string(c.row) == "utterance:" ? "utterance:" + D.rawValue : c.row;
        EXPECT_EQ(caseOf<CreatorCutError>([&] { shorten(now, row, c.keep); }), c.expected) << c.row;
    }
    // A pause the creator removed comes back unchanged.
    const EditingCutSnapshot without = setRow(now, "context:P", false);
    const auto after = counts();
    // Shortening a removed pause returns the snapshot as it is, and nothing is logged.
    EXPECT_EQ(shorten(without, "context:P", 600'000), without);
    EXPECT_EQ(counts(), after);
}

// Each call runs with an explicit revision, expected current cut and a session of its own. The
// sqlite3 command-line tool reads the stored rows directly, apart from the store.
TEST_F(CreatorEditRows, EndToEndOnARealPackage) {
    const CutFixtureCut withoutBC = aiWithout({B, C});
    const auto aiRows = [&] {
        return package.rows("SELECT * FROM cut_variant_segment WHERE cut_variant_id = ? ORDER BY ordinal",
                            {withoutBC.id.rawValue});
    };
    const auto aiSegments = aiRows();
    const EditSessionID own = beginEditSession(store, at());
    // Revision 0 with no current creator cut forks withoutBC and removes A.
    const EditingCutSnapshot r1 = setUtteranceIncluded(store, at(), withoutBC.id, 0, std::nullopt, A, false, own);
    ASSERT_EQ(r1.revision, 1);
    const std::string cut = r1.id.rawValue;
    // The command-line tool separates columns with "|" and ends each row with a newline.
    EXPECT_EQ(sqlite3("SELECT parent_cut_variant_id, variant_kind FROM cut_variant WHERE id = '" + cut + "'"),
              withoutBC.id.rawValue + "|creator\n");
    EXPECT_EQ(sqlite3("SELECT operation_number FROM edit_operation WHERE cut_variant_id = '" + cut + "'"), "1\n");
    EXPECT_EQ(sqlite3("SELECT current_creator_cut_id FROM project_state"), cut + "\n");
    for (const char* column : {"before_state_json", "after_state_json"}) {
        std::string stored = sqlite3(std::string("SELECT ") + column + " FROM edit_operation");
        // Drops the command-line tool's trailing newline, so the stored JSON can be compared with
        // its decode-and-re-encode round trip.
        stored.pop_back();
        EXPECT_EQ(takeJSON(CreatorEditEvidence::decode(stored).encoded()), stored) << column;
    }
    EXPECT_EQ(aiRows(), aiSegments);

    // Each call passes the revision the previous one returned, with r1 as the expected current
    // cut.
    const EditingCutSnapshot r2 = setUtteranceIncluded(store, at(), r1.id, 1, r1.id, A, true, own);
    const EditingCutSnapshot r3 = setNonSpeechContextIncluded(store, at(), r1.id, 2, r1.id, "context:G", false, own);
    const EditingCutSnapshot r4 = removeEnclosedGaps(store, at(), r1.id, 3, r1.id, own);
    const EditingCutSnapshot r5 = shortenNonSpeechContext(store, at(), r1.id, 4, r1.id, "context:P", 600'000, own);
    EXPECT_EQ((std::vector<int64_t>{r2.revision, r3.revision, r4.revision, r5.revision}),
              (std::vector<int64_t>{2, 3, 4, 5}));
    // The shortening leaves b 0-1.3 s and 2.7-6 s as the last two ranges.
    EXPECT_EQ(r5.ranges.back(), R(b.rawValue, 2'700'000, 6'000'000));
    EXPECT_EQ(r5.ranges[r5.ranges.size() - 2], R(b.rawValue, 0, 1'300'000));

    // The undo is revision 6, and the stored plan hash goes back to r4's.
    const EditingCutSnapshot r6 = undoEdit(store, at(), r1.id, 5, r1.id, own);
    EXPECT_EQ(sqlite3("SELECT resolved_plan_hash FROM cut_variant WHERE id = '" + cut + "'"), r4.planHash + "\n");
    const EditingCutSnapshot r7 = redoEdit(store, at(), r1.id, 6, r1.id, own);
    EXPECT_EQ(r7.planHash, r5.planHash);
    // After the redo, undo is available and redo is not.
    EXPECT_EQ(editHistory(store, at(), r1.id, 7, own), (EditHistoryAvailability{true, false}));

    EditingCutSnapshot back = r7;
    // Five undos from revision 7 reach revision 12, and the plan hash goes back to the AI
    // parent's.
    for (int i = 0; i < 5; ++i) back = undoEdit(store, at(), r1.id, back.revision, r1.id, own);
    EXPECT_EQ(back.revision, 12);
    EXPECT_EQ(back.planHash, withoutBC.planHash);
    EXPECT_EQ(caseOf<EditHistoryError>([&] { undoEdit(store, at(), r1.id, 12, r1.id, own); }),
              EditHistoryError::Case::nothingToUndo);
    // For the session that made the edits, only redo remains.
    EXPECT_EQ(editHistory(store, at(), r1.id, 12, own), (EditHistoryAvailability{false, true}));
    // The fixture's other session is offered neither undo nor redo on this cut.
    EXPECT_EQ(editHistory(store, at(), r1.id, 12, session), (EditHistoryAvailability{false, false}));

    // The 12 rows are 5 edits, 1 undo, 1 redo and 5 undos.
    const auto operations = editOperations(store, at(), r1.id);
    ASSERT_EQ(operations.size(), 12u);
    EXPECT_EQ(operations[5].kind, "undo");
    EXPECT_EQ(operations[6].kind, "redo");
    const auto ids = package.rows("SELECT id FROM edit_operation WHERE cut_variant_id = ? ORDER BY operation_number",
                                  {cut});
    // The undo row points at the shortening row, and the redo row points at that undo row.
    EXPECT_EQ(operations[5].inverseOfOperationID, ids[4][0]);
    EXPECT_EQ(operations[6].inverseOfOperationID, ids[5][0]);
    EXPECT_EQ(operations[5].targetID, ids[4][0]);
    EXPECT_EQ(aiRows(), aiSegments);
}

} // namespace
} // namespace morvane::test

// A creator editing loop killed at random moments: every state the package
// is left in must open with a current creator cut whose revision equals its
// log rows and whose history replays.

#include "MorvaneCoreTests/Editing/CreatorEditTestSupport.h"
#include "Support/ProgressingChild.h"

#include <random>

namespace morvane::test {
namespace {

class CreatorEditKilled : public CreatorEditFixture {
protected:
    // One step of the loop from what is stored: line A taken out or put back
    // by an edit, by undo or by redo in turn; every step is one logged edit.
    void step() {
        const std::optional<CutVariantID> current = currentID();
        const EditingCutSnapshot cut = editingCut(store, at(), current ? *current : withoutA.id);
        const bool included = cut.utteranceStates.at(A) == UtteranceInclusion::included;
        ++steps;
        if (cut.kind == EditingCutKind::creator && steps % 3 == 0) {
            const EditHistoryAvailability history = editHistory(store, at(), cut.id, cut.revision, session);
            if (history.canRedo) {
                redoEdit(store, at(), cut.id, cut.revision, current, session);
                return;
            }
            if (history.canUndo) {
                undoEdit(store, at(), cut.id, cut.revision, current, session);
                return;
            }
        }
        setUtteranceIncluded(store, at(), cut.id, cut.revision, current, A, !included, session);
    }

    int steps = 0;
    CutFixtureCut withoutA = package.addCleanCut(run, {{"rec", "cand", std::nullopt, {A.rawValue}, true}});
};

TEST_F(CreatorEditKilled, EveryKilledEditLeavesAConsistentCreatorCut) {
    std::mt19937 random(20261213);
    int checked = 0;
    for (int kill = 0; kill < 25; ++kill) {
        ProgressingChild child([&](const ProgressingChild::Report& report) {
            for (;;) {
                try {
                    step();
                    report();
                } catch (...) {
                }
            }
        });
        // One finished step, then a kill anywhere in the next.
        ASSERT_TRUE(child.waitForReports(1)) << "the editing child made no progress";
        child.pauseWithinAUnit(random);
        child.kill();
        // The next child goes on with the loop's next kind of step, so the
        // kills fall in edits, undos and redos alike.
        steps += child.reports() + 1;

        SCOPED_TRACE("kill " + std::to_string(kill));
        const MorvaneProject project = store.open(at());
        if (!project.state.currentCreatorCutID) continue;
        const CutVariantID cut = *project.state.currentCreatorCutID;
        EditingCutSnapshot snapshot;
        ASSERT_NO_THROW(snapshot = editingCut(store, at(), cut));
        EXPECT_EQ(snapshot.revision, *parseInt64(*package.rows("SELECT COUNT(*) FROM edit_operation WHERE "
                                                                "cut_variant_id = ?",
                                                                {cut.rawValue})[0][0]));
        EXPECT_NO_THROW(editHistory(store, at(), cut, snapshot.revision, session));
        ++checked;
    }
    RecordProperty("checked", checked);
    EXPECT_GT(checked, 0);
    // The children got far enough to be killed in all phases of an edit.
    EXPECT_GE(count("edit_operation"), 10);
    // Still a working project.
    EXPECT_NO_THROW(step());
}

} // namespace
} // namespace morvane::test

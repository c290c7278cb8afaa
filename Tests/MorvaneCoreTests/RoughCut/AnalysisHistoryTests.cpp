/*
 * Tests the analysis history listing. The fixture's `run` helper creates an analysis run through
 * the package. It then rewrites the run's request time and stage status with raw SQL, so each test
 * controls the ordering and the status read for that run. `history` reads back through the store
 * API. The first test builds one run per status, plus a tie on request time, and checks the order,
 * the status mapping and the cut ids attached to the ready run. The second test shows that an
 * unknown stage status makes the whole read throw, unless a ready clean cut already decides that
 * run.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisHistory.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using Status = AnalysisHistoryStatus;

class AnalysisHistory : public ::testing::Test {
protected:
    // A run requested at `second` past the minute, its stage in `stage`
    // ("none": no stage at all).
    AnalysisRunID run(int second, const std::string& stage, const std::string& kind = "clean_analysis",
                      const std::optional<AnalysisRunID>& parent = std::nullopt) {
        // `addAnalysisRun` gives the run its row and a processing stage row. The SQL below then
        // edits the stage by run id, so the stage row must exist for the update to have an effect.
        const AnalysisRunID id = f.package.addAnalysisRun(kind, parent);
        // The second is zero-padded to two digits, so `run(1, …)` stores `…:01.000Z`. Text
        // ordering of `requested_at` then matches numeric ordering.
        f.package.execute("UPDATE analysis_run SET requested_at = ? WHERE id = ?",
                          {"2026-03-14T12:00:" + std::string(second < 10 ? "0" : "") + std::to_string(second) + ".000Z",
                           id.rawValue});
        // "none" removes the stage row entirely. Any other text is written as the stage status
        // without checks, including values the history reader does not know, such as "paused".
        if (stage == "none") {
            f.package.execute("DELETE FROM processing_stage WHERE analysis_run_id = ?", {id.rawValue});
        } else {
            f.package.execute("UPDATE processing_stage SET status = ? WHERE analysis_run_id = ?", {stage, id.rawValue});
        }
        return id;
    }

    // Goes through `analysisHistory` on the store, not SQL, so the real query and its status
    // decisions are what gets checked.
    std::vector<AnalysisHistoryEntry> history() const { return analysisHistory(f.package.store(), f.package.package()); }

    ReviewPackageFixture f;
};

TEST_F(AnalysisHistory, ListsCleanRunsNewestFirstWithStatusesAndTheCutsOfThemAndTheirChildren) {
    EXPECT_TRUE(history().empty());
    const AnalysisRunID withCut = run(1, "running");
    const CutFixtureCut clean = f.package.addCleanCut(withCut);
    const CutFixtureCut later = f.package.addCleanCut(withCut);
    // Moving the second cut's creation time later means the cut expected as `cleanCutID` at the
    // end is the earlier-created one.
    f.package.execute("UPDATE cut_variant SET created_at = '2026-03-14T13:00:00.000Z' WHERE id = ?", {later.id.rawValue});
    // The child and grandchild are story-cut runs below `withCut`. They are not listed as entries
    // of their own. Only the child's story cut is expected in `withCut`'s `storyCutIDs`, not the
    // grandchild's.
    const AnalysisRunID child = run(2, "succeeded", "story_cut_generation", withCut);
    const CutFixtureCut story = f.package.addCleanCut(child, {}, "ai_story");
    const AnalysisRunID grandchild = run(3, "succeeded", "story_cut_generation", child);
    f.package.addCleanCut(grandchild, {}, "ai_story");
    // A creator cut built from the clean cut on `withCut`. It must show up in that run's
    // `creatorCutIDs`.
    const CutFixtureCut creator = f.package.addCreatorCut(clean.id, withCut, clean.ranges);

    const AnalysisRunID awaiting = run(4, "succeeded");
    const CutFixtureCut unready = f.package.addCleanCut(awaiting);
    // A draft clean cut does not count. The succeeded run therefore reports `awaitingCleanCut` and
    // a null `cleanCutID`, checked later as `entries[6]`.
    f.package.execute("UPDATE cut_variant SET lifecycle_status = 'draft' WHERE id = ?", {unready.id.rawValue});
    const AnalysisRunID failed = run(5, "failed", "reanalysis");
    const AnalysisRunID cancelled = run(6, "cancelled");
    const AnalysisRunID pending = run(7, "pending");
    const AnalysisRunID noStage = run(8, "none");
    // Same request time: the larger id first.
    const AnalysisRunID tieA = run(9, "failed");
    // Ids need not grow with creation, so the expected order is worked out from the raw values
    // just below.
    const AnalysisRunID tieB = run(9, "failed");

    const std::vector<AnalysisHistoryEntry> entries = history();
    std::vector<std::pair<AnalysisRunID, Status>> seen;
    for (const auto& entry : entries) seen.emplace_back(entry.runID, entry.status);
    const auto [first, second] = tieA.rawValue > tieB.rawValue ? std::pair(tieA, tieB) : std::pair(tieB, tieA);
    // The list is newest request first. `withCut` is ready even though its stage is still
    // "running", because a ready clean cut outranks the stage status.
    EXPECT_EQ(seen, (std::vector<std::pair<AnalysisRunID, Status>>{
                        {first, Status::failed},
                        {second, Status::failed},
                        {noStage, Status::unavailable},
                        {pending, Status::pending},
                        {cancelled, Status::cancelled},
                        {failed, Status::failed},
                        {awaiting, Status::awaitingCleanCut},
                        {withCut, Status::ready},
                    }));
    const AnalysisHistoryEntry& ready = entries.back();
    EXPECT_EQ(ready.cleanCutID, clean.id);
    EXPECT_EQ(ready.storyCutIDs, std::vector<CutVariantID>{story.id});
    EXPECT_EQ(ready.creatorCutIDs, std::vector<CutVariantID>{creator.id});
    EXPECT_EQ(ready.transcriptID, f.transcript);
    EXPECT_EQ(ready.requestedAt, "2026-03-14T12:00:01.000Z");
    EXPECT_EQ(entries[6].cleanCutID, std::nullopt);
    // Raw values are snake_case. The camelCase spelling is not accepted when parsing.
    EXPECT_EQ(rawValue(Status::awaitingCleanCut), "awaiting_clean_cut");
    EXPECT_EQ(analysisHistoryStatusFromRawValue("awaiting_clean_cut"), Status::awaitingCleanCut);
    EXPECT_EQ(analysisHistoryStatusFromRawValue("awaitingCleanCut"), std::nullopt);
}

TEST_F(AnalysisHistory, AStageInNoKnownStateFailsTheWholeList) {
    run(1, "succeeded");
    const AnalysisRunID odd = run(2, "paused");
    // One stage in an unknown state fails the whole list, not just its entry.
    EXPECT_EQ(errorIDOf([&] { history(); }), "TakeAnalysisError.invalidState");
    // A ready clean cut decides before the stage is read.
    f.package.addCleanCut(odd);
    // `odd` was requested later (second 2), so it comes first. It is now ready because the clean
    // cut is checked before the stage status.
    EXPECT_EQ(history().front().status, Status::ready);
}

} // namespace
} // namespace morvane::test

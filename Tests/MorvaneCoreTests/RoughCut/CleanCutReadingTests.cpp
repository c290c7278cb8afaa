/*
 * Tests reading a sealed clean cut from a review package. The constructor adds one clean cut to
 * the fixture. `cleanCut` then returns the cut's run, ranges, duration, plan hash, seal time and a
 * state for each utterance. `cleanCutUtteranceStates` derives those states from the cut's kept
 * segments and its applied recommendation links. Corrupting the cut, its segments, its run, its
 * stage or its transcript makes `cleanCut` fail, with `CleanCutError.invalidPlan` or
 * `CleanCutError.invalidAnalysis` depending on which part is broken.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using State = CleanCutUtteranceState;

class CleanCutReadingTest : public ::testing::Test {
protected:
    // Every test starts with the fixture's cut in `f.cut`, sealed on `f.run`.
    CleanCutReadingTest() { f.addCleanCut(); }

    CleanCutSnapshot read(const CutVariantID& id) const { return cleanCut(f.package.store(), f.package.package(), id); }

    ReviewPackageFixture f;
};

TEST_F(CleanCutReadingTest, ReturnsTheSealedCutWithItsStates) {
    const CleanCutSnapshot snapshot = read(f.cut.id);
    EXPECT_EQ(snapshot.id, f.cut.id);
    EXPECT_EQ(snapshot.analysisRunID, f.run);
    EXPECT_EQ(snapshot.ranges, f.cut.ranges);
    EXPECT_EQ(snapshot.durationUS, f.cut.durationUS);
    EXPECT_EQ(snapshot.planHash, f.cut.planHash);
    EXPECT_EQ(snapshot.sealedAt, f.package.now());
    // For the fixture cut, u0 is excluded, u1 is selected and u2 is included.
    EXPECT_EQ(snapshot.utteranceStates,
              (std::map<std::string, State>{{f.u[0], State::excluded}, {f.u[1], State::selected}, {f.u[2], State::included}}));
}

// Without applied links (as an AI rough cut has) only the segments decide:
// an utterance with none of its time kept is excluded, one partly kept stays
// included, and a chosen take whose time is gone is excluded too.
TEST_F(CleanCutReadingTest, SegmentsDecideWithoutLinks) {
    // Replaces the cut's segments with one kept segment per given range, with ids s0, s1, … and
    // ordinals from the index. When `links` is false it also deletes every recommendation row. It
    // then reads the states through a separate connection on the package's state.sqlite.
    const auto states = [&](const std::vector<SourceMediaRange>& kept, bool links) {
        f.package.execute("DELETE FROM cut_variant_segment WHERE cut_variant_id = ?", {f.cut.id.rawValue});
        if (!links) f.package.execute("DELETE FROM cut_variant_recommendation");
        for (size_t i = 0; i < kept.size(); ++i) {
            // The values follow the table's column order. The second-to-last pair of fields takes
            // the fixture's current time for both timestamps.
            f.package.execute("INSERT INTO cut_variant_segment VALUES (?, ?, ?, 0, ?, ?, ?, 'kept', ?, ?)",
                              {"s" + std::to_string(i), f.cut.id.rawValue, std::to_string(i),
                               kept[i].sourceClipID.rawValue, std::to_string(kept[i].startUS),
                               std::to_string(kept[i].endUS), f.package.now(), f.package.now()});
        }
        SQLiteDatabase database(f.package.package() / "state.sqlite", false, true);
        return cleanCutUtteranceStates(database, f.cut.id.rawValue);
    };
    // u1 (2-3 s on a) gone entirely, u0 (0.5-1.5 s) half kept, u2 whole.
    const std::vector<SourceMediaRange> kept = {{f.a, 0, 1'000'000}, {f.c, 0, 3'000'000}};
    // With links, u0 is excluded although half of it is kept, and the selected u1 becomes excluded
    // because none of its time remains. Without links, only u0 changes: partly kept, it stays
    // included.
    EXPECT_EQ(states(kept, true),
              (std::map<std::string, State>{{f.u[0], State::excluded}, {f.u[1], State::excluded}, {f.u[2], State::included}}));
    EXPECT_EQ(states(kept, false),
              (std::map<std::string, State>{{f.u[0], State::included}, {f.u[1], State::excluded}, {f.u[2], State::included}}));
}

TEST_F(CleanCutReadingTest, RefusesCutsThatAreNotWhatWasSealed) {
    // Each statement breaks one thing. Damage to the cut row or its segments (kind, project,
    // lifecycle, seal, duration text, plan revision, a negative or empty range, hash case, a
    // duration mismatch) is `invalidPlan`. Damage to the run, the stage, the transcript or a
    // segment's clip is `invalidAnalysis`.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"UPDATE cut_variant SET variant_kind = 'creator'", "invalidPlan"},
        {"UPDATE cut_variant SET variant_kind = 'ai_story'", "invalidPlan"},
        {"UPDATE cut_variant SET project_id = 'another-project'", "invalidPlan"},
        {"UPDATE cut_variant SET lifecycle_status = 'draft'", "invalidPlan"},
        {"UPDATE cut_variant SET sealed_at = NULL", "invalidPlan"},
        {"UPDATE cut_variant SET resolved_duration_us = '1.5'", "invalidPlan"},
        {"UPDATE cut_variant_segment SET plan_revision = 1 WHERE ordinal = 1", "invalidPlan"},
        {"UPDATE cut_variant_segment SET source_start_us = -1 WHERE ordinal = 0", "invalidPlan"},
        {"UPDATE cut_variant_segment SET source_start_us = source_end_us WHERE ordinal = 0", "invalidPlan"},
        {"UPDATE cut_variant SET resolved_plan_hash = upper(resolved_plan_hash)", "invalidPlan"},
        {"UPDATE cut_variant SET resolved_duration_us = resolved_duration_us + 1", "invalidPlan"},
        {"UPDATE analysis_run SET sealed_at = NULL", "invalidAnalysis"},
        {"UPDATE analysis_run SET run_kind = 'story_cut_generation'", "invalidAnalysis"},
        {"UPDATE processing_stage SET status = 'running' WHERE analysis_run_id IS NOT NULL", "invalidAnalysis"},
        {"UPDATE transcript_version SET sealed_at = NULL", "invalidAnalysis"},
        {"UPDATE cut_variant_segment SET source_clip_id = NULL WHERE ordinal = 0", "invalidAnalysis"},
    };
    for (const auto& [sql, kase] : cases) {
        SCOPED_TRACE(sql);
        // A fresh fixture for each case, so each statement is checked on its own and damage does
        // not accumulate.
        ReviewPackageFixture fresh;
        fresh.addCleanCut();
        // Foreign keys are off, so statements such as changing `project_id` or nulling
        // `source_clip_id` are applied instead of being refused by the database.
        fresh.executeWithoutForeignKeys(sql);
        EXPECT_EQ(errorIDOf([&] { cleanCut(fresh.package.store(), fresh.package.package(), fresh.cut.id); }),
                  "CleanCutError." + kase);
    }
}

TEST_F(CleanCutReadingTest, ACutOfAnotherPackageIsNotFound) {
    ReviewPackageFixture other;
    other.addCleanCut();
    // A cut id that exists only in another package is reported as `invalidPlan`, not as a separate
    // not-found error.
    EXPECT_EQ(errorIDOf([&] { read(other.cut.id); }), "CleanCutError.invalidPlan");
}

} // namespace
} // namespace morvane::test

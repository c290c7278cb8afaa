/*
 * Tests editingCutContext, which opens one cut variant from a package's state database and returns
 * its snapshot along with its row, sequence, transcript utterances and shown context spans. One
 * fixture package holds clean, creator and story cuts. Each test loads a cut through `load`. The
 * tamper tests copy the package to a temporary folder, change one stored fact by SQL, and expect
 * one named error id from the copy; the fixture package itself is never changed. The last test
 * calls creatorReadRange on hand-made text rows to pin how stored range bounds are parsed.
 */
#include "MorvaneCoreTests/Editing/CutPlanTestSupport.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

// The error id of what `body` throws, or "" when it returns.
std::string errorOf(const std::function<void()>& body) {
    // Only `Error` is caught, so any other exception escapes and fails the test instead of passing
    // as a wrong id.
    try {
        body();
    } catch (const Error& error) {
        return error.errorID();
    }
    // An empty id therefore means the body returned; a case that expects "" asserts that the load
    // succeeds.
    return "";
}

// Clips a (5 s), x (excluded) and b (4 s); utterances u0 and u1 on a and u2
// on b; a shown span on a; a sealed clean run with an AI cut that removes u1
// by an applied take selection; a creator cut forked from it at revision 3;
// a story run and story cut on top of the clean cut; and a second clean run.
class EditingCutContextTest : public ::testing::Test {
protected:
    EditingCutContextTest() {
        package.confirmClips({{"a.mov", 5'000'000}, {"x.mov", 5'000'000, false}, {"b.mov", 4'000'000}});
        a = package.clip("a.mov");
        x = package.clip("x.mov");
        b = package.clip("b.mov");
        TranscriptionOutput output;
        // Only a and b count as transcribed; x gets no utterances.
        output.completedClipIDs = {a, b};
        // Each utterance carries a single word with the utterance's own text and span.
        const auto utterance = [](const SourceClipID& clip, int64_t start, int64_t end, std::string text,
                                  std::vector<std::string> notes) {
            return TranscriptionUtterance{clip, text, start, end, {{text, start, end, std::nullopt, {}}}, notes};
        };
        // u0 covers 0.5–1.5 s of a, u1 covers 2–3 s of a, and u2 covers 1–2 s of b. u0 is the only
        // line with notes, and the load must return n1 and n2 in that order.
        output.utterances = {utterance(a, 500'000, 1'500'000, "zero", {"n1", "n2"}),
                             utterance(a, 2'000'000, 3'000'000, "one", {}),
                             utterance(b, 1'000'000, 2'000'000, "two", {})};
        package.sealTranscript(output);
        // The tests below read u[0], u[1] and u[2] as the utterances "zero", "one" and "two", in
        // that order.
        u = package.utteranceIDs();
        // A note whose text is NULL drops out without disturbing the others.
        package.execute("INSERT INTO utterance_review_note VALUES (?, 1, NULL)", {u[0]});
        package.execute("UPDATE utterance_review_note SET ordinal = 2 WHERE note = 'n2'");
        package.addContextSpan("span", R(a.rawValue, 3'500'000, 4'000'000), true);

        // The clean and creator cuts share this run; the lineage cases check that they agree on
        // it.
        run = package.addAnalysisRun();
        // The single recommendation removes u1 by an applied take selection. The clean plan is
        // therefore a 0–2 s, a 3–5 s and all of b, which is 2 + 2 + 4 = 8 s.
        clean = package.addCleanCut(run, {{"rec", "cand", std::nullopt, {u[1]}, true}});
        package.addTakeSelection(run, clean.id, {u[0], u[1]});
        // The creator plan keeps a 0–1 s and b 0–4 s, stored at revision 3. u0 (0.5–1.5 s) is then
        // only half inside the plan.
        creator = package.addCreatorCut(clean.id, run, {R(a.rawValue, 0, 1'000'000), R(b.rawValue, 0, 4'000'000)}, 3);
        // The story run names run as its parent, and the story cut names clean.id as the cut it
        // builds on.
        storyRun = package.addAnalysisRun("story_cut_generation", run);
        story = package.addCleanCut(storyRun, {}, "ai_story", clean.id);
        // otherRun belongs to no cut; the lineage cases point fields at it as a foreign run.
        otherRun = package.addAnalysisRun();
    }

    // When a copied package path is given, the load reads from that path instead of the fixture
    // package, so tamper cases never touch the shared fixture.
    EditingCutContext load(const CutVariantID& id, const std::filesystem::path& at = {}) const {
        const std::filesystem::path where = at.empty() ? package.package() : at;
        SQLiteDatabase database(where / "state.sqlite", false, true);
        return editingCutContext(database, package.store().read(where), id);
    }

    // Builds a shell command for the fixture's database, with the path in single quotes and the
    // SQL in double quotes.
    std::string sqlite3(const std::string& sql) const {
        return "sqlite3 '" + (package.package() / "state.sqlite").string() + "' \"" + sql + "\"";
    }

    // Declared before package because members are built in declaration order, and package is
    // constructed from folder.path().
    TemporaryDirectory folder;
    CutPackageBuilder package{folder.path()};
    SourceClipID a, x, b;
    std::vector<std::string> u;
    AnalysisRunID run, storyRun, otherRun;
    // Filled in the constructor body; the tests compare their ids, plan hashes and ranges against
    // what gets loaded.
    CutFixtureCut clean, creator, story;
};

TEST_F(EditingCutContextTest, LoadsAnAICutWithItsLineage) {
    const EditingCutContext context = load(clean.id);
    const EditingCutSnapshot& snapshot = context.snapshot;
    EXPECT_EQ(snapshot.id, clean.id);
    EXPECT_EQ(snapshot.kind, EditingCutKind::clean);
    EXPECT_EQ(snapshot.parentID, std::nullopt);
    EXPECT_EQ(snapshot.analysisRunID, run);
    EXPECT_EQ(snapshot.sequenceID, package.sequence().id);
    EXPECT_EQ(snapshot.transcriptID, package.transcript());
    EXPECT_EQ(snapshot.revision, 0);
    // The clean plan is a without u1's 2–3 s, followed by all of b.
    EXPECT_EQ(snapshot.ranges, (std::vector<SourceMediaRange>{R(a.rawValue, 0, 2'000'000),
                                                              R(a.rawValue, 3'000'000, 5'000'000),
                                                              R(b.rawValue, 0, 4'000'000)}));
    // The duration is 2 + 2 + 4 s, which is 8'000'000 µs.
    EXPECT_EQ(snapshot.durationUS, 8'000'000);
    EXPECT_EQ(snapshot.planHash, clean.planHash);
    // u1 is excluded by the applied take selection. u0 and u2 lie wholly inside the plan.
    EXPECT_EQ(snapshot.utteranceStates,
              (std::unordered_map<UtteranceID, UtteranceInclusion>{{UtteranceID(u[0]), UtteranceInclusion::included},
                                                                   {UtteranceID(u[1]), UtteranceInclusion::excluded},
                                                                   {UtteranceID(u[2]), UtteranceInclusion::included}}));
    // context.row is the raw cut_variant row, keyed by column name.
    EXPECT_EQ(context.row["id"], clean.id.rawValue);
    EXPECT_EQ(context.sequence, package.sequence());
    EXPECT_EQ(context.transcriptID, package.transcript().rawValue);
    ASSERT_EQ(context.utterances.size(), 3u);
    // The note with NULL text is dropped, and the notes come back as n1 then n2.
    EXPECT_EQ(context.utterances[0],
              (ReviewUtterance{u[0], "zero", {R(a.rawValue, 500'000, 1'500'000)}, {"n1", "n2"}}));
    EXPECT_EQ(context.utterances[2].ranges, (std::vector<SourceMediaRange>{R(b.rawValue, 1'000'000, 2'000'000)}));
    // Only the span marked shown is returned: 3.5–4 s on a.
    EXPECT_EQ(context.context, (std::vector<SourceMediaRange>{R(a.rawValue, 3'500'000, 4'000'000)}));
}

TEST_F(EditingCutContextTest, LoadsCreatorAndStoryCutsAndAnEmptyPlan) {
    const EditingCutSnapshot forked = load(creator.id).snapshot;
    EXPECT_EQ(forked.kind, EditingCutKind::creator);
    EXPECT_EQ(forked.parentID, clean.id);
    EXPECT_EQ(forked.revision, 3);
    // u0 spans 0.5–1.5 s, but the creator plan keeps only 0–1 s of a, so u0 reads as partial.
    EXPECT_EQ(forked.utteranceStates.at(UtteranceID(u[0])), UtteranceInclusion::partial);
    // u1 at 2–3 s of a lies outside both kept ranges.
    EXPECT_EQ(forked.utteranceStates.at(UtteranceID(u[1])), UtteranceInclusion::excluded);

    const EditingCutSnapshot storyCut = load(story.id).snapshot;
    EXPECT_EQ(storyCut.kind, EditingCutKind::story);
    EXPECT_EQ(storyCut.parentID, clean.id);
    EXPECT_EQ(storyCut.analysisRunID, storyRun);

    // A creator cut with no ranges at revision 0.
    const CutFixtureCut empty = package.addCreatorCut(clean.id, run, {}, 0);
    const EditingCutSnapshot emptyPlan = load(empty.id).snapshot;
    EXPECT_TRUE(emptyPlan.ranges.empty());
    // The empty plan still gets a fixed recorded hash, so this pins how the identity is computed
    // for zero ranges.
    EXPECT_EQ(emptyPlan.planHash, "6d9c4f80352439a8991049582b6b01017d2244cd9def85de48f6420a238859c6");
    // With nothing kept, even u2, which is included in the parent, reads as excluded.
    EXPECT_EQ(emptyPlan.utteranceStates.at(UtteranceID(u[2])), UtteranceInclusion::excluded);
}

TEST_F(EditingCutContextTest, ATamperedPlanIsInvalid) {
    std::string flipped = clean.planHash;
    // The ternary always picks a character different from the current one, so the hashes differ in
    // exactly one place.
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    // Each case breaks something the plan identity rests on: the recorded hash, the revision a
    // segment was written under, or a clip's fingerprint. Every case must end in
    // CreatorCutError.invalidPlan.
    const struct {
        const char* name;
        std::string sql;
        const CutVariantID& cut;
    } cases[] = {
        {"one character of the recorded hash",
         "UPDATE cut_variant SET resolved_plan_hash = '" + flipped + "' WHERE id = '" + clean.id.rawValue + "'",
         clean.id},
        {"a segment written for revision 2 under revision 3",
         "UPDATE cut_variant_segment SET plan_revision = 2 WHERE cut_variant_id = '" + creator.id.rawValue +
             "' AND ordinal = 1",
         creator.id},
        {"a replaced clip", "UPDATE source_clip SET source_fingerprint = '" + std::string(64, 'e') + "' WHERE id = '" +
                                b.rawValue + "'",
         clean.id},
    };
    // Each case gets its own copy, so no corruption carries over into the next case.
    for (const auto& c : cases) {
        const TemporaryDirectory copy;
        std::filesystem::copy(package.package(), copy / "Copy.morvane", std::filesystem::copy_options::recursive);
        const std::string database = (copy / "Copy.morvane" / "state.sqlite").string();
        // A nonzero exit from the sqlite3 tool fails the case before the load runs.
        ASSERT_EQ(runCommand("sqlite3 '" + database + "' \"" + c.sql + "\""), 0) << c.name;
        EXPECT_EQ(errorOf([&] { load(c.cut, copy / "Copy.morvane"); }), "CreatorCutError.invalidPlan") << c.name;
    }
    // The untouched fixture still loads with its original hash.
    EXPECT_EQ(load(clean.id).snapshot.planHash, clean.planHash);
}

TEST_F(EditingCutContextTest, RefusesEveryBrokenLineage) {
    const std::string cleanID = clean.id.rawValue, creatorID = creator.id.rawValue;
    const std::string where = " WHERE id = '" + cleanID + "'";
    // Targets the clean cut's first stored segment, ordinal 0.
    const std::string segment = " WHERE cut_variant_id = '" + cleanID + "' AND ordinal = 0";
    // State and lineage faults expect invalidContext, and stored plan faults expect invalidPlan.
    // Missing transcript text or clip references expect CleanCutError.invalidAnalysis.
    const std::string context = "CreatorCutError.invalidContext", plan = "CreatorCutError.invalidPlan";
    const std::string analysis = "CleanCutError.invalidAnalysis";
    // An empty expected error marks a change that must still load. Story and clean runs that share
    // one correction revision are consistent, so that case loads.
    const struct {
        const char* name;
        std::string sql;
        const CutVariantID& cut;
        std::string error;
    } cases[] = {
        {"cut not ready", "UPDATE cut_variant SET lifecycle_status = 'archived'" + where, clean.id, context},
        {"cut of another recording session", "UPDATE cut_variant SET recording_session_id = 'other'" + where, clean.id,
         context},
        {"unknown kind", "UPDATE cut_variant SET variant_kind = 'story'" + where, clean.id, context},
        {"negative revision", "UPDATE cut_variant SET state_revision = -1" + where, clean.id, context},
        {"duration not a number", "UPDATE cut_variant SET resolved_duration_us = 'long'" + where, clean.id, context},
        {"no hash", "UPDATE cut_variant SET resolved_plan_hash = NULL" + where, clean.id, context},
        {"no origin run", "UPDATE cut_variant SET origin_analysis_run_id = NULL" + where, clean.id, context},
        {"unsealed AI cut", "UPDATE cut_variant SET sealed_at = NULL" + where, clean.id, context},
        {"creator cut without parent",
         "UPDATE cut_variant SET parent_cut_variant_id = NULL WHERE id = '" + creatorID + "'", creator.id, context},
        {"creator cut whose parent is a creator cut",
         "UPDATE cut_variant SET parent_cut_variant_id = id WHERE id = '" + creatorID + "'", creator.id, context},
        {"creator cut of another run than its parent",
         "UPDATE cut_variant SET origin_analysis_run_id = '" + otherRun.rawValue + "' WHERE id = '" + creatorID + "'",
         creator.id, context},
        {"parent not ready", "UPDATE cut_variant SET lifecycle_status = 'archived'" + where, creator.id, context},
        {"run not sealed", "UPDATE analysis_run SET sealed_at = NULL WHERE id = '" + run.rawValue + "'", clean.id,
         context},
        {"run of another sequence revision",
         "UPDATE analysis_run SET sequence_revision_id = 'other' WHERE id = '" + run.rawValue + "'", clean.id, context},
        {"transcript not sealed", "UPDATE transcript_version SET sealed_at = NULL", clean.id, context},
        {"wrong run kind", "UPDATE analysis_run SET run_kind = 'story_cut_generation' WHERE id = '" + run.rawValue + "'",
         clean.id, context},
        {"story cut under IS", "UPDATE analysis_run SET correction_revision_id = 'c' WHERE id = '" + storyRun.rawValue +
                                   "'",
         story.id, context},
        {"story and clean runs under the same corrections",
         "UPDATE analysis_run SET correction_revision_id = 'c' WHERE id IN ('" + run.rawValue + "', '" +
             storyRun.rawValue + "')",
         story.id, ""},
        {"story cut whose clean cut is gone",
         "UPDATE cut_variant SET lifecycle_status = 'archived'" + where, story.id, context},
        {"foreign link", "UPDATE ai_recommendation SET analysis_run_id = '" + otherRun.rawValue + "'", clean.id,
         context},
        {"applied take selection without a take", "UPDATE cut_variant_recommendation SET selected_take_candidate_id = NULL",
         clean.id, context},
        {"chosen take of another group",
         "INSERT INTO take_group (id, analysis_run_id, transcript_version_id) VALUES ('G2', '" + run.rawValue + "', '" +
             package.transcript().rawValue + "'); UPDATE take_group_candidate SET take_group_id = 'G2'",
         clean.id, context},
        {"take group of another transcript", "UPDATE take_group SET transcript_version_id = 'other'", clean.id, context},
        {"target utterance of another transcript",
         "UPDATE utterance SET transcript_version_id = 'other' WHERE id = '" + u[1] + "'", clean.id, context},
        {"utterance without a range", "DELETE FROM utterance_source_range WHERE utterance_id = '" + u[2] + "'",
         clean.id, context},
        {"utterance without text", "UPDATE utterance SET recognized_text = NULL WHERE id = '" + u[2] + "'", clean.id,
         analysis},
        {"utterance range without clip",
         "UPDATE utterance_source_range SET source_clip_id = NULL WHERE utterance_id = '" + u[0] + "'", clean.id,
         analysis},
        {"sequence not confirmed", "UPDATE sequence_revision SET status = 'draft'", clean.id, context},
        {"span on an excluded clip", "UPDATE non_speech_context_span SET source_clip_id = '" + x.rawValue + "'",
         clean.id, context},
        {"span past its clip", "UPDATE non_speech_context_span SET end_us = 5000001", clean.id, context},
        {"empty stored range", "UPDATE cut_variant_segment SET source_start_us = 1000, source_end_us = 1000" + segment,
         clean.id, plan},
        {"negative stored range", "UPDATE cut_variant_segment SET source_start_us = -5, source_end_us = 10" + segment,
         clean.id, plan},
        {"stored bound not a number", "UPDATE cut_variant_segment SET source_end_us = 'end'" + segment, clean.id, plan},
        {"segment without clip", "UPDATE cut_variant_segment SET source_clip_id = NULL" + segment, clean.id, analysis},
        {"segment of another revision", "UPDATE cut_variant_segment SET plan_revision = 1" + segment, clean.id, plan},
        {"segment without revision", "UPDATE cut_variant_segment SET plan_revision = NULL" + segment, clean.id, plan},
        {"recorded duration differs", "UPDATE cut_variant SET resolved_duration_us = resolved_duration_us + 1" + where,
         clean.id, plan},
        {"plan past its clip",
         "UPDATE cut_variant_segment SET source_end_us = 5000001 WHERE cut_variant_id = '" + cleanID +
             "' AND ordinal = 1",
         clean.id, "CleanCutError.invalidPlan"},
        {"unknown cut", "", CutVariantID("nothing"), context},
        {"missing sequence revision",
         "UPDATE analysis_run SET sequence_revision_id = 'gone'; UPDATE transcript_version SET sequence_revision_id = "
         "'gone'",
         clean.id, "RecordingSequenceError.noSequence"},
    };
    // Each case gets a fresh copy, so the cases stay independent of each other.
    for (const auto& c : cases) {
        const TemporaryDirectory copy;
        const std::filesystem::path copied = copy / "Copy.morvane";
        std::filesystem::copy(package.package(), copied, std::filesystem::copy_options::recursive);
        // The unknown-cut case changes nothing and simply loads an id that is not stored.
        if (!c.sql.empty()) {
            SQLiteDatabase database(copied / "state.sqlite", false, false);
            // Foreign keys are switched off so that references to ids such as 'other' or 'gone'
            // are stored instead of being refused by constraints.
            database.executeScript("PRAGMA foreign_keys = OFF; " + c.sql);
        }
        EXPECT_EQ(errorOf([&] { load(c.cut, copied); }), c.error) << c.name;
    }
}

TEST(EditingCutContextRanges, ReadsStoredBoundsStrictly) {
    // SQLiteText is optional text, so std::nullopt stands for a NULL column; the keys are the
    // columns creatorReadRange reads.
    const auto row = [](SQLiteText clip, SQLiteText start, SQLiteText end) {
        return SQLiteTextRow{{{"source_clip_id", clip}, {"start_us", start}, {"end_us", end}}};
    };
    // A leading plus sign is accepted as part of a whole number.
    EXPECT_EQ(creatorReadRange(row("c", "+5", "10")), R("c", 5, 10));
    // Rejected inputs: an empty range, a negative start, a decimal, a NULL bound, and an end
    // beyond the 64-bit range.
    const struct {
        SQLiteTextRow row;
        std::string error;
    } cases[] = {
        {row("c", "1000", "1000"), "CreatorCutError.invalidPlan"},
        {row("c", "-5", "10"), "CreatorCutError.invalidPlan"},
        {row("c", "5.0", "10"), "CreatorCutError.invalidPlan"},
        {row("c", std::nullopt, "10"), "CreatorCutError.invalidPlan"},
        {row("c", "0", "99999999999999999999"), "CreatorCutError.invalidPlan"},
        // The bounds are read before the clip.
        {row(std::nullopt, "x", "10"), "CreatorCutError.invalidPlan"},
        {row(std::nullopt, "0", "10"), "CleanCutError.invalidAnalysis"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorOf([&] { creatorReadRange(c.row); }), c.error);
}

} // namespace
} // namespace morvane::test

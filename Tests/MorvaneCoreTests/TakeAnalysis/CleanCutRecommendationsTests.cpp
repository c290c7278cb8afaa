/*
 * Exercises clean-cut materialization and the take-analysis coordinator on a repeated-takes
 * fixture, with the provider replaced by a client that runs a supplied function and counts its
 * calls. The fixture builds a coordinator for each behaviour and keeps the latest client, so tests
 * can read its call count. Tests then query the package's SQLite tables to see what a run, a
 * reanalysis or a materialization wrote. The checks cover four things: repeated materialization
 * returns the same snapshot and writes nothing; damaged stored analyses are refused; cancelled or
 * failed runs store no recommendations; and only usage reported during the provider call is kept.
 */
#include "MorvaneCoreTests/TakeAnalysis/RepeatedTakesFixture.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"
#include "MorvaneCore/TakeAnalysis/ProjectTakeAnalysisCoordinator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace morvane::test {
namespace {

using nlohmann::json;
using State = CleanCutUtteranceState;

// Delegates each analyze call to the stored behaviour, so every test chooses the hypotheses it
// returns or the error it throws.
class StandInTakeAnalysisClient final : public TakeAnalysisClient {
public:
    using Behaviour = std::function<std::vector<TakeHypothesis>(const TakeAnalysisInput&)>;
    explicit StandInTakeAnalysisClient(Behaviour behaviour) : behaviour_(std::move(behaviour)) {}
    std::vector<TakeHypothesis> analyze(const TakeAnalysisInput& input) override {
        // Counted before the behaviour runs, so a behaviour that throws still counts; the
        // cancellation cases rely on this to tell a provider never reached (0 calls) from one
        // reached (1).
        ++calls;
        return behaviour_(input);
    }
    // Read by tests after each run to check how often the provider was reached.
    std::atomic<int> calls{0};

private:
    Behaviour behaviour_;
};

class CleanCutRecommendations : public ::testing::Test {
protected:
    // Replaces client on every call, so client->calls afterwards counts only the coordinator built
    // last; the coordinator shares ownership of that same client.
    ProjectTakeAnalysisCoordinator coordinator(StandInTakeAnalysisClient::Behaviour behaviour) {
        client = std::make_shared<StandInTakeAnalysisClient>(std::move(behaviour));
        return ProjectTakeAnalysisCoordinator(f.package.store(), client);
    }

    // The sentence selection followed by the line suggestion, in the order the recommendations are
    // stored.
    std::vector<TakeHypothesis> answer() const { return {f.sentenceSelection(), f.lineSuggestion()}; }

    // A completed pair-mode run with the usual answer.
    AnalysisRunID completed() {
        return coordinator([&](const TakeAnalysisInput&) { return answer(); })
            .analyze(f.package.package(), RepeatedTakesFixture::configuration(false));
    }

    // Repeated calls for one run are expected to return an identical snapshot and leave every
    // table unchanged.
    CleanCutSnapshot materialize(const AnalysisRunID& run) const {
        return materializeCleanCut(f.package.store(), f.package.package(), run);
    }

    // Returns the single COUNT(*) cell as text, so counts compare as strings like "3"; the table
    // name is concatenated into the SQL, and only fixed names are passed here.
    std::string count(const std::string& table) const { return *f.package.rows("SELECT COUNT(*) FROM " + table)[0][0]; }
    // Joins four table counts with slashes, so a single string comparison catches a write to any
    // of them.
    std::string rowCounts() const {
        return count("cut_variant") + "/" + count("cut_variant_segment") + "/" + count("cut_variant_recommendation") +
               "/" + count("processing_stage");
    }
    // Indexing [0][0] expects exactly one take_analysis stage row for the run.
    std::string stageStatus(const AnalysisRunID& run) const {
        return *f.package.rows("SELECT status FROM processing_stage WHERE analysis_run_id = ? AND stage_kind = "
                               "'take_analysis'",
                               {run.rawValue})[0][0];
    }

    RepeatedTakesFixture f;
    // Set by coordinator() and null until the first coordinator is built.
    std::shared_ptr<StandInTakeAnalysisClient> client;
};

// Analyzes once, backdates that run, then reanalyzes with the same answer, so a second cut is
// sealed whose decisions match the first.
TEST_F(CleanCutRecommendations, ReanalysisEndsInTheSealedCleanCutOfItsConfidentSelections) {
    const CleanCutSnapshot first = materialize(completed());
    // The store's clock stands still: the first run is made the older one.
    f.package.execute("UPDATE analysis_run SET requested_at = '2026-03-14T11:00:00.000Z' WHERE id = ?",
                      {first.analysisRunID.rawValue});
    // The corrected text can be analysed now that a ready clean cut exists.
    const CorrectedTextAnalysisRequest request{f.package.transcript(), std::nullopt};
    const CleanCutSnapshot cut = coordinator([&](const TakeAnalysisInput&) { return answer(); })
                                     .reanalyze(f.package.package(), request, RepeatedTakesFixture::configuration(false));
    // Same answer means the same plan, so the hash matches while the cut id is new.
    EXPECT_NE(cut.id, first.id);
    EXPECT_EQ(cut.planHash, first.planHash);
    // s[1] is the sentence's kept take, s[0] and s[2] its excluded takes, and every utterance in p
    // stays included.
    EXPECT_EQ(cut.utteranceStates.at(f.s[0]), State::excluded);
    EXPECT_EQ(cut.utteranceStates.at(f.s[1]), State::selected);
    EXPECT_EQ(cut.utteranceStates.at(f.s[2]), State::excluded);
    for (const std::string& id : f.p) EXPECT_EQ(cut.utteranceStates.at(id), State::included) << id;
    // Clip one keeps the chosen take's time and the silence around the takes.
    EXPECT_EQ(cut.ranges.at(0), (SourceMediaRange{f.one, 0, 500'000}));
    // Ranges are in microseconds: keeping 0 to 500'000 and 2'000'000 to 5'000'000 removes the
    // excluded takes' span from 500'000 to 2'000'000.
    EXPECT_EQ(cut.ranges.at(1), (SourceMediaRange{f.one, 2'000'000, 5'000'000}));

    const auto cutRow = f.package.rows("SELECT display_name, state_revision, sealed_at, lifecycle_status FROM "
                                       "cut_variant WHERE id = ?",
                                       {cut.id.rawValue});
    // The new cut starts at state revision 0, is sealed at the store's fixed clock time and is
    // ready.
    EXPECT_EQ(cutRow.at(0), (std::vector<SQLiteText>{"AI Clean Cut", "0", f.package.now(), "ready"}));
    EXPECT_TRUE(isUUIDText(cut.id.rawValue, UUIDLetters::lower));
    // Compared as serialized text, so the key order cutID, planHash, policy is part of what is
    // checked.
    EXPECT_EQ(f.package.rows("SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = ? AND stage_kind = "
                             "'clean_cut_generation'",
                             {cut.analysisRunID.rawValue})
                  .at(0)
                  .at(0),
              "{\"cutID\":\"" + cut.id.rawValue + "\",\"planHash\":\"" + cut.planHash +
                  "\",\"policy\":\"whole-utterance-v1\"}");
    // Ordering by application_state puts applied first: the applied selection names a candidate
    // and the unapplied suggestion names none.
    EXPECT_EQ(f.package.rows("SELECT application_state, selected_take_candidate_id IS NULL FROM "
                             "cut_variant_recommendation WHERE cut_variant_id = ? ORDER BY application_state",
                             {cut.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"applied", "0"}, {"not_applied", "1"}}));
    // Materializing the newer run moves both project pointers to its cut and run.
    EXPECT_EQ(f.package.rows("SELECT current_ai_clean_cut_id, current_analysis_run_id FROM project_state").at(0),
              (std::vector<SQLiteText>{cut.id.rawValue, cut.analysisRunID.rawValue}));

    // Asking again returns the same cut and writes nothing, even once another
    // cut is current.
    const std::string counts = rowCounts();
    // The older run returns its stored snapshot unchanged and does not take back the project
    // pointer.
    EXPECT_EQ(materialize(first.analysisRunID), first);
    EXPECT_EQ(materialize(cut.analysisRunID), cut);
    EXPECT_EQ(rowCounts(), counts);
    EXPECT_EQ(f.package.rows("SELECT current_ai_clean_cut_id FROM project_state").at(0).at(0), cut.id.rawValue);
}

// Each case builds a fresh fixture, completes a pair run, damages one stored row, and expects
// materialization to fail with invalidAnalysis, leaving the cut, recommendation and stage counts
// unchanged.
TEST(CleanCutRecommendationsDamage, AnyStoredRowThatDisagreesWithTheDerivedDecisionsRefusesTheRunAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(const RepeatedTakesFixture&, const AnalysisRunID&)> damage;
    };
    const std::vector<Case> cases{
        {"confidence text off", [](const RepeatedTakesFixture& f, const AnalysisRunID& run) {
             // Any change to the stored confidence text makes it disagree with the value derived
             // from the hypothesis.
             f.package.execute("UPDATE ai_recommendation SET confidence = '1.0000000000000002' WHERE analysis_run_id = ? "
                               "AND recommendation_kind = 'take_selection'",
                               {run.rawValue});
         }},
        {"missing target", [](const RepeatedTakesFixture& f, const AnalysisRunID&) {
             // Drops one candidate target that the take selection should have.
             f.package.execute("DELETE FROM recommendation_target_utterance WHERE utterance_id = ? AND target_role = "
                               "'candidate'",
                               {f.s[2]});
         }},
        {"preferred take names another candidate", [](const RepeatedTakesFixture& f, const AnalysisRunID&) {
             // With no WHERE clause, every take-group recommendation now names s[0]'s candidate
             // instead of the chosen take.
             f.package.execute("UPDATE take_group_recommendation SET candidate_id = (SELECT id FROM "
                               "take_group_candidate WHERE utterance_id = ?)",
                               {f.s[0]});
         }},
        {"suggestion with a take group", [](const RepeatedTakesFixture& f, const AnalysisRunID& run) {
             // Gives the possible-alternatives suggestion a take group it must not carry.
             f.package.execute("UPDATE ai_recommendation SET take_group_id = (SELECT id FROM take_group) WHERE "
                               "analysis_run_id = ? AND recommendation_kind = 'possible_alternatives'",
                               {run.rawValue});
         }},
        {"no hypotheses", [](const RepeatedTakesFixture& f, const AnalysisRunID& run) {
             // Reads the run's first stage row, strips its hypotheses and writes the JSON back, so
             // the evidence no longer supports the stored decisions.
             json evidence = parseJSON(*f.package.rows("SELECT output_ref_json FROM processing_stage WHERE "
                                                        "analysis_run_id = ?",
                                                        {run.rawValue})[0][0]);
             evidence.erase("hypotheses");
             f.package.execute("UPDATE processing_stage SET output_ref_json = ? WHERE analysis_run_id = ?",
                               {takeJSON(evidence), run.rawValue});
         }},
        {"unsealed", [](const RepeatedTakesFixture& f, const AnalysisRunID& run) {
             // Only sealed runs can be materialized.
             f.package.execute("UPDATE analysis_run SET sealed_at = NULL WHERE id = ?", {run.rawValue});
         }},
        {"story run", [](const RepeatedTakesFixture& f, const AnalysisRunID& run) {
             // A run of a different kind is refused even though its rows are intact.
             f.package.execute("UPDATE analysis_run SET run_kind = 'story_cut_generation' WHERE id = ?", {run.rawValue});
         }},
    };
    for (const Case& c : cases) {
        RepeatedTakesFixture f;
        const auto client = std::make_shared<StandInTakeAnalysisClient>(
            [&](const TakeAnalysisInput&) { return std::vector<TakeHypothesis>{f.sentenceSelection(), f.lineSuggestion()}; });
        const AnalysisRunID run = ProjectTakeAnalysisCoordinator(f.package.store(), client)
                                      .analyze(f.package.package(), RepeatedTakesFixture::configuration(false));
        // Counts are taken after the damage, so only writes made by materialization would change
        // them.
        c.damage(f, run);
        const auto counts = f.package.rows("SELECT (SELECT COUNT(*) FROM cut_variant), (SELECT COUNT(*) FROM "
                                           "cut_variant_recommendation), (SELECT COUNT(*) FROM processing_stage)");
        EXPECT_EQ(errorIDOf([&] { materializeCleanCut(f.package.store(), f.package.package(), run); }),
                  "CleanCutError.invalidAnalysis")
            << c.name;
        EXPECT_EQ(f.package.rows("SELECT (SELECT COUNT(*) FROM cut_variant), (SELECT COUNT(*) FROM "
                                 "cut_variant_recommendation), (SELECT COUNT(*) FROM processing_stage)"),
                  counts)
            << c.name;
    }
}

// Checks usage recording on a successful run first, then checks each cancelled or failed case for
// its error, call count, stage status and the absence of stored recommendations.
TEST_F(CleanCutRecommendations, CoordinatorMarksFailuresAndCancellationsAndStoresOnlyReportsMadeDuringTheCall) {
    // Reports during the call land on the run; the recorders end with it.
    std::function<void()> late;
    const AnalysisRunID run = coordinator([&](const TakeAnalysisInput& input) {
                                  // Recorded inside the provider call, so it is attached to this
                                  // run.
                                  AnalysisUsageRecording::record(AnalysisRequestUsage::make("m", "c", "t", "p", 1, 2));
                                  AnalysisUsageRecording::diagnosticRecorder.get()({"looked at 9 rows"});
                                  // Captured to run after analyze returns; that recording must not
                                  // reach the run.
                                  late = [] { AnalysisUsageRecording::record(AnalysisRequestUsage::make("m", "c", "t", "p", 1, 2)); };
                                  EXPECT_EQ(input.configuration, RepeatedTakesFixture::configuration(false));
                                  return answer();
                              }).analyze(f.package.package(), RepeatedTakesFixture::configuration(false));
    // Runs once the call has ended, so the run still shows one request below.
    late();
    EXPECT_EQ(stageStatus(run), "succeeded");
    const auto usage = analysisUsage(f.package.store(), f.package.package());
    EXPECT_EQ(usage.at(0).requests.size(), 1u);
    EXPECT_EQ(usage.at(0).diagnostics, std::vector<std::string>{"looked at 9 rows"});

    struct Case {
        const char* name;
        bool cancelFirst;
        StandInTakeAnalysisClient::Behaviour behaviour;
        std::string status;
        std::string error;
        int calls;
    };
    // Points at the current case's stop source so a behaviour can cancel mid-call; it is
    // reassigned at the start of each iteration.
    std::stop_source* stop = nullptr;
    const std::vector<Case> cases{
        {"cancelled before the call", true, [&](const auto&) { return answer(); }, "cancelled", "cancelled", 0},
        {"answer after cancellation", false,
         [&](const auto&) {
             // Cancels while answering: the answer arrives after cancellation and must be
             // discarded, leaving the run cancelled.
             stop->request_stop();
             return answer();
         },
         "cancelled", "cancelled", 1},
        {"provider cancels", false, [&](const auto&) -> std::vector<TakeHypothesis> { throw CancellationError(); },
         "cancelled", "cancelled", 1},
        {"answer the policy refuses", false,
         [&](const auto&) {
             TakeHypothesis broken = f.sentenceSelection();
             // An utterance unknown to the policy makes the coordinator refuse the output and mark
             // the stage failed.
             broken.preferredUtteranceID = "unknown";
             return std::vector<TakeHypothesis>{broken};
         },
         "failed", "TakeAnalysisError.invalidOutput", 1},
    };
    for (const Case& c : cases) {
        std::stop_source source;
        stop = &source;
        // Cancelled before analyze, so the provider is never reached and that case expects zero
        // calls.
        if (c.cancelFirst) source.request_stop();
        ProjectTakeAnalysisCoordinator analysis = coordinator(c.behaviour);
        std::string error;
        {
            // Makes the stop token current for this block only; the scope ends before the checks
            // below.
            const TaskContext::Scope scope(TaskContext::current().withStopToken(source.get_token()));
            try {
                analysis.analyze(f.package.package(), RepeatedTakesFixture::configuration(false));
            } catch (const CancellationError&) {
                error = "cancelled";
            } catch (const Error& thrown) {
                error = thrown.errorID();
            }
        }
        EXPECT_EQ(error, c.error) << c.name;
        EXPECT_EQ(client->calls, c.calls) << c.name;
        // The newest analysis_run row by rowid is the run this case started.
        const AnalysisRunID last(*f.package.rows("SELECT id FROM analysis_run ORDER BY rowid DESC LIMIT 1")[0][0]);
        EXPECT_EQ(stageStatus(last), c.status) << c.name;
        // Neither a cancelled nor a failed run keeps any recommendation.
        EXPECT_EQ(f.package.rows("SELECT COUNT(*) FROM ai_recommendation WHERE analysis_run_id = ?", {last.rawValue})
                      .at(0)
                      .at(0),
                  "0")
            << c.name;
    }
}

// A completed run's cut exists first, so reanalysis is permitted; the provider then cancels while
// it answers.
TEST_F(CleanCutRecommendations, ReanalysisAnsweredAfterCancellationLeavesTheRunCancelledWithoutACut) {
    materialize(completed());
    std::stop_source source;
    ProjectTakeAnalysisCoordinator analysis = coordinator([&](const auto&) {
        source.request_stop();
        return answer();
    });
    // Cut count before reanalysis; it must not grow.
    const std::string cuts = count("cut_variant");
    {
        const TaskContext::Scope scope(TaskContext::current().withStopToken(source.get_token()));
        EXPECT_THROW(analysis.reanalyze(f.package.package(), {f.package.transcript(), std::nullopt},
                                        RepeatedTakesFixture::configuration(false)),
                     CancellationError);
    }
    // The answer arrived after cancellation: the run is cancelled, not completed.
    const AnalysisRunID last(*f.package.rows("SELECT id FROM analysis_run ORDER BY rowid DESC LIMIT 1")[0][0]);
    EXPECT_EQ(stageStatus(last), "cancelled");
    EXPECT_EQ(count("cut_variant"), cuts);
}

// Materializes the newer run first and points the story-cut pointer at its cut, then materializes
// the older run. The older cut is written, but all three pointers stay on the newer run.
TEST_F(CleanCutRecommendations, AnOlderRunGetsItsCutWithoutTakingThePointerFromANewerOne) {
    const AnalysisRunID older = completed();
    const AnalysisRunID newer = completed();
    // Backdates the older run so requested_at orders the two; otherwise the still clock gives both
    // runs the same time.
    f.package.execute("UPDATE analysis_run SET requested_at = '2026-03-14T11:00:00.000Z' WHERE id = ?",
                      {older.rawValue});
    const CleanCutSnapshot newerCut = materialize(newer);
    f.package.execute("UPDATE project_state SET current_ai_story_cut_id = ?", {newerCut.id.rawValue});
    const CleanCutSnapshot olderCut = materialize(older);
    EXPECT_EQ(f.package.rows("SELECT current_ai_clean_cut_id, current_analysis_run_id, current_ai_story_cut_id FROM "
                             "project_state")
                  .at(0),
              (std::vector<SQLiteText>{newerCut.id.rawValue, newer.rawValue, newerCut.id.rawValue}));
    // Both runs got the same answer, so their plans hash the same.
    EXPECT_EQ(olderCut.planHash, newerCut.planHash);
}

} // namespace
} // namespace morvane::test

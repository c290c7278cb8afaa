/*
 * Tests how a take analysis run's answer is checked and stored, in pair mode (sentence take
 * groups) and passage mode (passage take candidates), and how a stored recommendation is later
 * reviewed. Each test starts a run through the RepeatedTakesFixture, completes it with a list of
 * hypotheses through completeTakeAnalysis, and then reads the package's SQLite tables back as text
 * rows. Refused answers are expected to throw a TakeAnalysisError case, to write no rows, and to
 * leave the run open. The helpers turn thrown errors into error IDs, so every check is a plain
 * string comparison.
 */
#include "MorvaneCoreTests/TakeAnalysis/RepeatedTakesFixture.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/TakeAnalysis/PassageTakes.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <regex>

namespace morvane::test {
namespace {

using Rows = std::vector<std::vector<SQLiteText>>;

// Checks that a stored ID is present and has the 8-4-4-4-12 hex layout, in the letter case the
// caller asks for. Take group, candidate, recommendation and review event IDs are expected in
// upper case, and passage candidate IDs in lower case.
bool isUUID(const SQLiteText& text, bool upper) {
    static const std::regex upperForm("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    static const std::regex lowerForm("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    // A null cell fails before the regex is tried, so an unexpectedly null ID column counts as a
    // mismatch instead of a crash.
    return text && std::regex_match(*text, upper ? upperForm : lowerForm);
}

// Builds the error ID a given case would carry, so the tests can compare it with what errorIDOf
// reports for a call. A call that succeeds is expected to report an empty string.
std::string errorID(TakeAnalysisError::Case kase) { return TakeAnalysisError(kase).errorID(); }

// Every test gets a new fixture, so each one starts from a fresh package with no recommendations
// stored.
class TakeDecisionPersistence : public ::testing::Test {
protected:
    // Runs completion on the fixture's own store and package, the same package that rows() and the
    // direct database handles read.
    void complete(const AnalysisRunID& run, const std::vector<TakeHypothesis>& hypotheses) const {
        completeTakeAnalysis(f.package.store(), f.package.package(), run, hypotheses);
    }

    Rows rows(const std::string& sql, const SQLiteBindings& bindings = {}) const {
        return f.package.rows(sql, bindings);
    }

    // COUNT(*) always returns exactly one non-null row, so the first cell can be dereferenced
    // without a check.
    std::string count(const std::string& table) const { return *rows("SELECT COUNT(*) FROM " + table)[0][0]; }

    // Stage status, whether sealed, and the evidence's hypotheses.
    std::tuple<std::string, bool, nlohmann::json> runState(const AnalysisRunID& run) const {
        // Joins the run to its processing stage. at(0) throws if the run has no stage row, so this
        // is only called on runs made by f.begin.
        const auto row = rows("SELECT s.status, a.sealed_at, s.output_ref_json FROM analysis_run a JOIN "
                              "processing_stage s ON s.analysis_run_id = a.id WHERE a.id = ?",
                              {run.rawValue})
                             .at(0);
        const nlohmann::json evidence = parseJSON(*row[2]);
        // A run that has not completed has no "hypotheses" key in its stage output, and the result
        // is then JSON null; the refusal test relies on that.
        return {*row[0], row[1].has_value(), evidence.contains("hypotheses") ? evidence["hypotheses"] : nullptr};
    }

    RepeatedTakesFixture f;
};

// Pair mode with one selection and one suggestion. Only the selection gets a take group, candidate
// rows and a recommended candidate; the suggestion only lists target utterances.
TEST_F(TakeDecisionPersistence, PairModeSelectionAndSuggestionRows) {
    const AnalysisRunID run = f.begin(false);
    complete(run, {f.sentenceSelection(), f.lineSuggestion()});

    const Rows recommendations = rows(
        "SELECT id, recommendation_ordinal, recommendation_kind, recommended_action, confidence, severity, "
        "reason_code, take_group_id, details_json, reason_text, duration_delta_us FROM ai_recommendation "
        "WHERE analysis_run_id = ? ORDER BY recommendation_ordinal",
        {run.rawValue});
    ASSERT_EQ(recommendations.size(), 2u);
    const Rows groups = rows("SELECT id, group_ordinal, grouping_confidence, locality_evidence_json, "
                             "progression_evidence_json, transcript_version_id FROM take_group");
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(isUUID(groups[0][0], true));
    EXPECT_EQ(groups[0][1], "0");
    EXPECT_EQ(groups[0][2], "0.92");
    // The group's locality evidence holds the encoded run configuration, and its progression
    // evidence holds the encoded selection hypothesis.
    EXPECT_EQ(groups[0][3], takeJSON(encodeTakeAnalysisConfiguration(RepeatedTakesFixture::configuration(false))));
    EXPECT_EQ(groups[0][4], takeJSON(encodeTakeHypothesis(f.sentenceSelection())));
    EXPECT_EQ(groups[0][5], f.package.transcript().rawValue);

    const auto& selection = recommendations[0];
    EXPECT_TRUE(isUUID(selection[0], true));
    // Columns 1 to 7 are checked together: ordinal, kind, action, confidence, severity, reason and
    // the link to the single take group.
    EXPECT_EQ((std::vector<SQLiteText>(selection.begin() + 1, selection.begin() + 8)),
              (std::vector<SQLiteText>{"0", "take_selection", "select_take", "0.92", "mechanical",
                                       "confident_local_retry", groups[0][0]}));
    EXPECT_EQ(selection[8], takeJSON(encodeTakeHypothesis(f.sentenceSelection())));
    EXPECT_EQ(selection[9], std::nullopt);
    EXPECT_EQ(selection[10], std::nullopt);
    const auto& suggestion = recommendations[1];
    // The suggestion's take_group_id is null because possible alternatives are not grouped.
    EXPECT_EQ((std::vector<SQLiteText>(suggestion.begin() + 1, suggestion.begin() + 8)),
              (std::vector<SQLiteText>{"1", "possible_alternatives", "suggest", "0.7", "uncertain", "review_required",
                                       std::nullopt}));

    const Rows candidates = rows("SELECT id, utterance_id, candidate_ordinal, semantic_similarity FROM "
                                 "take_group_candidate ORDER BY candidate_ordinal");
    ASSERT_EQ(candidates.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(isUUID(candidates[k][0], true));
        EXPECT_EQ(candidates[k][1], f.s[k]);
        EXPECT_EQ(candidates[k][2], std::to_string(k));
        EXPECT_EQ(candidates[k][3], "1.0");
    }
    // Only candidate 1 (f.s[1]) is recommended, with the selection's reason and score.
    EXPECT_EQ(rows("SELECT candidate_id, reason_code, recommendation_score FROM take_group_recommendation"),
              (Rows{{candidates[1][0], "confident_local_retry", "0.92"}}));

    // The selection targets all three of its sentences as candidates, in order.
    EXPECT_EQ(rows("SELECT utterance_id, target_ordinal, target_role FROM recommendation_target_utterance WHERE "
                   "recommendation_id = ? ORDER BY target_ordinal",
                   {selection[0]}),
              (Rows{{f.s[0], "0", "candidate"}, {f.s[1], "1", "candidate"}, {f.s[2], "2", "candidate"}}));
    // The suggestion targets f.p[0] and f.p[2] as possible alternatives.
    EXPECT_EQ(rows("SELECT utterance_id, target_role FROM recommendation_target_utterance WHERE "
                   "recommendation_id = ? ORDER BY target_ordinal",
                   {suggestion[0]}),
              (Rows{{f.p[0], "possible_alternative"}, {f.p[2], "possible_alternative"}}));
    // Each stored recommendation starts with its own unreviewed state row.
    EXPECT_EQ(rows("SELECT status, last_reviewed_at, accepted_into_cut_variant_id FROM recommendation_review_state"),
              (Rows{{"unreviewed", std::nullopt, std::nullopt}, {"unreviewed", std::nullopt, std::nullopt}}));
    // Pair mode never writes passage take candidates.
    EXPECT_EQ(count("passage_take_candidate"), "0");

    const auto [status, sealed, hypotheses] = runState(run);
    EXPECT_EQ(status, "succeeded");
    EXPECT_TRUE(sealed);
    EXPECT_EQ(hypotheses, (nlohmann::json{encodeTakeHypothesis(f.sentenceSelection()),
                                          encodeTakeHypothesis(f.lineSuggestion())}));
    // Reading the analysis back returns both stored recommendations.
    EXPECT_EQ(takeAnalysis(f.package.store(), f.package.package(), run).recommendations.size(), 2u);

    // Completing again: the run is sealed.
    EXPECT_EQ(errorIDOf([&] { complete(run, {}); }), errorID(TakeAnalysisError::Case::invalidState));
}

// A hypothesis can be dropped without being refused. Dropped ones get no rows, but they stay in
// the run's evidence.
TEST_F(TakeDecisionPersistence, OrdinalsFollowTheDecisionsAndDroppedHypothesesStayInTheEvidence) {
    const AnalysisRunID run = f.begin(false);
    TakeHypothesis second = f.lineSuggestion();
    second.progression = TakeProgression::none;
    second.confidence = 0.95;
    TakeHypothesis dropped{{f.p[1], f.p[3]}, std::nullopt, 0.2, TakeProgression::none, 0.9, "Barely alike.",
                           std::nullopt};
    TakeHypothesis between{{f.s[0], f.s[2]}, std::nullopt, 0.9, TakeProgression::none, 0.9, "Open.", std::nullopt};
    // Four hypotheses go in and three rows come out. With the dropped one skipped, ordinals stay
    // dense (0 to 2) in input order, and second turns into a take selection once its progression
    // is none and its confidence is 0.95.
    complete(run, {f.sentenceSelection(), dropped, between, second});
    EXPECT_EQ(rows("SELECT recommendation_ordinal, recommendation_kind FROM ai_recommendation ORDER BY "
                   "recommendation_ordinal"),
              (Rows{{"0", "take_selection"}, {"1", "possible_alternatives"}, {"2", "take_selection"}}));
    // Group ordinals copy the ordinal of their recommendation, 0 and 2, and are not renumbered
    // among the groups.
    EXPECT_EQ(rows("SELECT group_ordinal FROM take_group ORDER BY group_ordinal"), (Rows{{"0"}, {"2"}}));
    // All four hypotheses, the dropped one included, stay in the stage output.
    EXPECT_EQ(std::get<2>(runState(run)).size(), 4u);

    // All dropped: nothing stored, the run still succeeds with every hypothesis kept.
    const AnalysisRunID quiet = f.begin(false);
    // A run whose only hypothesis is dropped still succeeds and is sealed.
    complete(quiet, {dropped});
    EXPECT_EQ(*rows("SELECT COUNT(*) FROM ai_recommendation WHERE analysis_run_id = ?", {quiet.rawValue})[0][0], "0");
    const auto [status, sealed, hypotheses] = runState(quiet);
    EXPECT_EQ(status, "succeeded");
    EXPECT_TRUE(sealed);
    EXPECT_EQ(hypotheses, nlohmann::json::array({encodeTakeHypothesis(dropped)}));
}

// Passage mode stores the answer as one possible-alternatives recommendation with candidate takes
// and members, and with no take group.
TEST_F(TakeDecisionPersistence, PassageModeWritesTakesWithTheirPreference) {
    const AnalysisRunID run = f.begin(true);
    complete(run, {f.passage(2)});
    const Rows recommendation = rows("SELECT id, recommendation_kind, take_group_id FROM ai_recommendation");
    ASSERT_EQ(recommendation.size(), 1u);
    EXPECT_EQ(recommendation[0][1], "possible_alternatives");
    EXPECT_EQ(recommendation[0][2], std::nullopt);
    const Rows candidates = rows("SELECT id, ordinal, is_preferred FROM passage_take_candidate WHERE "
                                 "recommendation_id = ? ORDER BY ordinal",
                                 {recommendation[0][0]});
    ASSERT_EQ(candidates.size(), 3u);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_TRUE(isUUID(candidates[c][0], false));
        EXPECT_EQ(candidates[c][1], std::to_string(c));
        // f.passage(2) marks candidate 2 as preferred, so only that row has is_preferred set.
        EXPECT_EQ(candidates[c][2], c == 2 ? "1" : "0");
        // Candidate c holds the pair f.p[2c] and f.p[2c+1]; for example, c = 2 gives f.p[4] and
        // f.p[5].
        EXPECT_EQ(rows("SELECT utterance_id, ordinal FROM passage_take_member WHERE candidate_id = ? ORDER BY ordinal",
                       {candidates[c][0]}),
                  (Rows{{f.p[2 * c], "0"}, {f.p[2 * c + 1], "1"}}));
    }
    EXPECT_EQ(count("take_group"), "0");

    // Reads the stored takes back through the persistence readers, opening the database directly
    // instead of going through the fixture's row helper.
    SQLiteDatabase database(f.package.package() / "state.sqlite", false, true);
    const auto takes = persistedPassageMembers(database, *recommendation[0][0]);
    ASSERT_EQ(takes.size(), 3u);
    EXPECT_EQ(takes[2], (PersistedPassageTake{*candidates[2][0], {f.p[4], f.p[5]}}));
    // The preferred ordinal comes back as the index 2 that was passed to f.passage.
    EXPECT_EQ(passagePreference(database, *recommendation[0][0]), 2);

    const AnalysisRunID unpreferred = f.begin(true);
    // With no preference given, every candidate is stored as not preferred.
    complete(unpreferred, {f.passage(std::nullopt)});
    EXPECT_EQ(rows("SELECT c.is_preferred FROM passage_take_candidate c JOIN ai_recommendation r ON r.id = "
                   "c.recommendation_id WHERE r.analysis_run_id = ? ORDER BY c.ordinal",
                   {unpreferred.rawValue}),
              (Rows{{"0"}, {"0"}, {"0"}}));
}

// Each answer list below holds at least one bad hypothesis, and some also start with a valid one.
// The whole list is refused with invalidOutput, so nothing from it is stored, not even the valid
// part.
TEST_F(TakeDecisionPersistence, RefusedAnswersStoreNothingAndLeaveTheRunRunning) {
    const AnalysisRunID run = f.begin(false);
    TakeHypothesis passageInPairMode = f.passage(std::nullopt);
    TakeHypothesis overlapping{{f.s[1], f.s[2]}, f.s[2], 1.0, TakeProgression::none, 0.95, "Again.", std::nullopt};
    TakeHypothesis outsideGroup = f.sentenceSelection();
    outsideGroup.preferredUtteranceID = f.p[0];
    TakeHypothesis ineligible{{f.s[0], f.p[4]}, std::nullopt, 0.9, TakeProgression::uncertain, 0.5, "Far.",
                              std::nullopt};
    TakeHypothesis empty = f.lineSuggestion();
    empty.evidence = "";
    // The cases are: a passage answer in pair mode; a selection that shares f.s[1] and f.s[2] with
    // another selection; a preferred utterance outside the group; a group mixing f.s[0] with
    // f.p[4]; and blank evidence.
    const std::vector<std::vector<TakeHypothesis>> answers{
        {f.sentenceSelection(), passageInPairMode}, {f.sentenceSelection(), overlapping},
        {outsideGroup}, {ineligible}, {f.lineSuggestion(), empty}};
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(errorIDOf([&] { complete(run, answers[i]); }), errorID(TakeAnalysisError::Case::invalidOutput)) << i;
    }
    // After five refusals, none of the pair-mode tables has a row.
    for (const char* table : {"ai_recommendation", "take_group", "take_group_candidate", "take_group_recommendation",
                              "recommendation_target_utterance", "recommendation_review_state"}) {
        EXPECT_EQ(count(table), "0") << table;
    }
    // The run is still running, unsealed, and has no hypotheses recorded, so it can still be
    // completed or failed.
    const auto [status, sealed, hypotheses] = runState(run);
    EXPECT_EQ(status, "running");
    EXPECT_FALSE(sealed);
    EXPECT_TRUE(hypotheses.is_null());

    const AnalysisRunID passages = f.begin(true);
    // The passage refusals are: preference 3 with only candidates 0 to 2; a changed end word index
    // on candidate 1; a whitespace-only unique fact; and a sentence selection sent in passage
    // mode.
    TakeHypothesis badPreference = f.passage(3);
    TakeHypothesis words = f.passage(std::nullopt);
    words.passage->candidates[1].endWordIndex = 2;
    TakeHypothesis blankFact = f.passage(std::nullopt);
    blankFact.passage->candidates[0].uniqueFacts = {"  "};
    for (const TakeHypothesis& bad : {badPreference, words, blankFact, f.sentenceSelection()}) {
        EXPECT_EQ(errorIDOf([&] { complete(passages, {bad}); }), errorID(TakeAnalysisError::Case::invalidOutput));
    }
    EXPECT_EQ(count("passage_take_candidate"), "0");

    // An unknown run is a context error, not a state error.
    EXPECT_EQ(errorIDOf([&] { complete(AnalysisRunID("no-such-run"), {}); }),
              errorID(TakeAnalysisError::Case::invalidContext));
    // Once the run has been failed it is closed, so completing it reports invalidState.
    failTakeAnalysis(f.package.store(), f.package.package(), run, false);
    EXPECT_EQ(errorIDOf([&] { complete(run, {}); }), errorID(TakeAnalysisError::Case::invalidState));
}

// Reviewing moves a recommendation's state and logs one event for each accepted change. Reviews
// that are refused log nothing.
TEST_F(TakeDecisionPersistence, ReviewingARecommendation) {
    const AnalysisRunID run = f.begin(false);
    complete(run, {f.sentenceSelection(), f.lineSuggestion()});
    const Rows ids = rows("SELECT id FROM ai_recommendation ORDER BY recommendation_ordinal");
    const std::string suggestion = *ids[1][0];
    const auto review = [&](const AnalysisRunID& onRun, const std::string& id, TakeReviewStatus status) {
        return errorIDOf([&] { reviewTakeRecommendation(f.package.store(), f.package.package(), onRun, id, status); });
    };

    // deferred and unreviewed are both allowed here, so a deferral can be undone.
    EXPECT_EQ(review(run, suggestion, TakeReviewStatus::deferred), "");
    EXPECT_EQ(review(run, suggestion, TakeReviewStatus::unreviewed), "");
    EXPECT_EQ(rows("SELECT status FROM recommendation_review_state WHERE recommendation_id = ?", {suggestion}),
              (Rows{{"unreviewed"}}));
    // The events are ordered by created_at and then by status, so two events with the same
    // timestamp still sort deferred before unreviewed.
    const Rows events = rows("SELECT id, actor_type, status, cut_variant_id, details_json FROM "
                             "recommendation_review_event ORDER BY created_at, status");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(isUUID(events[0][0], true));
    // The first event comes from the creator, with no cut variant and no details.
    EXPECT_EQ((std::vector<SQLiteText>(events[0].begin() + 1, events[0].end())),
              (std::vector<SQLiteText>{"creator", "deferred", std::nullopt, std::nullopt}));

    // accepted is refused on this path with invalidState.
    EXPECT_EQ(review(run, suggestion, TakeReviewStatus::accepted), errorID(TakeAnalysisError::Case::invalidState));
    const std::string invalidContext = errorID(TakeAnalysisError::Case::invalidContext);
    EXPECT_EQ(review(run, "no-such-recommendation", TakeReviewStatus::ignored), invalidContext);
    EXPECT_EQ(review(AnalysisRunID("no-such-run"), suggestion, TakeReviewStatus::ignored), invalidContext);
    const AnalysisRunID open = f.begin(false);
    // A real run that does not own the recommendation is treated the same as an unknown one.
    EXPECT_EQ(review(open, suggestion, TakeReviewStatus::ignored), invalidContext);

    // Linked to a cut, accepted, or accepted into a cut: no longer the creator's to review here.
    SQLiteDatabase database(f.package.package() / "state.sqlite", false, false);
    // Foreign keys are turned off so that rows pointing at the cut variant ID 'cut', which has no
    // row, can be inserted.
    database.executeScript("PRAGMA foreign_keys = OFF");
    database.execute("INSERT INTO cut_variant_recommendation(id, cut_variant_id, recommendation_id) VALUES "
                     "('link', 'cut', ?)",
                     {suggestion});
    EXPECT_EQ(review(run, suggestion, TakeReviewStatus::ignored), invalidContext);
    database.execute("DELETE FROM cut_variant_recommendation");
    database.execute("UPDATE recommendation_review_state SET accepted_into_cut_variant_id = 'cut'");
    EXPECT_EQ(review(run, suggestion, TakeReviewStatus::ignored), invalidContext);
    database.execute("UPDATE recommendation_review_state SET accepted_into_cut_variant_id = NULL, status = 'accepted'");
    EXPECT_EQ(review(run, suggestion, TakeReviewStatus::ignored), invalidContext);
    // None of the refused reviews added an event; only the two from the successful reviews remain.
    EXPECT_EQ(count("recommendation_review_event"), "2");
}

} // namespace
} // namespace morvane::test

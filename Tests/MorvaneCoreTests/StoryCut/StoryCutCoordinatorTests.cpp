/*
 * Tests for the story cut coordinator's generate path, run against an in-process fake provider and
 * the fixture's project package. Each generation builds a fresh fake client from the given answer
 * and generates over the fixture's clean cut. The tests then read the package tables directly: the
 * newest story_cut_generation run, its stage row, the cut variant, segments, recommendations and
 * timestamps. A success must write the cut, evidence and usage under one stamp. Bad answers,
 * provider throws, cancellation and refused targets must end or avoid the run and leave the other
 * stored counts unchanged.
 */
#include "MorvaneCoreTests/StoryCut/FakeStoryCutClient.h"
#include "MorvaneCoreTests/StoryCut/StoryCutFixture.h"

#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/StoryCut/ProjectStoryCutCoordinator.h"

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <stop_token>

namespace morvane::test {
namespace {

using StoryCase = StoryCutError::Case;

class StoryCutCoordinator : public StoryCutFixture {
protected:
    // Replaces the client on each call, so client->inputs reflects only the latest generation; the
    // target defaults to the standard range.
    StoryCutSnapshot generate(const std::function<StoryCutProposal(const StoryCutInput&)>& answer,
                              const StoryTargetRange& target = StoryTargetRange::standard()) {
        client = std::make_shared<FakeStoryCutClient>(answer);
        return ProjectStoryCutCoordinator(store, client).generate(at(), clean.id, target, configuration());
    }
    // The one story run the last generation opened.
    AnalysisRunID storyRun() const {
        // Picks the newest story run by requested_at; .at(0) throws if no such run exists.
        return AnalysisRunID(*package
                                  .rows("SELECT id FROM analysis_run WHERE run_kind = 'story_cut_generation' ORDER BY "
                                        "requested_at DESC LIMIT 1")
                                  .at(0)
                                  .at(0));
    }
    // First two columns of the story run's stage row, compared below with pairs such as failed /
    // story_generation_failed.
    std::vector<SQLiteText> stageEnd() const {
        const auto row = stage(storyRun());
        return {row[0], row[1]};
    }

    // Kept as a member so tests can inspect the provider's inputs after generate returns or
    // throws.
    std::shared_ptr<FakeStoryCutClient> client;
};

TEST_F(StoryCutCoordinator, GeneratesAndStoresAStoryCutWithTheProvidersUsage) {
    AnalysisRequestUsage first = AnalysisRequestUsage::make("story-model", "story-1", "t1", "none", 10, 20);
    AnalysisRequestUsage second = AnalysisRequestUsage::make("story-model", "story-1", "t1", "none", 30, 40);
    // 0.1 + 0.2 is not exactly 0.3 as a double, so the stored usage must keep the exact value for
    // the equality checks below to hold.
    second.estimatedUSD = 0.1 + 0.2;
    // A key containing a slash, which a JSON writer may escape, checks that provider usage JSON is
    // kept byte for byte.
    second.providerUsageJSON = "{\"a/b\":1}";
    const auto linksBefore = storedCounts()[2];
    std::string recordedRequests;
    // Cuts the evidence text from the "requests" key onward, so later text comparisons cover the
    // request records and what follows them.
    const auto requestsText = [](const std::string& evidence) { return evidence.substr(evidence.find("\"requests\":")); };
    // Recording the first request again after changing it replaces its entry in place, so the
    // expected list is first, in its final state, followed by second.
    const StoryCutSnapshot story = generate([&](const StoryCutInput& input) {
        // Reported from a child task of the provider; the first attempt twice.
        Task<void>::child([&] {
            AnalysisUsageRecording::record(first);
            AnalysisUsageRecording::record(second);
            first.status = "succeeded";
            first.outputTokens = 7;
            AnalysisUsageRecording::record(first);
        }).value();
        // Captured while the stage is still open, to compare with the text the completion finally
        // keeps.
        recordedRequests = requestsText(*stage(input.runID)[3]);
        return proposal();
    });
    const AnalysisRunID runID = storyRun();
    EXPECT_EQ(story, storyCut(store, at(), story.cut.id));
    EXPECT_EQ(storyPointer(), story.cut.id.rawValue);
    EXPECT_EQ(story.cut.durationUS, seconds(270));
    EXPECT_EQ(story.explanation, "Within the requested range. Tightened the middle. Some suggestions were not applied "
                                 "to preserve content.");

    // The provider read exactly the request kept as evidence.
    const std::vector<SQLiteText> stageRow = stage(runID);
    // A successful stage has a null second column and evidence version "1.0".
    EXPECT_EQ((std::vector<SQLiteText>{stageRow[0], stageRow[1], stageRow[2]}),
              (std::vector<SQLiteText>{"succeeded", std::nullopt, "1.0"}));
    const nlohmann::json evidence = parseJSON(*stageRow[3]);
    ASSERT_EQ(client->inputs.size(), 1u);
    // The single input the provider saw equals the input stored in the evidence.
    EXPECT_EQ(client->inputs[0], decodeStoryCutInput(evidence.at("input")));
    std::vector<std::string> keys;
    for (const auto& [key, value] : evidence.items()) keys.push_back(key);
    // The evidence object holds exactly these five keys, which nlohmann::json iterates in sorted
    // order.
    EXPECT_EQ(keys, (std::vector<std::string>{"explanation", "input", "proposal", "requests", "version"}));
    EXPECT_EQ(decodeStoryEvidence(evidence).requests, (std::vector<AnalysisRequestUsage>{first, second}));
    // Completion keeps the usage records byte for byte, and the usage report
    // lists them with the story stage.
    EXPECT_EQ(requestsText(*stageRow[3]), recordedRequests);
    // (The fixture's clean runs were stored without evidence.)
    package.execute("UPDATE processing_stage SET output_ref_json = '{}' WHERE stage_kind = 'take_analysis'");
    const auto usage = analysisUsage(store, at());
    const auto storyUsage = std::find_if(usage.begin(), usage.end(),
                                         [&](const AnalysisStageUsage& entry) { return entry.runID == runID.rawValue; });
    ASSERT_NE(storyUsage, usage.end());
    EXPECT_EQ(storyUsage->stage, "story_cut_generation");
    EXPECT_EQ(storyUsage->status, "succeeded");
    EXPECT_EQ(storyUsage->requests, (std::vector<AnalysisRequestUsage>{first, second}));
    EXPECT_EQ(decodeStoryCutProposal(evidence.at("proposal")), proposal());
    EXPECT_EQ(evidence.at("explanation"), story.explanation);

    const auto cut = package.rows(
        "SELECT project_id, origin_analysis_run_id, parent_cut_variant_id, variant_kind, lifecycle_status, "
        "display_name, target_min_us, target_max_us, resolved_duration_us, state_revision FROM cut_variant WHERE id = ?",
        {story.cut.id.rawValue});
    // The new cut is parented on the clean cut and originates from the story run. Its targets are
    // 180 s to 300 s and its resolved duration is 270 s, all stored as microseconds text, and its
    // revision starts at 0.
    EXPECT_EQ(cut.at(0), (std::vector<SQLiteText>{package.project().id.rawValue, runID.rawValue, clean.id.rawValue,
                                                  "ai_story", "ready", "AI Story Cut", "180000000", "300000000",
                                                  "270000000", "0"}));
    // The cut ID is lowercase UUID text, while the segment and link IDs checked at 346 are
    // uppercase.
    EXPECT_TRUE(isUUIDText(story.cut.id.rawValue, UUIDLetters::lower));
    const auto segments = package.rows("SELECT ordinal, plan_revision, semantic_kind, source_start_us, source_end_us "
                                       "FROM cut_variant_segment WHERE cut_variant_id = ? ORDER BY ordinal",
                                       {story.cut.id.rawValue});
    EXPECT_EQ(segments.size(), 5u);
    // Segment 1 spans 140 s to 260 s of source at plan revision 0.
    EXPECT_EQ(segments.at(1), (std::vector<SQLiteText>{"1", "0", "other", "140000000", "260000000"}));

    // The clean cut's take selection link comes along, then one link per section.
    EXPECT_EQ(package.rows("SELECT application_state, selected_take_candidate_id IS NOT NULL, decision_source FROM "
                           "cut_variant_recommendation WHERE cut_variant_id = ? AND recommendation_id = ?",
                           {story.cut.id.rawValue, takeSelection}),
              (std::vector<std::vector<SQLiteText>>{{"applied", "1", "ai"}}));
    // One link is carried over from the clean cut, plus one per section for the proposal's seven
    // sections.
    EXPECT_EQ(storedCounts()[2], linksBefore + 1 + 7);

    const auto sections = package.rows(
        "SELECT r.recommendation_ordinal, r.reason_code, r.duration_delta_us, r.contiguous_start_utterance_id, "
        "r.contiguous_end_utterance_id, r.details_json, l.application_state, l.decision_source, s.status, "
        "r.recommendation_kind, r.recommended_action, r.severity, r.reason_text, r.id FROM ai_recommendation r JOIN "
        "cut_variant_recommendation l ON l.recommendation_id = r.id JOIN recommendation_review_state s ON "
        "s.recommendation_id = r.id WHERE r.analysis_run_id = ? ORDER BY r.recommendation_ordinal",
        {runID.rawValue});
    ASSERT_EQ(sections.size(), 7u);
    // Seconds removed per section: sections 0, 1 and 3 are applied, and a 0 marks a section
    // preserved for safety with no delta.
    const std::vector<int64_t> applied{60, 60, 0, 10, 0, 0, 0};
    const StoryCutProposal proposed = proposal();
    for (size_t i = 0; i < sections.size(); ++i) {
        const StorySectionProposal& section = proposed.sections[i];
        const bool wasApplied = applied[i] != 0;
        // Applied sections store a negative delta in microseconds, for example -60000000 for 60 s.
        // The span runs from the section's first utterance to its last, and the details hold the
        // section's own JSON encoding.
        EXPECT_EQ(std::vector<SQLiteText>(sections[i].begin(), sections[i].begin() + 12),
                  (std::vector<SQLiteText>{std::to_string(i), wasApplied ? "proposed_story_removal" : "preserved_for_safety",
                                           wasApplied ? "-" + std::to_string(seconds(applied[i])) : "0",
                                           section.utteranceIDs.front().rawValue, section.utteranceIDs.back().rawValue,
                                           takeJSON(encodeStorySectionProposal(section)),
                                           wasApplied ? "applied" : "not_applied", "ai", "unreviewed", "story_removal",
                                           "exclude", "editorial"}))
            << i;
        // The reason text and recommendation ID match those in the returned snapshot.
        EXPECT_EQ(sections[i][12], story.sections[i].reason);
        EXPECT_EQ(sections[i][13], story.sections[i].id.rawValue);
        EXPECT_EQ(story.sections[i].applied, wasApplied);
    }
    for (const auto& row : sections) EXPECT_TRUE(isUUIDText(*row[13], UUIDLetters::lower));
    for (const auto& row : package.rows("SELECT id FROM cut_variant_segment WHERE cut_variant_id = ? UNION ALL SELECT "
                                        "id FROM cut_variant_recommendation WHERE cut_variant_id = ?",
                                        {story.cut.id.rawValue, story.cut.id.rawValue})) {
        EXPECT_TRUE(isUUIDText(*row[0], UUIDLetters::upper));
    }

    // One stamp for everything the completion wrote.
    const auto stamps = package.rows(
        "SELECT sealed_at FROM analysis_run WHERE id = ?1 UNION SELECT created_at FROM cut_variant WHERE id = ?2 "
        "UNION SELECT updated_at FROM cut_variant WHERE id = ?2 UNION SELECT sealed_at FROM cut_variant WHERE id = ?2 "
        "UNION SELECT created_at FROM cut_variant_segment WHERE cut_variant_id = ?2 UNION SELECT updated_at FROM "
        "cut_variant_segment WHERE cut_variant_id = ?2 UNION SELECT updated_at FROM cut_variant_recommendation WHERE "
        "cut_variant_id = ?2 UNION SELECT created_at FROM ai_recommendation WHERE analysis_run_id = ?1 UNION SELECT "
        "s.updated_at FROM recommendation_review_state s JOIN ai_recommendation r ON r.id = s.recommendation_id WHERE "
        "r.analysis_run_id = ?1 UNION SELECT completed_at FROM processing_stage WHERE analysis_run_id = ?1 UNION "
        "SELECT updated_at FROM processing_stage WHERE analysis_run_id = ?1 UNION SELECT updated_at FROM project_state",
        {runID.rawValue, story.cut.id.rawValue});
    EXPECT_EQ(stamps.size(), 1u);

    // Section 5's members are stored as target utterances U[7] and U[8], in order.
    EXPECT_EQ(package.rows("SELECT utterance_id, target_ordinal FROM recommendation_target_utterance WHERE "
                           "recommendation_id = ? AND target_role = 'story_section_member' ORDER BY target_ordinal",
                           {sections[5][13]}),
              (std::vector<std::vector<SQLiteText>>{{U[7].rawValue, "0"}, {U[8].rawValue, "1"}}));
}

TEST_F(StoryCutCoordinator, ABadAnswerFailsTheRunAndStoresNothing) {
    const auto counts = storedCounts();
    // An empty answer with a blank explanation and a one-section answer must both be rejected as
    // invalidOutput.
    for (const StoryCutProposal& answer :
         {StoryCutProposal{{}, "   "}, StoryCutProposal{{section({1, 3}, "Skips two")}, "Shorter."}}) {
        EXPECT_EQ(caseOf<StoryCutError>([&] { generate([&](const StoryCutInput&) { return answer; }); }),
                  StoryCase::invalidOutput);
        EXPECT_EQ(stageEnd(), (std::vector<SQLiteText>{"failed", "story_generation_failed"}));
        // A failed run is left unsealed.
        EXPECT_EQ(package.rows("SELECT sealed_at FROM analysis_run WHERE id = ?", {storyRun().rawValue})[0][0],
                  std::nullopt);
    }
    // After both rejections the counts are unchanged and the project has no story pointer.
    EXPECT_EQ(storedCounts(), counts);
    EXPECT_EQ(storyPointer(), std::nullopt);
}

TEST_F(StoryCutCoordinator, ProviderFailuresAndCancellationEndTheRun) {
    // A provider exception is rethrown with its own type, and the stage ends as failed.
    EXPECT_THROW(generate([](const StoryCutInput&) -> StoryCutProposal { throw std::runtime_error("provider down"); }),
                 std::runtime_error);
    EXPECT_EQ(stageEnd(), (std::vector<SQLiteText>{"failed", "story_generation_failed"}));

    // CancellationError from the provider ends the stage as cancelled rather than failed.
    EXPECT_THROW(generate([](const StoryCutInput&) -> StoryCutProposal { throw CancellationError(); }),
                 CancellationError);
    EXPECT_EQ(stageEnd(), (std::vector<SQLiteText>{"cancelled", "cancelled"}));

    // Cancelled before the provider is asked, and after it answered.
    std::stop_source stop;
    // Installs a stop token on the current task context; stopping before generate means the
    // provider is never asked.
    const TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
    stop.request_stop();
    EXPECT_THROW(generate([&](const StoryCutInput&) { return proposal(); }), CancellationError);
    EXPECT_TRUE(client->inputs.empty());
    EXPECT_EQ(stageEnd(), (std::vector<SQLiteText>{"cancelled", "cancelled"}));
}

TEST_F(StoryCutCoordinator, CancellationNoticedAfterTheAnswerStoresNothing) {
    std::stop_source stop;
    const TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
    const auto counts = storedCounts();
    EXPECT_THROW(generate([&](const StoryCutInput&) {
                     // The stop is requested while the provider answers; the coordinator still
                     // notices it, throws CancellationError and stores nothing.
                     stop.request_stop();
                     return proposal();
                 }),
                 CancellationError);
    EXPECT_EQ(stageEnd(), (std::vector<SQLiteText>{"cancelled", "cancelled"}));
    EXPECT_EQ(storedCounts(), counts);
}

TEST_F(StoryCutCoordinator, ARefusedBeginCallsNoProviderAndMarkingFailuresWin) {
    const auto runs = package.rows("SELECT COUNT(*) FROM analysis_run");
    // A target of {0, 1} is refused as invalidTarget before any run is opened: the provider gets
    // no call and the run count is unchanged.
    EXPECT_EQ(caseOf<StoryCutError>([&] { generate([&](const StoryCutInput&) { return proposal(); }, {0, 1}); }),
              StoryCase::invalidTarget);
    EXPECT_TRUE(client->inputs.empty());
    EXPECT_EQ(package.rows("SELECT COUNT(*) FROM analysis_run"), runs);

    // The run is closed behind the coordinator's back: marking it fails, and
    // that error replaces the provider's.
    EXPECT_EQ(caseOf<StoryCutError>([&] {
                  // The provider marks its own stage failed and then throws; the coordinator's
                  // later attempt to mark the stage fails with invalidState, which replaces the
                  // runtime_error.
                  generate([&](const StoryCutInput& input) -> StoryCutProposal {
                      package.execute("UPDATE processing_stage SET status = 'failed' WHERE analysis_run_id = ?",
                                      {input.runID.rawValue});
                      throw std::runtime_error("provider down");
                  });
              }),
              StoryCase::invalidState);

}

} // namespace
} // namespace morvane::test

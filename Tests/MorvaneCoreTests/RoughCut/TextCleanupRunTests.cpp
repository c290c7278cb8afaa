#include "MorvaneCoreTests/RoughCut/TextCleanupFixture.h"
#include "MorvaneCoreTests/RoughCut/TextCleanupRunFixture.h"
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisHistory.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+AnalysisUsage.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+CleanCut.h"
#include "MorvaneCore/RoughCut/ProjectPackageStore+TextCleanup.h"
#include "MorvaneCore/TakeAnalysis/ProjectPackageStore+TakeAnalysis.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace morvane::test {
namespace {

using nlohmann::json;
using Ranges = std::vector<SourceMediaRange>;

// The single review diagnostic these runs produce. It is for the gap from 1'000'000 to 1'200'000
// on clip one, which lies between the two removed false starts.
const std::string kGapReview = "Needs review: Gap removed because both surrounding utterances are removed. It may "
                               "contain useful visual content; use Keep / restore if needed.";

// Usage rows that match in every field but the attempt ID. They carry the coordinator's current
// configuration version, so recorded usage can be compared whole with what the store returns.
AnalysisRequestUsage attempt(const std::string& id) {
    AnalysisRequestUsage usage = AnalysisRequestUsage::make("gpt-5.6-sol", ProjectTextCleanupCoordinator::configuration().version,
                                                            "readable-segments-v1", "explicit-no-breakpoints", 100, 200);
    usage.attemptID = id;
    return usage;
}

// Full success path. One analyze call leaves a sealed, current ai_clean cut, its stage evidence,
// the usage rows, history and review. It then checks that a second completion is refused and that
// replaying the input gives the same plan.
TEST(TextCleanupRun, MakesTheSealedCurrentRoughCutWithItsAnswerUsageAndRawBytesAsEvidence) {
    TextCleanupRunFixture f;
    AnalysisRequestUsage a = attempt("A");
    const AnalysisRequestUsage b = attempt("B");
    // The evidence does not keep these bytes as given; the expected form is pinned by the
    // cleanupRawResponse check further down.
    const std::string raw = std::string("{\"output\":\"caf\xC3") + "\xFF\"}";
    TakeAnalysisInput sent;
    ProjectTextCleanupCoordinator coordinator = f.coordinator([&](const TakeAnalysisInput& input, const auto& saveRaw) {
        sent = input;
        // Attempt A is recorded, then recorded again after it changes. The usage readback is {a,
        // b} with A's final fields, so a repeat of the same attempt ID replaces the earlier entry
        // and keeps its place in the order.
        AnalysisUsageRecording::record(a);
        AnalysisUsageRecording::record(b);
        a.status = "completed";
        a.httpStatus = 200;
        a.inputTokens = 1200;
        a.outputTokens = 300;
        a.pricingVersion = "openai-sol-standard-usd-2026-09-19";
        a.estimatedUSD = 0.0125;
        AnalysisUsageRecording::record(a);
        saveRaw(raw);
        return TextCleanupRunFixture::wholeTakes();
    });
    const CleanCutSnapshot cut = coordinator.analyze(f.package.package());
    EXPECT_EQ(f.client->calls, 1);
    EXPECT_EQ(sent.configuration, ProjectTextCleanupCoordinator::configuration());
    // No correction was saved before the run, so the input carries no correction revision.
    EXPECT_EQ(sent.correctionRevisionID, std::nullopt);
    const AnalysisRunID run = cut.analysisRunID;
    EXPECT_EQ(run, sent.runID);

    // The false starts and the gap between the first two go; the pause
    // inside the kept passage on clip two stays.
    const Ranges expected{{f.one, 0, 500'000}, {f.one, 1'600'000, 4'500'000}, {f.one, 5'500'000, 10'000'000},
                          {f.two, 0, 10'000'000}};
    // Kept rows are u3, u5 and u6. On clip one, u1 (500'000 to 1'000'000), the gap after it, and
    // u2 (to 1'600'000) go, and so does u4 (4'500'000 to 5'500'000). The gaps beside kept u3 stay,
    // which gives [1'600'000, 4'500'000). Clip two stays whole, including the pause from 2'000'000
    // to 2'500'000.
    EXPECT_EQ(cut.ranges, expected);
    using State = CleanCutUtteranceState;
    EXPECT_EQ(cut.utteranceStates, (std::map<std::string, State>{{f.u[0], State::excluded}, {f.u[1], State::excluded},
                                                                  {f.u[2], State::included}, {f.u[3], State::excluded},
                                                                  {f.u[4], State::included}, {f.u[5], State::included}}));
    EXPECT_EQ(cleanCut(f.package.store(), f.package.package(), cut.id), cut);

    const auto row = f.row("SELECT id, variant_kind, lifecycle_status, display_name, state_revision, sealed_at, "
                           "origin_analysis_run_id, resolved_plan_hash FROM cut_variant");
    // The cut ID is checked as lowercase UUID text, while segment and stage IDs below are checked
    // as uppercase.
    EXPECT_TRUE(isUUIDText(*row.at(0), UUIDLetters::lower));
    EXPECT_EQ(row.at(0), cut.id.rawValue);
    // A new cut starts at state revision 0, is sealed at the package clock's now, and points back
    // to the run that made it.
    EXPECT_EQ((std::vector<SQLiteText>(row.begin() + 1, row.end())),
              (std::vector<SQLiteText>{"ai_clean", "ready", "AI Rough Cut", "0", f.package.now(), run.rawValue,
                                       cut.planHash}));
    const auto segments = f.package.rows("SELECT id, ordinal, plan_revision, semantic_kind, source_start_us FROM "
                                         "cut_variant_segment ORDER BY ordinal");
    ASSERT_EQ(segments.size(), expected.size());
    // Segments are ordinal-ordered and match the expected ranges one-to-one by start time, each
    // with plan revision 0 and kind "other".
    for (size_t i = 0; i < segments.size(); ++i) {
        EXPECT_TRUE(isUUIDText(*segments[i][0], UUIDLetters::upper));
        EXPECT_EQ((std::vector<SQLiteText>(segments[i].begin() + 1, segments[i].end())),
                  (std::vector<SQLiteText>{std::to_string(i), "0", "other", std::to_string(expected[i].startUS)}));
    }
    const auto generation = f.row("SELECT id, status, output_ref_json FROM processing_stage WHERE analysis_run_id = ? "
                                  "AND stage_kind = 'clean_cut_generation'",
                                  {run.rawValue});
    EXPECT_TRUE(isUUIDText(*generation.at(0), UUIDLetters::upper));
    EXPECT_EQ(generation.at(1), "succeeded");
    EXPECT_EQ(generation.at(2), "{\"cutID\":\"" + cut.id.rawValue + "\",\"policy\":\"continuity-rough-cut-v3-all-gaps\"}");
    EXPECT_EQ(f.row("SELECT current_analysis_run_id, current_ai_clean_cut_id, current_ai_story_cut_id FROM "
                    "project_state"),
              (std::vector<SQLiteText>{run.rawValue, cut.id.rawValue, std::nullopt}));
    EXPECT_EQ(f.row("SELECT sealed_at FROM analysis_run WHERE id = ?", {run.rawValue}).at(0), f.package.now());

    const auto stage = f.stage(run);
    EXPECT_EQ(stage.at(0), "succeeded");
    const json evidence = parseJSON(*stage.at(2));
    // The evidence is stored compactly with sorted keys, so parsing it and writing it out again
    // must give the same text.
    EXPECT_EQ(*stage.at(2), takeJSON(evidence)) << "compact with sorted keys";
    EXPECT_EQ(evidence.at("cleanupRawResponse"), "{\"output\":\"caf\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    EXPECT_EQ(decodeTextCleanupResponse(evidence.at("cleanupResponse")), TextCleanupRunFixture::wholeTakes());
    EXPECT_EQ(evidence.at("hypotheses"), json::array());
    EXPECT_EQ(evidence.at("diagnostics"), json::array({kGapReview}));
    EXPECT_EQ(decodeTakeAnalysisInput(evidence.at("input")), sent);
    const std::vector<AnalysisStageUsage> usage = analysisUsage(f.package.store(), f.package.package());
    ASSERT_EQ(usage.size(), 1u);
    // Both attempts recorded during the request show up under the one stage, in first-recorded
    // order.
    EXPECT_EQ(usage[0].requests, (std::vector<AnalysisRequestUsage>{a, b}));
    EXPECT_EQ(usage[0].diagnostics, std::vector<std::string>{kGapReview});

    const std::vector<AnalysisHistoryEntry> history = analysisHistory(f.package.store(), f.package.package());
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].status, AnalysisHistoryStatus::ready);
    EXPECT_EQ(history[0].cleanCutID, cut.id);

    // The review sees the cut; the cleanup behind it can be read back.
    const TranscriptReviewSnapshot review = transcriptReview(f.package.store(), f.package.package());
    // Only review rows tied to an utterance carry a clean-cut state, and each must match the cut's
    // own state for that utterance.
    for (const TranscriptReviewRow& line : review.rows) {
        if (line.utteranceID) EXPECT_EQ(line.cleanCutState, cut.utteranceStates.at(*line.utteranceID));
    }
    const auto application = textCleanupReview(f.package.store(), f.package.package(), cut.id);
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->ranges, expected);
    EXPECT_EQ(application->issues.size(), 1u);

    // A second completion of the same run finds no running stage.
    try {
        completeTextCleanup(f.package.store(), f.package.package(), sent, TextCleanupRunFixture::wholeTakes());
        ADD_FAILURE() << "completed twice";
    } catch (const SQLiteDatabaseError& error) {
        EXPECT_EQ(error.message, "Expected one SQLite row");
    }

    // Replaying the saved input and raw answer gives the same plan.
    const CleanCutSnapshot imported =
        importTextCleanup(f.package.store(), f.package.package(), sent, TextCleanupRunFixture::wholeTakes(), raw, {});
    EXPECT_EQ(imported.planHash, cut.planHash);
    EXPECT_NE(imported.id, cut.id);
    // The empty usage list passed to the import leaves the imported run's stage with no requests.
    for (const AnalysisStageUsage& stage : analysisUsage(f.package.store(), f.package.package())) {
        if (stage.runID == imported.analysisRunID.rawValue) EXPECT_TRUE(stage.requests.empty());
    }
    EXPECT_EQ(parseJSON(*f.stage(imported.analysisRunID).at(2)).at("cleanupRawResponse"),
              evidence.at("cleanupRawResponse"));
}

// Each case ends a run after it was opened: by a provider error, by cancellation, or by an answer
// that fails to decode. The stage must hold the failure or cancellation with the raw answer, and
// no cut, seal or pointer may be written.
TEST(TextCleanupRun, FailuresAfterOpeningMarkTheRunFailedOrCancelledAndKeepTheRawAnswer) {
    using Behaviour = std::function<TextCleanupResponse(const TakeAnalysisInput&, const TextCleanupClient::SaveRaw&,
                                                        std::stop_source&)>;
    struct Case {
        const char* name;
        Behaviour behaviour;
        const char* status;
        const char* errorCode;
        std::string errorID;
    };
    // The text is saved before it is decoded, so a decode error comes after the raw answer is
    // already in evidence.
    const auto decoding = [](std::string text) {
        return [text](const TakeAnalysisInput&, const TextCleanupClient::SaveRaw& saveRaw, std::stop_source&) {
            saveRaw(text);
            return decodeTextCleanupResponse(std::string_view(text));
        };
    };
    // Six hundred nested empty arrays, which the JSON reader is expected to reject as too deep.
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::vector<Case> cases{
        {"provider error",
         [](const auto&, const auto& saveRaw, auto&) -> TextCleanupResponse {
             saveRaw("{}");
             throw std::runtime_error("provider down");
         },
         "failed", "take_analysis_failed", "runtime_error"},
        {"cancelled in the call",
         [](const auto&, const auto& saveRaw, auto&) -> TextCleanupResponse {
             saveRaw("{}");
             throw CancellationError();
         },
         "cancelled", "cancelled", "cancelled"},
        {"answer after cancellation",
         [](const auto&, const auto& saveRaw, std::stop_source& stop) {
             saveRaw("{}");
             stop.request_stop();
             return TextCleanupRunFixture::wholeTakes();
         },
         "cancelled", "cancelled", "cancelled"},
        {"truncated answer", decoding("{\"passages\":[{\"startRow\":\"u1\""), "failed", "take_analysis_failed",
         "JSONReadError.syntax"},
        {"not JSON", decoding("Sorry, I cannot help."), "failed", "take_analysis_failed", "JSONReadError.syntax"},
        {"missing key", decoding("{\"passages\":[]}"), "failed", "take_analysis_failed", "JSONReadError.missingKey"},
        {"mistyped", decoding("{\"passages\":[{\"startRow\":1,\"endRow\":\"u1\",\"text\":\"x\"}],\"summary\":\"\"}"),
         "failed", "take_analysis_failed", "JSONReadError.typeMismatch"},
        {"nested too deep", decoding(deep), "failed", "take_analysis_failed", "JSONReadError.tooDeep"},
    };
    for (const Case& c : cases) {
        TextCleanupRunFixture f;
        std::stop_source stop;
        TextCleanupClient::SaveRaw kept;
        ProjectTextCleanupCoordinator coordinator =
            f.coordinator([&](const TakeAnalysisInput& input, const TextCleanupClient::SaveRaw& saveRaw) {
                // The saver is kept so that it can be called after the run ends.
                kept = saveRaw;
                return c.behaviour(input, saveRaw, stop);
            });
        std::string error;
        {
            // The scope puts this case's stop token into the current task context, where
            // request_stop in a case can reach the coordinator.
            const TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
            try {
                coordinator.analyze(f.package.package());
            } catch (const Error& thrown) {
                error = thrown.errorID();
            } catch (const std::exception& thrown) {
                // Plain runtime errors map to a fixed ID so that the message text does not enter
                // the comparison; any other exception is compared by its what() text.
                error = dynamic_cast<const std::runtime_error*>(&thrown) ? "runtime_error" : thrown.what();
            }
        }
        EXPECT_EQ(error, c.errorID) << c.name;
        // Each case has a fresh fixture with exactly one run, so the first analysis_run row is the
        // run just ended.
        const AnalysisRunID run(*f.row("SELECT id FROM analysis_run").at(0));
        const auto stage = f.stage(run);
        EXPECT_EQ(stage.at(0), c.status) << c.name;
        EXPECT_EQ(stage.at(1), c.errorCode) << c.name;
        EXPECT_TRUE(parseJSON(*stage.at(2)).contains("cleanupRawResponse")) << c.name;
        EXPECT_EQ(f.count("cut_variant"), "0") << c.name;
        // Both tables hold one row here, so the cross join yields one row: the run is unsealed and
        // no clean cut is current.
        EXPECT_EQ(f.row("SELECT sealed_at, current_ai_clean_cut_id FROM analysis_run, project_state"),
                  (std::vector<SQLiteText>{std::nullopt, std::nullopt}))
            << c.name;
        // A saver kept past the run's end finds no running run.
        EXPECT_EQ(errorIDOf([&] {
                      try {
                          kept("late");
                      } catch (const SQLiteDatabaseError& late) {
                          EXPECT_EQ(late.message, "Expected one SQLite row");
                          // Rethrown so errorIDOf sees the database error after its message is
                          // checked.
                          throw;
                      }
                  }),
                  "SQLiteDatabaseError")
            << c.name;
    }
}

// A correction saved while the provider is answering makes the answer stale. Completion fails, and
// the earlier cut stays current and alone.
TEST(TextCleanupRun, ACorrectionSavedDuringTheRequestFailsTheCompletionAndWritesNothing) {
    TextCleanupRunFixture f;
    const CleanCutSnapshot first =
        f.coordinator([](const auto&, const auto&) { return TextCleanupRunFixture::wholeTakes(); })
            .analyze(f.package.package());
    ProjectTextCleanupCoordinator coordinator = f.coordinator([&](const TakeAnalysisInput& input, const auto&) {
        // utterances index 5 is u6, the last line on clip two.
        saveTranscriptCorrection(f.package.store(), f.package.package(), input.transcriptID, std::nullopt,
                                 UtteranceID(f.u[5]), std::string("and then we rest."));
        return TextCleanupRunFixture::wholeTakes();
    });
    EXPECT_EQ(errorIDOf([&] { coordinator.analyze(f.package.package()); }), "TakeAnalysisError.invalidContext");
    EXPECT_EQ(f.count("cut_variant"), "1");
    EXPECT_EQ(f.row("SELECT current_ai_clean_cut_id FROM project_state").at(0), first.id.rawValue);
    EXPECT_EQ(f.row("SELECT s.status, s.error_code FROM processing_stage s JOIN analysis_run a ON a.id = "
                    "s.analysis_run_id WHERE a.id != ? AND s.stage_kind = 'take_analysis'",
                    {first.analysisRunID.rawValue}),
              (std::vector<SQLiteText>{"failed", "take_analysis_failed"}));

    // The next run analyses the corrected text.
    TakeAnalysisInput sent;
    // The following run reads the corrected transcript, so its input carries a correction revision
    // and its run kind is reanalysis.
    const CleanCutSnapshot corrected =
        f.coordinator([&](const TakeAnalysisInput& input, const auto&) {
             sent = input;
             return TextCleanupResponse{{{"u3", "u3", "Bienvenue au café"}, {"u5", "u6", "rice and then we rest"}}, ""};
         }).analyze(f.package.package());
    EXPECT_TRUE(sent.correctionRevisionID.has_value());
    EXPECT_EQ(sent.utterances[5].text, "and then we rest.");
    EXPECT_EQ(f.row("SELECT run_kind FROM analysis_run WHERE id = ?", {corrected.analysisRunID.rawValue}).at(0),
              "reanalysis");
}

// An import is checked against the input the store would build now. A changed transcript text
// makes it fail, yet it still opens and fails its own run.
TEST(TextCleanupRun, AnImportMustMatchTheCurrentInputAndEndsItsRunWhenItCannot) {
    TextCleanupRunFixture f;
    const TakeAnalysisInput saved = beginTextCleanup(f.package.store(), f.package.package());
    failTakeAnalysis(f.package.store(), f.package.package(), saved.runID, false);

    TakeAnalysisInput changed = saved;
    changed.utterances[0].text = "Bonjour";
    EXPECT_EQ(errorIDOf([&] {
                  importTextCleanup(f.package.store(), f.package.package(), changed,
                                    TextCleanupRunFixture::wholeTakes(), "{}", {attempt("A")});
              }),
              "TakeAnalysisError.invalidContext");
    // The failed import added a second run, and its take-analysis stage is marked failed next to
    // the one failed earlier.
    EXPECT_EQ(f.count("analysis_run"), "2");
    EXPECT_EQ(f.count("cut_variant"), "0");
    EXPECT_EQ(f.package.rows("SELECT status FROM processing_stage WHERE stage_kind = 'take_analysis' AND status = "
                             "'failed'")
                  .size(),
              2u);

    // Another configuration and other pairs do not matter; the usage comes along.
    TakeAnalysisInput older = saved;
    // A different configuration version and different eligible pairs do not block the import. The
    // evidence stores the coordinator's current configuration, not the one passed in.
    older.configuration.version = "continuity-rough-cut-v2";
    older.eligiblePairs = {{f.u[0], f.u[1]}};
    const CleanCutSnapshot imported = importTextCleanup(f.package.store(), f.package.package(), older,
                                                        TextCleanupRunFixture::wholeTakes(), "{}", {attempt("A")});
    const json evidence = parseJSON(*f.stage(imported.analysisRunID).at(2));
    EXPECT_EQ(decodeTakeAnalysisInput(evidence.at("input")).configuration, ProjectTextCleanupCoordinator::configuration());
    EXPECT_EQ(evidence.at("requests").size(), 1u);
}

// Completion is driven directly after manual setup. An existing seal time is kept, the last of two
// raw saves wins, and the creator pointer stays.
TEST(TextCleanupRun, ACompletionMovesOnlyItsOwnPointersAndKeepsAnEarlierSealAndTheLastRawAnswer) {
    TextCleanupRunFixture f;
    const CleanCutSnapshot earlier =
        f.coordinator([](const auto&, const auto&) { return TextCleanupRunFixture::wholeTakes(); })
            .analyze(f.package.package());
    const TakeAnalysisInput input = beginTextCleanup(f.package.store(), f.package.package());
    recordTextCleanupRaw(f.package.store(), f.package.package(), input.runID, "first");
    recordTextCleanupRaw(f.package.store(), f.package.package(), input.runID, "second");
    // Sealing the run by hand before completion shows that completion keeps an existing seal time.
    f.package.execute("UPDATE analysis_run SET sealed_at = '2026-03-14T11:00:00.000Z' WHERE id = ?",
                      {input.runID.rawValue});
    // 'creator-cut' is not an ID the fixture created, so this write runs with foreign keys off.
    // The story pointer is set to the earlier clean cut's ID.
    f.package.executeWithoutForeignKeys(
        "UPDATE project_state SET current_ai_story_cut_id = ?, current_creator_cut_id = 'creator-cut'",
        {earlier.id.rawValue});

    const CleanCutSnapshot cut =
        completeTextCleanup(f.package.store(), f.package.package(), input, TextCleanupRunFixture::wholeTakes());
    EXPECT_EQ(f.row("SELECT sealed_at FROM analysis_run WHERE id = ?", {input.runID.rawValue}).at(0),
              "2026-03-14T11:00:00.000Z");
    // After completion, the clean-cut pointer names the new cut, the story pointer is cleared, and
    // the creator pointer is unchanged.
    EXPECT_EQ(f.row("SELECT current_ai_clean_cut_id, current_ai_story_cut_id, current_creator_cut_id FROM project_state"),
              (std::vector<SQLiteText>{cut.id.rawValue, std::nullopt, "creator-cut"}));
    EXPECT_EQ(parseJSON(*f.stage(input.runID).at(2)).at("cleanupRawResponse"), "second");
    EXPECT_EQ(f.count("cut_variant"), "2") << "the earlier cut stays";
}

// Provider text that looks like SQL, markup, or a broken JSON summary, plus a one-mebibyte
// passage, is stored as data. The evidence holds it unchanged, and cut_variant still has exactly
// the one new row.
TEST(TextCleanupRun, ProviderTextStaysBoundDataWhateverItHolds) {
    TextCleanupRunFixture f;
    const std::string megabyte(1 << 20, 'x');
    const CleanCutSnapshot cut =
        f.coordinator([&](const auto&, const auto& saveRaw) {
             saveRaw("'); DROP TABLE cut_variant; --");
             return TextCleanupResponse{{{"u1", "u1", "'); DROP TABLE cut_variant; --"},
                                         {"u2", "u2", "<script>alert(1)</script>"},
                                         {"u3", "u3", megabyte}},
                                        "\"},{\"injected\":true"};
         }).analyze(f.package.package());
    const json evidence = parseJSON(*f.stage(cut.analysisRunID).at(2));
    EXPECT_EQ(evidence.at("cleanupResponse").at("passages").at(2).at("text"), megabyte);
    EXPECT_EQ(evidence.at("cleanupRawResponse"), "'); DROP TABLE cut_variant; --");
    const TextCleanupApplication application =
        decodeTextCleanupApplication(evidence.at("cleanupApplication"));
    ASSERT_GE(application.issues.size(), 3u);
    // Issues are numbered by passage from 1: the second and third passages give issues 2 and 3.
    // Each flags its row because the quoted text does not match the source.
    EXPECT_EQ(application.issues[1], (TextCleanupReviewIssue{2, {f.u[1]}, "empty or rewritten source text", std::nullopt}));
    EXPECT_EQ(application.issues[2], (TextCleanupReviewIssue{3, {f.u[2]}, "empty or rewritten source text", std::nullopt}));
    EXPECT_EQ(f.count("cut_variant"), "1");
}

// The review reader returns nothing when no cleanup application is stored for the cut, but it
// throws when one is present and missing its keys.
TEST(TextCleanupRun, ReviewOfACutWithoutAnAppliedCleanupGivesNothing) {
    ReviewPackageFixture r;
    r.addCleanCut();
    EXPECT_EQ(textCleanupReview(r.package.store(), r.package.package(), r.cut.id), std::nullopt);
    // Evidence that holds an input but no cleanupApplication is still treated as having no applied
    // cleanup.
    r.package.execute("UPDATE processing_stage SET output_ref_json = '{\"input\":{}}' WHERE analysis_run_id = ?",
                      {r.run.rawValue});
    EXPECT_EQ(textCleanupReview(r.package.store(), r.package.package(), r.cut.id), std::nullopt);
    // An empty cleanupApplication object is present but incomplete, so decoding it fails with a
    // missing key instead of returning nothing.
    r.package.execute("UPDATE processing_stage SET output_ref_json = '{\"cleanupApplication\":{}}' WHERE "
                      "analysis_run_id = ?",
                      {r.run.rawValue});
    EXPECT_EQ(errorIDOf([&] { textCleanupReview(r.package.store(), r.package.package(), r.cut.id); }),
              "JSONReadError.missingKey");
}

} // namespace
} // namespace morvane::test

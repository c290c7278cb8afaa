/*
 * Tests the retake development session and its trim adjustments against a development copy of a
 * one-clip package. The fixture's build() seals a transcript with repeated lines, opens a
 * RetakeDevelopmentSession that writes into Dev.morvane, and takes the review, sequence member and
 * two retake windows from that copy. Most tests then call materialize() with measured removals and
 * read state.sqlite back through rows() and count() to check what was stored, or that a refusal
 * stored nothing. RetakeTrimAdjust goes one step further: it materializes both default removals,
 * opens an edit session, and moves trim edges, forking creator cuts that undoEdit can walk back.
 * build() must run before any other helper, because session, review, member and the windows are
 * only set there.
 */
#include "MorvaneCoreTests/Retake/RetakeFixtures.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Retake/ProjectPackageStore+Retake.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "Support/CutPackageBuilder.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace morvane::test {
namespace {

// The sentence said twice at utterances 1 and 2; the first removal takes out the earlier saying.
const std::string kRepeat = "我们今天讲三件事";

// Runs the call and reduces its outcome to one string: the errorID of an Error, "other: " plus
// what() for any other std::exception, or "none" when nothing is thrown. This lets the case tables
// compare against a single expected string. Error is caught first, so its ID is reported rather
// than the generic text.
template <class Call>
std::string errorOf(Call&& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.errorID();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "none";
}
// The line of the second repeated pair at 20-22 s and 22-24 s. Its second saying carries an
// unknown-kind word.
const std::string kSecond = "第二件事情我们来谈谈看";

// One 60 s clip: a topic line, a sentence said twice (the first at 2-4 s,
// the second from `keptStartUS`), another line, then a second repeated pair
// at 20-22 s and 22-24 s and a closing line. Copied into a development
// package, whose review the removals are built from.
class RetakeTrimFixture : public ::testing::Test {
protected:
    // With `thirdTake`, the line after the second take says it a third time.
    void build(int64_t keptStartUS = 4'000'000, bool thirdTake = false) {
        package.confirmClips({{"talk.mov", 60'000'000}});
        // Looked up after confirmClips, so it is the ID the package assigned to talk.mov.
        clip = package.clip("talk.mov");
        TranscriptionOutput output;
        output.completedClipIDs = {clip};
        // Each utterance gets one word covering its whole text, inset by 100 ms on both sides. For
        // example, line(kRepeat, 2'000'000, 4'000'000) has a word from 2.1 s to 3.9 s, which is
        // the envelope WordEnvelopeNeedsCleanTimingOfEveryUtterance expects.
        const auto line = [&](const std::string& text, int64_t start, int64_t end,
                              TranscriptionWord::Kind kind = TranscriptionWord::Kind::word) {
            return TranscriptionUtterance{clip, text, start, end,
                                          {{text, start + 100'000, end - 100'000, std::nullopt, kind}}, {}};
        };
        // Utterances are indexed 0-6 in this order: 1 and 2 are the repeated pair, and 4 and 5 are
        // the pair at 20-24 s. keptStartUS shifts the kept take and the line after it. With the
        // default of 4 s, the kept take touches the first take's end.
        output.utterances = {line("开场白先说一下今天的安排", 500'000, 2'000'000),
                             line(kRepeat, 2'000'000, 4'000'000),
                             line(kRepeat, keptStartUS, keptStartUS + 1'700'000),
                             line(thirdTake ? kRepeat : "接下来进入第一个话题吧", keptStartUS + 2'000'000,
                                  keptStartUS + 3'000'000),
                             line(kSecond, 20'000'000, 22'000'000),
                             line(kSecond, 22'000'000, 24'000'000, TranscriptionWord::Kind::unknown),
                             line("最后总结一下今天内容", 24'000'000, 26'000'000)};
        package.sealTranscript(output);
        // The session targets Dev.morvane inside the same temporary folder. Every later read and
        // write goes there through dev(), and the source package stays unwritten.
        session.emplace(package.package(), folder / "Dev.morvane", store);
        // Taken from the development copy after the session exists, so removals are built from the
        // copy's utterance IDs.
        review = transcriptReview(store, dev());
        member = review.sequence.members.front();
        // In the encoded window, the last two arguments appear as focusStart 2 and focusEnd 3. The
        // second window covers the pair at 20-24 s in the same way.
        first = retakeWindow(review, 1, 4, 2, 3);
        second = retakeWindow(review, 4, 7, 5, 6);
    }

    // Dereferences the optional session, so it is only valid after build().
    const std::filesystem::path& dev() const { return session->package(); }

    // Builds a measured removal of the first take whose proposed span is the utterance's 2-4 s.
    // start and end become the boundary's cut points, which the refusal tests move away from that
    // proposal.
    RetakeMeasuredRemoval firstRemoval(int64_t start = 2'000'000, int64_t end = 4'000'000) const {
        return measuredRemoval(first, literalRetake(first, 2, 3, 1), member, start, end);
    }
    // The same for the earlier saying of the second pair, proposed at 20-22 s.
    RetakeMeasuredRemoval secondRemoval(int64_t start = 20'000'000, int64_t end = 22'000'000) const {
        return measuredRemoval(second, literalRetake(second, 5, 6, 4), member, start, end);
    }

    // Each call opens its own connection on the development copy's state.sqlite, so each query
    // sees whatever earlier calls have written.
    std::vector<std::vector<SQLiteText>> rows(const std::string& sql, const SQLiteBindings& bindings = {}) const {
        SQLiteDatabase database(dev() / "state.sqlite", false, true);
        return database.textRows(sql, bindings);
    }
    void execute(const std::string& sql, const SQLiteBindings& bindings = {}) const {
        SQLiteDatabase database(dev() / "state.sqlite", false, false);
        database.execute(sql, bindings);
    }
    // The table name is concatenated into the SQL and is only given fixed names here. The first
    // cell is parsed and dereferenced, so it must be a non-null integer.
    int64_t count(const std::string& table) const { return *parseInt64(*rows("SELECT COUNT(*) FROM " + table)[0][0]); }
    // Ordered by recommendation_ordinal, so index 0 belongs to the first removal passed to
    // materialize.
    std::vector<std::string> recommendationIDs() const {
        std::vector<std::string> ids;
        for (const auto& row : rows("SELECT id FROM ai_recommendation ORDER BY recommendation_ordinal")) ids.push_back(*row[0]);
        return ids;
    }
    // Every range in these tests lies on the fixture's single clip.
    SourceMediaRange range(int64_t start, int64_t end) const { return SourceMediaRange{clip, start, end}; }

    TemporaryDirectory folder;
    // Members are initialised in declaration order, so folder must stay declared before package,
    // which is built from folder.path().
    CutPackageBuilder package{folder.path()};
    ProjectPackageStore store;
    // Optional because the session can only be built in build(), after the transcript is sealed.
    std::optional<RetakeDevelopmentSession> session;
    SourceClipID clip;
    TranscriptReviewSnapshot review;
    SequenceMember member;
    RetakeWindow first, second;
};

using RetakeTrimDevelopment = RetakeTrimFixture;

// Checks every row one materialize call writes into the development copy, for one trimmed and one
// default removal.
TEST_F(RetakeTrimDevelopment, MaterializeWritesTheRunCutAndOneRecommendationPerRemoval) {
    build();
    // The cut end is pulled 50 ms in from 4 s. The cut therefore keeps 3.95-20 s, and the stored
    // duration delta is 3,950,000 - 2,000,000 = 1,950,000.
    const RetakeMeasuredRemoval removal = firstRemoval(2'000'000, 3'950'000);
    // The second argument is left empty; the stored evidence then carries an empty requests array.
    const CleanCutSnapshot cut = session->materialize({removal, secondRemoval()}, {});
    EXPECT_EQ(cut.ranges, (std::vector<SourceMediaRange>{range(0, 2'000'000), range(3'950'000, 20'000'000),
                                                         range(22'000'000, 60'000'000)}));
    EXPECT_TRUE(isUUIDText(cut.id.rawValue, UUIDLetters::upper));
    EXPECT_TRUE(isUUIDText(cut.analysisRunID.rawValue, UUIDLetters::upper));
    // The source package is never written.
    EXPECT_EQ(package.rows("SELECT COUNT(*) FROM cut_variant")[0][0], SQLiteText("0"));

    // SQLite evaluates requested_at = sealed_at to 1 when both timestamps match, which is what the
    // "1" in the expected row checks.
    const auto run = rows("SELECT run_kind, analysis_configuration_version, model_provider, model_name, "
                          "correction_revision_id, requested_at = sealed_at FROM analysis_run WHERE id = ?",
                          {cut.analysisRunID.rawValue});
    EXPECT_EQ(run, (std::vector<std::vector<SQLiteText>>{
                       {"clean_analysis", "retake-development-v1", "openai", "gpt-5.6-luna", std::nullopt, "1"}}));
    const auto variant = rows("SELECT variant_kind, lifecycle_status, display_name, state_revision, created_at, "
                              "sealed_at FROM cut_variant WHERE id = ?",
                              {cut.id.rawValue});
    ASSERT_EQ(variant.size(), 1u);
    EXPECT_EQ(variant[0][2], SQLiteText("Development retake cut \xE2\x80\x94 unapproved"));
    // The variant is created and sealed with the same timestamp.
    EXPECT_EQ(variant[0][4], variant[0][5]);
    // One segment row per kept range: three ranges give ordinals 0-2.
    EXPECT_EQ(rows("SELECT ordinal, plan_revision, semantic_kind FROM cut_variant_segment WHERE cut_variant_id = ? "
                   "ORDER BY ordinal",
                   {cut.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"0", "0", "other"}, {"1", "0", "other"}, {"2", "0", "other"}}));

    // In transcript order, so ids[1] is the first saying of kRepeat.
    const auto ids = package.utteranceIDs();
    const auto recommendations = rows(
        "SELECT recommendation_ordinal, recommendation_kind, recommended_action, severity, reason_code, reason_text, "
        "contiguous_start_utterance_id, contiguous_end_utterance_id, duration_delta_us, details_json, created_at "
        "FROM ai_recommendation ORDER BY recommendation_ordinal");
    ASSERT_EQ(recommendations.size(), 2u);
    // Only the first nine columns are compared here; details_json and created_at are checked
    // against other values below.
    EXPECT_EQ(std::vector<SQLiteText>(recommendations[0].begin(), recommendations[0].begin() + 9),
              (std::vector<SQLiteText>{"0", "clean_exclusion", "exclude", "mechanical", "verified_local_retake",
                                       "Earlier literal attempt; latest completed take retained; conservative "
                                       "validated rough-cut boundaries.",
                                       ids[1], ids[1], "1950000"}));
    // details_json holds the removal's encoding exactly; the trim listing later reads this record
    // back.
    EXPECT_EQ(recommendations[0][9], SQLiteText(takeJSON(encodeRetakeMeasuredRemoval(removal))));
    EXPECT_EQ(recommendations[0][10], variant[0][4]);
    EXPECT_EQ(rows("SELECT utterance_id, target_ordinal, target_role FROM recommendation_target_utterance "
                   "WHERE recommendation_id = ?",
                   {recommendationIDs()[0]}),
              (std::vector<std::vector<SQLiteText>>{{ids[1], "0", "candidate"}}));
    // Both recommendations start unreviewed and are linked to the cut as applied by the AI.
    EXPECT_EQ(rows("SELECT status FROM recommendation_review_state"),
              (std::vector<std::vector<SQLiteText>>{{"unreviewed"}, {"unreviewed"}}));
    EXPECT_EQ(rows("SELECT application_state, decision_source FROM cut_variant_recommendation WHERE cut_variant_id = ?",
                   {cut.id.rawValue}),
              (std::vector<std::vector<SQLiteText>>{{"applied", "ai"}, {"applied", "ai"}}));
    // project_state now points at this run and cut, and the story cut stays null.
    EXPECT_EQ(rows("SELECT current_analysis_run_id, current_ai_clean_cut_id, current_ai_story_cut_id FROM project_state"),
              (std::vector<std::vector<SQLiteText>>{{cut.analysisRunID.rawValue, cut.id.rawValue, std::nullopt}}));
    EXPECT_EQ(count("cut_review_state"), 0);

    // .at(0) throws if no succeeded take_analysis stage with progress 1 exists for the run, which
    // fails the test.
    const auto evidence = parseJSON(*rows("SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = ? AND "
                                          "stage_kind = 'take_analysis' AND status = 'succeeded' AND progress = 1",
                                          {cut.analysisRunID.rawValue})
                                         .at(0)
                                         .at(0));
    EXPECT_EQ(evidence["version"], "retake-development-v1");
    EXPECT_EQ(evidence["removals"].size(), 2u);
    EXPECT_EQ(evidence["requests"], nlohmann::json::array());
    // The removed utterance is excluded in the cut's states.
    EXPECT_EQ(cut.utteranceStates.at(ids[1]), CleanCutUtteranceState::excluded);
}

// The encoded removal must have sorted keys and "/" escaped as "\/", and it must survive a decode
// and re-encode unchanged.
TEST_F(RetakeTrimDevelopment, TheMeasuredRemovalRecordIsStoredByteForByte) {
    build();
    // The window is cut to three rows, and one text gets a slash so the escaping shows in the
    // output.
    RetakeWindow window = first;
    window.rows.resize(3);
    window.rows[0].text = "a/b";
    RetakeChain chain = literalRetake(window, 2, 3, 1);
    const RetakeMeasuredRemoval removal{
        window, chain, 0,
        RetakeBoundaryEvidence("C", "f", 2'000'000, 4'000'000, 1'990'000, 4'000'000,
                               RetakeBoundaryEvidence::acceptedReason(RetakeBoundaryEvidence::alignedBasis))};
    const std::string row = [&](const RetakeRow& r) {
        return R"({"clipID":")" + r.clipID + R"(","endUS":)" + std::to_string(r.endUS) + R"(,"id":)" +
               std::to_string(r.id) + R"(,"startUS":)" + std::to_string(r.startUS) + R"(,"text":")" + r.text +
               R"(","utteranceID":")" + r.utteranceID + R"("})";
    }(window.rows[1]);
    const std::string text = takeJSON(encodeRetakeMeasuredRemoval(removal));
    // Only the prefix is compared: boundary sorts before chain, which sorts before window. The
    // chain's evidence quotes come from the transcript and are not spelled out here.
    EXPECT_PRED2([](const std::string& all, const std::string& prefix) { return all.starts_with(prefix); }, text,
              R"({"attempt":0,"boundary":{"clipID":"C","endUS":4000000,"fingerprint":"f","proposedEndUS":4000000,)"
              R"("proposedStartUS":2000000,"reason":"Usable rough-cut boundary: conservative aligned transcript )"
              R"(default, continuous PCM and frame timing checked. Human acceptance\/adjustment is unmeasured.",)"
              R"("startUS":1990000,"version":"retake-default-boundary-v3"},"chain":{"attempts":[{"completion":)"
              R"("completed","end":2,"evidence":[{"quote":")");
    EXPECT_NE(text.find(R"(,"window":{"focusEnd":3,"focusStart":2,"rows":[{"clipID":")"), std::string::npos);
    EXPECT_NE(text.find(R"("text":"a\/b")"), std::string::npos);
    EXPECT_NE(text.find(row), std::string::npos);
    EXPECT_TRUE(text.ends_with(R"(}],"truncatedLaterContext":false,"version":"retake-local-v1"}})"));
    // Round trip: decoding and re-encoding must reproduce the same bytes.
    const auto back = decodeRetakeMeasuredRemoval(parseJSON(text));
    EXPECT_EQ(takeJSON(encodeRetakeMeasuredRemoval(back)), text);

    // A small record, byte for byte.
    const RetakeRow row1{1, "u1", "a/b", "C", 0, 1};
    // Every field of this record is given, so its whole encoding can be compared byte for byte.
    // This includes a boundary without cut points, which omits startUS and endUS.
    const RetakeMeasuredRemoval small{
        RetakeWindow{RetakeWindow::localVersion, {row1}, 1, 1, false},
        RetakeChain{"retake", {{1, "a/b"}}, true, {{1, 1, "completed", {{1, "a/b"}}}},
                    {{1, "a/b", std::nullopt, std::nullopt, "missing"}}, "r"},
        0, RetakeBoundaryEvidence("C", "f", 0, 1, std::nullopt, std::nullopt, RetakeBoundaryEvidence::invalidBoundsReason)};
    EXPECT_EQ(takeJSON(encodeRetakeMeasuredRemoval(small)),
              R"({"attempt":0,"boundary":{"clipID":"C","fingerprint":"f","proposedEndUS":1,"proposedStartUS":0,)"
              R"("reason":"Invalid\/missing source or protected-neighbor bounds.","version":"retake-default-boundary-v3"},)"
              R"("chain":{"attempts":[{"completion":"completed","end":1,"evidence":[{"quote":"a\/b","row":1}],"start":1}],)"
              R"("contextEvidence":[{"quote":"a\/b","row":1}],"laterContextResolved":true,"preservation":[{"sourceQuote":)"
              R"("a\/b","sourceRow":1,"status":"missing"}],"reason":"r","relationship":"retake"},"window":{"focusEnd":1,)"
              R"("focusStart":1,"rows":[{"clipID":"C","endUS":1,"id":1,"startUS":0,"text":"a\/b","utteranceID":"u1"}],)"
              R"("truncatedLaterContext":false,"version":"retake-local-v1"}})");
}

// With no removals, the cut keeps the whole 60 s clip and no recommendation rows are written. Only
// the run evidence with empty arrays is stored.
TEST_F(RetakeTrimDevelopment, AnEmptyListStoresTheWholeClipsAsACut) {
    build();
    const CleanCutSnapshot cut = session->materialize({}, {});
    EXPECT_EQ(cut.ranges, std::vector<SourceMediaRange>{range(0, 60'000'000)});
    EXPECT_EQ(count("ai_recommendation"), 0);
    const auto evidence = rows("SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = ?",
                               {cut.analysisRunID.rawValue});
    EXPECT_EQ(evidence, (std::vector<std::vector<SQLiteText>>{{R"({"removals":[],"requests":[],"version":"retake-development-v1"})"}}));
}

// Each refused call must throw the listed RetakeError and leave analysis_run empty. An exception
// of another type escapes the try and fails the test.
TEST_F(RetakeTrimDevelopment, UnsafeRemovalsWriteNothing) {
    build();
    struct Case {
        std::string name;
        std::vector<RetakeMeasuredRemoval> removals;
        RetakeError error;
    };
    // Starts from the default first removal and applies one mutation, so each case differs from a
    // passing record in a single field.
    const auto edited = [&](auto edit) {
        RetakeMeasuredRemoval removal = firstRemoval();
        edit(removal);
        return removal;
    };
    const std::vector<Case> cases{
        {"250,001 µs before the proposed start", {firstRemoval(1'749'999, 4'000'000)}, RetakeError::unsafeRemoval()},
        {"1 µs into the topic line", {firstRemoval(1'999'999, 4'000'000)}, RetakeError::unsafeRemoval()},
        {"1 µs into the kept take", {firstRemoval(2'000'000, 4'000'001)}, RetakeError::unsafeRemoval()},
        {"another boundary version", {edited([](auto& r) { r.boundary.version = "retake-default-boundary-v2"; })},
         RetakeError::unsafeRemoval()},
        {"another fingerprint", {edited([](auto& r) { r.boundary.fingerprint = "00"; })}, RetakeError::unsafeRemoval()},
        {"proposal off the rows", {edited([](auto& r) { r.boundary.proposedStartUS += 1; })}, RetakeError::unsafeRemoval()},
        {"no cut points", {edited([](auto& r) { r.boundary.endUS.reset(); })}, RetakeError::unsafeRemoval()},
        {"attempt out of range", {edited([](auto& r) { r.attempt = 2; })}, RetakeError::unsafeRemoval()},
        {"kept take chosen", {edited([](auto& r) { r.attempt = 1; })}, RetakeError::unsafeRemoval()},
        {"twice the same removal", {firstRemoval(), firstRemoval(2'100'000, 3'900'000)}, RetakeError::unsafeRemoval()},
        {"window text not the transcript's", {edited([](auto& r) { r.window.rows[0].text += "。"; r.chain.contextEvidence[0].quote += "。"; })},
         RetakeError::invalidEvidence()},
        {"window row moved", {edited([](auto& r) { r.window.rows[3].endUS -= 1; })}, RetakeError::invalidEvidence()},
        {"policy refusal", {edited([](auto& r) { r.chain.relationship = "maybe"; })}, RetakeError::invalidEvidence()},
    };
    for (const Case& c : cases) {
        try {
            session->materialize(c.removals, {});
            ADD_FAILURE() << c.name;
        } catch (const RetakeError& error) {
            EXPECT_EQ(error, c.error) << c.name;
        }
        // Nothing is stored for any refusal, not even the analysis run.
        EXPECT_EQ(count("analysis_run"), 0) << c.name;
    }
    // Exactly 250,000 µs off and touching both neighbours pass; touching
    // removals of one clip pass.
    EXPECT_NO_THROW(session->materialize({firstRemoval(2'000'000, 3'750'000)}, {}));
    // 2.25-4 s ends exactly where the kept take starts; two removals on one clip also pass. Each
    // passing call adds one analysis run, hence the count of 2.
    EXPECT_NO_THROW(session->materialize({firstRemoval(2'250'000, 4'000'000), secondRemoval()}, {}));
    EXPECT_EQ(count("analysis_run"), 2);
}

TEST_F(RetakeTrimDevelopment, ProtectedSpansCorrectionsAndTheSamePackageRefuse) {
    build();
    {
        // Inserts a non-speech span covering only the last microsecond of the first take,
        // 3,999,999-4,000,000. It counts as protected even with a hidden display status.
        SQLiteDatabase database(dev() / "state.sqlite", false, false);
        const auto transcript = *database.textRows("SELECT current_transcript_version_id FROM project_state")[0][0];
        database.execute("INSERT INTO non_speech_context_span (id, transcript_version_id, source_clip_id, start_us, "
                         "end_us, display_status) VALUES ('N', ?, ?, '3999999', '4000000', 'hidden')",
                         {transcript, clip.rawValue});
    }
    EXPECT_EQ(retakeProtectedContext(dev()), std::vector<SourceMediaRange>{range(3'999'999, 4'000'000)});
    // The default removal ends at 4,000,000 and so overlaps the span. Ending at 3,999,999 only
    // touches it and passes.
    EXPECT_THROW(session->materialize({firstRemoval()}, {}), RetakeError);
    EXPECT_NO_THROW(session->materialize({firstRemoval(2'000'000, 3'999'999)}, {}));
    // A non-numeric start_us makes reading the protected context fail instead of being skipped.
    execute("UPDATE non_speech_context_span SET start_us = 'x'");
    EXPECT_THROW(retakeProtectedContext(dev()), RetakeError);

    // The target resolves to the existing copy through a "." path component and is refused, as are
    // the same path itself and a symlinked source that resolves to the target.
    EXPECT_THROW(RetakeDevelopmentSession(dev(), folder / "." / "Dev.morvane"), RetakeError);
    EXPECT_THROW(RetakeDevelopmentSession(dev(), dev()), RetakeError);
    std::filesystem::create_directory_symlink(dev(), folder / "Link.morvane");
    EXPECT_THROW(RetakeDevelopmentSession(folder / "Link.morvane", dev()), RetakeError);
}

TEST_F(RetakeTrimDevelopment, ACorrectedRowRefusesTheWholeCall) {
    build();
    // Corrections need a cut to edit.
    session->materialize({}, {});
    saveTranscriptCorrection(store, dev(), review.transcriptID, std::nullopt, UtteranceID(package.utteranceIDs()[6]),
                             std::string("最后总结一下"));
    // After any transcript correction, even a call with no removals is refused, and only the first
    // run stays stored.
    EXPECT_EQ(errorOf([&] { session->materialize({}, {}); }), "RetakeError.unsafeRemoval");
    EXPECT_EQ(count("analysis_run"), 1);
}

// The envelope runs from the first utterance's first word to the last utterance's last word.
// ids[1] and ids[2] give 2.1 s to 4 + 1.7 - 0.1 = 5.6 s. An unknown token, an empty list, an
// unknown ID, or an order that would end before it starts all give nothing.
TEST_F(RetakeTrimDevelopment, WordEnvelopeNeedsCleanTimingOfEveryUtterance) {
    build();
    const auto ids = package.utteranceIDs();
    EXPECT_EQ(retakeWordEnvelope(dev(), {ids[1], ids[2]}), std::make_pair(int64_t{2'100'000}, int64_t{5'600'000}));
    EXPECT_EQ(retakeWordEnvelope(dev(), {ids[1]}), std::make_pair(int64_t{2'100'000}, int64_t{3'900'000}));
    EXPECT_FALSE(retakeWordEnvelope(dev(), {ids[4], ids[5]}));  // an "unknown" token
    EXPECT_FALSE(retakeWordEnvelope(dev(), {}));
    EXPECT_FALSE(retakeWordEnvelope(dev(), {"nobody"}));
    EXPECT_FALSE(retakeWordEnvelope(dev(), {ids[2], ids[1]}));  // would end before it starts
}

// --- trims -------------------------------------------------------------------

class RetakeTrimAdjust : public RetakeTrimFixture {
protected:
    // Materializes the default removals at 2-4 s and 20-22 s, then opens the edit session all
    // adjustments use. IDs follow ordinal order, so firstID belongs to the first take.
    void materialize(int64_t keptStartUS = 4'000'000) {
        build(keptStartUS);
        ai = session->materialize({firstRemoval(), secondRemoval()}, {});
        editSession = beginEditSession(store, dev());
        const auto ids = recommendationIDs();
        firstID = ids[0];
        secondID = ids[1];
    }
    EditingCutSnapshot adjust(const CutVariantID& cut, int64_t revision, const std::optional<CutVariantID>& creator,
                              const std::string& id, int64_t start, int64_t end, std::optional<double> elapsed = {}) {
        // Passes the fixture's edit session, so tests only vary the cut, revision, creator cut,
        // recommendation and new edges.
        return adjustRetakeTrim(store, dev(), cut, revision, creator, id, start, end, editSession, elapsed);
    }
    // Ordered by rowid, so events appear in the order they were recorded.
    std::vector<std::vector<SQLiteText>> events() const {
        return rows("SELECT recommendation_id, actor_type, status, cut_variant_id, details_json FROM "
                    "recommendation_review_event ORDER BY rowid");
    }

    CleanCutSnapshot ai;
    EditSessionID editSession;
    std::string firstID, secondID;
};

// With the kept take at 4.3 s, the first trim may start at 1.5 s (500 ms before 2 s) and end no
// later than 4.3 s, where the kept take begins. The second trim may start at 19.5 s, and its end
// is held at 22 s by the next saying.
TEST_F(RetakeTrimAdjust, ListsEachRemovalWithTheLimitsItsEdgesMayMoveIn) {
    materialize(4'300'000);
    auto trims = retakeTrims(store, dev(), ai.id);
    ASSERT_EQ(trims.size(), 2u);
    EXPECT_EQ(trims[0], (RetakeTrimSnapshot{firstID, range(2'000'000, 4'000'000), range(2'000'000, 4'000'000),
                                            1'500'000, 4'300'000}));
    EXPECT_EQ(trims[1].minimumStartUS, 19'500'000);
    EXPECT_EQ(trims[1].maximumEndUS, 22'000'000);

}

TEST_F(RetakeTrimAdjust, TheLimitFollowsTheKeptTakeAndTheClipStart) {
    materialize(5'000'000);
    // With the kept take at 5 s, the end limit becomes 4.5 s, 500 ms past the 4 s boundary, rather
    // than the kept take's start.
    EXPECT_EQ(retakeTrims(store, dev(), ai.id)[0].maximumEndUS, 4'500'000);
    // A removal beginning 300 ms into the clip may start at 0.
    auto removal = firstRemoval();
    // Only the stored record changes: its boundary start is 0.3 s, so 0.3 - 0.5 s falls below the
    // clip start and the limit stops at 0.
    removal.boundary.startUS = 300'000;
    execute("UPDATE ai_recommendation SET details_json = ? WHERE id = ?",
            {takeJSON(encodeRetakeMeasuredRemoval(removal)), firstID});
    // The cut still removes 2-4 s, so the allowed span 0-4.5 s leaves out one piece.
    EXPECT_EQ(retakeTrims(store, dev(), ai.id)[0].minimumStartUS, 0);
}

TEST_F(RetakeTrimAdjust, MovingAnEdgeForksACreatorCutThatUndoRestores) {
    materialize();
    // Moving the edges in to 2.1-3.9 s forks a creator cut at revision 1 whose parent is the AI
    // cut. The elapsed 12.5 s is kept in the review event.
    const EditingCutSnapshot creator = adjust(ai.id, 0, std::nullopt, firstID, 2'100'000, 3'900'000, 12.5);
    EXPECT_EQ(creator.kind, EditingCutKind::creator);
    EXPECT_EQ(creator.revision, 1);
    EXPECT_EQ(creator.parentID, ai.id);
    EXPECT_EQ(creator.ranges, (std::vector<SourceMediaRange>{range(0, 2'100'000), range(3'900'000, 20'000'000),
                                                             range(22'000'000, 60'000'000)}));
    EXPECT_EQ(events(), (std::vector<std::vector<SQLiteText>>{
                            {firstID, "creator", "accepted", creator.id.rawValue,
                             R"({"acceptedDefault":false,"adjustedEndUS":3900000,"adjustedStartUS":2100000,)"
                             R"("interactionElapsedSeconds":12.5,"originalEndUS":4000000,"originalStartUS":2000000,)"
                             R"("restored":false,"version":"retake-boundary-review-v1"})"}}));
    // ORDER BY recommendation_id = ? DESC puts the adjusted recommendation's row first. It is
    // overridden by the creator, while the other stays applied by the AI.
    EXPECT_EQ(rows("SELECT recommendation_id, application_state, decision_source FROM cut_variant_recommendation "
                   "WHERE cut_variant_id = ? ORDER BY recommendation_id = ? DESC",
                   {creator.id.rawValue, firstID}),
              (std::vector<std::vector<SQLiteText>>{{firstID, "overridden", "creator"}, {secondID, "applied", "ai"}}));
    EXPECT_EQ(rows("SELECT operation_kind, target_kind, target_id, recommendation_id FROM edit_operation"),
              (std::vector<std::vector<SQLiteText>>{{"adjust_retake_boundary", "recommendation", firstID, firstID}}));
    EXPECT_EQ(rows("SELECT current_creator_cut_id FROM project_state")[0][0], SQLiteText(creator.id.rawValue));
    // The AI cut itself is untouched.
    EXPECT_EQ(editingCut(store, dev(), ai.id).ranges, ai.ranges);

    // The trim of the creator cut now leaves out what the edit left out.
    EXPECT_EQ(retakeTrims(store, dev(), creator.id)[0].current, range(2'100'000, 3'900'000));
    // A second adjustment starts from that stretch.
    const EditingCutSnapshot again = adjust(creator.id, 1, creator.id, firstID, 1'800'000, 3'000'000);
    EXPECT_EQ(again.revision, 2);
    EXPECT_EQ(again.ranges.front(), range(0, 1'800'000));
    EXPECT_EQ(again.ranges[1], range(3'000'000, 20'000'000));

    // Each undo also raises the revision: undoing at 2 restores the first adjustment, and undoing
    // at 3 restores the AI cut's ranges.
    const EditingCutSnapshot undone = undoEdit(store, dev(), creator.id, 2, creator.id, editSession);
    EXPECT_EQ(undone.ranges, creator.ranges);
    const EditingCutSnapshot original = undoEdit(store, dev(), creator.id, 3, creator.id, editSession);
    EXPECT_EQ(original.ranges, ai.ranges);
}

TEST_F(RetakeTrimAdjust, AcceptingTheDefaultRecordsOnlyAReviewEventAndRestoringBringsTheFootageBack) {
    materialize();
    // Unchanged edges do not fork a cut or record an edit operation; only a review event on the AI
    // cut is written. A negative elapsed time is left out of its details.
    const EditingCutSnapshot same = adjust(ai.id, 0, std::nullopt, firstID, 2'000'000, 4'000'000, -1.0);
    EXPECT_EQ(same.id, ai.id);
    EXPECT_EQ(count("edit_operation"), 0);
    EXPECT_EQ(count("cut_variant"), 1);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0][3], SQLiteText(ai.id.rawValue));
    EXPECT_EQ(events()[0][4], SQLiteText(R"({"acceptedDefault":true,"adjustedEndUS":4000000,"adjustedStartUS":2000000,)"
                                         R"("originalEndUS":4000000,"originalStartUS":2000000,"restored":false,)"
                                         R"("version":"retake-boundary-review-v1"})"));

    // Equal start and end (3 s, 3 s) restore the footage: the cut keeps 0-20 s, and a NaN elapsed
    // time is also left out of the details.
    const EditingCutSnapshot restored = adjust(ai.id, 0, std::nullopt, firstID, 3'000'000, 3'000'000,
                                               std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(restored.ranges, (std::vector<SourceMediaRange>{range(0, 20'000'000), range(22'000'000, 60'000'000)}));
    const auto details = parseJSON(*events().back()[4]);
    EXPECT_TRUE(details["restored"].get<bool>());
    EXPECT_FALSE(details["acceptedDefault"].get<bool>());
    EXPECT_FALSE(details.contains("interactionElapsedSeconds"));
    // The restored trim is still listed, but it has no current removed stretch.
    const auto trims = retakeTrims(store, dev(), restored.id);
    ASSERT_EQ(trims.size(), 2u);
    EXPECT_FALSE(trims[0].current);
}

// No refusal may write a review event or an edit operation.
TEST_F(RetakeTrimAdjust, RefusalsLeaveNothingStored) {
    materialize();
    struct Case {
        std::string name;
        std::function<void()> call;
        std::string error;
    };
    // Limits here are 1.5 s and 4 s, because the kept take starts at 4 s. An unknown creator cut
    // is reported as a stale revision.
    const std::vector<Case> cases{
        {"end past the limit", [&] { adjust(ai.id, 0, std::nullopt, firstID, 2'000'000, 4'000'001); }, "RetakeError.unsafeRemoval"},
        {"start below the limit", [&] { adjust(ai.id, 0, std::nullopt, firstID, 1'499'999, 4'000'000); }, "RetakeError.unsafeRemoval"},
        {"reversed", [&] { adjust(ai.id, 0, std::nullopt, firstID, 3'000'000, 2'999'999); }, "RetakeError.unsafeRemoval"},
        {"unknown recommendation", [&] { adjust(ai.id, 0, std::nullopt, "R-NONE", 2'000'000, 3'000'000); }, "RetakeError.unsafeRemoval"},
        {"stale revision", [&] { adjust(ai.id, 1, std::nullopt, firstID, 2'100'000, 3'000'000); }, "CreatorCutError.staleRevision"},
        {"creator cut elsewhere", [&] { adjust(ai.id, 0, CutVariantID("X"), firstID, 2'100'000, 3'000'000); }, "CreatorCutError.staleRevision"},
        {"closed session", [&] {
             adjustRetakeTrim(store, dev(), ai.id, 0, std::nullopt, firstID, 2'100'000, 3'000'000, EditSessionID("gone"), {});
         },
         "EditHistoryError.invalidSession"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.call), c.error) << c.name;
        EXPECT_EQ(count("recommendation_review_event"), 0) << c.name;
        EXPECT_EQ(count("edit_operation"), 0) << c.name;
    }

    // A missing clip cannot be played.
    execute("UPDATE source_clip_location SET availability_status = 'missing'");
    EXPECT_EQ(errorOf([&] { adjust(ai.id, 0, std::nullopt, firstID, 2'100'000, 3'000'000); }),
              "CreatorCutError.sourceUnavailable");
    EXPECT_EQ(count("recommendation_review_event"), 0);
    execute("UPDATE source_clip_location SET availability_status = 'available'");

    // A record without details is damage.
    execute("UPDATE ai_recommendation SET details_json = NULL WHERE id = ?", {secondID});
    EXPECT_EQ(errorOf([&] { retakeTrims(store, dev(), ai.id); }), "CleanCutError.invalidAnalysis");
    EXPECT_EQ(errorOf([&] { adjust(ai.id, 0, std::nullopt, firstID, 2'100'000, 3'000'000); }),
              "CleanCutError.invalidAnalysis");
    EXPECT_EQ(count("recommendation_review_event"), 0);
}

TEST_F(RetakeTrimAdjust, AnEdgeMayTouchButNotOverlapAnotherTrimsRemovedStretch) {
    build();
    // A single removal at 2-3.8 s. R2 below copies its row and links it as applied, so two trims
    // leave out the same stretch.
    ai = session->materialize({firstRemoval(2'000'000, 3'800'000)}, {});
    editSession = beginEditSession(store, dev());
    // A second stored recommendation with the same record, linked to the
    // cut: both trims leave out 2-3.8 s.
    const auto ids = recommendationIDs();
    RetakeMeasuredRemoval other = firstRemoval(2'000'000, 3'800'000);
    {
        SQLiteDatabase database(dev() / "state.sqlite", false, false);
        database.execute("INSERT INTO ai_recommendation (id, analysis_run_id, recommendation_ordinal, "
                         "recommendation_kind, reason_code, details_json, created_at) SELECT 'R2', analysis_run_id, 1, "
                         "recommendation_kind, reason_code, ?, created_at FROM ai_recommendation WHERE id = ?",
                         {takeJSON(encodeRetakeMeasuredRemoval(other)), ids[0]});
        database.execute("INSERT INTO cut_variant_recommendation VALUES ('L2', ?, 'R2', 'applied', NULL, 'ai', 'now')",
                         {ai.id.rawValue});
    }
    // The first may end where the second's removed stretch ends, not 1 µs
    // inside it.
    EXPECT_EQ(errorOf([&] { adjust(ai.id, 0, std::nullopt, ids[0], 3'799'999, 3'900'000); }), "RetakeError.unsafeRemoval");
    EXPECT_EQ(adjust(ai.id, 0, std::nullopt, ids[0], 3'800'000, 3'900'000).revision, 1);
}

TEST_F(RetakeTrimAdjust, ARemovalWhoseSpanHoldsAnotherRemovedStretchFailsTheListing) {
    build(4'000'000, /*thirdTake=*/true);
    // Takes at 2-4 s and 4-5.7 s both give way to the third at 6-7 s; the
    // second is cut from 4.1 s, so the first's span (1.5-4.5 s) leaves out
    // two stretches with 4-4.1 s kept between them.
    RetakeWindow window = retakeWindow(review, 1, 4, 2, 3);
    RetakeChain chain = literalRetake(window, 2, 4, 1);
    // The chain gets an attempt for the third saying at row 3, and its preservation links row 3 to
    // row 4.
    chain.attempts.insert(chain.attempts.begin() + 1, {3, 3, "completed", {{3, kRepeat}}});
    chain.preservation.push_back({3, kRepeat, 4, kRepeat, "preserved"});
    RetakeMeasuredRemoval first = measuredRemoval(window, chain, member, 2'000'000, 4'000'000);
    // The second removal reuses the record as attempt 1. It is proposed at 4-5.7 s but cut from
    // 4.1 s, so materialize keeps 4-4.1 s between the two removals.
    RetakeMeasuredRemoval second = first;
    second.attempt = 1;
    second.boundary.proposedStartUS = 4'000'000;
    second.boundary.proposedEndUS = 5'700'000;
    second.boundary.startUS = 4'100'000;
    second.boundary.endUS = 5'700'000;
    const CleanCutSnapshot cut = session->materialize({first, second}, {});
    EXPECT_EQ(cut.ranges, (std::vector<SourceMediaRange>{range(0, 2'000'000), range(4'000'000, 4'100'000),
                                                         range(5'700'000, 60'000'000)}));
    // Materialize accepts the pair, but listing refuses it, because the first trim's allowed span
    // reaches into the second's removed stretch.
    EXPECT_EQ(errorOf([&] { retakeTrims(store, dev(), cut.id); }), "RetakeError.unsafeRemoval");
}

} // namespace
} // namespace morvane::test

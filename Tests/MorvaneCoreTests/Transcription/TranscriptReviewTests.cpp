/*
 * Tests the stored transcript review. `transcriptReview` reads a snapshot from a package built by
 * ReviewPackageFixture, `saveTranscriptCorrection` writes correction revisions, and
 * `transcriptOverlays` reads a revision's corrected texts. The correction fixture always adds a
 * clean cut first, because saving a correction is refused without a usable one. Damage tests build
 * a fresh fixture for each case, so one SQL change never leaks into the next case.
 */
#include "MorvaneCoreTests/Transcription/ReviewPackageFixture.h"

#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using ReviewState = CleanCutUtteranceState;

class TranscriptReviewTest : public ::testing::Test {
protected:
    // Every call reads the package again, so a test sees changes made through SQL since the last
    // read.
    TranscriptReviewSnapshot review() const { return transcriptReview(f.package.store(), f.package.package()); }

    const TranscriptReviewRow& row(const TranscriptReviewSnapshot& snapshot, const std::string& id) const {
        for (const auto& candidate : snapshot.rows) {
            if (candidate.id == id) return candidate;
        }
        throw std::runtime_error("no row " + id);
    }

    ReviewPackageFixture f;
};

TEST(TranscriptReviewEmptyTest, NoTranscriptBeforeSealing) {
    // Without a sealed transcript there is nothing to review, and the read fails rather than
    // returning empty rows.
    ReviewPackageFixture unsealed(/*seal=*/false);
    EXPECT_EQ(errorIDOf([&] { transcriptReview(unsealed.package.store(), unsealed.package.package()); }),
              "TranscriptReviewError.noTranscript");
}

TEST_F(TranscriptReviewTest, RowsCoverageAndContextWithoutACleanCut) {
    const TranscriptReviewSnapshot snapshot = review();
    EXPECT_EQ(snapshot.transcriptID, f.transcript);
    EXPECT_EQ(snapshot.sequenceID, f.package.sequence().id);
    // The fixture's clip d is included in the sequence but has no coverage.
    EXPECT_TRUE(snapshot.incompleteCoverage);  // d was never transcribed
    EXPECT_FALSE(snapshot.cleanCutReady);
    EXPECT_FALSE(snapshot.editingEnabled);
    // No correction has been saved, so no revision is in force.
    EXPECT_EQ(snapshot.correctionRevisionID, std::nullopt);
    const TranscriptReviewRow& first = row(snapshot, "utterance:" + f.u[0]);
    EXPECT_EQ(first.text, "Hello there");
    EXPECT_EQ(first.recognizedText, "Hello there");
    EXPECT_EQ(first.cleanCutState, ReviewState::included);
    EXPECT_EQ(row(snapshot, "context:span-a").text, TranscriptReviewRow::visualText);
    // The hidden span gives no row of its own.
    for (const auto& candidate : snapshot.rows) EXPECT_NE(candidate.id, "context:span-b");
}

TEST_F(TranscriptReviewTest, CleanCutGivesStatesAndEnablesEditing) {
    f.addCleanCut();
    const TranscriptReviewSnapshot snapshot = review();
    EXPECT_TRUE(snapshot.cleanCutReady);
    EXPECT_TRUE(snapshot.editingEnabled);
    // In the cut's take selection, u1 is the kept take and u0 is the other take, which is shown as
    // excluded.
    EXPECT_EQ(row(snapshot, "utterance:" + f.u[0]).cleanCutState, ReviewState::excluded);
    EXPECT_EQ(row(snapshot, "utterance:" + f.u[1]).cleanCutState, ReviewState::selected);
    // u2 takes no part in the selection, so it keeps the default state.
    EXPECT_EQ(row(snapshot, "utterance:" + f.u[2]).cleanCutState, ReviewState::included);
}

// A current clean-cut pointer whose cut or run no longer fits is no cut.
TEST_F(TranscriptReviewTest, UnfitCleanCutPointersCountAsNoCut) {
    // Only f's ids are used below, and only to tell whether a statement targets the cut or the
    // run.
    f.addCleanCut();
    const std::string& cut = f.cut.id.rawValue;
    const std::string& run = f.run.rawValue;
    const std::vector<std::pair<std::string, std::string>> damage = {
        {"UPDATE cut_variant SET lifecycle_status = 'draft' WHERE id = ?", cut},
        {"UPDATE cut_variant SET sealed_at = NULL WHERE id = ?", cut},
        {"UPDATE cut_variant SET variant_kind = 'creator' WHERE id = ?", cut},
        {"UPDATE analysis_run SET run_kind = 'story_cut_generation' WHERE id = ?", run},
        {"UPDATE analysis_run SET transcript_version_id = 'other' WHERE id = ?", run},
        {"UPDATE project_state SET current_analysis_run_id = NULL WHERE current_analysis_run_id = ?", run},
    };
    for (const auto& [sql, id] : damage) {
        SCOPED_TRACE(sql);
        ReviewPackageFixture fresh;
        fresh.addCleanCut();
        // Binds the fresh fixture's own id of the same kind, so the statement damages this package
        // and not f's.
        fresh.package.execute(sql, {id == cut ? fresh.cut.id.rawValue : fresh.run.rawValue});
        const TranscriptReviewSnapshot snapshot = transcriptReview(fresh.package.store(), fresh.package.package());
        EXPECT_FALSE(snapshot.cleanCutReady);
        EXPECT_FALSE(snapshot.editingEnabled);
        // An unfit cut gives no state to any row, so every row falls back to included.
        for (const auto& candidate : snapshot.rows) EXPECT_EQ(candidate.cleanCutState, ReviewState::included);
    }
}

TEST_F(TranscriptReviewTest, MalformedStoredPiecesAreInconsistentContext) {
    // Each statement breaks one stored piece: a pointer to an unknown sequence revision, an empty
    // span, a non-integer span start, a coverage row without a clip, or a segment start that is
    // fractional or empty.
    const std::vector<std::string> damage = {
        // A pointer to a transcript sealed for another clip order.
        "UPDATE project_state SET current_sequence_revision_id = 'another-revision'",
        "UPDATE non_speech_context_span SET end_us = start_us WHERE id = 'span-a'",
        "UPDATE non_speech_context_span SET start_us = '1.5' WHERE id = 'span-b'",
        "UPDATE transcript_clip_coverage SET source_clip_id = NULL WHERE rowid = 1",
        "UPDATE cut_variant_segment SET source_start_us = '0.5' WHERE ordinal = 0",
        "UPDATE cut_variant_segment SET source_start_us = '' WHERE ordinal = 0",
    };
    for (const std::string& sql : damage) {
        SCOPED_TRACE(sql);
        ReviewPackageFixture fresh;
        fresh.addCleanCut();
        fresh.package.execute(sql);
        // Each of these must be refused as inconsistent rather than skipped.
        EXPECT_EQ(errorIDOf([&] { transcriptReview(fresh.package.store(), fresh.package.package()); }),
                  "TranscriptReviewError.inconsistentContext");
    }
}

TEST_F(TranscriptReviewTest, AnotherSequencesTranscriptIsRefused) {
    // Revising the order clears the transcript pointer; pointing it back at
    // the transcript of the old order must not show that transcript.
    const RecordingSequence current = f.package.sequence();
    std::vector<SourceClipID> order;
    for (const auto& member : current.members) order.push_back(member.source.id);
    // Members are a, x, b, c, d, so this swaps a and b, and x is excluded in the revision.
    std::swap(order[0], order[2]);
    reviseSequence(f.package.store(), f.package.package(), current.id, order, {f.x});
    // The revision clears the transcript pointer, so the review finds no transcript.
    EXPECT_EQ(errorIDOf([&] { review(); }), "TranscriptReviewError.noTranscript");
    f.package.execute("UPDATE project_state SET current_transcript_version_id = ?", {f.transcript.rawValue});
    // The old transcript exists but was sealed for the previous order, so the review refuses it.
    EXPECT_EQ(errorIDOf([&] { review(); }), "TranscriptReviewError.inconsistentContext");
}

TEST_F(TranscriptReviewTest, HookRunsOnceAndItsErrorEndsTheRead) {
    int calls = 0;
    // The hook is called once per read.
    transcriptReview(f.package.store(), f.package.package(), [&] { ++calls; });
    EXPECT_EQ(calls, 1);
    // An error thrown from the hook reaches the caller with its own id.
    EXPECT_EQ(errorIDOf([&] {
                  transcriptReview(f.package.store(), f.package.package(),
                                   [] { throw TranscriptReviewError(TranscriptReviewError::Case::sourceUnavailable); });
              }),
              "TranscriptReviewError.sourceUnavailable");
}

// ---------------------------------------------------------------------------
// Corrections

class TranscriptReviewCorrectionTest : public ::testing::Test {
protected:
    // Saving needs a usable clean cut, as EditingNeedsAUsableCleanCut shows.
    TranscriptReviewCorrectionTest() { f.addCleanCut(); }

    // `expected` is the revision the caller believes is current. nullopt text means restoring the
    // recognized text.
    std::optional<TranscriptCorrectionRevisionID> save(const std::optional<TranscriptCorrectionRevisionID>& expected,
                                                       const std::string& utterance,
                                                       const std::optional<std::string>& text) {
        return saveTranscriptCorrection(f.package.store(), f.package.package(), f.transcript, expected,
                                        UtteranceID(utterance), text);
    }

    // utterance id -> corrected text of one stored revision.
    std::map<std::string, std::string> stored(const TranscriptCorrectionRevisionID& revision) const {
        std::map<std::string, std::string> result;
        for (auto& row : f.package.rows(
                 "SELECT utterance_id, corrected_text, original_text_snapshot FROM transcript_correction WHERE "
                 "correction_revision_id = ?",
                 {revision.rawValue})) {
            // Both lines corrected in these tests were recognized as "Hello there", so every
            // stored snapshot must hold that text.
            EXPECT_EQ(row[2], "Hello there");
            result[*row[0]] = *row[1];
        }
        return result;
    }

    // Returns "" when no row is tied to the utterance.
    std::string shownText(const std::string& utterance) const {
        for (const auto& row : transcriptReview(f.package.store(), f.package.package()).rows) {
            if (row.utteranceID == utterance) return row.text;
        }
        return "";
    }

    ReviewPackageFixture f;
};

TEST_F(TranscriptReviewCorrectionTest, EachRevisionCarriesTheFullSet) {
    // With no revision in force, the first save is made against nullopt.
    const auto first = save(std::nullopt, f.u[0], "Hello, there");
    ASSERT_TRUE(first);
    EXPECT_TRUE(isUUIDText(first->rawValue, UUIDLetters::lower));
    const auto firstRow = f.package.rows(
        "SELECT transcript_version_id, revision_number, parent_correction_revision_id, created_by, created_at, "
        "sealed_at FROM transcript_correction_revision WHERE id = ?",
        {first->rawValue});
    // Revision 1 has no parent and uses the builder's clock for both the created and sealed times.
    const std::vector<SQLiteText> expectedFirst = {f.transcript.rawValue, "1", std::nullopt, "creator",
                                                   f.package.now(), f.package.now()};
    EXPECT_EQ(firstRow.at(0), expectedFirst);
    EXPECT_EQ(stored(*first), (std::map<std::string, std::string>{{f.u[0], "Hello, there"}}));
    EXPECT_EQ(shownText(f.u[0]), "Hello, there");

    // The surrounding spaces are stored as given, not trimmed.
    const auto second = save(first, f.u[1], "  Hello there!  ");
    EXPECT_EQ(f.package.rows("SELECT revision_number, parent_correction_revision_id FROM "
                             "transcript_correction_revision WHERE id = ?",
                             {second->rawValue})
                  .at(0),
              (std::vector<SQLiteText>{"2", first->rawValue}));
    // The new revision copies u0's line forward, while the earlier revision keeps only what it
    // had.
    EXPECT_EQ(stored(*second),
              (std::map<std::string, std::string>{{f.u[0], "Hello, there"}, {f.u[1], "  Hello there!  "}}));
    EXPECT_EQ(stored(*first), (std::map<std::string, std::string>{{f.u[0], "Hello, there"}}));
    EXPECT_EQ(f.package.rows("SELECT current_correction_revision_id FROM project_state")[0][0], second->rawValue);

    // Restoring drops the line; restoring the last one still moves the pointer.
    const auto third = save(second, f.u[0], std::nullopt);
    EXPECT_EQ(stored(*third), (std::map<std::string, std::string>{{f.u[1], "  Hello there!  "}}));
    // Saving the recognized text acts as a restore. The set becomes empty, but a fourth revision
    // is still made and becomes current.
    const auto fourth = save(third, f.u[1], "Hello there");
    EXPECT_TRUE(stored(*fourth).empty());
    EXPECT_EQ(f.package.rows("SELECT current_correction_revision_id FROM project_state")[0][0], fourth->rawValue);
    EXPECT_EQ(shownText(f.u[1]), "Hello there");
}

TEST_F(TranscriptReviewCorrectionTest, SavingTheShownTextWritesNothing) {
    // Neither call changes what is shown, so neither writes anything and both return nullopt.
    EXPECT_EQ(save(std::nullopt, f.u[2], "Next part"), std::nullopt);
    EXPECT_EQ(save(std::nullopt, f.u[2], std::nullopt), std::nullopt);
    const auto first = save(std::nullopt, f.u[2], "Next part.");
    // Saving the same corrected text again returns the current revision rather than making a new
    // one.
    EXPECT_EQ(save(first, f.u[2], "Next part."), first);
    EXPECT_EQ(f.count("transcript_correction_revision"), "1");
}

TEST_F(TranscriptReviewCorrectionTest, RefusalsLeaveNothingBehind) {
    const auto first = save(std::nullopt, f.u[0], "Hello, there");
    const TranscriptCorrectionRevisionID other("not-the-current-revision");
    // The length is given so that the embedded NUL stays inside the string.
    const std::string nul("a\0b", 3);
    const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases = {
        {"no revision while one is in force", [&] { save(std::nullopt, f.u[1], "x"); }, "staleRevision"},
        {"another revision", [&] { save(other, f.u[1], "x"); }, "staleRevision"},
        {"another transcript",
         [&] {
             // A correction for a transcript other than the current one counts as stale, even with
             // the current revision id.
             saveTranscriptCorrection(f.package.store(), f.package.package(), TranscriptVersionID("old"), first,
                                      UtteranceID(f.u[1]), "x");
         },
         "staleRevision"},
        {"spaces", [&] { save(first, f.u[1], "   "); }, "invalidText"},
        {"a line break", [&] { save(first, f.u[1], "\n"); }, "invalidText"},
        {"ideographic spaces", [&] { save(first, f.u[1], "\xE3\x80\x80\xE3\x80\x80"); }, "invalidText"},
        {"a NUL", [&] { save(first, f.u[1], nul); }, "invalidText"},
        {"unknown line", [&] { save(first, "no-such-utterance", "x"); }, "invalidContext"},
    };
    for (const auto& [name, body, kase] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(errorIDOf(body), "TranscriptCorrectionError." + kase);
    }
    // After all refusals, the first revision and its single line are all that exist, and the
    // pointer has not moved.
    EXPECT_EQ(f.count("transcript_correction_revision"), "1");
    EXPECT_EQ(f.count("transcript_correction"), "1");
    EXPECT_EQ(f.package.rows("SELECT current_correction_revision_id FROM project_state")[0][0], first->rawValue);
}

TEST_F(TranscriptReviewCorrectionTest, EditingNeedsAUsableCleanCut) {
    f.package.execute("UPDATE project_state SET current_ai_clean_cut_id = NULL");
    EXPECT_EQ(errorIDOf([&] { save(std::nullopt, f.u[0], "x"); }), "TranscriptCorrectionError.editingUnavailable");
    // The refusal comes before any revision is written.
    EXPECT_EQ(f.count("transcript_correction_revision"), "0");
}

TEST_F(TranscriptReviewCorrectionTest, StaleStoredSnapshotFailsTheReview) {
    const auto first = save(std::nullopt, f.u[0], "Hello, there");
    // The stored snapshot no longer matches the recognized text "Hello there".
    f.package.execute("UPDATE transcript_correction SET original_text_snapshot = 'Hello'");
    EXPECT_EQ(errorIDOf([&] { transcriptReview(f.package.store(), f.package.package()); }),
              "TranscriptCorrectionError.invalidContext");
    // Saving is refused too, even against the current revision.
    EXPECT_EQ(errorIDOf([&] { save(first, f.u[1], "x"); }), "TranscriptCorrectionError.invalidContext");
}

TEST_F(TranscriptReviewCorrectionTest, OverlaysOfARevision) {
    const auto first = save(std::nullopt, f.u[0], "Hello, there");
    SQLiteDatabase database(f.package.package() / "state.sqlite", false, true);
    // With no revision, there are no overlays.
    EXPECT_TRUE(transcriptOverlays(database, f.transcript.rawValue, std::nullopt).empty());
    // A revision read for a transcript it does not belong to is refused.
    EXPECT_EQ(errorIDOf([&] { transcriptOverlays(database, "another-transcript", first->rawValue); }),
              "TranscriptCorrectionError.invalidContext");
    // Two rows for one utterance: the one read later wins.
    f.package.execute("INSERT INTO transcript_correction VALUES ('z-later', ?, ?, 'Hello there', 'Later', ?)",
                      {first->rawValue, f.u[0], f.package.now()});
    EXPECT_EQ(transcriptOverlays(database, f.transcript.rawValue, first->rawValue),
              (std::map<std::string, std::string>{{f.u[0], "Later"}}));
}

} // namespace
} // namespace morvane::test

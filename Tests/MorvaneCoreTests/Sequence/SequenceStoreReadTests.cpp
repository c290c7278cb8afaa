/*
 * Tests that reading a stored recording sequence gives back exactly what was written, and fails
 * when the rows break its rules. Each test imports clips through the store, changes rows behind
 * its back with raw SQL through `execute`, and then checks either the `RecordingSequence` that
 * `sequence` returns or the `RecordingSequenceError` case that `sequenceErrorOf` catches. The
 * corruption table is applied one statement per fresh package, so each failure can be traced to a
 * single change. The last test sets edge values the reader accepts and checks what they read as.
 */
#include "MorvaneCoreTests/Sequence/SequenceStoreTestSupport.h"

#include <gmock/gmock.h>

namespace morvane {
namespace {

using namespace test;
using Case = RecordingSequenceError::Case;
using ::testing::ElementsAre;

using SequenceStoreReadTests = SequenceStoreFixture;

// The fixture's package has no revision yet, so a read with no ID and a read with a made-up ID
// both report noSequence rather than an empty sequence.
TEST_F(SequenceStoreReadTests, AProjectWithoutThatRevisionHasNoSequence) {
    EXPECT_EQ(sequenceErrorOf([&] { sequence(store, package); }), Case::noSequence);
    EXPECT_EQ(sequenceErrorOf([&] { sequence(store, package, SequenceRevisionID("made-up")); }), Case::noSequence);

    // A revision of another recording session is not this project's.
    execute(
        "INSERT INTO recording_session (id, project_id, title) SELECT 'other-session', id, 'Other' FROM project;"
        "INSERT INTO sequence_revision (id, recording_session_id, revision_number, status, source_sequence_hash) "
        "VALUES ('other-revision', 'other-session', 1, 'draft', 'hash');");
    // The inserted session points at the same project row, yet the read still reports noSequence
    // for its revision.
    EXPECT_EQ(sequenceErrorOf([&] { sequence(store, package, SequenceRevisionID("other-revision")); }),
              Case::noSequence);
}

// Eleven clips with no capture or creation times all tie, so the stable order keeps them in batch
// order and clip10.mov is last; checking the last member catches ordinals that sort as text, where
// "10" would come before "2".
TEST_F(SequenceStoreReadTests, MembersComeInNumericOrdinalOrderAndWithoutALocationTheyAreLeftOut) {
    std::vector<SourceClipImport> clips;
    for (int i = 0; i < 11; ++i) clips.push_back(inspectedClip("clip" + std::to_string(i) + ".mov"));
    const auto imported = importClips(store, package, clips, std::nullopt);
    EXPECT_EQ(sequence(store, package), imported);
    EXPECT_EQ(sequence(store, package).members.back().source.originalFilename, "clip10.mov");

    // Removing the location row of the second member drops that member from the read instead of
    // failing it, and the rest keep their order.
    execute("DELETE FROM source_clip_location WHERE source_clip_id = '" + imported.members[1].source.id.rawValue + "'");
    auto expected = imported.members;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(sequence(store, package).members, expected);
}

// Each corruption of an otherwise readable package, as raw SQL.
struct Corruption {
    // Label used in the package file name and in the failure message.
    const char* name;
    // Run against every row of its table in a package that read correctly just before.
    const char* sql;
};

const Corruption kCorruptions[] = {
    {"status in capitals", "UPDATE sequence_revision SET status = 'Confirmed'"},
    {"word for a revision number", "UPDATE sequence_revision SET revision_number = 'one'"},
    {"fraction in a revision number", "UPDATE sequence_revision SET revision_number = CAST('1.0' AS BLOB)"},
    {"no hash", "UPDATE sequence_revision SET source_sequence_hash = NULL"},
    {"no file name", "UPDATE source_clip SET original_filename = NULL"},
    {"no fingerprint", "UPDATE source_clip SET source_fingerprint = NULL"},
    {"no algorithm", "UPDATE source_clip SET fingerprint_algorithm = NULL"},
    {"no import time", "UPDATE source_clip SET imported_at = NULL"},
    {"import time not a date", "UPDATE source_clip SET imported_at = 'yesterday'"},
    {"capture time not a date", "UPDATE source_clip SET original_capture_at = '2026-03-14 10:00'"},
    {"no duration", "UPDATE source_clip SET duration_us = NULL"},
    {"blank before a duration", "UPDATE source_clip SET duration_us = CAST(' 42' AS BLOB)"},
    {"fraction in a duration", "UPDATE source_clip SET duration_us = CAST('42.0' AS BLOB)"},
    {"empty duration", "UPDATE source_clip SET duration_us = ''"},
    {"duration beyond 64 bits", "UPDATE source_clip SET duration_us = CAST('9223372036854775808' AS BLOB)"},
    {"size not a number", "UPDATE source_clip SET file_size_bytes = 'big'"},
    {"zero width", "UPDATE source_clip SET width_px = '0'"},
    {"width without height", "UPDATE source_clip SET height_px = NULL"},
    {"zero frame-rate denominator", "UPDATE source_clip SET frame_rate_den = '0'"},
    {"frame-rate numerator alone", "UPDATE source_clip SET frame_rate_den = NULL"},
    {"sample rate without channels", "UPDATE source_clip SET audio_channel_count = NULL"},
    {"channels without sample rate", "UPDATE source_clip SET audio_sample_rate_hz = NULL"},
    {"bit depth without codec", "UPDATE source_clip SET video_codec = NULL"},
    {"codec without bit depth", "UPDATE source_clip SET video_bit_depth = NULL"},
    {"bit depth 7", "UPDATE source_clip SET video_bit_depth = '7'"},
    {"bit depth 17", "UPDATE source_clip SET video_bit_depth = '17'"},
    {"empty codec", "UPDATE source_clip SET video_codec = ''"},
    {"unknown availability", "UPDATE source_clip_location SET availability_status = 'Unvalidated'"},
    {"no availability", "UPDATE source_clip_location SET availability_status = NULL"},
    {"unknown membership", "UPDATE sequence_membership SET membership_status = 'included'"},
    {"fraction in a rank", "UPDATE sequence_membership SET inferred_order_rank = '1.5'"},
    {"evidence not JSON", "UPDATE sequence_membership SET ordering_evidence_json = 'batch 0'"},
    {"evidence an array", "UPDATE sequence_membership SET ordering_evidence_json = '[]'"},
    {"evidence of another rule",
     R"(UPDATE sequence_membership SET ordering_evidence_json = '{"batchIndex":0,"rule":"capture-then-creation-stable-batch-v2"}')"},
    {"evidence without batch index",
     R"(UPDATE sequence_membership SET ordering_evidence_json = '{"rule":"capture-then-creation-stable-batch-v1"}')"},
    {"evidence with a text batch index",
     R"(UPDATE sequence_membership SET ordering_evidence_json = '{"batchIndex":"0","rule":"capture-then-creation-stable-batch-v1"}')"},
    {"evidence with a fractional batch index",
     R"(UPDATE sequence_membership SET ordering_evidence_json = '{"batchIndex":0.5,"rule":"capture-then-creation-stable-batch-v1"}')"},
    {"evidence with a bad capture time",
     R"(UPDATE sequence_membership SET ordering_evidence_json = '{"batchIndex":0,"captureTimestamp":"10:00","rule":"capture-then-creation-stable-batch-v1"}')"},
    {"evidence with a bad creation time",
     R"(UPDATE sequence_membership SET ordering_evidence_json = '{"batchIndex":0,"fileCreationTimestamp":5,"rule":"capture-then-creation-stable-batch-v1"}')"},
};

TEST_F(SequenceStoreReadTests, AnyStoredValueThatBreaksTheReadRulesFailsTheWholeRead) {
    for (const auto& corruption : kCorruptions) {
        // A package per corruption, named after it, so one corruption never leaks into the next
        // case.
        const auto corrupt = folder / (std::string(corruption.name) + ".morvane");
        store.create(corrupt, "Corrupt");
        const auto imported = importClips(
            store, corrupt, {fullyMeasuredClip("A.mov", at("2026-03-14T10:00:00.000Z")), inspectedClip("B.mov")},
            std::nullopt);
        // ASSERT, not EXPECT: if the clean package does not read back, the corruption check below
        // would prove nothing.
        ASSERT_EQ(sequence(store, corrupt), imported);
        execute(corruption.sql, corrupt);
        EXPECT_EQ(sequenceErrorOf([&] { sequence(store, corrupt); }), Case::invalidStoredSequence) << corruption.name;
    }
    // The writers read the current revision with the same rules.
    const auto corrupt = folder / "status in capitals.morvane";
    // Uses the "status in capitals" package and passes its real current revision, so the writers
    // below fail on the stored status and not on staleness.
    const auto current = SequenceRevisionID(*column("SELECT current_sequence_revision_id FROM project_state", corrupt)[0]);
    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, corrupt, {inspectedClip("C.mov")}, current); }),
              Case::invalidStoredSequence);
    EXPECT_EQ(sequenceErrorOf([&] { confirmSequence(store, corrupt, current); }), Case::invalidStoredSequence);
}

TEST_F(SequenceStoreReadTests, StoredValuesThatMeetTheReadRulesReadAsTheirValues) {
    importClips(store, package, {fullyMeasuredClip("A.mov", at("2026-03-14T10:00:00.000Z"))}, std::nullopt);
    // Re-reads on each call, so every check sees the rows as last changed.
    const auto member = [&] { return sequence(store, package).members.front(); };

    // A leading plus sign is accepted in a duration stored as bytes, and 60/2 reads back reduced
    // to 30/1.
    execute("UPDATE source_clip SET duration_us = CAST('+42' AS BLOB), frame_rate_num = '60', frame_rate_den = '2'");
    EXPECT_EQ(member().source.metadata.durationUS, 42);
    EXPECT_EQ(member().source.metadata.frameRate, RationalFrameRate::make(30, 1));

    // Every optional column is nulled; 60000/1001 is already reduced, so it reads back unchanged.
    execute("UPDATE source_clip SET frame_rate_num = '60000', frame_rate_den = '1001', video_codec = NULL, "
            "video_bit_depth = NULL, width_px = NULL, height_px = NULL, audio_sample_rate_hz = NULL, "
            "audio_channel_count = NULL, file_size_bytes = NULL, original_capture_at = NULL, "
            "original_path_hint = NULL");
    const auto stripped = member().source;
    // Fields follow the order used in fullyMeasuredClip: duration, file size, dimensions, frame
    // rate, audio format, video format.
    EXPECT_EQ(stripped.metadata, (SourceClipMetadata{42, std::nullopt, std::nullopt, RationalFrameRate{60000, 1001},
                                                     std::nullopt, std::nullopt}));
    EXPECT_EQ(stripped.capturedAt, std::nullopt);
    EXPECT_EQ(stripped.originalPathHint, std::nullopt);

    // Reads back an excluded member with no rank, evidence carrying an unknown "extra" key (which
    // is tolerated), and an 'ambiguous' location with no path hint.
    execute(R"(UPDATE sequence_membership SET membership_status = 'excluded', inferred_order_rank = NULL,
               ordering_evidence_json = '{"batchIndex":7,"extra":true,"rule":"capture-then-creation-stable-batch-v1"}';
               UPDATE source_clip_location SET availability_status = 'ambiguous', local_path_hint = NULL)");
    const auto changed = member();
    EXPECT_FALSE(changed.isIncluded);
    EXPECT_EQ(changed.inferredOrderRank, std::nullopt);
    EXPECT_EQ(changed.orderingEvidence,
              (SourceOrderingEvidence{SourceOrderingEvidence::Rule::captureThenCreationStableBatchV1, 7, std::nullopt, std::nullopt}));
    EXPECT_EQ(changed.location, (SourceClipLocation{std::nullopt, SourceClipLocation::Availability::ambiguous}));

    // Unlike the malformed evidence in the corruption table, NULL evidence is valid and reads as
    // no evidence.
    execute("UPDATE sequence_membership SET ordering_evidence_json = NULL");
    EXPECT_EQ(member().orderingEvidence, std::nullopt);
}

} // namespace
} // namespace morvane

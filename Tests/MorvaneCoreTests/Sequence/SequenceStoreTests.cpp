/*
 * Tests of the writers that build recording sequences: importing clips, revising order and
 * inclusion, confirming, and the exact bytes of the sequence hash and of the ordering evidence.
 * `importClips`, `reviseSequence` and `confirmSequence` each take the revision the caller believes
 * is current. The tests show that passing any other revision fails as staleRevision, and that a
 * failed call leaves the rows as they were. Each test checks both the returned `RecordingSequence`
 * and the raw rows through the fixture's SQL helpers. Small helpers reduce a sequence to names,
 * batch indexes, ranks or IDs in a chosen order, for matcher comparisons.
 */
#include "MorvaneCoreTests/Sequence/SequenceStoreTestSupport.h"

#include <gmock/gmock.h>


namespace morvane {
namespace {

using namespace test;
using Case = RecordingSequenceError::Case;
using Status = RecordingSequence::Status;
using ::testing::ElementsAre;
using ::testing::Optional;

// The rule name that every member's evidence JSON ends with.
const char* const kRule = "capture-then-creation-stable-batch-v1";

std::vector<std::string> names(const RecordingSequence& sequence) {
    std::vector<std::string> result;
    for (const auto& member : sequence.members) result.push_back(member.source.originalFilename);
    return result;
}

std::vector<int64_t> batchIndexes(const RecordingSequence& sequence) {
    std::vector<int64_t> result;
    // `value()` throws when a member has no evidence, which fails the test instead of hiding it.
    for (const auto& member : sequence.members) result.push_back(member.orderingEvidence.value().batchIndex);
    return result;
}

std::vector<int64_t> ranks(const RecordingSequence& sequence) {
    std::vector<int64_t> result;
    // Likewise throws for a member with no rank.
    for (const auto& member : sequence.members) result.push_back(member.inferredOrderRank.value());
    return result;
}

// The result follows `order`, not the sequence; a name that matches no member adds nothing.
std::vector<SourceClipID> idsInOrder(const RecordingSequence& sequence, const std::vector<std::string>& order) {
    std::vector<SourceClipID> ids;
    for (const auto& name : order) {
        for (const auto& member : sequence.members) {
            if (member.source.originalFilename == name) ids.push_back(member.source.id);
        }
    }
    return ids;
}

using SequenceStoreImportTests = SequenceStoreFixture;

TEST_F(SequenceStoreImportTests, OrdersTheBatchByCaptureThenCreationTimeAndStoresWhatReadsBackEqual) {
    // The extra 456 microseconds lie below millisecond precision: the member reads back with a
    // capture time of exactly 10:02:00.123.
    SourceClipImport a = fullyMeasuredClip("A.mov", at("2026-03-14T10:02:00.123Z") + std::chrono::microseconds(456));
    SourceClipImport b = inspectedClip("B.mov", at("2026-03-14T10:00:00.000Z"));
    SourceClipImport c = inspectedClip("C.mov");
    // The trailing separator is dropped from both the file name and the path hint.
    c.localURL = Location::file("/media/shoot/C.mov/");
    SourceClipImport d = inspectedClip("D.mov", std::nullopt, at("2026-03-14T09:00:00.000Z"));
    // The capture time wins over an earlier creation time; equal keys keep
    // the order they were given in.
    SourceClipImport e = inspectedClip("E.mov", at("2026-03-14T10:00:00.000Z"), at("2026-03-14T08:00:00.000Z"));
    SourceClipImport f = inspectedClip("F.mov");
    // A zero file size is accepted, unlike a negative one.
    f.metadata.fileSizeBytes = 0;

    const RecordingSequence imported = importClips(store, package, {a, b, c, d, e, f}, std::nullopt);

    // Each clip's key is its capture time, or its creation time if it has none: D 09:00, B 10:00,
    // E 10:00 (its 08:00 creation time is ignored), A 10:02. B and E tie, so input order puts B
    // first. C and F have no time, so they come last in input order.
    EXPECT_THAT(names(imported), ElementsAre("D.mov", "B.mov", "E.mov", "A.mov", "C.mov", "F.mov"));
    // The batch index is each clip's position in the input, from A=0 to F=5.
    EXPECT_THAT(batchIndexes(imported), ElementsAre(3, 1, 4, 0, 2, 5));
    // The rank is the position after sorting.
    EXPECT_THAT(ranks(imported), ElementsAre(0, 1, 2, 3, 4, 5));
    EXPECT_EQ(imported.revisionNumber, 1);
    EXPECT_EQ(imported.status, Status::draft);
    EXPECT_EQ(imported.sourceSequenceHash, sequenceHash(imported.members));
    EXPECT_EQ(sequence(store, package), imported);
    EXPECT_EQ(sequence(store, package, imported.id), imported);

    const SequenceMember& memberA = imported.members[3];
    EXPECT_EQ(memberA.source.metadata, a.metadata);
    EXPECT_EQ(memberA.source.capturedAt, at("2026-03-14T10:02:00.123Z"));
    // The import time is the fixture clock, not the clip's capture or creation time.
    EXPECT_EQ(memberA.source.importedAt, *now);
    EXPECT_EQ(memberA.source.originalPathHint, "/media/shoot/A.mov");
    EXPECT_EQ(memberA.location, (SourceClipLocation{"/media/shoot/A.mov", SourceClipLocation::Availability::unvalidated}));
    EXPECT_TRUE(memberA.isIncluded);
    // A trailing separator does not hide the file name.
    EXPECT_EQ(imported.members[4].source.originalFilename, "C.mov");
    EXPECT_EQ(imported.members[4].source.originalPathHint, "/media/shoot/C.mov");

    const std::string evidenceTail = std::string("\"rule\":\"") + kRule + "\"}";
    // Evidence keys are in alphabetical order, and a time the clip lacks is left out rather than
    // written as null.
    EXPECT_THAT(column("SELECT ordering_evidence_json FROM sequence_membership ORDER BY ordinal"),
                ElementsAre("{\"batchIndex\":3,\"fileCreationTimestamp\":\"2026-03-14T09:00:00.000Z\"," + evidenceTail,
                            "{\"batchIndex\":1,\"captureTimestamp\":\"2026-03-14T10:00:00.000Z\"," + evidenceTail,
                            "{\"batchIndex\":4,\"captureTimestamp\":\"2026-03-14T10:00:00.000Z\","
                            "\"fileCreationTimestamp\":\"2026-03-14T08:00:00.000Z\"," + evidenceTail,
                            "{\"batchIndex\":0,\"captureTimestamp\":\"2026-03-14T10:02:00.123Z\"," + evidenceTail,
                            "{\"batchIndex\":2," + evidenceTail, "{\"batchIndex\":5," + evidenceTail));
    // Sorted by file name A to F, so only A, B and E have stored capture times.
    EXPECT_THAT(column("SELECT original_capture_at FROM source_clip ORDER BY original_filename"),
                ElementsAre("2026-03-14T10:02:00.123Z", "2026-03-14T10:00:00.000Z", std::nullopt, std::nullopt,
                            "2026-03-14T10:00:00.000Z", std::nullopt));
    EXPECT_EQ(text("SELECT creation_reason || '/' || created_by || '/' || source_sequence_hash FROM sequence_revision"),
              "import/system/" + imported.sourceSequenceHash);
    // One initial_import event per clip, six in all, with no previous path and no details.
    EXPECT_EQ(text("SELECT COUNT(*) FROM source_relink_event e JOIN source_clip c ON c.id = e.source_clip_id "
                   "WHERE e.action = 'initial_import' AND e.result = 'unvalidated' AND e.new_path_hint = "
                   "c.original_path_hint AND e.observed_fingerprint = c.source_fingerprint AND "
                   "e.observed_fingerprint_algorithm = 'sha256' AND e.previous_path_hint IS NULL AND "
                   "e.details_json IS NULL"),
              "6");
    // One timestamp for every row of the operation.
    EXPECT_THAT(column("SELECT imported_at FROM source_clip UNION SELECT updated_at FROM source_clip_location "
                       "UNION SELECT created_at FROM source_relink_event UNION SELECT created_at FROM sequence_revision "
                       "UNION SELECT created_at FROM sequence_membership UNION SELECT updated_at FROM project_state "
                       "UNION SELECT updated_at FROM project"),
                ElementsAre(nowText()));
    // Every generated ID of every table must be lowercase UUID text.
    for (const auto& id : column("SELECT id FROM source_clip UNION ALL SELECT id FROM sequence_revision UNION ALL "
                                 "SELECT id FROM sequence_membership UNION ALL SELECT id FROM source_relink_event")) {
        EXPECT_TRUE(test::isUUIDText(id.value(), test::UUIDLetters::lower)) << *id;
    }
}

// Sets up a confirmed revision that reorders B before A and excludes B, then fills the derived
// pointers and moves the clock before the next import.
TEST_F(SequenceStoreImportTests, AddsNewClipsAfterTheMembersOfAConfirmedRevisionAndDetachesDerivedRecords) {
    const auto first = importClips(store, package, {inspectedClip("A.mov"), inspectedClip("B.mov")}, std::nullopt);
    const auto revised = reviseSequence(store, package, first.id, idsInOrder(first, {"B.mov", "A.mov"}),
                                        {idsInOrder(first, {"B.mov"}).front()});
    confirmSequence(store, package, revised.id);
    pointDerivedRecordsSomewhere();
    advanceClock(1000);

    // The confirmed revision is the current one, so importing against it is not stale.
    const auto next = importClips(store, package, {inspectedClip("C.mov")}, revised.id);

    EXPECT_EQ(next.revisionNumber, 3);
    EXPECT_EQ(next.status, Status::draft);
    // The earlier members carry over unchanged, including B's exclusion.
    EXPECT_EQ(std::vector(next.members.begin(), next.members.begin() + 2), revised.members);
    EXPECT_THAT(names(next), ElementsAre("B.mov", "A.mov", "C.mov"));
    // The old members keep their ranks (B 1, A 0); C ranks after them at 2.
    EXPECT_THAT(ranks(next), ElementsAre(1, 0, 2));
    // C's batch index counts within its own one-clip batch, so it is 0.
    EXPECT_THAT(batchIndexes(next), ElementsAre(1, 0, 0));
    EXPECT_EQ(sequence(store, package), next);
    EXPECT_EQ(sequence(store, package, revised.id).status, Status::confirmed);
    // Only the revision that was not confirmed becomes superseded; the confirmed one keeps its
    // status.
    EXPECT_EQ(sequence(store, package, first.id).status, Status::superseded);
    // The new revision becomes current and all six derived pointers are cleared.
    EXPECT_EQ(pointers(), next.id.rawValue + " ------");
}

TEST_F(SequenceStoreImportTests, RefusesStaleOrInvalidBatchesAndStoresNothing) {
    // Sums the rows of every table the writers fill and checks that no pointer is set.
    const auto storesNothing = [&] {
        EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM source_clip) + (SELECT COUNT(*) FROM source_clip_location) + "
                       "(SELECT COUNT(*) FROM source_relink_event) + (SELECT COUNT(*) FROM sequence_revision) + "
                       "(SELECT COUNT(*) FROM sequence_membership)"),
                  "0");
        EXPECT_EQ(pointers(), "- ------");
    };
    const SourceClipImport good = inspectedClip("Good.mov", at("2026-03-14T09:00:00.000Z"));

    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {good}, SequenceRevisionID("made-up")); }),
              Case::staleRevision);
    // An empty batch with a made-up revision is reported as stale, so the revision is checked
    // before the batch's contents.
    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {}, SequenceRevisionID("made-up")); }),
              Case::staleRevision);
    // With no revision expected, an empty batch is refused as invalidImport.
    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {}, std::nullopt); }), Case::invalidImport);

    // Each faulty clip comes after a good one that was already inserted when
    // the fault is found.
    const std::vector<std::pair<std::string, std::function<void(SourceClipImport&)>>> faults{
        {"not a file URL", [](auto& clip) { clip.localURL = Location{"https", "//example.com/B.mov"}; }},
        {"empty fingerprint", [](auto& clip) { clip.fingerprint.clear(); }},
        {"empty algorithm", [](auto& clip) { clip.fingerprintAlgorithm.clear(); }},
        {"no file name", [](auto& clip) { clip.localURL = Location::file(""); }},
        {"zero duration", [](auto& clip) { clip.metadata.durationUS = 0; }},
        {"negative duration", [](auto& clip) { clip.metadata.durationUS = -1; }},
        {"negative size", [](auto& clip) { clip.metadata.fileSizeBytes = -1; }},
        {"zero width", [](auto& clip) { clip.metadata.dimensions = Dimensions{0, 1080}; }},
        {"unreduced rate", [](auto& clip) { clip.metadata.frameRate = RationalFrameRate{60, 2}; }},
        {"no channels", [](auto& clip) { clip.metadata.audioFormat = AudioFormat{48000, 0}; }},
        {"empty codec", [](auto& clip) { clip.metadata.videoFormat = VideoFormat{"", 8, {}, {}, {}}; }},
    };
    // Good.mov's 09:00 capture time sorts it ahead of the 10:00 faulty clip.
    for (const auto& [name, spoil] : faults) {
        SourceClipImport bad = inspectedClip("B.mov", at("2026-03-14T10:00:00.000Z"));
        spoil(bad);
        EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {bad, good}, std::nullopt); }),
                  Case::invalidImport)
            << name;
    }
    // Still empty after all eleven refusals, so each failed import wrote nothing.
    storesNothing();

    // Same name, so same fingerprint: a duplicate within one batch, whatever its capture time.
    const SourceClipImport again = inspectedClip("Good.mov", at("2026-03-14T11:00:00.000Z"));
    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {again, good}, std::nullopt); }),
              Case::duplicateSource);
    storesNothing();

    const auto first = importClips(store, package, {good}, std::nullopt);
    SourceClipImport renamed = inspectedClip("Elsewhere.mov");
    // Shares Good.mov's fingerprint under a new name, making it a duplicate of a clip already
    // stored.
    renamed.fingerprint = good.fingerprint;
    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {inspectedClip("New.mov"), renamed}, first.id); }),
              Case::duplicateSource);
    // New.mov, the valid clip in the refused batch, was not kept either.
    EXPECT_EQ(text("SELECT COUNT(*) FROM source_clip"), "1");
    EXPECT_EQ(sequence(store, package), first);
    // Once a revision exists, passing no revision is stale.
    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {inspectedClip("New.mov")}, std::nullopt); }),
              Case::staleRevision);

    // The same fingerprint under another algorithm is another file.
    renamed.fingerprintAlgorithm = "sha512";
    // Accepted once the algorithm differs, and added after the existing member.
    EXPECT_THAT(names(importClips(store, package, {renamed}, first.id)), ElementsAre("Good.mov", "Elsewhere.mov"));
}

using SequenceStoreRevisionTests = SequenceStoreFixture;

TEST_F(SequenceStoreRevisionTests, RevisingWritesANewDraftAndConfirmingMarksTheCurrentOne) {
    const auto first = importClips(store, package, {inspectedClip("A.mov"), inspectedClip("B.mov"), inspectedClip("C.mov")},
                                   std::nullopt);
    const auto order = [&](const std::vector<std::string>& names) { return idsInOrder(first, names); };
    pointDerivedRecordsSomewhere();
    advanceClock(1000);
    const std::string importTime = *text("SELECT updated_at FROM project");

    // The current order and inclusion write nothing.
    EXPECT_EQ(reviseSequence(store, package, first.id, order({"A.mov", "B.mov", "C.mov"}), {}), first);
    EXPECT_EQ(text("SELECT COUNT(*) FROM sequence_revision"), "1");
    EXPECT_EQ(text("SELECT updated_at FROM project"), importTime);
    EXPECT_EQ(pointers(), first.id.rawValue + " tcaksr");

    const auto second = reviseSequence(store, package, first.id, order({"C.mov", "A.mov", "B.mov"}),
                                       {order({"A.mov"}).front()});
    EXPECT_EQ(second.revisionNumber, 2);
    EXPECT_EQ(second.status, Status::draft);
    EXPECT_THAT(names(second), ElementsAre("C.mov", "A.mov", "B.mov"));
    // Moving C keeps its rank and evidence, so its member equals the one in `first`.
    EXPECT_EQ(second.members[0], first.members[2]);
    EXPECT_FALSE(second.members[1].isIncluded);
    // The rank stays at its import value, 0, even though A now sits second and is excluded.
    EXPECT_EQ(second.members[1].inferredOrderRank, 0);
    EXPECT_NE(second.sourceSequenceHash, first.sourceSequenceHash);
    EXPECT_EQ(sequence(store, package), second);
    EXPECT_EQ(sequence(store, package, first.id).status, Status::superseded);
    EXPECT_EQ(pointers(), second.id.rawValue + " ------");
    EXPECT_EQ(text("SELECT creation_reason || '/' || created_by || '/' || created_at FROM sequence_revision "
                   "WHERE revision_number = 2"),
              "creator_membership/creator/" + nowText());

    // Inclusion is set afresh, and the same content hashes the same.
    const auto third = reviseSequence(store, package, second.id, order({"A.mov", "B.mov", "C.mov"}), {});
    EXPECT_EQ(third.revisionNumber, 3);
    EXPECT_EQ(third.members, first.members);
    // The hash depends only on member content, so returning to the first layout gives the first
    // hash.
    EXPECT_EQ(third.sourceSequenceHash, first.sourceSequenceHash);

    advanceClock(1000);
    const std::string confirmTime = nowText();
    const auto confirmed = confirmSequence(store, package, third.id);
    EXPECT_EQ(confirmed.status, Status::confirmed);
    EXPECT_EQ(confirmed.members, third.members);
    EXPECT_EQ(text("SELECT confirmed_at FROM sequence_revision WHERE revision_number = 3"), confirmTime);
    // Every membership row of the confirmed revision is flagged as confirmed.
    EXPECT_THAT(column("SELECT DISTINCT order_confirmed_by_creator FROM sequence_membership "
                       "WHERE sequence_revision_id = '" + third.id.rawValue + "'"),
                ElementsAre("1"));
    EXPECT_EQ(text("SELECT updated_at FROM project_state"), confirmTime);
    EXPECT_EQ(text("SELECT updated_at FROM project"), confirmTime);
    EXPECT_EQ(pointers(), third.id.rawValue + " ------");

    // Confirming again, or revising to the same content, changes nothing.
    advanceClock(1000);
    // The clock has moved, but neither call changes a timestamp.
    EXPECT_EQ(confirmSequence(store, package, third.id), confirmed);
    EXPECT_EQ(reviseSequence(store, package, third.id, order({"A.mov", "B.mov", "C.mov"}), {}), confirmed);
    EXPECT_EQ(text("SELECT confirmed_at FROM sequence_revision WHERE revision_number = 3"), confirmTime);
    EXPECT_EQ(text("SELECT updated_at FROM project"), confirmTime);

    // A confirmed revision keeps its status when replaced.
    const auto fourth = reviseSequence(store, package, third.id, order({"A.mov", "B.mov", "C.mov"}),
                                       {order({"B.mov"}).front()});
    EXPECT_EQ(fourth.revisionNumber, 4);
    EXPECT_EQ(sequence(store, package, third.id).status, Status::confirmed);
    // Nine unconfirmed memberships: three each in revisions 1, 2 and 4. Revision 3's three rows
    // are flagged 1.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sequence_membership WHERE order_confirmed_by_creator = 0"), "9");
}

TEST_F(SequenceStoreRevisionTests, RefusesStaleRevisionsAndRequestsThatDoNotNameTheMembers) {
    const auto first = importClips(store, package, {inspectedClip("A.mov"), inspectedClip("B.mov")}, std::nullopt);
    const auto a = idsInOrder(first, {"A.mov"}).front();
    const auto b = idsInOrder(first, {"B.mov"}).front();
    const SourceClipID stranger("not-a-member");
    // From here on `first` is no longer current.
    const auto second = reviseSequence(store, package, first.id, {b, a}, {});

    EXPECT_EQ(sequenceErrorOf([&] { reviseSequence(store, package, first.id, {a, b}, {}); }), Case::staleRevision);
    EXPECT_EQ(sequenceErrorOf([&] { confirmSequence(store, package, first.id); }), Case::staleRevision);
    EXPECT_EQ(sequenceErrorOf([&] { importClips(store, package, {inspectedClip("C.mov")}, first.id); }),
              Case::staleRevision);

    // In turn: a duplicate, a missing member, an extra ID, a stranger in place of b, the exclusion
    // of a non-member, and an empty order.
    const std::vector<std::pair<std::vector<SourceClipID>, std::set<SourceClipID>>> badRequests{
        {{a, a}, {}}, {{a}, {}}, {{a, b, stranger}, {}}, {{a, stranger}, {}}, {{a, b}, {stranger}}, {{}, {}},
    };
    for (const auto& [ordered, excluded] : badRequests) {
        EXPECT_EQ(sequenceErrorOf([&] { reviseSequence(store, package, second.id, ordered, excluded); }),
                  Case::invalidMembership);
    }
    // None of the refused requests wrote a revision or changed the current one.
    EXPECT_EQ(sequence(store, package), second);
    EXPECT_EQ(text("SELECT COUNT(*) FROM sequence_revision"), "2");

    // Excluding everything is a valid revision that cannot be confirmed.
    const auto silent = reviseSequence(store, package, second.id, {a, b}, {a, b});
    EXPECT_EQ(sequenceErrorOf([&] { confirmSequence(store, package, silent.id); }), Case::noActiveClips);
    EXPECT_EQ(sequence(store, package).status, Status::draft);

    const auto audible = reviseSequence(store, package, silent.id, {a, b}, {});
    // Marks the current revision 'superseded' directly in the rows.
    execute("UPDATE sequence_revision SET status = 'superseded' WHERE id = '" + audible.id.rawValue + "'");
    // The stored status breaks the read rules, so confirming fails before any write.
    EXPECT_EQ(sequenceErrorOf([&] { confirmSequence(store, package, audible.id); }), Case::invalidStoredSequence);
    // No revision was ever confirmed in this test.
    EXPECT_EQ(text("SELECT COUNT(*) FROM sequence_revision WHERE confirmed_at IS NOT NULL"), "0");
}

TEST(SequenceStoreBytesTests, SequenceHashAndOrderingEvidenceHaveTheirExactForms) {
    // Builds a member with only the fields the hash needs, plus a file name to show that the file
    // name is ignored.
    const auto member = [](const char* id, const char* fingerprint, bool included) {
        SequenceMember result;
        result.source.id = SourceClipID(id);
        result.source.fingerprint = fingerprint;
        result.source.fingerprintAlgorithm = "sha256";
        result.source.originalFilename = "ignored.mov";
        result.isIncluded = included;
        return result;
    };
    const auto first = member("3f1c2a0e-8b7d-4c1a-9e2f-0a1b2c3d4e5f",
                              "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08", true);
    const auto second = member("b7e4f9d2-1c3a-4e5b-8f6a-7d8c9e0f1a2b",
                               "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752", false);
    // printf '%s' '[["3f1c…","active","sha256","9f86…"],["b7e4…","excluded","sha256","6030…"]]' | sha256sum
    EXPECT_EQ(sequenceHash({first, second}), "0fbcd58c276d72ebfba8eb0549c3bd4f3f2318771c5acab6c393e54d113780bf");
    // Swapping the members changes the hash, so order is part of it.
    EXPECT_EQ(sequenceHash({second, first}), "13620f31dd731500aae0bcedfb848bd45e722c26356c01500a431f2b095c49fc");
    // Even an empty sequence has a fixed hash.
    EXPECT_EQ(sequenceHash({}), "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    auto renamed = first;
    renamed.source.originalFilename = "other.mov";
    renamed.inferredOrderRank = 7;
    // Neither the file name nor the rank changes the hash.
    EXPECT_EQ(sequenceHash({renamed, second}), sequenceHash({first, second}));

    const SourceOrderingEvidence evidence{SourceOrderingEvidence::Rule::captureThenCreationStableBatchV1, 2,
                                          at("2026-01-31T12:34:56.789Z"), std::nullopt};
    const std::string json =
        R"({"batchIndex":2,"captureTimestamp":"2026-01-31T12:34:56.789Z","rule":"capture-then-creation-stable-batch-v1"})";
    EXPECT_EQ(encodeOrderingEvidence(evidence), json);
    // Decoding the encoded form gives back the same evidence.
    EXPECT_THAT(decodeOrderingEvidence(json), Optional(evidence));
    // No stored JSON decodes to no evidence rather than an error.
    EXPECT_EQ(decodeOrderingEvidence(std::nullopt), std::nullopt);
}

} // namespace
} // namespace morvane

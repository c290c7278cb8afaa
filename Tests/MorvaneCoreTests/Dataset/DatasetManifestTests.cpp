/*
 * Tests freezing evaluation manifests in the dataset registry. freezeEvaluation takes an ordered
 * list of held-out items and a candidate reference, validates both, and stores a numbered
 * manifest. Each of its entries pins the item's consent and latest annotation. The fixture helpers
 * build items in known states before freezing. manifest and readScoredAnnotation read the result
 * back and must refuse when stored rows are damaged or consent has been withdrawn or replaced.
 * Several tests query or alter the SQLite tables directly through rows and execute to check what
 * was or was not written.
 */
#include "DatasetTestSupport.h"

#include "MorvaneCore/Dataset/DatasetRegistry+Annotations.h"
#include "MorvaneCore/Dataset/DatasetRegistry+Manifests.h"
#include "MorvaneCore/Dataset/DatasetRegistry+Withdrawal.h"

#include <gmock/gmock.h>

namespace morvane {
namespace {

using namespace test;
using Case = DatasetRegistryError::Case;
using Purpose = DatasetPurpose;

class DatasetManifest : public DatasetRegistryFixture {
protected:
    // A held-out item with a verified label whose creator intent is confirmed.
    DatasetItemID labelled(const std::string& source, const std::string& label = "label") {
        // The creator name is built from the source, so each labelled call with a new source gives
        // a new creator.
        const auto id = item("creator-" + source, source);
        const auto feedback = submitFeedback(registry(), heldOut(id), Purpose::evaluation, "feedback");
        // A verified resolution with creator intent confirmed (true) is the combination that makes
        // an entry scored.
        reviewFeedback(registry(), feedback.artifactID, Purpose::evaluation, "reviewer", DatasetLabelCategory::aiError,
                       DatasetLabelResolution::verified, true, label);
        return id;
    }
    // A held-out item with a ready recording and no label.
    DatasetItemID heldOutItem(int n) {
        const auto id = item("creator-" + std::to_string(n), "clip-" + std::to_string(n));
        heldOut(id);
        return id;
    }
};

TEST_F(DatasetManifest, FreezesEntriesInOrderWithVersionsAcrossCandidates) {
    std::vector<DatasetItemID> items;
    // Builds 11 items, numbered 0 to 10.
    for (int i = 0; i < 11; ++i) items.push_back(heldOutItem(i));
    // Reversed so that entry order must follow the given list, not the order the items were
    // created in.
    std::reverse(items.begin(), items.end());
    const auto first = freezeEvaluation(registry(), items, "candidate-a");
    // Versions count across all manifests, not per candidate, so candidate-b's first manifest is
    // version 2.
    const auto second = freezeEvaluation(registry(), {items[3]}, "candidate-b");
    EXPECT_EQ(first.version, 1);
    EXPECT_EQ(second.version, 2);
    EXPECT_EQ(first.candidateReference, "candidate-a");
    ASSERT_EQ(first.entries.size(), 11u);
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(first.entries[i].itemID, items[i]) << i;
    EXPECT_EQ(manifest(registry(), first.id), first);
    // After the reverse, items[0] is heldOutItem(10), so the first entry carries clip-10 and
    // creator-10.
    EXPECT_EQ(first.entries[0].sourceIdentity, "clip-10");
    EXPECT_EQ(first.entries[0].creatorIdentity, "creator-10");
    // Ordinals start at 0: the last of 11 entries is stored with ordinal "10".
    EXPECT_EQ(rows("SELECT ordinal FROM dataset_manifest_entry WHERE manifest_id = '" + first.id.text() +
                   "' ORDER BY ordinal")
                  .back()[0],
              "10");
    // Row 1 in version order is the second manifest; its created_at is stored as the
    // ProjectDateCodec string of the returned createdAt.
    EXPECT_EQ(rows("SELECT version, created_at FROM dataset_manifest ORDER BY version")[1],
              (std::vector<SQLiteText>{"2", ProjectDateCodec::string(second.createdAt)}));
}

TEST_F(DatasetManifest, RefusesBadListsBeforeOpeningTheDatabase) {
    const auto id = heldOutItem(0);
    // With the database file moved aside, any call that reaches the database fails, so
    // invalidInput below shows that the list is checked first.
    std::filesystem::rename(registryFolder() / "registry.sqlite", registryFolder() / "aside.sqlite");
    // An empty list, a repeated item, and a candidate reference containing a space are each
    // refused.
    EXPECT_EQ(registryErrorOf([&] { freezeEvaluation(registry(), {}, "candidate"); }), Case::invalidInput);
    EXPECT_EQ(registryErrorOf([&] { freezeEvaluation(registry(), {id, id}, "candidate"); }), Case::invalidInput);
    EXPECT_EQ(registryErrorOf([&] { freezeEvaluation(registry(), {id}, "candidate one"); }), Case::invalidInput);
}

TEST_F(DatasetManifest, RefusesItemsThatAreNotHeldOutAndReady) {
    const auto good = heldOutItem(0);
    const auto development = item("dev", "dev-clip", {Purpose::evaluation, Purpose::improvement});
    // Admitted for evaluation into the development split, so it is not a held-out item.
    ingest(registry(), development, Purpose::evaluation, DatasetSplit::development, [] { return std::string("x"); });
    // Never passed through heldOut, so it has no held-out admission.
    const auto unadmitted = item("nobody", "nothing");
    const auto derivedOnly = heldOutItem(1);
    const auto root = *DatasetArtifactID::parse(
        *rows("SELECT id FROM dataset_artifact WHERE item_id = '" + derivedOnly.text() + "'")[0][0]);
    // After a derived artifact is made, the root is set back to pending, so no usable root
    // recording remains.
    derive(registry(), root, Purpose::evaluation, [] { return std::string("proxy"); });
    execute("UPDATE dataset_artifact SET state = 'pending' WHERE id = '" + root.text() + "'");
    // Registered with no consent granted.
    const auto withoutConsent = registerItem(registry(), "creator-x", "clip-x");

    const std::pair<DatasetItemID, Case> cases[] = {
        {development, Case::purposeDenied},
        {unadmitted, Case::purposeDenied},
        {derivedOnly, Case::artifactUnavailable},
        {withoutConsent, Case::consentRequired},
    };
    for (const auto& [bad, expected] : cases) {
        // Each bad item is paired with a good one, so one bad entry must refuse the whole list.
        EXPECT_EQ(registryErrorOf([&] { freezeEvaluation(registry(), {good, bad}, "candidate"); }), expected);
    }
    // Failed freezes used no version and left no rows.
    EXPECT_TRUE(rows("SELECT * FROM dataset_manifest_entry").empty());
    EXPECT_EQ(freezeEvaluation(registry(), {good}, "candidate").version, 1);
}

TEST_F(DatasetManifest, PinsTheLatestAnnotationAndReadsOnlyScoredLabels) {
    const auto scored = labelled("clip-a", "the label");
    const auto bare = heldOutItem(1);
    const auto unreviewed = item("creator-u", "clip-u");
    submitFeedback(registry(), heldOut(unreviewed), Purpose::evaluation, "feedback");
    const auto unresolved = item("creator-r", "clip-r");
    const auto feedback = submitFeedback(registry(), heldOut(unresolved), Purpose::evaluation, "feedback");
    reviewFeedback(registry(), feedback.artifactID, Purpose::evaluation, "reviewer", DatasetLabelCategory::aiError,
                   DatasetLabelResolution::unresolved, true, "undecided");

    const auto frozen = freezeEvaluation(registry(), {scored, bare, unreviewed, unresolved}, "candidate");
    EXPECT_TRUE(frozen.entries[0].isScored());
    // labelled stores feedback as revision 1 and the review as revision 2; the manifest pins the
    // later one.
    EXPECT_EQ(frozen.entries[0].annotation->revision, 2);
    // An item with no feedback at all has no annotation to pin.
    EXPECT_FALSE(frozen.entries[1].annotation);
    EXPECT_EQ(frozen.entries[2].annotation->state, DatasetLabelState::unreviewed);
    EXPECT_EQ(frozen.entries[3].annotation->state, DatasetLabelState::unresolved);

    EXPECT_EQ(readScoredAnnotation(registry(), frozen.id, scored), "the label");
    // Anything short of a verified, intent-confirmed label is refused as unreviewedLabel.
    for (const auto& unscored : {bare, unreviewed, unresolved}) {
        EXPECT_EQ(registryErrorOf([&] { readScoredAnnotation(registry(), frozen.id, unscored); }),
                  Case::unreviewedLabel);
    }
    const auto outside = heldOutItem(9);
    // An item outside the manifest is notFound, even though it is held out and ready.
    EXPECT_EQ(registryErrorOf([&] { readScoredAnnotation(registry(), frozen.id, outside); }), Case::notFound);
    const auto unknown = *DatasetManifestID::parse("F0000000-0000-4000-8000-000000000000");
    EXPECT_EQ(registryErrorOf([&] { manifest(registry(), unknown); }), Case::notFound);
}

TEST_F(DatasetManifest, WithdrawnOrReplacedConsentMakesTheManifestUnreadable) {
    const auto kept = labelled("clip-a");
    const auto withdrawn = labelled("clip-b");
    const auto frozen = freezeEvaluation(registry(), {kept, withdrawn}, "candidate");
    const auto other = freezeEvaluation(registry(), {kept}, "candidate");

    // Gives kept's consent a new id, so it no longer matches the consent id pinned in other.
    execute("UPDATE dataset_consent SET id = 'a0000000-0000-4000-8000-000000000000' WHERE item_id = '" +
            kept.text() + "'");
    EXPECT_EQ(registryErrorOf([&] { manifest(registry(), other.id); }), Case::consentRequired);
    // Restoring the pinned id makes other readable again, so the check compares the stored id with
    // the pinned one.
    execute("UPDATE dataset_consent SET id = '" + frozen.entries[0].consentID.text() + "' WHERE item_id = '" +
            kept.text() + "'");
    EXPECT_EQ(manifest(registry(), other.id), other);

    // Withdrawing one item makes the whole of frozen unreadable, even through kept's label, while
    // other, which lacks that item, stays readable.
    withdraw(registry(), withdrawn, Purpose::evaluation);
    EXPECT_EQ(registryErrorOf([&] { manifest(registry(), frozen.id); }), Case::revoked);
    EXPECT_EQ(registryErrorOf([&] { readScoredAnnotation(registry(), frozen.id, kept); }), Case::revoked);
    EXPECT_EQ(manifest(registry(), other.id), other);
}

TEST_F(DatasetManifest, RefusesDamagedStoredManifests) {
    const auto frozen = freezeEvaluation(registry(), {heldOutItem(0)}, "candidate");
    // A time without milliseconds is refused.
    execute("UPDATE dataset_manifest SET created_at = '2026-01-31T12:34:56Z'");
    EXPECT_EQ(registryErrorOf([&] { manifest(registry(), frozen.id); }), Case::invalidRegistry);
    // Restores the millisecond time and damages only the version, so each step tests one field.
    execute("UPDATE dataset_manifest SET created_at = '2026-01-31T12:34:56.789Z', version = 'two'");
    EXPECT_EQ(registryErrorOf([&] { manifest(registry(), frozen.id); }), Case::invalidRegistry);
    // Restores the version and removes the candidate reference.
    execute("UPDATE dataset_manifest SET version = 1, candidate_reference = NULL");
    EXPECT_EQ(registryErrorOf([&] { manifest(registry(), frozen.id); }), Case::invalidRegistry);
}

TEST_F(DatasetManifest, SameCallsOnFreshRegistriesGiveIdenticalRows) {
    const auto build = [](const std::filesystem::path& at) {
        auto files = std::make_shared<ScriptedStorage>(at / "artifacts");
        // Each build gets its own folder and storage, plus a fresh steppingClock and numberedIDs,
        // so the two runs must agree in every stored value.
        DatasetRegistry registry(at, files, steppingClock(), numberedIDs());
        std::vector<DatasetItemID> items;
        for (const char* source : {"clip-1", "clip-2", "clip-3"}) {
            const auto id = registerItem(registry, "creator", source);
            grantConsent(registry, id, Purpose::evaluation, "form");
            const auto root = ingest(registry, id, Purpose::evaluation, DatasetSplit::heldOut,
                                     [] { return std::string("recording"); });
            submitFeedback(registry, root, Purpose::evaluation, "feedback");
            items.push_back(id);
        }
        const auto frozen = freezeEvaluation(registry, items, "candidate");
        SQLiteDatabase database(registry.databasePath(), false, true);
        auto dump = database.textRows("SELECT * FROM dataset_manifest");
        for (auto& row : database.textRows("SELECT * FROM dataset_manifest_entry ORDER BY ordinal")) {
            dump.push_back(std::move(row));
        }
        return std::make_pair(frozen, dump);
    };
    const auto [firstManifest, firstRows] = build(folder / "one");
    const auto [secondManifest, secondRows] = build(folder / "two");
    EXPECT_EQ(firstManifest, secondManifest);
    EXPECT_EQ(firstRows, secondRows);
    // One manifest row plus three entry rows.
    EXPECT_EQ(firstRows.size(), 4u);
}

} // namespace
} // namespace morvane

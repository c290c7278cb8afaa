/*
 * Checks withdrawing consent for one dataset purpose. Every artifact of the item under that
 * purpose is removed from storage, its row marked deleted and a deletion event recorded, while the
 * consent is revoked. Removals refused by the scripted storage are recorded per artifact and
 * finished by a later retry or a second withdrawal. Both the returned status and the history kept
 * in the database are compared. Refusals cover items without consent, unknown items and consent
 * that is no longer revoked.
 */
#include "DatasetTestSupport.h"

#include "MorvaneCore/Dataset/DatasetRegistry+Withdrawal.h"
#include "MorvaneCore/Foundation/FileSystem.h"

#include <gmock/gmock.h>

namespace morvane {
namespace {

using namespace test;
using ::testing::ElementsAre;
using Case = DatasetRegistryError::Case;
using Purpose = DatasetPurpose;
using State = DatasetDeletionState;

// Builds an expected status entry; successful entries leave the code empty.
DatasetDeletionRecord record(const DatasetArtifactID& id, State state, std::optional<std::string> code = {}) {
    return DatasetDeletionRecord{id, state, std::move(code)};
}

class DatasetWithdrawal : public DatasetRegistryFixture {
protected:
    // Matches the folder the fixture gives ScriptedStorage, with one file per artifact named by
    // its id text.
    std::filesystem::path file(const DatasetArtifactID& id) const { return registryFolder() / "artifacts" / id.text(); }
    // Builds a chain: the held-out root, one artifact derived from it and one derived from that.
    // They are returned in creation order, which the numbered ids make their text order as well.
    std::vector<DatasetArtifactID> rootAndTwoDerived(const DatasetItemID& id) {
        const auto root = heldOut(id);
        const auto first = derive(registry(), root, Purpose::evaluation, [] { return std::string("a"); });
        const auto second = derive(registry(), first, Purpose::evaluation, [] { return std::string("b"); });
        return {root, first, second};
    }
};

TEST_F(DatasetWithdrawal, DeletesEveryArtifactOfThePurpose) {
    const auto id = item("creator", "clip", {Purpose::evaluation, Purpose::improvement});
    const auto artifacts = rootAndTwoDerived(id);
    const auto status = withdraw(registry(), id, Purpose::evaluation);
    // The status lists the chain root first. Each entry is complete because no removal was
    // refused.
    EXPECT_THAT(status, ElementsAre(record(artifacts[0], State::complete), record(artifacts[1], State::complete),
                                    record(artifacts[2], State::complete)));
    // With one attempt per artifact, the history holds exactly the same three entries as the
    // status.
    EXPECT_EQ(deletionHistory(registry(), id, Purpose::evaluation), status);
    for (const auto& artifact : artifacts) EXPECT_FALSE(somethingExists(file(artifact))) << artifact.text();
    EXPECT_EQ(rows("SELECT DISTINCT state FROM dataset_artifact"), (std::vector<std::vector<SQLiteText>>{{"deleted"}}));
    // Rows stay: ids, states and times.
    EXPECT_EQ(rows("SELECT * FROM dataset_deletion_event").size(), 3u);
    EXPECT_TRUE(consent(registry(), id, Purpose::evaluation)->isRevoked);
    // Revocation is per purpose, so the improvement consent stays granted.
    EXPECT_FALSE(consent(registry(), id, Purpose::improvement)->isRevoked);
}

TEST_F(DatasetWithdrawal, AFailedRemovalIsRecordedAndRetried) {
    const auto id = item("creator", "clip");
    const auto artifacts = rootAndTwoDerived(id);
    storage->failRemovals.insert(artifacts[1]);
    const auto status = withdraw(registry(), id, Purpose::evaluation);
    // A refused removal does not stop the rest; both neighbours still complete.
    EXPECT_THAT(status, ElementsAre(record(artifacts[0], State::complete),
                                    record(artifacts[1], State::failed, "storage_deletion_failed"),
                                    record(artifacts[2], State::complete)));
    EXPECT_TRUE(somethingExists(file(artifacts[1])));
    // The refused artifact's row stays ready rather than turning deleted.
    EXPECT_EQ(rows("SELECT state FROM dataset_artifact WHERE id = '" + artifacts[1].text() + "'")[0][0], "ready");

    storage->failRemovals.clear();
    // The retry reports the latest state of every artifact, including those already complete.
    EXPECT_THAT(retryDeletion(registry(), id, Purpose::evaluation),
                ElementsAre(record(artifacts[0], State::complete), record(artifacts[1], State::complete),
                            record(artifacts[2], State::complete)));
    EXPECT_FALSE(somethingExists(file(artifacts[1])));
    // History only grows. The failed attempt stays, and the retry's success for the middle
    // artifact is appended last, giving four entries.
    EXPECT_THAT(deletionHistory(registry(), id, Purpose::evaluation),
                ElementsAre(record(artifacts[0], State::complete),
                            record(artifacts[1], State::failed, "storage_deletion_failed"),
                            record(artifacts[2], State::complete), record(artifacts[1], State::complete)));

    // Nothing left to do: the same status, nothing written.
    const auto events = rows("SELECT * FROM dataset_deletion_event");
    retryDeletion(registry(), id, Purpose::evaluation);
    EXPECT_EQ(rows("SELECT * FROM dataset_deletion_event"), events);
}

TEST_F(DatasetWithdrawal, ASecondWithdrawalKeepsTheFirstRevocation) {
    const auto id = item("creator", "clip");
    const auto root = heldOut(id);
    storage->failRemovals.insert(root);
    withdraw(registry(), id, Purpose::evaluation);
    const auto revokedAt = rows("SELECT revoked_at FROM dataset_consent");
    const auto queuedAt = rows("SELECT updated_at FROM dataset_deletion");
    storage->failRemovals.clear();
    // A second withdrawal also finishes the removal that was refused the first time.
    EXPECT_THAT(withdraw(registry(), id, Purpose::evaluation), ElementsAre(record(root, State::complete)));
    // The revocation time is kept even though the clock has moved on.
    EXPECT_EQ(rows("SELECT revoked_at FROM dataset_consent"), revokedAt);
    // The artifact is still queued once, with its row updated in place. Because the clock steps 1
    // ms per reading, updated_at must differ.
    EXPECT_EQ(rows("SELECT artifact_id FROM dataset_deletion").size(), 1u);
    EXPECT_NE(rows("SELECT updated_at FROM dataset_deletion"), queuedAt);
}

TEST_F(DatasetWithdrawal, RemovesPartialBytesOfPendingArtifacts) {
    const auto id = item("creator", "clip");
    // The byte source throws, so ingest fails after creating the artifact's row; the next line
    // reads it back as the only artifact.
    EXPECT_THROW(ingest(registry(), id, Purpose::evaluation, DatasetSplit::heldOut,
                        []() -> std::string { throw std::runtime_error("interrupted"); }),
                 std::runtime_error);
    const auto pending = *DatasetArtifactID::parse(*rows("SELECT id FROM dataset_artifact")[0][0]);
    // Puts bytes where the interrupted ingest would have left them.
    writeFile(file(pending), "partial");
    EXPECT_THAT(withdraw(registry(), id, Purpose::evaluation), ElementsAre(record(pending, State::complete)));
    EXPECT_FALSE(somethingExists(file(pending)));
}

TEST_F(DatasetWithdrawal, Refusals) {
    const auto never = registerItem(registry(), "creator", "clip");
    // Withdrawing with no consent granted is refused before anything is queued.
    EXPECT_EQ(registryErrorOf([&] { withdraw(registry(), never, Purpose::evaluation); }), Case::consentRequired);
    EXPECT_TRUE(rows("SELECT * FROM dataset_deletion").empty());

    const auto empty = item("creator", "clip-2");
    // Consent but no artifacts gives an empty status rather than an error.
    EXPECT_TRUE(withdraw(registry(), empty, Purpose::evaluation).empty());

    // No item is registered under this id.
    const auto unknown = *DatasetItemID::parse("F0000000-0000-4000-8000-000000000000");
    EXPECT_EQ(registryErrorOf([&] { deletionStatus(registry(), unknown, Purpose::evaluation); }), Case::notFound);
    EXPECT_EQ(registryErrorOf([&] { deletionHistory(registry(), unknown, Purpose::evaluation); }), Case::notFound);

    // Deletion proceeds only while the consent stays revoked.
    const auto id = item("creator", "clip-3");
    const auto root = heldOut(id);
    storage->failRemovals.insert(root);
    withdraw(registry(), id, Purpose::evaluation);
    storage->failRemovals.clear();
    // Clears the revocation directly in the database. The retry then refuses and leaves the file
    // in place.
    execute("UPDATE dataset_consent SET revoked_at = NULL");
    EXPECT_EQ(registryErrorOf([&] { retryDeletion(registry(), id, Purpose::evaluation); }), Case::purposeDenied);
    EXPECT_TRUE(somethingExists(file(root)));
}

} // namespace
} // namespace morvane

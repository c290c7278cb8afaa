/*
 * Withdraws an item's consent for a purpose and deletes the stored bytes of its artifacts, keeping
 * a current status and a history of attempts. In one transaction, withdraw revokes the consent and
 * queues every artifact of the item and purpose. It then hands over to retryDeletion, which runs
 * attemptDeletion once for each queued artifact not yet complete. attemptDeletion asks the storage
 * to remove the bytes, updates the status row, appends an event and, on success, marks the
 * artifact deleted. deletionStatus and deletionHistory read the two tables through
 * deletionRecords.
 */
#include "MorvaneCore/Dataset/DatasetRegistry+Withdrawal.h"

#include <string>

namespace morvane {

namespace {

using Case = DatasetRegistryError::Case;

std::string purposeText(DatasetPurpose purpose) { return std::string(datasetPurposeRawValues.text(purpose)); }

// State and artifact id must parse or the row is invalidRegistry; the error code is passed on as
// stored.
DatasetDeletionRecord deletionRecord(const SQLiteTextRow& row) {
    const auto stateText = row["state"];
    const auto state = stateText ? datasetDeletionStateRawValues.value(*stateText) : std::nullopt;
    if (!state) throw DatasetRegistryError(Case::invalidRegistry);
    const auto artifactText = row["artifact_id"];
    const auto artifact = artifactText ? DatasetArtifactID::parse(*artifactText) : std::nullopt;
    if (!artifact) throw DatasetRegistryError(Case::invalidRegistry);
    return DatasetDeletionRecord{*artifact, *state, row["error_code"]};
}

std::vector<DatasetDeletionRecord> deletionRecords(const DatasetRegistry& registry, const DatasetItemID& item,
                                                   DatasetPurpose purpose, const char* query) {
    return registry.transaction([&](SQLiteDatabase& db) {
        // Checked first so an unknown item is notFound rather than an empty list. Each query binds
        // item, then purpose.
        DatasetRegistry::itemRow(item, db);
        std::vector<DatasetDeletionRecord> records;
        for (const auto& row : db.namedTextRows(query, {item.text(), purposeText(purpose)})) {
            records.push_back(deletionRecord(row));
        }
        return records;
    });
}

void attemptDeletion(const DatasetRegistry& registry, const DatasetItemID& item, DatasetPurpose purpose,
                     const DatasetArtifactID& artifact) {
    registry.transaction([&](SQLiteDatabase& db) {
        // Deletion proceeds only while the consent stays revoked.
        const auto consent = DatasetRegistry::consentRow(item, purpose, db);
        // A missing consent, or one that is not revoked, is purposeDenied; the exception also ends
        // the caller's retry loop.
        if (!consent || !(*consent)["revoked_at"]) throw DatasetRegistryError(Case::purposeDenied);
        const SQLiteText state =
            db.textRow("SELECT state FROM dataset_deletion WHERE artifact_id = ?", {artifact.text()}, 1)[0];
        // A completed deletion is not asked of the storage again and gets no new event.
        if (state == "complete") return;
        SQLiteText errorCode;
        try {
            // Any exception from the storage is caught, so a failed removal still commits its
            // status and event.
            registry.storage().remove(artifact);
        } catch (...) {
            // The storage's own error is not recorded; the status shows the
            // failure and a retry asks the storage again.
            errorCode = datasetStorageDeletionFailed;
        }
        const std::string outcome = errorCode ? "failed" : "complete";
        const std::string now = registry.nowText();
        // Status row and event share one outcome and timestamp. The status keeps only the latest
        // attempt, while the events keep all of them.
        db.execute("UPDATE dataset_deletion SET state = ?, error_code = ?, updated_at = ? WHERE artifact_id = ?",
                   {outcome, errorCode, now, artifact.text()});
        db.execute("INSERT INTO dataset_deletion_event(artifact_id, state, error_code, occurred_at) "
                   "VALUES (?, ?, ?, ?)",
                   {artifact.text(), outcome, errorCode, now});
        // Only a successful removal marks the artifact deleted. After a failure the artifact keeps
        // its state, but authorization still refuses it because the consent is revoked.
        if (!errorCode) db.execute("UPDATE dataset_artifact SET state = 'deleted' WHERE id = ?", {artifact.text()});
    });
}

} // namespace

std::vector<DatasetDeletionRecord> withdraw(const DatasetRegistry& registry, const DatasetItemID& item,
                                            DatasetPurpose purpose) {
    registry.transaction([&](SQLiteDatabase& db) {
        if (!DatasetRegistry::consentRow(item, purpose, db)) throw DatasetRegistryError(Case::consentRequired);
        const std::string now = registry.nowText();
        // COALESCE keeps the first revocation time when withdraw runs again.
        db.execute("UPDATE dataset_consent SET revoked_at = COALESCE(revoked_at, ?)\n"
                   "WHERE item_id = ? AND purpose = ?",
                   {now, item.text(), purposeText(purpose)});
        // OR IGNORE leaves artifacts queued by an earlier withdraw with their recorded state. New
        // ones enter as pending, with no error code and the current time.
        db.execute("INSERT OR IGNORE INTO dataset_deletion\n"
                   "SELECT id, 'pending', NULL, ? FROM dataset_artifact WHERE item_id = ? AND purpose = ?",
                   {now, item.text(), purposeText(purpose)});
    });
    // Runs after the revocation commits, so each attempt sees the consent as revoked.
    return retryDeletion(registry, item, purpose);
}

std::vector<DatasetDeletionRecord> retryDeletion(const DatasetRegistry& registry, const DatasetItemID& item,
                                                 DatasetPurpose purpose) {
    // Works from a status snapshot taken before any attempt, then reads the status again so the
    // result shows the outcomes.
    for (const auto& record : deletionStatus(registry, item, purpose)) {
        if (record.state != DatasetDeletionState::complete) attemptDeletion(registry, item, purpose, record.artifactID);
    }
    return deletionStatus(registry, item, purpose);
}

std::vector<DatasetDeletionRecord> deletionStatus(const DatasetRegistry& registry, const DatasetItemID& item,
                                                  DatasetPurpose purpose) {
    // The join limits rows to artifacts of this item and purpose.
    return deletionRecords(registry, item, purpose,
                           "SELECT d.* FROM dataset_deletion d JOIN dataset_artifact a ON a.id = d.artifact_id\n"
                           "WHERE a.item_id = ? AND a.purpose = ? ORDER BY d.artifact_id");
}

std::vector<DatasetDeletionRecord> deletionHistory(const DatasetRegistry& registry, const DatasetItemID& item,
                                                   DatasetPurpose purpose) {
    return deletionRecords(registry, item, purpose,
                           "SELECT d.* FROM dataset_deletion_event d JOIN dataset_artifact a ON a.id = d.artifact_id\n"
                           "WHERE a.item_id = ? AND a.purpose = ? ORDER BY d.ordinal");
}

} // namespace morvane

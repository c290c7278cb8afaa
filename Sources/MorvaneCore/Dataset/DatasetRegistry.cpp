/*
 * Opens the dataset registry's SQLite database and guards every record operation with consent
 * checks. The constructor resolves a directory, defaults the storage to files inside it and calls
 * open. open creates the schema on an empty database, and on every open it requires version 1 and
 * a matching storage identity. The static helpers look up item, consent and artifact rows and
 * authorize use by purpose; the other dataset files call them inside their own transactions.
 * ingest and derive each use two transactions: one inserts a pending artifact row, and the next
 * authorizes again, obtains the content, writes it to storage and marks the row ready.
 */
#include "MorvaneCore/Dataset/DatasetRegistry.h"

#include "MorvaneCore/Dataset/DatasetFileStorage.h"
#include "MorvaneCore/Foundation/TextComparison.h"

namespace morvane {

namespace {

using Case = DatasetRegistryError::Case;

std::string purposeText(DatasetPurpose purpose) { return std::string(datasetPurposeRawValues.text(purpose)); }

// Gives the first row of the query, or nothing when there is none; any further rows are ignored.
std::optional<SQLiteTextRow> firstRow(SQLiteDatabase& db, const std::string& sql, const SQLiteBindings& bindings) {
    auto rows = db.namedTextRows(sql, bindings);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

} // namespace

DatasetRegistry::DatasetRegistry(const std::filesystem::path& at, std::shared_ptr<DatasetArtifactStorage> storage)
    : DatasetRegistry(at, std::move(storage), systemNow, randomUUIDBytes) {}

// storage_ must be set before open(), which reads its identity. A null storage means file storage
// in the artifacts folder beside the database file.
DatasetRegistry::DatasetRegistry(const std::filesystem::path& at, std::shared_ptr<DatasetArtifactStorage> storage,
                                 Clock clock, IDSource ids, MigrationSource schemaSource)
    : clock_(std::move(clock)), ids_(std::move(ids)) {
    const std::filesystem::path directory = std::filesystem::weakly_canonical(std::filesystem::absolute(at));
    std::filesystem::create_directories(directory);
    databasePath_ = directory / databaseFileName;
    storage_ = storage ? std::move(storage) : std::make_shared<DatasetFileStorage>(directory / artifactsFolderName);
    open(schemaSource);
}

void DatasetRegistry::open(const MigrationSource& schemaSource) const {
    SQLiteDatabase db(databasePath_, /*create=*/true, /*readOnly=*/false);
    // BEGIN IMMEDIATE takes the write lock before the version is read, so two openers cannot both
    // find version 0 and both create the schema.
    ProjectPackageStore::runInTransaction(db, "BEGIN IMMEDIATE", /*commit=*/true, [&] {
        const SQLiteText version = db.textRow("PRAGMA user_version", {}, 1).at(0);
        // Version 0 with tables present is some other database, and it is refused rather than
        // overwritten. Without a schema script nothing is created.
        if (version == "0") {
            if (!db.textRows("SELECT name FROM sqlite_master WHERE type = 'table'").empty()) {
                throw DatasetRegistryError(Case::invalidRegistry);
            }
            const auto script = schemaSource ? schemaSource(schemaScriptName) : std::nullopt;
            if (!script) throw DatasetRegistryError(Case::invalidRegistry);
            db.executeScript(*script);
            // The storage identity is recorded once, at creation.
            db.execute("INSERT INTO dataset_registry VALUES (1, ?)", {storage_->storageIdentity()});
        } else if (version != "1") {
            throw DatasetRegistryError(Case::unsupportedVersion);
        }
        const SQLiteText identity =
            db.textRow("SELECT storage_identity FROM dataset_registry WHERE singleton = 1", {}, 1).at(0);
        // Checked on every open, including the one that just created the database.
        if (!identity || *identity != storage_->storageIdentity()) throw DatasetRegistryError(Case::storageMismatch);
    });
}

void DatasetRegistry::validateReference(std::string_view text) {
    if (!TextComparison::isValidReference(text)) throw DatasetRegistryError(Case::invalidInput);
}

// Returns the consent id text. A missing consent is consentRequired and a revoked one is revoked.
// The item itself is not looked up apart from its consent row.
std::string DatasetRegistry::authorize(const DatasetItemID& item, DatasetPurpose purpose, SQLiteDatabase& db) {
    const auto row = consentRow(item, purpose, db);
    if (!row) throw DatasetRegistryError(Case::consentRequired);
    if ((*row)["revoked_at"]) throw DatasetRegistryError(Case::revoked);
    auto id = (*row)["id"];
    if (!id) throw DatasetRegistryError(Case::invalidRegistry);
    return *id;
}

// Checks run in this order: an unknown artifact is notFound, another purpose is purposeDenied,
// then consent, then state. So a pending or deleted artifact of a consented item is
// artifactUnavailable, while one whose consent is revoked reports revoked.
SQLiteTextRow DatasetRegistry::authorizedArtifact(const DatasetArtifactID& artifact, DatasetPurpose purpose,
                                                  SQLiteDatabase& db) {
    SQLiteTextRow row = artifactRow(artifact, db);
    if (row["purpose"] != purposeText(purpose)) throw DatasetRegistryError(Case::purposeDenied);
    const auto itemText = row["item_id"];
    const auto item = itemText ? DatasetItemID::parse(*itemText) : std::nullopt;
    if (!item) throw DatasetRegistryError(Case::invalidRegistry);
    authorize(*item, purpose, db);
    if (row["state"] != "ready") throw DatasetRegistryError(Case::artifactUnavailable);
    return row;
}

SQLiteTextRow DatasetRegistry::itemRow(const DatasetItemID& item, SQLiteDatabase& db) {
    auto row = firstRow(db, "SELECT * FROM dataset_item WHERE id = ?", {item.text()});
    if (!row) throw DatasetRegistryError(Case::notFound);
    return std::move(*row);
}

std::optional<SQLiteTextRow> DatasetRegistry::consentRow(const DatasetItemID& item, DatasetPurpose purpose,
                                                         SQLiteDatabase& db) {
    // Only the first consent row for the item and purpose is used.
    return firstRow(db, "SELECT * FROM dataset_consent WHERE item_id = ? AND purpose = ?",
                    {item.text(), purposeText(purpose)});
}

SQLiteTextRow DatasetRegistry::artifactRow(const DatasetArtifactID& artifact, SQLiteDatabase& db) {
    auto row = firstRow(db, "SELECT * FROM dataset_artifact WHERE id = ?", {artifact.text()});
    if (!row) throw DatasetRegistryError(Case::notFound);
    return std::move(*row);
}

// Source identity is unique across all items, whatever the creator: a second registration of the
// same source is duplicateSource.
DatasetItemID registerItem(const DatasetRegistry& registry, const std::string& creatorIdentity,
                           const std::string& sourceIdentity) {
    DatasetRegistry::validateReference(creatorIdentity);
    DatasetRegistry::validateReference(sourceIdentity);
    const auto item = registry.newIdentifier<DatasetItemKind>();
    registry.transaction([&](SQLiteDatabase& db) {
        if (!db.textRows("SELECT id FROM dataset_item WHERE source_identity = ?", {sourceIdentity}).empty()) {
            throw DatasetRegistryError(Case::duplicateSource);
        }
        db.execute("INSERT INTO dataset_item VALUES (?, ?, ?)", {item.text(), creatorIdentity, sourceIdentity});
    });
    return item;
}

// Granting is idempotent: an existing, unrevoked consent is returned unchanged, and the new
// evidence reference and fresh id go unused. A revoked consent cannot be granted again, because
// its row stays and yields revoked.
DatasetConsentID grantConsent(const DatasetRegistry& registry, const DatasetItemID& item, DatasetPurpose purpose,
                              const std::string& evidenceReference) {
    DatasetRegistry::validateReference(evidenceReference);
    const auto fresh = registry.newIdentifier<DatasetConsentKind>();
    return registry.transaction([&](SQLiteDatabase& db) {
        DatasetRegistry::itemRow(item, db);
        if (const auto existing = DatasetRegistry::consentRow(item, purpose, db)) {
            if ((*existing)["revoked_at"]) throw DatasetRegistryError(Case::revoked);
            const auto idText = (*existing)["id"];
            const auto id = idText ? DatasetConsentID::parse(*idText) : std::nullopt;
            if (!id) throw DatasetRegistryError(Case::invalidRegistry);
            return *id;
        }
        db.execute("INSERT INTO dataset_consent VALUES (?, ?, ?, ?, ?, NULL)",
                   {fresh.text(), item.text(), purposeText(purpose), evidenceReference, registry.nowText()});
        return fresh;
    });
}

// An unknown item is notFound; an item without a consent for the purpose gives nothing.
std::optional<DatasetConsent> consent(const DatasetRegistry& registry, const DatasetItemID& item,
                                      DatasetPurpose purpose) {
    return registry.transaction([&](SQLiteDatabase& db) -> std::optional<DatasetConsent> {
        DatasetRegistry::itemRow(item, db);
        const auto row = DatasetRegistry::consentRow(item, purpose, db);
        if (!row) return std::nullopt;
        const auto idText = (*row)["id"];
        const auto id = idText ? DatasetConsentID::parse(*idText) : std::nullopt;
        const auto evidence = (*row)["evidence_reference"];
        if (!id || !evidence) throw DatasetRegistryError(Case::invalidRegistry);
        return DatasetConsent{*id, *evidence, (*row)["revoked_at"].has_value()};
    });
}

DatasetArtifactID ingest(const DatasetRegistry& registry, const DatasetItemID& item, DatasetPurpose purpose,
                         DatasetSplit split, const DatasetContent& content) {
    const auto artifact = registry.newIdentifier<DatasetArtifactKind>();
    const std::string purposeName = purposeText(purpose);
    const std::string splitName(datasetSplitRawValues.text(split));
    // Development material always needs the improvement consent as well.
    const auto authorizeAll = [&](SQLiteDatabase& db) {
        // (evaluation, heldOut) needs the evaluation consent. (evaluation, development) needs both
        // evaluation and improvement consent, and (improvement, development) needs improvement
        // consent. (improvement, heldOut) is purposeDenied. The returned id is always the consent
        // of the requested purpose.
        std::string consentID = DatasetRegistry::authorize(item, purpose, db);
        if (split == DatasetSplit::heldOut && purpose == DatasetPurpose::improvement) {
            throw DatasetRegistryError(Case::purposeDenied);
        }
        if (split == DatasetSplit::development) DatasetRegistry::authorize(item, DatasetPurpose::improvement, db);
        return consentID;
    };
    registry.transaction([&](SQLiteDatabase& db) {
        const SQLiteTextRow itemRow = DatasetRegistry::itemRow(item, db);
        const std::string consentID = authorizeAll(db);
        const auto creator = itemRow["creator_identity"];
        if (!creator) throw DatasetRegistryError(Case::invalidRegistry);
        // All items of one creator must share one split across every purpose. If any of them is
        // admitted to development, a heldOut ingest for another is splitConflict, and the reverse.
        const auto conflicts = db.textRows("SELECT a.item_id FROM dataset_admission a JOIN dataset_item i ON i.id = a.item_id\n"
                                           "WHERE i.creator_identity = ? AND a.split != ?",
                                           {*creator, splitName});
        if (!conflicts.empty()) throw DatasetRegistryError(Case::splitConflict);
        // OR IGNORE turns a duplicate admission that the table rejects into a no-op, so more
        // material for an admitted item only adds an artifact.
        db.execute("INSERT OR IGNORE INTO dataset_admission VALUES (?, ?, ?, ?)",
                   {item.text(), purposeName, splitName, consentID});
        // A root artifact: no parent, and pending until its bytes are written.
        db.execute("INSERT INTO dataset_artifact VALUES (?, ?, ?, NULL, 'pending')",
                   {artifact.text(), item.text(), purposeName});
    });
    registry.transaction([&](SQLiteDatabase& db) {
        // Consent is checked again because it may have been withdrawn between the transactions.
        // The content callback runs only after that check. If the callback or the write throws,
        // the row stays pending and later reads report artifactUnavailable.
        authorizeAll(db);
        const std::string bytes = content();
        registry.storage().write(bytes, artifact);
        db.execute("UPDATE dataset_artifact SET state = 'ready' WHERE id = ?", {artifact.text()});
    });
    return artifact;
}

DatasetArtifactID derive(const DatasetRegistry& registry, const DatasetArtifactID& parent, DatasetPurpose purpose,
                         const DatasetContent& content) {
    const auto artifact = registry.newIdentifier<DatasetArtifactKind>();
    registry.transaction([&](SQLiteDatabase& db) {
        // The parent must be authorized and ready. The child takes the parent's item and the given
        // purpose, and records the parent id.
        const SQLiteTextRow parentRow = DatasetRegistry::authorizedArtifact(parent, purpose, db);
        db.execute("INSERT INTO dataset_artifact VALUES (?, ?, ?, ?, 'pending')",
                   {artifact.text(), parentRow["item_id"], purposeText(purpose), parent.text()});
    });
    registry.transaction([&](SQLiteDatabase& db) {
        // Checked again for the same reason as in ingest; a failure here also leaves the child
        // pending.
        DatasetRegistry::authorizedArtifact(parent, purpose, db);
        const std::string bytes = content();
        registry.storage().write(bytes, artifact);
        db.execute("UPDATE dataset_artifact SET state = 'ready' WHERE id = ?", {artifact.text()});
    });
    return artifact;
}

// Refuses an artifact that is an annotation artifact of a held-out item, or descends from one;
// such bytes are reachable only through a frozen manifest. A held-out root artifact stays readable
// as long as no annotation names it.
std::string read(const DatasetRegistry& registry, const DatasetArtifactID& artifact, DatasetPurpose purpose) {
    return registry.transaction([&](SQLiteDatabase& db) {
        DatasetRegistry::authorizedArtifact(artifact, purpose, db);
        // UNION rather than UNION ALL: a damaged parent cycle ends instead of
        // looping.
        const auto heldOutLabels = db.textRows(
            "WITH RECURSIVE lineage(id, parent_id) AS (\n"
            "  SELECT id, parent_id FROM dataset_artifact WHERE id = ?\n"
            "  UNION\n"
            "  SELECT a.id, a.parent_id FROM dataset_artifact a JOIN lineage l ON a.id = l.parent_id\n"
            ")\n"
            "SELECT n.artifact_id FROM dataset_annotation n\n"
            "JOIN dataset_admission m ON m.item_id = n.item_id AND m.purpose = n.purpose\n"
            "WHERE n.artifact_id IN (SELECT id FROM lineage) AND m.split = 'heldOut'\n"
            "LIMIT 1",
            {artifact.text()});
        // A row here means the artifact or one of its ancestors, following parent links up to the
        // root, is named by an annotation whose item is admitted heldOut for that annotation's
        // purpose.
        if (!heldOutLabels.empty()) throw DatasetRegistryError(Case::frozenManifestRequired);
        return registry.storage().read(artifact);
    });
}

} // namespace morvane

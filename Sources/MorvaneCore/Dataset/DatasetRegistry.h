#pragma once

#include "MorvaneCore/Dataset/DatasetModels.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Package/MigrationSource.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// A registry of creators' material held under per-purpose consent: one
// SQLite database ("registry.sqlite") and an artifact storage for the bytes.
//
// The value holds no connection. Every operation (the free functions in this
// header and in "DatasetRegistry+<Area>.h", each taking the registry first)
// opens its own connection and runs each of its transactions inside
// "BEGIN IMMEDIATE" ... "COMMIT", reads included, rolling back on any error.
// Operations block the calling thread; SQLite's write lock (busy time-out
// 5 s) serialises them across threads and processes.
class DatasetRegistry {
public:
    // New record identifiers; tests inject a fixed sequence.
    using IDSource = std::function<UUIDBytes()>;

    static constexpr const char* databaseFileName = "registry.sqlite";
    static constexpr const char* artifactsFolderName = "artifacts";
    static constexpr const char* schemaScriptName = "dataset_0001";

    // Opens the registry in the folder `at` (symbolic links in its path
    // resolved), creating the folder, the database and, when no storage is
    // given, the file storage in "artifacts". A new database records the
    // storage's identity; a later opening with another identity fails with
    // `storageMismatch`.
    explicit DatasetRegistry(const std::filesystem::path& at,
                             std::shared_ptr<DatasetArtifactStorage> storage = nullptr);
    DatasetRegistry(const std::filesystem::path& at, std::shared_ptr<DatasetArtifactStorage> storage, Clock clock,
                    IDSource ids, MigrationSource schemaSource = embeddedMigrationSource());

    const std::filesystem::path& databasePath() const { return databasePath_; }
    DatasetArtifactStorage& storage() const { return *storage_; }

    // The current time in the stored text form.
    std::string nowText() const { return ProjectDateCodec::string(clock_()); }
    template <class Kind>
    DatasetIdentifier<Kind> newIdentifier() const {
        return DatasetIdentifier<Kind>(ids_());
    }

    // One transaction on a new read-write connection (never creating the
    // database): `body(db)` between "BEGIN IMMEDIATE" and "COMMIT".
    template <class Body>
    auto transaction(Body&& body) const {
        SQLiteDatabase database(databasePath_, /*create=*/false, /*readOnly=*/false);
        return ProjectPackageStore::runInTransaction(database, "BEGIN IMMEDIATE", /*commit=*/true,
                                                     [&] { return body(database); });
    }

    // The reference rule for every identity and reference a caller gives:
    // not empty, at most 256 user-perceived characters, no white space and
    // nothing below U+0020. Throws `invalidInput`.
    static void validateReference(std::string_view text);

    // Checks and row readers run inside a caller's transaction.
    // The item's unrevoked consent for the purpose; returns its id as stored.
    static std::string authorize(const DatasetItemID& item, DatasetPurpose purpose, SQLiteDatabase& db);
    // The artifact's row when it is held for the purpose under an unrevoked
    // consent and is ready.
    static SQLiteTextRow authorizedArtifact(const DatasetArtifactID& artifact, DatasetPurpose purpose,
                                            SQLiteDatabase& db);
    static SQLiteTextRow itemRow(const DatasetItemID& item, SQLiteDatabase& db);
    static std::optional<SQLiteTextRow> consentRow(const DatasetItemID& item, DatasetPurpose purpose,
                                                   SQLiteDatabase& db);
    static SQLiteTextRow artifactRow(const DatasetArtifactID& artifact, SQLiteDatabase& db);

private:
    void open(const MigrationSource& schemaSource) const;

    std::filesystem::path databasePath_;
    std::shared_ptr<DatasetArtifactStorage> storage_;
    Clock clock_;
    IDSource ids_;
};

// The bytes of an ingested or derived artifact, produced while the registry
// holds its write lock. It must not call the registry (that waits for the
// lock and fails after the busy time-out).
using DatasetContent = std::function<std::string()>;

DatasetItemID registerItem(const DatasetRegistry& registry, const std::string& creatorIdentity,
                           const std::string& sourceIdentity);
// Records the consent, or returns the standing one unchanged. A revoked
// consent cannot be granted again.
DatasetConsentID grantConsent(const DatasetRegistry& registry, const DatasetItemID& item, DatasetPurpose purpose,
                              const std::string& evidenceReference);
std::optional<DatasetConsent> consent(const DatasetRegistry& registry, const DatasetItemID& item,
                                      DatasetPurpose purpose);
// Admits the item to the split and stores the content as a root artifact, in
// two transactions: the first writes the admission and a "pending" artifact,
// the second re-checks consent, calls `content` and writes the bytes.
DatasetArtifactID ingest(const DatasetRegistry& registry, const DatasetItemID& item, DatasetPurpose purpose,
                         DatasetSplit split, const DatasetContent& content);
// Stores the content as an artifact derived from a ready one, in two
// transactions like `ingest`.
DatasetArtifactID derive(const DatasetRegistry& registry, const DatasetArtifactID& parent, DatasetPurpose purpose,
                         const DatasetContent& content);
// The bytes of an artifact. Label material of a held-out item (and what is
// derived from it) is readable only through a frozen manifest.
std::string read(const DatasetRegistry& registry, const DatasetArtifactID& artifact, DatasetPurpose purpose);

} // namespace morvane

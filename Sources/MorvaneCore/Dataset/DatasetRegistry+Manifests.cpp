/*
 * Freezes chosen evaluation items into a numbered manifest and reads it back under current
 * consent. freezeEvaluation validates the list. In one transaction it then inserts the manifest
 * row and one entry per item in list order. Each entry holds the item's evaluation consent id and
 * the artifact of its newest evaluation annotation, and the result is reloaded through
 * loadManifest. loadManifest authorizes every entry again and rebuilds creator, source and
 * annotation from the current rows. readScoredAnnotation is the route to held-out label bytes: it
 * loads the whole manifest, requires a scored entry and reads storage directly.
 */
#include "MorvaneCore/Dataset/DatasetRegistry+Manifests.h"

#include "MorvaneCore/Dataset/DatasetRegistry+Annotations.h"
#include "MorvaneCore/Foundation/Numbers.h"

#include <set>

namespace morvane {

namespace {

using Case = DatasetRegistryError::Case;

} // namespace

FrozenEvaluationManifest freezeEvaluation(const DatasetRegistry& registry, const std::vector<DatasetItemID>& items,
                                          const std::string& candidateReference) {
    DatasetRegistry::validateReference(candidateReference);
    // An empty list or a repeated item is invalidInput. For [A, B, A] the set holds two ids
    // against three entries.
    if (items.empty()) throw DatasetRegistryError(Case::invalidInput);
    if (std::set<DatasetItemID>(items.begin(), items.end()).size() != items.size()) {
        throw DatasetRegistryError(Case::invalidInput);
    }
    return registry.transaction([&](SQLiteDatabase& db) {
        const auto id = registry.newIdentifier<DatasetManifestKind>();
        // There is one counter for all manifests: with versions 1 to 4 stored, this one becomes 5
        // whatever its candidate.
        const SQLiteText version = db.textRow("SELECT COALESCE(MAX(version), 0) + 1 FROM dataset_manifest", {}, 1)[0];
        db.execute("INSERT INTO dataset_manifest VALUES (?, ?, ?, ?)",
                   {id.text(), version, candidateReference, registry.nowText()});
        for (size_t position = 0; position < items.size(); ++position) {
            const DatasetItemID& item = items[position];
            // Throws consentRequired without an evaluation consent and revoked once that consent
            // is withdrawn. The returned id is what the entry pins.
            const std::string consentID = DatasetRegistry::authorize(item, DatasetPurpose::evaluation, db);
            const auto admission =
                db.textRows("SELECT split FROM dataset_admission WHERE item_id = ? AND purpose = 'evaluation'",
                            {item.text()});
            // The item must be admitted for evaluation into the heldOut split. Development
            // material, or an item with no admission at all, is purposeDenied.
            if (admission.empty() || admission.front().empty() || admission.front()[0] != "heldOut") {
                throw DatasetRegistryError(Case::purposeDenied);
            }
            // A ready root artifact: one ingested, not derived.
            if (db.textRows("SELECT id FROM dataset_artifact WHERE item_id = ? AND purpose = 'evaluation' AND "
                            "state = 'ready' AND parent_id IS NULL",
                            {item.text()})
                    .empty()) {
                throw DatasetRegistryError(Case::artifactUnavailable);
            }
            // The newest annotation of any state is pinned, so an unreviewed one can be frozen;
            // isScored decides later whether it counts.
            const auto latest = db.textRows("SELECT artifact_id FROM dataset_annotation WHERE item_id = ? AND "
                                            "purpose = 'evaluation' ORDER BY revision DESC LIMIT 1",
                                            {item.text()});
            // An item with no evaluation annotation gets an empty annotation column, which
            // loadManifest reads as an entry without one.
            const SQLiteText annotation = latest.empty() || latest.front().empty() ? SQLiteText() : latest.front()[0];
            // The list position is stored as the ordinal that loadManifest sorts by.
            db.execute("INSERT INTO dataset_manifest_entry VALUES (?, ?, ?, ?, ?)",
                       {id.text(), item.text(), decimalText(static_cast<int64_t>(position)), consentID, annotation});
        }
        return loadManifest(id, db);
    });
}

// An unknown manifest id is notFound; any stored field that fails to parse is invalidRegistry.
FrozenEvaluationManifest loadManifest(const DatasetManifestID& id, SQLiteDatabase& db) {
    const auto invalid = [] { return DatasetRegistryError(Case::invalidRegistry); };
    const auto manifestRows = db.namedTextRows("SELECT * FROM dataset_manifest WHERE id = ?", {id.text()});
    if (manifestRows.empty()) throw DatasetRegistryError(Case::notFound);
    const SQLiteTextRow& manifestRow = manifestRows.front();
    const auto versionText = manifestRow["version"];
    const auto version = versionText ? parseInt64(*versionText) : std::nullopt;
    if (!version) throw invalid();
    const auto createdText = manifestRow["created_at"];
    const auto createdAt = createdText ? ProjectDateCodec::date(*createdText) : std::nullopt;
    if (!createdAt) throw invalid();

    std::vector<FrozenDatasetEntry> entries;
    for (const auto& row : db.namedTextRows(
             "SELECT * FROM dataset_manifest_entry WHERE manifest_id = ? ORDER BY ordinal", {id.text()})) {
        const auto itemText = row["item_id"];
        const auto item = itemText ? DatasetItemID::parse(*itemText) : std::nullopt;
        if (!item) throw invalid();
        // authorize throws first if the consent was revoked or removed. The comparison then
        // catches a current consent whose id differs from the frozen one.
        const std::string currentConsent = DatasetRegistry::authorize(*item, DatasetPurpose::evaluation, db);
        const auto frozenConsent = row["consent_id"];
        if (frozenConsent != currentConsent) throw DatasetRegistryError(Case::consentRequired);
        const SQLiteTextRow itemRow = DatasetRegistry::itemRow(*item, db);
        std::optional<DatasetAnnotationRevision> annotation;
        // If the entry names an annotation row that no longer exists, this fails with a SQLite
        // error, not a registry error.
        if (const auto annotationID = row["annotation_id"]) {
            const auto annotationRows =
                db.namedTextRows("SELECT * FROM dataset_annotation WHERE artifact_id = ?", {*annotationID});
            if (annotationRows.empty()) throw SQLiteDatabaseError("Expected one SQLite row");
            annotation = annotationRevision(annotationRows.front());
        }
        const auto creator = itemRow["creator_identity"];
        const auto source = itemRow["source_identity"];
        if (!creator || !source) throw invalid();
        const auto consentID = DatasetConsentID::parse(*frozenConsent);
        if (!consentID) throw invalid();
        entries.push_back(FrozenDatasetEntry{*item, *creator, *source, *consentID, std::move(annotation)});
    }
    const auto candidate = manifestRow["candidate_reference"];
    if (!candidate) throw invalid();
    return FrozenEvaluationManifest{id, *version, *candidate, *createdAt, std::move(entries)};
}

FrozenEvaluationManifest manifest(const DatasetRegistry& registry, const DatasetManifestID& id) {
    return registry.transaction([&](SQLiteDatabase& db) { return loadManifest(id, db); });
}

std::string readScoredAnnotation(const DatasetRegistry& registry, const DatasetManifestID& manifestID,
                                 const DatasetItemID& item) {
    return registry.transaction([&](SQLiteDatabase& db) {
        // Loading the whole manifest means a withdrawn consent on any entry blocks reading every
        // item of it.
        const FrozenEvaluationManifest frozen = loadManifest(manifestID, db);
        const FrozenDatasetEntry* entry = nullptr;
        for (const auto& candidate : frozen.entries) {
            if (candidate.itemID == item) {
                entry = &candidate;
                break;
            }
        }
        if (!entry) throw DatasetRegistryError(Case::notFound);
        // Only a verified, creator-confirmed label passes. isScored also guarantees the annotation
        // is present for the lines below.
        if (!entry->isScored()) throw DatasetRegistryError(Case::unreviewedLabel);
        // The label artifact must still be ready under evaluation consent, so a deleted one is
        // artifactUnavailable. The bytes come from storage directly because read() refuses
        // artifacts whose lineage carries a held-out label.
        DatasetRegistry::authorizedArtifact(entry->annotation->artifactID, DatasetPurpose::evaluation, db);
        return registry.storage().read(entry->annotation->artifactID);
    });
}

} // namespace morvane

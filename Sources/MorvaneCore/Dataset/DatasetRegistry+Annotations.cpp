/*
 * Appends annotation revisions for dataset artifacts and reads them back. submitFeedback and
 * reviewFeedback first store their text through derive as a new child of the given artifact.
 * recordAnnotation then authorizes that child and inserts a row numbered one past the item's
 * highest revision for the purpose. The derive step and the insert run in separate transactions.
 * annotations lists an item's rows, and annotationRevision turns each stored row back into a
 * DatasetAnnotationRevision; the manifest code uses it too.
 */
#include "MorvaneCore/Dataset/DatasetRegistry+Annotations.h"

#include "MorvaneCore/Foundation/Numbers.h"

namespace morvane {

namespace {

using Case = DatasetRegistryError::Case;

// Revisions count per item and purpose, not per artifact: with revisions 1 and 2 stored for an
// item's evaluation annotations, the next is 3 whichever artifact it names. The returned revision
// is built from the arguments, not read back.
DatasetAnnotationRevision recordAnnotation(const DatasetRegistry& registry, const DatasetArtifactID& artifact,
                                           DatasetPurpose purpose, DatasetLabelState state,
                                           std::optional<DatasetLabelCategory> category,
                                           std::optional<std::string> reviewer, bool confirmed) {
    const std::string purposeName(datasetPurposeRawValues.text(purpose));
    return registry.transaction([&](SQLiteDatabase& db) {
        // Throws unless the artifact exists, has this purpose, is ready, and belongs to an item
        // whose consent for the purpose is present and unrevoked; its row supplies the item.
        const SQLiteTextRow row = DatasetRegistry::authorizedArtifact(artifact, purpose, db);
        const auto item = row["item_id"];
        if (!item) throw DatasetRegistryError(Case::invalidRegistry);
        // COALESCE makes the first revision 1 when the item has no annotation for the purpose yet.
        const SQLiteText next = db.textRow(
            "SELECT COALESCE(MAX(revision), 0) + 1 FROM dataset_annotation WHERE item_id = ? AND purpose = ?",
            {*item, purposeName}, 1)[0];
        const auto revision = next ? parseInt64(*next) : std::nullopt;
        if (!revision) throw DatasetRegistryError(Case::invalidRegistry);
        // Column order: artifact, item, purpose, revision, state, category, reviewer,
        // confirmation. The flag is written as "1" or "0", and annotationRevision reads it back by
        // comparing with "1".
        db.execute("INSERT INTO dataset_annotation VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {artifact.text(), *item, purposeName, *next, std::string(datasetLabelStateRawValues.text(state)),
                    category ? SQLiteText(std::string(datasetLabelCategoryRawValues.text(*category)))
                             : SQLiteText(),
                    reviewer, confirmed ? "1" : "0"});
        return DatasetAnnotationRevision{artifact, *revision, state, category, reviewer, confirmed};
    });
}

} // namespace

// The annotation names the new feedback artifact, not the one the feedback is about. It has no
// category or reviewer, so it is never scored.
DatasetAnnotationRevision submitFeedback(const DatasetRegistry& registry, const DatasetArtifactID& artifact,
                                         DatasetPurpose purpose, const std::string& content) {
    const auto feedback = derive(registry, artifact, purpose, [&] { return content; });
    return recordAnnotation(registry, feedback, purpose, DatasetLabelState::unreviewed, std::nullopt, std::nullopt,
                            false);
}

DatasetAnnotationRevision reviewFeedback(const DatasetRegistry& registry, const DatasetArtifactID& artifact,
                                         DatasetPurpose purpose, const std::string& reviewerReference,
                                         DatasetLabelCategory category, DatasetLabelResolution resolution,
                                         bool creatorIntentConfirmed, const std::string& annotation) {
    DatasetRegistry::validateReference(reviewerReference);
    // An unresolved review may carry either confirmation value; only a verified one needs it.
    if (resolution == DatasetLabelResolution::verified && !creatorIntentConfirmed) {
        throw DatasetRegistryError(Case::invalidInput);
    }
    // This check runs before derive, so reviewing an artifact that has no annotation stores no
    // bytes. The lookup matches the artifact id only, not the purpose.
    registry.transaction([&](SQLiteDatabase& db) {
        DatasetRegistry::authorizedArtifact(artifact, purpose, db);
        // Only what already carries an annotation (submitted feedback or an
        // earlier review) can be reviewed.
        if (db.textRows("SELECT artifact_id FROM dataset_annotation WHERE artifact_id = ?", {artifact.text()})
                .empty()) {
            throw DatasetRegistryError(Case::invalidInput);
        }
    });
    // The review becomes a child of the reviewed artifact, so repeated reviews lengthen the
    // lineage that read() searches for held-out labels.
    const auto review = derive(registry, artifact, purpose, [&] { return annotation; });
    const DatasetLabelState state = resolution == DatasetLabelResolution::verified ? DatasetLabelState::verified
                                                                                   : DatasetLabelState::unresolved;
    return recordAnnotation(registry, review, purpose, state, category, reviewerReference, creatorIntentConfirmed);
}

std::vector<DatasetAnnotationRevision> annotations(const DatasetRegistry& registry, const DatasetItemID& item,
                                                   DatasetPurpose purpose) {
    return registry.transaction([&](SQLiteDatabase& db) {
        // Authorizes through the consent row only: an item without a consent for the purpose fails
        // with consentRequired.
        DatasetRegistry::authorize(item, purpose, db);
        std::vector<DatasetAnnotationRevision> result;
        for (const auto& row :
             db.namedTextRows("SELECT * FROM dataset_annotation WHERE item_id = ? AND purpose = ? ORDER BY revision",
                              {item.text(), std::string(datasetPurposeRawValues.text(purpose))})) {
            result.push_back(annotationRevision(row));
        }
        return result;
    });
}

// Revision, state and artifact id must parse, or the row is invalidRegistry. A missing or
// unrecognised category gives no category rather than an error. A confirmation value other than
// "1", including a missing one, reads as false.
DatasetAnnotationRevision annotationRevision(const SQLiteTextRow& row) {
    const auto invalid = [] { return DatasetRegistryError(Case::invalidRegistry); };
    const auto revisionText = row["revision"];
    const auto revision = revisionText ? parseInt64(*revisionText) : std::nullopt;
    if (!revision) throw invalid();
    const auto stateText = row["state"];
    const auto state = stateText ? datasetLabelStateRawValues.value(*stateText) : std::nullopt;
    if (!state) throw invalid();
    const auto artifactText = row["artifact_id"];
    const auto artifact = artifactText ? DatasetArtifactID::parse(*artifactText) : std::nullopt;
    if (!artifact) throw invalid();
    const auto categoryText = row["category"];
    return DatasetAnnotationRevision{
        *artifact,
        *revision,
        *state,
        categoryText ? datasetLabelCategoryRawValues.value(*categoryText) : std::nullopt,
        row["reviewer_reference"],
        row["creator_intent_confirmed"] == "1",
    };
}

} // namespace morvane

#pragma once

#include "MorvaneCore/Dataset/DatasetRegistry.h"

#include <string>
#include <vector>

namespace morvane {

// Stores feedback about an artifact as a new artifact derived from it and
// records it as an unreviewed annotation.
DatasetAnnotationRevision submitFeedback(const DatasetRegistry& registry, const DatasetArtifactID& artifact,
                                         DatasetPurpose purpose, const std::string& content);

// Stores a reviewer's judgement of an annotated artifact as a new derived
// artifact and records it as a verified or unresolved annotation. Verified
// requires the creator's intent to be confirmed.
DatasetAnnotationRevision reviewFeedback(const DatasetRegistry& registry, const DatasetArtifactID& artifact,
                                         DatasetPurpose purpose, const std::string& reviewerReference,
                                         DatasetLabelCategory category, DatasetLabelResolution resolution,
                                         bool creatorIntentConfirmed, const std::string& annotation);

// Every annotation revision of the item for the purpose, oldest first.
std::vector<DatasetAnnotationRevision> annotations(const DatasetRegistry& registry, const DatasetItemID& item,
                                                   DatasetPurpose purpose);

// One stored annotation row as a revision; a malformed row is `invalidRegistry`.
DatasetAnnotationRevision annotationRevision(const SQLiteTextRow& row);

} // namespace morvane

#pragma once

#include "MorvaneCore/Dataset/DatasetRegistry.h"

#include <string>
#include <vector>

namespace morvane {

// Freezes held-out, evaluation-consented items with a ready root artifact into
// a new manifest for the candidate, each entry pinned to the item's current
// evaluation consent and latest evaluation annotation. Versions count up
// across all candidates; a failed freeze leaves nothing and uses no version.
FrozenEvaluationManifest freezeEvaluation(const DatasetRegistry& registry, const std::vector<DatasetItemID>& items,
                                          const std::string& candidateReference);

// Reads a manifest back. Every entry's consent is checked again, so material
// whose consent was withdrawn or replaced is no longer readable through it.
FrozenEvaluationManifest manifest(const DatasetRegistry& registry, const DatasetManifestID& id);
// The same read inside a transaction the caller runs on `db`.
FrozenEvaluationManifest loadManifest(const DatasetManifestID& id, SQLiteDatabase& db);

// The bytes of the scored label of one item of a manifest.
std::string readScoredAnnotation(const DatasetRegistry& registry, const DatasetManifestID& manifest,
                                 const DatasetItemID& item);

} // namespace morvane

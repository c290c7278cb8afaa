#pragma once

#include "MorvaneCore/Dataset/DatasetRegistry.h"

#include <vector>

namespace morvane {

// The one error code of a deletion: the storage failed to remove the bytes.
inline constexpr const char* datasetStorageDeletionFailed = "storage_deletion_failed";

// Revokes the item's consent for the purpose (keeping the first revocation
// time), queues every artifact of the item for the purpose for deletion and
// attempts the deletions. A storage that fails to remove bytes is recorded as
// "failed", not thrown. Returns the status after the attempts.
std::vector<DatasetDeletionRecord> withdraw(const DatasetRegistry& registry, const DatasetItemID& item,
                                            DatasetPurpose purpose);
// Attempts every queued deletion that is not complete, each in its own
// transaction, while the consent stays revoked.
std::vector<DatasetDeletionRecord> retryDeletion(const DatasetRegistry& registry, const DatasetItemID& item,
                                                 DatasetPurpose purpose);
// The current deletion state of each queued artifact, by artifact id text.
std::vector<DatasetDeletionRecord> deletionStatus(const DatasetRegistry& registry, const DatasetItemID& item,
                                                  DatasetPurpose purpose);
// Every deletion attempt, in the order they were made.
std::vector<DatasetDeletionRecord> deletionHistory(const DatasetRegistry& registry, const DatasetItemID& item,
                                                   DatasetPurpose purpose);

} // namespace morvane

#pragma once

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Location.h"
#include "MorvaneCore/Package/ProjectPackageStore.h"
#include "MorvaneCore/Sequence/MediaInspectionClient.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace morvane {

// Turns the files the creator chose into a confirmed recording sequence.
// It reads no file itself (everything about a file comes from the inspector)
// and touches no database itself (every store operation runs on the store
// queue). It keeps nothing between calls, so copies may be used from several
// threads at once.
//
// Both operations block the calling thread; run them off the interface
// thread. `stop` defaults to the current task's stop token.
class RecordingSequenceCoordinator {
public:
    RecordingSequenceCoordinator(ProjectPackageStore store, std::shared_ptr<MediaInspectionClient> inspector)
        : store(std::move(store)), inspector(std::move(inspector)) {}

    // Inspects the files one at a time in the order given, then stores them
    // as a new draft revision after the current members, in capture order.
    // The first inspection that fails ends the import with its error and
    // nothing is stored. Cancellation arrives only through the inspector:
    // once every file is inspected, the batch is stored.
    RecordingSequence importMedia(const std::vector<Location>& urls, const std::filesystem::path& packageURL,
                                  const std::optional<SequenceRevisionID>& expectedRevision,
                                  std::stop_token stop = TaskContext::stopToken()) const;

    // Confirms the current revision once every included clip's file is
    // inspected afresh, is still the file that was imported and can be
    // joined with the others. Otherwise throws MediaCompatibilityError with
    // every issue found, or CancellationError when stopped, and writes
    // nothing.
    RecordingSequence confirmSequence(const std::filesystem::path& packageURL,
                                      const SequenceRevisionID& expectedRevision,
                                      std::stop_token stop = TaskContext::stopToken()) const;

    ProjectPackageStore store;
    std::shared_ptr<MediaInspectionClient> inspector;
};

} // namespace morvane

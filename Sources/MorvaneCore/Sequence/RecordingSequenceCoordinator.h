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

    // Checks every member's recorded file, included or not, one at a time in
    // sequence order, and records whether it is available, missing or
    // ambiguous; returns the current sequence read afterwards. A file that
    // cannot be inspected is recorded, not thrown. With `reuseValidation` the
    // inspector may answer from its cache and a member already available
    // whose file still matches costs no write.
    //
    // Each member's result is its own transaction, against the revision read
    // at the start: a sequence revised meanwhile stops the refresh with
    // RecordingSequenceError(staleRevision), and a clip relinked meanwhile
    // keeps its new location. CancellationError before any member, or from
    // the inspector, stops the refresh; earlier results stay.
    RecordingSequence refreshSourceAvailability(const std::filesystem::path& packageURL, bool reuseValidation,
                                                std::stop_token stop = TaskContext::stopToken()) const;

    // Inspects the file the creator chose for `clipID` afresh and, when it is
    // the same recording, makes it the clip's location; returns the current
    // sequence read afterwards. Otherwise records the refusal and throws its
    // SourceRelinkFailure (candidateUnavailable for a file that cannot be
    // inspected or that inspects as another location). A clip that is not in
    // the current sequence throws sourceClipNotFound and writes nothing.
    RecordingSequence relinkSource(const SourceClipID& clipID, const Location& fileURL,
                                   const std::filesystem::path& packageURL,
                                   std::stop_token stop = TaskContext::stopToken()) const;

    ProjectPackageStore store;
    std::shared_ptr<MediaInspectionClient> inspector;
};

} // namespace morvane

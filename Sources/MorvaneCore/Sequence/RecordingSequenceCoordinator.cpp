/*
 * Drives the recording sequence's four operations (import, confirmation, availability refresh and
 * relink). Files are inspected through the shared inspector, and each store read or write is
 * handed to ProjectStoreIO::run as a lambda that captures the store by copy. Each operation first
 * reads the current sequence, works on that snapshot, then writes against its revision id.
 * Inspection errors become issues, recorded refusals or missing marks. Wherever errors are caught,
 * CancellationError is rethrown first, so a stop ends the operation instead of being recorded as a
 * bad file.
 */
#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Relink.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"

#include "MorvaneCore/Foundation/TextComparison.h"

#include <exception>
#include <string>

namespace morvane {

namespace {

using Issue = MediaCompatibilityIssue;
using Kind = Issue::Kind;
using Orientation = InspectedMediaCompatibility::Orientation;

// Checked between files, so a stop lands before the next inspection or store write, and callers
// see one error type whether the stop came from here or from inspection.
void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// Why an inspection failed, in words a person may be shown: the inspector's
// own words when it is one of ours, else one fixed sentence. File names on
// Linux need not be UTF-8, and a reason that cannot be written as JSON text
// would stop every later refresh of the project, so ill-formed bytes become
// U+FFFD.
std::string inspectionFailure(const std::exception& error) {
    // describedForPeople gets the fixed sentence as its fallback, and whatever it returns is then
    // made well-formed, so both paths end up valid UTF-8.
    return TextComparison::wellFormedUTF8(describedForPeople(error, uninspectableFileSentence()));
}

// The same as the clip's recorded reason, for anything thrown.
std::string inspectionFailureDescription(const std::exception_ptr& failure) {
    // Rethrowing is the only way to look inside an exception_ptr: std::exception subclasses go
    // through inspectionFailure, and anything else gets the fixed sentence directly.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return inspectionFailure(error);
    } catch (...) {
        return uninspectableFileSentence();
    }
}

// The outcome of inspecting one member's file for confirmation: the import,
// or the issue that stands in for it.
struct Inspection {
    std::optional<SourceClipImport> result;
    std::optional<Issue> issue;
};

// A member with no path hint, or whose file fails to inspect, yields a sourceUnavailable issue
// instead of throwing, so confirmation can gather every clip's issues. The no-path case carries no
// detail, while an inspection error carries its readable reason.
Inspection inspectMember(MediaInspectionClient& inspector, const SequenceMember& member,
                         const std::stop_token& stop) {
    const SourceClipID& clipID = member.source.id;
    if (!member.location.localPathHint) {
        return {std::nullopt, Issue{clipID, Kind::sourceUnavailable, std::nullopt}};
    }
    const Location expected = Location::file(*member.location.localPathHint);
    try {
        return {inspector.inspect(expected, stop), std::nullopt};
    } catch (const CancellationError&) {
        // Cancellation must end the whole confirmation, not become one clip's issue, so it is
        // rethrown before the generic catch can turn it into an issue.
        throw;
    } catch (const std::exception& error) {
        return {std::nullopt,
                Issue{clipID, Kind::sourceUnavailable, Issue::SourceUnavailable{inspectionFailure(error)}}};
    } catch (...) {
        // Nothing to show the user; the file is still unreadable.
        return {std::nullopt, Issue{clipID, Kind::sourceUnavailable, Issue::SourceUnavailable{std::nullopt}}};
    }
}

// True only when the file inspects as the same standardized location, with the recorded
// fingerprint under the same algorithm, and isConsistent accepts its metadata. That metadata test
// is stricter than the relink validator: a file size recorded on only one side fails here, though
// SourceRelinkValidator would accept it.
bool isSameSource(const SourceClip& recorded, const std::string& pathHint, const SourceClipImport& inspected) {
    return inspected.localURL.standardized() == Location::file(pathHint).standardized() &&
           inspected.fingerprint == recorded.fingerprint &&
           inspected.fingerprintAlgorithm == recorded.fingerprintAlgorithm &&
           recorded.metadata.isConsistent(inspected.metadata);
}

// The path a file URL names, as the store records it.
std::string pathOf(const Location& url) {
    // Non-file locations are recorded by their raw path field; only file URLs go through
    // filePath() with trailing separators removed.
    if (!url.isFileURL()) return url.path;
    return withoutTrailingSeparators(url.filePath()).string();
}

// Linear scan returning the first member with the id, or null. The pointer points into `sequence`
// and is valid only while that sequence lives.
const SequenceMember* firstMember(const RecordingSequence& sequence, const SourceClipID& clipID) {
    for (const SequenceMember& member : sequence.members) {
        if (member.source.id == clipID) return &member;
    }
    return nullptr;
}

} // namespace

// Every file is inspected before the store is touched, so a throwing inspection, cancellation
// included, leaves nothing written. The imports are moved into the store lambda in the order of
// `urls`.
RecordingSequence RecordingSequenceCoordinator::importMedia(const std::vector<Location>& urls,
                                                            const std::filesystem::path& packageURL,
                                                            const std::optional<SequenceRevisionID>& expectedRevision,
                                                            std::stop_token stop) const {
    std::vector<SourceClipImport> imports;
    imports.reserve(urls.size());
    for (const Location& url : urls) {
        imports.push_back(inspector->inspect(url, stop));
    }
    return ProjectStoreIO::run([store = store, packageURL, imports = std::move(imports), expectedRevision] {
        return importClips(store, packageURL, imports, expectedRevision);
    });
}

RecordingSequence RecordingSequenceCoordinator::confirmSequence(const std::filesystem::path& packageURL,
                                                                const SequenceRevisionID& expectedRevision,
                                                                std::stop_token stop) const {
    // The revision check is done on a fresh read here, and the store call at the end receives
    // expectedRevision again, since the sequence may change during the inspections.
    const RecordingSequence current =
        ProjectStoreIO::run([store = store, packageURL] { return sequence(store, packageURL, std::nullopt); });
    if (current.id != expectedRevision) throw RecordingSequenceError(RecordingSequenceError::Case::staleRevision);

    std::vector<SequenceMember> included;
    for (const SequenceMember& member : current.members) {
        if (member.isIncluded) included.push_back(member);
    }
    // Excluded members are neither validated nor inspected; with none included there is nothing to
    // confirm.
    if (included.empty()) throw RecordingSequenceError(RecordingSequenceError::Case::noActiveClips);

    // The recorded metadata first; then what only a fresh look at each file
    // can tell: whether it is still the imported file, and how it is turned.
    MediaCompatibilityReport report = MediaCompatibilityPolicy::validate(included);
    // The first included member sets the orientation every later clip must match. If that member
    // itself yields an issue, referenceOrientation stays empty and no orientation mismatch is
    // reported for the rest, though their other issues still are.
    const SourceClipID& referenceID = included.front().source.id;
    std::optional<Orientation> referenceOrientation;
    for (const SequenceMember& member : included) {
        throwIfStopped(stop);
        const SourceClipID& clipID = member.source.id;
        // Issues are collected rather than thrown, so one missing file and one turned file produce
        // two issues in a single MediaCompatibilityError.
        Inspection inspection = inspectMember(*inspector, member, stop);
        if (inspection.issue) {
            report.issues.push_back(std::move(*inspection.issue));
            continue;
        }
        const SourceClipImport& inspected = *inspection.result;
        // The path hint is known to be present here, because inspectMember returns an issue when
        // it is absent.
        if (!isSameSource(member.source, *member.location.localPathHint, inspected)) {
            report.issues.push_back({clipID, Kind::sourceChanged, std::nullopt});
            continue;
        }
        if (!inspected.compatibility) {
            report.issues.push_back({clipID, Kind::missingInspectionEvidence, std::nullopt});
            continue;
        }
        const Orientation orientation = inspected.compatibility->orientation;
        if (clipID == referenceID) {
            referenceOrientation = orientation;
        } else if (referenceOrientation && orientation != *referenceOrientation) {
            report.issues.push_back({clipID, Kind::orientationMismatch,
                                     Issue::Mismatch<Orientation>{*referenceOrientation, orientation}});
        }
    }
    // Any issue, whether from the metadata policy or from the fresh inspections, aborts before any
    // write.
    if (!report.isCompatible()) throw MediaCompatibilityError(std::move(report));

    // A stop that arrives after the last inspection still prevents the confirmation write.
    throwIfStopped(stop);
    return ProjectStoreIO::run([store = store, packageURL, expectedRevision] {
        return morvane::confirmSequence(store, packageURL, expectedRevision);
    });
}

// Each outcome is written in its own ProjectStoreIO::run call against the revision read at the
// start. Results already written therefore stay when a later member's write or the stop check
// throws.
RecordingSequence RecordingSequenceCoordinator::refreshSourceAvailability(const std::filesystem::path& packageURL,
                                                                          bool reuseValidation,
                                                                          std::stop_token stop) const {
    using Failure = SourceRelinkFailure::Case;
    const RecordingSequence current =
        ProjectStoreIO::run([store = store, packageURL] { return sequence(store, packageURL, std::nullopt); });
    const SequenceRevisionID& revision = current.id;

    for (const SequenceMember& member : current.members) {
        throwIfStopped(stop);
        const SourceClipID& clipID = member.source.id;
        const std::optional<std::string>& path = member.location.localPathHint;
        // With no path to inspect, the member is recorded missing with a fixed reason and no path
        // hint.
        if (!path) {
            ProjectStoreIO::run([store = store, packageURL, clipID, revision] {
                markSourceMissing(store, packageURL, clipID, "No local path is recorded.", revision, std::nullopt);
            });
            continue;
        }

        const Location url = Location::file(*path);
        SourceClipImport candidate;
        try {
            candidate = reuseValidation ? inspector->inspectForReuse(url, stop) : inspector->inspect(url, stop);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Any failure other than cancellation becomes the member's missing mark, with a
            // readable reason and the path that was tried. The loop then moves on to the next
            // member.
            const std::string details = inspectionFailureDescription(std::current_exception());
            ProjectStoreIO::run([store = store, packageURL, clipID, details, revision, path] {
                markSourceMissing(store, packageURL, clipID, details, revision, path);
            });
            continue;
        }

        std::optional<Failure> failure;
        // An inspection that resolves to another standardized location is rejected as
        // candidateUnavailable without fingerprint checks. Otherwise the validator's rejection, if
        // any, becomes the failure.
        if (candidate.localURL.standardized() != url.standardized()) {
            failure = Failure::candidateUnavailable;
        } else {
            failure = SourceRelinkValidator::validate(candidate, member.source).rejection;
        }
        if (failure) {
            ProjectStoreIO::run([store = store, packageURL, clipID, &candidate, failure, revision, path] {
                rejectCurrentSourceValidation(store, packageURL, clipID, candidate, *failure, revision, path);
            });
        } else if (!reuseValidation || member.location.availability != SourceClipLocation::Availability::available) {
            ProjectStoreIO::run([store = store, packageURL, clipID, &candidate, revision, path] {
                acceptSourceValidation(store, packageURL, clipID, candidate, SourceRelinkEvent::Action::validation,
                                       revision, path);
            });
        }
    }

    // The sequence is read again so the caller sees every write made above.
    return ProjectStoreIO::run([store = store, packageURL] { return sequence(store, packageURL, std::nullopt); });
}

RecordingSequence RecordingSequenceCoordinator::relinkSource(const SourceClipID& clipID, const Location& fileURL,
                                                             const std::filesystem::path& packageURL,
                                                             std::stop_token stop) const {
    using Failure = SourceRelinkFailure::Case;
    const RecordingSequence current =
        ProjectStoreIO::run([store = store, packageURL] { return sequence(store, packageURL, std::nullopt); });
    // Only the first member with clipID is compared. A clip not in the sequence throws before
    // anything is inspected or written.
    const SequenceMember* member = firstMember(current, clipID);
    if (!member) throw SourceRelinkFailure(Failure::sourceClipNotFound);
    const SequenceRevisionID& revision = current.id;
    // The path comes from the chosen URL, not from the inspection, so a refusal records what the
    // creator picked.
    const std::string path = pathOf(fileURL);
    // refuse writes the rejection and then returns the failure for the caller to throw, so every
    // refusal is recorded before the exception leaves.
    const auto refuse = [&](const std::optional<SourceClipImport>& inspected, Failure failure) {
        ProjectStoreIO::run([store = store, packageURL, clipID, &path, &inspected, failure, revision] {
            rejectRelink(store, packageURL, clipID, path, inspected, failure, revision);
        });
        return SourceRelinkFailure(failure);
    };

    std::optional<SourceClipImport> candidate;
    try {
        candidate = inspector->inspect(fileURL, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // The inspection's own error is not passed on: the creator learns
        // that this file cannot be used, in the relink's words.
    }
    // An inspection that threw leaves candidate empty, and it is refused with no inspected data
    // recorded.
    if (!candidate) throw refuse(std::nullopt, Failure::candidateUnavailable);
    if (candidate->localURL.standardized() != fileURL.standardized()) {
        throw refuse(candidate, Failure::candidateUnavailable);
    }
    const SourceRelinkValidation validation = SourceRelinkValidator::validate(*candidate, member->source);
    if (!validation.isMatched()) throw refuse(candidate, *validation.rejection);

    // Only a validated candidate reaches this write, made against the revision read at the start.
    ProjectStoreIO::run([store = store, packageURL, clipID, &candidate, revision] {
        morvane::relinkSource(store, packageURL, clipID, *candidate, revision);
    });
    return ProjectStoreIO::run([store = store, packageURL] { return sequence(store, packageURL, std::nullopt); });
}

} // namespace morvane

#include "MorvaneCore/Sequence/RecordingSequenceCoordinator.h"

#include "MorvaneCore/Concurrency/ProjectStoreIO.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCore/Sequence/ProjectPackageStore+Sequence.h"

#include <exception>
#include <string>

namespace morvane {

namespace {

using Issue = MediaCompatibilityIssue;
using Kind = Issue::Kind;
using Orientation = InspectedMediaCompatibility::Orientation;

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw CancellationError();
}

// The outcome of inspecting one member's file for confirmation: the import,
// or the issue that stands in for it.
struct Inspection {
    std::optional<SourceClipImport> result;
    std::optional<Issue> issue;
};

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
        throw;
    } catch (const std::exception& error) {
        return {std::nullopt, Issue{clipID, Kind::sourceUnavailable, Issue::SourceUnavailable{error.what()}}};
    } catch (...) {
        // Nothing to show the user; the file is still unreadable.
        return {std::nullopt, Issue{clipID, Kind::sourceUnavailable, Issue::SourceUnavailable{std::nullopt}}};
    }
}

bool isSameSource(const SourceClip& recorded, const std::string& pathHint, const SourceClipImport& inspected) {
    return inspected.localURL.standardized() == Location::file(pathHint).standardized() &&
           inspected.fingerprint == recorded.fingerprint &&
           inspected.fingerprintAlgorithm == recorded.fingerprintAlgorithm &&
           recorded.metadata.isConsistent(inspected.metadata);
}

} // namespace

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
    const RecordingSequence current =
        ProjectStoreIO::run([store = store, packageURL] { return sequence(store, packageURL, std::nullopt); });
    if (current.id != expectedRevision) throw RecordingSequenceError(RecordingSequenceError::Case::staleRevision);

    std::vector<SequenceMember> included;
    for (const SequenceMember& member : current.members) {
        if (member.isIncluded) included.push_back(member);
    }
    if (included.empty()) throw RecordingSequenceError(RecordingSequenceError::Case::noActiveClips);

    // The recorded metadata first; then what only a fresh look at each file
    // can tell: whether it is still the imported file, and how it is turned.
    MediaCompatibilityReport report = MediaCompatibilityPolicy::validate(included);
    const SourceClipID& referenceID = included.front().source.id;
    std::optional<Orientation> referenceOrientation;
    for (const SequenceMember& member : included) {
        throwIfStopped(stop);
        const SourceClipID& clipID = member.source.id;
        Inspection inspection = inspectMember(*inspector, member, stop);
        if (inspection.issue) {
            report.issues.push_back(std::move(*inspection.issue));
            continue;
        }
        const SourceClipImport& inspected = *inspection.result;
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
    if (!report.isCompatible()) throw MediaCompatibilityError(std::move(report));

    throwIfStopped(stop);
    return ProjectStoreIO::run([store = store, packageURL, expectedRevision] {
        return morvane::confirmSequence(store, packageURL, expectedRevision);
    });
}

} // namespace morvane

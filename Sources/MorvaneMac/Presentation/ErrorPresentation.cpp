/*
 * Turns errors thrown across the app into one localised sentence for the user. explanation() tests
 * the error against each known error type in a fixed order and hands the first match to that
 * type's mapper. Each mapper switches on the error's kase and returns a sentence passed through L,
 * sometimes with numbers or names from the error filled in. The exception_ptr overload rethrows
 * the pointer and feeds any std::exception into the same chain. Errors of any other type give
 * nothing, so the caller can fall back to its own text.
 */
#include "MorvaneMac/Presentation/ErrorPresentation.h"

#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/HTTP/CloudHTTP.h"
#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Editing/EditHistory.h"
#include "MorvaneCore/Export/LocalExportError.h"
#include "MorvaneCore/Package/ProjectPackageErrors.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceRelinkFailure.h"
#include "MorvaneCore/StoryCut/StoryCut.h"
#include "MorvaneCore/TakeAnalysis/CreatorGroups.h"
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"
#include "MorvaneCore/Transcription/TranscriptCorrectionError.h"
#include "MorvaneCore/Transcription/TranscriptReviewError.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneCore/Transcription/UtteranceBoundary.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMedia/Audio/DoubaoAudioPreparer.h"

namespace morvane::ErrorPresentation {

namespace {

// Several error types share this sentence. Each mapper still passes it through L, so all of them
// get the same translation.
constexpr const char* missingClip = "A clip this cut needs is missing. Relink it from the project window.";

// The mapper's sentence is stored in the caller's optional. Returning true makes the || chain in
// explanation() stop at the first matching type.
template <class Known, class Mapper>
bool tryMap(const std::exception& error, Mapper mapper, std::optional<std::string>& sentence) {
    if (const auto* known = dynamic_cast<const Known*>(&error)) {
        sentence = mapper(*known);
        return true;
    }
    return false;
}

} // namespace

// A match always sets the optional. If a mapper falls off its switch, the result is an empty
// string rather than nothing.
std::optional<std::string> explanation(const std::exception& error) {
    std::optional<std::string> sentence;
    tryMap<CreatorCutError>(error, creatorCut, sentence) ||
        tryMap<TranscriptionFailure>(error, transcriptionFailure, sentence) ||
        tryMap<RecordingSequenceError>(error, recordingSequence, sentence) ||
        tryMap<ProjectPackageError>(error, projectPackage, sentence) ||
        tryMap<ProjectPackageStoreError>(error, projectStore, sentence) ||
        tryMap<SourceRelinkFailure>(error, relink, sentence) ||
        tryMap<TakeAnalysisError>(error, takeAnalysis, sentence) ||
        tryMap<EditHistoryError>(error, editHistory, sentence) ||
        tryMap<CutPreviewError>(error, cutPreview, sentence) ||
        tryMap<LocalExportError>(error, localExport, sentence) ||
        tryMap<TranscriptCorrectionError>(error, correction, sentence) ||
        tryMap<CleanCutError>(error, cleanCut, sentence) ||
        tryMap<UtteranceBoundaryError>(error, boundary, sentence) ||
        tryMap<TakeGroupEditingError>(error, takeGroup, sentence) ||
        tryMap<TranscriptReviewError>(error, review, sentence) ||
        tryMap<StoryCutError>(error, story, sentence) ||
        tryMap<CloudProviderError>(error, cloudProvider, sentence) ||
        tryMap<DoubaoError>(error, doubao, sentence) ||
        tryMap<CloudAccessError>(error, cloudAccess, sentence) ||
        tryMap<DoubaoAudioPreparationError>(error, audioPreparation, sentence);
    return sentence;
}

// A null pointer and exceptions not derived from std::exception both give nothing. The rethrow
// only recovers the stored exception for inspection.
std::optional<std::string> explanation(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        return explanation(thrown);
    } catch (...) {
        return std::nullopt;
    }
}

// Each case maps to one fixed sentence. The return after the switch covers a kase value outside
// the listed cases and gives an empty string; the same holds for every mapper below.
std::string creatorCut(const CreatorCutError& error) {
    using Case = CreatorCutError::Case;
    switch (error.kase) {
    case Case::invalidContext:
        return L("This cut no longer matches the saved transcript or clip order. Refresh the review window.");
    case Case::staleRevision:
        return L("The cut changed while this action was being prepared. Refresh and try again.");
    case Case::invalidPlan:
        return L("The saved cut plan failed its integrity check. Back up the project before editing further.");
    case Case::sourceUnavailable:
        return L(missingClip);
    case Case::overlappingContent:
        return L("That change would overlap content already in the cut.");
    }
    return {};
}

// A stale sequence asks the user to restart with the current order. An invalid output sentence
// states that existing results were left unchanged.
std::string transcriptionFailure(const TranscriptionFailure& error) {
    using Case = TranscriptionFailure::Case;
    switch (error.kase) {
    case Case::confirmationRequired:
        return L("Check and confirm the clips before transcribing.");
    case Case::staleSequence:
        return L("The clip order changed. Start the transcription again with the current order.");
    case Case::invalidOutput:
        return L("The prepared audio or the returned transcript failed its checks. Existing results are unchanged.");
    case Case::noUsableAudio:
        return L("No usable audio was found in the selected clips.");
    case Case::notFound:
        return L("That transcription could not be found.");
    case Case::invalidState:
        return L("This transcription is not in a state that allows that action.");
    case Case::providerMismatch:
        return L("The saved transcription settings differ from the selected provider. Start a new transcription.");
    }
    return {};
}

// Covers both import problems (missing information, duplicate sources) and ordering problems
// (stale revision, membership, no active clips, damaged stored order).
std::string recordingSequence(const RecordingSequenceError& error) {
    using Case = RecordingSequenceError::Case;
    switch (error.kase) {
    case Case::staleRevision:
        return L("The clip order changed before this action finished. Check the latest order and try again.");
    case Case::noSequence:
        return L("This project has no clips yet.");
    case Case::invalidImport:
        return L("One or more selected clips are missing information needed to import them.");
    case Case::duplicateSource:
        return L("One or more selected clips are already in this project.");
    case Case::invalidMembership:
        return L("The requested clip order does not match this project.");
    case Case::noActiveClips:
        return L("Include at least one clip before confirming the sequence.");
    case Case::invalidStoredSequence:
        return L("The saved clip order is incomplete or damaged.");
    }
    return {};
}

// Only two package cases exist: a destination that is already taken and a wrong extension.
std::string projectPackage(const ProjectPackageError& error) {
    switch (error.kase) {
    case ProjectPackageError::Case::destinationAlreadyExists:
        return L("A file or project already exists at that location. Choose a different name or location.");
    case ProjectPackageError::Case::invalidPackageExtension:
        return L("Kestrove projects must use the .morvane extension.");
    }
    return {};
}

// The migration sentence formats the error's stored and current format versions as integers.
std::string projectStore(const ProjectPackageStoreError& error) {
    using Case = ProjectPackageStoreError::Case;
    switch (error.kase) {
    case Case::migrationRequired:
        return L("This project uses an older data format (version %lld of %lld) and must be upgraded before it can "
                 "be read.",
                 error.stored, error.current);
    case Case::migrationResourceMissing:
        return L("Kestrove could not find a required project upgrade step. Reinstall or update the app.");
    case Case::unsupportedFormatVersion:
        return L("This project's format is not supported by this version of Kestrove.");
    case Case::unsupportedSchemaVersion:
        return L("This project's database version is not supported by this version of Kestrove.");
    case Case::invalidProjectIdentity:
        return L("This project package is incomplete or its identity information is inconsistent.");
    case Case::damagedDatabase:
        return L("This project's database is damaged. Restore it from a backup.");
    case Case::pathTooLong:
        // Here the error type's own message constant is the localisation key, not a literal
        // written in this file.
        return L(ProjectPackageStoreError::pathTooLongMessage);
    }
    return {};
}

// Distinguishes a file that could not be inspected, one whose identity could not be compared, and
// one that is a different video or has different media properties.
std::string relink(const SourceRelinkFailure& error) {
    using Case = SourceRelinkFailure::Case;
    switch (error.kase) {
    case Case::sourceClipNotFound:
        return L("That clip is not part of this project.");
    case Case::candidateUnavailable:
        return L("The selected file could not be inspected.");
    case Case::fingerprintAlgorithmCannotBeCompared:
        return L("The selected file's identity could not be compared safely.");
    case Case::fingerprintMismatch:
        return L("The selected file is a different video from the original.");
    case Case::metadataMismatch:
        return L("The selected file's media properties do not match the original video.");
    case Case::invalidStoredRelink:
        return L("The saved relink history is damaged.");
    }
    return {};
}

// Every sentence tells the user whether the saved transcript is still intact.
std::string takeAnalysis(const TakeAnalysisError& error) {
    using Case = TakeAnalysisError::Case;
    switch (error.kase) {
    case Case::invalidConfiguration:
        return L("The AI Rough Cut is not configured correctly. The saved transcript is unchanged.");
    case Case::invalidContext:
        return L("The AI Rough Cut no longer matches the current project. Refresh and try again. The saved "
                 "transcript is unchanged.");
    case Case::invalidOutput:
        return L("The AI returned suggestions that could not be checked, so no cut was applied. Your transcript is "
                 "saved and can still be reviewed.");
    case Case::invalidState:
        return L("The AI Rough Cut could not finish from its current state. Refresh the project. The saved "
                 "transcript is unchanged.");
    }
    return {};
}

// Undo and redo with nothing to do each get their own sentence.
std::string editHistory(const EditHistoryError& error) {
    using Case = EditHistoryError::Case;
    switch (error.kase) {
    case Case::invalidSession:
        return L("This review window's editing session has ended. Reopen the review window.");
    case Case::invalidHistory:
        return L("The saved edit history for this cut is damaged.");
    case Case::nothingToUndo:
        return L("There is nothing to undo.");
    case Case::nothingToRedo:
        return L("There is nothing to redo.");
    }
    return {};
}

// The missing-source case reuses the shared missing-clip sentence, like the other cut and export
// errors.
std::string cutPreview(const CutPreviewError& error) {
    using Case = CutPreviewError::Case;
    switch (error.kase) {
    case Case::emptyPlan:
        return L("This cut is empty, so there is nothing to preview.");
    case Case::sourceUnavailable:
        return L(missingClip);
    case Case::stalePlan:
        return L("The cut changed since the preview was prepared. Preview it again.");
    case Case::incompletePlayback:
        return L("The preview did not play all the way through, so it does not count as reviewed.");
    case Case::invalidPlayback:
        return L("The preview's playback could not be verified.");
    }
    return {};
}

// Covers approval, destination, output and state problems as well as a colour format that cannot
// be exported.
std::string localExport(const LocalExportError& error) {
    using Case = LocalExportError::Case;
    switch (error.kase) {
    case Case::approvalRequired:
        return L("Approve the cut after a full preview before exporting.");
    case Case::stalePlan:
        return L("The cut changed since it was approved. Preview and approve it again.");
    case Case::invalidDestination:
        return L("Choose a new file in a folder you can write to. Existing files are never replaced.");
    case Case::invalidState:
        return L("This export is not in a state that allows that action.");
    case Case::invalidOutput:
        return L("The rendered file failed its checks, so the export was not recorded as complete.");
    case Case::sourceUnavailable:
        return L(missingClip);
    case Case::unsupportedVideoFormat:
        return L("This clip's colour format is not one Kestrove can export. HLG and PQ (HDR10) footage with "
                 "standard colour tags is supported.");
    }
    return {};
}

// Covers stale or mismatched context, editing that is not yet possible, and empty text.
std::string correction(const TranscriptCorrectionError& error) {
    using Case = TranscriptCorrectionError::Case;
    switch (error.kase) {
    case Case::staleRevision:
        return L("The transcript changed since this line was loaded. Refresh and try again.");
    case Case::invalidContext:
        return L("This line no longer matches the saved transcript. Refresh the review window.");
    case Case::editingUnavailable:
        return L("Text can be corrected only after an AI Rough Cut exists and its clips are available.");
    case Case::invalidText:
        return L("Enter some text for this line.");
    }
    return {};
}

// A missing source again gives the shared missing-clip sentence.
std::string cleanCut(const CleanCutError& error) {
    using Case = CleanCutError::Case;
    switch (error.kase) {
    case Case::invalidAnalysis:
        return L("The saved AI analysis is incomplete or damaged.");
    case Case::invalidPlan:
        return L("The saved AI Rough Cut plan failed its integrity check.");
    case Case::sourceUnavailable:
        return L(missingClip);
    }
    return {};
}

// Covers an invalid target length, a stale proposal, an unusable saved proposal, an invalid state
// and a generator that is unavailable.
std::string story(const StoryCutError& error) {
    using Case = StoryCutError::Case;
    switch (error.kase) {
    case Case::invalidTarget:
        return L("The Story Cut target length is invalid.");
    case Case::invalidContext:
        return L("This Story proposal no longer matches the current project.");
    case Case::invalidOutput:
        return L("The saved Story proposal could not be checked.");
    case Case::invalidState:
        return L("This Story proposal is not in a state that allows that action.");
    case Case::providerUnavailable:
        return L("Story Cut generation is not available in this version.");
    }
    return {};
}

// Covers bounds that break the original range, an unsupported shape, unreadable timing and a
// source that changed since import.
std::string boundary(const UtteranceBoundaryError& error) {
    using Case = UtteranceBoundaryError::Case;
    switch (error.kase) {
    case Case::invalidBoundary:
        return L("Keep both ends inside the original range, with the start before the end.");
    case Case::unsupportedCurrentShape:
        return L("This line's edges cannot be adjusted in its current shape. Restore it first.");
    case Case::invalidMedia:
        return L("The clip's timing could not be read to snap the edges.");
    case Case::sourceChanged:
        return L("The clip changed since it was imported. Relink it first.");
    }
    return {};
}

// Covers a take group that no longer exists, a line that is already grouped and a removal that
// needs a replacement chosen first.
std::string takeGroup(const TakeGroupEditingError& error) {
    using Case = TakeGroupEditingError::Case;
    switch (error.kase) {
    case Case::invalidGroup:
        return L("That take group or candidate no longer exists. Refresh the review window.");
    case Case::alreadyGrouped:
        return L("That line already belongs to a take group.");
    case Case::replacementRequired:
        return L("Choose which take to prefer before removing the current one.");
    }
    return {};
}

// Covers a project with no transcript, a transcript that no longer matches the clip order, and a
// missing source.
std::string review(const TranscriptReviewError& error) {
    using Case = TranscriptReviewError::Case;
    switch (error.kase) {
    case Case::noTranscript:
        return L("This project has no transcript yet.");
    case Case::inconsistentContext:
        return L("The saved transcript does not match the current clip order.");
    case Case::sourceUnavailable:
        return L(missingClip);
    }
    return {};
}

// Only the two network cases append the billing note. An HTTP failure gets only the no-retry
// notice.
std::string cloudProvider(const CloudProviderError& error) {
    using Case = CloudProviderError::Case;
    // Built before the switch so both network cases share one translated sentence.
    const std::string billing = L("Nothing was retried automatically; an interrupted request may still have been billed.");
    switch (error.kase) {
    case Case::requestFailed:
        return L("The cloud request failed (HTTP %lld). Nothing was retried automatically.", error.code);
    case Case::networkFailure:
        // networkReason() returns a sentence without a final full stop, so this format can add the
        // numeric code and its own stop. The billing note then follows after a space.
        return L("%@ (network error %lld).", networkReason(error.code), error.code) + " " + billing;
    case Case::modelAccessDenied:
        // The model name from the error fills the %@ placeholder.
        return L("OpenAI did not allow this key to use %@. Enable that model for the key's project in the OpenAI "
                 "dashboard, then validate the key again in Settings.",
                 error.model);
    case Case::authentication:
        return L("OpenAI rejected the key. Check and validate it in Settings.");
    case Case::network:
        return L("The cloud connection failed.") + " " + billing;
    case Case::invalidResponse:
        return L("The cloud reply was incomplete or invalid. Your saved results are unchanged.");
    case Case::inputTooLarge:
        return L("The audio could not be prepared within the upload size limit. Nothing was uploaded.");
    }
    return {};
}

// The HTTP status and the provider's status digits come from the error and are shown as they are.
std::string doubao(const DoubaoError& error) {
    using Case = DoubaoError::Case;
    switch (error.kase) {
    case Case::requestFailed:
        return L("The Doubao request failed (HTTP %lld). Nothing was retried automatically.", error.httpStatus);
    case Case::providerStatus:
        return L("Doubao could not transcribe this audio (status %@). Nothing was retried automatically.",
                 error.statusDigits());
    case Case::credentialRequired:
        return L("Save a Doubao speech key in Settings first.");
    case Case::invalidOutput:
        return L("Doubao returned an inconsistent transcript. Your saved results are unchanged.");
    }
    return {};
}

// The cloud access cases cover consent, a missing, unvalidated or malformed credential, and
// settings storage that cannot be used.
std::string cloudAccess(const CloudAccessError& error) {
    using Case = CloudAccessError::Case;
    switch (error.kase) {
    case Case::consentRequired:
        return L("Cloud processing is turned off. Review and agree to cloud processing in Settings.");
    case Case::credentialRequired:
        return L("Add your OpenAI key in Settings first.");
    case Case::credentialNotValidated:
        return L("Validate your OpenAI key in Settings before sending recordings.");
    case Case::invalidCredential:
        return L("That does not look like a valid OpenAI key. Nothing was sent.");
    case Case::storageUnavailable:
        return L("Settings could not be saved or read, so cloud processing is turned off.");
    }
    return {};
}

// The two cases are the duration limit and a clip that stays too large after compression.
std::string audioPreparation(const DoubaoAudioPreparationError& error) {
    switch (error.kase) {
    case DoubaoAudioPreparationError::Case::durationLimit:
        return L("Doubao accepts clips up to two hours long.");
    case DoubaoAudioPreparationError::Case::sizeLimit:
        return L("This clip is too large for Doubao even after compression. Use a shorter clip.");
    }
    return {};
}

// Maps URL loading error codes to a reason without a trailing full stop, ready for cloudProvider()
// to complete. The DNS and host-lookup codes share one sentence, and all the certificate and
// secure-connection codes share another.
std::string networkReason(int64_t code) {
    switch (code) {
    case URLErrorCode::networkConnectionLost:
        return L("The connection was lost. Check your network, then try again");
    case URLErrorCode::timedOut:
        return L("The request timed out. Try again when your connection is stable");
    case URLErrorCode::notConnectedToInternet:
        return L("Your Mac is offline. Reconnect to the internet, then try again");
    case URLErrorCode::cannotFindHost:
    case URLErrorCode::dnsLookupFailed:
        return L("The cloud server could not be found. Check your network or VPN settings");
    case URLErrorCode::cannotConnectToHost:
        return L("The cloud server could not be reached. Check your network or VPN settings");
    case URLErrorCode::secureConnectionFailed:
    case URLErrorCode::serverCertificateUntrusted:
    case URLErrorCode::serverCertificateHasBadDate:
    case URLErrorCode::serverCertificateHasUnknownRoot:
    case URLErrorCode::serverCertificateNotYetValid:
        return L("A secure connection could not be established. Check your network or VPN settings and your Mac's "
                 "date and time");
    case URLErrorCode::cancelled:
        return L("The request was cancelled");
    // Any other code, including codes not listed here, falls back to a general network sentence.
    default:
        return L("The connection failed. Check your network before trying again");
    }
}

} // namespace morvane::ErrorPresentation

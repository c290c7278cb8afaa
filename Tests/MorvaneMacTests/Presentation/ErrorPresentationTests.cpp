/*
 * Checks the wording the app shows for errors. `everySentence` pairs each listed error case with
 * its expected sentence. `ErrorPresentation::explanation` must reproduce each one, and it must
 * return nothing for errors outside the cascade. A second group covers `describedForPeople`, which
 * handles an exception_ptr. For an error of another library it returns the caller's fixed sentence
 * and writes one capped, well-formed detail line to the log, with paths hidden. For the project's
 * own errors it shows their own words and logs nothing. A `RecordingLogSink` installed through
 * `Log::ScopedSink` captures the log lines for the duration of each scope.
 */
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
#include "MorvaneCore/Foundation/LogSink.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneMac/Presentation/ErrorPresentation.h"
#include "MorvaneMacTests/Support/RecordingLogSink.h"
#include "MorvaneMedia/Audio/DoubaoAudioPreparer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace morvane {
namespace {

// Holds the error as an exception_ptr so that cases of many unrelated error types fit in one
// vector and reach `explanation` in the same form callers pass it.
struct SentenceCase {
    std::exception_ptr error;
    std::string sentence;
};

// Takes the error by value and moves it into a fresh exception_ptr, so each case owns an
// independent thrown copy.
template <class E>
SentenceCase sentence(E error, std::string text) {
    return {std::make_exception_ptr(std::move(error)), std::move(text)};
}

// Shared by the sourceUnavailable cases of the creator cut, cut preview, local export, clean cut
// and transcript review errors, so all of them must map to identical text.
const std::string missingClip = "A clip this cut needs is missing. Relink it from the project window.";
// Appended after network-failure sentences. The expected text is the reason, then the code in
// parentheses, then this sentence.
const std::string billing = "Nothing was retried automatically; an interrupted request may still have been billed.";

std::vector<SentenceCase> everySentence() {
    using CC = CreatorCutError::Case;
    using TF = TranscriptionFailure::Case;
    using RS = RecordingSequenceError::Case;
    using PS = ProjectPackageStoreError::Case;
    using RF = SourceRelinkFailure::Case;
    using TA = TakeAnalysisError::Case;
    using EH = EditHistoryError::Case;
    using CP = CutPreviewError::Case;
    using LE = LocalExportError::Case;
    using TC = TranscriptCorrectionError::Case;
    using CL = CleanCutError::Case;
    using UB = UtteranceBoundaryError::Case;
    using TG = TakeGroupEditingError::Case;
    using TR = TranscriptReviewError::Case;
    using SC = StoryCutError::Case;
    using CA = CloudAccessError::Case;
    // Several rows check derived text rather than a fixed string. `migrationRequired(3, 7)` must
    // print "version 3 of 7". `requestFailed(503)` and `requestFailed(429)` put the code after
    // "HTTP". `networkFailure(-1001)` uses the same reason text that `networkReason(-1001)`
    // returns. `networkFailure(-1011)` has no reason of its own and gets the generic connection
    // sentence. `providerStatus` with "45000001 (invalid audio)" shows only 45000001, and with
    // "missing" it leaves the status empty, giving "(status )".
    return {
        sentence(CreatorCutError(CC::invalidContext),
                 "This cut no longer matches the saved transcript or clip order. Refresh the review window."),
        sentence(CreatorCutError(CC::staleRevision),
                 "The cut changed while this action was being prepared. Refresh and try again."),
        sentence(CreatorCutError(CC::invalidPlan),
                 "The saved cut plan failed its integrity check. Back up the project before editing further."),
        sentence(CreatorCutError(CC::sourceUnavailable), missingClip),
        sentence(CreatorCutError(CC::overlappingContent), "That change would overlap content already in the cut."),
        sentence(TranscriptionFailure(TF::confirmationRequired), "Check and confirm the clips before transcribing."),
        sentence(TranscriptionFailure(TF::staleSequence),
                 "The clip order changed. Start the transcription again with the current order."),
        sentence(TranscriptionFailure(TF::invalidOutput),
                 "The prepared audio or the returned transcript failed its checks. Existing results are unchanged."),
        sentence(TranscriptionFailure(TF::noUsableAudio), "No usable audio was found in the selected clips."),
        sentence(TranscriptionFailure(TF::notFound), "That transcription could not be found."),
        sentence(TranscriptionFailure(TF::invalidState),
                 "This transcription is not in a state that allows that action."),
        sentence(TranscriptionFailure(TF::providerMismatch),
                 "The saved transcription settings differ from the selected provider. Start a new transcription."),
        sentence(RecordingSequenceError(RS::staleRevision),
                 "The clip order changed before this action finished. Check the latest order and try again."),
        sentence(RecordingSequenceError(RS::noSequence), "This project has no clips yet."),
        sentence(RecordingSequenceError(RS::invalidImport),
                 "One or more selected clips are missing information needed to import them."),
        sentence(RecordingSequenceError(RS::duplicateSource),
                 "One or more selected clips are already in this project."),
        sentence(RecordingSequenceError(RS::invalidMembership),
                 "The requested clip order does not match this project."),
        sentence(RecordingSequenceError(RS::noActiveClips),
                 "Include at least one clip before confirming the sequence."),
        sentence(RecordingSequenceError(RS::invalidStoredSequence), "The saved clip order is incomplete or damaged."),
        sentence(ProjectPackageError(ProjectPackageError::Case::destinationAlreadyExists),
                 "A file or project already exists at that location. Choose a different name or location."),
        sentence(ProjectPackageError(ProjectPackageError::Case::invalidPackageExtension),
                 "Kestrove projects must use the .morvane extension."),
        sentence(ProjectPackageStoreError::migrationRequired(3, 7),
                 "This project uses an older data format (version 3 of 7) and must be upgraded before it can be "
                 "read."),
        sentence(ProjectPackageStoreError(PS::migrationResourceMissing),
                 "Kestrove could not find a required project upgrade step. Reinstall or update the app."),
        sentence(ProjectPackageStoreError(PS::unsupportedFormatVersion),
                 "This project's format is not supported by this version of Kestrove."),
        sentence(ProjectPackageStoreError(PS::unsupportedSchemaVersion),
                 "This project's database version is not supported by this version of Kestrove."),
        sentence(ProjectPackageStoreError(PS::invalidProjectIdentity),
                 "This project package is incomplete or its identity information is inconsistent."),
        sentence(ProjectPackageStoreError(PS::damagedDatabase),
                 "This project's database is damaged. Restore it from a backup."),
        sentence(ProjectPackageStoreError(PS::pathTooLong),
                 "The project's path is too long. Move it to a folder with a shorter path and try again."),
        sentence(SourceRelinkFailure(RF::sourceClipNotFound), "That clip is not part of this project."),
        sentence(SourceRelinkFailure(RF::candidateUnavailable), "The selected file could not be inspected."),
        sentence(SourceRelinkFailure(RF::fingerprintAlgorithmCannotBeCompared),
                 "The selected file's identity could not be compared safely."),
        sentence(SourceRelinkFailure(RF::fingerprintMismatch),
                 "The selected file is a different video from the original."),
        sentence(SourceRelinkFailure(RF::metadataMismatch),
                 "The selected file's media properties do not match the original video."),
        sentence(SourceRelinkFailure(RF::invalidStoredRelink), "The saved relink history is damaged."),
        sentence(TakeAnalysisError(TA::invalidConfiguration),
                 "The AI Rough Cut is not configured correctly. The saved transcript is unchanged."),
        sentence(TakeAnalysisError(TA::invalidContext),
                 "The AI Rough Cut no longer matches the current project. Refresh and try again. The saved "
                 "transcript is unchanged."),
        sentence(TakeAnalysisError(TA::invalidOutput),
                 "The AI returned suggestions that could not be checked, so no cut was applied. Your transcript is "
                 "saved and can still be reviewed."),
        sentence(TakeAnalysisError(TA::invalidState),
                 "The AI Rough Cut could not finish from its current state. Refresh the project. The saved "
                 "transcript is unchanged."),
        sentence(EditHistoryError(EH::invalidSession),
                 "This review window's editing session has ended. Reopen the review window."),
        sentence(EditHistoryError(EH::invalidHistory), "The saved edit history for this cut is damaged."),
        sentence(EditHistoryError(EH::nothingToUndo), "There is nothing to undo."),
        sentence(EditHistoryError(EH::nothingToRedo), "There is nothing to redo."),
        sentence(CutPreviewError(CP::emptyPlan), "This cut is empty, so there is nothing to preview."),
        sentence(CutPreviewError(CP::sourceUnavailable), missingClip),
        sentence(CutPreviewError(CP::stalePlan), "The cut changed since the preview was prepared. Preview it again."),
        sentence(CutPreviewError(CP::incompletePlayback),
                 "The preview did not play all the way through, so it does not count as reviewed."),
        sentence(CutPreviewError(CP::invalidPlayback), "The preview's playback could not be verified."),
        sentence(LocalExportError(LE::approvalRequired), "Approve the cut after a full preview before exporting."),
        sentence(LocalExportError(LE::stalePlan),
                 "The cut changed since it was approved. Preview and approve it again."),
        sentence(LocalExportError(LE::invalidDestination),
                 "Choose a new file in a folder you can write to. Existing files are never replaced."),
        sentence(LocalExportError(LE::invalidState), "This export is not in a state that allows that action."),
        sentence(LocalExportError(LE::invalidOutput),
                 "The rendered file failed its checks, so the export was not recorded as complete."),
        sentence(LocalExportError(LE::sourceUnavailable), missingClip),
        sentence(LocalExportError(LE::unsupportedVideoFormat),
                 "This clip's colour format is not one Kestrove can export. HLG and PQ (HDR10) footage with "
                 "standard colour tags is supported."),
        sentence(TranscriptCorrectionError(TC::staleRevision),
                 "The transcript changed since this line was loaded. Refresh and try again."),
        sentence(TranscriptCorrectionError(TC::invalidContext),
                 "This line no longer matches the saved transcript. Refresh the review window."),
        sentence(TranscriptCorrectionError(TC::editingUnavailable),
                 "Text can be corrected only after an AI Rough Cut exists and its clips are available."),
        sentence(TranscriptCorrectionError(TC::invalidText), "Enter some text for this line."),
        sentence(CleanCutError(CL::invalidAnalysis), "The saved AI analysis is incomplete or damaged."),
        sentence(CleanCutError(CL::invalidPlan), "The saved AI Rough Cut plan failed its integrity check."),
        sentence(CleanCutError(CL::sourceUnavailable), missingClip),
        sentence(UtteranceBoundaryError(UB::invalidBoundary),
                 "Keep both ends inside the original range, with the start before the end."),
        sentence(UtteranceBoundaryError(UB::unsupportedCurrentShape),
                 "This line's edges cannot be adjusted in its current shape. Restore it first."),
        sentence(UtteranceBoundaryError(UB::invalidMedia), "The clip's timing could not be read to snap the edges."),
        sentence(UtteranceBoundaryError(UB::sourceChanged), "The clip changed since it was imported. Relink it first."),
        sentence(TakeGroupEditingError(TG::invalidGroup),
                 "That take group or candidate no longer exists. Refresh the review window."),
        sentence(TakeGroupEditingError(TG::alreadyGrouped), "That line already belongs to a take group."),
        sentence(TakeGroupEditingError(TG::replacementRequired),
                 "Choose which take to prefer before removing the current one."),
        sentence(TranscriptReviewError(TR::noTranscript), "This project has no transcript yet."),
        sentence(TranscriptReviewError(TR::inconsistentContext),
                 "The saved transcript does not match the current clip order."),
        sentence(TranscriptReviewError(TR::sourceUnavailable), missingClip),
        sentence(StoryCutError(SC::invalidTarget), "The Story Cut target length is invalid."),
        sentence(StoryCutError(SC::invalidContext), "This Story proposal no longer matches the current project."),
        sentence(StoryCutError(SC::invalidOutput), "The saved Story proposal could not be checked."),
        sentence(StoryCutError(SC::invalidState), "This Story proposal is not in a state that allows that action."),
        sentence(StoryCutError(SC::providerUnavailable), "Story Cut generation is not available in this version."),
        sentence(CloudProviderError::requestFailed(503),
                 "The cloud request failed (HTTP 503). Nothing was retried automatically."),
        sentence(CloudProviderError::networkFailure(-1001),
                 "The request timed out. Try again when your connection is stable (network error -1001). " + billing),
        sentence(CloudProviderError::networkFailure(-1011),
                 "The connection failed. Check your network before trying again (network error -1011). " + billing),
        sentence(CloudProviderError::modelAccessDenied("gpt-5.6-sol"),
                 "OpenAI did not allow this key to use gpt-5.6-sol. Enable that model for the key's project in the "
                 "OpenAI dashboard, then validate the key again in Settings."),
        sentence(CloudProviderError::authentication(), "OpenAI rejected the key. Check and validate it in Settings."),
        sentence(CloudProviderError::network(), "The cloud connection failed. " + billing),
        sentence(CloudProviderError::invalidResponse(),
                 "The cloud reply was incomplete or invalid. Your saved results are unchanged."),
        sentence(CloudProviderError::inputTooLarge(),
                 "The audio could not be prepared within the upload size limit. Nothing was uploaded."),
        sentence(DoubaoError::requestFailed(429),
                 "The Doubao request failed (HTTP 429). Nothing was retried automatically."),
        sentence(DoubaoError::providerStatus("45000001 (invalid audio)"),
                 "Doubao could not transcribe this audio (status 45000001). Nothing was retried automatically."),
        sentence(DoubaoError::providerStatus("missing"),
                 "Doubao could not transcribe this audio (status ). Nothing was retried automatically."),
        sentence(DoubaoError::credentialRequired(), "Save a Doubao speech key in Settings first."),
        sentence(DoubaoError::invalidOutput(),
                 "Doubao returned an inconsistent transcript. Your saved results are unchanged."),
        sentence(CloudAccessError(CA::consentRequired),
                 "Cloud processing is turned off. Review and agree to cloud processing in Settings."),
        sentence(CloudAccessError(CA::credentialRequired), "Add your OpenAI key in Settings first."),
        sentence(CloudAccessError(CA::credentialNotValidated),
                 "Validate your OpenAI key in Settings before sending recordings."),
        sentence(CloudAccessError(CA::invalidCredential),
                 "That does not look like a valid OpenAI key. Nothing was sent."),
        sentence(CloudAccessError(CA::storageUnavailable),
                 "Settings could not be saved or read, so cloud processing is turned off."),
        sentence(DoubaoAudioPreparationError(DoubaoAudioPreparationError::Case::durationLimit),
                 "Doubao accepts clips up to two hours long."),
        sentence(DoubaoAudioPreparationError(DoubaoAudioPreparationError::Case::sizeLimit),
                 "This clip is too large for Doubao even after compression. Use a shorter clip."),
    };
}

// ASSERT stops the loop at the first case with no sentence. The streamed expected sentence
// identifies which case it was, because exception_ptr cases carry no name.
TEST(ErrorPresentationTests, EveryCaseHasItsSentence) {
    for (const auto& c : everySentence()) {
        const auto explained = ErrorPresentation::explanation(c.error);
        ASSERT_TRUE(explained.has_value()) << c.sentence;
        EXPECT_EQ(*explained, c.sentence);
    }
}

// Each listed code maps to its own reason. -1003 and -1006 share one sentence. -1999, with no
// specific reason, falls back to the generic connection sentence. The texts say "this computer",
// the English table's wording.
TEST(ErrorPresentationTests, NetworkReasonsSpeakOfThisComputerUnderUnchangedKeys) {
    const std::vector<std::pair<int64_t, std::string>> reasons = {
        {-1005, "The connection was lost. Check your network, then try again"},
        {-1001, "The request timed out. Try again when your connection is stable"},
        {-1009, "This computer is offline. Reconnect to the internet, then try again"},
        {-1003, "The cloud server could not be found. Check your network or VPN settings"},
        {-1006, "The cloud server could not be found. Check your network or VPN settings"},
        {-1004, "The cloud server could not be reached. Check your network or VPN settings"},
        {-1999, "The connection failed. Check your network before trying again"},
        {-999, "The request was cancelled"},
    };
    // Streaming the code labels a failure, since several codes share identical expected text.
    for (const auto& [code, text] : reasons) EXPECT_EQ(ErrorPresentation::networkReason(code), text) << code;
    // All five codes in this range must give the one secure-connection sentence.
    for (int64_t code : {-1200, -1201, -1202, -1203, -1204}) {
        EXPECT_EQ(ErrorPresentation::networkReason(code),
                  "A secure connection could not be established. Check your network or VPN settings and this "
                  "computer's date and time")
            << code;
    }
}

// A cancellation, a standard filesystem error and a null exception_ptr all yield an empty
// optional. Callers must then fall back to text of their own. EXPECT_FALSE relies on optional's
// bool conversion.
TEST(ErrorPresentationTests, ErrorsOutsideTheCascadeHaveNoSentence) {
    EXPECT_FALSE(ErrorPresentation::explanation(std::make_exception_ptr(CancellationError())));
    EXPECT_FALSE(ErrorPresentation::explanation(std::make_exception_ptr(
        std::filesystem::filesystem_error("read", std::make_error_code(std::errc::no_such_file_or_directory)))));
    EXPECT_FALSE(ErrorPresentation::explanation(std::exception_ptr()));
}

// What the review window's notice and a clip's inspection issue show of an
// error, with its caller's fixed sentence for one that is not ours.
std::string describedForPeople(const std::exception_ptr& error, const std::string& failed) {
    // Rethrowing recovers the thrown object so that the overload taking a std::exception can be
    // called. Anything not derived from std::exception passes through uncaught.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& thrown) {
        // Overload resolution picks the library overload that takes a std::exception, so this call
        // does not come back to this exception_ptr wrapper.
        return morvane::describedForPeople(thrown, failed);
    }
}

// Counts UTF-8 code points rather than bytes, so the length cap is checked in characters. For
// example, the three bytes of U+FFFD count once, and "é" (0xC3 0xA9) counts once.
size_t scalarCount(const std::string& text) {
    size_t count = 0;
    // Bytes whose top two bits are 10 are continuation bytes. Every other byte starts a new code
    // point and adds one.
    for (const char byte : text) count += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
    return count;
}

TEST(ErrorPresentationTests, AnErrorThatIsNotOursShowsTheFixedSentenceAndLogsItsTextCapped) {
    const std::string failed = "The saved cut could not be read.";
    // The folder name appears in the thrown paths. The last check in the loop proves it never
    // reaches the log line.
    const std::string folder = "/home/creator/Private Talks";
    // Parsing bytes the case name calls ill-formed is expected to throw. If the parse succeeds,
    // the EXPECT records a failure and a null exception_ptr is returned instead.
    const auto jsonError = [] {
        try {
            const auto parsed = nlohmann::json::parse("{\"take\": \"\xFF\xFE\"}");
            EXPECT_TRUE(parsed.is_null()) << "the parse should have thrown";
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr();
    }();
    // One foreign error per case, with a fragment its log line must contain.
    struct Case {
        const char* name;
        std::exception_ptr error;
        // Kept in the log line, to show the detail is there to be read.
        std::string logged;
    };
    // The expected fragments describe how detail is logged. Paths of a filesystem error become
    // "<private>". Each ill-formed byte becomes U+FFFD. The 5000-character tail is cut to the cap
    // while its start is kept.
    const Case cases[] = {
        {"a file-system error naming two paths",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "cannot copy", folder + "/take.mov", folder + "/take.mov.bak",
             std::make_error_code(std::errc::permission_denied))),
         "Permission denied [<private>] [<private>]"},
        {"ill-formed bytes and a page of text",
         std::make_exception_ptr(std::runtime_error("bad \xFF\xFE bytes " + std::string(5000, 'x'))),
         "bad \uFFFD\uFFFD bytes xxx"},
        {"a JSON library error quoting what it read", jsonError, "parse_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh sink per case keeps each case's single expected line apart from the others.
        auto sink = std::make_shared<test::RecordingLogSink>();
        // Installs the sink only until the end of this iteration's scope.
        Log::ScopedSink scoped(sink);
        // For every foreign error the person sees only the caller's fixed sentence.
        EXPECT_EQ(describedForPeople(c.error, failed), failed);
        const auto lines = sink->lines();
        // Exactly one line: the detail must be logged once, not once per layer.
        ASSERT_EQ(lines.size(), 1u);
        // The line must start with the "Errors" category, the fixed sentence, then " detail: ".
        // rfind at position 0 is a starts-with test.
        const std::string prefix = "Errors|" + failed + " detail: ";
        ASSERT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
        const std::string detail = lines[0].substr(prefix.size());
        EXPECT_NE(detail.find(c.logged), std::string::npos) << detail;
        // The detail must already equal its well-formed repair, so no invalid UTF-8 reaches the
        // log.
        EXPECT_EQ(TextComparison::wellFormedUTF8(detail), detail);
        // The cap is compared in code points, using scalarCount, against the library's
        // maximumErrorTextCharacters.
        EXPECT_LE(scalarCount(detail), maximumErrorTextCharacters);
        // Checks the whole line, not only the detail, so the folder name cannot leak through the
        // prefix either.
        EXPECT_EQ(lines[0].find("Private Talks"), std::string::npos) << lines[0];
    }
}

// The project's own errors show their user message; when there is none, they show a `Type.case`
// id. The caller's sentence is not used and nothing is logged, even for an error whose what()
// quotes text it read.
TEST(ErrorPresentationTests, OurErrorsKeepTheirOwnWordsAndLogNothing) {
    struct Case {
        std::exception_ptr error;
        std::string shown;
    };
    const Case cases[] = {
        {std::make_exception_ptr(SourceRelinkFailure(SourceRelinkFailure::Case::fingerprintMismatch)),
         "The selected file is a different video."},
        // Its what() quotes the text it read; its user message does not.
        {std::make_exception_ptr(JSONReadError(JSONReadError::Case::syntax, "last read: 'Xyzzy'")),
         "The data could not be read: it is not valid JSON."},
        // No user message: the privacy-safe id.
        {std::make_exception_ptr(TakeGroupEditingError(TakeGroupEditingError::Case::alreadyGrouped)),
         "TakeGroupEditingError.alreadyGrouped"},
    };
    // One sink spans all three cases, so the final check covers every call.
    auto sink = std::make_shared<test::RecordingLogSink>();
    Log::ScopedSink scoped(sink);
    // The fallback "Something failed." must never appear for these errors.
    for (const Case& c : cases) EXPECT_EQ(describedForPeople(c.error, "Something failed."), c.shown);
    // No line may be logged for any of the project's own errors.
    EXPECT_TRUE(sink->lines().empty());
}

} // namespace
} // namespace morvane

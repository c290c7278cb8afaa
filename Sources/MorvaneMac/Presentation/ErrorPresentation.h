#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace morvane {

class CreatorCutError;
class TranscriptionFailure;
class RecordingSequenceError;
class ProjectPackageError;
class ProjectPackageStoreError;
class SourceRelinkFailure;
class TakeAnalysisError;
class EditHistoryError;
class CutPreviewError;
class LocalExportError;
class TranscriptCorrectionError;
class CleanCutError;
class UtteranceBoundaryError;
class TakeGroupEditingError;
class TranscriptReviewError;
class StoryCutError;
class CloudProviderError;
class DoubaoError;
class CloudAccessError;
class DoubaoAudioPreparationError;

// One fixed, looked-up sentence for each case of the errors the core, media
// and cloud layers throw. Pure: it records, logs and shows nothing, and it
// combines a sentence only with the numbers and names the error carries.
namespace ErrorPresentation {

// The sentence for a known error type (tried in a fixed order), or nothing
// for any other error (a cancellation, a file-system error, ...).
std::optional<std::string> explanation(const std::exception_ptr& error);
std::optional<std::string> explanation(const std::exception& error);

std::string creatorCut(const CreatorCutError& error);
std::string transcriptionFailure(const TranscriptionFailure& error);
std::string recordingSequence(const RecordingSequenceError& error);
std::string projectPackage(const ProjectPackageError& error);
std::string projectStore(const ProjectPackageStoreError& error);
std::string relink(const SourceRelinkFailure& error);
std::string takeAnalysis(const TakeAnalysisError& error);
std::string editHistory(const EditHistoryError& error);
std::string cutPreview(const CutPreviewError& error);
std::string localExport(const LocalExportError& error);
std::string correction(const TranscriptCorrectionError& error);
std::string cleanCut(const CleanCutError& error);
std::string boundary(const UtteranceBoundaryError& error);
std::string takeGroup(const TakeGroupEditingError& error);
std::string review(const TranscriptReviewError& error);
std::string story(const StoryCutError& error);
std::string cloudProvider(const CloudProviderError& error);
std::string doubao(const DoubaoError& error);
std::string cloudAccess(const CloudAccessError& error);
std::string audioPreparation(const DoubaoAudioPreparationError& error);

// The first half of a network sentence for a URL-loading error code, without
// a final full stop.
std::string networkReason(int64_t code);

} // namespace ErrorPresentation

} // namespace morvane

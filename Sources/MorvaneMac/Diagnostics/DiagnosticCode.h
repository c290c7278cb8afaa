#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Names the operation that failed, never the cause. Raw values are what the
// log, the alerts and the diagnostics report show.
enum class DiagnosticCode {
    reviewLoad,
    reviewEvidence,
    cloudAuthorize,
    analysisRequest,
    editGroup,
    editIgnore,
    editSection,
    editText,
    editTrim,
    editBoundary,
    editUtterance,
    editHistory,
    editPause,
    editGaps,
    cleanupImport,
    reportRetakes,
    reportUsage,
    playbackTake,
    playbackKept,
    playbackRange,
    playbackPrepare,
    previewApprove,
    exportRun,
    projectOpen,
    projectCreate,
    projectImport,
    projectRelink,
    projectSequence,
    projectConfirm,
    projectTranscribe,
    projectAnalyze,
    projectCleanup,
    projectTiming,
    projectBackup,
    projectRecovery,
    settingsConsent,
    settingsCredential,
    settingsValidate,
};

namespace DiagnosticCodes {
// Every code in declaration order.
const std::array<DiagnosticCode, 38>& all();
std::string rawValue(DiagnosticCode code);
// Nothing for any text that is not exactly a code's raw value.
std::optional<DiagnosticCode> fromRawValue(std::string_view text);
} // namespace DiagnosticCodes

} // namespace morvane

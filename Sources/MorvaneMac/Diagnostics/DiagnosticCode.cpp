/*
 * Maps each diagnostic code to its dotted text name and back through one fixed 38-entry table. all
 * lists the codes in table order, rawValue finds a name by using the code's numeric value as an
 * index, and fromRawValue finds a code by searching the names. The three share only this table,
 * which is read-only.
 */
#include "MorvaneMac/Diagnostics/DiagnosticCode.h"

#include <utility>

namespace morvane::DiagnosticCodes {

namespace {

// Position matters: rawValue reads entry N for the code whose numeric value is N, so any entry
// added or moved here must follow the enum's order.
constexpr std::array<std::pair<DiagnosticCode, std::string_view>, 38> table{{
    {DiagnosticCode::reviewLoad, "review.load"},
    {DiagnosticCode::reviewEvidence, "review.evidence"},
    {DiagnosticCode::cloudAuthorize, "cloud.authorize"},
    {DiagnosticCode::analysisRequest, "analysis.request"},
    {DiagnosticCode::editGroup, "edit.group"},
    {DiagnosticCode::editIgnore, "edit.ignore"},
    {DiagnosticCode::editSection, "edit.section"},
    {DiagnosticCode::editText, "edit.text"},
    {DiagnosticCode::editTrim, "edit.trim"},
    {DiagnosticCode::editBoundary, "edit.boundary"},
    {DiagnosticCode::editUtterance, "edit.utterance"},
    {DiagnosticCode::editHistory, "edit.history"},
    {DiagnosticCode::editPause, "edit.pause"},
    {DiagnosticCode::editGaps, "edit.gaps"},
    {DiagnosticCode::cleanupImport, "cleanup.import"},
    {DiagnosticCode::reportRetakes, "report.retakes"},
    {DiagnosticCode::reportUsage, "report.usage"},
    {DiagnosticCode::playbackTake, "playback.take"},
    {DiagnosticCode::playbackKept, "playback.kept"},
    {DiagnosticCode::playbackRange, "playback.range"},
    {DiagnosticCode::playbackPrepare, "playback.prepare"},
    {DiagnosticCode::previewApprove, "preview.approve"},
    {DiagnosticCode::exportRun, "export.run"},
    {DiagnosticCode::projectOpen, "project.open"},
    {DiagnosticCode::projectCreate, "project.create"},
    {DiagnosticCode::projectImport, "project.import"},
    {DiagnosticCode::projectRelink, "project.relink"},
    {DiagnosticCode::projectSequence, "project.sequence"},
    {DiagnosticCode::projectConfirm, "project.confirm"},
    {DiagnosticCode::projectTranscribe, "project.transcribe"},
    {DiagnosticCode::projectAnalyze, "project.analyze"},
    {DiagnosticCode::projectCleanup, "project.cleanup"},
    {DiagnosticCode::projectTiming, "project.timing"},
    {DiagnosticCode::projectBackup, "project.backup"},
    {DiagnosticCode::projectRecovery, "project.recovery"},
    {DiagnosticCode::settingsConsent, "settings.consent"},
    {DiagnosticCode::settingsCredential, "settings.credential"},
    {DiagnosticCode::settingsValidate, "settings.validate"},
}};

} // namespace

const std::array<DiagnosticCode, 38>& all() {
    // Built once, on the first call, from the table's first column; later calls return the same
    // array, and C++ runs this initialization once even across threads.
    static const auto codes = [] {
        std::array<DiagnosticCode, 38> codes{};
        for (size_t i = 0; i < table.size(); ++i) codes[i] = table[i].first;
        return codes;
    }();
    return codes;
}

std::string rawValue(DiagnosticCode code) {
    // No search: a code with value 2, for example, gives table[2], "cloud.authorize", which is
    // right only while the table follows the enum's order.
    return std::string(table[static_cast<size_t>(code)].second);
}

std::optional<DiagnosticCode> fromRawValue(std::string_view text) {
    // An exact, case-sensitive match over the 38 names; text not in the table, an empty string
    // included, gives nullopt.
    for (const auto& [code, raw] : table) {
        if (raw == text) return code;
    }
    return std::nullopt;
}

} // namespace morvane::DiagnosticCodes

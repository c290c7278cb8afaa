#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Sequence/SourceRelinkFailure.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace morvane {

// Which of a sequence's clips can be played, previewed or exported, judged
// only by the availability recorded for each clip's file; it never looks at
// the disk, so refresh availability first.
struct SourceAvailabilityReport {
    // Every member, included and excluded, by its clip's id.
    std::map<SourceClipID, SequenceMember> membersByID;

    SourceAvailabilityReport() = default;
    // A clip listed twice (which the store never writes) counts by its first
    // member, as relinking picks the first member of a clip.
    explicit SourceAvailabilityReport(const RecordingSequence& sequence);

    // The clip is available and long enough for the range; whether it is
    // included does not matter.
    bool canPlay(const SourceMediaRange& range) const;
    // The clips whose files were last found and matched.
    std::set<SourceClipID> validatedClipIDs() const;
    // The required clips that are not available, ids unknown to the sequence
    // included.
    std::set<SourceClipID> unavailableRequiredClipIDs(const std::set<SourceClipID>& required) const;
    bool canPreview(const std::set<SourceClipID>& requiredClipIDs) const;
    bool canExport(const std::set<SourceClipID>& requiredClipIDs) const;

    bool operator==(const SourceAvailabilityReport&) const = default;
};

// One entry of a clip's location history (a source_relink_event row).
struct SourceRelinkEvent {
    enum class Action { initialImport, relinkAttempt, validation, markedMissing };
    enum class Result { matched, mismatched, ambiguous, missing, unvalidated };

    Action action = Action::initialImport;
    Result result = Result::matched;
    std::optional<std::string> previousPathHint;
    std::optional<std::string> newPathHint;
    std::optional<std::string> observedFingerprint;
    std::optional<std::string> observedFingerprintAlgorithm;
    // {"message":"..."}
    std::optional<std::string> detailsJSON;
    Timestamp createdAt;

    static std::string rawValue(Action action);
    static std::optional<Action> actionFromRawValue(std::string_view text);
    static std::string rawValue(Result result);
    static std::optional<Result> resultFromRawValue(std::string_view text);

    bool operator==(const SourceRelinkEvent&) const = default;
};

// Whether a freshly inspected file is the clip that was imported.
struct SourceRelinkValidation {
    // Absent when matched; otherwise fingerprintAlgorithmCannotBeCompared,
    // fingerprintMismatch or metadataMismatch.
    std::optional<SourceRelinkFailure::Case> rejection;

    static SourceRelinkValidation matched() { return {}; }
    static SourceRelinkValidation rejected(SourceRelinkFailure::Case failure) { return {failure}; }
    bool isMatched() const { return !rejection.has_value(); }

    bool operator==(const SourceRelinkValidation&) const = default;
};

namespace SourceRelinkValidator {
// The fingerprint and its algorithm must be equal as texts, and every
// measurement the import recorded must be reproduced exactly; what the import
// did not measure cannot disqualify the file.
SourceRelinkValidation validate(const SourceClipImport& candidate, const SourceClip& clip);
} // namespace SourceRelinkValidator

} // namespace morvane

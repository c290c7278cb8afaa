/*
 * Answers play, preview and export questions from the availability recorded in a sequence
 * snapshot. It also checks a freshly inspected file against a stored clip, and maps relink event
 * actions and results to and from their stored text. The report indexes members by clip id once,
 * and every query reads that map. The validator checks the fingerprint texts first and the
 * metadata last, returning the first rejection it finds.
 */
#include "MorvaneCore/Sequence/SourceAvailability.h"

#include "MorvaneCore/Foundation/RawValues.h"

#include <algorithm>
#include <iterator>

namespace morvane {

namespace {

using Action = SourceRelinkEvent::Action;
// Both directions of an action's text come from this one table, so rawValue and actionFromRawValue
// cannot disagree.
constexpr auto kActions = makeRawValueTable<Action>(
    std::pair{Action::initialImport, "initial_import"}, std::pair{Action::relinkAttempt, "relink_attempt"},
    std::pair{Action::validation, "validation"}, std::pair{Action::markedMissing, "marked_missing"});

using Result = SourceRelinkEvent::Result;
constexpr auto kResults = makeRawValueTable<Result>(
    std::pair{Result::matched, "matched"}, std::pair{Result::mismatched, "mismatched"},
    std::pair{Result::ambiguous, "ambiguous"}, std::pair{Result::missing, "missing"},
    std::pair{Result::unvalidated, "unvalidated"});

// Compares only what the stored clip recorded.
template <class Value>
bool matchesRequired(const std::optional<Value>& stored, const std::optional<Value>& found) {
    // An absent stored value accepts anything, while a present one needs an equal found value, so
    // stored dimensions against none found fails.
    return !stored || found == stored;
}

bool metadataMatches(const SourceClipMetadata& stored, const SourceClipMetadata& found) {
    // Duration is the one field that must always match; every other field is compared only when
    // the import recorded it.
    return found.durationUS == stored.durationUS && matchesRequired(stored.fileSizeBytes, found.fileSizeBytes) &&
           matchesRequired(stored.dimensions, found.dimensions) && matchesRequired(stored.frameRate, found.frameRate) &&
           matchesRequired(stored.audioFormat, found.audioFormat) &&
           matchesRequired(stored.videoFormat, found.videoFormat);
}

} // namespace

SourceAvailabilityReport::SourceAvailabilityReport(const RecordingSequence& sequence) {
    // try_emplace keeps the first member of a repeated clip id, so later duplicates are ignored.
    for (const SequenceMember& member : sequence.members) membersByID.try_emplace(member.source.id, member);
}

bool SourceAvailabilityReport::canPlay(const SourceMediaRange& range) const {
    const auto found = membersByID.find(range.sourceClipID);
    if (found == membersByID.end()) return false;
    const SequenceMember& member = found->second;
    // A range ending exactly at the recorded duration can play; whether the member is included is
    // not checked.
    return member.location.availability == SourceClipLocation::Availability::available &&
           member.source.metadata.durationUS >= range.endUS;
}

std::set<SourceClipID> SourceAvailabilityReport::validatedClipIDs() const {
    std::set<SourceClipID> ids;
    for (const auto& [id, member] : membersByID) {
        if (member.location.availability == SourceClipLocation::Availability::available) ids.insert(id);
    }
    return ids;
}

// Both sets are ordered, as set_difference requires. An id required but unknown to the sequence is
// never validated, so it lands in the result.
std::set<SourceClipID> SourceAvailabilityReport::unavailableRequiredClipIDs(
    const std::set<SourceClipID>& required) const {
    const std::set<SourceClipID> validated = validatedClipIDs();
    std::set<SourceClipID> unavailable;
    std::set_difference(required.begin(), required.end(), validated.begin(), validated.end(),
                        std::inserter(unavailable, unavailable.end()));
    return unavailable;
}

bool SourceAvailabilityReport::canPreview(const std::set<SourceClipID>& requiredClipIDs) const {
    return unavailableRequiredClipIDs(requiredClipIDs).empty();
}

// The same rule as canPreview: every required clip must be available.
bool SourceAvailabilityReport::canExport(const std::set<SourceClipID>& requiredClipIDs) const {
    return unavailableRequiredClipIDs(requiredClipIDs).empty();
}

std::string SourceRelinkEvent::rawValue(Action action) { return std::string(kActions.text(action)); }
std::optional<Action> SourceRelinkEvent::actionFromRawValue(std::string_view text) { return kActions.value(text); }
std::string SourceRelinkEvent::rawValue(Result result) { return std::string(kResults.text(result)); }
std::optional<Result> SourceRelinkEvent::resultFromRawValue(std::string_view text) { return kResults.value(text); }

SourceRelinkValidation SourceRelinkValidator::validate(const SourceClipImport& candidate, const SourceClip& clip) {
    using Failure = SourceRelinkFailure::Case;
    // A candidate with no fingerprint or no algorithm cannot be compared at all, whatever the
    // stored clip holds.
    if (candidate.fingerprint.empty() || candidate.fingerprintAlgorithm.empty()) {
        return SourceRelinkValidation::rejected(Failure::fingerprintAlgorithmCannotBeCompared);
    }
    if (candidate.fingerprintAlgorithm != clip.fingerprintAlgorithm) {
        return SourceRelinkValidation::rejected(Failure::fingerprintAlgorithmCannotBeCompared);
    }
    // This is reached only after the algorithms agree, since fingerprints made by different
    // algorithms say nothing about each other.
    if (candidate.fingerprint != clip.fingerprint) {
        return SourceRelinkValidation::rejected(Failure::fingerprintMismatch);
    }
    if (!metadataMatches(clip.metadata, candidate.metadata)) {
        return SourceRelinkValidation::rejected(Failure::metadataMismatch);
    }
    return SourceRelinkValidation::matched();
}

} // namespace morvane

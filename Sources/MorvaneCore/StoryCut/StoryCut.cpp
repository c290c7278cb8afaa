/*
 * Builds the story-cut values that the store and the provider exchange: the reading order of a
 * cut's utterances, the target status with its fixed sentences, the error texts and the JSON
 * forms. Each encoder writes a record's fields under their own names, and its decoder reads them
 * back through the JSON reader's required helpers, so a missing or mistyped key throws
 * JSONReadError before anything is returned; lists go through the two generic helpers.
 */
#include "MorvaneCore/StoryCut/StoryCut.h"

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/StoryCut/StoryIdentityCoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <tuple>

namespace morvane {

using json = nlohmann::json;

namespace {

// Maps each element in order through encode; an empty vector yields an empty JSON array, not null.
template <class Value, class Encode>
json encodedList(const std::vector<Value>& values, Encode encode) {
    json array = json::array();
    for (const Value& value : values) array.push_back(encode(value));
    return array;
}

template <class Decode>
auto decodedList(const json& array, Decode decode) {
    // The element type is whatever decode returns for a json argument, deduced without calling it;
    // requireArray rejects a non-array before any element is read.
    std::vector<decltype(decode(array))> values;
    for (const json& element : requireArray(array)) values.push_back(decode(element));
    return values;
}

// Shared by both public orders; noPlace chooses the error and must throw, since the lines after
// each call read the first range and dereference the found position.
std::vector<ReviewUtterance> readingOrder(const EditingCutContext& context, const std::function<void()>& noPlace) {
    const SequenceRangeValidation validation(context.sequence);
    // Keys point into context.utterances, so copies are made only once the order is fixed.
    struct Key {
        int64_t clip;
        int64_t start;
        const ReviewUtterance* utterance;
    };
    std::vector<Key> keys;
    keys.reserve(context.utterances.size());
    for (const ReviewUtterance& utterance : context.utterances) {
        if (utterance.ranges.empty()) noPlace();
        const auto position = validation.positions().find(utterance.ranges.front().sourceClipID);
        if (position == validation.positions().end()) noPlace();
        keys.push_back({position->second, utterance.ranges.front().startUS, &utterance});
    }
    // Example: two utterances on clips at positions 1 and 0 sort the position-0 one first whatever
    // their starts; two on the same clip fall back to start, then to id, and stable_sort keeps
    // input order only when all three compare equal.
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return std::tie(a.clip, a.start, a.utterance->id) < std::tie(b.clip, b.start, b.utterance->id);
    });
    std::vector<ReviewUtterance> ordered;
    ordered.reserve(keys.size());
    for (const Key& key : keys) ordered.push_back(*key.utterance);
    return ordered;
}

} // namespace

std::vector<ReviewUtterance> storyUtterances(const EditingCutContext& context) {
    // Raises the same SequenceRangeValidation::Failure for an unplaceable utterance as for a bad
    // sequence.
    return readingOrder(context, [] { throw SequenceRangeValidation::Failure(); });
}

std::vector<ReviewUtterance> storyReadingOrder(const EditingCutContext& context) {
    return readingOrder(context, [] { throw StoryCutError(StoryCutError::Case::invalidContext); });
}

// The raw values are the enumerator names; storyTargetStatusFromRawValue and the JSON status
// coding both go through this mapping.
std::string rawValue(StoryTargetStatus status) {
    switch (status) {
    case StoryTargetStatus::withinRange: return "withinRange";
    case StoryTargetStatus::belowRange: return "belowRange";
    case StoryTargetStatus::aboveRange: return "aboveRange";
    }
    return {};
}

// Compares against each of the three raw values, so matching is exact and case-sensitive; any
// other text gives nullopt.
std::optional<StoryTargetStatus> storyTargetStatusFromRawValue(std::string_view text) {
    for (StoryTargetStatus status :
         {StoryTargetStatus::withinRange, StoryTargetStatus::belowRange, StoryTargetStatus::aboveRange}) {
        if (rawValue(status) == text) return status;
    }
    return std::nullopt;
}

// Worked: with the standard 180,000,000 to 300,000,000 µs target, 150,000,000 is belowRange,
// 320,000,000 is aboveRange, and both ends themselves are withinRange because the comparisons are
// strict. An invalid target such as 10 to 5 with a duration of 7 reports belowRange, since the
// minimum is tested first.
StoryTargetStatus storyTargetStatus(int64_t durationUS, const StoryTargetRange& target) {
    if (durationUS < target.minimumUS) return StoryTargetStatus::belowRange;
    if (durationUS > target.maximumUS) return StoryTargetStatus::aboveRange;
    return StoryTargetStatus::withinRange;
}

std::string storyTargetStatusText(StoryTargetStatus status) {
    switch (status) {
    case StoryTargetStatus::withinRange: return "Within the requested range.";
    case StoryTargetStatus::belowRange:
        return "Below the requested range: the source is shorter than the minimum; no content is invented or "
               "repeated.";
    case StoryTargetStatus::aboveRange:
        return "Above the requested range: further removals are not sufficiently supported without risking "
               "coherence or protected content.";
    }
    return {};
}

// Returns the case's enumerator name as text; errorDescription below gives the user-facing
// sentence that userMessage returns.
std::string StoryCutError::caseName() const {
    switch (kase) {
    case Case::invalidTarget: return "invalidTarget";
    case Case::invalidContext: return "invalidContext";
    case Case::invalidOutput: return "invalidOutput";
    case Case::invalidState: return "invalidState";
    case Case::providerUnavailable: return "providerUnavailable";
    }
    return {};
}

std::string StoryCutError::errorDescription() const {
    switch (kase) {
    case Case::invalidTarget: return "The Story Cut target length is invalid.";
    case Case::invalidContext: return "This Story proposal no longer matches the current project.";
    case Case::invalidOutput: return "The saved Story proposal could not be checked.";
    case Case::invalidState: return "This Story proposal is not in a state that allows that action.";
    case Case::providerUnavailable: return "Story Cut generation is not available in this version.";
    }
    return {};
}

json encodeStoryTargetRange(const StoryTargetRange& target) {
    return {{"minimumUS", target.minimumUS}, {"maximumUS", target.maximumUS}};
}

// Only reads the two fields and does not call isValid, so a decoded target may still be invalid.
StoryTargetRange decodeStoryTargetRange(const json& value) {
    return {requiredInt64(value, "minimumUS"), requiredInt64(value, "maximumUS")};
}

json encodeStoryConfiguration(const StoryConfiguration& configuration) {
    return {{"version", configuration.version}, {"provider", configuration.provider}, {"model", configuration.model}};
}

StoryConfiguration decodeStoryConfiguration(const json& value) {
    return {requiredString(value, "version"), requiredString(value, "provider"), requiredString(value, "model")};
}

json encodeStoryUtterance(const StoryUtterance& utterance) {
    return {{"id", encodeStoryIdentity(utterance.id)},
            {"text", utterance.text},
            {"includedDurationUS", utterance.includedDurationUS}};
}

StoryUtterance decodeStoryUtterance(const json& value) {
    return {UtteranceID(requiredString(value, "id")), requiredString(value, "text"),
            requiredInt64(value, "includedDurationUS")};
}

// Identifiers go out through encodeStoryIdentity and come back by wrapping the required string in
// the typed id; durations stay integers in microseconds.
json encodeStoryCutInput(const StoryCutInput& input) {
    return {{"runID", encodeStoryIdentity(input.runID)},
            {"cleanCutID", encodeStoryIdentity(input.cleanCutID)},
            {"target", encodeStoryTargetRange(input.target)},
            {"configuration", encodeStoryConfiguration(input.configuration)},
            {"cleanDurationUS", input.cleanDurationUS},
            {"utterances", encodedList(input.utterances, encodeStoryUtterance)}};
}

// Fields are read in order and the first missing or mistyped one throws, so the caller never
// receives a partly filled input.
StoryCutInput decodeStoryCutInput(const json& value) {
    StoryCutInput input;
    input.runID = AnalysisRunID(requiredString(value, "runID"));
    input.cleanCutID = CutVariantID(requiredString(value, "cleanCutID"));
    input.target = decodeStoryTargetRange(requiredObject(value, "target"));
    input.configuration = decodeStoryConfiguration(requiredObject(value, "configuration"));
    input.cleanDurationUS = requiredInt64(value, "cleanDurationUS");
    input.utterances = decodedList(requiredArray(value, "utterances"), decodeStoryUtterance);
    return input;
}

json encodeStorySectionProposal(const StorySectionProposal& section) {
    return {{"utteranceIDs", encodedList(section.utteranceIDs, encodeStoryIdentity<UtteranceID>)},
            {"reason", section.reason},
            {"preservesCoherence", section.preservesCoherence}};
}

StorySectionProposal decodeStorySectionProposal(const json& value) {
    StorySectionProposal section;
    section.utteranceIDs = decodedList(requiredArray(value, "utteranceIDs"), decodeStoryIdentity<UtteranceID>);
    section.reason = requiredString(value, "reason");
    section.preservesCoherence = requiredBool(value, "preservesCoherence");
    return section;
}

json encodeStoryCutProposal(const StoryCutProposal& proposal) {
    return {{"sections", encodedList(proposal.sections, encodeStorySectionProposal)},
            {"explanation", proposal.explanation}};
}

StoryCutProposal decodeStoryCutProposal(const json& value) {
    StoryCutProposal proposal;
    proposal.sections = decodedList(requiredArray(value, "sections"), decodeStorySectionProposal);
    proposal.explanation = requiredString(value, "explanation");
    return proposal;
}

// Only present optionals are written, so evidence holding just its input stores version and input
// alone.
json encodeStoryEvidence(const StoryEvidence& evidence) {
    json result{{"version", evidence.version}, {"input", encodeStoryCutInput(evidence.input)}};
    if (evidence.proposal) result["proposal"] = encodeStoryCutProposal(*evidence.proposal);
    if (evidence.explanation) result["explanation"] = *evidence.explanation;
    if (evidence.requests) result["requests"] = encodedList(*evidence.requests, encodeAnalysisRequestUsage);
    return result;
}

StoryEvidence decodeStoryEvidence(const json& value) {
    StoryEvidence evidence;
    // The version is read but not compared here; any integer is accepted.
    evidence.version = requiredInt64(value, "version");
    evidence.input = decodeStoryCutInput(requiredObject(value, "input"));
    // A proposal key that is present but null counts as absent; any other non-object value throws
    // through requireObject.
    if (const json* proposal = member(value, "proposal"); proposal && !proposal->is_null()) {
        evidence.proposal = decodeStoryCutProposal(requireObject(*proposal));
    }
    evidence.explanation = optionalString(value, "explanation");
    // Requests follow the same rule: null reads absent, and a non-array throws from decodedList.
    if (const json* requests = member(value, "requests"); requests && !requests->is_null()) {
        evidence.requests = decodedList(*requests, decodeAnalysisRequestUsage);
    }
    return evidence;
}

json encodeStoryTargetStatus(StoryTargetStatus status) { return rawValue(status); }

// Needs a JSON string first; a string that is not a raw value throws typeMismatch, with the
// rejected text quoted in the message.
StoryTargetStatus decodeStoryTargetStatus(const json& value) {
    const std::string text = requireString(value);
    const auto status = storyTargetStatusFromRawValue(text);
    if (!status) throw JSONReadError(JSONReadError::Case::typeMismatch, "\"" + text + "\" is no target status.");
    return *status;
}

} // namespace morvane

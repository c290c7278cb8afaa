/*
 * Converts the take-analysis records to and from JSON, checks a configuration, maps the four enums
 * to their stored texts, and names and describes the take-analysis errors. Encoders always write
 * required fields and add optional ones only when they hold a value. Decoders go through the
 * JSONReader helpers, so a wrong type or a missing required key throws JSONReadError. Nested
 * records are handled by composing the per-record encoders and decoders, and optionalList and list
 * do the array work.
 */
#include "MorvaneCore/TakeAnalysis/TakeAnalysisModels.h"

#include "MorvaneCore/Foundation/RawValues.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace morvane {

namespace {

using nlohmann::json;

// A list under `key` that may be missing or null (absent), else an array
// whose every element `decode` accepts.
template <class Decode>
auto optionalList(const json& object, std::string_view key, Decode decode)
    -> std::optional<std::vector<decltype(decode(object))>> {
    // member gives a pointer, null when the key is missing, so a missing key and a JSON null both
    // end as an absent list.
    const json* value = member(object, key);
    if (!value || value->is_null()) return std::nullopt;
    // The element type is whatever decode returns, so one template serves both source ranges and
    // word anchors.
    std::vector<decltype(decode(object))> result;
    // A present key that is not an array throws rather than reading as absent: "words": 5 fails,
    // "words": [] gives an empty list.
    for (const json& element : requireArray(*value)) result.push_back(decode(element));
    return result;
}

template <class T, class Encode>
json list(const std::vector<T>& values, Encode encode) {
    // Always an array, [] for an empty vector, so empty and absent lists stay apart once written.
    json result = json::array();
    for (const T& value : values) result.push_back(encode(value));
    return result;
}

} // namespace

json encodeTakeAnalysisUtterance(const TakeAnalysisUtterance& utterance) {
    json result(json::value_t::object);
    result["id"] = utterance.id;
    result["text"] = utterance.text;
    result["firstClipOrdinal"] = utterance.firstClipOrdinal;
    result["lastClipOrdinal"] = utterance.lastClipOrdinal;
    // Written only when present. An empty vector is still written as [], so absent and empty read
    // back as different values.
    if (utterance.sourceRanges) result["sourceRanges"] = list(*utterance.sourceRanges, encodeSourceMediaRange);
    if (utterance.words) result["words"] = list(*utterance.words, encodeAnalysisWordAnchor);
    return result;
}

TakeAnalysisUtterance decodeTakeAnalysisUtterance(const json& value) {
    const json& object = requireObject(value);
    TakeAnalysisUtterance utterance;
    utterance.id = requiredString(object, "id");
    utterance.text = requiredString(object, "text");
    // Neither ordinal is range-checked here, and first is not compared with last.
    utterance.firstClipOrdinal = requiredInt64(object, "firstClipOrdinal");
    utterance.lastClipOrdinal = requiredInt64(object, "lastClipOrdinal");
    utterance.sourceRanges = optionalList(object, "sourceRanges", decodeSourceMediaRange);
    utterance.words = optionalList(object, "words", decodeAnalysisWordAnchor);
    return utterance;
}

json encodePassageTakeSpan(const PassageTakeSpan& span) {
    json result{
        {"startUtteranceID", span.startUtteranceID},
        {"endUtteranceID", span.endUtteranceID},
        {"uniqueFacts", span.uniqueFacts},
    };
    // Word indexes are left out when absent. When present they are not checked against the
    // utterance's words, either here or in the decoder.
    if (span.startWordIndex) result["startWordIndex"] = *span.startWordIndex;
    if (span.endWordIndex) result["endWordIndex"] = *span.endWordIndex;
    return result;
}

PassageTakeSpan decodePassageTakeSpan(const json& value) {
    const json& object = requireObject(value);
    PassageTakeSpan span;
    span.startUtteranceID = requiredString(object, "startUtteranceID");
    span.endUtteranceID = requiredString(object, "endUtteranceID");
    // uniqueFacts is required: a missing key throws, [] is accepted, and each element must be a
    // string.
    for (const json& fact : requiredArray(object, "uniqueFacts")) span.uniqueFacts.push_back(requireString(fact));
    span.startWordIndex = optionalInt64(object, "startWordIndex");
    span.endWordIndex = optionalInt64(object, "endWordIndex");
    return span;
}

json encodeTakeAnalysisConfiguration(const TakeAnalysisConfiguration& configuration) {
    json result{
        {"version", configuration.version},
        {"provider", configuration.provider},
        {"model", configuration.model},
        {"maxInterveningUtterances", configuration.maxInterveningUtterances},
        {"maxInterveningClips", configuration.maxInterveningClips},
        {"semanticThreshold", configuration.semanticThreshold},
        {"automaticConfidence", configuration.automaticConfidence},
    };
    // Written only when set, so false and absent read back as different values.
    if (configuration.passageDetection) result["passageDetection"] = *configuration.passageDetection;
    return result;
}

TakeAnalysisConfiguration decodeTakeAnalysisConfiguration(const json& value) {
    const json& object = requireObject(value);
    TakeAnalysisConfiguration configuration;
    configuration.version = requiredString(object, "version");
    configuration.provider = requiredString(object, "provider");
    configuration.model = requiredString(object, "model");
    configuration.maxInterveningUtterances = requiredInt64(object, "maxInterveningUtterances");
    configuration.maxInterveningClips = requiredInt64(object, "maxInterveningClips");
    configuration.semanticThreshold = requiredDouble(object, "semanticThreshold");
    configuration.automaticConfidence = requiredDouble(object, "automaticConfidence");
    configuration.passageDetection = optionalBool(object, "passageDetection");
    return configuration;
}

void TakeAnalysisConfiguration::validate() const {
    // Accepts the interval (0, 1]. For example, 1.0 and 0.25 pass, while 0, 1.5, NaN and infinity
    // fail; isfinite rejects the last two.
    const auto unitInterval = [](double value) { return std::isfinite(value) && value > 0 && value <= 1; };
    // Every failing field raises the same single case, so the error does not say which field was
    // wrong.
    if (version.empty() || provider.empty() || model.empty() || maxInterveningUtterances < 0 ||
        maxInterveningClips < 0 || !unitInterval(semanticThreshold) || !unitInterval(automaticConfidence)) {
        throw TakeAnalysisError(TakeAnalysisError::Case::invalidConfiguration);
    }
}

json encodeTakeAnalysisPair(const TakeAnalysisPair& pair) {
    return json{{"first", pair.first}, {"second", pair.second}};
}

TakeAnalysisPair decodeTakeAnalysisPair(const json& value) {
    const json& object = requireObject(value);
    return TakeAnalysisPair{requiredString(object, "first"), requiredString(object, "second")};
}

json encodeTakeAnalysisInput(const TakeAnalysisInput& input) {
    json result{
        {"runID", input.runID.rawValue},
        {"sequenceID", input.sequenceID.rawValue},
        {"transcriptID", input.transcriptID.rawValue},
        {"configuration", encodeTakeAnalysisConfiguration(input.configuration)},
        {"utterances", list(input.utterances, encodeTakeAnalysisUtterance)},
        {"eligiblePairs", list(input.eligiblePairs, encodeTakeAnalysisPair)},
        {"unresolvedClipOrdinals", input.unresolvedClipOrdinals},
        {"uncertainAlignmentUtteranceIDs", input.uncertainAlignmentUtteranceIDs},
    };
    if (input.correctionRevisionID) result["correctionRevisionID"] = input.correctionRevisionID->rawValue;
    return result;
}

TakeAnalysisInput decodeTakeAnalysisInput(const json& value) {
    const json& object = requireObject(value);
    TakeAnalysisInput input;
    // Each id text is wrapped in its typed ID with no further check on its content.
    input.runID = AnalysisRunID(requiredString(object, "runID"));
    input.sequenceID = SequenceRevisionID(requiredString(object, "sequenceID"));
    input.transcriptID = TranscriptVersionID(requiredString(object, "transcriptID"));
    // validate is not called while decoding, so a stored semanticThreshold of 0 reads back
    // unchanged.
    input.configuration = decodeTakeAnalysisConfiguration(requiredObject(object, "configuration"));
    for (const json& element : requiredArray(object, "utterances")) {
        input.utterances.push_back(decodeTakeAnalysisUtterance(element));
    }
    for (const json& element : requiredArray(object, "eligiblePairs")) {
        input.eligiblePairs.push_back(decodeTakeAnalysisPair(element));
    }
    // Each element must be an integer; a string or fractional number throws.
    for (const json& element : requiredArray(object, "unresolvedClipOrdinals")) {
        input.unresolvedClipOrdinals.push_back(requireInt64(element));
    }
    // A missing or null key leaves correctionRevisionID absent.
    if (auto revision = optionalString(object, "correctionRevisionID")) {
        input.correctionRevisionID = TranscriptCorrectionRevisionID(std::move(*revision));
    }
    // Read by hand rather than with optionalList because the field is a plain vector. A missing or
    // null key leaves it empty, and any other non-array throws.
    const json* uncertain = member(object, "uncertainAlignmentUtteranceIDs");
    if (uncertain && !uncertain->is_null()) {
        for (const json& id : requireArray(*uncertain)) input.uncertainAlignmentUtteranceIDs.push_back(requireString(id));
    }
    return input;
}

namespace {

// Each table pairs every enum case with its stored text. text() gives a case's string, and value()
// returns an optional that callers treat as empty for unrecognized text.
constexpr auto kProgressions = makeRawValueTable<TakeProgression>(
    std::pair{TakeProgression::none, "none"}, std::pair{TakeProgression::meaningful, "meaningful"},
    std::pair{TakeProgression::uncertain, "uncertain"});
constexpr auto kRecommendationKinds = makeRawValueTable<TakeRecommendationKind>(
    std::pair{TakeRecommendationKind::takeSelection, "take_selection"},
    std::pair{TakeRecommendationKind::possibleAlternatives, "possible_alternatives"});
constexpr auto kReviewStatuses = makeRawValueTable<TakeReviewStatus>(
    std::pair{TakeReviewStatus::unreviewed, "unreviewed"}, std::pair{TakeReviewStatus::accepted, "accepted"},
    std::pair{TakeReviewStatus::rejected, "rejected"}, std::pair{TakeReviewStatus::ignored, "ignored"},
    std::pair{TakeReviewStatus::deferred, "deferred"});
constexpr auto kAnalysisStatuses = makeRawValueTable<TakeAnalysisStatus>(
    std::pair{TakeAnalysisStatus::pending, "pending"}, std::pair{TakeAnalysisStatus::running, "running"},
    std::pair{TakeAnalysisStatus::succeeded, "succeeded"}, std::pair{TakeAnalysisStatus::failed, "failed"},
    std::pair{TakeAnalysisStatus::cancelled, "cancelled"});

} // namespace

std::string rawValue(TakeProgression progression) { return std::string(kProgressions.text(progression)); }
std::optional<TakeProgression> takeProgressionFromRawValue(std::string_view text) { return kProgressions.value(text); }
std::string rawValue(TakeRecommendationKind kind) { return std::string(kRecommendationKinds.text(kind)); }
std::optional<TakeRecommendationKind> takeRecommendationKindFromRawValue(std::string_view text) {
    return kRecommendationKinds.value(text);
}
std::string rawValue(TakeReviewStatus status) { return std::string(kReviewStatuses.text(status)); }
std::optional<TakeReviewStatus> takeReviewStatusFromRawValue(std::string_view text) {
    return kReviewStatuses.value(text);
}
std::string rawValue(TakeAnalysisStatus status) { return std::string(kAnalysisStatuses.text(status)); }
std::optional<TakeAnalysisStatus> takeAnalysisStatusFromRawValue(std::string_view text) {
    return kAnalysisStatuses.value(text);
}

json encodePassageTakeProposal(const PassageTakeProposal& proposal) {
    json result{{"candidates", list(proposal.candidates, encodePassageTakeSpan)}};
    if (proposal.preferredCandidate) result["preferredCandidate"] = *proposal.preferredCandidate;
    return result;
}

// preferredCandidate is not checked against candidates here: an index of 5 with two candidates
// reads back as it is.
PassageTakeProposal decodePassageTakeProposal(const json& value) {
    const json& object = requireObject(value);
    PassageTakeProposal proposal;
    for (const json& element : requiredArray(object, "candidates")) {
        proposal.candidates.push_back(decodePassageTakeSpan(element));
    }
    proposal.preferredCandidate = optionalInt64(object, "preferredCandidate");
    return proposal;
}

json encodeTakeHypothesis(const TakeHypothesis& hypothesis) {
    json result{
        {"utteranceIDs", hypothesis.utteranceIDs},
        {"semanticSimilarity", hypothesis.semanticSimilarity},
        {"progression", rawValue(hypothesis.progression)},
        {"confidence", hypothesis.confidence},
        {"evidence", hypothesis.evidence},
    };
    // The preferred utterance is not required to be one of utteranceIDs here.
    if (hypothesis.preferredUtteranceID) result["preferredUtteranceID"] = *hypothesis.preferredUtteranceID;
    if (hypothesis.passage) result["passage"] = encodePassageTakeProposal(*hypothesis.passage);
    return result;
}

TakeHypothesis decodeTakeHypothesis(const json& value) {
    const json& object = requireObject(value);
    TakeHypothesis hypothesis;
    // The ids keep the order they have in the array; they are not sorted or deduplicated here.
    for (const json& id : requiredArray(object, "utteranceIDs")) hypothesis.utteranceIDs.push_back(requireString(id));
    hypothesis.preferredUtteranceID = optionalString(object, "preferredUtteranceID");
    hypothesis.semanticSimilarity = requiredDouble(object, "semanticSimilarity");
    // The text is read first so the error can quote it: a progression of "partial" throws
    // typeMismatch naming that value.
    const std::string progression = requiredString(object, "progression");
    const auto parsed = takeProgressionFromRawValue(progression);
    if (!parsed) {
        throw JSONReadError(JSONReadError::Case::typeMismatch,
                            "Cannot initialize TakeProgression from invalid String value " + progression);
    }
    hypothesis.progression = *parsed;
    hypothesis.confidence = requiredDouble(object, "confidence");
    hypothesis.evidence = requiredString(object, "evidence");
    const json* passage = member(object, "passage");
    // A missing or null passage stays absent. Any other non-object throws in
    // decodePassageTakeProposal.
    if (passage && !passage->is_null()) hypothesis.passage = decodePassageTakeProposal(*passage);
    return hypothesis;
}

std::string TakeAnalysisError::caseName() const {
    switch (kase) {
    case Case::invalidConfiguration: return "invalidConfiguration";
    case Case::invalidContext: return "invalidContext";
    case Case::invalidOutput: return "invalidOutput";
    case Case::invalidState: return "invalidState";
    }
    // Reached only when kase holds a value outside the four cases, giving an empty name.
    return {};
}

// Each of the four messages says the transcript is kept. Only invalidOutput adds that no new cuts
// were applied.
std::optional<std::string> TakeAnalysisError::userMessage() const {
    switch (kase) {
    case Case::invalidConfiguration:
        return "Take analysis is not configured correctly. The saved transcript is unchanged.";
    case Case::invalidContext:
        return "Take analysis no longer matches the current project. Refresh and try again. The saved transcript is "
               "unchanged.";
    case Case::invalidOutput:
        return "Take analysis returned invalid or conflicting take suggestions. No new cuts were applied. Your "
               "transcript is saved and can still be reviewed.";
    case Case::invalidState:
        return "Take analysis could not finish in its current state. Refresh the project. The saved transcript is "
               "unchanged.";
    }
    // The same fallback as caseName: a kase outside the four cases gets no message.
    return std::nullopt;
}

} // namespace morvane

#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/TypedID.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/TakeAnalysis/AttemptSourceMapping.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Identifies a take_group row.
using TakeGroupID = TypedID<struct TakeGroupIDTag>;

// JSON forms of the take-analysis records: keys are the field names, an
// absent optional is left out (never null) and reads back absent from a
// missing key or null, every other key is required with its JSON type, and
// keys a record does not name are ignored. Decoders throw JSONReadError.

// One transcript row sent for an analysis.
struct TakeAnalysisUtterance {
    std::string id;
    // The text the provider sees for this row.
    std::string text;
    // Zero-based positions, among the included clips, of the clips of the
    // utterance's first and last source range.
    int64_t firstClipOrdinal = 0;
    int64_t lastClipOrdinal = 0;
    // Absent and empty are different values.
    std::optional<std::vector<SourceMediaRange>> sourceRanges;
    std::optional<std::vector<AnalysisWordAnchor>> words;
    bool operator==(const TakeAnalysisUtterance&) const = default;
};

nlohmann::json encodeTakeAnalysisUtterance(const TakeAnalysisUtterance& utterance);
TakeAnalysisUtterance decodeTakeAnalysisUtterance(const nlohmann::json& value);

// One attempt of a repeated passage: a run of utterances, optionally trimmed
// at word level inside its first and last utterance.
struct PassageTakeSpan {
    std::string startUtteranceID;
    std::string endUtteranceID;
    // Information only this attempt carries.
    std::vector<std::string> uniqueFacts;
    // Index into the first utterance's words.
    std::optional<int64_t> startWordIndex;
    // Index into the last utterance's words.
    std::optional<int64_t> endWordIndex;
    bool operator==(const PassageTakeSpan&) const = default;
};

nlohmann::json encodePassageTakeSpan(const PassageTakeSpan& span);
PassageTakeSpan decodePassageTakeSpan(const nlohmann::json& value);

// How one analysis run is asked for; stored with the run.
struct TakeAnalysisConfiguration {
    std::string version;
    std::string provider;
    std::string model;
    // The most utterances and source clips that may lie between the two
    // utterances of an eligible pair.
    int64_t maxInterveningUtterances = 0;
    int64_t maxInterveningClips = 0;
    // The lowest semantic similarity at which a hypothesis is kept.
    double semanticThreshold = 0;
    // The lowest confidence at which a hypothesis may be chosen automatically.
    double automaticConfidence = 0;
    // true: passage mode; absent or false: pair mode. Three distinct values.
    std::optional<bool> passageDetection;
    bool operator==(const TakeAnalysisConfiguration&) const = default;

    // Throws TakeAnalysisError::invalidConfiguration unless the texts are
    // non-empty (blanks count as text), both limits are at least 0 and both
    // thresholds are finite, above 0 and at most 1.
    void validate() const;
};

nlohmann::json encodeTakeAnalysisConfiguration(const TakeAnalysisConfiguration& configuration);
TakeAnalysisConfiguration decodeTakeAnalysisConfiguration(const nlohmann::json& value);

// Two utterances that may be compared as attempts of one take; `first` comes
// earlier in the transcript.
struct TakeAnalysisPair {
    std::string first;
    std::string second;
    bool operator==(const TakeAnalysisPair&) const = default;
    auto operator<=>(const TakeAnalysisPair&) const = default;
};

nlohmann::json encodeTakeAnalysisPair(const TakeAnalysisPair& pair);
TakeAnalysisPair decodeTakeAnalysisPair(const nlohmann::json& value);

// Everything a provider is told about one transcript version for one run. It
// is stored as the run's evidence exactly as sent, so its JSON is part of the
// package: ids are bare strings, `correctionRevisionID` is left out when
// absent, and `uncertainAlignmentUtteranceIDs` is always written (reading a
// missing or null list gives an empty one).
struct TakeAnalysisInput {
    AnalysisRunID runID;
    SequenceRevisionID sequenceID;
    TranscriptVersionID transcriptID;
    TakeAnalysisConfiguration configuration;
    // The rows in transcript order; ids are unique within one input.
    std::vector<TakeAnalysisUtterance> utterances;
    // Empty in passage mode.
    std::vector<TakeAnalysisPair> eligiblePairs;
    // Included clips whose transcription is not complete.
    std::vector<int64_t> unresolvedClipOrdinals;
    // The correction revision whose text was sent, for a reanalysis.
    std::optional<TranscriptCorrectionRevisionID> correctionRevisionID;
    // Utterances holding at least one word of unknown timing.
    std::vector<std::string> uncertainAlignmentUtteranceIDs;
    bool operator==(const TakeAnalysisInput&) const = default;
};

// Decoding checks types and the ranges' own invariant only: not the
// configuration, ids or ordinals.
nlohmann::json encodeTakeAnalysisInput(const TakeAnalysisInput& input);
TakeAnalysisInput decodeTakeAnalysisInput(const nlohmann::json& value);

// Whether the story moves on between two attempts. Raw values are the case names.
enum class TakeProgression { none, meaningful, uncertain };
std::string rawValue(TakeProgression progression);
std::optional<TakeProgression> takeProgressionFromRawValue(std::string_view text);

// A provider's attempts of one repeated passage, in passage mode.
struct PassageTakeProposal {
    std::vector<PassageTakeSpan> candidates;
    // Zero-based index into `candidates` of the attempt to keep.
    std::optional<int64_t> preferredCandidate;
    bool operator==(const PassageTakeProposal&) const = default;
};

nlohmann::json encodePassageTakeProposal(const PassageTakeProposal& proposal);
PassageTakeProposal decodePassageTakeProposal(const nlohmann::json& value);

// One element of a provider's answer: utterances grouped as attempts of one take.
struct TakeHypothesis {
    // In transcript order.
    std::vector<std::string> utteranceIDs;
    std::optional<std::string> preferredUtteranceID;
    double semanticSimilarity = 0;
    TakeProgression progression = TakeProgression::none;
    double confidence = 0;
    // The provider's short justification.
    std::string evidence;
    std::optional<PassageTakeProposal> passage;
    bool operator==(const TakeHypothesis&) const = default;
};

nlohmann::json encodeTakeHypothesis(const TakeHypothesis& hypothesis);
TakeHypothesis decodeTakeHypothesis(const nlohmann::json& value);

enum class TakeRecommendationKind { takeSelection, possibleAlternatives };
// "take_selection", "possible_alternatives".
std::string rawValue(TakeRecommendationKind kind);
std::optional<TakeRecommendationKind> takeRecommendationKindFromRawValue(std::string_view text);

// A kept hypothesis and what the decision policy makes of it.
struct TakeAnalysisDecision {
    TakeHypothesis hypothesis;
    TakeRecommendationKind kind = TakeRecommendationKind::possibleAlternatives;
    bool operator==(const TakeAnalysisDecision&) const = default;
};

// The review state of a stored recommendation. Raw values are the case names.
enum class TakeReviewStatus { unreviewed, accepted, rejected, ignored, deferred };
std::string rawValue(TakeReviewStatus status);
std::optional<TakeReviewStatus> takeReviewStatusFromRawValue(std::string_view text);

// The status of a run's take-analysis stage. Raw values are the case names.
enum class TakeAnalysisStatus { pending, running, succeeded, failed, cancelled };
std::string rawValue(TakeAnalysisStatus status);
std::optional<TakeAnalysisStatus> takeAnalysisStatusFromRawValue(std::string_view text);

struct TakeAnalysisRecommendation {
    // The ai_recommendation row.
    std::string id;
    TakeRecommendationKind kind = TakeRecommendationKind::possibleAlternatives;
    TakeHypothesis hypothesis;
    TakeReviewStatus reviewStatus = TakeReviewStatus::unreviewed;
    bool operator==(const TakeAnalysisRecommendation&) const = default;
};

// A stored run read back.
struct TakeAnalysisSnapshot {
    TakeAnalysisInput input;
    TakeAnalysisStatus status = TakeAnalysisStatus::pending;
    // In recommendation order.
    std::vector<TakeAnalysisRecommendation> recommendations;
    bool operator==(const TakeAnalysisSnapshot&) const = default;
};

// Asks for an analysis of the corrected text of the transcript version and
// correction revision the caller saw. Never written as JSON.
struct CorrectedTextAnalysisRequest {
    TranscriptVersionID transcriptID;
    std::optional<TranscriptCorrectionRevisionID> correctionRevisionID;
    bool operator==(const CorrectedTextAnalysisRequest&) const = default;
};

class TakeAnalysisError final : public Error {
public:
    enum class Case { invalidConfiguration, invalidContext, invalidOutput, invalidState };

    explicit TakeAnalysisError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "TakeAnalysisError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const TakeAnalysisError& other) const { return kase == other.kase; }

    Case kase;
};

} // namespace morvane

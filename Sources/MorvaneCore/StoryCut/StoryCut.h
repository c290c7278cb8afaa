#pragma once

// The story cut: an AI cut that shortens a stored AI clean cut towards a
// target length by removing whole sections of consecutive utterances that a
// story provider proposes. These are the records passed to and from the
// provider, the evidence stored with a story run and the snapshots the review
// shows.

#include "MorvaneCore/Editing/CreatorCut.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/TypedID.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct EditingCutContext;

// The requested length of a story cut, in microseconds.
struct StoryTargetRange {
    int64_t minimumUS = 0;
    int64_t maximumUS = 0;
    bool operator==(const StoryTargetRange&) const = default;

    // Three to five minutes.
    static StoryTargetRange standard() { return {180'000'000, 300'000'000}; }
    // At least one microsecond, and a maximum not below the minimum.
    bool isValid() const { return minimumUS >= 1 && maximumUS >= minimumUS; }
};

// The algorithm version, provider and model of one story run.
struct StoryConfiguration {
    std::string version;
    std::string provider;
    std::string model;
    bool operator==(const StoryConfiguration&) const = default;
};

// One utterance of the clean cut as the provider reads it.
struct StoryUtterance {
    UtteranceID id;
    std::string text;
    // How much of the utterance the clean cut keeps.
    int64_t includedDurationUS = 0;
    bool operator==(const StoryUtterance&) const = default;
};

// The whole request of one story run.
struct StoryCutInput {
    AnalysisRunID runID;
    CutVariantID cleanCutID;
    StoryTargetRange target;
    StoryConfiguration configuration;
    int64_t cleanDurationUS = 0;
    std::vector<StoryUtterance> utterances;
    bool operator==(const StoryCutInput&) const = default;
};

// One section the provider proposes to remove.
struct StorySectionProposal {
    // Consecutive utterances, in reading order.
    std::vector<UtteranceID> utteranceIDs;
    std::string reason;
    bool preservesCoherence = false;
    bool operator==(const StorySectionProposal&) const = default;
};

// The provider's answer.
struct StoryCutProposal {
    std::vector<StorySectionProposal> sections;
    std::string explanation;
    bool operator==(const StoryCutProposal&) const = default;
};

// What a story run's stage keeps: the request from the start, the answer and
// the outcome text once it completes, and the usage of its requests.
struct StoryEvidence {
    int64_t version = 1;
    StoryCutInput input;
    std::optional<StoryCutProposal> proposal;
    std::optional<std::string> explanation;
    std::optional<std::vector<AnalysisRequestUsage>> requests;
    bool operator==(const StoryEvidence&) const = default;
};

using StorySectionID = TypedID<struct StorySectionIDTag>;

// Where a cut's length falls against its target.
enum class StoryTargetStatus { withinRange, belowRange, aboveRange };
std::string rawValue(StoryTargetStatus status);
// Exact raw values only.
std::optional<StoryTargetStatus> storyTargetStatusFromRawValue(std::string_view text);
// Below the minimum first, then above the maximum, else within.
StoryTargetStatus storyTargetStatus(int64_t durationUS, const StoryTargetRange& target);
// The sentence that opens a completed story cut's explanation.
std::string storyTargetStatusText(StoryTargetStatus status);

// One stored section as the review shows it.
struct StorySectionSnapshot {
    StorySectionID id;
    std::vector<UtteranceID> utteranceIDs;
    std::string reason;
    // The section has media and the cut keeps none of it.
    bool applied = false;
    UtteranceInclusion inclusion = UtteranceInclusion::included;
    int64_t durationUS = 0;
    std::vector<SourceMediaRange> ranges;
    bool operator==(const StorySectionSnapshot&) const = default;
};

// A stored story cut, or a creator cut forked from one, as the review shows it.
struct StoryCutSnapshot {
    EditingCutSnapshot cut;
    StoryTargetRange target;
    StoryTargetStatus targetStatus = StoryTargetStatus::withinRange;
    std::string explanation;
    std::vector<StorySectionSnapshot> sections;
    bool operator==(const StoryCutSnapshot&) const = default;
};

// The errors of the story-cut path; each case has one fixed sentence.
class StoryCutError final : public Error {
public:
    // In declaration order.
    enum class Case { invalidTarget, invalidContext, invalidOutput, invalidState, providerUnavailable };

    explicit StoryCutError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "StoryCutError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override { return errorDescription(); }
    std::string errorDescription() const;
    bool operator==(const StoryCutError& other) const { return kase == other.kase; }

    Case kase;
};

// A story provider. The program has none; whatever it answers is checked in
// full by the story plan.
class StoryCutClient {
public:
    virtual ~StoryCutClient() = default;
    // Blocks on the caller's task thread and reads cancellation from the task
    // context (throwing CancellationError). May hand one usage record per
    // request it makes to AnalysisUsageRecording::record, from its own thread
    // or from child tasks.
    virtual StoryCutProposal proposeStoryCut(const StoryCutInput& input) = 0;
};

// JSON forms: the keys are the field names; identifiers are bare strings;
// keys a record does not name are ignored. Decoders throw JSONReadError for a
// missing or mistyped key.
nlohmann::json encodeStoryTargetRange(const StoryTargetRange& target);
StoryTargetRange decodeStoryTargetRange(const nlohmann::json& value);
nlohmann::json encodeStoryConfiguration(const StoryConfiguration& configuration);
StoryConfiguration decodeStoryConfiguration(const nlohmann::json& value);
nlohmann::json encodeStoryUtterance(const StoryUtterance& utterance);
StoryUtterance decodeStoryUtterance(const nlohmann::json& value);
nlohmann::json encodeStoryCutInput(const StoryCutInput& input);
StoryCutInput decodeStoryCutInput(const nlohmann::json& value);
nlohmann::json encodeStorySectionProposal(const StorySectionProposal& section);
StorySectionProposal decodeStorySectionProposal(const nlohmann::json& value);
nlohmann::json encodeStoryCutProposal(const StoryCutProposal& proposal);
StoryCutProposal decodeStoryCutProposal(const nlohmann::json& value);
// Absent optionals leave their keys out; a missing or null key reads absent.
nlohmann::json encodeStoryEvidence(const StoryEvidence& evidence);
StoryEvidence decodeStoryEvidence(const nlohmann::json& value);
nlohmann::json encodeStoryTargetStatus(StoryTargetStatus status);
// Throws JSONReadError typeMismatch for a string that is no raw value.
StoryTargetStatus decodeStoryTargetStatus(const nlohmann::json& value);

// The context's utterances in reading order: by the position, among the
// sequence's included members, of the clip of each utterance's first range,
// then by that range's start, then by id as text; equal keys keep their
// order. Throws SequenceRangeValidation::Failure for a sequence that is not
// confirmed, and likewise for an utterance without a range or whose first
// range is off the included clips, whose place is undefined.
std::vector<ReviewUtterance> storyUtterances(const EditingCutContext& context);

// The same order for the story operations, where an utterance without a place
// is StoryCutError invalidContext; an unconfirmed sequence still throws
// SequenceRangeValidation::Failure.
std::vector<ReviewUtterance> storyReadingOrder(const EditingCutContext& context);

} // namespace morvane

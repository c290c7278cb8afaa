#pragma once

#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneCore/Foundation/RawValues.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The errors of reference reconstruction. No payloads and no message texts.
class ReferenceError final : public Error {
public:
    enum class Case { invalidFeatures, invalidReport, invalidReview };

    explicit ReferenceError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "ReferenceError"; }
    std::string caseName() const override;
    bool operator==(const ReferenceError&) const = default;

    Case kase;
};

// One compared candidate of a frame check.
struct ReferenceVisualAlternative {
    std::string sourceID;
    int64_t sourceStartUS = 0;
    int64_t sourceEndUS = 0;
    double meanDistance = 0;
    double worstDistance = 0;

    nlohmann::ordered_json json() const;
    // Throws JSONReadError; checks types only.
    static ReferenceVisualAlternative fromJSON(const nlohmann::json& value);
    bool operator==(const ReferenceVisualAlternative&) const = default;
};

// What the frame check saw for one segment.
struct ReferenceTemporalEvidence {
    int64_t samples = 9;
    int64_t candidates = 0;
    bool completeSearch = false;
    double meanDistance = 0;
    std::optional<double> runnerDistance;
    double motion = 0;
    std::vector<ReferenceVisualAlternative> alternatives;

    nlohmann::ordered_json json() const;
    static ReferenceTemporalEvidence fromJSON(const nlohmann::json& value);
    bool operator==(const ReferenceTemporalEvidence&) const = default;
};

// One candidate the screening pruned before loading all its frames.
struct ReferencePrunedAlternative {
    std::string sourceID;
    int64_t sourceStartUS = 0;
    int64_t sourceEndUS = 0;
    int64_t samples = 0;
    double meanLowerBound = 0;

    nlohmann::ordered_json json() const;
    static ReferencePrunedAlternative fromJSON(const nlohmann::json& value);
    bool operator==(const ReferencePrunedAlternative&) const = default;
};

struct ReferenceScreeningEvidence {
    int64_t poolCount = 0;
    bool poolComplete = false;
    bool complete = false;
    int64_t survivors = 0;
    int64_t sampledFrames = 0;
    std::vector<ReferencePrunedAlternative> pruned;

    nlohmann::ordered_json json() const;
    static ReferenceScreeningEvidence fromJSON(const nlohmann::json& value);
    bool operator==(const ReferenceScreeningEvidence&) const = default;
};

// The audio feature matrix of one media file: one vector per hop. Only the
// validating constructor makes one, so every value holds the invariants the
// matcher relies on (same length everywhere, finite, unit length or zero).
class ReferenceFeatures {
public:
    // Throws ReferenceError invalidFeatures; frames are stored scaled to
    // unit length (or zeroed when their length is at most 1e-5).
    ReferenceFeatures(std::string id, int64_t durationUS, int64_t hopUS,
                      const std::vector<std::vector<float>>& frames);

    const std::string& id() const { return id_; }
    int64_t durationUS() const { return durationUS_; }
    int64_t hopUS() const { return hopUS_; }
    size_t frameCount() const { return frameCount_; }
    size_t bandCount() const { return bands_; }
    std::span<const float> frame(size_t index) const {
        return {values_.data() + index * bands_, bands_};
    }
    std::vector<std::vector<float>> frames() const;

private:
    std::string id_;
    int64_t durationUS_;
    int64_t hopUS_;
    size_t frameCount_ = 0;
    size_t bands_ = 0;
    std::vector<float> values_;
};

// The frame similarity: the single-precision dot product over the bands of
// `final` (the first argument), summed in band order.
float referenceSimilarity(std::span<const float> final, std::span<const float> source);

// One segment of the final with its proposed placement in a source.
struct ReferenceMatch {
    enum class Status { audioProposal, ambiguous, unmatched, visualDisagreement, corroborated, unsupportedTiming };
    enum class Review { unreviewed, confirmed, rejected };

    int64_t finalStartUS = 0;
    int64_t finalEndUS = 0;
    std::optional<std::string> sourceID;
    std::optional<int64_t> sourceStartUS;
    std::optional<int64_t> sourceEndUS;
    float audioScore = 0;
    float margin = 0;
    Status status = Status::unmatched;
    std::optional<double> visualDistance;
    Review review = Review::unreviewed;
    int64_t boundaryUncertaintyUS = 250'000;
    std::optional<double> playbackRate;
    std::optional<ReferenceTemporalEvidence> temporalEvidence;
    std::optional<ReferenceScreeningEvidence> screening;

    // The source time that a final time maps to by the two spans; nothing
    // outside the segment or without a usable placement.
    std::optional<int64_t> sourceTimeUS(int64_t atFinalUS) const;

    nlohmann::ordered_json json() const;
    // Throws JSONReadError: the seven non-optional keys are required.
    static ReferenceMatch fromJSON(const nlohmann::json& value);
    bool operator==(const ReferenceMatch&) const = default;
};

inline constexpr auto referenceStatusRawValues = makeRawValueTable<ReferenceMatch::Status>(
    std::pair{ReferenceMatch::Status::audioProposal, "audioProposal"},
    std::pair{ReferenceMatch::Status::ambiguous, "ambiguous"},
    std::pair{ReferenceMatch::Status::unmatched, "unmatched"},
    std::pair{ReferenceMatch::Status::visualDisagreement, "visualDisagreement"},
    std::pair{ReferenceMatch::Status::corroborated, "corroborated"},
    std::pair{ReferenceMatch::Status::unsupportedTiming, "unsupportedTiming"});

inline constexpr auto referenceReviewRawValues = makeRawValueTable<ReferenceMatch::Review>(
    std::pair{ReferenceMatch::Review::unreviewed, "unreviewed"},
    std::pair{ReferenceMatch::Review::confirmed, "confirmed"},
    std::pair{ReferenceMatch::Review::rejected, "rejected"});

// Wide enough for any sum, difference or product of two 64-bit values.
__extension__ typedef __int128 ReferenceWideInt;

// Half away from zero into 64 bits; a value that is not finite or does not
// fit throws ReferenceError invalidFeatures rather than wrapping.
int64_t referenceRound(double value);

// The float as the shortest decimal that reads back as it, widened: 0.85f
// is written "0.85", not "0.8500000238418579".
double referenceFloatJSON(float value);

// The audio matcher: every cell of five hops of the final placed in one
// source at one of eight rates, settled by the rate consensus.
namespace ReferenceMatcher {
inline constexpr std::string_view configuration = "local-audio24-context25-rates8-consensus-hop50ms-grid250ms-v2";
inline constexpr std::string_view legacyConfiguration = "local-audio24-context13-hop50ms-grid250ms-v1";
inline constexpr std::array<double, 8> supportedRates{1.0, 0.5, 0.75, 0.8, 1.2, 1.25, 1.5, 2.0};

bool isSupportedRate(double rate);

// `ambiguous` when a competitor scores within 0.06 of the placement, else
// `audioProposal`. Compared in single precision: a margin of exactly 0.06f
// is not ambiguous.
ReferenceMatch::Status audioStatus(float margin);

// Throws ReferenceError invalidFeatures for duplicate source ids, another hop
// or band count, or arithmetic that overflows; CancellationError when the
// current task is cancelled (checked before each cell).
std::vector<ReferenceMatch> match(const ReferenceFeatures& final, const std::vector<ReferenceFeatures>& sources);
} // namespace ReferenceMatcher

} // namespace morvane

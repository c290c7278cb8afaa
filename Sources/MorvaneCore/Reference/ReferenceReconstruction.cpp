/*
 * Provides the shared numeric helpers and the record serialisation for reference matching.
 * Rounding, similarity and float-to-JSON conversion are used by the matcher and by rate consensus.
 * ReferenceFeatures validates audio frames at construction and scales each one to unit length, so
 * similarity becomes a dot product of unit vectors. ReferenceMatch maps final times to source
 * times. Like the evidence records it may carry, it writes itself to ordered JSON and reads itself
 * back through the JSON reader helpers.
 */
#include "MorvaneCore/Reference/ReferenceReconstruction.h"

#include "MorvaneCore/JSON/JSONReader.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace morvane {

// Returns an empty string for a value outside the three cases.
std::string ReferenceError::caseName() const {
    switch (kase) {
    case Case::invalidFeatures: return "invalidFeatures";
    case Case::invalidReport: return "invalidReport";
    case Case::invalidReview: return "invalidReview";
    }
    return {};
}

namespace {

[[noreturn]] void invalidFeatures() { throw ReferenceError(ReferenceError::Case::invalidFeatures); }

template <class Enum, size_t Count>
Enum requiredCase(const nlohmann::json& object, std::string_view key, const RawValueTable<Enum, Count>& table) {
    auto text = requiredString(object, key);
    if (auto value = table.value(text)) return *value;
    throw JSONReadError(JSONReadError::Case::typeMismatch, "\"" + std::string(key) + "\" is not a known case");
}

// Finite doubles beyond float range become infinities of the same sign; NaN and infinities pass
// through the cast as they are.
float narrowScore(double value) {
    if (std::isfinite(value) && std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

} // namespace

int64_t referenceRound(double value) {
    // std::round rounds halves away from zero, so 100.5 gives 101 and -2.5 gives -3. Non-finite or
    // out-of-range results throw invalidFeatures.
    double rounded = std::round(value);
    // 2^63 is exactly representable; anything at or above it does not fit.
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
        invalidFeatures();
    }
    return static_cast<int64_t>(rounded);
}

// to_chars writes the shortest text that reads back as the same float, and parsing that text as a
// double keeps its decimal value. So 0.1f is written as 0.1 rather than as its widened binary
// value. Non-finite values are only widened.
double referenceFloatJSON(float value) {
    if (!std::isfinite(value)) return static_cast<double>(value);
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    double widened = 0;
    std::from_chars(buffer, result.ptr, widened);
    return widened;
}

// A plain dot product over the shorter length. For unit-length frames this lies between -1 and 1,
// and an all-zero frame scores 0 against anything.
float referenceSimilarity(std::span<const float> final, std::span<const float> source) {
    float sum = 0;
    size_t count = std::min(final.size(), source.size());
    for (size_t k = 0; k < count; ++k) sum += final[k] * source[k];
    return sum;
}

// MARK: Evidence records

nlohmann::ordered_json ReferenceVisualAlternative::json() const {
    nlohmann::ordered_json object;
    object["sourceID"] = sourceID;
    object["sourceStartUS"] = sourceStartUS;
    object["sourceEndUS"] = sourceEndUS;
    object["meanDistance"] = meanDistance;
    object["worstDistance"] = worstDistance;
    return object;
}

// Reads the fields in the order the aggregate declares them: id, start, end, mean distance, worst
// distance.
ReferenceVisualAlternative ReferenceVisualAlternative::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    return {requiredString(value, "sourceID"), requiredInt64(value, "sourceStartUS"),
            requiredInt64(value, "sourceEndUS"), requiredDouble(value, "meanDistance"),
            requiredDouble(value, "worstDistance")};
}

// ordered_json keeps insertion order, so keys are written in this order; runnerDistance is left
// out when absent.
nlohmann::ordered_json ReferenceTemporalEvidence::json() const {
    nlohmann::ordered_json object;
    object["samples"] = samples;
    object["candidates"] = candidates;
    object["completeSearch"] = completeSearch;
    object["meanDistance"] = meanDistance;
    if (runnerDistance) object["runnerDistance"] = *runnerDistance;
    object["motion"] = motion;
    auto list = nlohmann::ordered_json::array();
    for (const auto& alternative : alternatives) list.push_back(alternative.json());
    object["alternatives"] = std::move(list);
    return object;
}

ReferenceTemporalEvidence ReferenceTemporalEvidence::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    ReferenceTemporalEvidence evidence;
    evidence.samples = requiredInt64(value, "samples");
    evidence.candidates = requiredInt64(value, "candidates");
    evidence.completeSearch = requiredBool(value, "completeSearch");
    evidence.meanDistance = requiredDouble(value, "meanDistance");
    // A missing runnerDistance reads back as empty, matching how it is written.
    evidence.runnerDistance = optionalDouble(value, "runnerDistance");
    evidence.motion = requiredDouble(value, "motion");
    for (const auto& item : requiredArray(value, "alternatives")) {
        evidence.alternatives.push_back(ReferenceVisualAlternative::fromJSON(item));
    }
    return evidence;
}

nlohmann::ordered_json ReferencePrunedAlternative::json() const {
    nlohmann::ordered_json object;
    object["sourceID"] = sourceID;
    object["sourceStartUS"] = sourceStartUS;
    object["sourceEndUS"] = sourceEndUS;
    object["samples"] = samples;
    object["meanLowerBound"] = meanLowerBound;
    return object;
}

ReferencePrunedAlternative ReferencePrunedAlternative::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    return {requiredString(value, "sourceID"), requiredInt64(value, "sourceStartUS"),
            requiredInt64(value, "sourceEndUS"), requiredInt64(value, "samples"),
            requiredDouble(value, "meanLowerBound")};
}

// The pruned list is written in the order candidates were pruned.
nlohmann::ordered_json ReferenceScreeningEvidence::json() const {
    nlohmann::ordered_json object;
    object["poolCount"] = poolCount;
    object["poolComplete"] = poolComplete;
    object["complete"] = complete;
    object["survivors"] = survivors;
    object["sampledFrames"] = sampledFrames;
    auto list = nlohmann::ordered_json::array();
    for (const auto& entry : pruned) list.push_back(entry.json());
    object["pruned"] = std::move(list);
    return object;
}

ReferenceScreeningEvidence ReferenceScreeningEvidence::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    ReferenceScreeningEvidence evidence;
    evidence.poolCount = requiredInt64(value, "poolCount");
    evidence.poolComplete = requiredBool(value, "poolComplete");
    evidence.complete = requiredBool(value, "complete");
    evidence.survivors = requiredInt64(value, "survivors");
    evidence.sampledFrames = requiredInt64(value, "sampledFrames");
    for (const auto& item : requiredArray(value, "pruned")) {
        evidence.pruned.push_back(ReferencePrunedAlternative::fromJSON(item));
    }
    return evidence;
}

// MARK: Features

ReferenceFeatures::ReferenceFeatures(std::string id, int64_t durationUS, int64_t hopUS,
                                     const std::vector<std::vector<float>>& frames)
    : id_(std::move(id)), durationUS_(durationUS), hopUS_(hopUS) {
    // Throws on an empty id, a non-positive duration or hop, no frames, or zero bands.
    if (id_.empty() || durationUS_ < 1 || hopUS_ < 1 || frames.empty() || frames.front().empty()) invalidFeatures();
    bands_ = frames.front().size();
    for (const auto& frame : frames) {
        // Every frame must have the first frame's band count and only finite values.
        if (frame.size() != bands_) invalidFeatures();
        for (float value : frame) {
            if (!std::isfinite(value)) invalidFeatures();
        }
    }
    // Frames sit at multiples of the hop within the duration: 1,000,000 µs at a hop of 10,000
    // allows at most 101 frames. frames is non-empty here, so size − 1 cannot wrap.
    if (frames.size() - 1 > static_cast<uint64_t>(durationUS_ / hopUS_)) invalidFeatures();
    frameCount_ = frames.size();
    values_.reserve(frameCount_ * bands_);
    for (const auto& frame : frames) {
        float squares = 0;
        for (float value : frame) squares += value * value;
        float length = std::sqrt(squares);
        // Frames are stored flat, one after another, at unit length; a frame whose length is at
        // most 1e-5 becomes all zeros.
        for (float value : frame) values_.push_back(length > 1e-5f ? value / length : 0.0f);
    }
}

// Copies out the normalised values, not the frames that were given to the constructor.
std::vector<std::vector<float>> ReferenceFeatures::frames() const {
    std::vector<std::vector<float>> result;
    result.reserve(frameCount_);
    for (size_t k = 0; k < frameCount_; ++k) {
        auto values = frame(k);
        result.emplace_back(values.begin(), values.end());
    }
    return result;
}

// MARK: Matches

std::optional<int64_t> ReferenceMatch::sourceTimeUS(int64_t atFinalUS) const {
    // Empty when source times are missing or invalid, the final span is negative or empty, or the
    // time lies outside the final span.
    if (!sourceStartUS || !sourceEndUS || *sourceStartUS < 0 || *sourceEndUS <= *sourceStartUS ||
        finalStartUS < 0 || finalEndUS <= finalStartUS || atFinalUS < finalStartUS || atFinalUS > finalEndUS) {
        return std::nullopt;
    }
    // The span's end maps exactly to the source end, with no rounding.
    if (atFinalUS == finalEndUS) return sourceEndUS;
    // Both ends are non-negative, so neither difference can overflow.
    int64_t span = *sourceEndUS - *sourceStartUS;
    // Interpolates linearly: final 0 to 50,000 mapped to source 100,000 to 150,000 sends 25,000 to
    // 125,000. The clamp keeps rounding from passing the source end.
    double scaled = static_cast<double>(atFinalUS - finalStartUS) / static_cast<double>(finalEndUS - finalStartUS) *
                    static_cast<double>(span);
    int64_t offset = std::min(static_cast<int64_t>(std::round(scaled)), span);
    return *sourceStartUS + offset;
}

nlohmann::ordered_json ReferenceMatch::json() const {
    nlohmann::ordered_json object;
    object["finalStartUS"] = finalStartUS;
    object["finalEndUS"] = finalEndUS;
    if (sourceID) object["sourceID"] = *sourceID;
    if (sourceStartUS) object["sourceStartUS"] = *sourceStartUS;
    if (sourceEndUS) object["sourceEndUS"] = *sourceEndUS;
    // Scores go through referenceFloatJSON so the JSON shows the float's shortest decimal.
    object["audioScore"] = referenceFloatJSON(audioScore);
    object["margin"] = referenceFloatJSON(margin);
    object["status"] = std::string(referenceStatusRawValues.text(status));
    if (visualDistance) object["visualDistance"] = *visualDistance;
    object["review"] = std::string(referenceReviewRawValues.text(review));
    object["boundaryUncertaintyUS"] = boundaryUncertaintyUS;
    if (playbackRate) object["playbackRate"] = *playbackRate;
    if (temporalEvidence) object["temporalEvidence"] = temporalEvidence->json();
    if (screening) object["screening"] = screening->json();
    return object;
}

ReferenceMatch ReferenceMatch::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    ReferenceMatch match;
    match.finalStartUS = requiredInt64(value, "finalStartUS");
    match.finalEndUS = requiredInt64(value, "finalEndUS");
    match.sourceID = optionalString(value, "sourceID");
    match.sourceStartUS = optionalInt64(value, "sourceStartUS");
    match.sourceEndUS = optionalInt64(value, "sourceEndUS");
    // Scores are single precision; a stored number outside float's range
    // becomes infinite, which validation then refuses.
    match.audioScore = narrowScore(requiredDouble(value, "audioScore"));
    match.margin = narrowScore(requiredDouble(value, "margin"));
    // Status and review must be known raw values, or reading throws.
    match.status = requiredCase(value, "status", referenceStatusRawValues);
    match.visualDistance = optionalDouble(value, "visualDistance");
    match.review = requiredCase(value, "review", referenceReviewRawValues);
    match.boundaryUncertaintyUS = requiredInt64(value, "boundaryUncertaintyUS");
    match.playbackRate = optionalDouble(value, "playbackRate");
    // A missing or null temporalEvidence leaves the field empty; screening is read the same way.
    if (const auto* evidence = member(value, "temporalEvidence"); evidence && !evidence->is_null()) {
        match.temporalEvidence = ReferenceTemporalEvidence::fromJSON(*evidence);
    }
    if (const auto* evidence = member(value, "screening"); evidence && !evidence->is_null()) {
        match.screening = ReferenceScreeningEvidence::fromJSON(*evidence);
    }
    return match;
}

} // namespace morvane

/*
 * Builds, checks, revises and serializes the reviewable reconstruction report. The constructor and
 * `reviewing` both end in `validate`, which walks its numbered rules in order and throws
 * invalidReport at the first failure. `fromJSON` and `decode` check types only, so the caller must
 * validate a decoded report. `reviewing` copies the report, records one decision in both the
 * segment and the append-only log, and bumps the revision; validation then replays that log to
 * prove the two agree. Confirmation is also refused for any source that
 * `ReferenceTimingDiagnostics::suspectedRates` flags.
 */
#include "MorvaneCore/Reference/ReferenceReport.h"

#include "MorvaneCore/Dataset/DatasetModels.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/Reference/ReferenceTimingDiagnostics.h"
#include "MorvaneCore/Reference/ReferenceVisualResolver.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace morvane {

namespace {

using Status = ReferenceMatch::Status;
using Review = ReferenceMatch::Review;

// Version 2 validation accepts this alongside the matcher and visual configurations, though the
// constructor never chooses it.
constexpr std::string_view rateOnlyConfiguration = "local-audio24-context25-rates8-hop50ms-grid250ms-v2";

[[noreturn]] void invalidReport() { throw ReferenceError(ReferenceError::Case::invalidReport); }
[[noreturn]] void invalidReview() { throw ReferenceError(ReferenceError::Case::invalidReview); }
void require(bool condition) {
    if (!condition) invalidReport();
}

bool isFinite(double value) { return std::isfinite(value); }

// The next code point of well-formed UTF-8, or nothing.
std::optional<char32_t> nextCodePoint(std::string_view text, size_t& position) {
    // The caller keeps position below the text's size. The lead byte fixes the length: 0xxxxxxx
    // gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; a continuation byte or any
    // other lead byte gives 0 and fails.
    auto byte = static_cast<unsigned char>(text[position]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || position + static_cast<size_t>(length) > text.size()) return std::nullopt;
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2 to 4. For EF
    // BC 90 the value starts at 0xF, becomes 0x3FC after BC and becomes 0xFF10 after 90.
    char32_t value = length == 1 ? byte : byte & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[position + static_cast<size_t>(k)]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    // Position moves only on success, so a failed read leaves it at the bad byte.
    position += static_cast<size_t>(length);
    return value;
}

bool isHexDigit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F') ||
           // Full-width forms count as digits too.
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

// 64 characters, each a hexadecimal digit.
bool isDigest(std::string_view text) {
    // Counts code points, not bytes, so 64 full-width digits (192 bytes) pass; a 65th digit stops
    // the scan early.
    size_t position = 0;
    int count = 0;
    while (position < text.size()) {
        auto c = nextCodePoint(text, position);
        if (!c || !isHexDigit(*c) || ++count > 64) return false;
    }
    return count == 64;
}

bool validIdentity(const ReferenceMediaIdentity& identity) {
    return !identity.id.empty() && !identity.path.empty() && identity.path.front() == '/' &&
           identity.durationUS >= 1 && isDigest(identity.sha256);
}

// The tolerance is 1 µs: with rate 0.5 and a final span of 250000, source spans from 124999 to
// 125001 agree.
bool spanAgrees(int64_t sourceStart, int64_t sourceEnd, double rate, int64_t finalSpan) {
    double difference = (static_cast<double>(sourceEnd) - static_cast<double>(sourceStart)) -
                        rate * static_cast<double>(finalSpan);
    return std::fabs(difference) <= 1.0;
}

// Rewritten from its parsed bytes in the same form the constructor stores, so every accepted
// spelling reads back in that one form.
std::string canonicalID(std::string_view text) {
    auto bytes = parseUUIDBytes(text);
    if (!bytes) throw JSONReadError(JSONReadError::Case::typeMismatch, "\"id\" is not a UUID");
    return uuidText(*bytes, true);
}

} // namespace

// MARK: Records

nlohmann::ordered_json ReferenceMediaIdentity::json() const {
    nlohmann::ordered_json object;
    object["id"] = id;
    object["path"] = path;
    object["sha256"] = sha256;
    object["durationUS"] = durationUS;
    return object;
}

ReferenceMediaIdentity ReferenceMediaIdentity::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    return {requiredString(value, "id"), requiredString(value, "path"), requiredString(value, "sha256"),
            requiredInt64(value, "durationUS")};
}

nlohmann::ordered_json ReferenceReviewDecision::json() const {
    nlohmann::ordered_json object;
    object["segment"] = segment;
    object["decision"] = std::string(referenceReviewRawValues.text(decision));
    object["timestamp"] = ProjectDateCodec::string(timestamp);
    return object;
}

// An unknown decision text or an unreadable timestamp throws JSONReadError, not ReferenceError.
ReferenceReviewDecision ReferenceReviewDecision::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    ReferenceReviewDecision entry;
    entry.segment = requiredInt64(value, "segment");
    auto decision = referenceReviewRawValues.value(requiredString(value, "decision"));
    if (!decision) throw JSONReadError(JSONReadError::Case::typeMismatch, "\"decision\" is not a known case");
    entry.decision = *decision;
    auto date = ProjectDateCodec::date(requiredString(value, "timestamp"));
    if (!date) throw JSONReadError(JSONReadError::Case::typeMismatch, "\"timestamp\" is not a time");
    entry.timestamp = *date;
    return entry;
}

// MARK: Report

ReferenceReport::ReferenceReport(ReferenceMediaIdentity final, std::vector<ReferenceMediaIdentity> sources,
                                 std::vector<ReferenceMatch> matches, const std::function<std::string()>& newID) {
    // A supplied `newID` that is not a UUID throws invalidReport before anything is stored.
    auto bytes = parseUUIDBytes(newID ? newID() : newUUIDString(UUIDCase::upper));
    if (!bytes) invalidReport();
    id_ = uuidText(*bytes, true);
    // Any temporal or screening evidence makes the report visual, and validate refuses that
    // evidence under any other configuration.
    const bool visual = std::any_of(matches.begin(), matches.end(), [](const ReferenceMatch& match) {
        return match.temporalEvidence.has_value() || match.screening.has_value();
    });
    configuration_ = std::string(visual ? ReferenceVisualResolver::configuration : ReferenceMatcher::configuration);
    final_ = std::move(final);
    sources_ = std::move(sources);
    for (auto& match : matches) {
        // Version 2 validation demands an explicit rate on every placed segment, so an absent one
        // is filled as 1.0 here.
        if (match.sourceID && !match.playbackRate) match.playbackRate = 1.0;
        // A new report has an empty log, and the replay check needs every segment unreviewed to
        // match it.
        if (match.review != Review::unreviewed) invalidReport();
    }
    matches_ = std::move(matches);
    validate();
}

void ReferenceReport::validate() const {
    // 1. Version and configuration.
    const bool isVisualConfiguration = configuration_ == ReferenceVisualResolver::configuration ||
                                       configuration_ == ReferenceVisualResolver::legacyConfiguration;
    const bool isScreeningConfiguration = configuration_ == ReferenceVisualResolver::configuration;
    // Version 1 pairs only with the legacy matcher configuration; any version other than 1 or 2 is
    // refused.
    if (version_ == 1) {
        require(configuration_ == ReferenceMatcher::legacyConfiguration);
    } else if (version_ == 2) {
        require(configuration_ == ReferenceMatcher::configuration || configuration_ == rateOnlyConfiguration ||
                isVisualConfiguration);
    } else {
        invalidReport();
    }
    // 2. to 5.
    require(revision_ >= 1);
    std::unordered_map<std::string, int64_t> durations;
    // emplace returns false for a repeated source id, which is refused; the map then serves
    // placement lookups by id.
    for (const auto& source : sources_) require(durations.emplace(source.id, source.durationUS).second);
    require(!durations.contains(final_.id));
    require(!matches_.empty() && matches_.front().finalStartUS == 0 &&
            matches_.back().finalEndUS == final_.durationUS);
    // 6. Media identities.
    require(validIdentity(final_));
    for (const auto& source : sources_) require(validIdentity(source));

    // A placement on a named source: ordered, within the source, and
    // agreeing with the segment's rate and final span.
    auto placementFits = [&](const std::string& sourceID, int64_t start, int64_t end, double rate,
                             int64_t finalSpan) {
        // Looks the id up in the captured `durations` map, so an id that names no source fails
        // here too.
        auto found = durations.find(sourceID);
        return found != durations.end() && start >= 0 && end > start && end <= found->second &&
               spanAgrees(start, end, rate, finalSpan);
    };

    // 7. Segments.
    int64_t previousEnd = 0;
    for (const auto& match : matches_) {
        // With the first-and-last check above, segments must tile [0, duration] exactly: for a
        // 1000000 µs final, 0–400000 then 400000–1000000 passes, while any gap or overlap fails.
        require(match.finalStartUS == previousEnd && match.finalEndUS > match.finalStartUS &&
                match.finalEndUS <= final_.durationUS);
        previousEnd = match.finalEndUS;
        // Both ends lie in [0, duration], so the span cannot overflow.
        const int64_t finalSpan = match.finalEndUS - match.finalStartUS;
        require(isFinite(match.audioScore) && isFinite(match.margin));
        require(match.boundaryUncertaintyUS >= 0);
        if (match.visualDistance) require(isFinite(*match.visualDistance) && *match.visualDistance >= 0);
        // An absent rate counts as 1.0, which is what lets version 1 placements omit it.
        const double rate = match.playbackRate.value_or(1.0);
        if (match.sourceID) {
            require(durations.contains(*match.sourceID) && match.sourceStartUS && match.sourceEndUS);
            require(placementFits(*match.sourceID, *match.sourceStartUS, *match.sourceEndUS, rate, finalSpan));
            require(ReferenceMatcher::isSupportedRate(rate));
            // Version 1 allows only rate 1.0; version 2 requires the rate to be written out.
            if (version_ == 1) require(rate == 1.0);
            if (version_ == 2) require(match.playbackRate.has_value());
            require(match.status != Status::unmatched);
            require(!(match.status == Status::unsupportedTiming && match.review == Review::confirmed));
        } else {
            // An unplaced segment carries no source times or rate and must be unmatched; it may
            // still be rejected.
            require(!match.sourceStartUS && !match.sourceEndUS && !match.playbackRate);
            require(match.status == Status::unmatched && match.review != Review::confirmed);
        }
        if (const auto& evidence = match.temporalEvidence) {
            // Temporal evidence is allowed only in version 2 reports, under either visual
            // configuration, legacy included.
            require(version_ == 2 && isVisualConfiguration);
            require(evidence->samples == 9 && evidence->candidates >= 1 && evidence->candidates <= 8);
            require(static_cast<int64_t>(evidence->alternatives.size()) == evidence->candidates);
            auto unit = [](double value) { return isFinite(value) && value >= 0 && value <= 1; };
            require(unit(evidence->meanDistance) && unit(evidence->motion));
            if (evidence->runnerDistance) require(unit(*evidence->runnerDistance));
            for (const auto& alternative : evidence->alternatives) {
                // Alternatives are other placements of this same segment, so each must fit the
                // segment's rate and final span as the chosen placement does.
                require(placementFits(alternative.sourceID, alternative.sourceStartUS, alternative.sourceEndUS, rate,
                                      finalSpan));
                require(isFinite(alternative.meanDistance) && isFinite(alternative.worstDistance) &&
                        alternative.meanDistance >= 0 && alternative.meanDistance <= alternative.worstDistance &&
                        alternative.worstDistance <= 1);
            }
        }
        if (const auto& screening = match.screening) {
            // Screening is allowed only under the current visual configuration, not the legacy
            // one.
            require(isScreeningConfiguration);
            require(screening->poolCount >= 1 && screening->poolCount <= 256);
            require(screening->survivors >= 0 && screening->survivors <= 9);
            const auto prunedCount = static_cast<int64_t>(screening->pruned.size());
            // Both terms are small here (at most 256 + 9 once the pool is bounded).
            require(prunedCount <= screening->poolCount &&
                    prunedCount + screening->survivors <= screening->poolCount);
            // Each survivor accounts for 9 frames and each pruned candidate for its own 3, 5 or 9:
            // 2 survivors plus pruned samples of 3 and 5 must report 18 + 3 + 5 = 26. The sum is
            // kept in ReferenceWideInt so it cannot wrap.
            ReferenceWideInt frames = static_cast<ReferenceWideInt>(9) * screening->survivors;
            for (const auto& pruned : screening->pruned) {
                require(pruned.samples == 3 || pruned.samples == 5 || pruned.samples == 9);
                frames += pruned.samples;
            }
            require(frames == screening->sampledFrames);
            // A complete screening accounts for every pool member and leaves at most 8 survivors,
            // the most candidates temporal evidence allows; an incomplete one cannot back a
            // corroborated status.
            if (screening->complete) {
                require(screening->poolComplete && screening->survivors <= 8 &&
                        prunedCount + screening->survivors == screening->poolCount);
            } else {
                require(match.status != Status::corroborated);
            }
            for (const auto& pruned : screening->pruned) {
                require(placementFits(pruned.sourceID, pruned.sourceStartUS, pruned.sourceEndUS, rate, finalSpan));
                // The upper bound scales with the samples taken, with 1e-9 of slack: 3 samples
                // allow at most 1/3.
                require(isFinite(pruned.meanLowerBound) && pruned.meanLowerBound > 0.055000001 &&
                        pruned.meanLowerBound <= static_cast<double>(pruned.samples) / 9.0 + 1e-9);
            }
            // When both kinds of evidence are present, the frame check must have compared exactly
            // the screening's survivors.
            if (match.temporalEvidence) {
                require(screening->complete && match.temporalEvidence->candidates == screening->survivors);
            }
        }
    }
    // 8. and 9. The log replays to the segments' states.
    require(revision_ == static_cast<int64_t>(decisions_.size()) + 1);
    std::vector<Review> states(matches_.size(), Review::unreviewed);
    for (const auto& entry : decisions_) {
        require(entry.segment >= 0 && entry.segment < static_cast<int64_t>(matches_.size()));
        states[static_cast<size_t>(entry.segment)] = entry.decision;
    }
    for (size_t k = 0; k < matches_.size(); ++k) require(states[k] == matches_[k].review);
}

ReferenceReport ReferenceReport::reviewing(int64_t segment, Review decision, const Clock& now) const {
    // Validating first means an invalid report, such as an unvalidated decoded one, throws
    // invalidReport before any review check.
    validate();
    if (segment < 0 || segment >= static_cast<int64_t>(matches_.size())) invalidReview();
    const auto& match = matches_[static_cast<size_t>(segment)];
    if (decision == Review::confirmed) {
        if (!match.sourceID || match.status == Status::unsupportedTiming) invalidReview();
        // Any drift evidence for the segment's source refuses confirmation, even when this segment
        // was not one of its anchors.
        for (const auto& suspect : ReferenceTimingDiagnostics::suspectedRates(matches_)) {
            if (suspect.sourceID == *match.sourceID) invalidReview();
        }
    }
    ReferenceReport next = *this;
    next.matches_[static_cast<size_t>(segment)].review = decision;
    next.decisions_.push_back({segment, decision, ProjectDateCodec::normalized(now())});
    next.revision_ += 1;
    // Validating the copy checks the log replay and revision again; on failure `*this` is
    // untouched.
    next.validate();
    return next;
}

nlohmann::ordered_json ReferenceReport::json() const {
    // Keys are inserted in the order written here; `encoded` turns off key sorting to keep that
    // order.
    nlohmann::ordered_json object;
    object["version"] = version_;
    object["id"] = id_;
    object["revision"] = revision_;
    object["configuration"] = configuration_;
    object["final"] = final_.json();
    auto sources = nlohmann::ordered_json::array();
    for (const auto& source : sources_) sources.push_back(source.json());
    object["sources"] = std::move(sources);
    auto matches = nlohmann::ordered_json::array();
    for (const auto& match : matches_) matches.push_back(match.json());
    object["matches"] = std::move(matches);
    auto decisions = nlohmann::ordered_json::array();
    for (const auto& entry : decisions_) decisions.push_back(entry.json());
    object["decisions"] = std::move(decisions);
    return object;
}

std::string ReferenceReport::encoded() const {
    JSONWriteOptions options;
    options.sortedKeys = false;
    return writeJSON(json(), options);
}

// Built with the private default constructor, so version and revision are taken as read and
// nothing is validated; only the id is normalized.
ReferenceReport ReferenceReport::fromJSON(const nlohmann::json& value) {
    requireObject(value);
    ReferenceReport report;
    report.version_ = requiredInt64(value, "version");
    report.id_ = canonicalID(requiredString(value, "id"));
    report.revision_ = requiredInt64(value, "revision");
    report.configuration_ = requiredString(value, "configuration");
    report.final_ = ReferenceMediaIdentity::fromJSON(requiredObject(value, "final"));
    for (const auto& item : requiredArray(value, "sources")) {
        report.sources_.push_back(ReferenceMediaIdentity::fromJSON(item));
    }
    for (const auto& item : requiredArray(value, "matches")) report.matches_.push_back(ReferenceMatch::fromJSON(item));
    for (const auto& item : requiredArray(value, "decisions")) {
        report.decisions_.push_back(ReferenceReviewDecision::fromJSON(item));
    }
    return report;
}

// Parse errors and type errors throw; the result is still unvalidated.
ReferenceReport ReferenceReport::decode(std::string_view text) { return fromJSON(parseJSON(text)); }

} // namespace morvane

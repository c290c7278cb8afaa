#pragma once

// The vocabulary of spoken retakes: a window of transcript rows, a claim that
// some of them are successive attempts at one passage, and the verdict on
// that claim. Every record but the error has a JSON form whose keys are the
// field names; ids and clip ids are bare strings.

#include "MorvaneCore/Foundation/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct TranscriptReviewSnapshot;

// A retake claim or removal that cannot be accepted. No user message: none of
// these reach a window.
class RetakeError final : public Error {
public:
    // In declaration order.
    enum class Case { bundledAttempts, invalidEvidence, invalidWindow, unsafeRemoval };

    explicit RetakeError(Case kase) : kase(kase) {}
    // bundledAttempts(start, end, breakRow).
    static RetakeError bundled(int64_t start, int64_t end, int64_t breakRow);
    static RetakeError invalidEvidence() { return RetakeError(Case::invalidEvidence); }
    static RetakeError invalidWindow() { return RetakeError(Case::invalidWindow); }
    static RetakeError unsafeRemoval() { return RetakeError(Case::unsafeRemoval); }

    std::string typeName() const override { return "RetakeError"; }
    std::string caseName() const override;
    std::vector<std::string> numericPayload() const override;
    bool operator==(const RetakeError& other) const {
        return kase == other.kase && start == other.start && end == other.end && breakRow == other.breakRow;
    }

    Case kase;
    // Set for bundledAttempts only.
    int64_t start = 0;
    int64_t end = 0;
    int64_t breakRow = 0;
};

// One transcript row inside a window; `id` is its 1-based number among the
// review's utterance rows.
struct RetakeRow {
    int64_t id = 0;
    std::string utteranceID;
    std::string text;
    std::string clipID;
    int64_t startUS = 0;
    int64_t endUS = 0;
    bool operator==(const RetakeRow&) const = default;
};

struct RetakeWindow {
    static constexpr const char* localVersion = "retake-local-v1";

    // Stored and read back unchanged; nothing examines it.
    std::string version;
    std::vector<RetakeRow> rows;
    // The closed id range around the suspected repetition.
    int64_t focusStart = 0;
    int64_t focusEnd = 0;
    bool truncatedLaterContext = false;
    bool operator==(const RetakeWindow&) const = default;

    // The windows around likely repetitions of one review, in transcript order.
    static std::vector<RetakeWindow> discover(const TranscriptReviewSnapshot& review);
    // The comparison form of a row text: NFC without white space, and without
    // the listed punctuation unless it sits next to a decimal digit.
    static std::string lexical(std::string_view text);
    // The row ids at which a new attempt must begin, in row order.
    std::vector<int64_t> requiredAttemptBreaks() const;
};

// Whether two comparison forms are tries at the same words: both at least 6
// characters, and equal, one a prefix of the other, or sharing 8 leading
// characters (characters are user-perceived ones).
bool retakeTextsRepeat(std::string_view lexicalA, std::string_view lexicalB);

struct RetakeQuote {
    int64_t row = 0;
    std::string quote;
    bool operator==(const RetakeQuote&) const = default;
};

struct RetakeAttempt {
    int64_t start = 0;
    int64_t end = 0;
    // "completed", "abandoned" or "uncertain"; checked by the policy.
    std::string completion;
    std::vector<RetakeQuote> evidence;
    bool operator==(const RetakeAttempt&) const = default;
};

struct RetakePreservation {
    int64_t sourceRow = 0;
    std::string sourceQuote;
    std::optional<int64_t> finalRow;
    std::optional<std::string> finalQuote;
    // "preserved", "missing" or "uncertain".
    std::string status;
    bool operator==(const RetakePreservation&) const = default;
};

struct RetakeChain {
    // "retake", "non_retake" or "uncertain".
    std::string relationship;
    std::vector<RetakeQuote> contextEvidence;
    bool laterContextResolved = false;
    std::vector<RetakeAttempt> attempts;
    std::vector<RetakePreservation> preservation;
    std::string reason;
    bool operator==(const RetakeChain&) const = default;
};

struct RetakeResponse {
    std::vector<RetakeChain> chains;
    bool operator==(const RetakeResponse&) const = default;
};

struct RetakeRemoval {
    int64_t attempt = 0;
    std::vector<RetakeRow> rows;
    bool superseded = false;
    bool semanticEligible = false;
    std::vector<std::string> reasons;
    bool operator==(const RetakeRemoval&) const = default;
};

struct RetakeDecision {
    RetakeChain chain;
    std::optional<int64_t> intendedAttempt;
    std::vector<RetakeRemoval> removals;
    std::vector<std::string> reasons;
    bool operator==(const RetakeDecision&) const = default;
};

// The fixed policy that judges a chain against its window.
namespace RetakePolicy {
// Throws RetakeError invalidEvidence, bundledAttempts or invalidWindow; a
// well-formed chain that may not be cut comes back as a decision whose
// reasons say why.
RetakeDecision evaluate(const RetakeChain& chain, const RetakeWindow& window);
} // namespace RetakePolicy

// JSON forms. Decoding requires every key except finalRow, finalQuote and
// intendedAttempt (missing or null); encoding leaves those out when absent.
// Decoding throws JSONReadError.
nlohmann::json encodeRetakeRow(const RetakeRow& value);
RetakeRow decodeRetakeRow(const nlohmann::json& value);
nlohmann::json encodeRetakeWindow(const RetakeWindow& value);
RetakeWindow decodeRetakeWindow(const nlohmann::json& value);
nlohmann::json encodeRetakeQuote(const RetakeQuote& value);
RetakeQuote decodeRetakeQuote(const nlohmann::json& value);
nlohmann::json encodeRetakeAttempt(const RetakeAttempt& value);
RetakeAttempt decodeRetakeAttempt(const nlohmann::json& value);
nlohmann::json encodeRetakePreservation(const RetakePreservation& value);
RetakePreservation decodeRetakePreservation(const nlohmann::json& value);
nlohmann::json encodeRetakeChain(const RetakeChain& value);
RetakeChain decodeRetakeChain(const nlohmann::json& value);
nlohmann::json encodeRetakeResponse(const RetakeResponse& value);
RetakeResponse decodeRetakeResponse(const nlohmann::json& value);
nlohmann::json encodeRetakeRemoval(const RetakeRemoval& value);
RetakeRemoval decodeRetakeRemoval(const nlohmann::json& value);
nlohmann::json encodeRetakeDecision(const RetakeDecision& value);
RetakeDecision decodeRetakeDecision(const nlohmann::json& value);

} // namespace morvane

#pragma once

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/DateCodec.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The usage record of one AI request attempt. It is recorded once before the
// request is sent ("unconfirmed") and again under the same attemptID when the
// answer is known, which replaces the first record. Its JSON keys are the
// field names; absent optionals are left out and read back absent from a
// missing key or null.
struct AnalysisRequestUsage {
    // Upper-case UUID text; records are upserted by it.
    std::string attemptID;
    // Whole seconds, UTC ("2026-01-31T12:34:56Z").
    std::string startedAt;
    std::optional<std::string> requestID;
    std::optional<std::string> responseID;
    std::string requestedModel;
    std::optional<std::string> responseModel;
    std::string configurationVersion;
    std::string transportVersion;
    std::string cachePolicy;
    std::optional<std::string> serviceTier;
    // "unconfirmed" until the outcome is known.
    std::string status;
    std::optional<int64_t> httpStatus;
    int64_t inputBytes = 0;
    int64_t requestBytes = 0;
    std::optional<int64_t> elapsedMS;
    std::optional<int64_t> inputTokens;
    std::optional<int64_t> cachedInputTokens;
    std::optional<int64_t> cacheWriteTokens;
    std::optional<int64_t> outputTokens;
    std::optional<int64_t> reasoningTokens;
    std::optional<std::string> providerUsageJSON;
    std::optional<std::string> rawResponseJSON;
    std::optional<std::string> pricingVersion;
    std::optional<double> estimatedUSD;
    bool operator==(const AnalysisRequestUsage&) const = default;

    // A new attempt: a new attempt id, `startedAt` now, status "unconfirmed"
    // and every optional field absent.
    static AnalysisRequestUsage make(std::string model, std::string configurationVersion,
                                     std::string transportVersion, std::string cachePolicy, int64_t inputBytes,
                                     int64_t requestBytes, const Clock& clock = systemNow);
};

// Throws JSONWriteError only through the writer (a non-finite estimate).
nlohmann::json encodeAnalysisRequestUsage(const AnalysisRequestUsage& usage);
// Throws JSONReadError for a missing or mistyped required key or a mistyped
// optional one.
AnalysisRequestUsage decodeAnalysisRequestUsage(const nlohmann::json& value);

// The hooks through which a provider client hands its usage records to
// whoever runs the analysis. Both are task-local, so child tasks see them and
// another analysis does not.
namespace AnalysisUsageRecording {

// Stores one record with the running analysis stage; may be called from any
// thread; its error is the client's to pass on.
using Recorder = std::function<void(const AnalysisRequestUsage& usage)>;
// Keeps diagnostic lines of the running analysis.
using DiagnosticRecorder = std::function<void(const std::vector<std::string>& lines)>;

inline TaskLocal<Recorder> recorder;
inline TaskLocal<DiagnosticRecorder> diagnosticRecorder;

// Hands the record to the bound recorder and waits for it, passing on its
// error; does nothing when none is bound.
void record(const AnalysisRequestUsage& usage);

} // namespace AnalysisUsageRecording

} // namespace morvane

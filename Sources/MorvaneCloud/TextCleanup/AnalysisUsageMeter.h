#pragma once

#include "MorvaneCloud/HTTP/CloudHTTP.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/RoughCut/AnalysisRequestUsage.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>

namespace morvane {

// Completes a text-cleanup usage record from the provider's answer and prices
// it from a fixed, versioned table. Pure functions; they never fail.
namespace AnalysisUsageMeter {

inline constexpr const char* pricingVersion = "openai-luna-standard-usd-2026-09-18";
inline constexpr const char* solPricingVersion = "openai-sol-standard-usd-2026-09-19";

// The record completed from whatever answer arrived, whatever its status.
AnalysisRequestUsage received(const CloudHTTPResponse& response, const AnalysisRequestUsage& initial, Timestamp started,
                              Timestamp now = systemNow());

// The cost in US dollars, or nullopt when the record does not meet every
// precondition of the price table.
std::optional<double> estimate(const AnalysisRequestUsage& usage);

// A token count: a non-negative whole number below 2^63 that is not a
// boolean (12.0 counts as 12); anything else gives nullopt.
std::optional<int64_t> count(const nlohmann::json* value);

} // namespace AnalysisUsageMeter

} // namespace morvane

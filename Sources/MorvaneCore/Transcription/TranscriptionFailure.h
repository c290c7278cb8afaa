#pragma once

#include "MorvaneCore/Foundation/Error.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The one error of the transcription road: the store's run operations, the
// coordinator and the media and cloud adapters all throw it. Each case is a
// fixed reason with a fixed message and no payload, so the error id is
// "TranscriptionFailure.<case>".
//
// The raw value of a case is its name. It is stored (inside the per-clip
// failure details of a run's progress record), so it converts strictly: only
// an exact case name, letter case included, gives a case.
class TranscriptionFailure final : public Error {
public:
    // In declaration order.
    enum class Case {
        confirmationRequired,
        staleSequence,
        invalidOutput,
        noUsableAudio,
        notFound,
        invalidState,
        providerMismatch,
    };

    explicit TranscriptionFailure(Case kase) : kase(kase) {}

    static std::string rawValue(Case kase);
    static std::optional<Case> caseFromRawValue(std::string_view text);

    std::string typeName() const override { return "TranscriptionFailure"; }
    std::string caseName() const override { return rawValue(kase); }
    // The message of the case; every case has one.
    std::optional<std::string> userMessage() const override;

    bool operator==(const TranscriptionFailure& other) const { return kase == other.kase; }

    Case kase;
};

// The JSON form is the raw value as a string. Decoding throws JSONReadError
// for anything but a string holding a case name.
nlohmann::json encodeTranscriptionFailure(const TranscriptionFailure& failure);
TranscriptionFailure decodeTranscriptionFailure(const nlohmann::json& value);

} // namespace morvane

template <>
struct std::hash<morvane::TranscriptionFailure> {
    size_t operator()(const morvane::TranscriptionFailure& failure) const noexcept {
        return std::hash<morvane::TranscriptionFailure::Case>{}(failure.kase);
    }
};

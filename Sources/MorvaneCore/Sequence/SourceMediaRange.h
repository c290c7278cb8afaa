#pragma once

#include "MorvaneCore/Sequence/SourceClip.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace morvane {

// One stretch of one source clip, in microseconds of the clip's own media
// timeline: the unit in which cuts, passages, review rows and exports refer
// to the recordings. Never empty and never before the clip's start
// (0 <= startUS < endUS); the clip's duration is checked where the sequence
// is known (SequenceRangeValidation).
struct SourceMediaRange {
    SourceClipID sourceClipID;
    int64_t startUS = 0;
    // Exclusive.
    int64_t endUS = 0;

    // Nothing unless 0 <= startUS < endUS. Make ranges through this or the
    // decoder so that every range in hand keeps the invariant.
    static std::optional<SourceMediaRange> make(SourceClipID sourceClipID, int64_t startUS, int64_t endUS);
    bool operator==(const SourceMediaRange&) const = default;
};

// {"sourceClipID": "<raw id>", "startUS": n, "endUS": n}. Unlike a standalone
// SourceClipID, the clip id is a bare string here.
nlohmann::json encodeSourceMediaRange(const SourceMediaRange& range);
// Requires the three keys with those types (other keys are ignored) and
// throws JSONReadError; times that break the invariant fail with the message
// "Invalid source interval".
SourceMediaRange decodeSourceMediaRange(const nlohmann::json& value);

} // namespace morvane

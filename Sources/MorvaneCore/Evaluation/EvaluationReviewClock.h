#pragma once

#include "MorvaneCore/Foundation/RawValues.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace morvane {

struct EvaluationReviewEvent {
    enum class Kind {
        usable,
        interaction,
        playbackStarted,
        playbackStopped,
        inactive,
        active,
        waitingStarted,
        waitingEnded,
        approved,
        edited,
    };

    // On the session's own clock; the timeline is ordered by it.
    double seconds = 0;
    Kind kind = Kind::usable;

    nlohmann::ordered_json json() const;
    // Throws JSONReadError; checks no timeline rule (measure does).
    static EvaluationReviewEvent fromJSON(const nlohmann::json& value);
    bool operator==(const EvaluationReviewEvent&) const = default;
};

inline constexpr auto evaluationReviewEventKindRawValues = makeRawValueTable<EvaluationReviewEvent::Kind>(
    std::pair{EvaluationReviewEvent::Kind::usable, "usable"},
    std::pair{EvaluationReviewEvent::Kind::interaction, "interaction"},
    std::pair{EvaluationReviewEvent::Kind::playbackStarted, "playbackStarted"},
    std::pair{EvaluationReviewEvent::Kind::playbackStopped, "playbackStopped"},
    std::pair{EvaluationReviewEvent::Kind::inactive, "inactive"},
    std::pair{EvaluationReviewEvent::Kind::active, "active"},
    std::pair{EvaluationReviewEvent::Kind::waitingStarted, "waitingStarted"},
    std::pair{EvaluationReviewEvent::Kind::waitingEnded, "waitingEnded"},
    std::pair{EvaluationReviewEvent::Kind::approved, "approved"},
    std::pair{EvaluationReviewEvent::Kind::edited, "edited"});

namespace EvaluationReviewClock {
// The reviewer's active review time in seconds: counted only while active, not
// waiting and not approved; while nothing plays, at most 60 seconds after the
// last activity. Nothing for an empty timeline or one that does not end
// approved. Throws EvaluationError::invalidTimeline for a malformed timeline.
std::optional<double> measure(const std::vector<EvaluationReviewEvent>& events);
} // namespace EvaluationReviewClock

} // namespace morvane

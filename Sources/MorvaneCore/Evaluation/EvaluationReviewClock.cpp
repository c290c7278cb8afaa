/*
 * Measures a reviewer's active time from a session's ordered event timeline and converts single
 * events to and from JSON. measure walks the events once, keeping active, playing, waiting and
 * approved flags and the last activity time. It credits each gap to the total before applying the
 * effect of the event that ends the gap.
 */
#include "MorvaneCore/Evaluation/EvaluationReviewClock.h"

#include "MorvaneCore/Evaluation/EvaluationScoring.h"
#include "MorvaneCore/JSON/JSONReader.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

// While nothing plays, time counts for at most this long after the last activity.
constexpr double kIdleAllowanceSeconds = 60.0;

[[noreturn]] void invalidTimeline() { throw EvaluationError(EvaluationError::Case::invalidTimeline); }

// Finite and not below zero; -0.0 compares equal to zero and passes.
bool isValidTime(double seconds) { return std::isfinite(seconds) && seconds >= 0.0; }

} // namespace

nlohmann::ordered_json EvaluationReviewEvent::json() const {
    nlohmann::ordered_json object;
    object["seconds"] = seconds;
    object["kind"] = std::string(evaluationReviewEventKindRawValues.text(kind));
    return object;
}

EvaluationReviewEvent EvaluationReviewEvent::fromJSON(const nlohmann::json& value) {
    const double seconds = requiredDouble(value, "seconds");
    const auto kind = evaluationReviewEventKindRawValues.value(requiredString(value, "kind"));
    if (!kind) throw JSONReadError(JSONReadError::Case::typeMismatch, "Unknown review event kind");
    return EvaluationReviewEvent{seconds, *kind};
}

std::optional<double> EvaluationReviewClock::measure(const std::vector<EvaluationReviewEvent>& events) {
    using Kind = EvaluationReviewEvent::Kind;
    if (events.empty()) return std::nullopt;
    const EvaluationReviewEvent& first = events.front();
    // The timeline must open with a usable event at a valid time; a usable event anywhere later is
    // rejected below.
    if (first.kind != Kind::usable || !isValidTime(first.seconds)) invalidTimeline();

    bool active = true, playing = false, waiting = false, approved = false;
    double lastActivity = first.seconds;
    double previous = first.seconds;
    double total = 0.0;
    for (size_t i = 1; i < events.size(); ++i) {
        const double t = events[i].seconds;
        const Kind kind = events[i].kind;
        if (!isValidTime(t) || t < previous || kind == Kind::usable) invalidTimeline();

        if (active && !waiting && !approved) {
            // For example, with last activity and the previous event at 10 and the next event at
            // 100, 60 seconds count while idle and 90 while playing.
            total += playing ? t - previous : std::max(0.0, std::min(lastActivity + kIdleAllowanceSeconds, t) - previous);
        }

        switch (kind) {
        case Kind::usable: break;
        case Kind::interaction: lastActivity = t; break;
        case Kind::playbackStarted:
            playing = true;
            lastActivity = t;
            break;
        case Kind::playbackStopped:
            playing = false;
            lastActivity = t;
            break;
        case Kind::inactive: active = false; break;
        case Kind::active:
            active = true;
            lastActivity = t;
            break;
        case Kind::waitingStarted: waiting = true; break;
        case Kind::waitingEnded:
            waiting = false;
            lastActivity = t;
            break;
        case Kind::approved:
            // Approving, like editing below, is invalid while inactive or waiting.
            if (!active || waiting) invalidTimeline();
            approved = true;
            playing = false;
            break;
        case Kind::edited:
            if (!active || waiting) invalidTimeline();
            // Editing clears approval, so time counts again until the next approval.
            approved = false;
            lastActivity = t;
            break;
        }
        previous = t;
    }
    if (!std::isfinite(total)) invalidTimeline();
    // A timeline that does not end approved yields no time, even though its events were valid.
    if (!approved) return std::nullopt;
    return total;
}

} // namespace morvane

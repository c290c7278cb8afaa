/*
 * Converts a clip's activity during a provider call to and from its stored text, both directions
 * reading one table so they always agree.
 */
#include "MorvaneCore/Transcription/TranscriptionClients.h"

#include "MorvaneCore/Foundation/RawValues.h"

namespace morvane {

namespace {

using Activity = TranscriptionClipActivity;
constexpr auto kActivities = makeRawValueTable<Activity>(
    std::pair{Activity::preparing, "preparing"}, std::pair{Activity::requesting, "requesting"},
    std::pair{Activity::validating, "validating"}, std::pair{Activity::failed, "failed"});

} // namespace

std::string rawValue(TranscriptionClipActivity activity) { return std::string(kActivities.text(activity)); }

// Gives nothing for a text the table does not hold.
std::optional<TranscriptionClipActivity> transcriptionClipActivityFromRawValue(std::string_view text) {
    return kActivities.value(text);
}

} // namespace morvane

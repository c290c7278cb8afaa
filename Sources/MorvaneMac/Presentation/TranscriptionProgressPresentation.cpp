/*
 * Turns one transcription progress record into a title, a detail line and a completion fraction
 * for the transcription panel. The constructor chooses the title by phase. It then collects detail
 * parts in a fixed order: elapsed time, the remaining-time estimate while transcribing, the clips
 * in work, reused clips, an explanation for each failed clip, and a retry hint after a failure.
 * These parts are joined with " · ". Two helpers format lists of clip numbers and the
 * remaining-time range in whole minutes.
 */
#include "MorvaneMac/Presentation/TranscriptionProgressPresentation.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Presentation/ReviewPresentation.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Phase = TranscriptionProgress::Phase;

// Comma-separated clip numbers: {3, 7, 12} gives "3, 7, 12", and an empty list gives an empty
// string.
std::string joined(const std::vector<int64_t>& numbers) {
    std::string text;
    for (const int64_t number : numbers) {
        if (!text.empty()) text += ", ";
        text += std::to_string(number);
    }
    return text;
}

// Each bound is rounded up to whole minutes, and negative or non-finite values count as 0. The
// lower bound is then raised to at least 1. For example, 30–200 s gives low 1 and high 4, so the
// text is "About 1–4 minutes remaining". For 30–45 s both are 1, so the text is "About 1 minute
// remaining". A high of 0 falls back to the larger value, which is the low.
std::string remainingText(const std::optional<TranscriptionProgress::SecondsRange>& range) {
    if (!range) return L("Estimating time\u2026");
    const auto minutes = [](double seconds) {
        const double rounded = std::ceil(seconds / 60.0);
        return std::isfinite(rounded) ? static_cast<int64_t>(std::max(rounded, 0.0)) : int64_t{0};
    };
    const int64_t low = std::max<int64_t>(minutes(range->lowerBound), 1);
    const int64_t high = minutes(range->upperBound);
    if (low < high) return L("About %lld\u2013%lld minutes remaining", low, high);
    const int64_t larger = std::max(low, high);
    if (larger == 1) return L("About 1 minute remaining");
    return L("About %lld minutes remaining", larger);
}

} // namespace

TranscriptionProgressPresentation::TranscriptionProgressPresentation(const TranscriptionProgress& progress,
                                                                     double now) {
    // Only these three phases count as active; complete and failed freeze the elapsed time and
    // hide the clips in work.
    isActive = progress.phase == Phase::preparing || progress.phase == Phase::transcribing ||
               progress.phase == Phase::saving;
    fraction = progress.fraction();

    switch (progress.phase) {
    case Phase::preparing:
        title = L("Preparing audio \u00B7 %lld of %lld clips", progress.preparedClips, progress.totalClips);
        break;
    case Phase::transcribing: {
        // The percentage is truncated, not rounded, so a fraction of 0.997 shows 99% and a full
        // 100% appears only in the complete title. A NaN fraction shows 0. The "%%" in the format
        // yields a literal percent sign.
        const double percent = std::trunc(fraction * 100.0);
        title = (progress.validatingClips.empty() ? L("Transcribing") : L("Transcribing / checking")) +
                L(" \u00B7 %lld of %lld clips saved \u00B7 %lld%%", progress.completedClips, progress.totalClips,
                  static_cast<int64_t>(std::isfinite(percent) ? percent : 0));
        break;
    }
    case Phase::saving: title = L("Saving and checking the complete transcript\u2026"); break;
    case Phase::complete:
        // A completed run reads as fully saved only when every clip was completed. Otherwise the
        // title reports unresolved clips.
        title = progress.completedClips == progress.totalClips ? L("Transcript saved \u00B7 100%")
                                                               : L("Transcript saved with unresolved clips");
        break;
    case Phase::failed:
        title = L("Transcription stopped \u00B7 %lld of %lld clips saved", progress.completedClips,
                  progress.totalClips);
        break;
    }

    std::vector<std::string> parts;
    // An active run measures elapsed time up to `now`; a finished one measures up to its last
    // update. A negative or non-finite span shows 0. For example, 125.9 s truncates to 125 and
    // reads "Elapsed 2m 5s".
    const double end = isActive ? now : progress.updatedAt;
    const double difference = end - progress.startedAt;
    const int64_t elapsed = difference > 0 && std::isfinite(difference) ? static_cast<int64_t>(difference) : 0;
    parts.push_back(L("Elapsed %lldm %llds", elapsed / 60, elapsed % 60));
    if (progress.phase == Phase::transcribing) parts.push_back(remainingText(progress.remainingSeconds(now)));
    if (isActive && !progress.activeClips.empty()) {
        parts.push_back(progress.activeClips.size() == 1 ? L("Working on clip %@", joined(progress.activeClips))
                                                         : L("Working on clips %@", joined(progress.activeClips)));
    }
    if (progress.reusedClips > 0) {
        parts.push_back(progress.reusedClips == 1 ? L("1 saved clip reused")
                                                  : L("%lld saved clips reused", progress.reusedClips));
    }
    std::vector<int64_t> unexplained;
    // Failed clips are looked up by their number as a decimal string. Structured failure details
    // are tried first, then free-text reasons. A clip found in neither is gathered into a single
    // "Check clip(s)" part, so unexplained clips share one entry instead of one each.
    for (const int64_t clip : progress.failedClips) {
        const std::string key = std::to_string(clip);
        if (progress.failureDetails) {
            if (const auto found = progress.failureDetails->find(key); found != progress.failureDetails->end()) {
                parts.push_back(L("Clip %lld: %@", clip, ReviewPresentation::clipFailure(found->second)));
                continue;
            }
        }
        if (progress.failureReasons) {
            if (const auto found = progress.failureReasons->find(key); found != progress.failureReasons->end()) {
                parts.push_back(L("Clip %lld: %@", clip, found->second));
                continue;
            }
        }
        unexplained.push_back(clip);
    }
    if (!unexplained.empty()) {
        parts.push_back(unexplained.size() == 1 ? L("Check clip %@", joined(unexplained))
                                                : L("Check clips %@", joined(unexplained)));
    }
    if (progress.phase == Phase::failed) {
        parts.push_back(L("Completed results are preserved. Transcribe again to retry unfinished clips."));
    }

    // `detail` starts empty, so the separator goes only between parts.
    for (size_t index = 0; index < parts.size(); ++index) {
        if (index > 0) detail += " \u00B7 ";
        detail += parts[index];
    }
}

} // namespace morvane

/*
 * Turns a time on a cut's timeline into a clip position by walking the ranges in order, then finds
 * the review rows whose ranges hold that position, with utterance rows taking precedence over
 * non-speech rows.
 */
#include "MorvaneCore/Transcription/TranscriptPlaybackPosition.h"

#include <algorithm>

namespace morvane {

std::optional<TranscriptPlaybackPosition>
TranscriptPlaybackPosition::resolve(int64_t cutTimeUS, const std::vector<SourceMediaRange>& ranges) {
    if (cutTimeUS < 0) return std::nullopt;
    // The cut time still to place. For example, with ranges of 3s and 5s and a cutTimeUS of 4s, 4
    // is not under 3, so remaining becomes 1s and the result is 1s into the second range.
    int64_t remaining = cutTimeUS;
    for (const SourceMediaRange& range : ranges) {
        // A range breaking its invariant would move the timeline backwards.
        if (range.startUS < 0 || range.startUS >= range.endUS) continue;
        const int64_t length = range.endUS - range.startUS;
        if (remaining < length) return TranscriptPlaybackPosition{range.sourceClipID, range.startUS + remaining};
        remaining -= length;
    }
    return std::nullopt;
}

std::set<std::string> TranscriptPlaybackPosition::rowIDs(const std::vector<TranscriptReviewRow>& rows) const {
    const auto contains = [&](const TranscriptReviewRow& row) {
        return std::any_of(row.ranges.begin(), row.ranges.end(), [&](const SourceMediaRange& range) {
            return range.sourceClipID == clipID && range.startUS <= timeUS && timeUS < range.endUS;
        });
    };
    // Matches are kept in a first pass because whether non-speech rows count depends on whether
    // any utterance row matched at all.
    std::vector<const TranscriptReviewRow*> kept;
    bool anyUtterance = false;
    for (const TranscriptReviewRow& row : rows) {
        if (!contains(row)) continue;
        kept.push_back(&row);
        anyUtterance = anyUtterance || row.kind == TranscriptReviewRow::Kind::utterance;
    }
    std::set<std::string> ids;
    for (const TranscriptReviewRow* row : kept) {
        if (!anyUtterance || row->kind == TranscriptReviewRow::Kind::utterance) ids.insert(row->id);
    }
    return ids;
}

} // namespace morvane

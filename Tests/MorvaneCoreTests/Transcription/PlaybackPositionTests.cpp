/*
 * Tests the two lookups of TranscriptPlaybackPosition. `resolve` turns a time on the cut into a
 * clip and source time by laying the given ranges end to end. `rowIDs` finds which review rows
 * hold a clip position, with a matching utterance row hiding any matching non-speech rows.
 */
#include "MorvaneCore/Transcription/TranscriptPlaybackPosition.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Builds a range from clip id text and a start and end in microseconds. The end is exclusive, as
// the table cases show.
SourceMediaRange R(const std::string& clip, int64_t startUS, int64_t endUS) {
    return SourceMediaRange{SourceClipID(clip), startUS, endUS};
}

// Fills only id, kind and ranges, which are the only fields `rowIDs` is exercised on here.
TranscriptReviewRow row(std::string id, TranscriptReviewRow::Kind kind, std::vector<SourceMediaRange> ranges) {
    TranscriptReviewRow result;
    result.id = std::move(id);
    result.kind = kind;
    result.ranges = std::move(ranges);
    return result;
}

TEST(PlaybackPosition, ACutTimeFallsInTheRangesLaidEndToEnd) {
    // A covers 2,000,000 us of cut time and B the next 500,000 us, so the cut runs from 0 up to
    // 2,500,000.
    const std::vector<SourceMediaRange> ranges{R("A", 1'000'000, 3'000'000), R("B", 0, 500'000)};
    const std::optional<TranscriptPlaybackPosition> none;
    // Worked case: cut 2,499,999 is past A's 2,000,000 us, which leaves 499,999 into B, so the
    // result is B at 0 + 499,999.
    const struct {
        int64_t cutTimeUS;
        std::optional<TranscriptPlaybackPosition> expected;
    } table[] = {
        {0, TranscriptPlaybackPosition{SourceClipID("A"), 1'000'000}},
        {1'999'999, TranscriptPlaybackPosition{SourceClipID("A"), 2'999'999}},
        {2'000'000, TranscriptPlaybackPosition{SourceClipID("B"), 0}},
        {2'499'999, TranscriptPlaybackPosition{SourceClipID("B"), 499'999}},
        // The cut's end is not a position.
        {2'500'000, none},
        {-1, none},
        {INT64_MIN, none},
        {INT64_MAX, none},
    };
    for (const auto& test : table) {
        // Adds the cut time to any failure message, so a failing row of the table can be told
        // apart.
        SCOPED_TRACE(test.cutTimeUS);
        EXPECT_EQ(TranscriptPlaybackPosition::resolve(test.cutTimeUS, ranges), test.expected);
    }
    // With no ranges at all there is no cut, so even time 0 has no position.
    EXPECT_EQ(TranscriptPlaybackPosition::resolve(0, {}), none);
    // An empty range takes no time on the cut.
    EXPECT_EQ(TranscriptPlaybackPosition::resolve(0, {R("A", 7, 7), R("B", 10, 20)}),
              (TranscriptPlaybackPosition{SourceClipID("B"), 10}));
}

TEST(PlaybackPosition, RowsContainingThePositionWithUtterancesWinningOverNonSpeech) {
    using Kind = TranscriptReviewRow::Kind;
    // A is covered by context:s over 0 to 2 s, by u over 1 to 1.5 s, by v over 1.4 to 1.6 s and by
    // the gap over 1.5 to 3 s. Row w is on clip "a", a different id.
    const std::vector<TranscriptReviewRow> rows{
        row("context:s", Kind::nonSpeech, {R("A", 0, 2'000'000)}),
        row("utterance:u", Kind::utterance, {R("A", 1'000'000, 1'500'000), R("B", 0, 100)}),
        row("utterance:v", Kind::utterance, {R("A", 1'400'000, 1'600'000)}),
        row("gap:A:1500000", Kind::nonSpeech, {R("A", 1'500'000, 3'000'000)}),
        row("utterance:w", Kind::utterance, {R("a", 0, 5'000'000)}),
    };
    // `expected` is a set, so the order the rows are found in does not matter.
    const struct {
        const char* clip;
        int64_t timeUS;
        std::set<std::string> expected;
    } table[] = {
        {"A", 500'000, {"context:s"}},
        {"A", 1'000'000, {"utterance:u"}},
        {"A", 1'450'000, {"utterance:u", "utterance:v"}},
        // A row's end is outside it.
        {"A", 1'500'000, {"utterance:v"}},
        {"A", 1'999'999, {"context:s", "gap:A:1500000"}},
        {"A", 3'000'000, {}},
        {"B", 99, {"utterance:u"}},
        {"B", 100, {}},
        // Clip ids are exact texts.
        {"a", 1'000'000, {"utterance:w"}},
    };
    for (const auto& test : table) {
        SCOPED_TRACE(std::string(test.clip) + " " + std::to_string(test.timeUS));
        // At A 1,000,000 both context:s and u contain the time, but only the utterance is
        // returned. At 1,999,999 no utterance contains it, so both non-speech rows come back.
        EXPECT_EQ((TranscriptPlaybackPosition{SourceClipID(test.clip), test.timeUS}.rowIDs(rows)), test.expected);
    }
    // An empty row list gives an empty set rather than an error.
    EXPECT_TRUE((TranscriptPlaybackPosition{SourceClipID("A"), 0}.rowIDs({})).empty());
}

} // namespace
} // namespace morvane

/*
 * Supplies the shared transcript review fixture for the table tests: row builders for spoken lines
 * and pauses, three clip ids, and a snapshot spanning two clips plus one the sequence lacks.
 * context() hands the table logic pointers into the fixture's own members, so the fixture must
 * outlive any logic built on it, and the withCut, withTakes and withCleanup flags choose which
 * parts arrive as null. Tests change snapshot rows or flags and then reload to see the effect.
 */
#pragma once

#include "MorvaneMac/Presentation/TranscriptTableLogic.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace morvane::testing_review {

// clipGone is deliberately absent from the sequence members, so the row placed on it sits on a
// clip the sequence lost.
const SourceClipID clipA("clip-a");
const SourceClipID clipB("clip-b");
const SourceClipID clipGone("clip-gone");
// One second in the microsecond units that durationUS uses; 3'400'000 is therefore 3.4 s.
constexpr int64_t S = 1'000'000;

inline SourceMediaRange range(const SourceClipID& clip, int64_t start, int64_t end) { return {clip, start, end}; }

// The row id takes the "utterance:" prefix while utteranceID keeps the bare id; lookups by row id
// must include the prefix.
inline TranscriptReviewRow speech(const std::string& id, const std::string& text, std::vector<SourceMediaRange> ranges) {
    TranscriptReviewRow row;
    row.id = "utterance:" + id;
    row.utteranceID = id;
    row.text = text;
    row.ranges = std::move(ranges);
    row.canPlay = true;
    return row;
}

// A spoken line with no ranges, for the take panels' texts.
inline TranscriptReviewRow spokenLine(const std::string& id, const std::string& text, bool canPlay = true) {
    TranscriptReviewRow row = speech(id, text, {});
    row.canPlay = canPlay;
    return row;
}

// Pause rows take the "context:" prefix and the visual non-speech label and text, but can span
// ranges on several clips, as g2 does.
inline TranscriptReviewRow pause(const std::string& id, std::vector<SourceMediaRange> ranges) {
    TranscriptReviewRow row;
    row.id = "context:" + id;
    row.kind = TranscriptReviewRow::Kind::nonSpeech;
    row.text = std::string(TranscriptReviewRow::visualText);
    row.nonSpeechLabel = NonSpeechRowLabel::visual;
    row.ranges = std::move(ranges);
    row.canPlay = true;
    return row;
}

// Every member reports 10 s and is available, so only clipGone lacks a source.
inline SequenceMember member(const SourceClipID& id, const std::string& name) {
    SequenceMember m;
    m.source.id = id;
    m.source.originalFilename = name;
    m.source.metadata.durationUS = 10'000'000;
    m.location.availability = SourceClipLocation::Availability::available;
    return m;
}

// Clip a: a line, a 2.4 s pause, a line; clip b: a line; clip a again: two
// takes of one sentence; a pause over both clips; a row on a clip the
// sequence lost.
struct TranscriptFixture {
    TranscriptReviewSnapshot snapshot;
    EditingCutSnapshot cut;
    TakeGroupReviewSnapshot takes;
    TextCleanupApplication cleanup;
    bool withCut = true, withTakes = false, withCleanup = true;

    TranscriptFixture() {
        snapshot.sequence.members = {member(clipA, "a.mov"), member(clipB, "Interview B.mov")};
        snapshot.rows = {
            speech("u1", "Hello world", {range(clipA, 0, 1 * S)}),
            pause("g1", {range(clipA, 1 * S, 3'400'000)}),
            speech("u2", "Hello again", {range(clipA, 3'400'000, 5 * S)}),
            speech("u3", "Second clip line", {range(clipB, 0, 2 * S)}),
            speech("u4", "Take one of the ending", {range(clipA, 5 * S, 6 * S)}),
            speech("u5", "Take two of the ending", {range(clipA, 6 * S, 7 * S)}),
            pause("g2", {range(clipA, 7 * S, 8 * S), range(clipB, 2 * S, 3 * S)}),
            speech("u6", "Lost clip line", {range(clipGone, 0, 1 * S)}),
        };
        // u2's 3.4 to 5 s is kept only to 4.2 s, which is what makes it partly kept; 5 to 8 s on
        // clip a also covers u4, u5 and g2's first range.
        cut.id = CutVariantID("cut-1");
        cut.planHash = "plan-1";
        // Keeps u1, the first half of u2, u3, u4, u5, u6; drops the pause.
        cut.ranges = {range(clipA, 0, 1 * S), range(clipA, 3'400'000, 4'200'000), range(clipA, 5 * S, 8 * S),
                      range(clipB, 0, 3 * S), range(clipGone, 0, 1 * S)};
        // The group of u4 and u5 reaches the logic only when withTakes is set, which is false by
        // default.
        TakeGroupSnapshot group;
        group.id = TakeGroupID("group-1");
        group.members = {UtteranceID("u4"), UtteranceID("u5")};
        group.preferred = UtteranceID("u4");
        takes.groups = {group};
        // All three issues name u3 and the last also names u1, which is what marks those lines as
        // needing review.
        cleanup.issues = {TextCleanupReviewIssue::coded(std::nullopt, {"u3"},
                                                        TextCleanupReviewIssue::Code::wordTimingUnavailable),
                          {std::nullopt, {"u3"}, "Zebra reason", std::nullopt},
                          TextCleanupReviewIssue::coded(1, {"u3", "u1"},
                                                        TextCleanupReviewIssue::Code::wordTimingUnavailable)};
    }

    TranscriptTableLogic::Context context() const {
        return {&snapshot, withCut ? &cut : nullptr, withTakes ? &takes : nullptr, withCleanup ? &cleanup : nullptr};
    }

    // Throws logic_error carrying the id when no row has it, so a mistyped id fails the test
    // loudly.
    const TranscriptReviewRow& row(const std::string& id) {
        for (const auto& r : snapshot.rows) {
            if (r.id == id) return r;
        }
        throw std::logic_error(id);
    }

};

} // namespace morvane::testing_review

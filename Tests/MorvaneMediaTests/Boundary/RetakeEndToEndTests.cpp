// The retake road on a real package and a real recording: windows found in
// the transcript, a chain judged by the policy, cut points measured on the
// audio, the removal stored as an AI cut, its trim listed, moved and undone,
// and a line edge moved with the real snapping client.

#include "MorvaneCore/Editing/ProjectPackageStore+CreatorCut.h"
#include "MorvaneCore/Editing/ProjectPackageStore+EditHistory.h"
#include "MorvaneCore/Retake/ProjectPackageStore+Retake.h"
#include "MorvaneCore/Transcription/ProjectBoundaryCoordinator.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "MorvaneCoreTests/Retake/RetakeFixtures.h"
#include "MorvaneMedia/Boundary/AVFoundationBoundaryClient.h"
#include "MorvaneMedia/Boundary/AVFoundationRetakeBoundary.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMediaTests/Boundary/SpokenTalk.h"
#include "Support/CutPackageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace morvane::test {
namespace {

TEST(RetakeTrimEndToEnd, FromTranscriptToAnUndoneTrimAndASnappedLineEdge) {
    TemporaryDirectory folder;
    CutPackageBuilder package(folder.path());
    const SpokenTalk talk = sealSpokenTalk(package, folder.path());
    const SpokenClip& spoken = talk.spoken;
    const auto& file = talk.file;
    const SourceClipID& clip = talk.clip;
    // The line boundaries m0..m3 are each rounded to 100 ms; the first line spans m0..m1.
    const int64_t m0 = talk.m0, m1 = talk.m1, m2 = talk.m2, m3 = talk.m3;
    const auto& ids = talk.ids;
    const ProjectPackageStore& store = package.store();

    // Discovery and the policy.
    const TranscriptReviewSnapshot review = transcriptReview(store, package.package());
    // The transcript holds the same sentence twice followed by another, so exactly one retake
    // window is expected, with focus on rows 1 and 2.
    const auto windows = RetakeWindow::discover(review);
    ASSERT_EQ(windows.size(), 1u);
    const RetakeWindow& window = windows.front();
    EXPECT_EQ(window.focusStart, 1);
    EXPECT_EQ(window.focusEnd, 2);
    ASSERT_EQ(window.rows.size(), 3u);
    const RetakeChain chain = literalRetake(window, 1, 2, 3);
    const RetakeDecision decision = RetakePolicy::evaluate(chain, window);
    // The test stops here unless the policy picks attempt 1 and marks the first removal
    // semantically eligible.
    ASSERT_EQ(decision.intendedAttempt, 1);
    ASSERT_TRUE(decision.removals[0].semanticEligible);

    // The cut points, measured on the file.
    const SequenceMember member = review.sequence.members.front();
    // Proposes the whole first line, m0..m1, bounded by the clip start and the kept take's speech,
    // with the first utterance's word envelope supplied.
    const RetakeBoundaryEvidence boundary = AVFoundationRetakeBoundary().validate(
        member, SourceMediaRange{clip, m0, m1}, 0, spoken.second[0],
        retakeWordEnvelope(package.package(), {ids[0]}));
    ASSERT_TRUE(boundary.passed()) << boundary.reason;
    // The gaps are silent, so even with an envelope the expected basis is refinement, not
    // alignment.
    EXPECT_EQ(boundary.reason, RetakeBoundaryEvidence::acceptedReason(RetakeBoundaryEvidence::refinementBasis));
    const int64_t S = *boundary.startUS;
    const int64_t E = *boundary.endUS;
    const auto frames = probedFrameTimes(file);
    EXPECT_TRUE(std::binary_search(frames.begin(), frames.end(), S));
    EXPECT_TRUE(std::binary_search(frames.begin(), frames.end(), E));
    EXPECT_GE(S, 0);
    EXPECT_LE(S, spoken.first[0] - 50'000);
    EXPECT_GE(E, spoken.first[1] + 50'000);
    EXPECT_LE(E, spoken.second[0] - 50'000);

    // Stored as the development cut of a copy.
    const RetakeDevelopmentSession session(package.package(), folder / "Dev.morvane");
    const auto& dev = session.package();
    const CleanCutSnapshot ai = session.materialize({RetakeMeasuredRemoval{window, chain, 0, boundary}}, {});
    const int64_t duration = member.source.metadata.durationUS;
    // Removing S..E leaves two kept stretches: the clip start up to S, and E to the end of the
    // source.
    EXPECT_EQ(ai.ranges, (std::vector<SourceMediaRange>{{clip, 0, S}, {clip, E, duration}}));

    // Listed, moved and undone.
    const auto trims = retakeTrims(store, dev, ai.id);
    ASSERT_EQ(trims.size(), 1u);
    EXPECT_EQ(trims[0].original, (SourceMediaRange{clip, S, E}));
    EXPECT_EQ(trims[0].current, trims[0].original);
    // The trim's end may move at most 500 ms past E and never beyond the line boundary m1. For
    // example, with E = 2,400,000 and m1 = 2,500,000, the limit is 2,500,000.
    EXPECT_EQ(trims[0].maximumEndUS, std::min(m1, E + 500'000));
    const EditSessionID editSession = beginEditSession(store, dev);
    // Moves the trim's end 100 ms earlier, so less is removed. The 4.25 s elapsed time must appear
    // in the stored review event's JSON.
    const EditingCutSnapshot creator = adjustRetakeTrim(store, dev, ai.id, 0, std::nullopt, trims[0].recommendationID,
                                                        S, E - 100'000, editSession, 4.25);
    EXPECT_EQ(creator.kind, EditingCutKind::creator);
    EXPECT_EQ(creator.revision, 1);
    EXPECT_EQ(creator.ranges, (std::vector<SourceMediaRange>{{clip, 0, S}, {clip, E - 100'000, duration}}));
    SQLiteDatabase database(dev / "state.sqlite", false, true);
    const auto events = database.textRows("SELECT cut_variant_id, details_json FROM recommendation_review_event");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0][0], SQLiteText(creator.id.rawValue));
    EXPECT_NE(events[0][1]->find("\"interactionElapsedSeconds\":4.25"), std::string::npos);
    // Undoing the creator edit must restore exactly the AI cut's ranges.
    const EditingCutSnapshot undone = undoEdit(store, dev, creator.id, 1, creator.id, editSession);
    EXPECT_EQ(undone.ranges, ai.ranges);

    // A line edge moved with the real client lands on frame times.
    const ProjectBoundaryCoordinator coordinator(store, std::make_shared<AVFoundationBoundaryClient>());
    // Moves the third utterance's edges 40 ms inward through the real snapping client.
    const EditingCutSnapshot edited = coordinator.adjust(dev, undone.id, undone.revision, undone.id,
                                                         UtteranceID(ids[2]), m2 + 40'000, m3 - 40'000, editSession);
    EXPECT_EQ(edited.revision, undone.revision + 1);
    // Finds the kept stretch that now begins inside the third line.
    const auto ends = std::find_if(edited.ranges.begin(), edited.ranges.end(),
                                   [&](const SourceMediaRange& r) { return r.startUS > m2 && r.startUS < m3; });
    ASSERT_NE(ends, edited.ranges.end());
    // m2 is a multiple of 100 ms, which is three frames at 30 fps, so the edge is expected one
    // frame, 33,333 µs, inside.
    EXPECT_EQ(ends->startUS, m2 + 33'333);
    EXPECT_TRUE(std::binary_search(frames.begin(), frames.end(), ends->startUS));
    // The line's end closes a kept stretch; both ends are stored as such.
    const int64_t lineEnd = m3 - 33'333;
    EXPECT_TRUE(std::binary_search(frames.begin(), frames.end(), lineEnd));
    // Reads the stored segments as text in ordinal order, so they can be compared with decimal
    // strings.
    const auto stored = database.textRows("SELECT source_start_us, source_end_us FROM cut_variant_segment WHERE "
                                          "cut_variant_id = ? ORDER BY ordinal",
                                          {edited.id.rawValue});
    const auto storedPair = [&](int64_t start, int64_t end) {
        return std::find(stored.begin(), stored.end(),
                         std::vector<SQLiteText>{std::to_string(start), std::to_string(end)}) != stored.end();
    };
    // The stored segment must run from the snapped start to the snapped line end. On failure, the
    // in-memory start and end are printed.
    EXPECT_TRUE(storedPair(ends->startUS, lineEnd)) << ends->startUS << " " << ends->endUS;
}

} // namespace
} // namespace morvane::test

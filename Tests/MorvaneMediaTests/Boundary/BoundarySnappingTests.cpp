/*
 * Tests AVFoundationBoundaryClient, which moves a requested utterance range onto the video sample
 * boundaries of a member's file. nearestEdges makes the pure choice from a list of edge times;
 * snap first refuses a bad member or request with invalidBoundary without touching the file, then
 * checks that the file still matches its stored fingerprint and audio format, snaps, and fails
 * with sourceChanged if the file changed between its inspections. checkAudio and
 * requireFrameCoverage are called directly, and a stopped task token ends snap with
 * CancellationError. errorOf turns each outcome into one comparable string.
 */
#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneMedia/Boundary/AVFoundationBoundaryClient.h"
#include "MorvaneMedia/Inspection/MediaInspectionError.h"
#include "MorvaneMediaTests/Boundary/SpokenClips.h"

#include <gtest/gtest.h>

namespace morvane::test {
namespace {

using Case = UtteranceBoundaryError::Case;

// Catch clauses are tried in order, so the specific errors are matched before the std::exception
// fallback; "none" means nothing was thrown.
template <class Call>
std::string errorOf(Call&& call) {
    try {
        call();
    } catch (const UtteranceBoundaryError& error) {
        return error.errorID();
    } catch (const MediaInspectionError& error) {
        return "MediaInspectionError: " + error.reason;
    } catch (const CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "none";
}

// A microsecond range on a clip, by default the clip-1 that memberFor uses.
SourceMediaRange range(int64_t start, int64_t end, const std::string& clip = "clip-1") {
    return SourceMediaRange{SourceClipID(clip), start, end};
}

// At 30 fps a video sample starts every 33,333.3 µs, so the edges next to the ends of the file are
// 33,333 and 1,966,667.
std::filesystem::path twoSeconds() {
    return mediaFixture("snap-30.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                                       "sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -pix_fmt yuv420p "
                                       "-c:a aac -ar 48000");
}

TEST(BoundarySnapping, NearestEdgesTieTowardsTheWiderRange) {
    const std::vector<int64_t> frames{0, 100, 200, 300};
    struct Row {
        SourceMediaRange original, requested, expected;
    };
    // With original (10, 290), 54 is 44 from 10 and 46 from 100, so the start snaps to 10; 246 is
    // 44 from 290 and 46 from 200, so the end goes to 290. At 61 and 239 the inner edges 100 and
    // 200 are nearer.
    const std::vector<Row> rows{
        {range(0, 300), range(0, 300), range(0, 300)},
        {range(0, 300), range(50, 250), range(0, 300)},  // halfway: start earlier, end later
        {range(0, 300), range(149, 151), range(100, 200)},
        {range(0, 300), range(150, 150), range(100, 200)},  // empty request widens at a midpoint
        {range(10, 290), range(12, 289), range(10, 290)},  // an end of `original` is a candidate
        {range(10, 290), range(54, 246), range(10, 290)},
        {range(10, 290), range(61, 239), range(100, 200)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AVFoundationBoundaryClient::nearestEdges(frames, row.original, row.requested), row.expected)
            << row.requested.startUS << "-" << row.requested.endUS;
    }
}

TEST(BoundarySnapping, SnapsToTheFileVideoSampleBoundaries) {
    const SequenceMember member = memberFor(twoSeconds());
    AVFoundationBoundaryClient client;
    const SourceMediaRange whole = range(0, 2'000'000);
    EXPECT_EQ(client.snap(member, whole, whole), whole);
    // 40,000 is nearest to 33,333; 1,950,000 is exactly 16,667 from both 1,933,333 and 1,966,667,
    // and the tie goes to the later edge.
    EXPECT_EQ(client.snap(member, whole, range(40'000, 1'950'000)), range(33'333, 1'966'667));
    // 50,000 sits midway between 33,333 and 66,667, 16,667 from each, and a start tie goes to the
    // earlier edge.
    EXPECT_EQ(client.snap(member, whole, range(50'000, 1'950'000)), range(33'333, 1'966'667));
    // The original's own ends are candidates, so requests 2 ms and 1 ms inside it snap back to
    // them.
    EXPECT_EQ(client.snap(member, range(10'000, 1'990'000), range(12'000, 1'989'000)), range(10'000, 1'990'000));
    // An empty request between edges widens to the frame around it.
    EXPECT_EQ(client.snap(member, whole, range(50'000, 50'000)), range(33'333, 66'667));
    // An inverted request is refused, and so is an empty one lying exactly on the frame edge at
    // 1,000,000, unlike the one at 50,000.
    EXPECT_EQ(errorOf([&] { client.snap(member, whole, range(1'000'000, 900'000)); }), "UtteranceBoundaryError.invalidBoundary");
    EXPECT_EQ(errorOf([&] { client.snap(member, whole, range(1'000'000, 1'000'000)); }), "UtteranceBoundaryError.invalidBoundary");
}

TEST(BoundarySnapping, RefusesBadRequestsWithoutOpeningTheFile) {
    SequenceMember member = memberFor(twoSeconds());
    // Every row below must be refused before the file is opened; the nonexistent path makes that
    // visible, because opening would give a different error.
    member.location.localPathHint = "/nonexistent/clip.mp4";
    const SourceMediaRange whole = range(0, 2'000'000);
    struct Row {
        std::string name;
        SequenceMember member;
        SourceMediaRange original, requested;
    };
    SequenceMember excluded = member;
    excluded.isIncluded = false;
    SequenceMember pathless = member;
    pathless.location.localPathHint.reset();
    SequenceMember shorter = member;
    // One microsecond short of the original's end, so the original no longer fits the stored
    // duration.
    shorter.source.metadata.durationUS = 1'999'999;
    const std::vector<Row> rows{
        {"excluded", excluded, whole, whole},
        {"no path", pathless, whole, whole},
        {"original past the stored duration", shorter, whole, whole},
        {"another clip", member, range(0, 2'000'000, "other"), range(0, 2'000'000, "other")},
        {"request on another clip", member, whole, range(0, 1'000'000, "other")},
        {"request before original", member, range(10, 2'000'000), range(9, 2'000'000)},
        {"request after original", member, range(0, 1'000'000), range(0, 1'000'001)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(errorOf([&] { AVFoundationBoundaryClient().snap(row.member, row.original, row.requested); }),
                  "UtteranceBoundaryError.invalidBoundary")
            << row.name;
    }
    // With everything in order the missing file is what fails.
    EXPECT_NE(errorOf([&] { AVFoundationBoundaryClient().snap(member, whole, whole); }),
              "UtteranceBoundaryError.invalidBoundary");
}

TEST(BoundarySnapping, TheFileMustStillBeTheImportedRecording) {
    TemporaryDirectory folder;
    const auto copy = folder / "clip.mp4";
    std::filesystem::copy_file(twoSeconds(), copy);
    const SequenceMember member = memberFor(copy);
    const SourceMediaRange whole = range(0, 2'000'000);

    SequenceMember other = member;
    // A fingerprint that does not match the copied file.
    other.source.fingerprint = std::string(64, '0');
    EXPECT_EQ(errorOf([&] { AVFoundationBoundaryClient().snap(other, whole, whole); }), "UtteranceBoundaryError.sourceChanged");
    // A stored rate other than the file's fails at the first inspection.
    other = member;
    other.source.metadata.audioFormat->sampleRateHZ = 44'100;
    EXPECT_EQ(errorOf([&] { AVFoundationBoundaryClient().snap(other, whole, whole); }), "UtteranceBoundaryError.sourceChanged");
    other = member;
    // Stored metadata without an audio format, while the file has audio, also counts as a changed
    // source.
    other.source.metadata.audioFormat.reset();
    EXPECT_EQ(errorOf([&] { AVFoundationBoundaryClient().snap(other, whole, whole); }), "UtteranceBoundaryError.sourceChanged");

    // Replaced between the two inspections by a recording of the same length.
    const auto replacement = mediaFixture("snap-30-other.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                                                               "sine=frequency=660:sample_rate=48000 -t 2 -c:v libx264 "
                                                               "-pix_fmt yuv420p -c:a aac -ar 48000");
    // The callback receives the file's path and overwrites it with a recording that differs only
    // in its tone.
    AVFoundationBoundaryClient replacing([&](const std::filesystem::path& path) {
        std::filesystem::copy_file(replacement, path, std::filesystem::copy_options::overwrite_existing);
    });
    EXPECT_EQ(errorOf([&] { replacing.snap(member, whole, whole); }), "UtteranceBoundaryError.sourceChanged");
}

TEST(BoundarySnapping, AClipWithoutAudioIsSnappedWithoutAnAudioCheck) {
    const auto silent = mediaFixture("snap-30-silent.mp4",
                                     "-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -an -c:v libx264 -pix_fmt yuv420p");
    const SequenceMember member = memberFor(silent);
    ASSERT_FALSE(member.source.metadata.audioFormat);
    // The same 40,000 and 1,950,000 request snaps exactly as for the file with audio.
    EXPECT_EQ(AVFoundationBoundaryClient().snap(member, range(0, 2'000'000), range(40'000, 1'950'000)),
              range(33'333, 1'966'667));
}

TEST(BoundarySnapping, TheAudioCheckNeedsTheStoredRateAndGaplessCoverage) {
    const auto file = twoSeconds();
    const SourceClipMetadata stored = memberFor(file).source.metadata;
    const std::vector<int64_t> edges{33'333, 1'966'667};
    // The edges are the snapped start and end; with matching metadata and audio covering the whole
    // range, the check passes.
    EXPECT_NO_THROW(AVFoundationBoundaryClient::checkAudio(file, stored, range(0, 2'000'000), edges, {}));

    SourceClipMetadata without = stored;
    without.audioFormat.reset();
    SourceClipMetadata otherRate = stored;
    otherRate.audioFormat->sampleRateHZ = 44'100;
    const auto check = [&](const SourceClipMetadata& metadata, const SourceMediaRange& r, const std::vector<int64_t>& b) {
        return errorOf([&] { AVFoundationBoundaryClient::checkAudio(file, metadata, r, b, {}); });
    };
    // Called directly, a missing or wrong stored format gives invalidMedia, where the same
    // mismatch through snap gave sourceChanged.
    EXPECT_EQ(check(without, range(0, 2'000'000), edges), "UtteranceBoundaryError.invalidMedia");
    EXPECT_EQ(check(otherRate, range(0, 2'000'000), edges), "UtteranceBoundaryError.invalidMedia");
    // The audio does not reach past the file's end, nor a boundary there.
    EXPECT_EQ(check(stored, range(0, 2'500'000), edges), "UtteranceBoundaryError.invalidMedia");
    EXPECT_EQ(check(stored, range(0, 2'000'000), {33'333, 2'400'000}), "UtteranceBoundaryError.invalidMedia");

    const auto at44 = mediaFixture("snap-44k.mp4", "-f lavfi -i testsrc2=size=320x240:rate=30 -f lavfi -i "
                                                   "sine=frequency=440:sample_rate=44100 -t 2 -c:v libx264 "
                                                   "-pix_fmt yuv420p -c:a aac -ar 44100");
    const SourceClipMetadata stored44 = memberFor(at44).source.metadata;
    // A 44.1 kHz file passes with its own stored rate and fails once the metadata claims 48 kHz.
    EXPECT_NO_THROW(AVFoundationBoundaryClient::checkAudio(at44, stored44, range(0, 2'000'000), edges, {}));
    SourceClipMetadata claims48 = stored44;
    claims48.audioFormat->sampleRateHZ = 48'000;
    EXPECT_EQ(errorOf([&] { AVFoundationBoundaryClient::checkAudio(at44, claims48, range(0, 2'000'000), edges, {}); }),
              "UtteranceBoundaryError.invalidMedia");

    // Nothing to check without an audio track.
    const auto silent = mediaFixture("snap-30-silent.mp4",
                                     "-f lavfi -i testsrc2=size=320x240:rate=30 -t 2 -an -c:v libx264 -pix_fmt yuv420p");
    // No audio track and no stored format: there is nothing to compare, so no error.
    EXPECT_NO_THROW(AVFoundationBoundaryClient::checkAudio(silent, without, range(0, 2'000'000), edges, {}));
}

TEST(BoundarySnapping, ALineOutsideTheVideoNamesTheFramesItHas) {
    // With no frames at all, both ends of the reported coverage are -1.
    EXPECT_EQ(errorOf([] { AVFoundationBoundaryClient::requireFrameCoverage({}, range(0, 10), "a.mov"); }),
              "MediaInspectionError: The original utterance is outside video sample coverage (-1\xE2\x80\xA6-1 \xC2\xB5s).");
    // Audio running half a second past the last picture.
    const auto longer = mediaFixture("snap-audio-longer.mp4",
                                     "-f lavfi -t 2 -i testsrc2=size=320x240:rate=30 -f lavfi -t 2.5 -i "
                                     "sine=frequency=440:sample_rate=48000 -c:v libx264 -pix_fmt yuv420p -c:a aac -ar 48000");
    const SequenceMember member = memberFor(longer);
    ASSERT_GE(member.source.metadata.durationUS, 2'400'000);
    // The literal is split after the escape because a hex escape would otherwise absorb the
    // following digits; the video covers 0 to 2,000,000 µs while the request runs to 2,400,000.
    EXPECT_EQ(errorOf([&] { AVFoundationBoundaryClient().snap(member, range(0, 2'400'000), range(0, 2'400'000)); }),
              "MediaInspectionError: The original utterance is outside video sample coverage (0\xE2\x80\xA6" "2000000 \xC2\xB5s).");
}

TEST(BoundarySnapping, ACancelledTaskEndsWithCancellation) {
    const SequenceMember member = memberFor(twoSeconds());
    // The stop is requested before the call; the scope installs a context carrying that token for
    // the rest of the block, and snap ends with CancellationError.
    std::stop_source stop;
    stop.request_stop();
    TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
    EXPECT_EQ(errorOf([&] { AVFoundationBoundaryClient().snap(member, range(0, 2'000'000), range(0, 2'000'000)); }),
              "cancelled");
}

} // namespace
} // namespace morvane::test

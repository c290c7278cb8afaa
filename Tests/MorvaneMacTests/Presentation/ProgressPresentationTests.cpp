/*
 * Checks the text and numbers that TranscriptionProgressPresentation derives from a
 * TranscriptionProgress record and a current time, and the failure and availability sentences from
 * ReviewPresentation. Each test starts from record(), a run of three clips and one second of audio
 * begun at time 1000, changes a few fields, then compares title, detail, fraction or isActive with
 * exact strings. The cases show several rules. Active phases measure elapsed time against the
 * given clock, while complete and failed ones measure only up to updatedAt. Percentages truncate.
 * The remaining-time estimate appears only after two new completions.
 */
#include "MorvaneMac/Presentation/ReviewPresentation.h"
#include "MorvaneMac/Presentation/TranscriptionProgressPresentation.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Phase = TranscriptionProgress::Phase;

// Shared base record. startedAt equals updatedAt, so an active phase reads zero elapsed when the
// clock is also 1000. A totalAudioUS of 1,000,000 lets completedAudioUS read directly as
// millionths of the whole.
TranscriptionProgress record(Phase phase) {
    TranscriptionProgress progress;
    progress.runID = "run";
    progress.phase = phase;
    progress.startedAt = 1000;
    progress.updatedAt = 1000;
    progress.totalClips = 3;
    progress.totalAudioUS = 1'000'000;
    return progress;
}

TEST(ProgressPresentationTests, ElapsedRunsWithTheClockOnlyWhileActive) {
    auto progress = record(Phase::preparing);
    // 3725.9 s after the start the fraction is dropped and minutes are not folded into hours, so
    // 3725 s shows as 62m 5s.
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1000 + 3725.9).detail, "Elapsed 62m 5s");
    // A clock earlier than startedAt shows zero rather than a negative time.
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 500).detail, "Elapsed 0m 0s");
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1000 + 75 * 60).detail, "Elapsed 75m 0s");

    progress.phase = Phase::complete;
    progress.completedClips = 3;
    progress.completedAudioUS = progress.totalAudioUS;
    progress.updatedAt = 1042;
    // Once complete, elapsed runs from startedAt to updatedAt (1042 − 1000 = 42 s), and the much
    // later clock of 999,999 is ignored.
    const TranscriptionProgressPresentation done(progress, 999'999);
    EXPECT_EQ(done.detail, "Elapsed 0m 42s");
    EXPECT_EQ(done.title, "Transcript saved \u00B7 100%");
    EXPECT_DOUBLE_EQ(done.fraction, 1.0);
    EXPECT_FALSE(done.isActive);
}

TEST(ProgressPresentationTests, TitlesByPhase) {
    auto preparing = record(Phase::preparing);
    preparing.preparedClips = 1;
    const TranscriptionProgressPresentation prepared(preparing, 1000);
    // Preparing counts preparedClips against totalClips.
    EXPECT_EQ(prepared.title, "Preparing audio \u00B7 1 of 3 clips");
    EXPECT_TRUE(prepared.isActive);

    auto transcribing = record(Phase::transcribing);
    transcribing.completedClips = 1;
    transcribing.completedAudioUS = 456'000;
    // 456,000 of 1,000,000 µs is 45.6%, shown as 45%, so the percentage truncates.
    EXPECT_EQ(TranscriptionProgressPresentation(transcribing, 1000).title,
              "Transcribing \u00B7 1 of 3 clips saved \u00B7 45%");
    // Any clips still being validated add "/ checking" to the phase words, while the counts stay
    // the same.
    transcribing.validatingClips = {2, 3};
    EXPECT_EQ(TranscriptionProgressPresentation(transcribing, 1000).title,
              "Transcribing / checking \u00B7 1 of 3 clips saved \u00B7 45%");

    const TranscriptionProgressPresentation saving(record(Phase::saving), 1000);
    EXPECT_EQ(saving.title, "Saving and checking the complete transcript\u2026");
    EXPECT_TRUE(saving.isActive);

    auto unresolved = record(Phase::complete);
    unresolved.totalClips = 10;
    unresolved.completedClips = 9;
    // Complete with fewer completed clips than totalClips (9 of 10) replaces the percentage title
    // with the unresolved-clips wording.
    EXPECT_EQ(TranscriptionProgressPresentation(unresolved, 1000).title, "Transcript saved with unresolved clips");

    auto failed = record(Phase::failed);
    failed.completedClips = 1;
    failed.updatedAt = 1010;
    // Failed measures elapsed up to updatedAt (1010 − 1000 = 10 s), not to the clock of 5000. The
    // detail then ends with the retry advice.
    const TranscriptionProgressPresentation stopped(failed, 5000);
    EXPECT_EQ(stopped.title, "Transcription stopped \u00B7 1 of 3 clips saved");
    EXPECT_EQ(stopped.detail, "Elapsed 0m 10s \u00B7 Completed results are preserved. Transcribe again to retry "
                              "unfinished clips.");
    EXPECT_FALSE(stopped.isActive);
}

TEST(ProgressPresentationTests, RemainingTimeNeedsTwoNewCompletionsAndRoundsUp) {
    auto progress = record(Phase::transcribing);
    // A single new completion is not enough to estimate, so the detail falls back to "Estimating
    // time…". Two active clips are listed in the plural, "clips 2, 3".
    progress.newCompletions = 1;
    // An audioUSPerSecond of 1000 turns the 1,000,000 µs still left into the 1,000 s that the
    // range is built around.
    progress.audioUSPerSecond = 1000;
    progress.activeClips = {2, 3};
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1000).detail,
              "Elapsed 0m 0s \u00B7 Estimating time\u2026 \u00B7 Working on clips 2, 3");

    // 1,000 s of audio left: 750 to 1,500 s, 13 to 25 minutes.
    progress.newCompletions = 2;
    progress.activeClips = {3};
    // Minutes round up: 750 s is 12.5 minutes, shown as 13. One active clip uses the singular
    // "clip 3".
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1000).detail,
              "Elapsed 0m 0s \u00B7 About 13\u201325 minutes remaining \u00B7 Working on clip 3");
    // 100 s after the last update the range widens: 650 to 1,600 s.
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1100).detail,
              "Elapsed 1m 40s \u00B7 About 11\u201327 minutes remaining \u00B7 Working on clip 3");

    // Almost done: both ends sit on their floors of 5 and 10 s.
    progress.completedAudioUS = progress.totalAudioUS;
    // With no active clips the "Working on" part is left out. The floors round up to a single
    // minute, written in the singular.
    progress.activeClips.clear();
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1000).detail,
              "Elapsed 0m 0s \u00B7 About 1 minute remaining");
}

TEST(ProgressPresentationTests, ReusedAndFailedClipsWithAndWithoutReasons) {
    auto progress = record(Phase::transcribing);
    progress.reusedClips = 1;
    progress.failedClips = {2, 5};
    progress.failureReasons = std::map<std::string, std::string>{{"2", "Upload refused."}};
    // A failed clip with a reason in failureReasons is written as "Clip 2: reason"; one without a
    // reason is only listed under "Check clip". Both maps are keyed by the clip number as a
    // string.
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1000).detail,
              "Elapsed 0m 0s \u00B7 Estimating time\u2026 \u00B7 1 saved clip reused \u00B7 Clip 2: Upload refused. "
              "\u00B7 Check clip 5");

    // The detailed failure wins over the plain reason of the same clip.
    progress.phase = Phase::failed;
    // In the failed phase the estimating part is dropped, and two reused clips switch the wording
    // to the plural.
    progress.reusedClips = 2;
    progress.failedClips = {2, 3, 4};
    progress.failureDetails = std::map<std::string, TranscriptionClipFailure>{
        {"2", TranscriptionClipFailure{TranscriptionClipFailure::Kind::fileNotFound, "b.mov", {}, {}, {}}}};
    // Clips 3 and 4 have neither a reason nor details, so they share one "Check clips 3, 4" entry
    // after the detailed clip 2.
    EXPECT_EQ(TranscriptionProgressPresentation(progress, 1000).detail,
              "Elapsed 0m 0s \u00B7 2 saved clips reused \u00B7 Clip 2: Audio could not be extracted from b.mov: the "
              "file was not found. \u00B7 Check clips 3, 4 \u00B7 Completed results are preserved. Transcribe again "
              "to retry unfinished clips.");
}

TEST(ProgressPresentationTests, ClipFailureNamesTheClipAndFillsMissingValues) {
    using Kind = TranscriptionClipFailure::Kind;
    struct Case {
        TranscriptionClipFailure failure;
        std::string text;
    };
    // Missing values get fixed fillers: no file name becomes "this clip", no code becomes 0 and no
    // domain becomes "unknown".
    const std::vector<Case> cases = {
        {{Kind::fileNotFound, std::nullopt, {}, {}, {}},
         "Audio could not be extracted from this clip: the file was not found."},
        {{Kind::permissionDenied, "a.mov", {}, {}, {}},
         "Audio could not be extracted from a.mov: the file could not be read. Check its permissions."},
        {{Kind::mediaError, "a.mov", {}, {}, 7}, "Audio could not be extracted from a.mov (media error 7)."},
        {{Kind::mediaError, "a.mov", {}, {}, {}}, "Audio could not be extracted from a.mov (media error 0)."},
        {{Kind::transcription, "a.mov", {}, {}, {}}, "Audio could not be extracted from a.mov: transcription failed."},
        {{Kind::other, "a.mov", {}, "NSPOSIXErrorDomain", 13},
         "Audio could not be extracted from a.mov (NSPOSIXErrorDomain error 13)."},
        {{Kind::other, "a.mov", {}, {}, {}}, "Audio could not be extracted from a.mov (unknown error 0)."},
    };
    for (const auto& test : cases) EXPECT_EQ(ReviewPresentation::clipFailure(test.failure), test.text);

    // A transcription failure that carries a TranscriptionFailure case gets its own wording. Only
    // the common prefix is pinned, and the generic "transcription failed" ending must not appear.
    const TranscriptionClipFailure noAudio{Kind::transcription, "a.mov",
                                           TranscriptionFailure(TranscriptionFailure::Case::noUsableAudio), {}, {}};
    const std::string sentence = ReviewPresentation::clipFailure(noAudio);
    EXPECT_EQ(sentence.rfind("Audio could not be extracted from a.mov: ", 0), 0u);
    EXPECT_NE(sentence, "Audio could not be extracted from a.mov: transcription failed.");
}

TEST(ProgressPresentationTests, AvailabilityWords) {
    using Availability = SourceClipLocation::Availability;
    // Each Availability case maps to its own fixed phrase.
    EXPECT_EQ(ReviewPresentation::availability(Availability::unvalidated), "not checked yet");
    EXPECT_EQ(ReviewPresentation::availability(Availability::available), "found");
    EXPECT_EQ(ReviewPresentation::availability(Availability::missing), "missing");
    EXPECT_EQ(ReviewPresentation::availability(Availability::ambiguous), "could not be checked");
}

} // namespace
} // namespace morvane

/*
 * Tests for the transcription progress record and the code around it. The first tests cover its
 * JSON encoding and strict decoding, and the fraction and remaining-time estimates derived from
 * it. Next come the mapping from a thrown error and a file path to a per-clip failure and its
 * sentence, and the tracker that builds and publishes a record after each operation. The last
 * tests cover saving records to a run's transcription stage and reading them back. Tracker tests
 * inject a sink that collects every published record and a clock that reads a shared Timestamp, so
 * each record's times follow the test's own advance() calls.
 */
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"
#include "MorvaneCore/Transcription/TranscriptionFailureReason.h"
#include "MorvaneCore/Transcription/TranscriptionProgress.h"
#include "MorvaneCore/Transcription/TranscriptionProgressTracker.h"
#include "MorvaneCoreTests/Transcription/TranscriptionTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace morvane::test {
namespace {

using ::testing::ElementsAre;
using Phase = TranscriptionProgress::Phase;
using Kind = TranscriptionClipFailure::Kind;
using Failure = TranscriptionFailure::Case;

// 2026-03-14T12:00:00Z.
constexpr double kStart = 1'773'489'600;

// The transcription case is wrapped in a TranscriptionFailure only when one is given, so arguments
// left out stay absent in the result, as a record read back without them would be.
TranscriptionClipFailure clipFailure(Kind kind, std::optional<std::string> filename,
                                     std::optional<Failure> transcription = std::nullopt,
                                     std::optional<std::string> domain = std::nullopt,
                                     std::optional<int64_t> code = std::nullopt) {
    std::optional<TranscriptionFailure> failure;
    if (transcription) failure.emplace(*transcription);
    return TranscriptionClipFailure{kind, std::move(filename), failure, std::move(domain), code};
}

// ---------------------------------------------------------------------------
// The record and its JSON

TranscriptionProgress progressWithFailures() {
    // Every optional member is filled so the round trip also covers failureDetails, failureReasons
    // and audioUSPerSecond. Clip 1 carries a domain and a code, and clip 2 carries a transcription
    // case, which exercises both shapes of failure.
    TranscriptionProgress progress;
    progress.runID = "run-1";
    progress.phase = Phase::transcribing;
    progress.startedAt = kStart + 0.5;
    progress.updatedAt = kStart + 12.25;
    progress.totalClips = 3;
    progress.preparedClips = 3;
    progress.completedClips = 1;
    progress.totalAudioUS = 90'000'000;
    progress.completedAudioUS = 30'000'000;
    progress.activeClips = {3};
    progress.validatingClips = {3};
    progress.failedClips = {1, 2};
    progress.newCompletions = 1;
    progress.audioUSPerSecond = 3'000'000;
    progress.failureDetails = {{
        {"1", clipFailure(Kind::mediaError, "a.mov", std::nullopt, "AVFoundationErrorDomain", -11829)},
        {"2", clipFailure(Kind::transcription, "b.mov", Failure::noUsableAudio)},
    }};
    progress.failureReasons = {{
        {"1", "Audio could not be extracted from a.mov (media error -11829)."},
        {"2", "Audio could not be extracted from b.mov: No usable audio was found in the selected clips."},
    }};
    return progress;
}

TEST(TranscriptionProgressJSONTest, WritesCompactTextThatReadsBackEqual) {
    const TranscriptionProgress progress = progressWithFailures();
    const std::string text = writeTranscriptionProgressJSON(progress);
    // Keys come out in alphabetical order with no whitespace. reusedClips is never set here but is
    // still written as 0. A double with no fraction, such as 3000000, is written without a decimal
    // point, while startedAt keeps its .5.
    EXPECT_EQ(text,
              R"({"activeClips":[3],"audioUSPerSecond":3000000,"completedAudioUS":30000000,"completedClips":1,)"
              R"("failedClips":[1,2],"failureDetails":{"1":{"code":-11829,"domain":"AVFoundationErrorDomain",)"
              R"("filename":"a.mov","kind":"media_error"},"2":{"filename":"b.mov","kind":"transcription",)"
              R"("transcription":"noUsableAudio"}},"failureReasons":{"1":"Audio could not be extracted from a.mov )"
              R"((media error -11829).","2":"Audio could not be extracted from b.mov: No usable audio was found in )"
              R"(the selected clips."},"newCompletions":1,"phase":"transcribing","preparedClips":3,"reusedClips":0,)"
              R"("runID":"run-1","startedAt":1773489600.5,"totalAudioUS":90000000,"totalClips":3,)"
              R"("updatedAt":1773489612.25,"validatingClips":[3]})");
    // Reading the exact text back must give an equal record, so each member the writer emits has a
    // reader that restores it unchanged.
    EXPECT_EQ(readTranscriptionProgressJSON(text), progress);

    // Absent values are left out, never written as null.
    TranscriptionProgress plain;
    plain.runID = "run-2";
    plain.startedAt = kStart;
    plain.updatedAt = kStart;
    const std::string plainText = writeTranscriptionProgressJSON(plain);
    // A default record writes its phase as preparing and each of its clip lists as [].
    EXPECT_EQ(plainText,
              R"({"activeClips":[],"completedAudioUS":0,"completedClips":0,"failedClips":[],"newCompletions":0,)"
              R"("phase":"preparing","preparedClips":0,"reusedClips":0,"runID":"run-2","startedAt":1773489600,)"
              R"("totalAudioUS":0,"totalClips":0,"updatedAt":1773489600,"validatingClips":[]})");
    EXPECT_EQ(readTranscriptionProgressJSON(plainText), plain);

    TranscriptionProgress notANumber = plain;
    // JSON has no way to write NaN, so the writer refuses with JSONWriteError instead of emitting
    // text that no reader could parse.
    notANumber.audioUSPerSecond = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(writeTranscriptionProgressJSON(notANumber), JSONWriteError);
}

// This text holds every member the reader requires and none of the optional ones. It lacks its
// closing brace so that each case can append further members and then "}".
constexpr const char* kMinimalRecord =
    R"({"runID":"r","phase":"saving","startedAt":1,"updatedAt":2.5,"totalClips":2,"preparedClips":2,)"
    R"("completedClips":1,"reusedClips":0,"totalAudioUS":10,"completedAudioUS":5,"activeClips":[],)"
    R"("validatingClips":[],"failedClips":[2],"newCompletions":1)";

TEST(TranscriptionProgressJSONTest, ReadsStrictly) {
    struct Case {
        std::string tail;  // what follows the minimal record's members, before "}"
        std::optional<JSONReadError::Case> error;
    };
    // Unknown enum text, either a failure kind or a transcription case, is outOfRange. A failure
    // entry without "kind" is missingKey, a code of 1.5 is notIntegral, and a value of the wrong
    // JSON type is typeMismatch.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        // Null optionals are absent; keys not named are ignored.
        {R"(,"audioUSPerSecond":null,"failureReasons":null,"failureDetails":null,"extra":[true])", std::nullopt},
        {R"(,"failureDetails":{"2":{"kind":"other","filename":null,"transcription":null,"domain":null,)"
         R"("code":null}},"failureReasons":{"2":"x"})",
         std::nullopt},
        {R"(,"failureDetails":{"2":{"kind":"lost"}})", JSONReadError::Case::outOfRange},
        {R"(,"failureDetails":{"2":{"kind":"transcription","transcription":"timeout"}})",
         JSONReadError::Case::outOfRange},
        {R"(,"failureDetails":{"2":{"filename":"b.mov"}})", JSONReadError::Case::missingKey},
        {R"(,"failureDetails":{"2":{"kind":"other","code":1.5}})", JSONReadError::Case::notIntegral},
        {R"(,"failureReasons":{"2":7})", JSONReadError::Case::typeMismatch},
        {R"(,"audioUSPerSecond":"fast")", JSONReadError::Case::typeMismatch},
    };
    for (const auto& [tail, error] : cases) {
        SCOPED_TRACE(tail);
        const std::string text = std::string(kMinimalRecord) + tail + "}";
        if (!error) {
            EXPECT_NO_THROW(readTranscriptionProgressJSON(text));
            continue;
        }
        // For a failing case the kind of the error is compared, not only that something was
        // thrown. ADD_FAILURE records a read that unexpectedly succeeded.
        try {
            readTranscriptionProgressJSON(text);
            ADD_FAILURE() << "read";
        } catch (const JSONReadError& failure) {
            EXPECT_EQ(failure.kind, *error);
        }
    }

    // Damage to a required member.
    const std::vector<std::pair<std::string, std::string>> replacements = {
        {R"("phase":"saving")", R"("phase":"done")"},
        {R"("phase":"saving")", R"("phase":"Saving")"},
        {R"("updatedAt":2.5,)", ""},
        {R"("totalClips":2)", R"("totalClips":null)"},
        {R"("totalClips":2)", R"("totalClips":2.0)"},
        {R"("totalClips":2)", R"("totalClips":"2")"},
        {R"("startedAt":1)", R"("startedAt":"1")"},
        {R"("failedClips":[2])", R"("failedClips":["2"])"},
        {R"("failedClips":[2])", R"("failedClips":{})"},
    };
    // Each replacement damages the complete minimal record in one place: a phase that is unknown
    // or wrongly capitalized, a missing updatedAt, an integer given as null, as 2.0 or as a
    // string, a time given as a string, or failedClips with the wrong element or container type.
    // Any kind of JSONReadError passes here.
    for (const auto& [from, to] : replacements) {
        SCOPED_TRACE(to);
        std::string text = std::string(kMinimalRecord) + "}";
        // Each from-string occurs in kMinimalRecord. Removing updatedAt together with its comma
        // keeps the text valid JSON, so the failure comes from the missing key and not from
        // syntax.
        text.replace(text.find(from), from.size(), to);
        EXPECT_THROW(readTranscriptionProgressJSON(text), JSONReadError);
    }
}

TEST(TranscriptionProgressTest, FractionNeverShowsAFullBarBeforeTheEnd) {
    struct Case {
        int64_t total;
        int64_t completed;
        Phase phase;
        double fraction;
    };
    // A total of zero or below gives 0 instead of dividing. A full bar of 1.0 appears only in the
    // complete phase, and there completion past the total is still capped at 1.0. Saving and
    // failed runs stop at 0.99 even when every microsecond is done.
    const std::vector<Case> cases = {
        {0, 0, Phase::complete, 0},
        {-5, 3, Phase::transcribing, 0},
        {1, 0, Phase::transcribing, 0},
        {4, 1, Phase::transcribing, 0.25},
        {4, 4, Phase::saving, 0.99},
        {4, 4, Phase::failed, 0.99},
        {4, 4, Phase::complete, 1.0},
        {4, 6, Phase::complete, 1.0},
    };
    for (const auto& c : cases) {
        TranscriptionProgress progress;
        progress.totalAudioUS = c.total;
        progress.completedAudioUS = c.completed;
        progress.phase = c.phase;
        EXPECT_DOUBLE_EQ(progress.fraction(), c.fraction) << c.total << " " << c.completed;
    }
}

TEST(TranscriptionProgressTest, RemainingSecondsNeedTwoCompletionsAndAPace) {
    using Range = TranscriptionProgress::SecondsRange;
    struct Case {
        Phase phase;
        int64_t newCompletions;
        std::optional<double> rate;
        int64_t remainingUS;
        double sinceUpdate;
        std::optional<Range> expected;
    };
    // 75,000,000 µs left at 3,750,000 µs/s is 20 s, and the expected bounds 15 and 30 are 0.75 and
    // 1.5 times that. Four seconds after the update the bounds become 11 and 34. Tiny or zero
    // remainders still give a low of 5 and a high of at least 10. There is no estimate with fewer
    // than two new completions, with a missing or zero pace, or outside transcribing.
    const std::vector<Case> cases = {
        {Phase::transcribing, 2, 3'750'000, 75'000'000, 0, Range{15.0, 30.0}},
        {Phase::transcribing, 2, 3'750'000, 75'000'000, 4, Range{11.0, 34.0}},
        // A clock behind the record counts as no time passed.
        {Phase::transcribing, 2, 3'750'000, 75'000'000, -4, Range{15.0, 30.0}},
        {Phase::transcribing, 3, 3'750'000, 2'000'000, 0, Range{5.0, 10.0}},
        {Phase::transcribing, 3, 3'750'000, 0, 100, Range{5.0, 100.0}},
        {Phase::transcribing, 1, 3'750'000, 75'000'000, 0, std::nullopt},
        {Phase::transcribing, 2, std::nullopt, 75'000'000, 0, std::nullopt},
        {Phase::transcribing, 2, 0.0, 75'000'000, 0, std::nullopt},
        {Phase::saving, 2, 3'750'000, 75'000'000, 0, std::nullopt},
        {Phase::preparing, 2, 3'750'000, 75'000'000, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        TranscriptionProgress progress;
        progress.phase = c.phase;
        progress.newCompletions = c.newCompletions;
        progress.audioUSPerSecond = c.rate;
        // The total is fixed, so completedAudioUS is derived from remainingUS and only the
        // remainder varies between cases.
        progress.totalAudioUS = 200'000'000;
        progress.completedAudioUS = 200'000'000 - c.remainingUS;
        progress.updatedAt = kStart;
        // remainingSeconds takes the current time, and sinceUpdate is that time's distance from
        // updatedAt.
        EXPECT_EQ(progress.remainingSeconds(kStart + c.sinceUpdate), c.expected)
            << c.remainingUS << " after " << c.sinceUpdate;
    }
}

// ---------------------------------------------------------------------------
// Clip failure reasons

// Reported in a domain with a code, as the media layer's errors are.
class CodedError final : public Error, public DomainCodedError {
public:
    // The domain and code are exposed through DomainCodedError, which is what classify uses to
    // report a coded media or other error.
    CodedError(std::string domain, int64_t code) : domain_(std::move(domain)), code_(code) {}
    std::string typeName() const override { return "CodedError"; }
    std::string errorDomain() const override { return domain_; }
    int64_t errorCode() const override { return code_; }

private:
    std::string domain_;
    int64_t code_;
};

TEST(TranscriptionFailureReasonTest, ClassifiesAndDescribesErrors) {
    struct Case {
        std::exception_ptr error;
        std::optional<std::string> file;
        TranscriptionClipFailure failure;
        std::string sentence;
    };
    // The category can be varied per case, which shows that the same errno classifies the same way
    // under the system and generic categories.
    const auto systemError = [](int code, const std::error_category& category) {
        return std::make_exception_ptr(std::system_error(code, category, "open"));
    };
    // Only the last path component is kept as the filename, and a trailing slash still yields
    // "clips". ENOENT and a filesystem not-found map to fileNotFound, while EACCES and EPERM map
    // to permissionDenied. Other codes become other, with the category name as domain. Errors with
    // no domain or code read as unknown error 0, and with no file the sentence drops its "from"
    // clause.
    const std::vector<Case> cases = {
        {std::make_exception_ptr(TranscriptionFailure(Failure::noUsableAudio)), "/media/shoot/c.mov",
         clipFailure(Kind::transcription, "c.mov", Failure::noUsableAudio),
         "Audio could not be extracted from c.mov: No usable audio was found in the selected clips."},
        {std::make_exception_ptr(std::filesystem::filesystem_error(
             "open", "/media/shoot/b.mov", std::make_error_code(std::errc::no_such_file_or_directory))),
         "/media/shoot/b.mov", clipFailure(Kind::fileNotFound, "b.mov"),
         "Audio could not be extracted from b.mov: the source file was not found."},
        {systemError(ENOENT, std::system_category()), "/media/shoot/clips/", clipFailure(Kind::fileNotFound, "clips"),
         "Audio could not be extracted from clips: the source file was not found."},
        {systemError(EACCES, std::generic_category()), std::nullopt, clipFailure(Kind::permissionDenied, std::nullopt),
         "Audio could not be extracted: the source file could not be read (permission denied)."},
        {systemError(EPERM, std::system_category()), "d.mov", clipFailure(Kind::permissionDenied, "d.mov"),
         "Audio could not be extracted from d.mov: the source file could not be read (permission denied)."},
        {systemError(ENOSPC, std::generic_category()), "d.mov",
         clipFailure(Kind::other, "d.mov", std::nullopt, "generic", ENOSPC),
         "Audio could not be extracted from d.mov (generic error " + std::to_string(ENOSPC) + ")."},
        // A file error of another category is not a missing file.
        {std::make_exception_ptr(std::system_error(std::make_error_code(std::future_errc::no_state))), "d.mov",
         clipFailure(Kind::other, "d.mov", std::nullopt, "future", static_cast<int>(std::future_errc::no_state)),
         "Audio could not be extracted from d.mov (future error " +
             std::to_string(static_cast<int>(std::future_errc::no_state)) + ")."},
        {std::make_exception_ptr(CodedError("AVFoundationErrorDomain", -11829)), std::nullopt,
         clipFailure(Kind::mediaError, std::nullopt, std::nullopt, "AVFoundationErrorDomain", -11829),
         "Audio could not be extracted (media error -11829)."},
        {std::make_exception_ptr(CodedError("NSCocoaErrorDomain", 513)), "e.mov",
         clipFailure(Kind::other, "e.mov", std::nullopt, "NSCocoaErrorDomain", 513),
         "Audio could not be extracted from e.mov (NSCocoaErrorDomain error 513)."},
        {std::make_exception_ptr(SQLiteDatabaseError("disk I/O error")), "e.mov",
         clipFailure(Kind::other, "e.mov", std::nullopt, "SQLiteDatabaseError", 0),
         "Audio could not be extracted from e.mov (SQLiteDatabaseError error 0)."},
        {std::make_exception_ptr(std::runtime_error("boom")), "e.mov", clipFailure(Kind::other, "e.mov"),
         "Audio could not be extracted from e.mov (unknown error 0)."},
        {std::make_exception_ptr(42), std::nullopt, clipFailure(Kind::other, std::nullopt),
         "Audio could not be extracted (unknown error 0)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        // Both calls are checked on the same error, so the stored failure and the sentence shown
        // for it cannot drift apart.
        EXPECT_EQ(TranscriptionFailureReason::classify(c.error, c.file), c.failure);
        EXPECT_EQ(TranscriptionFailureReason::describe(c.error, c.file), c.sentence);
    }

    // Failures read back from a record may lack what classify always sets.
    EXPECT_EQ(TranscriptionFailureReason::describe(clipFailure(Kind::transcription, "f.mov")),
              "Audio could not be extracted from f.mov: transcription failed.");
    // When a field is absent, describe falls back to a generic phrase for a transcription failure
    // and to code 0 for a media error.
    EXPECT_EQ(TranscriptionFailureReason::describe(clipFailure(Kind::mediaError, std::nullopt, std::nullopt, "x")),
              "Audio could not be extracted (media error 0).");
}

// ---------------------------------------------------------------------------
// The tracker

SequenceMember member(const std::string& id, int64_t durationUS) {
    // Only the id and the duration are set; these are the two fields the tracker tests read.
    SequenceMember result;
    result.source.id = SourceClipID(id);
    result.source.metadata.durationUS = durationUS;
    return result;
}

class TranscriptionProgressTrackerTest : public ::testing::Test {
protected:
    // Fractional seconds are converted to the clock's own duration. Every tracker built by
    // makeTracker captures the same shared_ptr, so its next reading sees the move.
    void advance(double seconds) {
        *now += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    }

    // The sink appends each published record to records, and the clock returns whatever now holds
    // at the time of the call.
    std::unique_ptr<TranscriptionProgressTracker> makeTracker(std::vector<SequenceMember> members) {
        return std::make_unique<TranscriptionProgressTracker>(
            TranscriptionRunID("run-1"), std::move(members),
            [this](const TranscriptionProgress& progress) { records.push_back(progress); },
            [now = now] { return *now; });
    }

    const TranscriptionProgress& last() const { return records.back(); }

    // The clock starts at kStart, so a tracker's startedAt can be compared with kStart directly.
    std::shared_ptr<Timestamp> now =
        std::make_shared<Timestamp>(std::chrono::system_clock::time_point(std::chrono::seconds(1'773'489'600)));
    std::vector<TranscriptionProgress> records;
    // These ids match the ids that member() gives the clips in the tracker tests.
    const SourceClipID r{"r"}, a{"a"}, b{"b"}, c{"c"}, d{"d"};
};

TEST_F(TranscriptionProgressTrackerTest, MeasuresThePaceOfThisRunsOwnRequests) {
    const std::vector<SequenceMember> members = {member("r", 10'000'000), member("a", 30'000'000),
                                                 member("b", 60'000'000), member("c", 75'000'000)};
    {
        // Clips saved before the requests begin count, but give no pace.
        auto early = makeTracker(members);
        // Constructing a tracker publishes nothing; the first record comes from the first
        // operation.
        EXPECT_TRUE(records.empty());
        early->markReused({r});
        early->saved({a});
        EXPECT_EQ(last().completedClips, 2);
        EXPECT_EQ(last().newCompletions, 1);
        EXPECT_EQ(last().audioUSPerSecond, std::nullopt);
        records.clear();
    }

    // The members add up to 175,000,000 µs, the totalAudioUS checked below.
    auto tracker = makeTracker(members);
    advance(3);
    tracker->markReused({r});
    tracker->beginRequests();
    EXPECT_EQ(last().phase, Phase::transcribing);
    advance(10);
    tracker->saved({a});
    // This matches clip a's 30,000,000 µs over the 10 s since beginRequests, and not over the 13 s
    // since construction.
    EXPECT_EQ(last().audioUSPerSecond, 3'000'000.0);
    // With one new completion there is still no remaining-time estimate.
    EXPECT_EQ(last().remainingSeconds(last().updatedAt), std::nullopt);
    advance(10);
    tracker->saved({b});
    const TranscriptionProgress progress = last();
    EXPECT_EQ(progress.audioUSPerSecond, 3'750'000.0);
    EXPECT_EQ(progress.startedAt, kStart);
    EXPECT_EQ(progress.updatedAt, kStart + 23);
    EXPECT_EQ(progress.completedClips, 3);
    EXPECT_EQ(progress.reusedClips, 1);
    EXPECT_EQ(progress.newCompletions, 2);
    // completedAudioUS is r's 10, a's 30 and b's 60 million µs. That leaves 75,000,000 µs at
    // 3,750,000 µs/s, or 20 s, hence the range of 15 to 30.
    EXPECT_EQ(progress.totalAudioUS, 175'000'000);
    EXPECT_EQ(progress.completedAudioUS, 100'000'000);
    EXPECT_EQ(progress.remainingSeconds(progress.updatedAt), (TranscriptionProgress::SecondsRange{15.0, 30.0}));

    // A reused clip reported again is no new completion and adds no audio.
    advance(10);
    tracker->saved({r});
    EXPECT_EQ(last().newCompletions, 2);
    EXPECT_EQ(last().completedClips, 3);
    EXPECT_EQ(last().completedAudioUS, 100'000'000);

    tracker->setPhase(Phase::saving);
    // Outside the complete phase the fraction is plain progress; 100/175 is under the 0.99 cap.
    // Leaving transcribing drops the estimate.
    EXPECT_DOUBLE_EQ(last().fraction(), 100.0 / 175.0);
    EXPECT_EQ(last().remainingSeconds(last().updatedAt), std::nullopt);
}

TEST_F(TranscriptionProgressTrackerTest, KeepsFailuresPerClip) {
    auto tracker = makeTracker({member("a", 1), member("b", 1), member("c", 1), member("d", 1)});
    const auto missing = clipFailure(Kind::fileNotFound, "b.mov");

    // The first argument becomes preparedClips. Clips are reported by their 1-based position in
    // the members, so b is 2.
    tracker->updatePreparation(1, b, /*succeeded=*/true, std::nullopt);
    EXPECT_EQ(last().preparedClips, 1);
    EXPECT_THAT(last().activeClips, ElementsAre(2));
    tracker->updatePreparation(2, b, /*succeeded=*/false, missing);
    // A clip that yielded no audio fails without a reason.
    tracker->updatePreparation(3, a, /*succeeded=*/false, std::nullopt);
    // A reason for a clip the run does not have is never shown.
    tracker->updatePreparation(3, SourceClipID("z"), /*succeeded=*/false, clipFailure(Kind::other, "z.mov"));
    tracker->updatePreparation(4, std::nullopt, /*succeeded=*/true, std::nullopt);
    EXPECT_EQ(last().preparedClips, 4);
    EXPECT_TRUE(last().activeClips.empty());
    // a and b fail at positions 1 and 2. The unknown clip z adds no position, and a success with
    // no clip adds none either.
    EXPECT_THAT(last().failedClips, ElementsAre(1, 2));

    tracker->beginRequests();
    tracker->activity(c, TranscriptionClipActivity::requesting);
    tracker->activity(d, TranscriptionClipActivity::preparing);
    tracker->activity(d, TranscriptionClipActivity::validating);
    // Both requesting and validating keep a clip active, and validating also lists it in
    // validatingClips.
    EXPECT_THAT(last().activeClips, ElementsAre(3, 4));
    EXPECT_THAT(last().validatingClips, ElementsAre(4));
    // A failed activity takes d out of both lists and adds its position to failedClips.
    tracker->activity(d, TranscriptionClipActivity::failed);
    EXPECT_THAT(last().activeClips, ElementsAre(3));
    EXPECT_TRUE(last().validatingClips.empty());
    EXPECT_THAT(last().failedClips, ElementsAre(1, 2, 4));

    tracker->setPhase(Phase::failed);
    const TranscriptionProgress progress = last();
    EXPECT_EQ(progress.phase, Phase::failed);
    // Entering the failed phase moves the still-active clip c into failedClips.
    EXPECT_THAT(progress.failedClips, ElementsAre(1, 2, 3, 4));
    EXPECT_TRUE(progress.activeClips.empty());
    EXPECT_EQ(progress.failureDetails, (std::map<std::string, TranscriptionClipFailure>{{"2", missing}}));
    EXPECT_EQ(progress.failureReasons,
              (std::map<std::string, std::string>{
                  {"2", "Audio could not be extracted from b.mov: the source file was not found."}}));
    // Every operation publishes once.
    EXPECT_EQ(records.size(), 11u);
}

// The sink calls back into the tracker. If the tracker held its lock while publishing, the nested
// setPhase would block, and the second publish would never be recorded.
TEST_F(TranscriptionProgressTrackerTest, CallsTheSinkWithoutItsLock) {
    std::vector<Phase> phases;
    std::unique_ptr<TranscriptionProgressTracker> tracker;
    tracker = std::make_unique<TranscriptionProgressTracker>(
        TranscriptionRunID("run-1"), std::vector<SequenceMember>{member("a", 1)},
        [&](const TranscriptionProgress& progress) {
            phases.push_back(progress.phase);
            // The window's handler may report straight back.
            if (phases.size() == 1) tracker->setPhase(Phase::transcribing);
        },
        [now = now] { return *now; });
    tracker->beginRequests();
    EXPECT_THAT(phases, ElementsAre(Phase::transcribing, Phase::transcribing));

    // A failing sink fails the operation; the change stays.
    auto failing = std::make_unique<TranscriptionProgressTracker>(
        TranscriptionRunID("run-1"), std::vector<SequenceMember>{member("a", 1)},
        [&](const TranscriptionProgress& progress) {
            records.push_back(progress);
            // Only the first publish throws, so the tracker's state can be inspected through the
            // next publish.
            if (records.size() == 1) throw SQLiteDatabaseError("database is locked");
        },
        [now = now] { return *now; });
    EXPECT_THROW(failing->markReused({a}), SQLiteDatabaseError);
    failing->beginRequests();
    // The reuse recorded by the failed markReused call is still counted in the record published by
    // beginRequests.
    EXPECT_EQ(last().completedClips, 1);
}

// ---------------------------------------------------------------------------
// The stored record

class TranscriptionProgressStoreTest : public TranscriptionStoreFixture {
protected:
    // Each test starts with one requested run on the confirmed sequence, so a transcription stage
    // row exists to hold a record.
    TranscriptionProgressStoreTest() : run(requestRun(confirmedSequence())) {}

    // A small valid record for this run; tests vary only its update time and its phase.
    TranscriptionProgress record(double updatedAt, Phase phase = Phase::transcribing) const {
        TranscriptionProgress progress;
        progress.runID = run.rawValue;
        progress.phase = phase;
        progress.startedAt = kStart;
        progress.updatedAt = updatedAt;
        progress.totalClips = 2;
        return progress;
    }

    // The raw stored JSON is read back so that tests can compare bytes as well as the decoded
    // record.
    SQLiteText storedText() const {
        return text("SELECT output_ref_json FROM processing_stage WHERE transcription_run_id = '" + run.rawValue +
                    "' AND stage_kind = 'transcription'");
    }
    // The text is written directly, bypassing the encoder, which lets a test plant damaged JSON in
    // the stage row.
    void storeText(const std::string& json) const {
        executeBound("UPDATE processing_stage SET output_ref_json = ? WHERE transcription_run_id = ? AND "
                     "stage_kind = 'transcription'",
                     {json, run.rawValue});
    }

    TranscriptionRunID run;
};

TEST_F(TranscriptionProgressStoreTest, KeepsTheNewestOfRecordsArrivingOutOfOrder) {
    EXPECT_EQ(storedText(), std::nullopt);
    EXPECT_EQ(transcriptionProgressDetail(store, package, run), std::nullopt);

    // The tracker builds two records in order; the later one is stored first.
    std::vector<TranscriptionProgress> built;
    const RecordingSequence revision = sequence(store, package);
    auto clock = std::make_shared<Timestamp>(std::chrono::system_clock::time_point(std::chrono::seconds(1'773'489'600)));
    TranscriptionProgressTracker tracker(
        run, revision.members, [&](const TranscriptionProgress& progress) { built.push_back(progress); },
        [clock] { return *clock; });
    // built[0] is stamped at kStart and built[1] is stamped 1.5 s later, after the save.
    tracker.beginRequests();
    *clock += std::chrono::milliseconds(1500);
    tracker.saved({revision.members[0].source.id});
    ASSERT_EQ(built.size(), 2u);

    saveTranscriptionProgress(store, built[1], package, run);
    const SQLiteText newest = storedText();
    ASSERT_TRUE(newest);
    EXPECT_EQ(readTranscriptionProgressJSON(*newest), built[1]);
    // The older record arrives second and leaves the stored text exactly as it was, so saves
    // compare updatedAt and not arrival order.
    saveTranscriptionProgress(store, built[0], package, run);
    EXPECT_EQ(storedText(), newest);
    EXPECT_EQ(transcriptionProgressDetail(store, package, run), built[1]);

    // An equal time replaces.
    TranscriptionProgress same = built[1];
    same.phase = Phase::saving;
    saveTranscriptionProgress(store, same, package, run);
    EXPECT_EQ(transcriptionProgressDetail(store, package, run), same);
}

TEST_F(TranscriptionProgressStoreTest, ReplacesAnUnreadableStoredRecord) {
    std::string unknownPhase = writeTranscriptionProgressJSON(record(kStart + 100));
    const std::string phase = R"("phase":"transcribing")";
    unknownPhase.replace(unknownPhase.find(phase), phase.size(), R"("phase":"paused")");
    // The three texts are truncated JSON, a record missing required members, and an unknown phase.
    for (const std::string& damaged : {std::string("{"), std::string(R"({"runID":"x"})"), unknownPhase}) {
        SCOPED_TRACE(damaged);
        storeText(damaged);
        EXPECT_EQ(transcriptionProgressDetail(store, package, run), std::nullopt);
        // The new record's updatedAt of kStart+1 is earlier than the damaged record's kStart+100.
        // It still replaces it, because an unreadable stored record gives no time to compare
        // against.
        saveTranscriptionProgress(store, record(kStart + 1), package, run);
        EXPECT_EQ(transcriptionProgressDetail(store, package, run), record(kStart + 1));
    }
}

TEST_F(TranscriptionProgressStoreTest, ReadsThePhaseTheRunEndedIn) {
    saveTranscriptionProgress(store, record(kStart, Phase::saving), package, run);
    const SQLiteText stored = storedText();
    // A processing run keeps the stored phase, here saving. A sealed run reads as complete and a
    // failed run reads as failed, whatever was stored.
    for (const auto& [state, phase] : std::vector<std::pair<std::string, Phase>>{
             {"processing", Phase::saving}, {"sealed", Phase::complete}, {"failed", Phase::failed}}) {
        setRunState(run, state);
        EXPECT_EQ(transcriptionProgressDetail(store, package, run), record(kStart, phase)) << state;
    }
    // Reading corrects the answer, not the stored text.
    EXPECT_EQ(storedText(), stored);
}

TEST_F(TranscriptionProgressStoreTest, RefusesUnknownRunsAndRecordsWithoutJSON) {
    const TranscriptionRunID unknown("no-such-run");
    // Both saving and reading check the run first and report notFound for an id the store does not
    // hold.
    EXPECT_EQ(transcriptionFailureOf([&] { saveTranscriptionProgress(store, record(kStart), package, unknown); }),
              Failure::notFound);
    EXPECT_EQ(transcriptionFailureOf([&] { transcriptionProgressDetail(store, package, unknown); }),
              Failure::notFound);

    // The record is encoded before the package is looked at.
    TranscriptionProgress infinite = record(std::numeric_limits<double>::infinity());
    EXPECT_THROW(saveTranscriptionProgress(store, infinite, folder / "Missing.morvane", run), JSONWriteError);

    // No stage row to hold a record: the save changes nothing.
    executeBound("DELETE FROM processing_stage WHERE transcription_run_id = ? AND stage_kind = 'transcription'",
                 {run.rawValue});
    // With the stage row deleted, the save completes without an error and writes nothing.
    EXPECT_NO_THROW(saveTranscriptionProgress(store, record(kStart), package, run));
    EXPECT_EQ(transcriptionProgressDetail(store, package, run), std::nullopt);
}

} // namespace
} // namespace morvane::test

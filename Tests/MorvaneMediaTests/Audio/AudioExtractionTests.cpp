/*
 * Exercises the audio extractor against generated movie fixtures. It checks that the extracted AAC
 * is placed on the clip's own timeline, is exactly the clip's duration and uses the expected
 * format. It also checks that the extractor refuses members whose file or stored identity no
 * longer match, and that it stops on cancellation. HookedInspector wraps the real inspector so a
 * test can modify the file or request a stop between the extractor's two inspections. Every test
 * also checks that the extractor left no work folder under the redirected TMPDIR.
 */
#include "MorvaneMediaTests/Audio/AudioTestSupport.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Transcription/TranscriptionFailure.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Inspection/AVFoundationMediaInspector.h"
#include "MorvaneMedia/Inspection/MediaInspectionError.h"
#include "MorvaneMediaTests/Inspection/InspectionFixtures.h"
#include "Support/MediaFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace morvane {
namespace {

using test::ScopedTemporaryDirectory;

constexpr int rate = 48'000;

// Turns the body's outcome into one string so table-driven cases can compare it. A transcription
// failure gives its case name, an inspection error gives a prefixed reason, cancellation gives a
// fixed word, and no throw gives success. Any other exception leaves this function and fails the
// test.
std::string failureCase(const std::function<void()>& body) {
    try {
        body();
    } catch (const TranscriptionFailure& failure) {
        return failure.caseName();
    } catch (const MediaInspectionError& error) {
        return "MediaInspectionError: " + error.reason;
    } catch (const CancellationError&) {
        return "cancelled";
    }
    return "succeeded";
}

// The probing and decoding helpers read files, so the in-memory bytes are written under a fixed
// name inside the given folder; a second call in the same folder overwrites the first.
std::filesystem::path writeAudio(const test::TemporaryDirectory& folder, const TranscriptionAudio& audio) {
    const auto path = folder / "extracted.m4a";
    const auto bytes = audio.byteView();
    test::writeFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
}

// The real inspector, with a hook after each inspection (tests use it to
// change the file or stop the task between the extractor's two looks).
class HookedInspector final : public MediaInspectionClient {
public:
    // Receives the number of inspections made so far, starting at 1, after each one has finished
    // and before its result is returned.
    std::function<void(int call)> afterInspection;

    // Inspects for real first, so a hook that edits the file or requests a stop acts between the
    // extractor's looks, not during one.
    SourceClipImport inspect(const Location& location, std::stop_token stop) override {
        SourceClipImport result = AVFoundationMediaInspector().inspect(location, stop);
        ++calls;
        if (afterInspection) afterInspection(calls);
        return result;
    }
    int calls = 0;
};

TEST(AudioExtractionTest, GivesTheClipsAudioOnItsOwnTimelineForExactlyItsDuration) {
    // A span of the extracted audio in seconds, expected to be either exactly silent or louder
    // than 1000.
    struct Region {
        double fromSeconds;
        double toSeconds;
        bool silent;
    };
    struct Case {
        std::string name;
        std::filesystem::path file;
        std::vector<Region> regions;
    };
    const std::vector<Case> cases = {
        {"audio over the whole clip", test::speechMovie(), {{0.0, 3.0, false}}},
        // The tone lasts 1 s of a 3 s clip: the last 2 s are silence.
        {"audio ending early", test::shortAudioMovie(), {{0.05, 0.95, false}, {1.05, 3.0, true}}},
        // The tone starts 0.5 s in (its encoder priming just before) and
        // stops at 2 s.
        // Mixed down to stereo and resampled to 48 kHz on the way.
        {"six channels at 96 kHz ending early",
         test::mediaFixture("short-96k-6ch.mp4", "-f lavfi -i testsrc=size=320x240:rate=25:d=3 "
                                                 "-f lavfi -i sine=frequency=440:sample_rate=96000:d=1 -map 0:v -map 1:a "
                                                 "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 6 -channel_layout 5.1"),
         {{0.05, 0.95, false}, {1.05, 3.0, true}}},
        {"audio starting late and ending early",
         test::lateAudioMovie(),
         {{0.0, 0.45, true}, {0.55, 1.95, false}, {2.05, 3.0, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTemporaryDirectory temporary;
        // memberFor inspects the fixture as an import would, so the member's stored identity
        // matches the file on disk.
        const SequenceMember member = test::memberFor(c.file);
        const TranscriptionAudio audio = AVFoundationAudioExtractor().extractAudio(member);

        EXPECT_EQ(audio.clipID, member.source.id);
        EXPECT_EQ(audio.contentType, "audio/mp4");
        EXPECT_EQ(audio.durationUS, member.source.metadata.durationUS);
        EXPECT_EQ(audio.durationUS, 3'000'000);
        // The extraction's own work folder must be gone once it returns.
        EXPECT_TRUE(temporary.workFolders().empty());

        test::TemporaryDirectory folder;
        const auto extracted = writeAudio(folder, audio);
        const test::ProbedAudio probed = test::probeAudio(extracted);
        EXPECT_EQ(probed.codecName, "aac");
        EXPECT_EQ(probed.sampleRate, rate);
        EXPECT_EQ(probed.channels, 2);
        EXPECT_EQ(probed.timeBase, "1/48000");
        // 3 s at 48 kHz is 144,000 samples, checked exactly, so no priming or padding may remain
        // beyond the clip.
        EXPECT_EQ(probed.durationTS, std::llround(3.0 * rate)); // to the sample

        const std::vector<int16_t> samples = test::decodeWithFFmpeg(extracted);
        // Region edges stay 50 ms away from where the tone starts or stops, so encoder ramps at a
        // transition do not decide the result.
        for (const Region& region : c.regions) {
            SCOPED_TRACE(region.fromSeconds);
            const int loudest = test::maximumAmplitude(samples, 2, std::llround(region.fromSeconds * rate),
                                                       std::llround(region.toSeconds * rate));
            if (region.silent) {
                EXPECT_EQ(loudest, 0);
            } else {
                EXPECT_GT(loudest, 1000);
            }
        }
    }
}

TEST(AudioExtractionTest, EncodesAtAFormatTheSpeechPreparationTakes) {
    // At most stereo and 48 kHz, and only rates AAC can carry (the next one up).
    struct Case {
        AudioFormat source;
        AudioFormat encoded;
    };
    // 7,999 Hz is raised to 8,000 Hz and 37,800 Hz to 44,100 Hz, while a 96 kHz six-channel source
    // is capped to 48 kHz stereo.
    for (const Case& c : {Case{{48'000, 2}, {48'000, 2}}, Case{{22'050, 1}, {22'050, 1}},
                          Case{{96'000, 6}, {48'000, 2}}, Case{{7'999, 1}, {8'000, 1}},
                          Case{{37'800, 4}, {44'100, 2}}}) {
        SCOPED_TRACE(c.source.sampleRateHZ);
        EXPECT_EQ(AVFoundationAudioExtractor::encodedFormat(c.source), c.encoded);
    }
}

TEST(AudioExtractionTest, RefusesClipsItCannotUse) {
    ScopedTemporaryDirectory temporary;
    const SequenceMember speech = test::memberFor(test::speechMovie());
    struct Case {
        std::string name;
        std::function<void(SequenceMember&)> change;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // The file is not touched: its path leads nowhere.
        {"excluded member",
         [](SequenceMember& m) {
             m.isIncluded = false;
             m.location.localPathHint = "/nonexistent/clip.mp4";
         },
         "noUsableAudio"},
        {"no path hint", [](SequenceMember& m) { m.location.localPathHint.reset(); }, "noUsableAudio"},
        {"another recording", [](SequenceMember& m) { m.source.fingerprint = std::string(64, '0'); }, "invalidOutput"},
        {"another fingerprint algorithm", [](SequenceMember& m) { m.source.fingerprintAlgorithm = "md5"; },
         "invalidOutput"},
        {"different stored metadata", [](SequenceMember& m) { m.source.metadata.durationUS += 1; }, "invalidOutput"},
        {"a clip without audio",
         [](SequenceMember& m) { m = test::memberFor(test::silentMovie()); },
         "noUsableAudio"},
    };
    // The fingerprint, its algorithm and the stored metadata are each compared with what the file
    // shows now; any difference is refused as invalid output rather than extracted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the valid member, so one change never leaks into
        // the next.
        SequenceMember member = speech;
        c.change(member);
        EXPECT_EQ(failureCase([&] { AVFoundationAudioExtractor().extractAudio(member); }), c.expected);
    }

    // The inspection's own refusal reaches the caller unchanged.
    SequenceMember twoTracks = speech;
    // Only the path changes. The stored identity still belongs to the speech clip, yet the
    // inspection's own error is what surfaces.
    twoTracks.location.localPathHint = test::twoAudioTrackMovie().string();
    EXPECT_EQ(failureCase([&] { AVFoundationAudioExtractor().extractAudio(twoTracks); }),
              "MediaInspectionError: This movie has multiple independent or unsupported audio tracks. Only a single "
              "audio track or an Apple spatial/stereo fallback pair is supported.");
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(AudioExtractionTest, RefusesAClipWhoseMediaDataWasCutShort) {
    // The clip imported whole, its file later replaced by a copy that stopped
    // part-way: the header still states the full duration.
    ScopedTemporaryDirectory temporary;
    const SequenceMember whole = test::memberFor(test::faststartClip());
    // The intact clip succeeds first, so the refusals below come from the truncation alone.
    EXPECT_EQ(failureCase([&] { AVFoundationAudioExtractor().extractAudio(whole); }), "succeeded");
    for (const int percent : {30, 90}) {
        SCOPED_TRACE(percent);
        SequenceMember member = whole;
        // The member keeps the whole clip's stored identity; only the file it points at is cut to
        // 30 or 90 percent.
        member.location.localPathHint = test::cutShortFixture(test::faststartClip(), percent).string();
        EXPECT_EQ(failureCase([&] { AVFoundationAudioExtractor().extractAudio(member); }),
                  "MediaInspectionError: The file appears damaged or incomplete.");
    }
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(AudioExtractionTest, RefusesAFileThatChangesDuringTheExtraction) {
    ScopedTemporaryDirectory temporary;
    test::TemporaryDirectory folder;
    const auto copy = folder / "clip.mp4";
    std::filesystem::copy_file(test::speechMovie(), copy);
    // A private copy is used because the hook appends to it.
    const SequenceMember member = test::memberFor(copy);

    auto inspector = std::make_shared<HookedInspector>();
    inspector->afterInspection = [&](int call) {
        // Changes the file only after the first inspection, so the second one sees different
        // bytes.
        if (call != 1) return;
        std::ofstream(copy, std::ios::app) << "appended"; // still plays, no longer the same bytes
    };
    EXPECT_EQ(failureCase([&] { AVFoundationAudioExtractor(inspector).extractAudio(member); }), "invalidOutput");
    // Two inspections show that the extractor looks at the file again after the hook ran, and the
    // changed bytes are refused.
    EXPECT_EQ(inspector->calls, 2);
    EXPECT_TRUE(temporary.workFolders().empty());
}

TEST(AudioExtractionTest, StopsWhenCancelled) {
    const SequenceMember member = test::memberFor(test::speechMovie());
    struct Case {
        std::string name;
        int stopAfterInspection; // 0: stopped before the call
    };
    for (const Case& c : {Case{"before the call", 0}, Case{"after the first inspection", 1}}) {
        SCOPED_TRACE(c.name);
        ScopedTemporaryDirectory temporary;
        std::stop_source stop;
        auto inspector = std::make_shared<HookedInspector>();
        // Inspection counts start at 1, so in the case with 0 the hook never stops anything; the
        // stop is requested before the call instead.
        inspector->afterInspection = [&](int call) {
            if (call == c.stopAfterInspection) stop.request_stop();
        };
        if (c.stopAfterInspection == 0) stop.request_stop();
        {
            // The extractor receives no stop token directly. The scope makes this source's token
            // the current task's for as long as the scope lives.
            TaskContext::Scope scope(TaskContext::current().withStopToken(stop.get_token()));
            EXPECT_EQ(failureCase([&] { AVFoundationAudioExtractor(inspector).extractAudio(member); }),
                      "cancelled");
        }
        // There are zero calls when stopped beforehand and one when stopped after the first look;
        // either way the work folder is cleaned up.
        EXPECT_LE(inspector->calls, 1); // never inspected again
        EXPECT_TRUE(temporary.workFolders().empty());
    }
}

} // namespace
} // namespace morvane

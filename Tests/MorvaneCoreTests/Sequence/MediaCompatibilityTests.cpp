/*
 * Checks MediaCompatibilityPolicy::validate, which judges each included sequence member against
 * the first included one. The reference clip reports only its own missing size or frame rate.
 * Every later clip produces issues in a fixed order: dimensions, aspect ratio, missing frame rate,
 * sample rate, channel count, audio presence, then video colour. Excluded members are skipped
 * entirely. The file also checks how AspectRatio reduces, how issue kinds convert to and from
 * names, and what MediaCompatibilityError carries.
 */
#include "MorvaneCore/Sequence/MediaAttributeNames.h"
#include "MorvaneCore/Sequence/MediaCompatibility.h"
#include "MorvaneCoreTests/Sequence/MediaCompatibilityTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace morvane {

namespace {

using Issue = MediaCompatibilityIssue;
using Kind = Issue::Kind;
namespace Names = MediaAttributeNames;

using test::fullMetadata;
using test::sdr;

// The filename is derived from the ID. included=false makes a member that validate ignores.
SequenceMember member(const std::string& id, SourceClipMetadata metadata, bool included = true) {
    SequenceMember result;
    result.source.id = SourceClipID(id);
    result.source.originalFilename = id + ".mp4";
    result.source.metadata = std::move(metadata);
    result.isIncluded = included;
    return result;
}

Issue issue(const std::string& id, Kind kind, std::optional<Issue::Detail> detail = std::nullopt) {
    return Issue{SourceClipID(id), kind, std::move(detail)};
}

// Expected is the reference's value and actual is the clip's, matching the order in which issues
// report them.
template <class Value>
Issue::Detail mismatch(Value expected, Value actual) {
    return Issue::Mismatch<Value>{std::move(expected), std::move(actual)};
}

TEST(MediaCompatibilityTests, NothingToJoinIsCompatible) {
    EXPECT_TRUE(MediaCompatibilityPolicy::validate({}).isCompatible());

    SourceClipMetadata bare;
    // Bare metadata would raise issues, but excluded members are never looked at, so the report is
    // empty.
    const auto report = MediaCompatibilityPolicy::validate({member("a", bare, false), member("b", bare, false)});
    EXPECT_EQ(report, MediaCompatibilityReport{});
    EXPECT_TRUE(report.isCompatible());
}

TEST(MediaCompatibilityTests, ReferenceReportsOnlyItsOwnMissingValues) {
    EXPECT_TRUE(MediaCompatibilityPolicy::validate({member("a", fullMetadata())}).isCompatible());

    // With nothing to compare against, missing audio or video says nothing.
    SourceClipMetadata bare;
    // A duration alone: size and frame rate are reported missing, while absent audio and video
    // raise nothing, since there is no other clip.
    bare.durationUS = 1;
    EXPECT_EQ(MediaCompatibilityPolicy::validate({member("a", bare)}).issues,
              (std::vector{issue("a", Kind::missingDimensions), issue("a", Kind::missingFrameRate)}));
}

TEST(MediaCompatibilityTests, EveryIncludedClipIsJudgedAgainstTheFirstIncludedOneInSequenceOrder) {
    SourceClipMetadata portrait = fullMetadata();
    portrait.dimensions = Dimensions::make(1080, 1920);
    SourceClipMetadata silent = fullMetadata();
    silent.audioFormat.reset();
    SourceClipMetadata noRate = fullMetadata();
    noRate.frameRate.reset();

    // The excluded portrait clip comes first and is neither reference nor
    // judged; "b" is the reference, so "c" and "e" match it.
    const auto report = MediaCompatibilityPolicy::validate({
        member("a", portrait, false),
        member("b", noRate),
        member("c", fullMetadata()),
        member("d", silent),
        member("e", fullMetadata()),
        member("f", portrait),
    });
    // b, the reference, reports only its missing frame rate. c has a frame rate, which is all that
    // is required, so it matches. d lacks audio, and f differs in both size and shape.
    EXPECT_EQ(report.issues,
              (std::vector{
                  issue("b", Kind::missingFrameRate),
                  issue("d", Kind::audioPresenceMismatch,
                        mismatch(AudioTrackPresence::present, AudioTrackPresence::absent)),
                  issue("f", Kind::dimensionMismatch, mismatch(*Dimensions::make(1920, 1080), *Dimensions::make(1080, 1920))),
                  issue("f", Kind::aspectRatioMismatch, mismatch(AspectRatio{16, 9}, AspectRatio{9, 16})),
              }));
}

TEST(MediaCompatibilityTests, ComparesEachPropertyExactlyWithTheReference) {
    using Change = std::function<void(SourceClipMetadata&)>;
    const auto nothing = [](SourceClipMetadata&) {};
    const auto hd = *Dimensions::make(1920, 1080);
    const auto stereo = *AudioFormat::make(48'000, 2);
    VideoFormat hlg = sdr();
    hlg.transferFunction = std::string(Names::TransferFunction::hlg);
    VideoFormat tenBit = sdr();
    tenBit.bitDepth = 10;
    VideoFormat lowerCase = sdr();
    lowerCase.transferFunction = "itu_r_709_2";

    struct Case {
        const char* name;
        Change reference;
        Change clip;
        std::vector<Issue> expected;
    };
    const std::vector<Case> cases = {
        {"identical", nothing, nothing, {}},
        {"same shape, smaller", nothing, [](auto& m) { m.dimensions = Dimensions::make(1280, 720); },
         {issue("b", Kind::dimensionMismatch, mismatch(hd, *Dimensions::make(1280, 720)))}},
        {"no rounding of the shape", nothing, [](auto& m) { m.dimensions = Dimensions::make(1920, 1088); },
         {issue("b", Kind::dimensionMismatch, mismatch(hd, *Dimensions::make(1920, 1088))),
          issue("b", Kind::aspectRatioMismatch, mismatch(AspectRatio{16, 9}, AspectRatio{30, 17}))}},
        {"clip without size", nothing, [](auto& m) { m.dimensions.reset(); }, {issue("b", Kind::missingDimensions)}},
        {"reference without size", [](auto& m) { m.dimensions.reset(); }, nothing,
         {issue("a", Kind::missingDimensions)}},
        {"clip without frame rate", nothing, [](auto& m) { m.frameRate.reset(); },
         {issue("b", Kind::missingFrameRate)}},
        // A present frame rate is only required to be there.
        {"other frame rate", nothing, [](auto& m) { m.frameRate = RationalFrameRate::make(24'000, 1'001); }, {}},
        {"other sample rate and channels", nothing, [](auto& m) { m.audioFormat = AudioFormat::make(16'000, 1); },
         {issue("b", Kind::audioSampleRateMismatch, mismatch(stereo, *AudioFormat::make(16'000, 1))),
          issue("b", Kind::audioChannelCountMismatch, mismatch(stereo, *AudioFormat::make(16'000, 1)))}},
        {"other channels only", nothing, [](auto& m) { m.audioFormat = AudioFormat::make(48'000, 1); },
         {issue("b", Kind::audioChannelCountMismatch, mismatch(stereo, *AudioFormat::make(48'000, 1)))}},
        {"clip without audio", nothing, [](auto& m) { m.audioFormat.reset(); },
         {issue("b", Kind::audioPresenceMismatch, mismatch(AudioTrackPresence::present, AudioTrackPresence::absent))}},
        {"reference without audio", [](auto& m) { m.audioFormat.reset(); }, nothing,
         {issue("b", Kind::audioPresenceMismatch, mismatch(AudioTrackPresence::absent, AudioTrackPresence::present))}},
        {"neither with audio", [](auto& m) { m.audioFormat.reset(); }, [](auto& m) { m.audioFormat.reset(); }, {}},
        {"other codec", nothing, [](auto& m) { m.videoFormat = sdr(Names::Codec::hevc); }, {}},
        {"HDR transfer", nothing, [&](auto& m) { m.videoFormat = hlg; },
         {issue("b", Kind::videoColorMismatch, mismatch(sdr(), hlg))}},
        {"deeper colour", nothing, [&](auto& m) { m.videoFormat = tenBit; },
         {issue("b", Kind::videoColorMismatch, mismatch(sdr(), tenBit))}},
        {"colour name in another case", nothing, [&](auto& m) { m.videoFormat = lowerCase; },
         {issue("b", Kind::videoColorMismatch, mismatch(sdr(), lowerCase))}},
        {"clip without video format", nothing, [](auto& m) { m.videoFormat.reset(); }, {}},
        {"everything differs",
         nothing,
         [&](auto& m) {
             // Every property is changed at once to pin the full order in which issues are
             // reported.
             m.dimensions = Dimensions::make(1080, 1920);
             m.frameRate.reset();
             m.audioFormat = AudioFormat::make(16'000, 1);
             m.videoFormat = hlg;
         },
         {issue("b", Kind::dimensionMismatch, mismatch(hd, *Dimensions::make(1080, 1920))),
          issue("b", Kind::aspectRatioMismatch, mismatch(AspectRatio{16, 9}, AspectRatio{9, 16})),
          issue("b", Kind::missingFrameRate),
          issue("b", Kind::audioSampleRateMismatch, mismatch(stereo, *AudioFormat::make(16'000, 1))),
          issue("b", Kind::audioChannelCountMismatch, mismatch(stereo, *AudioFormat::make(16'000, 1))),
          issue("b", Kind::videoColorMismatch, mismatch(sdr(), hlg))}},
    };
    for (const Case& c : cases) {
        SourceClipMetadata reference = fullMetadata();
        SourceClipMetadata clip = fullMetadata();
        // Each case changes only its own copy, so cases never leak into one another.
        c.reference(reference);
        c.clip(clip);
        EXPECT_EQ(MediaCompatibilityPolicy::validate({member("a", reference), member("b", clip)}).issues, c.expected)
            << c.name;
    }
}

TEST(MediaCompatibilityTests, AspectRatioNeedsBothSides) {
    // A zero or negative side gives no ratio. 3840 × 2160 divided by 240 reduces to 16:9.
    EXPECT_EQ(AspectRatio::make(0, 1080), std::nullopt);
    EXPECT_EQ(AspectRatio::make(1920, -1), std::nullopt);
    EXPECT_EQ(AspectRatio::make(3840, 2160), (AspectRatio{16, 9}));
    EXPECT_EQ(AspectRatio::make(1080, 1920), (AspectRatio{9, 16}));
}

TEST(MediaCompatibilityTests, KindRawValuesAreExact) {
    // Converts every kind from value 0 through videoColorMismatch to its name and back.
    for (int value = 0; value <= static_cast<int>(Kind::videoColorMismatch); ++value) {
        const auto kind = static_cast<Kind>(value);
        EXPECT_EQ(Issue::kindFromRawValue(Issue::rawValue(kind)), kind) << value;
    }
    EXPECT_EQ(Issue::kindFromRawValue("sourceChanged"), Kind::sourceChanged);
    EXPECT_EQ(Issue::rawValue(Kind::videoColorMismatch), "videoColorMismatch");
    // Names must match exactly: case, trailing spaces and empty text all give nullopt.
    EXPECT_EQ(Issue::kindFromRawValue("SourceChanged"), std::nullopt);
    EXPECT_EQ(Issue::kindFromRawValue("sourceChanged "), std::nullopt);
    EXPECT_EQ(Issue::kindFromRawValue(""), std::nullopt);
}

TEST(MediaCompatibilityTests, ErrorCarriesTheReportAndNoMessage) {
    // The error carries the whole report, no user message, and a fixed error ID.
    const MediaCompatibilityReport report{{issue("a", Kind::sourceChanged)}};
    const MediaCompatibilityError error(report);
    EXPECT_EQ(error.report, report);
    EXPECT_EQ(error.userMessage(), std::nullopt);
    EXPECT_EQ(error.errorID(), "MediaCompatibilityError");
}

} // namespace
} // namespace morvane

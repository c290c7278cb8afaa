/*
 * Unit tests for the value types around source clips. They cover the checked make factories, the
 * HDR and deep-colour predicates, colour signatures, metadata consistency, raw-string round trips
 * for enums, the clip ID's JSON form and the text of sequence errors. Each test builds its values
 * locally and compares them with literals, so no state is shared and the tests can run in any
 * order.
 */
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Sequence/SourceClip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace morvane {
namespace {

// Largest int64 value, used to probe reduction and range limits in the frame rate factory without
// overflow.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(SourceClipTest, MeasurementConstructorsRefuseImplausibleValues) {
    // make reduces to lowest terms: 60/2 has common factor 2, so it stores 30/1 and equals both
    // the braced literal and make(30, 1).
    EXPECT_EQ(RationalFrameRate::make(60, 2), (RationalFrameRate{30, 1}));
    EXPECT_EQ(RationalFrameRate::make(60, 2), RationalFrameRate::make(30, 1));
    // 30000 and 1001 share no factor, so the fraction is kept exactly as given rather than
    // rounded.
    EXPECT_EQ(RationalFrameRate::make(30000, 1001), (RationalFrameRate{30000, 1001}));
    // kMax over itself must reduce to 1/1, so reducing the fraction must not overflow when both
    // sides are at the limit.
    EXPECT_EQ(RationalFrameRate::make(kMax, kMax), (RationalFrameRate{1, 1}));
    // kMax is odd, so kMax - 1 is even and (kMax - 1) / 2 reduces to a whole number, which equals
    // kMax / 2 under integer division.
    EXPECT_EQ(RationalFrameRate::make(kMax - 1, 2), (RationalFrameRate{kMax / 2, 1}));
    EXPECT_EQ(Dimensions::make(1920, 1080), (Dimensions{1920, 1080}));
    EXPECT_EQ(AudioFormat::make(48'000, 2), (AudioFormat{48'000, 2}));
    // Every pair has a zero, a negative value or the most negative int64 in one slot, and all
    // three factories must refuse each pair.
    for (const auto& [a, b] : {std::pair<int64_t, int64_t>{0, 1080}, {1920, 0}, {-1, 1}, {1, -1},
                                {std::numeric_limits<int64_t>::min(), 1}}) {
        EXPECT_EQ(RationalFrameRate::make(a, b), std::nullopt) << a << "/" << b;
        EXPECT_EQ(Dimensions::make(a, b), std::nullopt) << a << "x" << b;
        EXPECT_EQ(AudioFormat::make(a, b), std::nullopt) << a << " " << b;
    }
    // Zero channels is refused even with a realistic sample rate.
    EXPECT_EQ(AudioFormat::make(48'000, 0), std::nullopt);

    // An empty codec is refused, and bit depth must lie in 8 through 16: here 7 and 17 are refused
    // while 8 and 16 are accepted.
    EXPECT_EQ(VideoFormat::make("", 8, std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(VideoFormat::make("avc1", 7, std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(VideoFormat::make("avc1", 17, std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    EXPECT_NE(VideoFormat::make("avc1", 8, std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    // The three optional colour fields pass through make unchanged.
    const auto deep = VideoFormat::make("hvc1", 16, "ITU_R_2020", "SMPTE_ST_2084_PQ", std::nullopt);
    EXPECT_EQ(deep, (VideoFormat{"hvc1", 16, "ITU_R_2020", "SMPTE_ST_2084_PQ", std::nullopt}));
}

TEST(SourceClipTest, HDRAndDeepColour) {
    // Each row gives a bit depth and a transfer function with the expected HDR and deep-colour
    // flags. A depth of 10 alone means deep colour without HDR, and either HDR transfer name makes
    // an 8-bit format both. Name matching is case-sensitive, so the lowercase HLG spelling counts
    // as neither.
    const struct {
        int64_t bitDepth;
        std::optional<std::string> transferFunction;
        bool hdr;
        bool deep;
    } cases[] = {
        {10, std::nullopt, false, true},
        {8, "ITU_R_2100_HLG", true, true},
        {8, "SMPTE_ST_2084_PQ", true, true},
        {8, "itu_r_2100_hlg", false, false},
        {8, "ITU_R_709_2", false, false},
        {8, std::nullopt, false, false},
    };
    for (const auto& c : cases) {
        const auto format = VideoFormat::make("avc1", c.bitDepth, std::nullopt, c.transferFunction, std::nullopt);
        ASSERT_TRUE(format);
        EXPECT_EQ(format->isHDR(), c.hdr) << c.transferFunction.value_or("none");
        EXPECT_EQ(format->needsDeepColor(), c.deep) << c.transferFunction.value_or("none");
    }
    // Exactly two transfer function names count as HDR.
    EXPECT_EQ(VideoFormat::hdrTransferFunctions().size(), 2u);

    // The colour signature drops the codec, so changing avc1 to hvc1 keeps it equal. It holds bit
    // depth and the three colour strings in field order, so clearing the matrix changes it.
    const VideoFormat h264{"avc1", 10, "ITU_R_2020", "ITU_R_2100_HLG", "ITU_R_2020"};
    VideoFormat hevc = h264;
    hevc.codec = "hvc1";
    EXPECT_EQ(h264.colorSignature(), hevc.colorSignature());
    EXPECT_EQ(h264.colorSignature(), (VideoFormat::ColorSignature{10, "ITU_R_2020", "ITU_R_2100_HLG", "ITU_R_2020"}));
    hevc.yCbCrMatrix.reset();
    EXPECT_NE(h264.colorSignature(), hevc.colorSignature());
}

TEST(SourceClipTest, MetadataConsistencyIsExactAndAsymmetricInVideoFormat) {
    // The recorded baseline, with every optional field present.
    const SourceClipMetadata recorded{
        5'000'000, 1'000, Dimensions{1920, 1080}, RationalFrameRate{30, 1}, AudioFormat{48'000, 2},
        VideoFormat{"avc1", 8, "ITU_R_709_2", "ITU_R_709_2", "ITU_R_709_2"}};
    EXPECT_TRUE(recorded.isConsistent(recorded));

    // Consistency is asymmetric: a receiver without a video format accepts an argument that has
    // one, but a receiver with one rejects an argument without it.
    SourceClipMetadata withoutVideo = recorded;
    withoutVideo.videoFormat.reset();
    EXPECT_TRUE(withoutVideo.isConsistent(recorded));
    EXPECT_FALSE(recorded.isConsistent(withoutVideo));

    // Each change on its own must break consistency in both directions. This includes a
    // one-microsecond duration difference, so comparison is exact, and the absence of any optional
    // field other than the receiver's video format.
    const struct {
        const char* name;
        void (*change)(SourceClipMetadata&);
    } changes[] = {
        {"duration one microsecond longer", [](SourceClipMetadata& m) { m.durationUS += 1; }},
        {"size absent", [](SourceClipMetadata& m) { m.fileSizeBytes.reset(); }},
        {"height", [](SourceClipMetadata& m) { m.dimensions->heightPX = 1088; }},
        {"frame rate absent", [](SourceClipMetadata& m) { m.frameRate.reset(); }},
        {"frame rate", [](SourceClipMetadata& m) { m.frameRate = RationalFrameRate{30000, 1001}; }},
        {"channels", [](SourceClipMetadata& m) { m.audioFormat->channelCount = 1; }},
        {"codec", [](SourceClipMetadata& m) { m.videoFormat->codec = "hvc1"; }},
        {"matrix absent", [](SourceClipMetadata& m) { m.videoFormat->yCbCrMatrix.reset(); }},
    };
    for (const auto& c : changes) {
        // A fresh copy on each pass keeps the changes from piling up.
        SourceClipMetadata other = recorded;
        c.change(other);
        EXPECT_FALSE(recorded.isConsistent(other)) << c.name;
        EXPECT_FALSE(other.isConsistent(recorded)) << c.name;
    }

    // A recorded size of absent against a measured one.
    SourceClipMetadata noSize = withoutVideo;
    noSize.fileSizeBytes.reset();
    // Unlike the video format, an absent size on the receiver is not a wildcard and fails against
    // a measured size.
    EXPECT_FALSE(noSize.isConsistent(withoutVideo));
}

TEST(SourceClipTest, RawValuesParseExactly) {
    using Status = RecordingSequence::Status;
    using Availability = SourceClipLocation::Availability;
    // Every status survives a round trip through its raw string.
    for (const Status status : {Status::draft, Status::confirmed, Status::superseded}) {
        EXPECT_EQ(RecordingSequence::statusFromRawValue(RecordingSequence::rawValue(status)), status);
    }
    EXPECT_EQ(RecordingSequence::rawValue(Status::superseded), "superseded");
    EXPECT_EQ(RecordingSequence::statusFromRawValue("superseded"), Status::superseded);
    // Parsing is exact: other casing, trailing whitespace and the empty string are all refused.
    for (const char* text : {"Confirmed", "confirmed ", "", "CONFIRMED"}) {
        EXPECT_EQ(RecordingSequence::statusFromRawValue(text), std::nullopt) << text;
    }
    // The view's length of 6 includes the trailing NUL byte, so the parser must compare the full
    // view and not stop at the NUL as a C string would.
    EXPECT_EQ(RecordingSequence::statusFromRawValue(std::string_view("draft\0", 6)), std::nullopt);

    const std::pair<Availability, const char*> availabilities[] = {{Availability::unvalidated, "unvalidated"},
                                                                   {Availability::available, "available"},
                                                                   {Availability::missing, "missing"},
                                                                   {Availability::ambiguous, "ambiguous"}};
    // Availability maps both ways with the same lowercase strings.
    for (const auto& [value, text] : availabilities) {
        EXPECT_EQ(SourceClipLocation::rawValue(value), text);
        EXPECT_EQ(SourceClipLocation::availabilityFromRawValue(text), value);
    }
    EXPECT_EQ(SourceClipLocation::availabilityFromRawValue("Missing"), std::nullopt);

    using Rule = SourceOrderingEvidence::Rule;
    // The ordering rule's raw value carries its version suffix, and an unknown version at 138 is
    // refused rather than mapped to v1.
    EXPECT_EQ(SourceOrderingEvidence::rawValue(Rule::captureThenCreationStableBatchV1),
              "capture-then-creation-stable-batch-v1");
    EXPECT_EQ(SourceOrderingEvidence::ruleFromRawValue("capture-then-creation-stable-batch-v1"),
              Rule::captureThenCreationStableBatchV1);
    EXPECT_EQ(SourceOrderingEvidence::ruleFromRawValue("capture-then-creation-stable-batch-v2"), std::nullopt);
}

TEST(SourceClipTest, ClipIDJSONIsAOneKeyObject) {
    const SourceClipID id("x");
    // Encoding yields an object with the single key rawValue.
    EXPECT_EQ(takeJSON(encodeSourceClipID(id)), R"({"rawValue":"x"})");
    EXPECT_EQ(decodeSourceClipID(parseJSON(takeJSON(encodeSourceClipID(id)))), id);
    // Decoding ignores extra keys and keeps the value's case as given.
    EXPECT_EQ(decodeSourceClipID(parseJSON(R"({"rawValue":"X","other":1})")), SourceClipID("X"));
    // An array, a non-string or null value, or a wrong key name each throw JSONReadError.
    for (const char* text : {R"(["x"])", R"({"rawValue":1})", R"({"rawValue":null})", R"({"raw":"x"})"}) {
        EXPECT_THROW(decodeSourceClipID(parseJSON(text)), JSONReadError) << text;
    }
    // A bare JSON string is not accepted as shorthand for the object form.
    EXPECT_THROW(decodeSourceClipID(nlohmann::json("x")), JSONReadError);
}

TEST(SourceClipTest, SequenceErrorMessages) {
    using Case = RecordingSequenceError::Case;
    const std::pair<Case, const char*> cases[] = {
        {Case::staleRevision,
         "The recording sequence changed before this action finished. Review the latest order and try again."},
        {Case::noSequence, "This project does not have a recording sequence yet."},
        {Case::invalidImport, "One or more selected clips are missing required import information."},
        {Case::duplicateSource, "One or more selected clips are already in this project."},
        {Case::invalidMembership, "The requested clip order or inclusion set does not match this project."},
        {Case::noActiveClips, "Include at least one clip before confirming the recording sequence."},
        {Case::invalidStoredSequence, "The stored recording sequence is incomplete or invalid."},
    };
    // Both userMessage and what() return the exact sentence for each case.
    for (const auto& [kase, message] : cases) {
        const RecordingSequenceError error(kase);
        EXPECT_EQ(error.userMessage(), message);
        EXPECT_STREQ(error.what(), message);
    }
    // The error ID is the type name and the case name joined by a dot.
    EXPECT_EQ(RecordingSequenceError(Case::noActiveClips).errorID(), "RecordingSequenceError.noActiveClips");
}

} // namespace
} // namespace morvane

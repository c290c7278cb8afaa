#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/TakeJSON.h"
#include "MorvaneCore/Retake/RetakeBoundary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace morvane::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int64_t kRate = 16'000;

// Alternating ±level: every window's root mean square is `level`.
std::vector<float> tone(size_t count, float level) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = i % 2 ? -level : level;
    return samples;
}

TEST(RetakeBoundaryGuard, QuietNeedsTheWholeNeighbourhoodInsideAndSilent) {
    // h = 16 samples at 16 kHz and 1 ms.
    const std::vector<float> silence(33, 0.0f);
    EXPECT_TRUE(RetakeQuietGuard::isQuiet(silence, 16, kRate, 1));  // center = h, center + h = length - 1
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(silence, 15, kRate, 1));
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(silence, 17, kRate, 1));
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(silence, 16, 999, 1));  // h would be 0
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(silence, 16, 0, 1000));
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(silence, 16, std::numeric_limits<int64_t>::max(), 2));  // overflow
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(silence, std::numeric_limits<int64_t>::max(), kRate, 1));

    std::vector<float> edge = silence;
    edge[0] = 0.0032f;
    edge[32] = -0.0032f;
    EXPECT_TRUE(RetakeQuietGuard::isQuiet(edge, 16, kRate, 1));
    edge[5] = 0.0033f;
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(edge, 16, kRate, 1));
    std::vector<float> gap = silence;
    gap[10] = kNaN;
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(gap, 16, kRate, 1));
    EXPECT_FALSE(RetakeQuietGuard::isLowActivity(gap, 16, kRate, 0.01f, 1));
}

TEST(RetakeBoundaryGuard, ThresholdIsAQuarterOfThe90thPercentileCappedAtOnePercent) {
    // 20 ms windows are 320 samples at 16 kHz.
    EXPECT_NEAR(*RetakeQuietGuard::lowActivityThreshold(tone(320 * 10, 0.036f), kRate), 0.009f, 1e-6f);
    EXPECT_EQ(*RetakeQuietGuard::lowActivityThreshold(tone(320 * 10, 0.2f), kRate), 0.01f);
    EXPECT_FALSE(RetakeQuietGuard::lowActivityThreshold(tone(320 * 10 - 1, 0.2f), kRate));  // nine windows
    EXPECT_FALSE(RetakeQuietGuard::lowActivityThreshold(tone(320 * 10, 0.029f), kRate));
    EXPECT_FALSE(RetakeQuietGuard::lowActivityThreshold(tone(320 * 10, 0.2f), 49));

    // A window with an undecoded sample does not count.
    std::vector<float> gapped = tone(320 * 10, 0.2f);
    gapped[320 * 4 + 7] = kNaN;
    EXPECT_FALSE(RetakeQuietGuard::lowActivityThreshold(gapped, kRate));

    // The 90th percentile by index: of 20 windows, the 19th smallest (index
    // 18) decides, so one loud window does not lift the threshold.
    std::vector<float> mixed = tone(320 * 20, 0.04f);
    for (size_t i = 0; i < 320; ++i) mixed[i] = i % 2 ? -0.9f : 0.9f;
    EXPECT_NEAR(*RetakeQuietGuard::lowActivityThreshold(mixed, kRate), 0.01f, 1e-6f);
    for (size_t i = 320; i < 640; ++i) mixed[i] = 0.03f;
    EXPECT_NEAR(*RetakeQuietGuard::lowActivityThreshold(mixed, kRate), 0.01f, 1e-6f);
}

TEST(RetakeBoundaryGuard, LowActivityAcceptsAFloorThatIsNotQuiet) {
    const std::vector<float> floor = tone(8'001, 0.005f);
    const int64_t center = 4'000;
    EXPECT_FALSE(RetakeQuietGuard::isQuiet(floor, center, kRate, 80));
    EXPECT_TRUE(RetakeQuietGuard::isLowActivity(floor, center, kRate, 0.009f, 80));
    EXPECT_FALSE(RetakeQuietGuard::isLowActivity(floor, center, kRate, 0.004f, 80));
    for (const auto threshold : {std::optional<float>(), std::optional<float>(0.0f), std::optional<float>(kNaN)}) {
        EXPECT_FALSE(RetakeQuietGuard::isLowActivity(floor, center, kRate, threshold, 80));
    }
    EXPECT_FALSE(RetakeQuietGuard::isLowActivity(floor, center, 49, 0.009f, 80));

    // One loud sample inside fails; the sample at center + h itself is not
    // examined by the low-activity test.
    std::vector<float> loud = floor;
    loud[center + 1280] = 0.5f;  // h = 1280 at 80 ms
    EXPECT_TRUE(RetakeQuietGuard::isLowActivity(loud, center, kRate, 0.009f, 80));
    loud[center + 1279] = 0.061f;
    EXPECT_FALSE(RetakeQuietGuard::isLowActivity(loud, center, kRate, 0.009f, 80));
}

TEST(RetakeBoundaryGuard, NearestSearchesAMillisecondGridAnchoredAtTheLowerBound) {
    // 2 s of silence starting at clip time 10 s.
    const std::vector<float> silence(32'000, 0.0f);
    const int64_t start = 10'000'000;
    const int64_t desired = 11'000'000;
    EXPECT_EQ(RetakeQuietGuard::nearest(silence, kRate, start, desired, 0, 20'000'000), desired);
    // Bounds beyond the search span.
    EXPECT_FALSE(RetakeQuietGuard::nearest(silence, kRate, start, desired, desired + 250'001, 20'000'000));
    EXPECT_FALSE(RetakeQuietGuard::nearest(silence, kRate, start, desired, 0, desired - 250'001));
    EXPECT_EQ(RetakeQuietGuard::nearest(silence, kRate, start, desired, desired + 250'000, 20'000'000),
              desired + 250'000);
    // The grid starts at lo: desired itself is no candidate, and of the two
    // equally close ones the earlier wins.
    EXPECT_EQ(RetakeQuietGuard::nearest(silence, kRate, start, desired, desired - 249'500, 20'000'000),
              desired - 500);
    // Overflowing bounds give nothing.
    EXPECT_FALSE(RetakeQuietGuard::nearest(silence, kRate, start, std::numeric_limits<int64_t>::max() - 5, 0,
                                           std::numeric_limits<int64_t>::max()));

    // Speech everywhere except a low noise floor 150 ms after the desired
    // time (±1,800 samples): only the low-activity path finds it, and only
    // with a threshold. Its earliest accepted point is 1,760 samples (110 ms)
    // after the floor begins, rounded up to the grid: 148 ms after desired.
    std::vector<float> speech = tone(32'000, 0.3f);
    for (size_t i = 16'000 + 2'400 - 1'800; i <= 16'000 + 2'400 + 1'800; ++i) speech[i] = i % 2 ? -0.005f : 0.005f;
    EXPECT_EQ(RetakeQuietGuard::nearest(speech, kRate, start, desired, 0, 20'000'000), desired + 148'000);
    const std::vector<float> floorOnly = tone(32'000, 0.005f);
    EXPECT_FALSE(RetakeQuietGuard::nearest(floorOnly, kRate, start, desired, 0, 20'000'000));
    // A gap in the decoded audio is never quiet.
    std::vector<float> gapped = silence;
    for (size_t i = 14'000; i < 18'000; ++i) gapped[i] = kNaN;
    const auto around = RetakeQuietGuard::nearest(gapped, kRate, start, desired, 0, 20'000'000);
    ASSERT_TRUE(around);
    EXPECT_GE(std::llabs(*around - desired), 125'000 + 110'000 - 1'000);
}

TEST(RetakeBoundaryGuard, EvidenceIsWrittenWithSortedKeysAndOptionalCutPoints) {
    const RetakeBoundaryEvidence accepted("C1", "ab12", 2'000'000, 4'000'000, 1'950'000, 4'020'000,
                                          RetakeBoundaryEvidence::acceptedReason(RetakeBoundaryEvidence::refinementBasis));
    EXPECT_TRUE(accepted.passed());
    EXPECT_EQ(takeJSON(encodeRetakeBoundaryEvidence(accepted)),
              R"({"clipID":"C1","endUS":4020000,"fingerprint":"ab12","proposedEndUS":4000000,"proposedStartUS":2000000,)"
              R"("reason":"Usable rough-cut boundary: local low-activity refinement, continuous PCM and frame timing )"
              R"(checked. Human acceptance\/adjustment is unmeasured.","startUS":1950000,"version":"retake-default-boundary-v3"})");
    const RetakeBoundaryEvidence refused("C1", "ab12", 2'000'000, 4'000'000, std::nullopt, std::nullopt,
                                         RetakeBoundaryEvidence::invalidBoundsReason);
    EXPECT_FALSE(refused.passed());
    EXPECT_EQ(takeJSON(encodeRetakeBoundaryEvidence(refused)),
              R"({"clipID":"C1","fingerprint":"ab12","proposedEndUS":4000000,"proposedStartUS":2000000,)"
              R"("reason":"Invalid\/missing source or protected-neighbor bounds.","version":"retake-default-boundary-v3"})");
    EXPECT_EQ(RetakeBoundaryEvidence::snappingReason(-33'333, 4'033'333),
              "Video-frame snapping left the local boundary guard (start -33333, end 4033333).");

    const auto decoded = decodeRetakeBoundaryEvidence(parseJSON(
        R"({"version":"v9","clipID":"C","fingerprint":"f","proposedStartUS":1,"proposedEndUS":2,"endUS":2,"reason":"r","extra":1})"));
    EXPECT_EQ(decoded.version, "v9");
    EXPECT_EQ(decoded.endUS, 2);
    EXPECT_FALSE(decoded.startUS);
    EXPECT_FALSE(decoded.passed());
    const auto back = decodeRetakeBoundaryEvidence(parseJSON(takeJSON(encodeRetakeBoundaryEvidence(accepted))));
    EXPECT_EQ(takeJSON(encodeRetakeBoundaryEvidence(back)), takeJSON(encodeRetakeBoundaryEvidence(accepted)));
    EXPECT_THROW(decodeRetakeBoundaryEvidence(parseJSON(R"({"clipID":"C","fingerprint":"f","proposedStartUS":1,"proposedEndUS":2,"reason":"r"})")),
                 JSONReadError);
}

} // namespace
} // namespace morvane::test

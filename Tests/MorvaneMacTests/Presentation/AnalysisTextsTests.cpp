#include "MorvaneMac/Presentation/AnalysisPresentation.h"
#include "MorvaneMac/Presentation/AnalysisUsageReport.h"
#include "MorvaneMac/Presentation/CompatibilityPresentation.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(AnalysisPresentationTests, ThreeStagesWithTheCleanCutIgnoredWithoutATranscript) {
    // The two flags give three outcomes: both true is complete, only the first gives the
    // transcript-saved titles, and with the first false the second changes nothing.
    const AnalysisPresentation done(true, true);
    EXPECT_TRUE(done.complete);
    EXPECT_EQ(done.title, "Analysis complete \u2014 ready to review");
    EXPECT_EQ(done.analyzeTitle, "Run analysis again\u2026");
    EXPECT_EQ(done.reviewTitle, "Review results\u2026");

    const AnalysisPresentation transcript(true, false);
    EXPECT_FALSE(transcript.complete);
    EXPECT_EQ(transcript.title, "Transcript saved \u2014 ready to review");
    EXPECT_EQ(transcript.analyzeTitle, "Generate rough cut\u2026");
    EXPECT_EQ(transcript.reviewTitle, "Review transcript\u2026");

    for (bool cleanCut : {false, true}) {
        const AnalysisPresentation start(false, cleanCut);
        EXPECT_FALSE(start.complete);
        EXPECT_EQ(start.title, "Sequence confirmed \u2014 ready to transcribe");
        EXPECT_EQ(start.detail, "Choose Transcribe with Doubao to create the transcript. The rough cut does not start "
                                "on its own.");
        EXPECT_EQ(start.analyzeTitle, "Generate rough cut\u2026");
    }
}

// Every report starts with this header, and each case appends its own lines after a newline.
const std::string reportHeader =
    "Text analysis \u00B7 estimated cost in USD\n"
    "Estimates use saved list prices, not your invoice. Reasoning tokens are already counted in the output. "
    "Transcription charges are not included.";

TEST(AnalysisUsageReportTests, NoStagesSaysSoAndEndsThere) {
    // With no stages the report is the header plus one line, with no blank line between them.
    EXPECT_EQ(analysisUsageReport(std::vector<AnalysisStageUsage>{}), reportHeader + "\nNo AI text analysis has been run yet.");
}

TEST(AnalysisUsageReportTests, StagesWithAndWithoutRequests) {
    AnalysisRequestUsage full;
    full.startedAt = "2026-01-31T12:34:56Z";
    full.requestID = "req_1";
    full.responseID = "resp_1";
    full.requestedModel = "gpt-5.6-sol";
    full.responseModel = "gpt-5.6-sol-2026";
    full.configurationVersion = "text-cleanup-continuity-v2";
    full.cachePolicy = "explicit-no-breakpoints";
    full.status = "http_200";
    full.inputBytes = 4615;
    full.inputTokens = 1200;
    full.cachedInputTokens = 0;
    full.cacheWriteTokens = 7;
    full.outputTokens = 300;
    full.reasoningTokens = 120;
    full.pricingVersion = "openai-sol-standard-usd-2026-09-19";
    full.estimatedUSD = 0.0;

    // A request with no IDs, token counts, response model, estimate or pricing version, to show
    // how each missing value prints.
    AnalysisRequestUsage bare;
    bare.startedAt = "2026-01-31T12:40:00Z";
    bare.requestedModel = "gpt-5.6-sol";
    bare.configurationVersion = "v";
    bare.cachePolicy = "p";
    bare.status = "unconfirmed";
    bare.inputBytes = 10;

    // take_analysis and story_cut_generation are shown under their display names. A stage with no
    // requests prints a single usage-unavailable line.
    const std::vector<AnalysisStageUsage> stages = {
        {"run-a", "take_analysis", "ready", {full, bare}, {"Needs review: u3"}},
        {"run-b", "story_cut_generation", "failed", {}, {}},
    };
    // For the full request, the response model replaces the requested one, and a zero estimate
    // still prints with six decimals. For the bare one, each missing count reads unavailable, the
    // estimate warns not to assume zero, and no Prices line is written. Stages are separated by a
    // blank line, and notes follow the Run line.
    EXPECT_EQ(analysisUsageReport(stages),
              reportHeader +
                  "\n\nRough cut analysis \u00B7 ready\nRun run-a"
                  "\nNeeds review: u3"
                  "\n2026-01-31T12:34:56Z \u00B7 gpt-5.6-sol-2026 \u00B7 http_200"
                  "\nInput 1200 \u00B7 cached 0 \u00B7 cache write 7"
                  "\nOutput 300 \u00B7 reasoning (included) 120"
                  "\nEstimate: $0.000000"
                  "\nPayload 4615 bytes \u00B7 text-cleanup-continuity-v2 \u00B7 explicit-no-breakpoints"
                  "\nRequest req_1 \u00B7 Response resp_1"
                  "\nPrices: openai-sol-standard-usd-2026-09-19"
                  "\n2026-01-31T12:40:00Z \u00B7 gpt-5.6-sol \u00B7 unconfirmed"
                  "\nInput unavailable \u00B7 cached unavailable \u00B7 cache write unavailable"
                  "\nOutput unavailable \u00B7 reasoning (included) unavailable"
                  "\nEstimate: unavailable; do not assume zero"
                  "\nPayload 10 bytes \u00B7 v \u00B7 p"
                  "\nRequest unavailable \u00B7 Response unavailable"
                  "\n\nStory analysis (earlier release) \u00B7 failed\nRun run-b"
                  "\nUsage unavailable for this older run.");
}

// Each argument fills one part of the clip. Video gives 1920×1080 at 30000/1001, audio gives 48000
// Hz with 2 channels, and a transfer function adds a 10-bit format carrying it. Anything not asked
// for stays empty.
SourceClipMetadata metadata(bool video, bool audio, std::optional<std::string> transfer) {
    SourceClipMetadata clip;
    if (video) {
        clip.dimensions = Dimensions{1920, 1080};
        clip.frameRate = RationalFrameRate{30000, 1001};
    }
    if (audio) clip.audioFormat = AudioFormat{48000, 2};
    if (transfer) {
        VideoFormat format;
        format.codec = "hvc1";
        format.bitDepth = 10;
        format.transferFunction = *transfer;
        clip.videoFormat = format;
    }
    return clip;
}

TEST(CompatibilityPresentationTests, Summaries) {
    EXPECT_EQ(CompatibilityPresentation::videoSummary(metadata(true, true, std::nullopt)),
              "1920 \u00D7 1080 \u00B7 30000/1001 fps");
    // A missing size and frame rate each read Unknown instead of being left out.
    EXPECT_EQ(CompatibilityPresentation::videoSummary(metadata(false, false, std::nullopt)),
              "Unknown size \u00B7 Unknown frame rate");
    // The transfer function picks the label: the HLG and PQ names give HDR with that kind, the 709
    // name gives SDR, and the bit depth follows in each case.
    EXPECT_EQ(CompatibilityPresentation::videoSummary(metadata(true, true, "ITU_R_2100_HLG")),
              "1920 \u00D7 1080 \u00B7 30000/1001 fps \u00B7 HDR (HLG) 10-bit");
    EXPECT_EQ(CompatibilityPresentation::videoSummary(metadata(true, true, "SMPTE_ST_2084_PQ")),
              "1920 \u00D7 1080 \u00B7 30000/1001 fps \u00B7 HDR (PQ) 10-bit");
    EXPECT_EQ(CompatibilityPresentation::videoSummary(metadata(true, true, "ITU_R_709_2")),
              "1920 \u00D7 1080 \u00B7 30000/1001 fps \u00B7 SDR 10-bit");
    VideoFormat noTransfer;
    noTransfer.bitDepth = 8;
    // With no transfer function, only the bit depth is printed.
    EXPECT_EQ(CompatibilityPresentation::colorSummary(noTransfer), "8-bit");
    EXPECT_EQ(CompatibilityPresentation::audioSummary(metadata(true, true, std::nullopt)), "48000 Hz \u00B7 2 ch");
    // A clip without an audio format reads No audio, even when it has video.
    EXPECT_EQ(CompatibilityPresentation::audioSummary(metadata(true, false, std::nullopt)), "No audio");
}

TEST(CompatibilityPresentationTests, IssueDescriptionsWithEachDetail) {
    using Issue = MediaCompatibilityIssue;
    using Kind = Issue::Kind;
    VideoFormat hlg;
    hlg.bitDepth = 10;
    hlg.transferFunction = "ITU_R_2100_HLG";
    VideoFormat sdr;
    sdr.bitDepth = 8;
    sdr.transferFunction = "ITU_R_709_2";
    // Each description starts with the file name passed in, b.mov, not the clip ID c. Mismatches
    // add the expected and found values in parentheses. An unavailable source adds its reason only
    // when one is given, and a variable frame rate carries no detail.
    const std::vector<std::pair<Issue, std::string>> cases = {
        {{SourceClipID{"c"}, Kind::frameRateMismatch,
          Issue::Mismatch<RationalFrameRate>{RationalFrameRate{25, 1}, RationalFrameRate{30000, 1001}}},
         "b.mov: Different frame rate (expected 25/1 fps; found 30000/1001 fps)"},
        {{SourceClipID{"c"}, Kind::dimensionMismatch, Issue::Mismatch<Dimensions>{Dimensions{1920, 1080}, Dimensions{1280, 720}}},
         "b.mov: Different size (expected 1920 \u00D7 1080; found 1280 \u00D7 720)"},
        {{SourceClipID{"c"}, Kind::aspectRatioMismatch, Issue::Mismatch<AspectRatio>{AspectRatio{16, 9}, AspectRatio{4, 3}}},
         "b.mov: Different aspect ratio (expected 16:9; found 4:3)"},
        {{SourceClipID{"c"}, Kind::audioPresenceMismatch,
          Issue::Mismatch<AudioTrackPresence>{AudioTrackPresence::present, AudioTrackPresence::absent}},
         "b.mov: One clip has audio and another has none (expected audio track; found no audio)"},
        {{SourceClipID{"c"}, Kind::audioSampleRateMismatch,
          Issue::Mismatch<AudioFormat>{AudioFormat{48000, 2}, AudioFormat{44100, 1}}},
         "b.mov: Different audio sample rate (expected 48000 Hz / 2 channels; found 44100 Hz / 1 channels)"},
        {{SourceClipID{"c"}, Kind::orientationMismatch,
          Issue::Mismatch<InspectedMediaCompatibility::Orientation>{InspectedMediaCompatibility::Orientation::upright,
                                                                    InspectedMediaCompatibility::Orientation::mirroredUpsideDown}},
         "b.mov: Different orientation (expected upright; found mirroredUpsideDown)"},
        {{SourceClipID{"c"}, Kind::videoColorMismatch, Issue::Mismatch<VideoFormat>{hlg, sdr}},
         "b.mov: Different colour format (HDR / SDR or bit depth) (expected HDR (HLG) 10-bit; found SDR 8-bit)"},
        {{SourceClipID{"c"}, Kind::sourceUnavailable, Issue::SourceUnavailable{"The file appears damaged or incomplete."}},
         "b.mov: File missing or unreadable (The file appears damaged or incomplete.)"},
        {{SourceClipID{"c"}, Kind::sourceUnavailable, Issue::SourceUnavailable{}}, "b.mov: File missing or unreadable"},
        {{SourceClipID{"c"}, Kind::variableFrameRate, std::nullopt}, "b.mov: Variable frame rate"},
    };
    for (const auto& [issue, text] : cases) EXPECT_EQ(CompatibilityPresentation::issueDescription(issue, "b.mov"), text);
}

} // namespace
} // namespace morvane

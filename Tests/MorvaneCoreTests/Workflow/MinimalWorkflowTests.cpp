/*
 * Tests that the minimal project workflow calls its four stage clients once each, in the order
 * media, transcription, analysis, rendering, passing each result to the next stage. Each fake
 * client appends its stage name to a shared Recorder. The media and rendering fakes also keep what
 * they were handed, so a test can check both the call order and the data flow. A throwing
 * transcription fake shows that a failure ends the run before the later stages. The last test
 * checks that artifact values compare field by field, that order matters, and that different ID
 * kinds are distinct types.
 */
#include "MorvaneCore/Workflow/MinimalProjectWorkflow.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace morvane::test {
namespace {

// Four stages that log their calls in one shared list and fill the lineage
// of what they return from their input.
struct Recorder {
    // Stage names in call order; every fake holds the Recorder by reference, so it must outlive
    // them.
    std::vector<std::string> calls;
};

struct RecordingMedia final : LocalMediaClient {
    explicit RecordingMedia(Recorder& log) : log(log) {}
    ExtractedAudio extractAudio(const std::vector<SourceMediaReference>& media) override {
        log.calls.push_back("media");
        given = media;
        ExtractedAudio audio{ExtractedAudioID("audio"), {}};
        // The returned audio lists the input IDs in input order, so its lineage traces back to the
        // given media.
        for (const auto& item : media) audio.sourceMediaIDs.push_back(item.id);
        return audio;
    }
    Recorder& log;
    std::vector<SourceMediaReference> given;
};

struct RecordingTranscription final : TranscriptionClient {
    explicit RecordingTranscription(Recorder& log, bool fails = false) : log(log), fails(fails) {}
    TranscriptArtifact transcribe(const ExtractedAudio& audio) override {
        log.calls.push_back("transcription");
        // The fake throws after logging, so the log records the failing stage but none after it.
        if (fails) throw std::runtime_error("no speech service");
        return {TranscriptArtifactID("transcript"), audio.id};
    }
    Recorder& log;
    bool fails;
};

struct RecordingAnalysis final : AnalysisClient {
    explicit RecordingAnalysis(Recorder& log) : log(log) {}
    AnalysisArtifact analyze(const TranscriptArtifact& transcript) override {
        log.calls.push_back("analysis");
        return {AnalysisArtifactID("analysis"), transcript.id};
    }
    Recorder& log;
};

struct RecordingRendering final : RenderingClient {
    explicit RecordingRendering(Recorder& log) : log(log) {}
    RenderedMedia render(const RenderRequest& request) override {
        log.calls.push_back("rendering");
        given = request;
        return {RenderedMediaID("rendered")};
    }
    Recorder& log;
    RenderRequest given;
};

TEST(MinimalWorkflowTest, RunsTheStagesOnceInOrderAndRendersTheGivenMedia) {
    Recorder log;
    auto media = std::make_shared<RecordingMedia>(log);
    auto rendering = std::make_shared<RecordingRendering>(log);
    const MinimalProjectWorkflow workflow(media, std::make_shared<RecordingTranscription>(log),
                                          std::make_shared<RecordingAnalysis>(log), rendering);
    const std::vector<SourceMediaReference> input{{SourceMediaID("m1"), "Intro"}, {SourceMediaID("m2"), "Talk"}};
    EXPECT_EQ(workflow.run(input), RenderedMedia{RenderedMediaID("rendered")});
    EXPECT_EQ(log.calls, (std::vector<std::string>{"media", "transcription", "analysis", "rendering"}));
    EXPECT_EQ(media->given, input);
    // The request pairs the untouched input with the analysis artifact, whose lineage names the
    // transcript.
    EXPECT_EQ(rendering->given,
              (RenderRequest{input, AnalysisArtifact{AnalysisArtifactID("analysis"), TranscriptArtifactID("transcript")}}));

    // An empty list passes through as it is.
    log.calls.clear();
    // This run reuses the same fakes and overwrites given, so the empty checks see only this run.
    workflow.run({});
    EXPECT_TRUE(media->given.empty());
    EXPECT_TRUE(rendering->given.media.empty());
}

TEST(MinimalWorkflowTest, AFailingStageStopsTheRunWithItsError) {
    Recorder log;
    const MinimalProjectWorkflow workflow(std::make_shared<RecordingMedia>(log),
                                          std::make_shared<RecordingTranscription>(log, true),
                                          std::make_shared<RecordingAnalysis>(log),
                                          std::make_shared<RecordingRendering>(log));
    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees a runtime_error.
    EXPECT_THROW(
        {
            try {
                workflow.run({{SourceMediaID("m1"), "Intro"}});
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "no speech service");
                throw;
            }
        },
        std::runtime_error);
    // Analysis and rendering are missing from the log, showing that the run stopped at the failing
    // stage.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"media", "transcription"}));
}

TEST(MinimalWorkflowTest, ArtifactValuesCompareFieldByFieldAndInOrder) {
    EXPECT_NE((SourceMediaReference{SourceMediaID("m"), "A"}), (SourceMediaReference{SourceMediaID("m"), "B"}));
    EXPECT_NE((ExtractedAudio{ExtractedAudioID("x"), {SourceMediaID("1"), SourceMediaID("2")}}),
              (ExtractedAudio{ExtractedAudioID("x"), {SourceMediaID("2"), SourceMediaID("1")}}));
    EXPECT_EQ((ExtractedAudio{ExtractedAudioID("x"), {}}), (ExtractedAudio{ExtractedAudioID("x"), {}}));
    // Two equal IDs hash and compare equal, so the set keeps one.
    const std::unordered_set<SourceMediaID> ids{SourceMediaID("same"), SourceMediaID("same")};
    EXPECT_EQ(ids.size(), 1u);
    // The ID kinds are distinct types, so a media ID cannot stand where an audio ID is expected.
    static_assert(!std::is_same_v<SourceMediaID, ExtractedAudioID>);
}

} // namespace
} // namespace morvane::test

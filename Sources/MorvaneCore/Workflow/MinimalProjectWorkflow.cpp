/*
 * Chains the four stage clients in fixed order, passing each result straight to the next stage, so
 * the audio and the transcript live only for one call.
 */
#include "MorvaneCore/Workflow/MinimalProjectWorkflow.h"

namespace morvane {

RenderedMedia MinimalProjectWorkflow::run(const std::vector<SourceMediaReference>& media) const {
    const ExtractedAudio audio = localMedia_->extractAudio(media);
    const TranscriptArtifact transcript = transcription_->transcribe(audio);
    const AnalysisArtifact analysis = analysis_->analyze(transcript);
    return rendering_->render(RenderRequest{media, analysis});
}

} // namespace morvane

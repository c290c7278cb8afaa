#pragma once

#include "MorvaneCore/Workflow/WorkflowArtifacts.h"

#include <memory>
#include <vector>

namespace morvane {

// Source media in, rendered media out, through the four stages one after
// another. Nothing checks a stage's input or output, and the first stage
// that throws ends the run with its error unchanged.
class MinimalProjectWorkflow {
public:
    MinimalProjectWorkflow(std::shared_ptr<LocalMediaClient> localMedia,
                           std::shared_ptr<TranscriptionClient> transcription,
                           std::shared_ptr<AnalysisClient> analysis, std::shared_ptr<RenderingClient> rendering)
        : localMedia_(std::move(localMedia)), transcription_(std::move(transcription)),
          analysis_(std::move(analysis)), rendering_(std::move(rendering)) {}

    // The render request carries the media as given and the analysis, not the
    // audio or the transcript.
    RenderedMedia run(const std::vector<SourceMediaReference>& media) const;

private:
    std::shared_ptr<LocalMediaClient> localMedia_;
    std::shared_ptr<TranscriptionClient> transcription_;
    std::shared_ptr<AnalysisClient> analysis_;
    std::shared_ptr<RenderingClient> rendering_;
};

} // namespace morvane

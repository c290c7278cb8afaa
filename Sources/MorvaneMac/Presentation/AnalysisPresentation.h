#pragma once

#include <string>

namespace morvane {

// The heading, explanation and button titles of the project window's
// analysis area for the stage the project is in.
struct AnalysisPresentation {
    std::string title;
    std::string detail;
    std::string analyzeTitle;
    std::string reviewTitle;
    // A transcript and an AI Rough Cut both exist.
    bool complete = false;

    // Without a transcript the clean-cut flag is ignored.
    AnalysisPresentation(bool hasTranscript, bool hasCleanCut);
};

} // namespace morvane

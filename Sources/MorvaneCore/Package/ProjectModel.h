#pragma once

#include "MorvaneCore/Foundation/TypedID.h"

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

using ProjectID = TypedID<struct ProjectIDTag>;
using RecordingSessionID = TypedID<struct RecordingSessionIDTag>;
using SequenceRevisionID = TypedID<struct SequenceRevisionIDTag>;
using TranscriptVersionID = TypedID<struct TranscriptVersionIDTag>;
using TranscriptCorrectionRevisionID = TypedID<struct TranscriptCorrectionRevisionIDTag>;
// Written into other records' JSON as one bare string.
using AnalysisRunID = TypedID<struct AnalysisRunIDTag>;
using CutVariantID = TypedID<struct CutVariantIDTag>;

// The project's current selections, in the order of the project_state columns.
struct ProjectStatePointers {
    std::optional<SequenceRevisionID> currentSequenceRevisionID;
    std::optional<TranscriptVersionID> currentTranscriptVersionID;
    std::optional<TranscriptCorrectionRevisionID> currentCorrectionRevisionID;
    std::optional<AnalysisRunID> currentAnalysisRunID;
    std::optional<CutVariantID> currentAICleanCutID;
    std::optional<CutVariantID> currentAIStoryCutID;
    std::optional<CutVariantID> currentCreatorCutID;

    bool operator==(const ProjectStatePointers&) const = default;
};

// A snapshot of a project as read when the handle was made; it does not follow
// later changes to the database.
struct MorvaneProject {
    std::filesystem::path packageURL;
    ProjectID id;
    std::string name;
    RecordingSessionID recordingSessionID;
    ProjectStatePointers state;

    bool operator==(const MorvaneProject&) const = default;
};

} // namespace morvane

#pragma once

#include "MorvaneCore/Foundation/TypedID.h"

#include <string>
#include <vector>

namespace morvane {

// A small, provider-neutral model of what passes through a four-stage media
// pipeline. Each artifact names the artifact it was made from, so a rendered
// result can be traced back to its sources. Library code only: the real
// transcription, analysis and export paths use their own richer types, and
// nothing here is stored.

using SourceMediaID = TypedID<struct SourceMediaIDTag>;
using ExtractedAudioID = TypedID<struct ExtractedAudioIDTag>;
using TranscriptArtifactID = TypedID<struct TranscriptArtifactIDTag>;
using AnalysisArtifactID = TypedID<struct AnalysisArtifactIDTag>;
using RenderedMediaID = TypedID<struct RenderedMediaIDTag>;

struct SourceMediaReference {
    SourceMediaID id;
    std::string displayName;
    bool operator==(const SourceMediaReference&) const = default;
};

struct ExtractedAudio {
    ExtractedAudioID id;
    // In the order of the media it came from.
    std::vector<SourceMediaID> sourceMediaIDs;
    bool operator==(const ExtractedAudio&) const = default;
};

struct TranscriptArtifact {
    TranscriptArtifactID id;
    ExtractedAudioID sourceAudioID;
    bool operator==(const TranscriptArtifact&) const = default;
};

struct AnalysisArtifact {
    AnalysisArtifactID id;
    TranscriptArtifactID sourceTranscriptID;
    bool operator==(const AnalysisArtifact&) const = default;
};

struct RenderRequest {
    std::vector<SourceMediaReference> media;
    AnalysisArtifact analysis;
    bool operator==(const RenderRequest&) const = default;
};

struct RenderedMedia {
    RenderedMediaID id;
    bool operator==(const RenderedMedia&) const = default;
};

// The four stages. Each call blocks; an implementation is expected to fill
// the lineage field of what it returns from its input, which nothing checks.

class LocalMediaClient {
public:
    virtual ~LocalMediaClient() = default;
    virtual ExtractedAudio extractAudio(const std::vector<SourceMediaReference>& media) = 0;
};

class TranscriptionClient {
public:
    virtual ~TranscriptionClient() = default;
    virtual TranscriptArtifact transcribe(const ExtractedAudio& audio) = 0;
};

class AnalysisClient {
public:
    virtual ~AnalysisClient() = default;
    virtual AnalysisArtifact analyze(const TranscriptArtifact& transcript) = 0;
};

class RenderingClient {
public:
    virtual ~RenderingClient() = default;
    virtual RenderedMedia render(const RenderRequest& request) = 0;
};

} // namespace morvane

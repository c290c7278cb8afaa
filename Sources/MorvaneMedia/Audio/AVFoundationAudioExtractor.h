#pragma once

#include "MorvaneCore/Sequence/MediaInspectionClient.h"
#include "MorvaneCore/Transcription/TranscriptionClients.h"

#include <memory>

namespace morvane {

// Takes one clip's chosen audio track out of its recording as an AAC file in
// an MPEG-4 audio container ("audio/mp4"), laid out on the clip's own
// timeline and lasting exactly as long as the recording: where the recorded
// audio starts late, stops early or has a hole, the file holds silence.
//
// Before reading, the file on disk must be the recording that was imported
// (fingerprint, fingerprint algorithm and consistent metadata); after
// writing, a second inspection must find it unchanged. Either failing is
// TranscriptionFailure::invalidOutput; errors of the inspections themselves
// pass through unchanged.
//
// Encoding runs one extraction at a time across the process; a call waiting
// for its turn, or encoding, stops at cancellation. The encoded file is
// written in a private folder in the temporary directory that is removed
// when the call ends, on every path.
class AVFoundationAudioExtractor final : public ProjectAudioExtractionClient {
public:
    // Inspects with a fresh AVFoundationMediaInspector on every call, never a
    // cached answer.
    AVFoundationAudioExtractor() = default;
    // Inspects with `inspector` instead (tests use it to change the file
    // between the two inspections).
    explicit AVFoundationAudioExtractor(std::shared_ptr<MediaInspectionClient> inspector)
        : inspector_(std::move(inspector)) {}

    TranscriptionAudio extractAudio(const SequenceMember& member) override;

    // The sample rate and channel count the clip's audio is encoded at: its
    // own where AAC allows, at most stereo (more channels are mixed down) and
    // at most 48 kHz, a rate AAC cannot carry taking the next one up. This
    // keeps every extracted file within what the speech preparation takes.
    static AudioFormat encodedFormat(const AudioFormat& source);

private:
    std::shared_ptr<MediaInspectionClient> inspector_;
};

} // namespace morvane

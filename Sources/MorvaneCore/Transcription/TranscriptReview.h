#pragma once

#include "MorvaneCore/Editing/CleanCut.h"
#include "MorvaneCore/Package/ProjectModel.h"
#include "MorvaneCore/Sequence/SourceClip.h"
#include "MorvaneCore/Sequence/SourceMediaRange.h"
#include "MorvaneCore/Transcription/TranscriptReviewError.h"
#include "MorvaneCore/Transcription/TranscriptionModels.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One utterance of a transcript version as input to the review rows and the
// clean cut.
struct ReviewUtterance {
    std::string id;
    // The recognized text, before any correction.
    std::string text;
    // In play order.
    std::vector<SourceMediaRange> ranges;
    std::vector<std::string> reviewNotes;
    bool operator==(const ReviewUtterance&) const = default;
};

// One stored non-speech span of a transcript version.
struct ReviewContextSpan {
    std::string id;
    SourceMediaRange range;
    // The stored display status is "shown"; a hidden span yields no row.
    bool isShown = false;
    bool operator==(const ReviewContextSpan&) const = default;
};

enum class NonSpeechRowLabel { visual, noSpeechDetected };
std::string rawValue(NonSpeechRowLabel label);
std::optional<NonSpeechRowLabel> nonSpeechRowLabelFromRawValue(std::string_view text);

// One reviewable line: an utterance, a shown non-speech span, or a stretch of
// a fully transcribed clip that nothing covers.
struct TranscriptReviewRow {
    enum class Kind { utterance, nonSpeech };

    static constexpr std::string_view visualText = "Visual / no speech";
    static constexpr std::string_view noSpeechText = "No speech detected \xE2\x80\x94 review audio";

    // "utterance:<id>", "context:<span id>" or "gap:<clip id>:<start>".
    std::string id;
    std::optional<std::string> utteranceID;
    Kind kind = Kind::utterance;
    std::string text;
    std::vector<SourceMediaRange> ranges;
    bool canPlay = false;
    CleanCutUtteranceState cleanCutState = CleanCutUtteranceState::included;
    std::optional<std::string> recognizedText;
    std::vector<std::string> reviewNotes;
    std::optional<NonSpeechRowLabel> nonSpeechLabel;

    int64_t durationUS() const;
    bool isCorrected() const { return recognizedText && *recognizedText != text; }
    bool isPreservedByDefault() const { return true; }
    bool operator==(const TranscriptReviewRow&) const = default;
};

// The rows of one transcript version, in sequence order.
struct TranscriptReviewSnapshot {
    TranscriptVersionID transcriptID;
    SequenceRevisionID sequenceID;
    std::vector<TranscriptReviewRow> rows;
    bool cleanCutReady = false;
    bool editingEnabled = false;
    bool incompleteCoverage = false;
    RecordingSequence sequence;
    std::optional<TranscriptCorrectionRevisionID> correctionRevisionID;
    bool operator==(const TranscriptReviewSnapshot&) const = default;

    // Pure; throws TranscriptReviewError inconsistentContext at the first
    // input that does not fit the confirmed sequence, returning nothing.
    static TranscriptReviewSnapshot build(const TranscriptVersionID& transcriptID, const RecordingSequence& sequence,
                                          const std::vector<ReviewUtterance>& utterances,
                                          const std::vector<ReviewContextSpan>& context,
                                          const std::set<SourceClipID>& completedClipIDs, bool cleanCutReady,
                                          const std::set<SourceClipID>& requiredCutClipIDs,
                                          const std::vector<SourceMediaRange>& requiredCutRanges,
                                          const std::map<std::string, CleanCutUtteranceState>& utteranceStates,
                                          const std::optional<TranscriptCorrectionRevisionID>& correctionRevisionID,
                                          const std::map<std::string, std::string>& corrections,
                                          const std::vector<TranscriptionClipReviewNote>& clipReviewNotes);
};

} // namespace morvane

/*
 * Builds the review snapshot of one transcript version. Every input range is first checked against
 * the confirmed sequence. Rows are then made for each utterance (with its correction applied),
 * each shown context span and each uncovered stretch of a completed active clip. All rows are
 * finally sorted into sequence order. Every validation failure becomes inconsistentContext, so a
 * caller gets either a whole snapshot or nothing.
 */
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include "MorvaneCore/Foundation/Numbers.h"
#include "MorvaneCore/Sequence/SequenceRangeValidation.h"
#include "MorvaneCore/Sequence/SourceAvailability.h"

#include <algorithm>

namespace morvane {

namespace {

// Provider notes about dropped formatting stay in the raw evidence; they
// would only confuse a creator reviewing the line.
constexpr std::string_view kFormattingNote = "formatting entries have unusable timestamps; retained in raw evidence.";

// Each SequenceRangeValidation failure in build is rethrown through this, so callers see a single
// error type.
[[noreturn]] void inconsistent() { throw TranscriptReviewError(TranscriptReviewError::Case::inconsistentContext); }

} // namespace

// Gives each label the name that nonSpeechRowLabelFromRawValue matches against; an out-of-range
// value gives an empty string.
std::string rawValue(NonSpeechRowLabel label) {
    switch (label) {
    case NonSpeechRowLabel::visual: return "visual";
    case NonSpeechRowLabel::noSpeechDetected: return "no_speech_detected";
    }
    return {};
}

// Tries each label in turn and returns the one whose name equals the text exactly; any other text
// gives nullopt.
std::optional<NonSpeechRowLabel> nonSpeechRowLabelFromRawValue(std::string_view text) {
    for (auto label : {NonSpeechRowLabel::visual, NonSpeechRowLabel::noSpeechDetected}) {
        if (rawValue(label) == text) return label;
    }
    return std::nullopt;
}

// Sums end minus start over every range, leaving out the gaps between them: ranges 0-2s and 5-6s
// give 3s.
int64_t TranscriptReviewRow::durationUS() const {
    int64_t total = 0;
    for (const SourceMediaRange& range : ranges) total += range.endUS - range.startUS;
    return total;
}

TranscriptReviewSnapshot TranscriptReviewSnapshot::build(
    const TranscriptVersionID& transcriptID, const RecordingSequence& sequence,
    const std::vector<ReviewUtterance>& utterances, const std::vector<ReviewContextSpan>& context,
    const std::set<SourceClipID>& completedClipIDs, bool cleanCutReady,
    const std::set<SourceClipID>& requiredCutClipIDs, const std::vector<SourceMediaRange>& requiredCutRanges,
    const std::map<std::string, CleanCutUtteranceState>& utteranceStates,
    const std::optional<TranscriptCorrectionRevisionID>& correctionRevisionID,
    const std::map<std::string, std::string>& corrections,
    const std::vector<TranscriptionClipReviewNote>& clipReviewNotes) {
    // The validation lives in an optional so that a failure in its constructor can be caught and
    // mapped before any reference to it exists.
    std::optional<SequenceRangeValidation> validationHolder;
    try {
        validationHolder.emplace(sequence);
    } catch (const SequenceRangeValidation::Failure&) {
        inconsistent();
    }
    const SequenceRangeValidation& validation = *validationHolder;
    const auto validate = [&](const std::vector<SourceMediaRange>& ranges) {
        try {
            validation.validate(ranges);
        } catch (const SequenceRangeValidation::Failure&) {
            inconsistent();
        }
    };
    const auto validateSpan = [&](const SourceMediaRange& range) {
        try {
            validation.validateSpan(range);
        } catch (const SequenceRangeValidation::Failure&) {
            inconsistent();
        }
    };
    // positions maps each sequence clip to its place in the order. Completed clips outside it are
    // rejected here, and the final sort looks up every row's first clip in it.
    const auto& positions = validation.positions();
    for (const SourceClipID& clip : completedClipIDs) {
        if (!positions.contains(clip)) inconsistent();
    }

    // Playability is judged per range against the sequence's source availability. A row with no
    // ranges counts as playable, because all_of is true on an empty range.
    const SourceAvailabilityReport availability(sequence);
    const auto playable = [&](const std::vector<SourceMediaRange>& ranges) {
        return std::all_of(ranges.begin(), ranges.end(), [&](const auto& range) { return availability.canPlay(range); });
    };
    const auto notesOnClip = [&](const SourceClipID& clip) {
        std::vector<std::string> notes;
        for (const auto& entry : clipReviewNotes) {
            if (entry.clipID == clip) notes.push_back(entry.note);
        }
        return notes;
    };

    std::vector<TranscriptReviewRow> rows;
    for (const ReviewUtterance& utterance : utterances) {
        validate(utterance.ranges);
        TranscriptReviewRow row;
        row.id = "utterance:" + utterance.id;
        row.utteranceID = utterance.id;
        row.kind = TranscriptReviewRow::Kind::utterance;
        // A stored correction replaces the shown text, while recognizedText keeps the original so
        // that isCorrected can compare the two.
        const auto correction = corrections.find(utterance.id);
        row.text = correction != corrections.end() ? correction->second : utterance.text;
        row.ranges = utterance.ranges;
        row.canPlay = playable(row.ranges);
        const auto state = utteranceStates.find(utterance.id);
        row.cleanCutState = state != utteranceStates.end() ? state->second : CleanCutUtteranceState::included;
        row.recognizedText = utterance.text;
        // Provider notes that contain the formatting note anywhere are dropped; the others keep
        // their order.
        for (const std::string& note : utterance.reviewNotes) {
            if (note.find(kFormattingNote) == std::string::npos) row.reviewNotes.push_back(note);
        }
        // Each note on any clip the utterance touches is attached once, even when several of the
        // utterance's ranges lie on that clip.
        for (const auto& entry : clipReviewNotes) {
            const bool onUtteranceClip = std::any_of(utterance.ranges.begin(), utterance.ranges.end(),
                                                     [&](const auto& range) { return range.sourceClipID == entry.clipID; });
            if (onUtteranceClip) row.reviewNotes.push_back(entry.note);
        }
        rows.push_back(std::move(row));
    }

    const auto nonSpeechRow = [&](std::string id, const SourceMediaRange& range, std::string_view text,
                                  NonSpeechRowLabel label) {
        validate({range});
        TranscriptReviewRow row;
        row.id = std::move(id);
        row.kind = TranscriptReviewRow::Kind::nonSpeech;
        row.text = std::string(text);
        row.ranges = {range};
        row.canPlay = playable(row.ranges);
        row.cleanCutState = CleanCutUtteranceState::included;
        row.reviewNotes = notesOnClip(range.sourceClipID);
        row.nonSpeechLabel = label;
        return row;
    };

    for (const ReviewContextSpan& span : context) {
        // Hidden spans are still checked, so a hidden span that does not fit the sequence fails
        // the whole build.
        validateSpan(span.range);
        if (!span.isShown) continue;
        rows.push_back(nonSpeechRow("context:" + span.id, span.range, TranscriptReviewRow::visualText,
                                    NonSpeechRowLabel::visual));
    }

    // Gap rows are made only for active members whose clip is completed. Coverage on the clip
    // comes from utterances and from all context spans, hidden ones included.
    for (const SequenceMember& member : validation.active()) {
        const SourceClipID& clip = member.source.id;
        if (!completedClipIDs.contains(clip)) continue;
        const int64_t duration = member.source.metadata.durationUS;
        // Gap ids combine the clip id and the decimal start time, so gaps on one clip get distinct
        // ids whenever their starts differ.
        const auto gapRow = [&](int64_t startUS, int64_t endUS, std::string_view text, NonSpeechRowLabel label) {
            return nonSpeechRow("gap:" + clip.rawValue + ":" + decimalText(startUS), SourceMediaRange{clip, startUS, endUS},
                                text, label);
        };
        std::vector<SourceMediaRange> occupied;
        for (const ReviewUtterance& utterance : utterances) {
            for (const SourceMediaRange& range : utterance.ranges) {
                if (range.sourceClipID == clip) occupied.push_back(range);
            }
        }
        for (const ReviewContextSpan& span : context) {
            if (span.range.sourceClipID == clip) occupied.push_back(span.range);
        }
        // Sorting by start lets a single sweep find the holes; stable_sort keeps the input order
        // of ranges that share a start.
        std::stable_sort(occupied.begin(), occupied.end(),
                         [](const auto& a, const auto& b) { return a.startUS < b.startUS; });
        const bool hasNote = std::any_of(clipReviewNotes.begin(), clipReviewNotes.end(),
                                         [&](const auto& entry) { return entry.clipID == clip; });
        // A completed clip with no coverage but with a clip note becomes one whole-clip no-speech
        // row. Without the note, the sweep below yields a single visual row over the whole clip
        // when its duration is positive.
        if (occupied.empty() && hasNote) {
            rows.push_back(gapRow(0, duration, TranscriptReviewRow::noSpeechText, NonSpeechRowLabel::noSpeechDetected));
            continue;
        }
        // cursor is the end of coverage so far, and overlaps only move it forward. For example,
        // with a duration of 10s and coverage at 2-4s and 3-6s, the gaps 0-2s and 6-10s become
        // visual rows.
        int64_t cursor = 0;
        for (const SourceMediaRange& range : occupied) {
            if (cursor < range.startUS) {
                rows.push_back(gapRow(cursor, range.startUS, TranscriptReviewRow::visualText, NonSpeechRowLabel::visual));
            }
            cursor = std::max(cursor, range.endUS);
        }
        if (cursor < duration) {
            rows.push_back(gapRow(cursor, duration, TranscriptReviewRow::visualText, NonSpeechRowLabel::visual));
        }
    }

    // Rows are ordered by the sequence position of their first range's clip, then by that range's
    // start, then by id, so rows with equal starts still get a fixed order.
    std::stable_sort(rows.begin(), rows.end(), [&](const TranscriptReviewRow& a, const TranscriptReviewRow& b) {
        const SourceMediaRange& first = a.ranges.front();
        const SourceMediaRange& second = b.ranges.front();
        const int64_t firstPosition = positions.at(first.sourceClipID);
        const int64_t secondPosition = positions.at(second.sourceClipID);
        if (firstPosition != secondPosition) return firstPosition < secondPosition;
        if (first.startUS != second.startUS) return first.startUS < second.startUS;
        return a.id < b.id;
    });

    TranscriptReviewSnapshot snapshot;
    snapshot.transcriptID = transcriptID;
    snapshot.sequenceID = sequence.id;
    snapshot.rows = std::move(rows);
    snapshot.cleanCutReady = cleanCutReady;
    // Editing needs a ready clean cut, all required cut clips available and every required cut
    // range playable.
    snapshot.editingEnabled = cleanCutReady && availability.unavailableRequiredClipIDs(requiredCutClipIDs).empty() &&
                              playable(requiredCutRanges);
    snapshot.incompleteCoverage = std::any_of(validation.active().begin(), validation.active().end(),
                                              [&](const auto& member) { return !completedClipIDs.contains(member.source.id); });
    snapshot.sequence = sequence;
    snapshot.correctionRevisionID = correctionRevisionID;
    return snapshot;
}

} // namespace morvane

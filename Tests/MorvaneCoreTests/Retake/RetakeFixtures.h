#pragma once

// Measured retake removals built from a stored transcript, for the tests of
// the development writer, the trims and the whole road on real media.

#include "MorvaneCore/Retake/RetakeDevelopment.h"
#include "MorvaneCore/Transcription/TranscriptReview.h"

#include <stdexcept>

namespace morvane::test {

// The review's utterance rows numbered as windows number them, first ... last.
inline RetakeWindow retakeWindow(const TranscriptReviewSnapshot& review, int64_t first, int64_t last,
                                 int64_t focusStart, int64_t focusEnd) {
    RetakeWindow window;
    window.version = RetakeWindow::localVersion;
    int64_t number = 0;
    for (const TranscriptReviewRow& row : review.rows) {
        if (row.kind != TranscriptReviewRow::Kind::utterance) continue;
        ++number;
        if (number < first || number > last) continue;
        const SourceMediaRange& range = row.ranges.front();
        window.rows.push_back(RetakeRow{number, *row.utteranceID, row.recognizedText.value_or(row.text),
                                        range.sourceClipID.rawValue, range.startUS, range.endUS});
    }
    window.focusStart = focusStart;
    window.focusEnd = focusEnd;
    return window;
}

inline const RetakeRow& retakeRow(const RetakeWindow& window, int64_t id) {
    for (const RetakeRow& row : window.rows) {
        if (row.id == id) return row;
    }
    throw std::out_of_range("no such row");
}

// Row `removed` said again, whole, as row `kept`; row `context` shows the topic.
inline RetakeChain literalRetake(const RetakeWindow& window, int64_t removed, int64_t kept, int64_t context) {
    RetakeChain chain;
    chain.relationship = "retake";
    chain.contextEvidence = {{context, retakeRow(window, context).text}};
    chain.laterContextResolved = true;
    chain.attempts = {{removed, removed, "completed", {{removed, retakeRow(window, removed).text}}},
                      {kept, kept, "completed", {{kept, retakeRow(window, kept).text}}}};
    chain.preservation = {
        {removed, retakeRow(window, removed).text, kept, retakeRow(window, kept).text, "preserved"}};
    chain.reason = "The sentence is said twice; the second take is whole.";
    return chain;
}

// The first attempt of `chain` removed at [startUS, endUS) of `member`'s clip.
inline RetakeMeasuredRemoval measuredRemoval(const RetakeWindow& window, const RetakeChain& chain,
                                             const SequenceMember& member, int64_t startUS, int64_t endUS) {
    const RetakeRow& removed = retakeRow(window, chain.attempts.front().start);
    return RetakeMeasuredRemoval{
        window, chain, 0,
        RetakeBoundaryEvidence(member.source.id.rawValue, member.source.fingerprint, removed.startUS, removed.endUS,
                               startUS, endUS,
                               RetakeBoundaryEvidence::acceptedReason(RetakeBoundaryEvidence::refinementBasis))};
}

} // namespace morvane::test

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

namespace morvane {

void TranscriptReviewWindow::performEdit(DiagnosticCode, std::string, bool, EditWork) {}
void TranscriptReviewWindow::removeUtterance() {}
void TranscriptReviewWindow::restoreUtterance() {}
void TranscriptReviewWindow::undoEdit() {}
void TranscriptReviewWindow::redoEdit() {}
void TranscriptReviewWindow::adjustBoundaries() {}
void TranscriptReviewWindow::adjustRetakeEdges() {}
void TranscriptReviewWindow::restoreBoundaries() {}
void TranscriptReviewWindow::correctText() {}
void TranscriptReviewWindow::revertText() {}
void TranscriptReviewWindow::shortenPause() {}
void TranscriptReviewWindow::removeEnclosedGaps() {}

} // namespace morvane

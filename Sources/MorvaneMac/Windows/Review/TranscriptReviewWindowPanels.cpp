#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

namespace morvane {

void TranscriptReviewWindow::selectStorySection() {}
void TranscriptReviewWindow::restoreStorySection() {}
void TranscriptReviewWindow::removeStorySection() {}
void TranscriptReviewWindow::loadStorySections() {}
void TranscriptReviewWindow::loadTakeControls() {}
void TranscriptReviewWindow::playSelected() {}
void TranscriptReviewWindow::playKept() {}
void TranscriptReviewWindow::playPassage(const std::string&, const std::string&) {}
void TranscriptReviewWindow::reanalyzeText() {}
void TranscriptReviewWindow::importCleanup() {}
void TranscriptReviewWindow::showPossibleRetakes() {}
void TranscriptReviewWindow::showAnalysisUsage() {}

} // namespace morvane

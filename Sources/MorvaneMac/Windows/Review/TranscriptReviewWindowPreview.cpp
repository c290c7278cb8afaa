#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

namespace morvane {

void TranscriptReviewWindow::approveSelectedCut() {}
void TranscriptReviewWindow::exportSelectedCut() {}
void TranscriptReviewWindow::cancelExport() {}

} // namespace morvane

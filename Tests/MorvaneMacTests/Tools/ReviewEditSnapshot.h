#pragma once

#include <QDir>

namespace morvane {

// Renders the review window's edits over a package of real clips and the
// real project service: review-creator-cut.png (a line removed from the AI
// cut), review-edit-failed.png (an edit refused because the cut changed
// meanwhile), dialog-correct-text.png and dialog-cut-edges.png.
int snapshotReviewEditing(const QDir& folder);

} // namespace morvane

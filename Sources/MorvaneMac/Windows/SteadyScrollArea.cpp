#include "MorvaneMac/Windows/SteadyScrollArea.h"

namespace morvane {

bool SteadyScrollArea::focusNextPrevChild(bool next) {
    // Qt disables or hides a widget before it hands its focus on.
    const QWidget* leaving = window()->focusWidget();
    if (leaving && (!leaving->isEnabled() || !leaving->isVisible())) return QWidget::focusNextPrevChild(next);
    return QScrollArea::focusNextPrevChild(next);
}

} // namespace morvane

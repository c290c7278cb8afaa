#include "MorvaneMac/Windows/SteadyScrollArea.h"

#include "MorvaneMac/Windows/KeyboardWalk.h"

namespace morvane {

bool SteadyScrollArea::focusNextPrevChild(bool next) {
    // Qt disables or hides a widget before it hands its focus on.
    QWidget* leaving = window()->focusWidget();
    if (leaving && (!leaving->isEnabled() || !leaving->isVisible())) {
        if (KeyboardWalk::handOn(leaving)) return true;
        return QWidget::focusNextPrevChild(next);
    }
    return QScrollArea::focusNextPrevChild(next);
}

} // namespace morvane

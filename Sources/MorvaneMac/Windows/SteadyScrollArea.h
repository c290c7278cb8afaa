#pragma once

#include <QScrollArea>

namespace morvane {

// A scroll area that moves only when the creator moves it. A plain one
// scrolls to show whichever control takes the focus next, and Qt hands the
// focus on by that same road when the focused control is disabled or hidden:
// a preview that disables its own button while it prepares would scroll the
// column away under the pointer. Here nothing scrolls for it: the keyboard
// walk (KeyboardWalk) keeps a disabled control's place and hands a hidden
// one's focus on; Tab still brings the focused control into view.
class SteadyScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool focusNextPrevChild(bool next) override;
};

} // namespace morvane

#pragma once

#include <QRect>
#include <QSize>

class QScreen;
class QScrollArea;
class QWidget;

namespace morvane {

// Keeps windows and the popups we place by hand on the screen they open on,
// inside its available geometry (the desktop's panels left free). Interface
// thread only.
namespace ScreenFit {

// The screen a window opening now belongs on: the active window's, else the
// window's own, else the primary one. Null only without any screen.
QScreen* screenFor(const QWidget* window);

// Shows `window` on screen from its first show on: its size then is its
// preferred size, clamped to the screen's available geometry less the
// window's frame, and the window is centred there. Its minimum size at this
// call stays its minimum, except where the screen is smaller: there the
// window takes the screen (its content is expected to scroll). A later show
// refits only a window that would leave the screen. Where the frame is known
// only once the window manager has framed the window, the fit is done again
// then.
void keepOnScreen(QWidget* window);

// Where a popup whose frame is `size` goes for a control at `anchor` (both
// in global coordinates) inside `area`: left-aligned below the control when
// it fits, else above it, else shifted up as far as needed; moved left (and
// never past the left edge) when it would pass the right edge. Its top-left.
QPoint popupPosition(const QRect& anchor, QSize size, const QRect& area);

// Places the popup `popup` for `anchor` with `popupPosition` on the anchor's
// screen; a popup larger than that screen is made no larger than it.
void placePopup(QWidget* popup, const QWidget* anchor);

// A frameless scroll area around `page`, resizing it with the window and
// scrolling it only when the window is smaller than the page's minimum.
QScrollArea* scrollingPage(QWidget* page);

} // namespace ScreenFit

} // namespace morvane

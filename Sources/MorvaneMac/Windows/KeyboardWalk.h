#pragma once

#include <vector>

class QApplication;
class QWidget;

namespace morvane {

// How the keyboard walks every window of the application. Tab and Shift+Tab
// move between controls in reading order (top to bottom, and left to right
// within a row) and go round the window; a table or list is one stop, inside
// which the arrow keys move, Home and End go to its first and last line, and
// reached with no row chosen it chooses its current one; a scroll area is no
// stop of its own; a control reached by Tab is brought into view in every
// scroll area that holds it. Enter presses the focused button, as Space does.
//
// The focused control carries a ring, whole and above its neighbours, while
// the keyboard last moved the focus; a click takes it away.
//
// The focus is never lost. A control that loses it because it is disabled
// keeps its place: the focus rests nowhere until the control is enabled
// again, when it comes back unless the creator has put it elsewhere
// meanwhile; a key pressed meanwhile reaches no control, as a click on the
// disabled one would. When the work that disabled it ends (`showBusy`) and
// leaves it disabled, it is disabled for good and the focus goes on to the
// next stop, as it does from a control that is hidden. A window that closes
// gives the focus back to the control it was opened from; a window that
// opens without a focus of its own takes it to its first stop, and takes it
// there again when the work it started with ends (its first stops disabled
// by a package opening), unless the creator has pressed a key or a button
// in it meanwhile. Wherever the focus is handed on, it is brought into view
// as Tab brings it. A menu bar holding the keyboard wears no ring: it marks
// its title (the theme). Interface thread only.
namespace KeyboardWalk {

// From now on, for every window of `application`. Once per application.
void follow(QApplication& application);

// The controls Tab visits in `window`, in order: enabled, shown, taking the
// focus by Tab, and (for tables and lists) not inside another stop.
// `alsoAt` is taken as a stop whatever its state, so that the way on from a
// control that has just been disabled or hidden can be found.
std::vector<QWidget*> stops(QWidget* window, const QWidget* alsoAt = nullptr);

// `box` (a window, or a control) is busy with work that disables it or the
// controls in it for a while, or no longer: a control that the work leaves
// disabled once it has ended, with no other work around it going on, hands
// its focus on. May be called whenever the owner sets its controls; only a
// change counts.
void showBusy(QWidget* box, bool busy);

// Called by a scroll area when Qt hands the focus on from `leaving`, which
// has just been disabled or hidden: true when the walk has dealt with it (a
// disabled control keeps its place as above; a hidden one hands the focus
// to the next stop without scrolling anything), false without `follow`.
bool handOn(QWidget* leaving);

} // namespace KeyboardWalk

} // namespace morvane

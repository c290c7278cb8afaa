#pragma once

#include "MorvaneMacTests/Support/Contrast.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace morvane::test {

// How much of each side of a control's focus ring the creator can see: for
// each side, the share of its length where the ring stands out.
struct RingSides {
    double top = 0, right = 0, bottom = 0, left = 0;

    // Every side marked along `share` of its length at least.
    bool whole(double share = 0.8) const { return std::min({top, right, bottom, left}) >= share; }

    // "top 100 %, right 12 %, ..." for a failure message.
    std::string text() const {
        const auto percent = [](double share) { return std::to_string(static_cast<int>(share * 100 + 0.5)) + " %"; };
        return "top " + percent(top) + ", right " + percent(right) + ", bottom " + percent(bottom) + ", left " +
               percent(left);
    }
};

// The ring around the control that lies at `control` in two images of the
// same place, one with the control focused and one without: a position along
// a side is marked when some pixel 1 to 4 px outside the control there
// stands out from the same pixel without the focus (what the control stands
// on) by `ratio` at least. What lies outside the images counts as unmarked:
// a ring cut by the window's edge is cut for the creator too.
//
// A rectangular control is measured along the straight part of each side,
// clear of the ring's rounded corners. A round one (`round`) is measured
// along the circle, at the same 1 to 4 px outside it, each side being the
// quarter of the circle that faces it: the circle touches its bounding box's
// sides only at their middles, so a band along those sides would mostly lie
// where no ring should be.
inline RingSides ringSides(const QImage& focused, const QImage& unfocused, const QRect& control, bool round,
                           double ratio = 3.0) {
    RingSides sides;
    if (focused.size() != unfocused.size() || control.isEmpty()) return sides;
    const auto marked = [&](int x, int y) {
        return focused.rect().contains(x, y) &&
               contrast(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= ratio;
    };
    if (round) {
        const double cx = control.x() + control.width() / 2.0, cy = control.y() + control.height() / 2.0;
        const double rx = control.width() / 2.0, ry = control.height() / 2.0;
        // Quarters centred on the right (0), bottom (90), left (180) and top
        // (270 degrees); y grows downwards.
        double* quarters[] = {&sides.right, &sides.bottom, &sides.left, &sides.top};
        const int steps = std::max(8, static_cast<int>(std::ceil(std::max(rx, ry) * std::numbers::pi / 2)));
        for (int quarter = 0; quarter < 4; ++quarter) {
            int hits = 0;
            for (int step = 0; step < steps; ++step) {
                const double angle = (quarter * 90.0 - 45.0 + (step + 0.5) * 90.0 / steps) * std::numbers::pi / 180.0;
                bool hit = false;
                for (double out = 1.0; out <= 4.0 && !hit; out += 0.5) {
                    hit = marked(static_cast<int>(std::floor(cx + (rx + out) * std::cos(angle))),
                                 static_cast<int>(std::floor(cy + (ry + out) * std::sin(angle))));
                }
                hits += hit ? 1 : 0;
            }
            *quarters[quarter] = static_cast<double>(hits) / steps;
        }
        return sides;
    }
    // The ring's corners are rounded with a radius of about 5 px; a short
    // side keeps its middle half at least.
    const auto share = [&](int first, int last, const auto& markedAt) {
        const int inset = std::min(5, (last - first + 1) / 4);
        int hits = 0, count = 0;
        for (int along = first + inset; along <= last - inset; ++along, ++count) {
            bool hit = false;
            for (int out = 1; out <= 4 && !hit; ++out) hit = markedAt(along, out);
            hits += hit ? 1 : 0;
        }
        return count ? static_cast<double>(hits) / count : 0.0;
    };
    sides.top = share(control.left(), control.right(), [&](int x, int out) { return marked(x, control.top() - out); });
    sides.bottom =
        share(control.left(), control.right(), [&](int x, int out) { return marked(x, control.bottom() + out); });
    sides.left = share(control.top(), control.bottom(), [&](int y, int out) { return marked(control.left() - out, y); });
    sides.right =
        share(control.top(), control.bottom(), [&](int y, int out) { return marked(control.right() + out, y); });
    return sides;
}

// The sides of `control`'s ring while it has the keyboard focus: the window
// around it (the ring lies just outside it) painted with the focus where it
// is and, the focus taken away for the moment, without. Leaves the focus
// where it was.
inline RingSides focusRingSides(QWidget* control) {
    QWidget* window = control->window();
    const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
    const QRect around = inWindow.adjusted(-5, -5, 5, 5) & window->rect();
    const QImage focused = window->grab(around).toImage();
    control->clearFocus();
    QCoreApplication::processEvents();
    const QImage unfocused = window->grab(around).toImage();
    control->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    return ringSides(focused, unfocused, inWindow.translated(-around.topLeft()),
                     control->property("studioDisc").toBool());
}

// How many pixels of `control` itself, which has the keyboard focus, the
// focus changes by 1.5:1 or more: a mark of the focus inside the control,
// besides the ring around it. Leaves the focus where it was.
inline int marksInside(QWidget* control) {
    const QImage focused = control->grab().toImage();
    control->clearFocus();
    QCoreApplication::processEvents();
    const QImage unfocused = control->grab().toImage();
    control->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    if (focused.size() != unfocused.size()) return focused.width() * focused.height();
    int marked = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            marked += contrast(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= 1.5 ? 1 : 0;
        }
    }
    return marked;
}

// Makes `window` the active one, as the window manager does with a window
// that opens or one whose dialog has closed (the offscreen platform leaves
// that to the program). QTest::qWaitForWindowActive would take a dialog for
// active while its parent is, and the keys would go to the parent.
inline bool activate(QWidget* window) {
    window->activateWindow();
    return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 10'000);
}

// Presses `key` where the keyboard's presses go: an open popup, else the
// focused control, else the active window.
inline void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(static_cast<QWidget*>(nullptr), key, modifiers);
}

// Presses Tab, or Shift+Tab, where the keyboard's presses go.
inline void pressTab(bool forward = true) {
    if (forward) {
        press(Qt::Key_Tab);
    } else {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
    }
}

// Presses Tab until `reached` holds, at most 80 times; whether it held.
inline bool tabUntil(const std::function<bool()>& reached) {
    for (int presses = 0; presses < 80 && !reached(); ++presses) {
        if (!QApplication::focusWidget() && !QApplication::activeWindow()) return false;
        pressTab();
        QCoreApplication::processEvents();
    }
    return reached();
}

// Opens the menu that Alt with `letter` opens where the keyboard's presses
// go, and moves down it until its marked item's text starts with `item`:
// the menu, left open; null when Alt opened none or the arrows never
// reached the item.
inline QMenu* arrowToMenuItem(Qt::Key letter, const QString& item) {
    press(letter, Qt::AltModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return nullptr;
    const auto reached = [&] { return menu->activeAction() && menu->activeAction()->text().startsWith(item); };
    for (qsizetype step = 0; step < menu->actions().size() && !reached(); ++step) press(Qt::Key_Down);
    return reached() ? menu : nullptr;
}

// Presses Tab until `control` has the focus.
inline bool tabTo(QWidget* control) {
    return tabUntil([control] { return QApplication::focusWidget() == control; });
}

// The control the keyboard's ring stands around in `window`, if it shows:
// the focused one when it stands there, else the first that it fits.
inline QWidget* ringed(QWidget* window) {
    auto* ring = window->findChild<QWidget*>("studioFocusRing");
    if (!ring || !ring->isVisible()) return nullptr;
    const auto fits = [&](QWidget* control) {
        return control && control != ring && control->isVisible() && control->window() == window &&
               ring->geometry() == QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-3, -3, 3, 3);
    };
    if (fits(QApplication::focusWidget())) return QApplication::focusWidget();
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (fits(control)) return control;
    }
    return nullptr;
}

// A name for a control in a failure message.
inline std::string describe(const QWidget* widget) {
    if (!widget) return "nothing";
    QString name = widget->accessibleName();
    if (name.isEmpty()) name = widget->property("text").toString();
    if (name.isEmpty()) name = widget->objectName();
    return std::string(widget->metaObject()->className()) + " \"" + name.toStdString() + "\"";
}

// Expects the ring round `control`, which has the focus, to show along
// every side.
inline void expectWholeRing(QWidget* control) {
    const RingSides sides = focusRingSides(control);
    EXPECT_TRUE(sides.whole()) << describe(control) << ": its ring shows along " << sides.text()
                               << " of its sides, 80 % at least wanted";
}

// The stops Tab (or Shift+Tab) visits from `first` until the focus is back
// on it, at most `bound` presses, `first` first. `reached` sees each stop as
// the press brings the focus there, brought into view as the creator sees
// it; `first` last, once the walk comes back round to it (before the first
// press the keyboard has not moved the focus, and no ring is owed).
inline std::vector<QWidget*> walk(QWidget* first, bool forward, size_t bound,
                                  const std::function<void(QWidget*)>& reached = {}) {
    first->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    std::vector<QWidget*> stops{QApplication::focusWidget()};
    for (size_t press = 0; press < bound; ++press) {
        pressTab(forward);
        // What the press set going (a scroll, a relayout) done first.
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        QWidget* now = QApplication::focusWidget();
        if (now && reached) reached(now);
        if (!now || now == stops.front()) break;
        stops.push_back(now);
    }
    return stops;
}

} // namespace morvane::test

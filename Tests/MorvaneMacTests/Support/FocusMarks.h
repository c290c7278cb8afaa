#pragma once

#include "MorvaneMacTests/Support/Contrast.h"

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <string>

namespace morvane::test {

// The pixels of a control's image with the keyboard focus that stand out
// from the same control's image without it by at least `ratio` in contrast:
// its focus mark, as the creator can see it.
inline int focusMarkPixels(const QImage& focused, const QImage& unfocused, double ratio = 3.0) {
    if (focused.size() != unfocused.size()) return 0;
    int marked = 0;
    for (int y = 0; y < focused.height(); ++y) {
        for (int x = 0; x < focused.width(); ++x) {
            if (contrast(focused.pixelColor(x, y), unfocused.pixelColor(x, y)) >= ratio) ++marked;
        }
    }
    return marked;
}

// The pixels of `control`'s mark while it has the keyboard focus: the window
// around it (its mark may lie just outside it) painted with the focus and,
// the focus taken away for the moment, without it. Leaves the focus where it
// was.
inline int focusMarkPixels(QWidget* control) {
    QWidget* window = control->window();
    const QRect around = QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-4, -4, 4, 4) &
                         window->rect();
    const QImage focused = window->grab(around).toImage();
    control->clearFocus();
    QCoreApplication::processEvents();
    const QImage unfocused = window->grab(around).toImage();
    control->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    return focusMarkPixels(focused, unfocused);
}

// Presses Tab, or Shift+Tab, where the keyboard's presses go: the focused
// control, else the active window.
inline void pressTab(bool forward = true) {
    QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    if (forward) {
        QTest::keyClick(to, Qt::Key_Tab);
    } else {
        QTest::keyClick(to, Qt::Key_Backtab, Qt::ShiftModifier);
    }
}

// A name for a control in a failure message.
inline std::string describe(const QWidget* widget) {
    if (!widget) return "nothing";
    QString name = widget->accessibleName();
    if (name.isEmpty()) name = widget->property("text").toString();
    if (name.isEmpty()) name = widget->objectName();
    return std::string(widget->metaObject()->className()) + " \"" + name.toStdString() + "\"";
}

} // namespace morvane::test

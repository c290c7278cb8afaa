#include "MorvaneMac/Windows/ScreenFit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include "MorvaneMac/Windows/SteadyScrollArea.h"

#include <QScrollArea>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace morvane::ScreenFit {

namespace {

// What the window manager adds around the window; none before it has framed
// the window (and never on a desktop without one).
QMargins frameOf(const QWidget* window) {
    const QWindow* handle = window->windowHandle();
    return handle ? handle->frameMargins() : QMargins();
}

QSize outerSize(QSize size, const QMargins& frame) {
    return size + QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

void fitInside(QWidget* window, QSize preferred, QSize minimum, const QRect& area) {
    const QMargins frame = frameOf(window);
    const QSize room = (area.size() - outerSize(QSize(0, 0), frame)).expandedTo(QSize(1, 1));
    window->setMinimumSize(minimum.boundedTo(room));
    const QSize size = preferred.boundedTo(room).expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
    const QSize outer = outerSize(size, frame);
    const int x = std::max(area.left() + (area.width() - outer.width()) / 2, area.left());
    const int y = std::max(area.top() + (area.height() - outer.height()) / 2, area.top());
    window->setGeometry(QRect(QPoint(x + frame.left(), y + frame.top()), size));
}

bool insideScreen(const QWidget* window) {
    const QScreen* screen = window->screen();
    if (!screen) return true;
    const QMargins frame = frameOf(window);
    const QRect outer(window->geometry().topLeft() - QPoint(frame.left(), frame.top()), outerSize(window->size(), frame));
    return screen->availableGeometry().contains(outer);
}

// Watches one window's shows. Its size at the first show is what the window
// prefers; its minimum is the one it had when it was handed over.
class Keeper final : public QObject {
public:
    explicit Keeper(QWidget* window) : QObject(window), window_(window), minimum_(window->minimumSize()) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || fitting_) return false;
        switch (event->type()) {
        case QEvent::Show:
            if (event->spontaneous()) break;
            if (!fitted_) {
                fitted_ = true;
                fitNow(window_->size(), screenFor(window_));
            } else if (!insideScreen(window_)) {
                fitNow(window_->size(), window_->screen());
            }
            // Under a window manager the frame is known only once it has
            // framed the window; until then the fit counted none.
            watchingFrame_ = frameOf(window_).isNull();
            break;
        case QEvent::Hide:
            watchingFrame_ = false;
            break;
        default:
            // The frame shows up with none of the window's own events; the
            // fit waits until this event is done.
            if (!watchingFrame_ || frameOf(window_).isNull()) break;
            watchingFrame_ = false;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (window_->isVisible() && !insideScreen(window_)) fitNow(window_->size(), window_->screen());
                },
                Qt::QueuedConnection);
            break;
        }
        return false;
    }

private:
    void fitNow(QSize preferred, QScreen* screen) {
        if (!screen) return;
        fitting_ = true;
        fitInside(window_, preferred, minimum_, screen->availableGeometry());
        fitting_ = false;
    }

    QWidget* window_;
    QSize minimum_;
    bool fitted_ = false;
    bool fitting_ = false;
    bool watchingFrame_ = false;
};

} // namespace

QScreen* screenFor(const QWidget* window) {
    if (const QWidget* active = QApplication::activeWindow(); active && active != window && active->screen()) {
        return active->screen();
    }
    if (QScreen* own = window->screen()) return own;
    return QGuiApplication::primaryScreen();
}

void keepOnScreen(QWidget* window) { new Keeper(window); }

QPoint popupPosition(const QRect& anchor, QSize size, const QRect& area) {
    const int x = std::max(std::min(anchor.left(), area.right() + 1 - size.width()), area.left());
    int y = anchor.bottom() + 1;
    if (y + size.height() > area.bottom() + 1) {
        y = anchor.top() - size.height();
        if (y < area.top()) y = std::max(area.bottom() + 1 - size.height(), area.top());
    }
    return {x, y};
}

void placePopup(QWidget* popup, const QWidget* anchor) {
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    QScreen* screen = QGuiApplication::screenAt(at.center());
    if (!screen) screen = anchor->screen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    if (!popup->testAttribute(Qt::WA_Resized)) popup->adjustSize();
    popup->resize(popup->size().boundedTo(area.size()));
    // By its own rectangle: a popup has no frame of the window manager's.
    popup->setGeometry(QRect(popupPosition(at, popup->size(), area), popup->size()));
}

QScrollArea* scrollingPage(QWidget* page) {
    auto* scroll = new SteadyScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setWidget(page);
    return scroll;
}

} // namespace morvane::ScreenFit

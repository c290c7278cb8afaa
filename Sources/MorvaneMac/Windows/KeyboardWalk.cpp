#include "MorvaneMac/Windows/KeyboardWalk.h"

#include "MorvaneMac/Windows/StudioTheme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSplitter>
#include <QTextEdit>

#include <algorithm>

namespace morvane::KeyboardWalk {

namespace {

// Both in one row: each one's middle lies within the other's height, as for
// the buttons of a row centred on a taller one. A column beside a whole
// stack of rows (a sidebar) is not in a row with any of them.
bool sameRow(const QRect& a, const QRect& b) {
    return a.top() <= b.center().y() && b.center().y() <= a.bottom() && b.top() <= a.center().y() &&
           a.center().y() <= b.bottom();
}

// Siblings in reading order: by rows from the top, each row from the left.
std::vector<QWidget*> inReadingOrder(std::vector<QWidget*> views) {
    std::stable_sort(views.begin(), views.end(),
                     [](const QWidget* a, const QWidget* b) { return a->geometry().top() < b->geometry().top(); });
    std::vector<std::vector<QWidget*>> rows;
    for (QWidget* view : views) {
        if (!rows.empty() && sameRow(rows.back().front()->geometry(), view->geometry())) {
            rows.back().push_back(view);
        } else {
            rows.push_back({view});
        }
    }
    std::vector<QWidget*> ordered;
    for (auto& row : rows) {
        std::stable_sort(row.begin(), row.end(),
                         [](const QWidget* a, const QWidget* b) { return a->geometry().left() < b->geometry().left(); });
        ordered.insert(ordered.end(), row.begin(), row.end());
    }
    return ordered;
}

bool isStop(const QWidget* widget) {
    return widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

void collect(QWidget* parent, const QWidget* alsoAt, std::vector<QWidget*>& stops) {
    std::vector<QWidget*> children;
    for (QWidget* child : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isWindow()) continue;
        if (child->isHidden() && child != alsoAt) continue;
        children.push_back(child);
    }
    for (QWidget* child : inReadingOrder(std::move(children))) {
        if (child == alsoAt || isStop(child)) stops.push_back(child);
        // A table or list is one stop; what it holds is reached with the
        // arrow keys.
        if (qobject_cast<QAbstractItemView*>(child)) continue;
        collect(child, alsoAt, stops);
    }
}

// Where `focus` stands among `stops`: itself, or the stop that holds it.
std::ptrdiff_t indexOf(const std::vector<QWidget*>& stops, const QWidget* focus) {
    for (const QWidget* at = focus; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
        const auto found = std::find(stops.begin(), stops.end(), at);
        if (found != stops.end()) return found - stops.begin();
    }
    return -1;
}

// The first stop of `list` after (or before) the one at `index`, going round,
// the one at `index` itself last and never `skip`; from outside the list
// (`index` below 0) the first (or last) stop. Null when there is none.
QWidget* stopAfter(const std::vector<QWidget*>& list, std::ptrdiff_t index, bool forward,
                   const QWidget* skip = nullptr) {
    const auto count = static_cast<std::ptrdiff_t>(list.size());
    if (index < 0) index = forward ? -1 : count;
    for (std::ptrdiff_t step = 1; step <= count; ++step) {
        QWidget* next = list[static_cast<size_t>(((index + (forward ? step : -step)) % count + count) % count)];
        if (next != skip && isStop(next)) return next;
    }
    return nullptr;
}

// Hands the focus from `leaving`, which can no longer hold it, to the next
// stop after it, scrolling nothing.
void moveOn(QWidget* leaving) {
    const std::vector<QWidget*> list = stops(leaving->window(), leaving);
    const std::ptrdiff_t index = indexOf(list, leaving);
    if (QWidget* next = index >= 0 ? stopAfter(list, index, true, leaving) : nullptr) {
        next->setFocus(Qt::OtherFocusReason);
    } else {
        leaving->clearFocus();
    }
}

// Brings `widget` into view in every scroll area that holds it, the inner
// ones first, so that the outer ones see where it has come to.
void bringIntoView(QWidget* widget) {
    for (QWidget* up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(widget, 0, 0);
    }
}

// The keyboard's mark: a teal ring just outside the focused control, over
// whatever it stands on. A control's own focus look depends on its style
// (none on a teal button, a tinted button or a table without a current
// cell); the ring reads the same on every one. It follows the control as it
// moves, and goes with it.
class FocusRing final : public QWidget {
public:
    static constexpr int margin = 3;

    FocusRing() {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("studioFocusRing"));
        hide();
    }

    void follow(QWidget* control) {
        if (control == control_) {
            place();
            return;
        }
        if (control_) control_->removeEventFilter(this);
        control_ = control;
        if (!control) {
            hide();
            return;
        }
        control->installEventFilter(this);
        place();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != control_.data()) return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            place();
            break;
        default:
            break;
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(StudioTheme::teal(), 2));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (control_ && control_->property("studioDisc").toBool()) {
            painter.drawEllipse(ring);
        } else {
            painter.drawRoundedRect(ring, 5, 5);
        }
    }

private:
    void place() {
        QWidget* parent = control_ ? control_->parentWidget() : nullptr;
        // A splitter would take the ring for a pane of its own.
        if (!parent || control_->isWindow() || control_->isHidden() || qobject_cast<QSplitter*>(parent)) {
            hide();
            return;
        }
        if (parentWidget() != parent) setParent(parent);
        setGeometry(control_->geometry().adjusted(-margin, -margin, margin, margin));
        raise();
        show();
    }

    QPointer<QWidget> control_;
};

class Walker final : public QObject {
public:
    using QObject::QObject;

    static Walker* of(const QApplication& application) {
        return application.findChild<Walker*>(name(), Qt::FindDirectChildrenOnly);
    }
    static QString name() { return QStringLiteral("studioKeyboardWalk"); }

    // The control whose focus rests nowhere until it is enabled again.
    QPointer<QWidget> parked;

    // Rings the control that has the focus, once the keyboard has moved the
    // focus in its window.
    void focusChanged(QWidget* now) {
        const bool ringed = now && !now->isWindow() && (now->focusPolicy() & Qt::TabFocus) &&
                            now->window()->testAttribute(Qt::WA_KeyboardFocusChange) &&
                            now->window()->windowType() != Qt::Popup;
        if (!ringed) {
            if (ring_) ring_->follow(nullptr);
            return;
        }
        if (!ring_) ring_ = new FocusRing;
        ring_->follow(now);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto* widget = qobject_cast<QWidget*>(watched)) adopt(widget);
            return false;
        case QEvent::KeyPress:
            return keyPressed(watched, static_cast<QKeyEvent*>(event));
        case QEvent::FocusIn:
            // The creator has put the focus somewhere: it stays there.
            if (parked && watched != parked.data() && watched->isWidgetType()) parked = nullptr;
            return false;
        case QEvent::EnabledChange:
            if (parked && watched == parked.data() && parked->isEnabled()) giveBack();
            return false;
        case QEvent::Hide:
            // Disabled, then hidden ("Cancel loading" once it has acted):
            // it will not come back to take the focus, so the focus goes on.
            if (parked && watched == parked.data()) {
                QWidget* gone = parked;
                parked = nullptr;
                if (!gone->window()->focusWidget()) moveOn(gone);
            }
            return false;
        default:
            return false;
        }
    }

private:
    static void adopt(QWidget* widget) {
        if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
            view->setTabKeyNavigation(false);
        } else if (qobject_cast<QScrollArea*>(widget)) {
            widget->setFocusPolicy(Qt::NoFocus);
        } else if (auto* edit = qobject_cast<QPlainTextEdit*>(widget)) {
            edit->setTabChangesFocus(true);
        } else if (auto* edit = qobject_cast<QTextEdit*>(widget)) {
            edit->setTabChangesFocus(true);
        }
    }

    bool keyPressed(QObject* watched, QKeyEvent* key) {
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        bool forward = true;
        if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier))) {
            forward = false;
        } else if (key->key() != Qt::Key_Tab) {
            return false;
        }
        auto* receiver = qobject_cast<QWidget*>(watched);
        if (!receiver) return false;
        QWidget* window = receiver->window();
        // Popups (a combo box's list, a menu) keep Qt's own keys.
        if (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) return false;
        QWidget* focus = QApplication::focusWidget();
        // The key reaches the filter again on its way up to the parents.
        if (focus ? receiver != focus : receiver != window) return false;
        const QWidget* from = focus ? focus : (parked && parked->window() == window ? parked.data() : nullptr);
        const std::vector<QWidget*> list = stops(window, from);
        QWidget* target = stopAfter(list, indexOf(list, from), forward);
        if (!target) return false;
        parked = nullptr;
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        target->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        bringIntoView(target);
        return true;
    }

    void giveBack() {
        QPointer<QWidget> control = parked;
        parked = nullptr;
        if (!control->isVisible() || !(control->focusPolicy() & Qt::TabFocus)) return;
        if (control->window()->focusWidget()) return;
        control->setFocus(Qt::OtherFocusReason);
    }

    // A child of the ringed control's parent, which deletes it with itself.
    QPointer<FocusRing> ring_;
};

} // namespace

void follow(QApplication& application) {
    if (Walker::of(application)) return;
    auto* walker = new Walker(&application);
    walker->setObjectName(Walker::name());
    application.installEventFilter(walker);
    QObject::connect(&application, &QApplication::focusChanged, walker,
                     [walker](QWidget*, QWidget* now) { walker->focusChanged(now); });
}

std::vector<QWidget*> stops(QWidget* window, const QWidget* alsoAt) {
    std::vector<QWidget*> found;
    if (window) collect(window, alsoAt, found);
    return found;
}

bool handOn(QWidget* leaving) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    Walker* walker = application ? Walker::of(*application) : nullptr;
    if (!walker || !leaving) return false;
    if (leaving->isVisible()) {
        // Disabled: the focus rests until the control is enabled again.
        walker->parked = leaving;
        leaving->clearFocus();
        return true;
    }
    moveOn(leaving);
    return true;
}

} // namespace morvane::KeyboardWalk

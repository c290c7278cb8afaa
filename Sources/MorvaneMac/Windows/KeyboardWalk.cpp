#include "MorvaneMac/Windows/KeyboardWalk.h"

#include "MorvaneMac/Windows/StudioTheme.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QTableView>
#include <QTextEdit>

#include <algorithm>
#include <map>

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
        // What a hidden control holds went with it.
        if (child == alsoAt && child->isHidden()) continue;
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

// Brings `widget` into view in every scroll area that holds it, the inner
// ones first, so that the outer ones see where it has come to, with
// `margin` to spare around it where the content allows. (Qt's own
// ensureWidgetVisible leaves a control that is in view where it is, however
// close to the edge.)
void bringIntoView(QWidget* widget, int margin) {
    for (QWidget* up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        if (!area || !area->widget() || !area->widget()->isAncestorOf(widget)) continue;
        const QRect at(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
        // The top left last: it wins where the control is larger than the view.
        area->ensureVisible(at.right(), at.bottom(), margin, margin);
        area->ensureVisible(at.left(), at.top(), margin, margin);
    }
}

// The keyboard's mark: a teal ring just outside the focused control, over
// whatever it stands on. A control's own focus look depends on its style
// (none on a teal button, a tinted button or a table without a current
// cell); the ring reads the same on every one. It lies on the window itself,
// above every other control, so that no row or box around the control cuts
// it; only a scroll area that the control itself is scrolled out of clips
// it. It follows the control, and every box around it, as they move.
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
        for (const QPointer<QWidget>& watched : watched_) {
            if (watched) watched->removeEventFilter(this);
        }
        watched_.clear();
        control_ = control;
        if (!control) {
            hide();
            return;
        }
        for (QWidget* at = control; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
            at->installEventFilter(this);
            watched_.emplace_back(at);
        }
        place();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            place();
            break;
        case QEvent::ParentChange:
            // A new line of boxes around the control.
            follow(std::exchange(control_, nullptr));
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
        QWidget* window = control_ ? control_->window() : nullptr;
        if (!window || control_ == window || !control_->isVisible()) {
            hide();
            return;
        }
        if (parentWidget() != window) setParent(window);
        const QRect around =
            QRect(control_->mapTo(window, QPoint(0, 0)), control_->size()).adjusted(-margin, -margin, margin, margin);
        // What the scroll areas around the control show of it, and of the
        // ring just outside it.
        QRect shown = around;
        for (QWidget* up = control_->parentWidget(); up && up != window; up = up->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget());
            if (!area || area->viewport() != up) continue;
            shown &= QRect(up->mapTo(window, QPoint(0, 0)), up->size()).adjusted(-margin, -margin, margin, margin);
        }
        if (shown.isEmpty()) {
            hide();
            return;
        }
        setGeometry(around);
        if (shown == around) {
            clearMask();
        } else {
            setMask(QRegion(shown.translated(-around.topLeft())));
        }
        raise();
        show();
        update();
    }

    QPointer<QWidget> control_;
    // The control and every box around it, up to its window.
    std::vector<QPointer<QWidget>> watched_;
};

// Qt's own popups (a menu, a picker's list, a completion list) and tooltips
// keep Qt's keys and marks; a popover of ours is walked as a window.
bool isPopup(const QWidget* window) {
    if (window->windowType() == Qt::ToolTip) return true;
    return window->windowType() == Qt::Popup &&
           (qobject_cast<const QMenu*>(window) || qobject_cast<const QAbstractItemView*>(window) ||
            window->inherits("QComboBoxPrivateContainer"));
}

class Walker final : public QObject {
public:
    using QObject::QObject;
    // A ring that never found a window to lie on has no parent to go with.
    ~Walker() override {
        if (ring_ && !ring_->parentWidget()) delete ring_.data();
    }

    static Walker* of(const QApplication& application) {
        return application.findChild<Walker*>(name(), Qt::FindDirectChildrenOnly);
    }
    static QString name() { return QStringLiteral("studioKeyboardWalk"); }

    // `control` has lost the focus because it was disabled: it rests nowhere
    // until the control is enabled again, unless its window's work ends
    // without it (see `showBusy`).
    void park(QWidget* control) {
        const QScopedValueRollback moving(moving_, true);
        parked_ = control;
        if (QWidget* focus = control->window()->focusWidget(); focus && focus != control) focus->clearFocus();
        control->clearFocus();
    }

    static constexpr const char* busyName = "studioKeyboardBusy";

    // The work of `box` has ended: a control in it that the work left
    // disabled is so for good, once the window has set its controls, unless
    // other work around it still goes on.
    void workEnded(QWidget* box) {
        QMetaObject::invokeMethod(
            this,
            [this, box = QPointer<QWidget>(box)] {
                if (!box) return;
                if (box->isWindow()) openingEnded(box);
                if (!parked_ || parked_->isEnabled()) return;
                if (box != parked_.data() && !box->isAncestorOf(parked_)) return;
                for (QWidget* at = parked_; at; at = at->isWindow() ? nullptr : at->parentWidget()) {
                    if (at->property(busyName).toBool()) return;
                }
                moveOn(parked_);
            },
            Qt::QueuedConnection);
    }

    // Hands the focus from `leaving`, which can no longer hold it, to the
    // next stop after it, scrolling nothing.
    void moveOn(QWidget* leaving) {
        if (leaving == parked_) parked_ = nullptr;
        const std::vector<QWidget*> list = stops(leaving->window(), leaving);
        const std::ptrdiff_t index = indexOf(list, leaving);
        const QScopedValueRollback moving(moving_, true);
        if (QWidget* next = index >= 0 ? stopAfter(list, index, true, leaving) : nullptr) {
            focusOn(next);
        } else if (QWidget* focus = leaving->window()->focusWidget();
                   focus && (focus == leaving || leaving->isAncestorOf(focus))) {
            focus->clearFocus();
        }
    }

    // Takes the focus from `leaving`, which Qt is handing on because it was
    // disabled or hidden: a disabled control keeps its place, a hidden one
    // hands the focus to the next stop in reading order.
    void leave(QWidget* leaving) {
        if (leaving->isVisible()) {
            park(leaving);
        } else {
            moveOn(leaving);
        }
    }

    void focusChanged(QWidget* old, QWidget* now) {
        if (!moving_ && old && old != now && handOnFor(old, now)) {
            // The walk may have left the focus where Qt had put it: the ring
            // goes there all the same.
            ring(QApplication::focusWidget());
            return;
        }
        if (now && keyboardLast_ && !isPopup(now->window())) now->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        ring(now);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Polish:
            if (auto* widget = qobject_cast<QWidget*>(watched)) adopt(widget);
            return false;
        case QEvent::KeyPress:
            keyboardLast_ = true;
            if (auto* widget = qobject_cast<QWidget*>(watched)) forgetOpening(widget->window());
            return keyPressed(watched, static_cast<QKeyEvent*>(event));
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                forgetOpening(widget->window());
                clicked(widget->window());
            }
            return false;
        case QEvent::FocusIn:
            if (parked_ && watched != parked_.data() && watched->isWidgetType()) {
                // A window made active with no focus (after an alert its
                // work showed) is given its first control by Qt: not the
                // creator's choice, so the focus goes on resting for its
                // control. Anywhere else the creator has put it, it stays.
                if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason &&
                    static_cast<QWidget*>(watched)->window() == parked_->window()) {
                    QMetaObject::invokeMethod(this, [this] { restAgain(); }, Qt::QueuedConnection);
                } else {
                    parked_ = nullptr;
                }
            }
            return false;
        case QEvent::EnabledChange:
            if (auto* widget = qobject_cast<QWidget*>(watched)) enabledChanged(widget);
            return false;
        case QEvent::Show:
            // Not a window the window system brings back (from minimised).
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && widget->isWindow() && !event->spontaneous()) {
                opened(widget);
            }
            return false;
        case QEvent::Hide:
            if (auto* widget = qobject_cast<QWidget*>(watched); widget && !event->spontaneous()) hidden(widget);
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

    // Hands the focus to `control` and brings it into view as Tab does, now
    // and again once the relayouts that the change of focus set going (a
    // section shown, a button hidden) have moved it.
    void focusOn(QWidget* control, Qt::FocusReason reason = Qt::OtherFocusReason) {
        control->setFocus(reason);
        inView(control);
    }

    void inView(QWidget* control) {
        bringIntoView(control, FocusRing::margin + 1);
        QMetaObject::invokeMethod(
            this,
            [control = QPointer<QWidget>(control)] {
                if (control && control->window()->focusWidget() == control) {
                    bringIntoView(control, FocusRing::margin + 1);
                }
            },
            Qt::QueuedConnection);
    }

    // Shows the ring on `focus` while the keyboard last moved the focus in
    // its window. The menu bar marks its own title instead.
    void ring(QWidget* focus) {
        const bool ringed = focus && !focus->isWindow() && (focus->focusPolicy() & Qt::TabFocus) &&
                            !isPopup(focus->window()) && !qobject_cast<QMenuBar*>(focus) &&
                            focus->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        if (!ringed) {
            if (ring_) ring_->follow(nullptr);
            return;
        }
        if (!ring_) ring_ = new FocusRing;
        ring_->follow(focus);
    }

    // A click moves the focus without a ring, and takes the ring away even
    // where it lands on a control that takes no focus.
    void clicked(QWidget* window) {
        keyboardLast_ = false;
        if (isPopup(window) || !window->testAttribute(Qt::WA_KeyboardFocusChange)) return;
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        if (QWidget* focus = window->focusWidget()) focus->update();
        ring(QApplication::focusWidget());
    }

    // Qt hands the focus of a control that is disabled or hidden to the next
    // one in the order the controls were made, or to none. True when the
    // walk took over (`leave`).
    bool handOnFor(QWidget* old, QWidget* now) {
        QWidget* window = old->window();
        if (isPopup(window) || !window->isVisible() || (now && now->window() != window)) return false;
        if (old->isVisible() && old->isEnabled()) return false;
        leave(old);
        return true;
    }

    void enabledChanged(QWidget* widget) {
        if (parked_ && widget == parked_.data() && parked_->isEnabled()) giveBack();
    }

    // Qt gave the focus away while it rested for `parked_`: it takes it
    // back, or rests again.
    void restAgain() {
        if (!parked_) return;
        if (parked_->isEnabled()) {
            giveBack(true);
        } else {
            park(parked_);
        }
    }

    // Unless something has taken the focus meanwhile, or `overQt`: what
    // holds it is only Qt's pick.
    void giveBack(bool overQt = false) {
        QPointer<QWidget> control = parked_;
        parked_ = nullptr;
        if (!control->isVisible() || !(control->focusPolicy() & Qt::TabFocus)) return;
        if (!overQt && control->window()->focusWidget()) return;
        focusOn(control);
    }

    // A window that opens notes the control it was opened from, and takes
    // the focus to its first stop unless it was given one.
    void opened(QWidget* window) {
        if (window->windowType() == Qt::ToolTip) return;
        QWidget* from = QApplication::focusWidget();
        if (!from && parked_) from = parked_;
        if (from && from->window() != window) openers_[window] = from;
        if (keyboardLast_ && !isPopup(window)) window->setAttribute(Qt::WA_KeyboardFocusChange);
        if (isPopup(window) || window->focusWidget()) return;
        opening_.emplace_back(window);
        if (QWidget* first = stopAfter(stops(window), -1, true)) focusOn(first);
    }

    // The work of a window that opened on the walk's first stop has ended,
    // and none goes on: the first stops that work disabled while it ran (a
    // package opening) may have sent the focus further on, so it goes to
    // the first stop in reading order, unless the creator has pressed a key
    // or a button in the window meanwhile.
    void openingEnded(QWidget* window) {
        if (window->property(busyName).toBool() || !forgetOpening(window)) return;
        QWidget* first = stopAfter(stops(window), -1, true);
        if (!first || window->focusWidget() == first) return;
        const QScopedValueRollback moving(moving_, true);
        parked_ = nullptr;
        focusOn(first);
    }

    // Whether `window` was still waiting for its first work to end.
    bool forgetOpening(QWidget* window) {
        const auto before = opening_.size();
        std::erase_if(opening_, [window](const QPointer<QWidget>& at) { return !at || at == window; });
        return opening_.size() < before;
    }

    void hidden(QWidget* widget) {
        if (widget->isWindow()) {
            closed(widget);
            return;
        }
        // Disabled, then hidden ("Cancel loading" once it has acted): it
        // will not come back to take the focus, so the focus goes on.
        if (parked_ && widget == parked_.data()) {
            QWidget* gone = parked_;
            parked_ = nullptr;
            if (!gone->window()->focusWidget()) moveOn(gone);
            return;
        }
        // Qt would hand the focus on in the order the controls were made.
        QWidget* focus = QApplication::focusWidget();
        if (focus && focus->window() == widget->window() && (focus == widget || widget->isAncestorOf(focus)) &&
            widget->window()->isVisible()) {
            moveOn(widget);
        }
    }

    // The focus goes back to the control the window was opened from, if it
    // can still take it; a disabled one keeps its place; a hidden one hands
    // on to the next stop after it.
    void closed(QWidget* window) {
        forgetOpening(window);
        const auto found = openers_.find(window);
        if (found == openers_.end()) return;
        const QPointer<QWidget> from = found->second;
        openers_.erase(found);
        if (!from || !from->window()->isVisible()) return;
        // Unless the creator has already gone on to another window.
        QWidget* focus = QApplication::focusWidget();
        if (focus == from || (focus && focus->window() != window && focus->window() != from->window())) return;
        const QScopedValueRollback moving(moving_, true);
        if (!from->isVisible()) {
            moveOn(from);
        } else if (!from->isEnabled()) {
            park(from);
        } else if (from->focusPolicy() & Qt::TabFocus) {
            focusOn(from);
        }
    }

    bool keyPressed(QObject* watched, QKeyEvent* key) {
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        auto* receiver = qobject_cast<QWidget*>(watched);
        if (!receiver) return false;
        QWidget* window = receiver->window();
        if (isPopup(window)) return false;
        QWidget* focus = QApplication::focusWidget();
        // The key reaches the filter again on its way up to the parents.
        if (focus ? receiver != focus : receiver != window) return false;
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return tab(window, focus, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A button takes Enter as it takes Space; a text field leaves it
            // to its dialog's default button.
            if (auto* button = qobject_cast<QAbstractButton*>(focus); button && button->isEnabled()) {
                if (!key->isAutoRepeat()) button->click();
                return true;
            }
            return false;
        case Qt::Key_Home:
        case Qt::Key_End:
            return toEnd(qobject_cast<QTableView*>(focus), key->key() == Qt::Key_End);
        default:
            return false;
        }
    }

    bool tab(QWidget* window, QWidget* focus, bool forward) {
        const QWidget* from = focus ? focus : (parked_ && parked_->window() == window ? parked_.data() : nullptr);
        const std::vector<QWidget*> list = stops(window, from);
        QWidget* target = stopAfter(list, indexOf(list, from), forward);
        if (!target) return false;
        parked_ = nullptr;
        window->setAttribute(Qt::WA_KeyboardFocusChange);
        // With its ring.
        focusOn(target, forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        // A table reached with no row chosen chooses its current one, so
        // that what acts on the chosen row can act.
        if (auto* view = qobject_cast<QAbstractItemView*>(target);
            view && view->selectionModel() && !view->selectionModel()->hasSelection()) {
            if (view->currentIndex().flags() & Qt::ItemIsSelectable) {
                view->setCurrentIndex(view->currentIndex());
            } else {
                toEnd(qobject_cast<QTableView*>(view), false);
            }
        }
        // Also when the focus stays where it was (the one stop of an alert).
        ring(QApplication::focusWidget());
        return true;
    }

    // Home and End go to the first and last line of a table, and bring its
    // top (with the title rows above the first line) or its end into view.
    static bool toEnd(QTableView* table, bool last) {
        if (!table || !table->model()) return false;
        const int rows = table->model()->rowCount(table->rootIndex());
        for (int step = 0; step < rows; ++step) {
            const int row = last ? rows - 1 - step : step;
            const int column = std::max(table->currentIndex().column(), 0);
            const QModelIndex index = table->model()->index(row, column, table->rootIndex());
            // A title row that cannot be chosen is no line.
            if (table->isRowHidden(row) || !(index.flags() & Qt::ItemIsSelectable)) continue;
            table->setCurrentIndex(index);
            if (last) {
                table->scrollToBottom();
            } else {
                table->scrollToTop();
            }
            table->scrollTo(index);
            return true;
        }
        return true;
    }

    QPointer<QWidget> parked_;
    // The walk is moving the focus itself.
    bool moving_ = false;
    // The last key or button press came from the keyboard.
    bool keyboardLast_ = false;
    std::map<QWidget*, QPointer<QWidget>> openers_;
    // Windows that opened on the walk's first stop and whose first work has
    // not ended.
    std::vector<QPointer<QWidget>> opening_;
    // A child of the ringed control's window, which deletes it with itself.
    QPointer<FocusRing> ring_;
};

} // namespace

void follow(QApplication& application) {
    if (Walker::of(application)) return;
    auto* walker = new Walker(&application);
    walker->setObjectName(Walker::name());
    application.installEventFilter(walker);
    QObject::connect(&application, &QApplication::focusChanged, walker,
                     [walker](QWidget* old, QWidget* now) { walker->focusChanged(old, now); });
}

std::vector<QWidget*> stops(QWidget* window, const QWidget* alsoAt) {
    std::vector<QWidget*> found;
    if (window) collect(window, alsoAt, found);
    return found;
}

void showBusy(QWidget* box, bool busy) {
    if (box->property(Walker::busyName).toBool() == busy) return;
    box->setProperty(Walker::busyName, busy);
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (Walker* walker = application ? Walker::of(*application) : nullptr; walker && !busy) walker->workEnded(box);
}

bool handOn(QWidget* leaving) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    Walker* walker = application ? Walker::of(*application) : nullptr;
    if (!walker || !leaving) return false;
    walker->leave(leaving);
    return true;
}

} // namespace morvane::KeyboardWalk

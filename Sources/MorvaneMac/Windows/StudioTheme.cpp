#include "MorvaneMac/Windows/StudioTheme.h"

#include "MorvaneMac/Windows/QtText.h"
#include "MorvaneMac/Windows/ScreenFit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QIconEngine>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QPushButton>
#include <QResizeEvent>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane {

namespace StudioTheme {

QColor ink() { return QColor::fromRgbF(0.063f, 0.102f, 0.196f); }
QColor muted() { return QColor::fromRgbF(0.337f, 0.424f, 0.549f); }
QColor teal() { return QColor::fromRgbF(0.0f, 0.494f, 0.596f); }
QColor ice() { return QColor::fromRgbF(0.95f, 0.975f, 0.99f); }
QColor line() { return QColor::fromRgbF(0.89f, 0.92f, 0.945f); }
QColor selection() { return QColor::fromRgbF(0.9f, 0.96f, 0.98f); }
QColor tealText() { return QColor(0x00, 0x6B, 0x80); }
QColor selectedText() { return QColor(Qt::white); }
QColor disabledText() { return QColor(0x8E, 0x9A, 0xAC); }
QColor disabledFill() { return QColor(0xEE, 0xF1, 0xF4); }
QColor warning() { return QColor(0xB3, 0x47, 0x00); }

void addDisabledForms(QPalette& palette) {
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
        palette.setColor(QPalette::Disabled, role, disabledText());
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, disabledFill());
    // Sliders fill their groove, and checked boxes their mark, with the
    // highlight: disabled, neither may stay teal.
    palette.setColor(QPalette::Disabled, QPalette::Highlight, disabledText());
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledFill());
}

namespace {

// Qt itself shows the arrow over a disabled widget, but a button's own cursor
// would still say it can be clicked to anyone asking; so the cursor is set
// and unset with the enabled state.
class ButtonCursors : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::Polish && type != QEvent::EnabledChange) return false;
        if (!qobject_cast<QPushButton*>(watched) && !qobject_cast<QToolButton*>(watched)) return false;
        auto* button = static_cast<QWidget*>(watched);
        if (button->isEnabled()) {
            button->setCursor(Qt::PointingHandCursor);
        } else {
            button->unsetCursor();
        }
        return false;
    }
};

} // namespace

void followButtonCursors(QApplication& application) {
    const QString name = QStringLiteral("studioButtonCursors");
    if (application.findChild<QObject*>(name, Qt::FindDirectChildrenOnly)) return;
    auto* cursors = new ButtonCursors(&application);
    cursors->setObjectName(name);
    application.installEventFilter(cursors);
}

namespace {

// A symbol drawn as it is, but in the disabled text colour while its button
// is disabled: the style's own disabled form of a dark symbol stays dark.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QIcon drawing, QColor tint, QColor disabledTint)
        : drawing_(std::move(drawing)), tint_(std::move(tint)), disabledTint_(std::move(disabledTint)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State state) override {
        return drawing_.actualSize(size, QIcon::Normal, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        // The drawing's own form in every mode: the style's active and
        // selected forms would darken a white symbol.
        QPixmap image = drawing_.pixmap(size, scale, QIcon::Normal, state);
        const QColor colour = mode == QIcon::Disabled ? disabledTint_ : tint_;
        if (colour.isValid() && !image.isNull()) {
            QPainter tint(&image);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), colour);
        }
        return image;
    }
    QIconEngine* clone() const override { return new SymbolEngine(drawing_, tint_, disabledTint_); }

private:
    QIcon drawing_;
    // Invalid: the drawing's own colour.
    QColor tint_;
    QColor disabledTint_;
};

} // namespace

QIcon symbol(const QString& name, const QColor& tint, const QColor& disabledTint) {
    const QString path = ":/morvane/symbols/" + name + ".svg";
    if (name.isEmpty() || !QFile::exists(path)) return {};
    return QIcon(new SymbolEngine(QIcon(path), tint, disabledTint.isValid() ? disabledTint : disabledText()));
}

QColor symbolColour(bool primary) { return primary ? QColor(Qt::white) : ink(); }

void setSymbol(QAbstractButton* button, const QString& name) {
    const QColor colour = symbolColour(button->property("studioPrimary").toBool());
    button->setProperty("studioSymbol", name);
    button->setIcon(symbol(name, colour, button->property("studioDisc").toBool() ? colour : QColor()));
}

QLabel* label(const QString& text, int size, QFont::Weight weight) {
    auto* label = new QLabel(text);
    styleLabel(label, size, weight);
    return label;
}

void styleLabel(QLabel* label, int size, QFont::Weight weight) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink());
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void button(QAbstractButton* button, const QString& symbolName, bool primary) {
    QFont font = QApplication::font();
    font.setPixelSize(14);
    font.setWeight(primary ? QFont::DemiBold : QFont::Normal);
    button->setFont(font);
    button->setMinimumHeight(32);
    const QString foreground = primary ? QStringLiteral("#ffffff") : ink().name();
    if (primary) {
        // A style sheet is the one way to give a Fusion push button its own
        // bezel colour.
        // Disabled, it keeps its shape but loses the teal, like a disabled
        // ordinary button.
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %1; "
                                             "border-radius: 6px; padding: 4px 14px; }"
                                             "QPushButton:disabled { background-color: %3; color: %4; "
                                             "border-color: %5; }")
                                  .arg(teal().name(), foreground, disabledFill().name(), disabledText().name(),
                                       line().name()));
    } else {
        // The disabled text stays the application palette's.
        QPalette palette = button->palette();
        palette.setColor(QPalette::Active, QPalette::ButtonText, ink());
        palette.setColor(QPalette::Inactive, QPalette::ButtonText, ink());
        button->setPalette(palette);
    }
    button->setProperty("studioPrimary", primary);
    button->setProperty("studioSymbol", symbolName);
    const QIcon icon = symbol(symbolName, symbolColour(primary));
    if (!icon.isNull()) button->setIcon(icon);
    QSizePolicy policy = button->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Minimum);
    button->setSizePolicy(policy);
}

void disc(QAbstractButton* button, int diameter) {
    button->setProperty("studioDisc", true);
    button->setFixedSize(diameter, diameter);
    // The style sheet rounds the fill only under a border of its own.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid %1; "
                                         "border-radius: %3px; padding: 0px; }"
                                         "QPushButton:pressed { background-color: %2; border-color: %2; }")
                              .arg(teal().name(), teal().darker(125).name())
                              .arg(diameter / 2));
    const QString name = button->property("studioSymbol").toString();
    if (!name.isEmpty()) setSymbol(button, name);
}

void stepsInSeconds(QAbstractSlider* slider) {
    slider->setSingleStep(1'000);
    slider->setPageStep(10'000);
}

QWidget* surface(QWidget* view) {
    auto* panel = new QWidget;
    panel->setAutoFillBackground(true);
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, ice());
    panel->setPalette(palette);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->addWidget(view);
    return panel;
}

// ---------------------------------------------------------------------------
// Scroll bars and focus frames

// Fusion draws a scroll bar's handle lighter than its track: on these light
// windows the track then reads as the handle. The track is a pale grey strip;
// the handle a slate grey that darkens when hovered and more when dragged.
QColor scrollTrack() { return QColor(0xEE, 0xF1, 0xF4); }
QColor scrollHandle() { return QColor(0x6F, 0x7C, 0x90); }
QColor scrollHandleHovered() { return muted(); }
QColor scrollHandlePressed() { return QColor(0x3D, 0x4B, 0x60); }

namespace {

// What a slider's own drawing is given; QSlider keeps its own maker to itself.
QStyleOptionSlider sliderOption(const QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.subControls = QStyle::SC_None;
    option.activeSubControls = QStyle::SC_None;
    option.orientation = slider->orientation();
    option.maximum = slider->maximum();
    option.minimum = slider->minimum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    option.upsideDown = slider->orientation() == Qt::Horizontal
                            ? slider->invertedAppearance() != (slider->layoutDirection() == Qt::RightToLeft)
                            : !slider->invertedAppearance();
    option.direction = Qt::LeftToRight;
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    if (slider->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    return option;
}

// Every slider as the creator expects one: a press on the groove puts the
// handle under the pointer, and QSlider, finding its handle there, goes on as
// with any press on it (a drag, and the value set when let go, since our
// sliders do not track) instead of paging towards the pointer. The wheel is
// left to whatever scrolls around the slider: a column scrolled with the
// wheel must not seek the preview it passes over.
class SliderPointer final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* slider = qobject_cast<QSlider*>(watched);
        if (!slider) return false;
        if (event->type() == QEvent::Wheel) {
            // Ignored but taken, so Qt offers it to the slider's parents.
            event->ignore();
            return true;
        }
        if (event->type() != QEvent::MouseButtonPress) return false;
        const auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() != Qt::LeftButton || !slider->isEnabled() || slider->maximum() <= slider->minimum()) {
            return false;
        }
        const QStyleOptionSlider option = sliderOption(slider);
        QStyle* style = slider->style();
        const QRect handle = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
        const QPoint at = press->position().toPoint();
        if (handle.contains(at)) return false;
        const QRect groove = style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
        const bool horizontal = slider->orientation() == Qt::Horizontal;
        const int length = horizontal ? handle.width() : handle.height();
        const int start = horizontal ? groove.x() : groove.y();
        const int span = (horizontal ? groove.right() : groove.bottom()) - length + 1 - start;
        const int centre = (horizontal ? at.x() : at.y()) - length / 2;
        slider->setSliderPosition(QStyle::sliderValueFromPosition(slider->minimum(), slider->maximum(),
                                                                  centre - start, span, option.upsideDown));
        return false;
    }
};

class StudioStyle final : public QProxyStyle {
public:
    StudioStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), sliders_(new SliderPointer(this)) {}

    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        if (qobject_cast<QSlider*>(widget)) widget->installEventFilter(sliders_);
    }
    void unpolish(QWidget* widget) override {
        if (qobject_cast<QSlider*>(widget)) widget->removeEventFilter(sliders_);
        QProxyStyle::unpolish(widget);
    }
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control == CC_Slider && bar && !(bar->state & State_Enabled)) {
            drawDisabledSlider(bar, painter, widget);
            return;
        }
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        painter->save();
        painter->fillRect(bar->rect, scrollTrack());
        // The arrow buttons stay Fusion's own.
        QStyleOptionSlider arrows(*bar);
        arrows.subControls &= (SC_ScrollBarSubLine | SC_ScrollBarAddLine);
        if (arrows.subControls != SC_None) QProxyStyle::drawComplexControl(control, &arrows, painter, widget);
        // With nothing to scroll there is no handle to show.
        if ((bar->subControls & SC_ScrollBarSlider) && bar->maximum > bar->minimum) {
            const bool onHandle = bar->activeSubControls & SC_ScrollBarSlider;
            QColor fill = scrollHandle();
            if (!(bar->state & State_Enabled)) {
                fill = disabledText();
            } else if (onHandle && (bar->state & State_Sunken)) {
                fill = scrollHandlePressed();
            } else if (onHandle && (bar->state & State_MouseOver)) {
                fill = scrollHandleHovered();
            }
            const QRect slider = proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
            // A rounded bar a little narrower than the track, so the track
            // shows around it.
            const QRectF handle = bar->orientation == Qt::Horizontal ? QRectF(slider).adjusted(1, 2, -1, -2)
                                                                      : QRectF(slider).adjusted(2, 1, -2, -1);
            const qreal radius = std::min({handle.width(), handle.height(), 10.0}) / 2;
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(fill);
            painter->drawRoundedRect(handle, radius, radius);
        }
        painter->restore();
    }

    // Fusion draws a disabled slider nearly as an enabled one; here its groove
    // and handle are the flat disabled fill of a button, outlined in the
    // disabled text colour, as a disabled button beside it is drawn. Both come
    // from the slider's palette: the theme's (addDisabledForms), or those of a
    // dark bar that has its own.
    void drawDisabledSlider(const QStyleOptionSlider* slider, QPainter* painter, const QWidget* widget) const {
        const QColor fill = slider->palette.color(QPalette::Disabled, QPalette::Button);
        const QColor outline = slider->palette.color(QPalette::Disabled, QPalette::ButtonText);
        const QRect groove = proxy()->subControlRect(CC_Slider, slider, SC_SliderGroove, widget);
        const QRect handle = proxy()->subControlRect(CC_Slider, slider, SC_SliderHandle, widget);
        const bool horizontal = slider->orientation == Qt::Horizontal;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (slider->subControls & SC_SliderGroove) {
            const int thickness = 6;
            const QRectF track = horizontal ? QRectF(groove.x() + 0.5, groove.center().y() - thickness / 2.0 + 0.5,
                                                     groove.width() - 1, thickness - 1)
                                            : QRectF(groove.center().x() - thickness / 2.0 + 0.5, groove.y() + 0.5,
                                                     thickness - 1, groove.height() - 1);
            painter->setPen(outline);
            painter->setBrush(fill);
            painter->drawRoundedRect(track, 2, 2);
        }
        if (slider->subControls & SC_SliderHandle) {
            const QRectF knob = QRectF(handle).adjusted(0.5, 0.5, -0.5, -0.5);
            painter->setPen(outline);
            painter->setBrush(fill);
            painter->drawRoundedRect(knob, 3, 3);
        }
        painter->restore();
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // A menu bar that holds the keyboard (after Alt alone, or once
        // Escape has closed its menu) marks its current title as Fusion
        // marks the title of an open menu: Fusion itself marks it only while
        // the menu is open, and the creator would not see where the keys go.
        const auto* title = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element == CE_MenuBarItem && title && (title->state & State_Selected) && !(title->state & State_Sunken) &&
            widget && widget->hasFocus()) {
            QStyleOptionMenuItem item = *title;
            item.state |= State_Sunken;
            QProxyStyle::drawControl(element, &item, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        const bool inView = qobject_cast<const QAbstractItemView*>(widget) != nullptr;
        // Fusion outlines the box of a focused check box or radio button in
        // the highlight: a second mark besides the ring (below).
        if ((element == PE_IndicatorCheckBox || element == PE_IndicatorRadioButton) && !inView &&
            (option->state & State_HasFocus)) {
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton unfocused = *button;
                unfocused.state &= ~State_HasFocus;
                QProxyStyle::drawPrimitive(element, &unfocused, painter, widget);
                return;
            }
        }
        if (element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // Fusion washes the whole frame with a pale highlight drawn over the
        // text, which fades white text on a selected row below what it needs
        // to be read; an outline alone marks the focus. Like Fusion's, it
        // shows only once the keyboard has moved the focus.
        if (!(option->state & State_KeyboardFocusChange)) return;
        // A control is marked by the keyboard's ring (KeyboardWalk) alone: a
        // box inside it would be a second mark. Only the current cell of a
        // table or list, which the ring around the whole view cannot show,
        // keeps its frame.
        if (!inView) return;
        QColor outline = teal();
        const auto* frame = qstyleoption_cast<const QStyleOptionFocusRect*>(option);
        if (frame && frame->backgroundColor.isValid() && qGray(frame->backgroundColor.rgb()) < 128) {
            outline = selectedText();
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(outline);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

private:
    SliderPointer* sliders_;
};

} // namespace

QStyle* style() { return new StudioStyle; }

} // namespace StudioTheme

namespace {

QToolButton* sidebarButton(const QString& title, const QString& symbolName) {
    auto* button = new QToolButton;
    button->setText(title);
    StudioTheme::button(button, symbolName, false);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setIconSize(QSize(24, 24));
    QFont font = QApplication::font();
    font.setPixelSize(11);
    button->setFont(font);
    return button;
}

} // namespace

StudioSidebar::StudioSidebar()
    : sequence(sidebarButton(LQ("Sequence"), "play.rectangle")),
      review(sidebarButton(LQ("Review"), "doc.text")),
      settings(sidebarButton(LQ("Cloud settings"), "gearshape")) {
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, StudioTheme::ice());
    setPalette(palette);

    auto* logo = new QLabel(this);
    logo->setObjectName("studioLogo");
    logo->setPixmap(QApplication::windowIcon().pixmap(48, 48));
    logo->setScaledContents(false);
    logo->setGeometry(23, 0, 48, 48);
    logo_ = logo;
    for (auto* button : {sequence, review, settings}) button->setParent(this);

    // The current place is marked by a rounded tint behind the button.
    review->setStyleSheet(QStringLiteral("QToolButton { background-color: %1; border-radius: 8px; }")
                              .arg(StudioTheme::selection().name()));
    QObject::connect(sequence, &QToolButton::clicked, this, [this] { onSequence(); });
    QObject::connect(settings, &QToolButton::clicked, this, [this] { onSettings(); });
    QObject::connect(review, &QToolButton::clicked, this, [this] { focusReview(); });
}

void StudioSidebar::focusReview() {
    QWidget* top = window();
    if (top == this || !top) return;
    QWidget* first = top->focusWidget() ? top->focusWidget() : top->nextInFocusChain();
    if (first && first != this) {
        first->setFocus(Qt::OtherFocusReason);
    } else {
        top->setFocus(Qt::OtherFocusReason);
    }
}

void StudioSidebar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Positions are given from the bottom edge, as the layout was designed;
    // Qt counts from the top, so each y becomes h - y - height.
    const int h = height();
    const auto place = [h](QWidget* view, int x, int y, int width, int height) {
        view->setGeometry(x, h - y - height, width, height);
    };
    place(logo_, logo_->x(), h - 72, logo_->width(), logo_->height());
    place(sequence, 8, h - 162, 78, 64);
    place(review, 8, h - 236, 78, 64);
    place(settings, 4, 20, 86, 64);
}

StudioToolsButton::StudioToolsButton(const QString& title, const std::vector<QWidget*>& views)
    : toolsPopover(new QFrame(nullptr, Qt::Popup)) {
    toolsPopover->setParent(this, Qt::Popup);
    // Without a window server's shadow a white popup over the white table
    // reads as loose buttons; a hairline border sets it apart.
    toolsPopover->setObjectName(QStringLiteral("studioToolsPopover"));
    toolsPopover->setStyleSheet(QStringLiteral("#studioToolsPopover { background-color: #ffffff; border: 1px solid %1; "
                                               "border-radius: 8px; }")
                                    .arg(StudioTheme::muted().name()));
    setText(title);
    StudioTheme::button(this, "line.3.horizontal.decrease", false);

    auto* column = new QVBoxLayout(toolsPopover);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    for (auto* view : views) column->addWidget(view);
    column->addStretch(0);
    toolsPopover->setFixedWidth(popoverWidth);
    column->activate();
    toolsPopover->setFixedHeight(column->minimumSize().height());

    QObject::connect(this, &QPushButton::clicked, this, [this] { showTools(); });
}

void StudioToolsButton::showTools() {
    ScreenFit::placePopup(toolsPopover, this);
    toolsPopover->show();
}

} // namespace morvane

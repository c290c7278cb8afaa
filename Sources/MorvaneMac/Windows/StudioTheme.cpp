#include "MorvaneMac/Windows/StudioTheme.h"

#include "MorvaneMac/Windows/QtText.h"
#include "MorvaneMac/Windows/ScreenFit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace morvane {

namespace StudioTheme {

QColor ink() { return QColor::fromRgbF(0.063f, 0.102f, 0.196f); }
QColor muted() { return QColor::fromRgbF(0.337f, 0.424f, 0.549f); }
QColor teal() { return QColor::fromRgbF(0.0f, 0.494f, 0.596f); }
QColor ice() { return QColor::fromRgbF(0.95f, 0.975f, 0.99f); }
QColor line() { return QColor::fromRgbF(0.89f, 0.92f, 0.945f); }
QColor selection() { return QColor::fromRgbF(0.9f, 0.96f, 0.98f); }

QIcon symbol(const QString& name) {
    const QString path = ":/morvane/symbols/" + name + ".svg";
    if (name.isEmpty() || !QFile::exists(path)) return {};
    return QIcon(path);
}

QLabel* label(const QString& text, int size, QFont::Weight weight) {
    auto* label = new QLabel(text);
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setWeight(weight);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink());
    label->setPalette(palette);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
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
        button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %1; "
                                             "border-radius: 6px; padding: 4px 14px; }"
                                             "QPushButton:disabled { background-color: %3; border-color: %3; }")
                                  .arg(teal().name(), foreground, muted().name()));
    } else {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, ink());
        button->setPalette(palette);
    }
    button->setProperty("studioPrimary", primary);
    const QIcon icon = symbol(symbolName);
    if (!icon.isNull()) button->setIcon(icon);
    QSizePolicy policy = button->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Minimum);
    button->setSizePolicy(policy);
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
    : toolsPopover(new QWidget(nullptr, Qt::Popup)) {
    toolsPopover->setParent(this, Qt::Popup);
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

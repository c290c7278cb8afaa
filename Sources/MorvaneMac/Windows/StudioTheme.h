#pragma once

#include <QColor>
#include <QFont>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QAbstractSlider;
class QApplication;
class QLabel;
class QPalette;
class QStyle;
class QToolButton;

namespace morvane {

// The one look of every window: a small palette, one way to make labels and
// to style buttons, and a tinted panel around grouped controls. Interface
// thread only. Sizes are in logical pixels (the platform's points).
namespace StudioTheme {

QColor ink();
QColor muted();
QColor teal();
QColor ice();
QColor line();
QColor selection();
// Teal for words on white, `ice` and `selection`: at least 4.5:1 against
// each, where `teal` itself reaches only about 4.2:1 on `selection`.
QColor tealText();
// Words on a selected table row, which is filled with `teal`.
QColor selectedText();
// Text and fill of a disabled control: the text stays readable at between 2:1
// and 3:1 against white, `selection`, `line` and the fill, well below the ink
// of an enabled one.
QColor disabledText();
QColor disabledFill();
// Notes that need the creator's decision: at least 4.5:1 against every
// background a transcript row can have, selected and marked rows included.
QColor warning();

// Gives `palette` its disabled form: muted text, fill and highlight, so
// that buttons, checkboxes, combo boxes and sliders look disabled. The
// active and inactive colours are left as they are.
void addDisabledForms(QPalette& palette);

// From now on every push and tool button of the application shows the
// pointing hand while it is enabled and the ordinary arrow while it is not,
// following each change of its (or an ancestor's) enabled state.
void followButtonCursors(QApplication& application);

// A symbol image of our own by its symbol name ("doc.text"), drawn in
// `tint` (when valid; else in its own ink) and, on a disabled control, in
// `disabledTint` (when valid; else the disabled text colour); a null icon
// when there is none.
QIcon symbol(const QString& name, const QColor& tint = {}, const QColor& disabledTint = {});
// The colour of a symbol on a button: white on a primary one, ink otherwise.
QColor symbolColour(bool primary);
// Gives a button styled by `button` the symbol `name` in its colour (null
// when there is none), e.g. when its symbol changes with its state.
void setSymbol(QAbstractButton* button, const QString& name);

// A read-only label in the application font at `size` and `weight`, coloured
// ink, that gives way first when space runs short.
QLabel* label(const QString& text, int size, QFont::Weight weight = QFont::Normal);
// Gives an existing label (of a class of its own) the same look.
void styleLabel(QLabel* label, int size, QFont::Weight weight = QFont::Normal);

// Restyles a button: 14-pixel text (semibold when primary), at least 32 high;
// primary buttons are white on teal, others ink on the platform's bezel;
// disabled, both are muted text on a flat muted fill. The symbol, when given
// and found, sits before the title, white on a primary button and ink on
// others.
void button(QAbstractButton* button, const QString& symbolName, bool primary);
// Makes a primary button styled by `button` a round one, `diameter` across,
// showing only its symbol: a teal disc with the symbol in white, darker while
// pressed. Disabled, it keeps that look; whoever disables it fades it.
void disc(QAbstractButton* button, int diameter);

// A slider over a time in milliseconds: an arrow key steps it a second, Page
// Up and Page Down ten seconds. How every slider takes the pointer and the
// wheel is the style's (below).
void stepsInSeconds(QAbstractSlider* slider);

// A new ice-tinted panel holding `view`, 12 from its sides and 10 from its
// top and bottom.
QWidget* surface(QWidget* view);

// Scroll bars and focus frames of every window. A scroll bar's handle is the
// darker part, at least 3:1 against its track whether it rests, is hovered
// or is dragged, darkening as it is touched; a focus frame is an outline that
// leaves the text inside it as it was drawn, and only the current cell of a
// table or list has one: every other control is marked by the keyboard's
// ring alone (KeyboardWalk), without a frame or a highlighted check box of
// the style's own inside it.
QColor scrollTrack();
QColor scrollHandle();
QColor scrollHandleHovered();
QColor scrollHandlePressed();

// The application's style: Fusion, with the scroll bars and focus frames
// above. A menu bar that holds the keyboard marks its current title as the
// title of an open menu is marked. A left press on a slider's groove moves
// its handle to the pointer, where a drag goes on from, and the value
// changes when the press is let go, as after a drag; the wheel over a
// slider scrolls what holds it instead of moving it. Disabled, a slider's
// groove and handle take the disabled fill and text colours. The caller
// owns it until it hands it to the application.
QStyle* style();

} // namespace StudioTheme

// The left-hand column with the logo and three navigation buttons. Laid out
// by hand: the logo and the two upper buttons keep their distance from the
// top, the settings button stays at the bottom.
class StudioSidebar : public QWidget {
public:
    StudioSidebar();

    QToolButton* sequence;
    QToolButton* review;
    QToolButton* settings;
    std::function<void()> onSequence = [] {};
    std::function<void()> onSettings = [] {};

    // Gives the keyboard focus to the window's first control; does nothing
    // outside a window.
    void focusReview();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* logo_;
};

// A toolbar button that opens a popup of extra tools: the views in one
// column, 310 wide, closed by a click elsewhere. The popup opens below the
// button, or where the screen leaves room for it.
class StudioToolsButton : public QPushButton {
public:
    static constexpr int popoverWidth = 310;

    StudioToolsButton(const QString& title, const std::vector<QWidget*>& views);

    QWidget* toolsPopover;

    void showTools();
};

} // namespace morvane

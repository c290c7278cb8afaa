/*
 * Renders each kind of button and input control and measures its pixels to check the theme's
 * looks. Enabled text must be readable, the disabled form must be changed and muted, teal must
 * appear only on enabled controls, and the pointing-hand cursor must follow enablement. The look
 * helper grabs a widget and returns its fill sample and its most contrasting pixel. The looks
 * table supplies fresh, unowned buttons that each test builds and owns itself. The last test reads
 * the application palette's colour groups directly.
 */
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMacTests/Support/Contrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

namespace morvane {
namespace {

using test::contrast;
using test::hex;

// What a creator sees of a control: the fill at its top middle (above the
// centred title) and the text as the pixel that stands out most from it.
struct Seen {
    QColor fill;
    QColor text;
};

// The default area is a rect of size -1 by -1, which grab takes as the whole widget. The fill is
// sampled 5 pixels from the top at the horizontal middle. Every pixel is then scanned row by row,
// and the first one with the highest contrast to that fill is kept as the text, so ties go to the
// topmost, leftmost pixel.
Seen look(QWidget& widget, const QRect& area = QRect(QPoint(0, 0), QSize(-1, -1))) {
    const QImage image = widget.grab(area).toImage();
    Seen seen{image.pixelColor(image.width() / 2, 5), {}};
    double best = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (const double c = contrast(pixel, seen.fill); c > best) {
                best = c;
                seen.text = pixel;
            }
        }
    }
    return seen;
}

// Sums the absolute per-channel distance from the theme teal and calls the colour near below 60; a
// colour off by 20 in each channel sums to exactly 60 and is not near.
bool nearTeal(const QColor& colour) {
    const QColor teal = StudioTheme::teal();
    return std::abs(colour.red() - teal.red()) + std::abs(colour.green() - teal.green()) +
               std::abs(colour.blue() - teal.blue()) < 60;
}

struct Look {
    const char* name;
    // Returns a new button with no parent, so whoever calls it owns it.
    std::function<QAbstractButton*()> make;
    // A flat look has no fill of its own, so only its text can change.
    bool filled = true;
};

QPushButton* themed(bool primary) {
    auto* button = new QPushButton("Generate rough cut\u2026");
    StudioTheme::button(button, {}, primary);
    return button;
}

// Built once on first use; each entry makes a fresh button on every call, so tests never share
// widgets.
const std::vector<Look>& looks() {
    static const std::vector<Look> all = {
        {"primary", [] { return themed(true); }},
        {"secondary", [] { return themed(false); }},
        {"plain push button", [] { return new QPushButton("Play selected line"); }},
        {"link-like (flat disclosure)",
         [] {
             auto* button = new QPushButton("AI Rough Cut");
             button->setFlat(true);
             button->setStyleSheet("text-align: left;");
             return button;
         },
         false},
        {"tools", [] { return new StudioToolsButton("More", {}); }},
        {"sidebar tool",
         [] {
             StudioSidebar sidebar;
             auto* button = sidebar.sequence;
             // Detached so that destroying the local sidebar at the end of this lambda does not
             // delete the button with it.
             button->setParent(nullptr);
             return button;
         },
         false},
    };
    return all;
}

TEST(ButtonLooksTests, EveryLookHasAMutedDisabledFormAndKeepsItsEnabledOne) {
    for (const auto& entry : looks()) {
        SCOPED_TRACE(entry.name);
        std::unique_ptr<QAbstractButton> button(entry.make());
        // At least 180 by 40, so there is room above the title for the fill sample at y = 5.
        button->resize(std::max(180, button->sizeHint().width()), std::max(40, button->sizeHint().height()));
        const Seen enabled = look(*button);
        button->setEnabled(false);
        const Seen disabled = look(*button);

        EXPECT_GE(contrast(enabled.text, enabled.fill), 4.5) << hex(enabled.text) << " on " << hex(enabled.fill);
        EXPECT_NE(hex(disabled.text), hex(enabled.text));
        const double muted = contrast(disabled.text, disabled.fill);
        // Disabled text must stay between 2 and 3 in contrast: still legible, yet clearly weaker
        // than the enabled minimum of 4.5.
        EXPECT_GE(muted, 2.0) << hex(disabled.text) << " on " << hex(disabled.fill);
        EXPECT_LE(muted, 3.0) << hex(disabled.text) << " on " << hex(disabled.fill);
        if (entry.filled) {
            EXPECT_NE(hex(disabled.fill), hex(enabled.fill));
        }
        // Checked for every look, flat ones too, so no disabled control keeps a teal background.
        EXPECT_FALSE(nearTeal(disabled.fill)) << hex(disabled.fill);
    }
}

TEST(ButtonLooksTests, PrimaryIsWhiteOnTealOnlyWhileEnabled) {
    std::unique_ptr<QPushButton> primary(themed(true));
    primary->resize(180, 40);
    Seen seen = look(*primary);
    EXPECT_EQ(hex(seen.fill), hex(StudioTheme::teal()));
    EXPECT_EQ(hex(seen.text), hex(Qt::white));
    primary->setEnabled(false);
    seen = look(*primary);
    EXPECT_EQ(hex(seen.fill), hex(StudioTheme::disabledFill()));
    EXPECT_EQ(hex(seen.text), hex(StudioTheme::disabledText()));
    // Re-enabling must bring the teal fill back rather than leave the disabled one behind.
    primary->setEnabled(true);
    EXPECT_EQ(hex(look(*primary).fill), hex(StudioTheme::teal()));
}

TEST(ButtonLooksTests, OnlyEnabledButtonsShowThePointingHand) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    std::vector<QAbstractButton*> buttons;
    for (const auto& entry : looks()) {
        buttons.push_back(entry.make());
        column->addWidget(buttons.back());
    }
    window.show();
    const auto pointing = [](QAbstractButton* button) {
        // WA_SetCursor marks a cursor set on the widget itself, so a button that only inherits a
        // hand from its parent does not count.
        return button->testAttribute(Qt::WA_SetCursor) && button->cursor().shape() == Qt::PointingHandCursor;
    };
    for (auto* button : buttons) EXPECT_TRUE(pointing(button)) << button->text().toStdString();

    // Each change of the button's own state, or its window's, is followed.
    buttons[0]->setEnabled(false);
    EXPECT_FALSE(pointing(buttons[0]));
    EXPECT_EQ(buttons[0]->cursor().shape(), Qt::ArrowCursor);
    buttons[0]->setEnabled(true);
    EXPECT_TRUE(pointing(buttons[0]));
    window.setEnabled(false);
    // Disabling the window disables every child, and each button must drop its hand in turn.
    for (auto* button : buttons) EXPECT_FALSE(pointing(button)) << button->text().toStdString();
    window.setEnabled(true);
    for (auto* button : buttons) EXPECT_TRUE(pointing(button)) << button->text().toStdString();

    // Made disabled before it is ever shown, a button never points.
    QPushButton late("Approve this cut");
    late.setEnabled(false);
    late.show();
    EXPECT_FALSE(pointing(&late));
}

// Checkboxes, combo boxes and sliders lose their ink and teal when disabled
// (a checkbox's mark is drawn a shade darker than its text, the text is
// what is read).
TEST(ButtonLooksTests, CheckboxesComboBoxesAndSlidersHaveADisabledForm) {
    QCheckBox box("Needs review only");
    box.setChecked(true);
    QComboBox combo;
    combo.addItem("Rough cut 1");
    for (QWidget* widget : std::initializer_list<QWidget*>{&box, &combo}) {
        widget->resize(200, 32);
        SCOPED_TRACE(widget->metaObject()->className());
        QRect text = widget->rect();
        // For the checkbox only the text area is grabbed, which leaves the indicator and its
        // darker mark out of the measurement.
        if (widget == &box) {
            QStyleOptionButton option;
            option.initFrom(&box);
            text = box.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &box);
        }
        const Seen enabled = look(*widget, text);
        widget->setEnabled(false);
        const Seen disabled = look(*widget, text);
        EXPECT_GE(contrast(enabled.text, enabled.fill), 4.5);
        EXPECT_NE(hex(disabled.text), hex(enabled.text));
        EXPECT_GE(contrast(disabled.text, disabled.fill), 2.0) << hex(disabled.text) << " on " << hex(disabled.fill);
        EXPECT_LE(contrast(disabled.text, disabled.fill), 3.0) << hex(disabled.text) << " on " << hex(disabled.fill);
    }

    QSlider slider(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.setValue(60);
    slider.resize(200, 24);
    // Counts every grabbed pixel that is near teal; the count is compared, not any one spot.
    const auto tealPixels = [&slider] {
        const QImage image = slider.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) count += nearTeal(image.pixelColor(x, y)) ? 1 : 0;
        }
        return count;
    };
    EXPECT_GT(tealPixels(), 0) << "the played part of an enabled slider is teal";
    slider.setEnabled(false);
    EXPECT_EQ(tealPixels(), 0);
}

TEST(ButtonLooksTests, TheApplicationPaletteKeepsItsEnabledColours) {
    const QPalette palette = QApplication::palette();
    // Active and Inactive must agree, so a window that loses focus keeps the same enabled colours.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(palette.color(group, QPalette::ButtonText), StudioTheme::ink());
        EXPECT_EQ(palette.color(group, QPalette::WindowText), StudioTheme::ink());
        EXPECT_EQ(palette.color(group, QPalette::Button), StudioTheme::ice());
        EXPECT_EQ(palette.color(group, QPalette::Highlight), StudioTheme::teal());
    }
    // The Disabled group holds the same muted text and fill that the primary button shows when
    // disabled.
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText), StudioTheme::disabledText());
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Button), StudioTheme::disabledFill());
}

} // namespace
} // namespace morvane

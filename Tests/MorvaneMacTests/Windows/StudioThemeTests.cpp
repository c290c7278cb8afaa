/*
 * Checks the StudioTheme styling helpers and widgets through the widgets' own properties and
 * grabbed pixels. Primary and plain buttons differ in weight, colour and icon. The sidebar anchors
 * its buttons to the bottom edge and calls its handlers. A disabled slider shows the disabled
 * colours. The tools popover keeps one fixed width whatever it holds.
 */
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

namespace morvane {
namespace {

TEST(StudioThemeTests, PrimaryButtonsAreWhiteOnTealAndSemiboldOthersInkAndRegular) {
    QPushButton primary("Transcribe");
    // The third argument marks the button as primary.
    StudioTheme::button(&primary, "doc.text", true);
    QPushButton plain("Open");
    // An unknown symbol name is used to show that a missing image leaves the icon empty.
    StudioTheme::button(&plain, "no.such.symbol", false);

    EXPECT_EQ(primary.font().weight(), QFont::DemiBold);
    EXPECT_EQ(primary.font().pixelSize(), 14);
    EXPECT_GE(primary.minimumHeight(), 32);
    EXPECT_FALSE(primary.icon().isNull());
    // The button is sized before the grab. Sampling 4 pixels from the top in the middle column
    // reads the fill, clear of the label.
    primary.resize(160, 32);
    const QImage image = primary.grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 4).name(), StudioTheme::teal().name());

    EXPECT_EQ(plain.font().weight(), QFont::Normal);
    EXPECT_EQ(plain.palette().color(QPalette::ButtonText), StudioTheme::ink());
    EXPECT_TRUE(plain.icon().isNull()) << "a missing symbol leaves no image";
    // The teal is pinned to exact float components, so a changed shade fails here as well as in
    // the pixel check.
    EXPECT_EQ(StudioTheme::teal(), QColor::fromRgbF(0.0f, 0.494f, 0.596f));
}

TEST(StudioThemeTests, SidebarPlacesItsButtonsFromTheBottomEdge) {
    StudioSidebar sidebar;
    sidebar.resize(94, 700);
    sidebar.show();
    // Bottom-up y 538, 464 and 20 for 64-high buttons, in top-down terms.
    EXPECT_EQ(sidebar.sequence->geometry(), QRect(8, 700 - 538 - 64, 78, 64));
    EXPECT_EQ(sidebar.review->geometry(), QRect(8, 700 - 464 - 64, 78, 64));
    // Settings is wider than the other two buttons and starts 4 pixels from the left instead of 8.
    EXPECT_EQ(sidebar.settings->geometry(), QRect(4, 700 - 20 - 64, 86, 64));
    auto* logo = sidebar.findChild<QLabel*>("studioLogo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->geometry(), QRect(23, 24, 48, 48));
    sidebar.resize(94, 500);
    // After the resize, settings stays 20 above the bottom: 500 - 20 - 64 = 416.
    EXPECT_EQ(sidebar.settings->geometry(), QRect(4, 500 - 20 - 64, 86, 64));

    int sequences = 0, settings = 0;
    sidebar.onSequence = [&] { ++sequences; };
    sidebar.onSettings = [&] { ++settings; };
    sidebar.sequence->click();
    sidebar.settings->click();
    // Review has no handler set here; clicking it must not touch either counter.
    sidebar.review->click();
    EXPECT_EQ(sequences, 1);
    EXPECT_EQ(settings, 1);

    StudioSidebar alone;
    alone.focusReview();  // not in a window of its own making: nothing happens
}

// A slider that cannot act looks it, as the disabled buttons beside it do:
// its groove and handle take the disabled fill and text colours, where an
// enabled one shows neither.
TEST(SliderClickLooks, ADisabledSlidersGrooveAndHandleTakeTheDisabledColours) {
    QWidget page;
    page.setAutoFillBackground(true);
    page.resize(320, 40);
    auto* slider = new QSlider(Qt::Horizontal, &page);
    slider->setRange(0, 1000);
    slider->setValue(0);
    slider->setGeometry(10, 8, 300, 24);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    // A tolerance of 6 per channel lets smoothed edge pixels still count as a theme colour.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 &&
               std::abs(a.blue() - b.blue()) <= 6;
    };
    // How many pixels of each disabled colour the slider shows, and the
    // colour at the middle of its groove, well right of the handle.
    struct Look {
        int text = 0;
        int fill = 0;
        QColor groove;
    };
    const auto look = [&] {
        const QImage image = slider->grab().toImage();
        Look seen;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (near(image.pixelColor(x, y), StudioTheme::disabledText())) ++seen.text;
                if (near(image.pixelColor(x, y), StudioTheme::disabledFill())) ++seen.fill;
            }
        }
        // With the value at 0 the handle is at the left, so three quarters across is groove: for a
        // 300×24 grab that is pixel (225, 12).
        seen.groove = image.pixelColor(image.width() * 3 / 4, image.height() / 2);
        return seen;
    };

    const Look enabled = look();
    slider->setEnabled(false);
    const Look disabled = look();
    // An enabled slider must show no pixel in the disabled text colour at all.
    EXPECT_EQ(enabled.text, 0);
    EXPECT_GT(disabled.text, 40) << "no outline in the disabled text colour";
    EXPECT_TRUE(near(disabled.groove, StudioTheme::disabledFill())) << disabled.groove.name().toStdString();
    EXPECT_FALSE(near(enabled.groove, StudioTheme::disabledFill())) << enabled.groove.name().toStdString();
    // Disabling must add disabled-fill pixels, not merely keep some.
    EXPECT_GT(disabled.fill, enabled.fill);
}

TEST(StudioThemeTests, ToolsPopoverIsAlways310Wide) {
    // 400 'W' characters are far wider than 310, so a popover that sized to its content would
    // fail.
    auto* wide = new QLabel(QString(400, 'W'));
    auto* small = new QLabel("x");
    StudioToolsButton button("More", {wide, small});
    EXPECT_EQ(button.toolsPopover->width(), 310);
    EXPECT_TRUE(button.toolsPopover->windowFlags().testFlag(Qt::Popup));
    button.show();
    button.click();
    // Showing the popover is asynchronous, so the test polls for up to 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(button.toolsPopover->isVisible(), 60000);
    EXPECT_EQ(button.toolsPopover->width(), 310);
    button.toolsPopover->hide();
}

} // namespace
} // namespace morvane

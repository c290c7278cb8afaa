#include "MorvaneMac/Windows/StudioTheme.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(StudioThemeTests, PrimaryButtonsAreWhiteOnTealAndSemiboldOthersInkAndRegular) {
    QPushButton primary("Transcribe");
    StudioTheme::button(&primary, "doc.text", true);
    QPushButton plain("Open");
    StudioTheme::button(&plain, "no.such.symbol", false);

    EXPECT_EQ(primary.font().weight(), QFont::DemiBold);
    EXPECT_EQ(primary.font().pixelSize(), 14);
    EXPECT_GE(primary.minimumHeight(), 32);
    EXPECT_FALSE(primary.icon().isNull());
    primary.resize(160, 32);
    const QImage image = primary.grab().toImage();
    EXPECT_EQ(image.pixelColor(image.width() / 2, 4).name(), StudioTheme::teal().name());

    EXPECT_EQ(plain.font().weight(), QFont::Normal);
    EXPECT_EQ(plain.palette().color(QPalette::ButtonText), StudioTheme::ink());
    EXPECT_TRUE(plain.icon().isNull()) << "a missing symbol leaves no image";
    EXPECT_EQ(StudioTheme::teal(), QColor::fromRgbF(0.0f, 0.494f, 0.596f));
}

TEST(StudioThemeTests, SidebarPlacesItsButtonsFromTheBottomEdge) {
    StudioSidebar sidebar;
    sidebar.resize(94, 700);
    sidebar.show();
    // Bottom-up y 538, 464 and 20 for 64-high buttons, in top-down terms.
    EXPECT_EQ(sidebar.sequence->geometry(), QRect(8, 700 - 538 - 64, 78, 64));
    EXPECT_EQ(sidebar.review->geometry(), QRect(8, 700 - 464 - 64, 78, 64));
    EXPECT_EQ(sidebar.settings->geometry(), QRect(4, 700 - 20 - 64, 86, 64));
    auto* logo = sidebar.findChild<QLabel*>("studioLogo");
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->geometry(), QRect(23, 24, 48, 48));
    sidebar.resize(94, 500);
    EXPECT_EQ(sidebar.settings->geometry(), QRect(4, 500 - 20 - 64, 86, 64));

    int sequences = 0, settings = 0;
    sidebar.onSequence = [&] { ++sequences; };
    sidebar.onSettings = [&] { ++settings; };
    sidebar.sequence->click();
    sidebar.settings->click();
    sidebar.review->click();
    EXPECT_EQ(sequences, 1);
    EXPECT_EQ(settings, 1);

    StudioSidebar alone;
    alone.focusReview();  // not in a window of its own making: nothing happens
}

TEST(StudioThemeTests, ToolsPopoverIsAlways310Wide) {
    auto* wide = new QLabel(QString(400, 'W'));
    auto* small = new QLabel("x");
    StudioToolsButton button("More", {wide, small});
    EXPECT_EQ(button.toolsPopover->width(), 310);
    EXPECT_TRUE(button.toolsPopover->windowFlags().testFlag(Qt::Popup));
    button.show();
    button.click();
    QTRY_VERIFY_WITH_TIMEOUT(button.toolsPopover->isVisible(), 60000);
    EXPECT_EQ(button.toolsPopover->width(), 310);
    button.toolsPopover->hide();
}

} // namespace
} // namespace morvane

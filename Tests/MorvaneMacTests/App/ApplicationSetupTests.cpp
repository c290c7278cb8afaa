#include "MorvaneMac/Windows/StudioTheme.h"

#include <QApplication>
#include <QFontInfo>
#include <QIcon>
#include <QProxyStyle>
#include <QStyle>

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>

namespace morvane {
namespace {

// The test main ran the same setup as the program and the snapshot tool.
TEST(ApplicationSetupTests, NamesStyleFontPaletteAndNumbersAreSet) {
    EXPECT_EQ(QApplication::organizationName(), "Morvane");
    EXPECT_EQ(QApplication::applicationName(), "Morvane");
    // Fusion under the theme's own scroll bars and focus frames.
    const auto* theme = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(theme, nullptr);
    ASSERT_NE(theme->baseStyle(), nullptr);
    EXPECT_EQ(theme->baseStyle()->name().toLower(), "fusion");
    EXPECT_EQ(QFontInfo(QApplication::font()).family(), "DejaVu Sans");
    EXPECT_EQ(QApplication::palette().color(QPalette::WindowText), StudioTheme::ink());
    EXPECT_EQ(QApplication::palette().color(QPalette::Highlight), StudioTheme::teal());
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

} // namespace
} // namespace morvane

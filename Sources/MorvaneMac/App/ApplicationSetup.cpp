/*
 * Sets process-wide application state through QApplication's static setters. The style is
 * installed before the palette is read, because the palette starts from that style's standard one.
 */
#include "MorvaneMac/App/ApplicationSetup.h"

#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QStyle>

#include <clocale>

// The library's resources (symbols, the icon, the MIME type) are not linked in
// by themselves from a static library.
static void initializeResources() { Q_INIT_RESOURCE(MorvaneMac); }

namespace morvane::ApplicationSetup {

void configure(QApplication& application) {
    // Registers the embedded resources before anything reads a ":/" path, such as the window icon
    // below.
    initializeResources();
    // This has to run after the QApplication exists, because its constructor is what changes the
    // locale.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setOrganizationName("Morvane");
    QApplication::setApplicationName("Morvane");
    QApplication::setApplicationDisplayName("Kestrove");
    QApplication::setDesktopFileName("com.kestrove.Kestrove");
    QApplication::setWindowIcon(QIcon(":/morvane/kestrove.svg"));
    QApplication::setStyle(StudioTheme::style());

    // Starting from the style's standard palette means every role not set below keeps that style's
    // value.
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::WindowText, StudioTheme::ink());
    palette.setColor(QPalette::Text, StudioTheme::ink());
    palette.setColor(QPalette::ButtonText, StudioTheme::ink());
    palette.setColor(QPalette::Window, QColor(Qt::white));
    palette.setColor(QPalette::Base, QColor(Qt::white));
    palette.setColor(QPalette::AlternateBase, StudioTheme::ice());
    palette.setColor(QPalette::Button, StudioTheme::ice());
    palette.setColor(QPalette::Highlight, StudioTheme::teal());
    palette.setColor(QPalette::HighlightedText, QColor(Qt::white));
    palette.setColor(QPalette::PlaceholderText, StudioTheme::muted());
    palette.setColor(QPalette::ToolTipText, StudioTheme::ink());
    palette.setColor(QPalette::ToolTipBase, StudioTheme::ice());
    // The disabled forms are added before the palette is installed, so a single setPalette carries
    // the active and disabled colours together.
    StudioTheme::addDisabledForms(palette);
    QApplication::setPalette(palette);
    StudioTheme::followButtonCursors(application);
    KeyboardWalk::follow(application);

    QFont font("DejaVu Sans");
    // A pixel size, unlike a point size, does not scale with the screen's reported DPI.
    font.setPixelSize(13);
    QApplication::setFont(font);
}

} // namespace morvane::ApplicationSetup

// The menu bar reached from the keyboard alone: Alt with a title's letter,
// F10, Alt by itself, the arrows, Enter and Escape.

#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMacTests/Support/FocusMarks.h"
#include "MorvaneMacTests/Support/IdleMenuCommands.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using test::press;

constexpr int bound = 10000;

// Waits, within the bound, for the keys' work to show.
template <class Condition>
bool settles(Condition condition) {
    return QTest::qWaitFor(condition, bound);
}

// An active window with a text field holding the focus and the bar above it.
struct MenuWindow {
    test::RecordingMenuCommands commands;
    QWidget window;
    QLineEdit* field = new QLineEdit;
    QMenuBar* bar = nullptr;

    MenuWindow() {
        window.setWindowTitle("Recording sequence");
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(field);
        bar = MainMenu::build(&window, commands);
        layout->setMenuBar(bar);
        window.show();
        window.activateWindow();
        field->setFocus();
    }
    ~MenuWindow() {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    }

    bool ready() {
        return QTest::qWaitForWindowActive(&window, bound) && settles([this] { return field->hasFocus(); });
    }

    QAction* title(int index) { return bar->actions().value(index); }
};

bool isOpen(QMenu* menu) { return menu && menu->isVisible(); }

TEST(MenuKeyboardTests, AltWithEachUnderlinedLetterOpensItsMenuAndEscapeClosesIt) {
    MenuWindow f;
    ASSERT_TRUE(f.ready());
    const std::vector<std::pair<Qt::Key, QString>> menus = {
        {Qt::Key_F, "File"}, {Qt::Key_E, "Edit"}, {Qt::Key_W, "Window"}, {Qt::Key_H, "Help"}};
    for (std::size_t index = 0; index < menus.size(); ++index) {
        const auto& [letter, name] = menus[index];
        SCOPED_TRACE(name.toStdString());
        QAction* title = f.title(static_cast<int>(index));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(QKeySequence::mnemonic(title->text()).toString(QKeySequence::PortableText).toStdString(),
                  QKeySequence(Qt::ALT | letter).toString(QKeySequence::PortableText).toStdString());

        press(letter, Qt::AltModifier);
        ASSERT_TRUE(settles([&] { return isOpen(title->menu()); }));
        EXPECT_EQ(f.bar->activeAction(), title);

        press(Qt::Key_Escape);
        ASSERT_TRUE(settles([&] { return !title->menu()->isVisible(); }));
        // The first Escape leaves the title marked, the second the bar.
        press(Qt::Key_Escape);
        ASSERT_TRUE(settles([&] { return f.field->hasFocus(); }));
        EXPECT_EQ(f.bar->activeAction(), nullptr);
    }
}

TEST(MenuKeyboardTests, F10OpensTheFileMenuWhoseItemsTheArrowsAndEnterPick) {
    MenuWindow f;
    ASSERT_TRUE(f.ready());
    QMenu* file = f.title(0)->menu();
    const auto marked = [file] { return file->activeAction() ? file->activeAction()->text().toStdString() : ""; };
    press(Qt::Key_F10);
    ASSERT_TRUE(settles([&] { return isOpen(file); }));
    EXPECT_EQ(f.bar->activeAction(), f.title(0));
    // On its first item, as Alt+F opens it.
    EXPECT_EQ(marked(), "New Project\u2026");

    // Right and Left go from menu to menu.
    press(Qt::Key_Right);
    ASSERT_TRUE(settles([&] { return isOpen(f.title(1)->menu()); }));
    EXPECT_FALSE(file->isVisible());
    press(Qt::Key_Left);
    ASSERT_TRUE(settles([&] { return isOpen(file); }));

    press(Qt::Key_Down);
    EXPECT_EQ(marked(), "Open\u2026");
    press(Qt::Key_Return);
    ASSERT_TRUE(settles([&] { return !file->isVisible(); }));
    EXPECT_EQ(f.commands.calls, std::vector<std::string>{"open"});
}

TEST(MenuKeyboardTests, AboutIsReachedWithAltHTheArrowsAndEnter) {
    MenuWindow f;
    ASSERT_TRUE(f.ready());
    press(Qt::Key_H, Qt::AltModifier);
    QMenu* help = f.title(3)->menu();
    ASSERT_TRUE(settles([&] { return isOpen(help); }));
    const auto onAbout = [help] { return help->activeAction() && help->activeAction()->text() == "About Kestrove"; };
    for (qsizetype step = 0; step < help->actions().size() && !onAbout(); ++step) press(Qt::Key_Down);
    ASSERT_TRUE(onAbout());
    press(Qt::Key_Enter);
    ASSERT_TRUE(settles([&] { return !help->isVisible(); }));
    EXPECT_EQ(f.commands.calls, std::vector<std::string>{"about"});
    ASSERT_TRUE(settles([&] { return f.field->hasFocus(); }));
}

TEST(MenuKeyboardTests, AltAloneUnderlinesTheLettersAndHandsTheFocusToTheBar) {
    MenuWindow f;
    ASSERT_TRUE(f.ready());
    QTest::keyPress(static_cast<QWidget*>(nullptr), Qt::Key_Alt);
    EXPECT_TRUE(f.bar->style()->styleHint(QStyle::SH_UnderlineShortcut, nullptr, f.bar));
    QTest::keyRelease(static_cast<QWidget*>(nullptr), Qt::Key_Alt);
    ASSERT_TRUE(settles([&] { return f.bar->hasFocus(); }));
    // The first title is marked, its menu still shut until Down opens it.
    EXPECT_EQ(f.bar->activeAction(), f.title(0));
    EXPECT_FALSE(f.title(0)->menu()->isVisible());
    press(Qt::Key_Down);
    ASSERT_TRUE(settles([&] { return isOpen(f.title(0)->menu()); }));

    press(Qt::Key_Escape);
    press(Qt::Key_Escape);
    ASSERT_TRUE(settles([&] { return f.field->hasFocus(); }));
    EXPECT_EQ(f.bar->activeAction(), nullptr);
}

} // namespace
} // namespace morvane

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

#include <map>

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

// The colour that fills most of `area` of `image`.
QColor mostOf(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) ++counts[image.pixel(x, y)];
    }
    if (counts.empty()) return {};
    return QColor::fromRgb(std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first);
}

// How far `title` stands out from its bar in a grab of the bar: what fills
// most of the title against what fills most of the bar beyond its titles.
double standsOut(QMenuBar* bar, QAction* title) {
    const QImage image = bar->grab().toImage();
    int end = 0;
    for (QAction* action : bar->actions()) end = std::max(end, bar->actionGeometry(action).right() + 1);
    const QRect beyond(end, 0, bar->width() - end, bar->height());
    return test::contrast(mostOf(image, bar->actionGeometry(title)), mostOf(image, beyond));
}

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

TEST(MenuKeyboardTests, WhileTheBarHoldsTheKeyboardItsTitleStandsOutAndEscapeGivesTheFocusBackWithItsRing) {
    for (const bool byLetter : {false, true}) {
        SCOPED_TRACE(byLetter ? "Alt+F and Escape" : "Alt alone");
        MenuWindow f;
        ASSERT_TRUE(f.ready());
        // The field was reached by the keyboard: it wears the ring.
        press(Qt::Key_Tab);
        ASSERT_TRUE(settles([&] { return f.field->hasFocus(); }));
        if (byLetter) {
            press(Qt::Key_F, Qt::AltModifier);
            ASSERT_TRUE(settles([&] { return isOpen(f.title(0)->menu()); }));
            press(Qt::Key_Escape);
            ASSERT_TRUE(settles([&] { return !f.title(0)->menu()->isVisible(); }));
        } else {
            press(Qt::Key_Alt);
        }
        ASSERT_TRUE(settles([&] { return f.bar->hasFocus(); }));
        ASSERT_EQ(f.bar->activeAction(), f.title(0));
        EXPECT_GE(standsOut(f.bar, f.title(0)), 3.0);
        EXPECT_EQ(test::ringed(&f.window), nullptr) << "a ring shows while the bar holds the keyboard";

        press(Qt::Key_Escape);
        ASSERT_TRUE(settles([&] { return f.field->hasFocus(); }));
        EXPECT_EQ(test::ringed(&f.window), f.field);
        EXPECT_LT(standsOut(f.bar, f.title(0)), 1.1) << "the title stays marked once the bar let the keyboard go";
    }
}

} // namespace
} // namespace morvane

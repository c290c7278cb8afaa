/*
 * Checks that an alert dialog keeps its buttons in the given order, makes the first one default
 * and takes the accessory field as its child. It also checks that the dialog answers with 1000
 * plus the pressed button's index, both as a window-modal sheet through a callback and through a
 * blocking modal run.
 */
#include "MorvaneMac/Windows/AlertDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(AlertDialogTests, ButtonsKeepTheirOrderTheFirstIsDefaultAndAnswersCountFrom1000) {
    QWidget parent;
    parent.show();
    auto* field = new QLineEdit("0.6");
    AlertDialog alert(&parent, "Shorten this pause?", "Seconds to keep", {"Shorten pause", "Cancel", "Other"}, field);
    ASSERT_NE(alert.button(2), nullptr);
    EXPECT_EQ(alert.button(3), nullptr);
    EXPECT_TRUE(alert.button(0)->isDefault());
    EXPECT_FALSE(alert.button(1)->isDefault());
    EXPECT_EQ(alert.findChild<QLabel*>("alertMessage")->text(), "Shorten this pause?");
    EXPECT_EQ(field->parentWidget(), &alert);
    alert.show();
    QTRY_VERIFY_WITH_TIMEOUT(alert.isVisible(), 60000);
    // Laid out left to right in the order given, whatever their roles.
    EXPECT_LT(alert.button(0)->x(), alert.button(1)->x());
    EXPECT_LT(alert.button(1)->x(), alert.button(2)->x());
    alert.hide();

    int answer = 0;
    alert.beginSheet([&](int value) { answer = value; });
    EXPECT_EQ(alert.windowModality(), Qt::WindowModal);
    // This is the third button, index 2, so the callback gets 1000 + 2.
    alert.button(2)->click();
    EXPECT_EQ(answer, 1002);

    AlertDialog modal(&parent, "Validate with OpenAI?", "", {"Cancel", "Validate"});
    // Queued with a zero timer so the click lands once runModal's event loop is running; the
    // second button answers 1001.
    QTimer::singleShot(0, modal.button(1), &QPushButton::click);
    EXPECT_EQ(modal.runModal(), 1001);
    QTimer::singleShot(0, &modal, [&modal] { QTest::keyClick(&modal, Qt::Key_Escape); });
    EXPECT_EQ(modal.runModal(), 1000) << "closing answers with the first, safe button";
}

} // namespace
} // namespace morvane

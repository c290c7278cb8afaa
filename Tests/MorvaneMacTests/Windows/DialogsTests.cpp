#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMac/Windows/ProjectWindowContent.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMacTests/Support/StandInReviews.h"
#include "Support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace morvane {
namespace {

enum class Dismissal { escape, closeBox };

const char* name(Dismissal how) { return how == Dismissal::escape ? "Escape" : "the close box"; }

void dismiss(AlertDialog& alert, Dismissal how) {
    if (how == Dismissal::escape) {
        QTest::keyClick(&alert, Qt::Key_Escape);
    } else {
        alert.close();
    }
}

// An answer is 1000 plus a button's index, as the cases show: a given dismissal index of 1 yields
// 1001. Without one, the expected answer is the harmless button's index, such as "Cancel" at index
// 1 giving 1001.
TEST(DialogsTests, EscapeAndTheCloseBoxAnswerWithTheButtonThatDoesNothing) {
    struct Case {
        QStringList buttons;
        std::optional<int> dismissal;
        int answer;
    };
    const std::vector<Case> cases = {
        {{"Review now", "Later"}, 1, 1001},
        {{"Cancel", "Transcribe"}, std::nullopt, 1000},
        {{"Remove take", "Cancel"}, std::nullopt, 1001},
        {{"Keep Running", "Stop and Quit"}, std::nullopt, 1000},
    };
    QWidget parent;
    parent.show();
    for (const auto& item : cases) {
        for (const auto how : {Dismissal::escape, Dismissal::closeBox}) {
            SCOPED_TRACE(item.buttons.join(" / ").toStdString() + ", " + name(how));
            AlertDialog modal(&parent, "Question", "", item.buttons, nullptr, item.dismissal);
            // Queued with a zero delay so that the dismissal runs inside runModal's own event
            // loop; sent before it, runModal would wait for ever.
            QTimer::singleShot(0, &modal, [&modal, how] { dismiss(modal, how); });
            EXPECT_EQ(modal.runModal(), item.answer);

            AlertDialog sheet(&parent, "Question", "", item.buttons, nullptr, item.dismissal);
            int answer = 0;
            sheet.beginSheet([&](int value) { answer = value; });
            // The sheet must be on screen first, or the key press and the close would reach a
            // window that is not yet shown.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
            dismiss(sheet, how);
            EXPECT_EQ(answer, item.answer);
        }
    }
}

// The project window with the application's own alerts; file panels are
// scripted (and answer "cancelled"), so a click on "New…" only asks for a
// place.
struct Windows {
    test::TemporaryDirectory folder;
    // Members are built in declaration order, so the folder, graph, presenters and reviews exist
    // before `project` takes them.
    std::shared_ptr<ServiceGraph> graph = test::offlineServiceGraph(folder);
    test::ScriptedPresenters scripted;
    Presenters presenters{Presenters::system().alerts, scripted.panels, scripted.web};
    std::shared_ptr<test::StandInReviews> reviews = std::make_shared<test::StandInReviews>();
    ProjectWindow project{graph, presenters, reviews};

    Windows() {
        project.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&project));
    }

    // Ends an action that finds an analysed project, as an analysis does.
    void finishAnalysis() {
        DesktopSnapshot snapshot;
        snapshot.project.packageURL = folder / "Talk.morvane";
        snapshot.project.name = "Talk";
        snapshot.project.state.currentTranscriptVersionID = TranscriptVersionID("t");
        snapshot.project.state.currentAICleanCutID = CutVariantID("c");
        // Waits up to 60 s for the run to end; the alert it raises is looked for by the caller.
        project.run("Analysing", DiagnosticCode::projectAnalyze, true, false, [snapshot] { return snapshot; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !project.busy(); }, 60'000));
    }

    // Whether a click on "New…" reached the project window.
    bool newTakesClick() {
        const size_t before = scripted.panels->saveRequests.size();
        click(project.content()->newButton);
        // The scripted panel records each save request and answers "cancelled", so a larger count
        // means the click reached the button.
        return scripted.panels->saveRequests.size() > before;
    }

    // Presses and releases the pointer over `widget` through its window, as
    // the window system delivers it: a window blocked by a modal one drops it.
    static void click(QWidget* widget) {
        QWidget* top = widget->window();
        const QPoint at = widget->mapTo(top, widget->rect().center());
        // Sent to the window handle and not to the widget, so that a window blocked by a modal one
        // drops the press as it would drop a real one.
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, at);
        QApplication::processEvents();
    }
};

// The first visible alert among the window's descendants, or nullptr when none is shown.
AlertDialog* shownAlert(QWidget& window) {
    for (auto* dialog : window.findChildren<QDialog*>()) {
        if (auto* alert = dynamic_cast<AlertDialog*>(dialog); alert && alert->isVisible()) return alert;
    }
    return nullptr;
}

QString message(const AlertDialog& alert) { return alert.findChild<QLabel*>("alertMessage")->text(); }

// Everything posted so far, including the alerts' own deletion, has run.
void settle() {
    // Deferred deletions are sent explicitly because processEvents alone does not run them here;
    // three rounds catch events that earlier rounds post.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

TEST(DialogsTests, TheAnalysisCompleteSheetReviewsOnlyOnItsFirstButtonAndBlocksItsWindowAlone) {
    Windows windows;
    windows.project.showCloudSettings();
    CloudSettingsWindow& settings = *windows.project.cloudSettings();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&settings));
    auto* page = settings.findChild<QScrollArea*>();
    ASSERT_NE(page, nullptr);
    // Scrolled into view so that the click's centre point lands in the viewport and can toggle the
    // box.
    page->ensureWidgetVisible(settings.timingReview);

    for (const auto how : {Dismissal::escape, Dismissal::closeBox}) {
        SCOPED_TRACE(name(how));
        windows.finishAnalysis();
        AlertDialog* alert = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = shownAlert(windows.project)) != nullptr; }, 60'000));
        EXPECT_EQ(message(*alert), "Analysis complete");
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);

        // The "New…" button must not take the click while the sheet is up, but the separate
        // settings window must.
        EXPECT_FALSE(windows.newTakesClick()) << "the sheet leaves its own window open to clicks";
        const bool checked = settings.timingReview->isChecked();
        Windows::click(settings.timingReview);
        EXPECT_NE(settings.timingReview->isChecked(), checked) << "the settings window took no click";

        dismiss(*alert, how);
        settle();
        EXPECT_EQ(shownAlert(windows.project), nullptr);
        // Neither dismissal may open a review; only the first button does so, checked after the
        // loop on a third analysis.
        EXPECT_EQ(windows.reviews->opened, 0);
        EXPECT_TRUE(windows.newTakesClick()) << "the project window stays blocked after the sheet";
    }

    windows.finishAnalysis();
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = shownAlert(windows.project)) != nullptr; }, 60'000));
    ASSERT_EQ(alert->button(0)->text(), "Review now");
    alert->button(0)->click();
    settle();
    EXPECT_EQ(windows.reviews->opened, 1);
    settings.close();
}

TEST(DialogsTests, ThePreviewFailureIsASheetOnTheReviewWindowAlone) {
    Windows windows;
    TranscriptReviewWindow review(windows.folder / "Talk.morvane", ReviewServiceCalls{}, windows.presenters);
    review.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&review));

    review.showPreviewFailure(std::make_exception_ptr(std::runtime_error("decoder stopped")),
                              PreviewDiagnostic::Rule::itemFailed);
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (alert = shownAlert(review)) != nullptr; }, 60'000));
    EXPECT_EQ(message(*alert), "Preview could not finish");
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);

    // A press that reaches the review window's status line is counted.
    int pressed = 0;
    struct Presses final : QObject {
        int* count;
        explicit Presses(int* counted) : count(counted) {}
        // Returns false so each press still reaches the status line; the filter only counts
        // presses.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::MouseButtonPress) ++*count;
            return false;
        }
    } presses(&pressed);
    review.status->installEventFilter(&presses);
    Windows::click(review.status);
    // A press blocked by the sheet never reaches the status line, so the count stays 0, while the
    // project window still takes its click.
    EXPECT_EQ(pressed, 0) << "the sheet leaves the review window open to clicks";
    EXPECT_TRUE(windows.newTakesClick()) << "the project window took no click";

    const QString diagnostic = review.status->text();
    dismiss(*alert, Dismissal::escape);
    settle();
    EXPECT_EQ(shownAlert(review), nullptr);
    Windows::click(review.status);
    EXPECT_EQ(pressed, 1) << "the review window stays blocked after the sheet";
    // Dismissing the alert must leave the status line's diagnostic text as it was.
    EXPECT_EQ(review.status->text(), diagnostic);
    review.status->removeEventFilter(&presses);
    review.close();
}

} // namespace
} // namespace morvane

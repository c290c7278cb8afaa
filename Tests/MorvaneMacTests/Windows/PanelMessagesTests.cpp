/*
 * Checks that three save flows (saving diagnostics, backing up a project and exporting an approved
 * cut) each ask for exactly one save panel, with the expected title and message. Each test drives
 * its flow against scripted presenters, which record the SavePanelRequest and show nothing. The
 * shared helper then builds the real panel from that request with makeSavePanel. It checks the
 * message label's visibility, wrapping and position at two panel sizes.
 */
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/ProjectWindow.h"
#include "MorvaneMacTests/Review/ReviewApprovalFixture.h"
#include "MorvaneMacTests/Support/OfflineServiceGraph.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/TestSupport.h"

#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

// The save panel a flow asked for, built as the system presenter builds it
// before running it: the title is the window's title, and the message is
// inside the panel, whole, above the file view.
void expectMessageInside(QWidget* parent, const std::vector<SavePanelRequest>& requests, const std::string& title,
                         const std::string& message) {
    // Exactly one request is required, so a flow that asked for a second panel, or for none, fails
    // here before any panel is built.
    ASSERT_EQ(requests.size(), 1u);
    const SavePanelRequest& request = requests.front();
    const auto panel = makeSavePanel(parent, request);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    EXPECT_EQ(panel->windowTitle().toStdString(), title);

    const QLabel* shown = nullptr;
    // The loop keeps the last label whose text equals the message exactly, so a message that is
    // shortened or split across labels is not found.
    for (const QLabel* label : panel->findChildren<QLabel*>()) {
        if (label->text().toStdString() == message) shown = label;
    }
    ASSERT_NE(shown, nullptr) << "no label in the panel holds the whole message";
    const auto* files = panel->findChild<QListView*>("listView");
    ASSERT_NE(files, nullptr);
    // At the size it opens with and at the smallest the creator can make it.
    for (const QSize size : {panel->size(), panel->minimumSize()}) {
        SCOPED_TRACE(size.width());
        panel->resize(size);
        // Processing events lets the layout apply the resize before the geometry below is read.
        QApplication::processEvents();
        EXPECT_TRUE(shown->isVisible());
        EXPECT_TRUE(shown->wordWrap());
        const QRect area(shown->mapTo(panel.get(), QPoint(0, 0)), shown->size());
        EXPECT_TRUE(panel->rect().contains(area)) << area.width() << " x " << area.height();
        // heightForWidth gives the height the wrapped text needs at the label's current width, so
        // a smaller height means lines are hidden.
        EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "its last lines are cut";
        EXPECT_LE(area.bottom(), files->mapTo(panel.get(), QPoint(0, 0)).y()) << "it lies over the file view";
    }
}

TEST(PanelMessagesTests, SaveDiagnostics) {
    test::ScriptedPresenters presenters;
    QWidget parent;
    // The clock argument returns a default Timestamp, so the call does not read the current time.
    MainMenu::saveDiagnostics(&parent, *presenters.panels, *presenters.alerts, [] { return Timestamp{}; });
    expectMessageInside(&parent, presenters.panels->saveRequests, "Save Diagnostics",
                        "The report lists error codes and where they happened. It contains no transcript text, "
                        "file paths or provider responses.");
}

TEST(PanelMessagesTests, BackUpThisProject) {
    test::TemporaryDirectory folder;
    test::ScriptedPresenters presenters;
    ProjectWindow window(test::offlineServiceGraph(folder), presenters.presenters());
    presenters.panels->paths.push_back(folder / "Talk.morvane");
    window.createProject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000));
    ASSERT_TRUE(window.snapshot().has_value());
    // Creating the project asked for a save panel of its own, and clearing the record leaves only
    // the backup's request for the helper's one-request check.
    presenters.panels->saveRequests.clear();

    window.backupProject();
    expectMessageInside(&window, presenters.panels->saveRequests, "Back up this project",
                        "Saves the transcript, AI results and your edits. Original clips, temporary files and "
                        "exported videos are not copied. Choose a new name.");
}

class PanelMessagesExportTests : public test::ReviewApprovalFixture {};

TEST_F(PanelMessagesExportTests, ExportTheApprovedCut) {
    recordWatched();
    TranscriptReviewWindow* window = open();
    ASSERT_NE(window, nullptr);
    approve(*window);
    window->exportButton->click();
    expectMessageInside(window, presenters.panels->saveRequests, "Export the approved cut",
                        "Choose a new file. Existing files are never replaced. You can keep editing while the "
                        "export renders.");
}

} // namespace
} // namespace morvane

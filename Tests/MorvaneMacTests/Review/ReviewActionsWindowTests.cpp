// The review window's play actions, AI Rough Cut re-run, saved rough-cut
// import and report sheets over the real service: clips spoken by espeak-ng,
// the OpenAI client talking to the fake peer on 127.0.0.1, the real store.

#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/SQLite/SQLiteDatabase.h"
#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace morvane {
namespace {

using namespace morvane::test;
using Parts = std::vector<std::pair<std::filesystem::path, SourceMediaRange>>;

// Keeps only each range's file path and source range, in order, so a whole list can be compared
// with what the window's row player holds.
Parts parts(const std::vector<DesktopProjectService::PlaybackRange>& ranges) {
    Parts list;
    for (const auto& range : ranges) list.emplace_back(range.file.filePath(), range.range);
    return list;
}

// Each test drives a real TranscriptReviewWindow over the harness's service, with scripted
// presenters answering its open panels and alerts.
class ReviewActionsWindow : public StandardProjectTest {
protected:
    // The aliasing constructor over an empty shared_ptr<void> gives a pointer that owns nothing.
    // The harness's service must therefore outlive every window and every job that holds this
    // pointer.
    std::shared_ptr<DesktopProjectService> service() {
        return std::shared_ptr<DesktopProjectService>(std::shared_ptr<void>(), &h.service());
    }

    // A window over the package, loaded with its session.
    std::unique_ptr<TranscriptReviewWindow> openWindow() {
        // Refresh loads the package asynchronously. The test then waits for the window to settle
        // and expects an edit session to have begun.
        auto window = std::make_unique<TranscriptReviewWindow>(url, service(), presenters.presenters());
        window->refresh();
        EXPECT_TRUE(settled(*window));
        EXPECT_TRUE(window->editSession().has_value());
        return window;
    }

    // Waits up to 30 s for both the busy and the task flags to clear. It returns false on timeout,
    // so callers assert it.
    static bool settled(TranscriptReviewWindow& window) {
        return QTest::qWaitFor([&] { return !window.isBusy() && !window.isTaskRunning(); }, 30000);
    }

    // The table's row of this text, selected.
    const TranscriptReviewRow* selectLine(TranscriptReviewWindow& window, const std::string& text) {
        // Rows are looked up by exact text in the service's editing review, not in the table. The
        // first match wins, and nullptr comes back when no row matches.
        const auto review = h.service().editingReview(url);
        for (const auto& row : review.review.rows) {
            if (row.text == text) {
                // Selecting in code does not report a change as a click does.
                window.transcript->select(row.id);
                // Without this, button states such as playKeptButton's would still reflect the
                // previous selection.
                window.updateButtons();
                return window.transcript->selectedRow();
            }
        }
        return nullptr;
    }

    // The count comes back as the column's text. Tests compare it as a string, or convert it with
    // stoi when they expect an increment.
    std::string cutCount() { return *ServiceHarness::column(url, "SELECT COUNT(*) FROM cut_variant"); }

    // What the run behind this AI cut stored of its request: "input" and
    // "cleanupRawResponse".
    nlohmann::json storedCleanup(const CutVariantID& cut) {
        // Two steps: first the analysis run that produced this cut, then that run's stage row with
        // a non-null output reference, parsed as JSON.
        const auto run = ServiceHarness::column(url, "SELECT origin_analysis_run_id FROM cut_variant WHERE id = ?",
                                                {cut.rawValue});
        return parseJSON(*ServiceHarness::column(url,
                                                 "SELECT output_ref_json FROM processing_stage WHERE analysis_run_id = "
                                                 "? AND output_ref_json IS NOT NULL",
                                                 {*run}));
    }

    // A saved rough-cut report folder of this input and the stored answer.
    std::filesystem::path savedReport(const std::string& name, const nlohmann::json& input,
                                      const nlohmann::json& stored) {
        // The folder holds input.json, which is the given input re-serialised, and
        // raw-response.json, which is the stored raw response string written as it is. at() throws
        // if the stored JSON lacks "cleanupRawResponse".
        const auto folder = h.folder / name;
        std::filesystem::create_directories(folder);
        writeFile(folder / "input.json", input.dump());
        writeFile(folder / "raw-response.json", stored.at("cleanupRawResponse").get<std::string>());
        return folder;
    }

    // Sheets are found by object name among the window's children. nullptr means none is open,
    // which lets tests wait for one to close.
    static AlertDialog* sheet(TranscriptReviewWindow& window, const char* name) {
        return window.findChild<AlertDialog*>(name);
    }

    ScriptedPresenters presenters;
};

TEST_F(ReviewActionsWindow, PlayActionsHandTheRowPlayerExactlyTheServicesParts) {
    h.dropFromCleanup("So today we");
    analyze();
    auto window = openWindow();
    const EditingCutSnapshot cut = *window->selectedCut();
    const TranscriptVersionID transcript = h.service().editingReview(url).review.transcriptID;

    const TranscriptReviewRow* kept = selectLine(*window, "Welcome to the workshop.");
    ASSERT_NE(kept, nullptr);
    const std::string keptID = kept->id;
    const QString statusBefore = window->status->text();
    // Play is asynchronous: the window is busy right after the click. Once settled, the row player
    // must hold exactly the service's reviewPlayback parts for the row, starting at index 0.
    window->playButton->click();
    EXPECT_TRUE(window->isBusy());
    ASSERT_TRUE(settled(*window));
    const Parts whole = parts(h.service().reviewPlayback(url, transcript, keptID));
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(window->rowPlayback->sources, whole);
    EXPECT_EQ(window->rowPlayback->index, 0);

    // Play kept asks the service for the retained parts of the selected cut instead of the whole
    // line.
    window->playKeptButton->click();
    ASSERT_TRUE(settled(*window));
    EXPECT_EQ(window->rowPlayback->sources, parts(h.service().retainedPlayback(url, cut, keptID)));

    // The false start the cut drops: the whole line plays, its kept part is
    // nothing, and nothing is said.
    const TranscriptReviewRow* removed = selectLine(*window, "So today we");
    ASSERT_NE(removed, nullptr);
    const std::string removedID = removed->id;
    window->playButton->click();
    ASSERT_TRUE(settled(*window));
    EXPECT_EQ(window->rowPlayback->sources, parts(h.service().reviewPlayback(url, transcript, removedID)));
    // (Its button is off for a removed line; the action itself answers.)
    EXPECT_FALSE(window->playKeptButton->isEnabled());
    // The button is disabled for a removed row, so the action is called directly. It is expected
    // to leave the player empty and the status untouched, with play still enabled.
    window->playKept();
    ASSERT_TRUE(settled(*window));
    EXPECT_TRUE(window->rowPlayback->sources.empty());
    EXPECT_EQ(window->status->text(), statusBefore);
    EXPECT_TRUE(window->playButton->isEnabled());

    // A renamed clip (the project's own copy): the action's sentence with its
    // code, the window usable.
    std::filesystem::rename(whole[0].first, whole[0].first.string() + ".moved");
    ASSERT_NE(selectLine(*window, "Welcome to the workshop."), nullptr);
    window->playButton->click();
    ASSERT_TRUE(settled(*window));
    EXPECT_TRUE(window->status->text().startsWith(
        "This part cannot be played. Refresh or relink its clip. [playback.range \u00B7 "
        "TranscriptReviewError.sourceUnavailable]"))
        << window->status->text().toStdString();
    EXPECT_EQ(window->status->toolTip(), window->status->text());
    EXPECT_TRUE(window->playButton->isEnabled());
}

TEST_F(ReviewActionsWindow, ReportSheetsOpenBesideTheJobAndADamagedStoreShowsNone) {
    analyze();
    auto window = openWindow();

    window->usageButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(sheet(*window, "usageSheet") != nullptr, 30000);
    AlertDialog* usage = sheet(*window, "usageSheet");
    // The usage sheet is window-modal, with read-only but selectable text and a single Close
    // button; button(1) is null.
    EXPECT_EQ(usage->windowModality(), Qt::WindowModal);
    auto* text = usage->findChild<QPlainTextEdit*>("reportText");
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_FALSE(text->toPlainText().isEmpty());
    EXPECT_EQ(usage->button(0)->text(), "Close");
    EXPECT_EQ(usage->button(1), nullptr);
    usage->button(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(sheet(*window, "usageSheet") == nullptr, 30000);

    window->possibleRetakesButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(sheet(*window, "possibleRetakesSheet") != nullptr, 30000);
    sheet(*window, "possibleRetakesSheet")->button(0)->click();
    QTRY_VERIFY_WITH_TIMEOUT(sheet(*window, "possibleRetakesSheet") == nullptr, 30000);
    EXPECT_FALSE(window->isBusy());

    {
        // The scoped block closes the database before the click. Renaming analysis_run damages the
        // store so that reading the retakes report fails.
        SQLiteDatabase database(url / ProjectPackageStore::databaseFileName, false, false);
        database.execute("ALTER TABLE analysis_run RENAME TO analysis_run_moved");
    }
    window->possibleRetakesButton->click();
    // The failure goes to the status line with its report.retakes code, the tooltip repeats it,
    // and no sheet opens.
    QTRY_VERIFY_WITH_TIMEOUT(window->status->text().startsWith("Could not read the possible retakes. Saved cuts are "
                                                               "unchanged. [report.retakes \u00B7 "),
                             30000);
    EXPECT_EQ(window->status->toolTip(), window->status->text());
    EXPECT_EQ(sheet(*window, "possibleRetakesSheet"), nullptr);
}

TEST_F(ReviewActionsWindow, ReRunWithoutConsentSendsNothing) {
    analyze();
    auto window = openWindow();

    // Without consent: no request, no job.
    h.graph->cloudAccess->revokeConsent(std::chrono::system_clock::now());
    window->reanalyzeButton->click();
    // The refusal is expected right after the click, without waiting. No job starts, and the
    // request count stays at the single one made by analyze().
    EXPECT_TRUE(window->status->text().startsWith(
        "Cloud request not started. [cloud.authorize \u00B7 CloudAccessError.consentRequired]\n"))
        << window->status->text().toStdString();
    EXPECT_EQ(window->status->toolTip(), window->status->text());
    EXPECT_FALSE(window->isBusy());
    EXPECT_FALSE(window->isTaskRunning());
    EXPECT_EQ(h.cleanupRequests(), 1u);
}

TEST_F(ReviewActionsWindow, LoadSavedRoughCutSelectsTheImportedCutAndRefusesAnotherTranscripts) {
    const CutVariantID first = *analyze().project.state.currentAICleanCutID;
    const nlohmann::json stored = storedCleanup(first);
    // The same request over another wording of the first line.
    nlohmann::json otherInput = stored.at("input");
    // Walks the whole JSON tree and replaces every string exactly equal to the first line.
    // Recursion stops at non-structured values.
    const std::function<void(nlohmann::json&)> reword = [&](nlohmann::json& value) {
        if (value.is_string() && value.get<std::string>() == "Welcome to the workshop.") value = "Welcome, all.";
        if (!value.is_structured()) return;
        for (auto& child : value) reword(child);
    };
    reword(otherInput);
    ASSERT_NE(otherInput, stored.at("input"));
    // Each import click takes the next queued path: first a cancelled choice, then the report over
    // reworded input, then the matching report.
    presenters.panels->paths = {std::nullopt, savedReport("other", otherInput, stored),
                                savedReport("saved", stored.at("input"), stored)};
    auto window = openWindow();
    const int entries = window->cutPicker->count();
    const std::string cuts = cutCount();

    // Cancelled: nothing.
    window->importCleanupButton->click();
    EXPECT_FALSE(window->isBusy());
    ASSERT_EQ(presenters.panels->openRequests.size(), 1u);
    EXPECT_EQ(presenters.panels->openRequests[0].title.toStdString(), "Choose the folder of a saved rough cut report");
    EXPECT_TRUE(presenters.panels->openRequests[0].directories);

    window->importCleanupButton->click();
    // The loading message is set synchronously, before the import job settles.
    EXPECT_EQ(window->status->text().toStdString(), "Loading the saved result. No new cloud request.");
    ASSERT_TRUE(settled(*window));
    // A report made for other input is refused with TakeAnalysisError.invalidContext. Neither the
    // stored cuts nor the picker's entries change.
    EXPECT_TRUE(window->status->text().startsWith(
        "The saved result was not loaded. Choose a report made for this exact transcript and clip order. Existing "
        "cuts are unchanged. [cleanup.import \u00B7 TakeAnalysisError.invalidContext]"))
        << window->status->text().toStdString();
    EXPECT_EQ(cutCount(), cuts);
    EXPECT_EQ(window->cutPicker->count(), entries);

    window->importCleanupButton->click();
    ASSERT_TRUE(settled(*window));
    const auto current = h.service().editingReview(url).currentCleanID;
    ASSERT_TRUE(current.has_value());
    // The matching report adds one cut, which becomes both the current clean cut and the window's
    // selection. The cloud request count stays at 1, so the import sends no request.
    EXPECT_NE(*current, first);
    EXPECT_EQ(window->selectedCutID(), current);
    EXPECT_EQ(std::stoi(cutCount()), std::stoi(cuts) + 1);
    EXPECT_EQ(h.cleanupRequests(), 1u);
}

TEST_F(ReviewActionsWindow, GenerateRoughCutShowsItsStatusThenSelectsTheNewCut) {
    const CutVariantID first = *analyze().project.state.currentAICleanCutID;
    auto window = openWindow();
    ASSERT_EQ(window->selectedCutID(), first);
    ASSERT_TRUE(window->reanalyzeButton->isEnabled());

    // Holding the cleanup keeps the fake peer from answering, so the job stays running until
    // release. heldCleanups() reaching 1 shows the request has arrived.
    h.holdCleanup();
    window->reanalyzeButton->click();
    EXPECT_EQ(window->status->text().toStdString(),
              "Generating a rough cut from the saved transcript and corrections. Existing cuts stay available.");
    EXPECT_TRUE(window->isBusy());
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.heldCleanups() == 1; }, 30000));

    // The report reads beside the held request.
    window->usageButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(sheet(*window, "usageSheet") != nullptr, 30000);
    EXPECT_TRUE(window->isBusy());
    sheet(*window, "usageSheet")->button(0)->click();

    // After release the new cut is selected and announced. Two requests in total: analyze()'s and
    // this re-run's.
    h.releaseCleanup();
    ASSERT_TRUE(settled(*window));
    const auto current = h.service().editingReview(url).currentCleanID;
    ASSERT_TRUE(current.has_value());
    EXPECT_NE(*current, first);
    EXPECT_EQ(window->selectedCutID(), current);
    EXPECT_TRUE(window->status->text().startsWith("Cut ready \u00B7 ")) << window->status->text().toStdString();
    EXPECT_EQ(h.cleanupRequests(), 2u);
}

TEST_F(ReviewActionsWindow, ClosingTheWindowDropsTheRequestSilently) {
    analyze();
    auto window = openWindow();
    const std::string cuts = cutCount();
    h.holdCleanup();
    window->reanalyzeButton->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.heldCleanups() == 1; }, 30000));
    const QString status = window->status->text();

    // Closing while the request is held must drop its connection, end the analysis and close every
    // open session. The status and the cut count must stay as they were, so nothing is reported.
    window->close();
    QTRY_VERIFY_WITH_TIMEOUT(h.cleanupConnectionDropped(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!h.service().isAnalysisRunning(), 30000);
    // The close also ends the session; its job uses the service, which must
    // outlive it.
    QTRY_COMPARE_WITH_TIMEOUT(
        *ServiceHarness::column(url, "SELECT COUNT(*) FROM edit_session WHERE closed_at IS NULL"), std::string("0"),
        30000);
    EXPECT_EQ(window->status->text(), status);
    EXPECT_EQ(cutCount(), cuts);
}

TEST_F(ReviewActionsWindow, ReRunDuringAnotherAnalysisReportsItsCode) {
    analyze();
    auto window = openWindow();
    // While another analysis holds the service.
    const auto review = h.service().editingReview(url).review;
    const auto ticket = h.service().captureCloudAuthorization();
    h.holdCleanup();
    // A second reanalyze runs on its own Task and holds the service with a held cleanup request.
    auto other = Task<CleanCutSnapshot>::start([&] { return h.service().reanalyze(url, review, ticket); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return h.heldCleanups() == 1; }, 30000));
    const std::string cuts = cutCount();
    window->reanalyzeButton->click();
    // The window's re-run fails with analysis.request and stores no cut.
    ASSERT_TRUE(settled(*window));
    EXPECT_TRUE(window->status->text().startsWith("The rough cut request failed. Earlier results and Creator Cuts are "
                                                  "unchanged; refresh before retrying. [analysis.request \u00B7 "))
        << window->status->text().toStdString();
    EXPECT_EQ(cutCount(), cuts);
    h.releaseCleanup();
    // value() waits for the other task to finish. The count of 2 shows the window's re-run sent no
    // request of its own.
    other.value();
    EXPECT_EQ(h.cleanupRequests(), 2u);
}

TEST_F(ReviewActionsWindow, AnImportEndingAfterCloseKeepsItsCutAndBeginsNoSession) {
    const CutVariantID first = *analyze().project.state.currentAICleanCutID;
    const nlohmann::json stored = storedCleanup(first);
    presenters.panels->paths = {savedReport("saved", stored.at("input"), stored)};
    auto window = openWindow();

    // The import's end is queued behind the close.
    window->importCleanupButton->click();
    // The import is started and the window closed at once, so the import ends after the close.
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isTaskRunning(); }, 30000));
    QTRY_COMPARE_WITH_TIMEOUT(
        *ServiceHarness::column(url, "SELECT COUNT(*) FROM edit_session WHERE closed_at IS NULL"), std::string("0"),
        30000);
    // Exactly one session ever existed, and it is now closed, so the import's end began no new
    // session.
    EXPECT_EQ(*ServiceHarness::column(url, "SELECT COUNT(*) FROM edit_session"), "1");
    const auto current = h.service().editingReview(url).currentCleanID;
    // Either outcome is accepted: an import that stored its cut still updates the closed window's
    // selection, and one stopped first is reported with the cancelled code.
    if (current != first) {
        EXPECT_EQ(window->selectedCutID(), current);
    } else {
        // Stopped before it stored anything: reported like any failure.
        EXPECT_TRUE(window->status->text().contains("[cleanup.import \u00B7 cancelled]"))
            << window->status->text().toStdString();
    }
}

} // namespace
} // namespace morvane

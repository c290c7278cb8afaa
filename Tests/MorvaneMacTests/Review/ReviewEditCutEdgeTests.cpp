// The AI cut edges of a measured retake removal, moved through the review
// window's two dialogs over the real service, on a recording spoken by
// espeak-ng with one sentence said twice.

#include "MorvaneCore/Retake/ProjectPackageStore+Retake.h"
#include "MorvaneCore/Transcription/ProjectPackageStore+TranscriptReview.h"
#include "MorvaneCoreTests/Retake/RetakeFixtures.h"
#include "MorvaneMac/Presentation/ReviewEditTexts.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"
#include "MorvaneMacTests/Service/ServiceTestSupport.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "MorvaneMedia/Audio/AVFoundationAudioExtractor.h"
#include "MorvaneMedia/Boundary/AVFoundationRetakeBoundary.h"
#include "MorvaneMediaTests/Boundary/SpokenTalk.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace morvane::test;

// Opens the review window over a development package whose AI cut holds one measured retake
// removal, then drives the trim dialogs through scripted alerts. State is checked by querying the
// package's database directly.
class ReviewEditCutEdgeRetake : public ::testing::Test {
protected:
    // Builds the spoken recording, finds its first retake, checks the removal's edges against the
    // audio, and saves a cut with that single removal. The cut's id and the removed source range
    // are what the test compares against.
    void SetUp() override {
        CutPackageBuilder package(folder.path());
        const SpokenTalk talk = sealSpokenTalk(package, folder.path());
        const SourceClipID& clip = talk.clip;
        const TranscriptReviewSnapshot review = transcriptReview(package.store(), package.package());
        // at(0) throws if no retake is discovered, which fails the setup.
        const RetakeWindow window = RetakeWindow::discover(review).at(0);
        const RetakeChain chain = literalRetake(window, 1, 2, 3);
        const RetakeBoundaryEvidence boundary = AVFoundationRetakeBoundary().validate(
            review.sequence.members.front(), SourceMediaRange{clip, talk.m0, talk.m1}, 0, talk.spoken.second[0],
            retakeWordEnvelope(package.package(), {talk.ids[0]}));
        // The edges below are read only after this check has passed.
        ASSERT_TRUE(boundary.passed()) << boundary.reason;
        development = std::make_unique<RetakeDevelopmentSession>(package.package(), folder / "Dev.morvane");
        ai = development->materialize({RetakeMeasuredRemoval{window, chain, 0, boundary}}, {}).id;
        removal = SourceMediaRange{clip, *boundary.startUS, *boundary.endUS};
    }

    // Waits until the window has closed every edit session it opened, so the temporary folder is
    // not removed while a session is still open.
    void TearDown() override {
        // Nothing to close when the test stopped before opening a window.
        if (!window) return;
        window->close();
        QTRY_COMPARE_WITH_TIMEOUT(sql("SELECT count(*) FROM edit_session WHERE closed_at IS NULL"), std::string("0"),
                                  30000);
    }

    const std::filesystem::path& url() const { return development->package(); }
    // The first column of the query's result, or "<null>" when the query gives no value.
    std::string sql(const std::string& query) { return ServiceHarness::column(url(), query).value_or("<null>"); }
    // Edit operations, cut variants and review events counted in one string, so a single
    // comparison shows that none of them was written.
    std::string editState() {
        return sql("SELECT (SELECT count(*) FROM edit_operation) || ' ' || (SELECT count(*) FROM cut_variant) || ' ' "
                   "|| (SELECT count(*) FROM recommendation_review_event)");
    }
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!window->isBusy(), 30000); }
    // Answers the two dialogs: the removal chosen, then the two fields and
    // the button.
    void answer(const std::string& start, const std::string& end, int button) {
        // The first answer picks the removal in the picker dialog; the second is the button
        // pressed in the edges dialog. The test uses 1000 to go ahead, and 1001 to cancel the
        // picker or to bring the footage back in the edges dialog.
        presenters.alerts->answers = {1000, button};
        // Captures by value because it runs later, when the dialog opens. Only the edges dialog
        // has two fields, so the picker dialog is left alone.
        presenters.alerts->onShow = [=](const AlertRequest& request) {
            const auto fields = request.accessory->findChildren<QLineEdit*>();
            if (fields.size() != 2) return;
            fields[0]->setText(QString::fromStdString(start));
            fields[1]->setText(QString::fromStdString(end));
        };
    }

    TemporaryDirectory folder;
    std::unique_ptr<RetakeDevelopmentSession> development;
    CutVariantID ai;
    SourceMediaRange removal;
    // The real service, with audio extraction and media inspection through AVFoundation and
    // defaults kept in memory.
    std::shared_ptr<DesktopProjectService> service = std::make_shared<DesktopProjectService>(
        nullptr, std::nullopt, std::make_shared<AVFoundationAudioExtractor>(), nullptr, nullptr,
        std::make_shared<ReusableMediaInspector>(std::make_unique<AVFoundationMediaInspector>()), nullptr,
        std::make_shared<MemoryUserDefaults>());
    ScriptedPresenters presenters;
    std::unique_ptr<TranscriptReviewWindow> window;
};

TEST_F(ReviewEditCutEdgeRetake, MovedEdgesForkACreatorCutWithItsReviewEventAndBadTimesChangeNothing) {
    window = std::make_unique<TranscriptReviewWindow>(url(), service, presenters.presenters());
    window->show();
    window->refresh();
    waitIdle();
    // The window opens on the AI cut saved in setup.
    ASSERT_EQ(window->selectedCutID(), ai);
    ASSERT_TRUE(window->retakeTrimButton->isEnabled());
    const std::string before = editState();
    const std::string seconds = ReviewEditTexts::secondsField(removal.startUS);

    // Cancel in either dialog, text that is not a time, and edges past the
    // store's limits all leave the project as it was.
    presenters.alerts->answers = {1001};
    // Cancelling the picker ends the action before the edges dialog is shown.
    window->retakeTrimButton->click();
    waitIdle();
    answer(seconds, "abc", 1000);
    window->retakeTrimButton->click();
    waitIdle();
    EXPECT_EQ(window->status->text(), "Enter valid times.");
    // An empty field is refused even with the second button, before anything reaches the store.
    answer(seconds, "", 1001);
    window->retakeTrimButton->click();
    waitIdle();
    EXPECT_EQ(window->status->text(), "Enter valid times.");
    // A time the form accepts but the store refuses; the store's message is shown under its trim
    // tag.
    answer(seconds, "100", 1000);
    window->retakeTrimButton->click();
    waitIdle();
    EXPECT_NE(window->status->text().toStdString().find("[edit.trim \u00B7 "), std::string::npos)
        << window->status->text().toStdString();
    EXPECT_EQ(editState(), before);

    // The dialogs as shown: one entry, then the removal's own edges.
    ASSERT_GE(presenters.alerts->shown.size(), 2u);
    std::vector<std::string> shown;
    presenters.alerts->answers = {1000, 1000};
    presenters.alerts->onShow = [&](const AlertRequest& request) {
        if (auto* picker = qobject_cast<QComboBox*>(request.accessory)) {
            shown.push_back(request.message.toStdString());
            for (int i = 0; i < picker->count(); ++i) shown.push_back(picker->itemText(i).toStdString());
            return;
        }
        const auto fields = request.accessory->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        shown.push_back(request.message.toStdString());
        shown.push_back(fields[0]->text().toStdString() + " " + fields[1]->text().toStdString());
        // Moves the end 100,000 us earlier, so that 0.1 s of footage comes back after the removal.
        fields[1]->setText(QString::fromStdString(ReviewEditTexts::secondsField(removal.endUS - 100'000)));
    };
    window->retakeTrimButton->click();
    waitIdle();
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "Choose an AI removal", ReviewEditTexts::removalEntry(0, removal.startUS, removal.endUS),
                         "Adjust the removed stretch",
                         ReviewEditTexts::secondsField(removal.startUS) + " " +
                             ReviewEditTexts::secondsField(removal.endUS)}));

    const std::string creator = sql("SELECT current_creator_cut_id FROM project_state");
    ASSERT_NE(creator, "<null>");
    EXPECT_EQ(window->selectedCutID()->rawValue, creator);
    EXPECT_EQ(window->cutPicker->itemText(window->cutPicker->count() - 1), "Creator Cut");
    EXPECT_TRUE(window->status->text().startsWith("Edit saved \u00B7 Cut length "));
    // The edit forks a creator cut at revision 1, whose parent is the AI cut.
    EXPECT_EQ(sql("SELECT state_revision || ' ' || parent_cut_variant_id FROM cut_variant WHERE id = '" + creator + "'"),
              "1 " + ai.rawValue);
    EXPECT_EQ(sql("SELECT group_concat(operation_kind) FROM edit_operation"), "adjust_retake_boundary");
    EXPECT_EQ(sql("SELECT count(*) FROM recommendation_review_event WHERE cut_variant_id = '" + creator +
                  "' AND details_json LIKE '%\"interactionElapsedSeconds\":%'"),
              "1");
    // The kept footage now resumes at the moved end.
    EXPECT_EQ(sql("SELECT count(*) FROM cut_variant_segment WHERE cut_variant_id = '" + creator +
                  "' AND source_start_us = " + std::to_string(removal.endUS - 100'000)),
              "1");

    // Bringing the footage back sends an empty stretch at the original start,
    // whatever the fields hold.
    answer(seconds, "1", 1001);
    window->retakeTrimButton->click();
    waitIdle();
    EXPECT_TRUE(window->status->text().startsWith("Edit saved \u00B7 Cut length "));
    // Restoring edits the same creator cut instead of forking a third one.
    EXPECT_EQ(window->cutPicker->count(), 2);
    // One kept segment now spans the whole removed stretch, so the footage is back.
    EXPECT_EQ(sql("SELECT count(*) FROM cut_variant_segment WHERE cut_variant_id = '" + creator +
                  "' AND source_start_us <= " + std::to_string(removal.startUS) + " AND source_end_us >= " +
                  std::to_string(removal.endUS)),
              "1");
    EXPECT_EQ(sql("SELECT count(*) FROM edit_operation"), "2");
}

} // namespace
} // namespace morvane

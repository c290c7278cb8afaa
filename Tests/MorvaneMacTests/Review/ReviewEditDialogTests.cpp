// The review window's dialog edits over the real service: text correction and
// revert, pause shortening, enclosed gaps, line ends and AI cut edges, with
// what each refuses.

#include "MorvaneMediaTests/Boundary/SpokenClips.h"
#include "MorvaneMacTests/Review/ReviewEditFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>

namespace morvane {
namespace {

using namespace morvane::test;

// Exact texts of two transcript lines; the helpers find rows only by exact text or row id, so a
// change to either sentence makes these tests stop finding their line.
const std::string kWelcome = "Welcome to the workshop.";
const std::string kThanks = "Thanks for watching and see you soon.";

// Fills the dialog's one field (or the two time fields) when it shows.
void typeInto(ScriptedAlerts& alerts, const std::string& text, const std::string& second = {}) {
    // The lambda captures both strings by value because it runs later, at each dialog shown after
    // this call. A text box gets `text` whether it is a plain or a one-line field. A container
    // holding exactly two line fields gets `text` in the first and `second` in the second. A
    // missing accessory is skipped.
    alerts.onShow = [text, second](const AlertRequest& request) {
        if (auto* field = qobject_cast<QPlainTextEdit*>(request.accessory)) field->setPlainText(QString::fromStdString(text));
        if (auto* field = qobject_cast<QLineEdit*>(request.accessory)) field->setText(QString::fromStdString(text));
        const auto fields = request.accessory ? request.accessory->findChildren<QLineEdit*>() : QList<QLineEdit*>();
        if (fields.size() == 2) {
            fields[0]->setText(QString::fromStdString(text));
            fields[1]->setText(QString::fromStdString(second));
        }
    };
}

// Reads the window's status label as it stands, for exact and prefix comparisons.
std::string statusText(const TranscriptReviewWindow& window) { return window.status->text().toStdString(); }

using ReviewEditText = ReviewEditTest;

// A correction changes only the shown and stored text. It adds no edit operation, cut variant or
// revision, so editState stays equal throughout.
TEST_F(ReviewEditText, ACorrectionChangesOnlyTheShownTextAndRevertPutsBackTheRecognizedOne) {
    openWindow();
    const std::string before = editState();
    select(kWelcome);
    ASSERT_TRUE(window->correctionButton->isEnabled());

    std::string shownField;
    // Captures by reference so the test can read what the field held before typing. The ASSERT
    // leaves only this lambda, so a missing text box shows up as a failure rather than a crash.
    presenters.alerts->onShow = [&](const AlertRequest& request) {
        auto* field = qobject_cast<QPlainTextEdit*>(request.accessory);
        ASSERT_NE(field, nullptr);
        shownField = field->toPlainText().toStdString();
        EXPECT_EQ(field->accessibleName(), "Corrected text");
        field->setPlainText("Welcome to our workshop.");
    };
    window->correctionButton->click();
    waitIdle();
    // Exactly one dialog so far; the revert below must not add a second.
    ASSERT_EQ(presenters.alerts->shown.size(), 1u);
    const AlertRequest& dialog = presenters.alerts->shown.back();
    EXPECT_EQ(dialog.message, "Correct this line");
    EXPECT_TRUE(dialog.informative.startsWith("As recognized: Welcome to the workshop.\n\n"));
    EXPECT_EQ(dialog.buttons, (QStringList{"Save", "Cancel"}));
    EXPECT_EQ(shownField, kWelcome);

    // The row is found by the corrected text, which shows that the table now displays the
    // correction instead of the recognized text.
    const int r = rowOf("Welcome to our workshop.");
    ASSERT_GE(r, 0);
    QStringList tips;
    // Tool tips of every column are joined because the test does not rely on which column carries
    // the recognized text.
    for (int c = 0; c < window->transcript->model().columnCount(); ++c) {
        tips << window->transcript->model().index(r, c).data(Qt::ToolTipRole).toString();
    }
    EXPECT_TRUE(tips.join("|").contains("As recognized: Welcome to the workshop.")) << tips.join("|").toStdString();
    EXPECT_EQ(sql("SELECT corrected_text FROM transcript_correction"), "Welcome to our workshop.");
    // Same editState as before the correction: no operation, no cut variant and no state revision
    // changed.
    EXPECT_EQ(editState(), before);

    // Revert, with no dialog.
    select("Welcome to our workshop.");
    ASSERT_TRUE(window->revertTextButton->isEnabled());
    window->revertTextButton->click();
    waitIdle();
    // Still one dialog, since revert asks nothing.
    EXPECT_EQ(presenters.alerts->shown.size(), 1u);
    ASSERT_GE(rowOf(kWelcome), 0);
    EXPECT_FALSE(row(kWelcome)->isCorrected());
    EXPECT_EQ(editState(), before);

    // Cancel saves nothing; a blank text is the service's to refuse.
    select(kWelcome);
    // Revision count before the two refused attempts, so the end can show that neither of them
    // stored a revision.
    const std::string corrections = sql("SELECT count(*) FROM transcript_correction_revision");
    typeInto(*presenters.alerts, "changed");
    // With this scripted answer, the click returns without the window going busy, so nothing is
    // sent to the service.
    presenters.alerts->answers = {1001};
    window->correctionButton->click();
    EXPECT_FALSE(window->isBusy());
    // Only spaces and a newline: the window lets this through, and the service refuses it as
    // invalidText.
    typeInto(*presenters.alerts, "  \n");
    window->correctionButton->click();
    waitIdle();
    const std::string text = statusText(*window);
    EXPECT_TRUE(text.starts_with("The correction was not saved. Enter some text, refresh if the transcript changed, "
                                 "or relink missing clips. [edit.text \u00B7 TranscriptCorrectionError.invalidText]"))
        << text;
    // The tool tip carries the same full text, so a status cut short on screen can still be read
    // whole.
    EXPECT_EQ(window->status->toolTip().toStdString(), text);
    EXPECT_EQ(sql("SELECT count(*) FROM transcript_correction_revision"), corrections);
    EXPECT_EQ(editState(), before);
    // Correction stays enabled after a refusal, so the user can try again.
    EXPECT_TRUE(window->correctionButton->isEnabled());
}

using ReviewEditPause = ReviewEditTest;

TEST_F(ReviewEditPause, AShortenedPauseKeepsHalfAtEachEndAndBadSecondsAreRefused) {
    openWindow();
    // Id of the no-speech row right after the line; empty when the next row is speech or there is
    // none.
    const std::string pause = pauseAfter(kThanks);
    ASSERT_FALSE(pause.empty());
    select(pause);
    ASSERT_TRUE(window->shortenPauseButton->isEnabled());
    const SourceMediaRange gap = row(pause)->ranges.front();
    const std::string before = editState();
    const QString tip = window->status->toolTip();

    // Each value is refused by the window itself before any service call. Surrounding spaces, a
    // decimal comma, empty, words, inf, nan, hex and anything below 0.4 all get the same guidance,
    // and the window never goes busy.
    for (const std::string bad : {" 0.6", "0.6 ", "0,6", "", "abc", "inf", "nan", "0x1", "0.39"}) {
        typeInto(*presenters.alerts, bad);
        window->shortenPauseButton->click();
        EXPECT_EQ(statusText(*window), "Enter at least 0.4 seconds, and less than the original length.") << bad;
        EXPECT_FALSE(window->isBusy()) << bad;
    }
    // The tool tip belongs to the guidance now shown, not to what it replaced.
    EXPECT_NE(window->status->toolTip(), tip);
    EXPECT_EQ(window->status->toolTip(), window->status->text());
    EXPECT_EQ(editState(), before);
    // The first dialog shown in the loop; all of them share this wording.
    const AlertRequest& dialog = presenters.alerts->shown.front();
    EXPECT_EQ(dialog.message, "Shorten this pause?");
    // The length is shown in seconds to one decimal. A gap of 2,000,000 to 3,450,000 µs shows
    // "1.4" (1.45 rounds to nearest in binary, so borderline values depend on printf-style
    // rounding).
    EXPECT_TRUE(dialog.informative.endsWith("Original length: " + QString::number((gap.endUS - gap.startUS) / 1e6, 'f', 1) +
                                            " seconds. Seconds to keep (at least 0.4):"));
    EXPECT_EQ(dialog.buttons, (QStringList{"Shorten pause", "Cancel"}));

    // The preset, untouched, and the exponent form are both 0.6 s.
    std::string preset;
    presenters.alerts->onShow = [&](const AlertRequest& request) {
        auto* field = qobject_cast<QLineEdit*>(request.accessory);
        ASSERT_NE(field, nullptr);
        preset = field->text().toStdString();
        // "6e-1" is accepted as 0.6 s, the same as the untouched preset.
        field->setText("6e-1");
    };
    window->shortenPauseButton->click();
    waitIdle();
    EXPECT_EQ(preset, "0.6");
    EXPECT_TRUE(statusText(*window).starts_with("Edit saved \u00B7 Cut length ")) << statusText(*window);
    const std::string creator = sql("SELECT current_creator_cut_id FROM project_state");
    // Keeping 0.6 s leaves 300,000 µs at each end of the pause. For a gap from 2,000,000 to
    // 3,500,000 µs, one creator-cut segment ends at 2,300,000 and another starts at 3,200,000, so
    // two rows match.
    const std::string kept = sql("SELECT count(*) FROM cut_variant_segment WHERE cut_variant_id = '" + creator +
                                 "' AND source_clip_id = '" + gap.sourceClipID.rawValue + "' AND (source_end_us = " +
                                 std::to_string(gap.startUS + 300'000) +
                                 " OR source_start_us = " + std::to_string(gap.endUS - 300'000) + ")");
    EXPECT_EQ(kept, "2");
    // group_concat over the whole table gives one kind, so this shorten is the only operation so
    // far.
    EXPECT_EQ(sql("SELECT group_concat(operation_kind) FROM edit_operation"), "shorten_context");

    // A value below the pause's length that rounds up to all of it passes the
    // dialog and is the service's to refuse.
    const std::string other = pauseAfter(kWelcome);
    ASSERT_FALSE(other.empty());
    select(other);
    const SourceMediaRange whole = row(other)->ranges.front();
    char almost[32];
    // The pause length minus 0.4 µs, written in seconds to seven decimals. A 1,500,000 µs pause
    // gives "1.4999996", which is below the length and passes the dialog. Turned back into
    // microseconds it rounds to 1,500,000, the whole pause, and the service refuses it.
    std::snprintf(almost, sizeof almost, "%.7f", (static_cast<double>(whole.endUS - whole.startUS) - 0.4) / 1e6);
    const std::string edited = editState();
    typeInto(*presenters.alerts, almost);
    window->shortenPauseButton->click();
    waitIdle();
    EXPECT_TRUE(statusText(*window).starts_with("The pause was not changed. Refresh or relink its clip. Speech and "
                                                "other protected content are always kept. [edit.pause \u00B7 "))
        << almost << " " << statusText(*window);
    // Compared with the state after the first shorten, so the refused second shorten changed
    // nothing.
    EXPECT_EQ(editState(), edited);
}

using ReviewEditGaps = ReviewEditTest;

TEST_F(ReviewEditGaps, AGapBetweenTwoRemovedLinesGoesInOneStepThenNoneAreLeft) {
    h.dropFromCleanup("So today we");
    openWindow();
    removeLine("So today we talk about recording.");
    const std::string gap = pauseAfter("So today we");
    ASSERT_FALSE(gap.empty());
    // Looks the row up again on each call, because rows can move after an edit reloads the table.
    const auto removed = [&] {
        return window->transcript->model().index(rowOf(gap), 0).data(TranscriptTableModel::RemovedRole).toBool();
    };
    // A no-speech row is removed and restored by its row id.
    select(gap);
    // If the gap is not already marked removed, it is removed first through the button, which
    // shows "Remove gap" for a no-speech row. Either way the restore below starts from a removed
    // gap.
    if (!removed()) {
        EXPECT_EQ(window->removeButton->text(), "Remove gap");
        window->removeButton->click();
        waitIdle();
        EXPECT_TRUE(removed());
    }
    window->restoreButton->click();
    waitIdle();
    ASSERT_FALSE(removed());
    EXPECT_EQ(sql("SELECT operation_kind FROM edit_operation ORDER BY operation_number DESC LIMIT 1"),
              "restore_context");
    // Operation count after the restore, so the bulk removal below can be shown to add exactly
    // one.
    const std::string operations = sql("SELECT count(*) FROM edit_operation");

    window->removeEnclosedGapsButton->click();
    waitIdle();
    EXPECT_EQ(statusText(*window),
              "Enclosed gaps removed. Check the marked rows; Keep / restore and Undo are available.");
    EXPECT_TRUE(removed());
    // All enclosed gaps go in one operation: the count rises by exactly one.
    EXPECT_EQ(sql("SELECT count(*) FROM edit_operation"), std::to_string(std::stoi(operations) + 1));
    EXPECT_EQ(sql("SELECT operation_kind FROM edit_operation ORDER BY operation_number DESC LIMIT 1"),
              "remove_enclosed_gaps");

    // A second run finds nothing, reports so and leaves the stored state equal.
    const std::string state = editState();
    window->removeEnclosedGapsButton->click();
    waitIdle();
    EXPECT_EQ(statusText(*window), "No more enclosed gaps to remove.");
    EXPECT_EQ(editState(), state);
}

using ReviewEditLineEnds = ReviewEditTest;

TEST_F(ReviewEditLineEnds, LineEndsSnapToFramesAndTimesOutsideTheLineAreRefused) {
    openWindow();
    select(kWelcome);
    ASSERT_TRUE(window->boundaryButton->isEnabled());
    const SourceMediaRange line = row(kWelcome)->ranges.front();
    const std::string before = editState();

    // The start is valid and the end is not. Each case is refused by the window with the same
    // guidance, before the window goes busy, including a leading space.
    for (const std::string bad : {"abc", "", "-1", "inf", " 1"}) {
        typeInto(*presenters.alerts, "0.5", bad);
        window->boundaryButton->click();
        EXPECT_EQ(statusText(*window), "Enter valid times of zero or more seconds.") << bad;
        EXPECT_FALSE(window->isBusy());
    }
    const AlertRequest& dialog = presenters.alerts->shown.front();
    EXPECT_EQ(dialog.message, "Adjust line ends");
    EXPECT_EQ(dialog.buttons, (QStringList{"Apply", "Cancel"}));
    EXPECT_EQ(editState(), before);

    // Ends beyond the line's original range: the service refuses them.
    typeInto(*presenters.alerts, "0.5", "2.9");
    window->boundaryButton->click();
    waitIdle();
    EXPECT_NE(statusText(*window).find("[edit.boundary \u00B7 "), std::string::npos) << statusText(*window);
    EXPECT_EQ(editState(), before);

    // Inside it, both ends land on video frames of the clip.
    std::vector<QString> shown;
    // Records the preset values and accessible names of the two fields, then types ends inside the
    // line.
    presenters.alerts->onShow = [&](const AlertRequest& request) {
        const auto fields = request.accessory->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), 2);
        shown = {fields[0]->text(), fields[1]->text(), fields[0]->accessibleName(), fields[1]->accessibleName()};
        fields[0]->setText("0.5");
        fields[1]->setText("1.9");
    };
    window->boundaryButton->click();
    waitIdle();
    // The presets are the line's current ends in seconds with six decimals: a start of 1,250,000
    // µs shows "1.250000".
    EXPECT_EQ(shown, (std::vector<QString>{QString::number(line.startUS / 1e6, 'f', 6),
                                           QString::number(line.endUS / 1e6, 'f', 6), "Start seconds",
                                           "End seconds"}));
    const std::string creator = sql("SELECT current_creator_cut_id FROM project_state");
    // The first edit forks a creator cut, and the window switches to it.
    EXPECT_EQ(window->selectedCutID()->rawValue, creator);
    EXPECT_EQ(sql("SELECT operation_kind FROM edit_operation"), "adjust_utterance_boundary");
    const auto frames = probedFrameTimes(sql("SELECT original_path_hint FROM source_clip WHERE id = '" + line.sourceClipID.rawValue + "'"));
    // The new start is taken as the smallest segment start at or after 0.4 s for this clip in the
    // creator cut.
    const int64_t start = std::stoll(sql("SELECT min(source_start_us) FROM cut_variant_segment WHERE cut_variant_id = '" +
                                         creator + "' AND source_clip_id = '" + line.sourceClipID.rawValue +
                                         "' AND source_start_us >= 400000"));
    // Within 40,000 µs of the 0.5 s that was typed, and exactly on a probed frame time.
    // binary_search needs the frame times in ascending order.
    EXPECT_LT(std::abs(start - 500'000), 40'000);
    EXPECT_TRUE(std::binary_search(frames.begin(), frames.end(), start)) << start;

    // Restoring sends no times and puts the original ends back.
    select(kWelcome);
    ASSERT_TRUE(window->restoreBoundaryButton->isEnabled());
    window->restoreBoundaryButton->click();
    waitIdle();
    // Restoring is a second adjust operation of the same kind, not an undo of the first.
    EXPECT_EQ(sql("SELECT count(*) FROM edit_operation WHERE operation_kind = 'adjust_utterance_boundary'"), "2");
    // The line's ranges again equal its single original range.
    EXPECT_EQ(row(kWelcome)->ranges, std::vector<SourceMediaRange>{line});
}

using ReviewEditCutEdges = ReviewEditTest;

TEST_F(ReviewEditCutEdges, ACutWithoutAIRemovalsSaysSoAndStaysEditable) {
    openWindow();
    const std::string before = editState();
    // The action goes busy at once, and its result arrives only after the work finishes.
    window->adjustRetakeEdges();
    EXPECT_TRUE(window->isBusy());
    waitIdle();
    EXPECT_EQ(statusText(*window), "This cut has no AI removals whose edges can be adjusted.");
    // No dialog appears when there are no AI removals to adjust.
    EXPECT_TRUE(presenters.alerts->shown.empty());
    EXPECT_EQ(editState(), before);
}

} // namespace
} // namespace morvane

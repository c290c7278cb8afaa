/*
 * Runs transcript review edits: each command checks the selected cut, row and edit session, then
 * passes copied inputs to the project service through serviceStep, whose first callable does the
 * service work and whose second delivers the outcome or exception to the window. beginJob sets
 * busy_ and stores the job in task_; commitEditedCut, finishEditJob or failEdit end it. A cut edit
 * runs as a chain: the edit, editedCutDetails, placeEditedCut, cleanupReview, then
 * commitEditedCut. Each callback handles an error first, then returns silently once its job's stop
 * was requested. Retake trims pause between steps for modal dialogs while the job stays current.
 */
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/ReviewEditTexts.h"
#include "MorvaneMac/Presentation/ReviewSeconds.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Windows/Review/ReviewEditDialogs.h"
#include "MorvaneMac/Windows/Review/ReviewJobs.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include <QAction>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTableView>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace morvane {

namespace {

// Converts a std::string to QString with QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// Shared driver for one-step edits: work runs against the service with the package path and the
// job's stop token, and its EditOutcome::then decides the follow-up. code and message are passed
// to failEdit so failures are reported with the edit's own diagnostic.
void TranscriptReviewWindow::performEdit(DiagnosticCode code, std::string message, bool stopsPlayback, EditWork work) {
    // Without a service no job is started, so busy_ and task_ stay untouched.
    if (!service_) return;
    auto job = beginJob(stopsPlayback);
    // The session is read now, so the follow-up uses the session the edit started under even if
    // editSession_ changes meanwhile.
    const auto session = editSession_;
    const auto token = job->stop.get_token();
    serviceStep<EditOutcome>(
        QPointer<TranscriptReviewWindow>(this), token,
        [service = service_, package = package_, token, work = std::move(work)] {
            return work(*service, package, token);
        },
        [job, session, code, message](TranscriptReviewWindow& window, std::optional<EditOutcome> outcome,
                                      std::exception_ptr error) {
            if (error) {
                window.failEdit(job, error, code, message);
                return;
            }
            // A stop requested after the service finished drops the result, leaving the window to
            // whoever requested the stop.
            if (job->stop.stop_requested()) return;
            switch (outcome->then) {
            case EditOutcome::Then::applyCut:
                // applyCut needs both a returned cut and a session to continue; a missing one is
                // turned into a logic_error and reported like any other edit failure.
                if (!outcome->cut || !session) {
                    window.failEdit(job, std::make_exception_ptr(std::logic_error("edit returned no cut")), code,
                                    message);
                    return;
                }
                // The outcome's status, if any, is carried to commitEditedCut and replaces the
                // default saved message there.
                window.applyEditedCut(job, std::move(*outcome->cut), *session, code, message,
                                      std::move(outcome->status));
                return;
            case EditOutcome::Then::selectAndRefresh:
                // A returned id becomes the selection before refresh; with no id the old selection
                // is kept.
                if (outcome->select) window.selectedCutID_ = outcome->select;
                window.refresh();
                return;
            case EditOutcome::Then::refresh:
                window.refresh();
                return;
            }
        });
}

// Every new job first goes through cancelTask, so the job stored in task_ below is the only
// current one.
std::shared_ptr<TranscriptReviewWindow::Job> TranscriptReviewWindow::beginJob(bool stopsPlayback) {
    cancelTask();
    // Edits that change the cut stop row playback and preview and clear the preview highlight
    // first.
    if (stopsPlayback) {
        rowPlayback->stop();
        preview->stop();
        transcript->highlightPreview(std::nullopt);
    }
    // busy_ is set before updateButtons, so controls reflect the running job at once.
    busy_ = true;
    updateButtons();
    auto job = std::make_shared<Job>();
    task_ = job;
    return job;
}

// Ends a job without applying a cut; task_ is cleared only if it still points at this job, so a
// newer job stays in place, while busy_ is cleared regardless.
void TranscriptReviewWindow::finishEditJob(const std::shared_ptr<Job>& job) {
    if (task_ == job) task_.reset();
    busy_ = false;
    updateButtons();
}

// Reports a failed step; cancellations and stopped jobs return before anything is cleared, so a
// newer job keeps its busy state.
void TranscriptReviewWindow::failEdit(const std::shared_ptr<Job>& job, std::exception_ptr error, DiagnosticCode code,
                                      const std::string& message) {
    // Whoever cancelled the job owns the window now.
    if (isCancellation(error) || job->stop.stop_requested()) return;
    if (task_ == job) task_.reset();
    // ReviewDiagnostics::report builds the text shown in the status line from the exception, the
    // diagnostic code and the message.
    const std::string text = ReviewDiagnostics::report(error, code, message);
    showStatus(q(text));
    busy_ = false;
    updateButtons();
}

// Second stage of a cut edit: loads the edited cut's details, places the cut, then asks for a
// cleanup review before committing. Each stage uses the same job's token, so one stop ends the
// whole chain.
void TranscriptReviewWindow::applyEditedCut(const std::shared_ptr<Job>& job, EditingCutSnapshot edited,
                                            EditSessionID session, DiagnosticCode code, std::string message,
                                            std::optional<std::string> savedStatus) {
    const auto token = job->stop.get_token();
    QPointer<TranscriptReviewWindow> self(this);
    serviceStep<EditedCutDetails>(
        self, token,
        [service = service_, package = package_, edited, session] {
            // editedCutDetails receives the edited cut and the session the edit ran under.
            return service->editedCutDetails(package, edited, session);
        },
        [job, edited, code, message, savedStatus](TranscriptReviewWindow& window,
                                                  std::optional<EditedCutDetails> details,
                                                  std::exception_ptr error) mutable {
            if (error) {
                window.failEdit(job, error, code, message);
                return;
            }
            if (job->stop.stop_requested()) return;
            // The cut is placed in cuts_ and selected before cleanupReview runs, so the cleanup
            // step works on the cut's id while the window already shows it.
            window.placeEditedCut(edited);
            // The result type is itself optional: the outer optional is the step's result slot,
            // the inner one says whether any cleanup applies.
            serviceStep<std::optional<TextCleanupApplication>>(
                QPointer<TranscriptReviewWindow>(&window), job->stop.get_token(),
                [service = window.service_, package = window.package_, id = edited.id] {
                    return service->cleanupReview(package, id);
                },
                [job, edited, details = std::move(*details), code, message, savedStatus](
                    TranscriptReviewWindow& window, std::optional<std::optional<TextCleanupApplication>> cleanup,
                    std::exception_ptr error) mutable {
                    if (error) {
                        window.failEdit(job, error, code, message);
                        return;
                    }
                    if (job->stop.stop_requested()) return;
                    // The inner optional goes through unchanged; an empty one makes
                    // commitEditedCut erase any older cleanup review for this cut.
                    window.commitEditedCut(job, edited, std::move(details), std::move(*cleanup), savedStatus);
                });
        });
}

// Replaces the cut with the same id in cuts_ or appends it; an append also adds a picker item,
// keeping cutPicker items in the same order as cuts_.
void TranscriptReviewWindow::placeEditedCut(const EditingCutSnapshot& edited) {
    auto same = std::find_if(cuts_.begin(), cuts_.end(), [&](const auto& cut) { return cut.id == edited.id; });
    if (same != cuts_.end()) {
        *same = edited;
    } else {
        cuts_.push_back(edited);
        cutPicker->addItem(q(ReviewEditTexts::creatorCutTitle()));
    }
    // The edited cut becomes both the selected cut and the current creator cut.
    selectedCutID_ = edited.id;
    currentCreatorID_ = edited.id;
}

// Last stage of a cut edit: stores the fetched details per cut id, selects the cut in the picker,
// reloads the dependent controls and shows the status.
void TranscriptReviewWindow::commitEditedCut(const std::shared_ptr<Job>& job, const EditingCutSnapshot& edited,
                                             EditedCutDetails details, std::optional<TextCleanupApplication> cleanup,
                                             const std::optional<std::string>& savedStatus) {
    if (task_ == job) task_.reset();
    // Absent cleanup or story data erases the old entry, so no stale review from an earlier
    // revision outlives this edit.
    if (cleanup) {
        cleanupReviews_.insert_or_assign(edited.id, std::move(*cleanup));
    } else {
        cleanupReviews_.erase(edited.id);
    }
    previews_.insert_or_assign(edited.id, std::move(details.preview));
    history_.insert_or_assign(edited.id, details.history);
    takeReviews_.insert_or_assign(edited.id, std::move(details.takeGroups));
    if (details.story) {
        stories_.insert_or_assign(edited.id, std::move(*details.story));
    } else {
        stories_.erase(edited.id);
    }
    // The picker index equals the cut's position in cuts_, which holds because placeEditedCut
    // appends to both together.
    for (size_t i = 0; i < cuts_.size(); ++i) {
        if (cuts_[i].id == edited.id) {
            cutPicker->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    loadStorySections();
    loadTakeControls();
    // The story sections and take controls are reloaded before the transcript table, which keeps
    // its place while reloading.
    transcript->reloadKeepingPlace();
    // A status from the outcome wins; otherwise the saved text is built from the edited cut's
    // duration.
    showStatus(q(savedStatus ? *savedStatus : ReviewEditTexts::editSaved(edited.durationUS)));
    busy_ = false;
    updateButtons();
}

void TranscriptReviewWindow::removeUtterance() { editSelected(false); }
void TranscriptReviewWindow::restoreUtterance() { editSelected(true); }

// included false removes the selected row from the cut and true restores it; the cut and row
// fields are copied into the work, so later selection changes don't affect it.
void TranscriptReviewWindow::editSelected(bool included) {
    const EditingCutSnapshot* cut = selectedCut();
    const TranscriptReviewRow* row = transcript->selectedRow();
    // Nothing happens while busy, without an edit session, or with no selected cut or row.
    if (busy_ || !editSession_ || !cut || !row) return;
    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::utterance);
    performEdit(failure.code, failure.message, true,
                [cut = *cut, creator = currentCreatorID_, rowID = row->id, utterance = row->utteranceID,
                 session = *editSession_, included](DesktopProjectService& service,
                                                    const std::filesystem::path& package, std::stop_token) {
                    EditOutcome outcome;
                    outcome.then = EditOutcome::Then::applyCut;
                    // A no-speech row has no utterance and is edited by its row id.
                    outcome.cut = utterance ? service.editUtterance(package, cut, creator, UtteranceID(*utterance),
                                                                    included, session)
                                            : service.editContext(package, cut, creator, rowID, included, session);
                    return outcome;
                });
}

void TranscriptReviewWindow::undoEdit() { reverseSelected(false); }
void TranscriptReviewWindow::redoEdit() { reverseSelected(true); }

// One routine for both directions: redo false asks the service to undo the last edit in this
// session, true to redo it.
void TranscriptReviewWindow::reverseSelected(bool redo) {
    const EditingCutSnapshot* cut = selectedCut();
    if (busy_ || !editSession_ || !cut) return;
    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::history);
    performEdit(failure.code, failure.message, true,
                [cut = *cut, creator = currentCreatorID_, session = *editSession_,
                 redo](DesktopProjectService& service, const std::filesystem::path& package, std::stop_token) {
                    EditOutcome outcome;
                    outcome.then = EditOutcome::Then::applyCut;
                    outcome.cut = service.reverseEdit(package, cut, creator, session, redo);
                    return outcome;
                });
}

// Builds the menu bar once; later calls return at once.
void TranscriptReviewWindow::installMenu(MenuCommands& commands) {
    if (menuBar_) return;
    menuBar_ = MainMenu::build(this, commands);
    // The Edit menu's two items with the standard undo and redo shortcuts.
    for (QAction* menu : menuBar_->actions()) {
        if (!menu->menu()) continue;
        for (QAction* item : menu->menu()->actions()) {
            // Items are matched by shortcut alone across every menu; if several items carry the
            // same shortcut, the last one scanned is kept.
            if (item->shortcut() == QKeySequence("Ctrl+Z")) undoAction_ = item;
            if (item->shortcut() == QKeySequence("Shift+Ctrl+Z")) redoAction_ = item;
        }
    }
    menuBar_->show();
    // The Edit items take the current enabled state of the undo and redo buttons straight away.
    syncEditMenu();
    // A resize event with the current size as both old and new size runs the window's resizeEvent
    // once more after the bar is shown.
    QResizeEvent resize(size(), size());
    resizeEvent(&resize);
}

// Mirrors the buttons, so the menu items are enabled exactly when the undo and redo buttons are.
void TranscriptReviewWindow::syncEditMenu() {
    if (undoAction_) undoAction_->setEnabled(undoButton->isEnabled());
    if (redoAction_) redoAction_->setEnabled(redoButton->isEnabled());
}

void TranscriptReviewWindow::performEditCommand(EditCommand command) {
    switch (command) {
    // Checked again now: a shortcut may fire after the state moved on.
    case EditCommand::undo:
        if (undoButton->isEnabled()) undoEdit();
        return;
    case EditCommand::redo:
        if (redoButton->isEnabled()) redoEdit();
        return;
    case EditCommand::copy:
        // The shortcut reaches the menu before the table sees the key.
        if (transcript->table->hasFocus()) transcript->copySelection();
        return;
    case EditCommand::cut:
    // These commands are accepted and ignored here.
    case EditCommand::paste:
    case EditCommand::selectAll:
        return;
    }
}
// Asks for new start and end times for the selected row, prefilled from the first range's start
// and the last range's end that the cut gives for the row's ranges.
void TranscriptReviewWindow::adjustBoundaries() {
    const TranscriptReviewRow* row = transcript->selectedRow();
    const EditingCutSnapshot* cut = selectedCut();
    if (busy_ || !row || !cut) return;
    std::vector<SourceMediaRange> ranges;
    // Any exception from boundaryRanges ends the command quietly, as does an empty result, with no
    // status shown.
    try {
        ranges = cut->boundaryRanges(row->ranges);
    } catch (...) {
        return;
    }
    if (ranges.empty()) return;
    auto fields = ReviewEditDialogs::timeFields(QSize(300, 110), ReviewEditTexts::secondsField(ranges.front().startUS),
                                                ReviewEditTexts::secondsField(ranges.back().endUS), "Start seconds",
                                                "End seconds");
    const int answer =
        presenters_.alerts->runModal(this, ReviewEditDialogs::request(ReviewEditTexts::lineEnds(), fields.view.get()));
    // Any answer other than 1000 leaves without editing.
    if (answer != 1000) return;
    // Both fields are parsed as times; if either fails, an invalid line ends status is shown and
    // no edit starts.
    const auto start = ReviewSeconds::timeMicroseconds(fields.start->text().toStdString());
    const auto end = ReviewSeconds::timeMicroseconds(fields.end->text().toStdString());
    if (!start || !end) {
        showStatus(q(ReviewSeconds::invalidLineEndsText()));
        return;
    }
    changeBoundaries(start, end);
}

// Passing no start and no end asks the service to restore the row's boundaries.
void TranscriptReviewWindow::restoreBoundaries() { changeBoundaries(std::nullopt, std::nullopt); }

void TranscriptReviewWindow::changeBoundaries(std::optional<int64_t> startUS, std::optional<int64_t> endUS) {
    const EditingCutSnapshot* cut = selectedCut();
    const TranscriptReviewRow* row = transcript->selectedRow();
    // Only rows with an utterance qualify; the session is checked here rather than in
    // adjustBoundaries, so that dialog can open without one.
    if (busy_ || !cut || !row || !row->utteranceID || !editSession_) return;
    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::boundary);
    performEdit(failure.code, failure.message, true,
                [cut = *cut, creator = currentCreatorID_, utterance = UtteranceID(*row->utteranceID), startUS, endUS,
                 session = *editSession_](DesktopProjectService& service, const std::filesystem::path& package,
                                          std::stop_token) {
                    EditOutcome outcome;
                    // Boundary edits don't go through the cut chain: the returned cut's id is
                    // selected and the window refreshes.
                    outcome.then = EditOutcome::Then::selectAndRefresh;
                    outcome.select =
                        service.adjustBoundaries(package, cut, creator, utterance, startUS, endUS, session).id;
                    return outcome;
                });
}

// Starts the job before loading the retake trims, so the dialogs in chooseRetakeEdges run while
// this window is busy.
void TranscriptReviewWindow::adjustRetakeEdges() {
    const EditingCutSnapshot* selected = selectedCut();
    if (busy_ || !selected || !editSession_ || !service_) return;
    auto job = beginJob(true);
    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::trim);
    serviceStep<std::vector<RetakeTrimSnapshot>>(
        QPointer<TranscriptReviewWindow>(this), job->stop.get_token(),
        [service = service_, package = package_, cut = *selected] { return service->retakeTrims(package, cut); },
        [job, cut = *selected, session = *editSession_, failure](
            TranscriptReviewWindow& window, std::optional<std::vector<RetakeTrimSnapshot>> trims,
            std::exception_ptr error) {
            if (error) {
                window.failEdit(job, error, failure.code, failure.message);
                return;
            }
            if (job->stop.stop_requested()) return;
            // The cut and session captured when the command began are used, not the window's
            // current ones.
            window.chooseRetakeEdges(job, cut, session, *trims);
        });
}

// Lets the user pick one removal and set its edges; every path that gives up calls finishEditJob,
// so busy_ does not stay set.
void TranscriptReviewWindow::chooseRetakeEdges(const std::shared_ptr<Job>& job, const EditingCutSnapshot& cut,
                                               const EditSessionID& session,
                                               const std::vector<RetakeTrimSnapshot>& trims) {
    if (trims.empty()) {
        showStatus(q(ReviewEditTexts::noAdjustableRemovals()));
        finishEditJob(job);
        return;
    }
    std::vector<std::string> entries;
    // Entries are numbered from 0 in trim order, so the picker's current index maps straight back
    // into trims.
    for (size_t i = 0; i < trims.size(); ++i) {
        entries.push_back(ReviewEditTexts::removalEntry(static_cast<int64_t>(i), trims[i].original.startUS,
                                                        trims[i].original.endUS));
    }
    auto picker = ReviewEditDialogs::removalPicker(entries);
    const int chosen =
        presenters_.alerts->runModal(this, ReviewEditDialogs::request(ReviewEditTexts::chooseRemoval(), picker.get()));
    // Whoever cancelled the job while the dialog was up owns the window.
    if (job->stop.stop_requested()) return;
    // Any answer but 1000, or no picked row, ends the job without editing.
    if (chosen != 1000 || picker->currentIndex() < 0) {
        finishEditJob(job);
        return;
    }
    const RetakeTrimSnapshot trim = trims[static_cast<size_t>(picker->currentIndex())];
    // The dialog shows the removal's current range if it was already adjusted, else its original
    // range.
    const SourceMediaRange shown = trim.current.value_or(trim.original);

    // Time is measured from before the edge dialog opens until after it closes, and passed to the
    // service in seconds as elapsed.
    const auto reviewStarted = std::chrono::steady_clock::now();
    auto fields = ReviewEditDialogs::timeFields(QSize(340, 110), ReviewEditTexts::secondsField(shown.startUS),
                                                ReviewEditTexts::secondsField(shown.endUS), "Removal start seconds",
                                                "Removal end seconds");
    const int answer = presenters_.alerts->runModal(
        this, ReviewEditDialogs::request(ReviewEditTexts::adjustRemoval(trim.minimumStartUS, trim.maximumEndUS),
                                         fields.view.get()));
    if (job->stop.stop_requested()) return;
    // 1000 and 1001 are the two answers that continue; any other ends the job.
    if (answer != 1000 && answer != 1001) {
        finishEditJob(job);
        return;
    }
    // Both fields must hold times even when the footage comes back whole.
    const auto start = ReviewSeconds::timeMicroseconds(fields.start->text().toStdString());
    const auto end = ReviewSeconds::timeMicroseconds(fields.end->text().toStdString());
    if (!start || !end) {
        showStatus(q(ReviewSeconds::invalidCutEdgesText()));
        finishEditJob(job);
        return;
    }
    // With 1000 the typed start is used; with 1001 the start comes from the removal's original
    // start.
    const int64_t startUS = answer == 1000 ? *start : trim.original.startUS;
    const int64_t endUS = answer == 1000 ? *end : trim.original.startUS;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - reviewStarted).count();

    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::trim);
    serviceStep<EditingCutSnapshot>(
        QPointer<TranscriptReviewWindow>(this), job->stop.get_token(),
        [service = service_, package = package_, cut, creator = currentCreatorID_, id = trim.recommendationID,
         startUS, endUS, session, elapsed] {
            return service->adjustRetakeTrim(package, cut, creator, id, startUS, endUS, session, elapsed);
        },
        [job, cut, session, failure](TranscriptReviewWindow& window, std::optional<EditingCutSnapshot> edited,
                                     std::exception_ptr error) {
            if (error) {
                window.failEdit(job, error, failure.code, failure.message);
                return;
            }
            if (job->stop.stop_requested()) return;
            // The same id and revision as the cut sent means the service changed nothing; the job
            // ends with an unchanged status and no cut stage.
            if (edited->id == cut.id && edited->revision == cut.revision) {
                window.showStatus(q(ReviewEditTexts::cutEdgesUnchanged()));
                window.finishEditJob(job);
                return;
            }
            // No status is passed here, so commitEditedCut shows the default saved text.
            window.applyEditedCut(job, std::move(*edited), session, failure.code, failure.message);
        });
}

// Only rows with recognized text can be corrected; the dialog shows the recognized text and is
// prefilled with the row's current text.
void TranscriptReviewWindow::correctText() {
    const TranscriptReviewRow* row = transcript->selectedRow();
    if (busy_ || !row || !row->recognizedText) return;
    const auto field = ReviewEditDialogs::correctionField(row->text);
    const int answer = presenters_.alerts->runModal(
        this, ReviewEditDialogs::request(ReviewEditTexts::correctText(*row->recognizedText), field.get()));
    if (answer != 1000) return;
    // As typed: the service judges a blank text.
    saveText(field->toPlainText().toStdString());
}

// No text asks the service to drop the correction for the row's utterance.
void TranscriptReviewWindow::revertText() { saveText(std::nullopt); }

// Text edits use snapshot_, not the edit session, and require a row with an utterance.
void TranscriptReviewWindow::saveText(std::optional<std::string> text) {
    const TranscriptReviewRow* row = transcript->selectedRow();
    if (busy_ || !snapshot_ || !row || !row->utteranceID) return;
    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::text);
    performEdit(failure.code, failure.message, true,
                [review = *snapshot_, utterance = UtteranceID(*row->utteranceID),
                 text = std::move(text)](DesktopProjectService& service, const std::filesystem::path& package,
                                         std::stop_token) {
                    service.correctTranscript(package, review, utterance, text);
                    // The correction itself returns nothing, so the outcome is a default
                    // EditOutcome.
                    return EditOutcome{};
                });
}

// Only non-speech rows can be shortened; the duration shown and used for parsing is the row's own.
void TranscriptReviewWindow::shortenPause() {
    const TranscriptReviewRow* row = transcript->selectedRow();
    if (busy_ || !row || row->kind != TranscriptReviewRow::Kind::nonSpeech) return;
    const EditingCutSnapshot* cut = selectedCut();
    if (!cut || !editSession_) return;
    const int64_t durationUS = row->durationUS();
    const auto field = ReviewEditDialogs::pauseField();
    const int answer = presenters_.alerts->runModal(
        this, ReviewEditDialogs::request(ReviewEditTexts::shortenPause(durationUS), field.get()));
    if (answer != 1000) return;
    // The typed value is read against the row's duration; an unusable value gives an invalid pause
    // status and no edit.
    const auto retainingUS = ReviewSeconds::pauseRetainingMicroseconds(field->text().toStdString(), durationUS);
    if (!retainingUS) {
        showStatus(q(ReviewSeconds::invalidPauseText()));
        return;
    }
    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::pause);
    performEdit(failure.code, failure.message, true,
                [cut = *cut, creator = currentCreatorID_, rowID = row->id, retainingUS = *retainingUS,
                 session = *editSession_](DesktopProjectService& service, const std::filesystem::path& package,
                                          std::stop_token) {
                    EditOutcome outcome;
                    outcome.then = EditOutcome::Then::applyCut;
                    outcome.cut = service.shortenPause(package, cut, creator, rowID, retainingUS, session);
                    return outcome;
                });
}

// Removes the gaps the service finds enclosed in the selected cut; the status tells whether
// anything changed.
void TranscriptReviewWindow::removeEnclosedGaps() {
    const EditingCutSnapshot* cut = selectedCut();
    if (busy_ || !cut || !editSession_) return;
    const auto failure = ReviewEditTexts::failure(ReviewEditTexts::Action::gaps);
    performEdit(failure.code, failure.message, true,
                [cut = *cut, creator = currentCreatorID_, session = *editSession_](
                    DesktopProjectService& service, const std::filesystem::path& package, std::stop_token) {
                    EditOutcome outcome;
                    outcome.then = EditOutcome::Then::applyCut;
                    outcome.cut = service.removeEnclosedGaps(package, cut, creator, session);
                    // A plan hash that differs from the cut sent means gaps were actually removed,
                    // so gapsRemoved gets true.
                    outcome.status = ReviewEditTexts::gapsRemoved(outcome.cut->planHash != cut.planHash);
                    return outcome;
                });
}

} // namespace morvane

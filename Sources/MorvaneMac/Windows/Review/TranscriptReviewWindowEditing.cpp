#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/ReviewEditTexts.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Windows/Review/ReviewJobs.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include <QComboBox>
#include <QLabel>

namespace morvane {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Runs one service step of a job on a worker thread, with the job's stop
// token as the task's, and hands its result or its failure to `then` on the
// interface thread.
template <class Result, class Step, class Then>
void serviceStep(QPointer<TranscriptReviewWindow> self, std::stop_token token, Step step, Then then) {
    inBackground([self, token, step = std::move(step), then = std::move(then)]() mutable {
        std::optional<Result> result;
        std::exception_ptr error;
        try {
            TaskContext::Scope scope(TaskContext().withStopToken(token));
            result.emplace(step());
        } catch (...) {
            error = std::current_exception();
        }
        onInterface(self, [result = std::move(result), error, then = std::move(then)](
                              TranscriptReviewWindow& window) mutable { then(window, std::move(result), error); });
    });
}

} // namespace

void TranscriptReviewWindow::performEdit(DiagnosticCode code, std::string message, bool stopsPlayback, EditWork work) {
    if (!service_) return;
    cancelTask();
    if (stopsPlayback) {
        rowPlayback->stop();
        preview->stop();
        transcript->highlightPreview(std::nullopt);
    }
    busy_ = true;
    updateButtons();

    auto job = std::make_shared<Job>();
    task_ = job;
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
            if (job->stop.stop_requested()) return;
            switch (outcome->then) {
            case EditOutcome::Then::applyCut:
                if (!outcome->cut || !session) {
                    window.failEdit(job, std::make_exception_ptr(std::logic_error("edit returned no cut")), code,
                                    message);
                    return;
                }
                window.applyEditedCut(job, std::move(*outcome->cut), *session, code, message);
                return;
            case EditOutcome::Then::selectAndRefresh:
                if (outcome->select) window.selectedCutID_ = outcome->select;
                window.refresh();
                return;
            case EditOutcome::Then::refresh:
                window.refresh();
                return;
            }
        });
}

void TranscriptReviewWindow::failEdit(const std::shared_ptr<Job>& job, std::exception_ptr error, DiagnosticCode code,
                                      const std::string& message) {
    // Whoever cancelled the job owns the window now.
    if (isCancellation(error) || job->stop.stop_requested()) return;
    if (task_ == job) task_.reset();
    const std::string text = ReviewDiagnostics::report(error, code, message);
    status->setText(q(text));
    status->setToolTip(q(text));
    busy_ = false;
    updateButtons();
}

void TranscriptReviewWindow::applyEditedCut(const std::shared_ptr<Job>& job, EditingCutSnapshot edited,
                                            EditSessionID session, DiagnosticCode code, std::string message) {
    const auto token = job->stop.get_token();
    QPointer<TranscriptReviewWindow> self(this);
    serviceStep<EditedCutDetails>(
        self, token,
        [service = service_, package = package_, edited, session] {
            return service->editedCutDetails(package, edited, session);
        },
        [job, edited, code, message](TranscriptReviewWindow& window, std::optional<EditedCutDetails> details,
                                     std::exception_ptr error) mutable {
            if (error) {
                window.failEdit(job, error, code, message);
                return;
            }
            if (job->stop.stop_requested()) return;
            window.placeEditedCut(edited);
            serviceStep<std::optional<TextCleanupApplication>>(
                QPointer<TranscriptReviewWindow>(&window), job->stop.get_token(),
                [service = window.service_, package = window.package_, id = edited.id] {
                    return service->cleanupReview(package, id);
                },
                [job, edited, details = std::move(*details), code, message](
                    TranscriptReviewWindow& window, std::optional<std::optional<TextCleanupApplication>> cleanup,
                    std::exception_ptr error) mutable {
                    if (error) {
                        window.failEdit(job, error, code, message);
                        return;
                    }
                    if (job->stop.stop_requested()) return;
                    window.commitEditedCut(job, edited, std::move(details), std::move(*cleanup));
                });
        });
}

void TranscriptReviewWindow::placeEditedCut(const EditingCutSnapshot& edited) {
    auto same = std::find_if(cuts_.begin(), cuts_.end(), [&](const auto& cut) { return cut.id == edited.id; });
    if (same != cuts_.end()) {
        *same = edited;
    } else {
        cuts_.push_back(edited);
        cutPicker->addItem(q(ReviewEditTexts::creatorCutTitle()));
    }
    selectedCutID_ = edited.id;
    currentCreatorID_ = edited.id;
}

void TranscriptReviewWindow::commitEditedCut(const std::shared_ptr<Job>& job, const EditingCutSnapshot& edited,
                                             EditedCutDetails details, std::optional<TextCleanupApplication> cleanup) {
    if (task_ == job) task_.reset();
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
    for (size_t i = 0; i < cuts_.size(); ++i) {
        if (cuts_[i].id == edited.id) {
            cutPicker->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    loadStorySections();
    loadTakeControls();
    transcript->reloadKeepingPlace();
    status->setText(q(ReviewEditTexts::editSaved(edited.durationUS)));
    busy_ = false;
    updateButtons();
}

void TranscriptReviewWindow::removeUtterance() { editSelected(false); }
void TranscriptReviewWindow::restoreUtterance() { editSelected(true); }

void TranscriptReviewWindow::editSelected(bool included) {
    const EditingCutSnapshot* cut = selectedCut();
    const TranscriptReviewRow* row = transcript->selectedRow();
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

void TranscriptReviewWindow::undoEdit() {}
void TranscriptReviewWindow::redoEdit() {}
void TranscriptReviewWindow::adjustBoundaries() {}
void TranscriptReviewWindow::adjustRetakeEdges() {}
void TranscriptReviewWindow::restoreBoundaries() {}
void TranscriptReviewWindow::correctText() {}
void TranscriptReviewWindow::revertText() {}
void TranscriptReviewWindow::shortenPause() {}
void TranscriptReviewWindow::removeEnclosedGaps() {}

} // namespace morvane

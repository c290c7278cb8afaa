/*
 * Implements TranscriptReviewWindow's story-section, take and passage panels, plus row playback,
 * analysis re-runs, saved-cleanup import and report sheets. Each action checks busy_ and the
 * selection, copies what it needs into a lambda, and hands that lambda to performEdit,
 * startPlayback or serviceStep; a completion lambda later receives the window with an optional
 * result and an exception. Completions clear task_ only while it still holds their own job, so a
 * newer job is kept. When a job was stopped, busy_ is left to whatever stopped it. Panel callbacks
 * hold a QPointer to the window and do nothing once it is deleted.
 */
#include "MorvaneMac/Windows/Review/TranscriptReviewWindow.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/AnalysisUsageReport.h"
#include "MorvaneMac/Presentation/ReviewEditTexts.h"
#include "MorvaneMac/Presentation/StorySectionTexts.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Windows/AlertDialog.h"
#include "MorvaneMac/Windows/PanelFolders.h"
#include "MorvaneMac/Windows/QtText.h"
#include "MorvaneMac/Windows/Review/PassageTakeControls.h"
#include "MorvaneMac/Windows/Review/ReviewJobs.h"
#include "MorvaneMac/Windows/Review/TakeGroupControls.h"
#include "MorvaneMac/Windows/Review/TranscriptTableController.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

namespace morvane {

namespace {

using Action = ReviewEditTexts::Action;

// A namespace-scope empty list, used when no snapshot is loaded, so that a reference to the rows
// never points at a temporary.
const std::vector<TranscriptReviewRow> noRows;

// Turns the service's playback ranges into (file path, range) pairs in the same order, one per
// range; no ranges gives an empty list.
std::vector<std::pair<std::filesystem::path, SourceMediaRange>>
parts(const std::vector<DesktopProjectService::PlaybackRange>& ranges) {
    std::vector<std::pair<std::filesystem::path, SourceMediaRange>> list;
    list.reserve(ranges.size());
    for (const auto& range : ranges) list.emplace_back(range.file.filePath(), range.range);
    return list;
}

// A reported failure: the status line and its tool tip say the same.
void reportFailure(QLabel* status, const std::exception_ptr& error, DiagnosticCode code, const std::string& message) {
    // The tool tip carries the whole report as well, since the same text is set on both.
    const QString text = toQString(ReviewDiagnostics::report(error, code, message));
    status->setText(text);
    status->setToolTip(text);
}

} // namespace

void TranscriptReviewWindow::setUpPanels() {
    passageControls = new PassageTakeControls(presenters_.alerts);
    takeControls = new TakeGroupControls(presenters_.alerts);
    // Every callback below checks this pointer first, so a panel that outlives the window cannot
    // call into a deleted window.
    QPointer<TranscriptReviewWindow> self(this);
    // One handler serves both panels, so passage edits and take edits follow the same editGroup
    // path.
    const auto edit = [self](const TakeGroupEdit& request) {
        if (self) self->editGroup(request);
    };
    passageControls->onEdit = edit;
    takeControls->onEdit = edit;
    passageControls->onPlay = [self](const std::string& group, const std::string& candidate) {
        if (self) self->playPassage(group, candidate);
    };
    takeControls->onIgnore = [self](const PossibleAlternativesID& suggestion) {
        if (self) self->ignoreAlternatives(suggestion);
    };
    takeControls->onExpand = [self](const TakeGroupID& group) {
        if (!self) return;
        auto& expanded = self->transcript->expandedGroups();
        // erase returns 0 when the group was not expanded, and the group is then inserted, so each
        // call toggles it: expanded groups collapse and collapsed ones expand.
        if (!expanded.erase(group)) expanded.insert(group);
        // The selection is cleared before the reload because the toggle adds or removes rows under
        // the group.
        self->transcript->deselectAll();
        self->transcript->reload();
        self->updateButtons();
    };
    takeControls->onPlay = [self](const UtteranceID& utterance) {
        // Plays only when reveal reports success; playSelected then plays whatever row is
        // selected.
        if (self && self->transcript->reveal(utterance)) self->playSelected();
    };
}

void TranscriptReviewWindow::updatePanels() {
    // Each panel is given busy_ before it refreshes, so its buttons follow a running job.
    passageControls->busy = busy_;
    passageControls->update();
    takeControls->busy = busy_;
    const TranscriptReviewRow* row = transcript->selectedRow();
    // The take panel gets the selected row's utterance, or none when no row is selected or the row
    // carries no utterance.
    takeControls->selectedUtterance =
        row && row->utteranceID ? std::optional(UtteranceID(*row->utteranceID)) : std::nullopt;
    takeControls->updateButtons();
}

// Story sections.

const StorySectionSnapshot* TranscriptReviewWindow::selectedStorySection() const {
    // Returns null when no cut is selected, when the cut has no story entry, or when the picker
    // index is out of range; an empty picker gives index -1, and with 3 sections an index of 3
    // also gives null.
    if (!selectedCutID_) return nullptr;
    const auto story = stories_.find(*selectedCutID_);
    if (story == stories_.end()) return nullptr;
    const int index = sectionPicker->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= story->second.sections.size()) return nullptr;
    return &story->second.sections[static_cast<size_t>(index)];
}

void TranscriptReviewWindow::addStorySection(ReviewButtonState::Input& input) const {
    const StorySectionSnapshot* section = selectedStorySection();
    if (!section) return;
    // With no selected section the input keeps its section fields as they were.
    input.hasSection = true;
    input.sectionInclusion = section->inclusion;
    // A zero or negative duration counts as having none.
    input.sectionHasDuration = section->durationUS > 0;
    input.sectionPlayable = playable(section->ranges);
}

void TranscriptReviewWindow::loadStorySections() {
    // The picker is emptied and refilled in section order, each entry numbered by its index.
    // selectStorySection then refreshes the details and buttons even when nothing was added.
    sectionPicker->clear();
    if (selectedCutID_) {
        if (const auto story = stories_.find(*selectedCutID_); story != stories_.end()) {
            for (size_t index = 0; index < story->second.sections.size(); ++index) {
                sectionPicker->addItem(toQString(
                    StorySectionTexts::sectionEntry(static_cast<int64_t>(index), story->second.sections[index])));
            }
        }
    }
    selectStorySection();
}

void TranscriptReviewWindow::selectStorySection() {
    // With no selected cut, the end iterator stands for the case where no story is shown.
    const auto story = selectedCutID_ ? stories_.find(*selectedCutID_) : stories_.end();
    if (story == stories_.end()) {
        storyDetails->setText(toQString(StorySectionTexts::noStory()));
    } else {
        const QString text = toQString(
            StorySectionTexts::details(story->second, selectedStorySection(), snapshot_ ? snapshot_->rows : noRows));
        storyDetails->setText(text);
        storyDetails->setToolTip(text);
    }
    updateButtons();
}

// Restoring and removing are one edit that differs only in the included flag: true restores, false
// removes.
void TranscriptReviewWindow::restoreStorySection() { editStorySection(true); }
void TranscriptReviewWindow::removeStorySection() { editStorySection(false); }

void TranscriptReviewWindow::editStorySection(bool included) {
    if (busy_) return;
    const EditingCutSnapshot* cut = selectedCut();
    if (!cut) return;
    const StorySectionSnapshot* section = selectedStorySection();
    // An edit session is required; without one the edit is dropped silently.
    if (!section || !editSession_) return;
    auto failure = ReviewEditTexts::failure(Action::section);
    // The lambda captures copies of the cut, creator, section id and session, so it does not read
    // window members while it runs. The true flag is the one that ignoreAlternatives sets to false
    // so that playback goes on.
    performEdit(failure.code, std::move(failure.message), true,
                [cut = *cut, current = currentCreatorID_, section = section->id, session = *editSession_,
                 included](DesktopProjectService& service, const std::filesystem::path& package, std::stop_token) {
                    const EditingCutSnapshot edited =
                        service.restoreStory(package, cut, current, section, session, included);
                    // The outcome carries the edited cut's id, and selectAndRefresh selects that
                    // cut when the window refreshes.
                    return EditOutcome{EditOutcome::Then::selectAndRefresh, std::nullopt, edited.id, std::nullopt};
                });
}

// Take and passage panels.

void TranscriptReviewWindow::loadTakeControls() {
    // Rows come from the snapshot, or from the empty list when none is loaded.
    const std::vector<TranscriptReviewRow>& rows = snapshot_ ? snapshot_->rows : noRows;
    const auto takes = selectedCutID_ ? takeReviews_.find(*selectedCutID_) : takeReviews_.end();
    const bool hasTakes = takes != takeReviews_.end();
    // Without a take review for the selected cut, both panels load empty groups but still receive
    // the rows.
    passageControls->load(hasTakes ? takes->second.passages : std::vector<PassageGroupSnapshot>{}, rows);
    takeControls->load(hasTakes ? std::optional(takes->second) : std::nullopt, rows);
    const auto cleanup = selectedCutID_ ? cleanupReviews_.find(*selectedCutID_) : cleanupReviews_.end();
    const bool hasCleanup = cleanup != cleanupReviews_.end();
    // A cleanup review for the cut replaces the retakes button and both panels with its summary;
    // without one, the summary is hidden and the three controls show.
    cleanupSummary->setVisible(hasCleanup);
    if (hasCleanup) {
        cleanupSummary->setText(toQString(StorySectionTexts::cleanupSummary(
            cleanup->second.proposedPassages, static_cast<int64_t>(cleanup->second.issues.size()))));
    }
    possibleRetakesButton->setVisible(!hasCleanup);
    passageControls->setVisible(!hasCleanup);
    takeControls->setVisible(!hasCleanup);
}

void TranscriptReviewWindow::editGroup(const TakeGroupEdit& edit) {
    if (busy_) return;
    const EditingCutSnapshot* cut = selectedCut();
    // Like section edits, group edits need both a selected cut and an edit session.
    if (!cut || !editSession_) return;
    auto failure = ReviewEditTexts::failure(Action::group);
    performEdit(failure.code, std::move(failure.message), true,
                [cut = *cut, current = currentCreatorID_, edit, session = *editSession_](
                    DesktopProjectService& service, const std::filesystem::path& package, std::stop_token) {
                    const EditingCutSnapshot edited = service.editGroup(package, cut, current, edit, session);
                    return EditOutcome{EditOutcome::Then::selectAndRefresh, std::nullopt, edited.id, std::nullopt};
                });
}

// Needs no edit session, and the outcome only refreshes without selecting a cut.
void TranscriptReviewWindow::ignoreAlternatives(const PossibleAlternativesID& suggestion) {
    if (busy_) return;
    const EditingCutSnapshot* cut = selectedCut();
    if (!cut) return;
    auto failure = ReviewEditTexts::failure(Action::ignore);
    // A suggestion changes no plan: whatever plays goes on.
    performEdit(failure.code, std::move(failure.message), false,
                [cut = *cut, suggestion](DesktopProjectService& service, const std::filesystem::path& package,
                                         std::stop_token) {
                    service.ignoreAlternatives(package, cut, suggestion);
                    return EditOutcome{EditOutcome::Then::refresh, std::nullopt, std::nullopt, std::nullopt};
                });
}

// Row, kept-part and passage playback.

void TranscriptReviewWindow::playSelected() {
    // The request uses the snapshot's transcript id together with the selected row's id.
    const TranscriptReviewRow* row = transcript->selectedRow();
    if (!row || !snapshot_) return;
    auto failure = ReviewEditTexts::failure(Action::playRow);
    startPlayback(failure.code, std::move(failure.message),
                  [transcript = snapshot_->transcriptID, rowID = row->id](DesktopProjectService& service,
                                                                          const std::filesystem::path& package) {
                      return parts(service.reviewPlayback(package, transcript, rowID));
                  });
}

void TranscriptReviewWindow::playKept() {
    const TranscriptReviewRow* row = transcript->selectedRow();
    const EditingCutSnapshot* cut = selectedCut();
    // Both a selected row and a selected cut are needed, because the service reads the row's kept
    // parts within that cut.
    if (!row || !cut) return;
    auto failure = ReviewEditTexts::failure(Action::playKept);
    startPlayback(failure.code, std::move(failure.message),
                  [cut = *cut, rowID = row->id](DesktopProjectService& service, const std::filesystem::path& package) {
                      return parts(service.retainedPlayback(package, cut, rowID));
                  });
}

void TranscriptReviewWindow::playPassage(const std::string& group, const std::string& candidate) {
    if (busy_) return;
    const EditingCutSnapshot* cut = selectedCut();
    if (!cut) return;
    auto failure = ReviewEditTexts::failure(Action::playPassage);
    startPlayback(failure.code, std::move(failure.message),
                  [cut = *cut, group, candidate](DesktopProjectService& service, const std::filesystem::path& package) {
                      return parts(service.passagePlayback(package, cut, group, candidate));
                  });
}

void TranscriptReviewWindow::startPlayback(DiagnosticCode code, std::string message, PlaybackFetch fetch) {
    // With no service, nothing starts and busy_ is left untouched.
    if (!service_) return;
    auto job = beginJob(true);
    serviceStep<PlaybackParts>(
        QPointer<TranscriptReviewWindow>(this), job->stop.get_token(),
        [service = service_, package = package_, fetch = std::move(fetch)] { return fetch(*service, package); },
        [job, code, message = std::move(message)](TranscriptReviewWindow& window, std::optional<PlaybackParts> list,
                                                  std::exception_ptr error) {
            // task_ is cleared only while it still holds this job, so a job started later is kept.
            if (window.task_ == job) window.task_.reset();
            // A cancelled job leaves everything, `busy` included, to whoever
            // cancelled it.
            if (job->stop.stop_requested() || (error && isCancellation(error))) return;
            if (error) {
                reportFailure(window.status, error, code, message);
            } else {
                // Any current row playback is stopped before its sources are replaced and playback
                // begins again from the first part.
                window.rowPlayback->stop();
                window.rowPlayback->sources = std::move(*list);
                window.rowPlayback->index = 0;
                window.rowPlayback->playNext();
            }
            // busy_ is cleared after a failure and after a success alike.
            window.busy_ = false;
            window.updateButtons();
        });
}

// AI Rough Cut re-run and saved rough-cut import.

void TranscriptReviewWindow::reanalyzeText() {
    if (busy_ || !snapshot_ || !service_) return;
    // The cloud ticket is taken before any job starts and is copied into the job's lambda.
    std::optional<CloudAccess::ValidationTicket> ticket;
    try {
        ticket = service_->captureCloudAuthorization();
    } catch (...) {
        // Nothing started: playback and the preview go on.
        const auto failure = ReviewEditTexts::cloudNotStarted();
        reportFailure(status, std::current_exception(), failure.code, failure.message);
        return;
    }
    auto failure = ReviewEditTexts::failure(Action::analysis);
    performEdit(failure.code, std::move(failure.message), true,
                [review = *snapshot_, ticket](DesktopProjectService& service, const std::filesystem::path& package,
                                              std::stop_token) {
                    service.reanalyze(package, review, ticket);
                    return EditOutcome{EditOutcome::Then::refresh, std::nullopt, std::nullopt, std::nullopt};
                });
    // The status is set after performEdit has been called, so it reports the re-run that was just
    // requested.
    showStatus(toQString(ReviewEditTexts::generatingRoughCut()));
}

void TranscriptReviewWindow::importCleanup() {
    if (busy_ || !service_) return;
    // The panel asks for a folder, beside the package by default.
    OpenPanelRequest request;
    request.title = toQString(ReviewEditTexts::importPrompt());
    request.directories = true;
    request.folder = PanelFolders::besidePackage(package_);
    const auto folder = presenters_.panels->chooseFile(this, request);
    // A cancelled panel starts nothing.
    if (!folder) return;
    auto job = beginJob(true);
    showStatus(toQString(ReviewEditTexts::loadingSavedResult()));
    serviceStep<CutVariantID>(
        QPointer<TranscriptReviewWindow>(this), job->stop.get_token(),
        [service = service_, package = package_, folder = *folder] {
            // Only the imported cut's id is kept, to be selected once the import completes.
            return service->importSavedCleanup(package, folder).id;
        },
        [job](TranscriptReviewWindow& window, std::optional<CutVariantID> imported, std::exception_ptr error) {
            if (window.task_ == job) window.task_.reset();
            // Unlike an edit, a cancellation here is reported like any
            // failure.
            if (error) {
                const auto failure = ReviewEditTexts::failure(Action::import);
                reportFailure(window.status, error, failure.code, failure.message);
                window.busy_ = false;
                window.updateButtons();
                return;
            }
            // The imported cut is selected even when the job was stopped, so a later refresh picks
            // it.
            window.selectedCutID_ = imported;
            // Stopped means closed (or replaced by a newer job, which loads
            // itself): the cut is stored and chosen, but a reload now would
            // begin an edit session that nothing ends.
            if (job->stop.stop_requested()) return;
            // refresh loads the window with the imported cut now selected.
            window.refresh();
        });
}

// Report sheets.

void TranscriptReviewWindow::showPossibleRetakes() {
    auto failure = ReviewEditTexts::failure(Action::retakes);
    // Both report sheets share showReport; false asks for the possible-retakes report.
    showReport(failure.code, std::move(failure.message), false);
}

void TranscriptReviewWindow::showAnalysisUsage() {
    auto failure = ReviewEditTexts::failure(Action::usage);
    // true asks for the analysis-usage report.
    showReport(failure.code, std::move(failure.message), true);
}

void TranscriptReviewWindow::showReport(DiagnosticCode code, std::string message, bool usage) {
    if (!service_) return;
    // Read-only and beside the window's job: neither `task_` nor `busy_`.
    // No stop token: a report read runs to its end.
    serviceStep<std::string>(
        QPointer<TranscriptReviewWindow>(this), std::stop_token(),
        [service = service_, package = package_, usage] {
            // The usage data is formatted by analysisUsageReport, while the retakes report arrives
            // from the service already as text.
            return usage ? analysisUsageReport(service->analysisUsage(package))
                         : service->possibleRetakesReport(package);
        },
        [code, message = std::move(message), usage](TranscriptReviewWindow& window, std::optional<std::string> text,
                                                    std::exception_ptr error) {
            if (error) {
                reportFailure(window.status, error, code, message);
                return;
            }
            const auto sheet = usage ? ReviewEditTexts::usageSheet() : ReviewEditTexts::possibleRetakesSheet();
            auto* view = new QPlainTextEdit(toQString(*text));
            view->setReadOnly(true);
            view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
            view->setObjectName("reportText");
            // The usage report uses the system fixed-width font at 11 px and normal weight in a
            // 620×360 view; the retakes report keeps the view's font at 13 px in a 680×440 view.
            QFont font = usage ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : view->font();
            font.setPixelSize(usage ? 11 : 13);
            if (usage) font.setWeight(QFont::Normal);
            view->setFont(font);
            view->setFixedSize(usage ? QSize(620, 360) : QSize(680, 440));
            auto* dialog = new AlertDialog(&window, toQString(sheet.message), toQString(sheet.informative),
                                           {toQString(sheet.closeButton)}, view);
            dialog->setObjectName(usage ? "usageSheet" : "possibleRetakesSheet");
            // The dialog schedules its own deletion whichever button ends the sheet.
            dialog->beginSheet([dialog](int) { dialog->deleteLater(); });
        });
}

} // namespace morvane

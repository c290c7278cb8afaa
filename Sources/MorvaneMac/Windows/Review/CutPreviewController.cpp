/*
 * Drives the full-cut preview in the review window: its play button, seek slider, skip and join
 * buttons, spinner and cancel button, and the background work that prepares, validates and records
 * a preview. Each slow service call runs on a detached thread through run(), which posts the
 * result back on the environment's executor. A per-task Job carries a stop token, and self_ is
 * cleared on destruction, so late results are dropped. generation_ rises on every stop(), and
 * callbacks that captured an older value return without effect. toggle starts prepare, whose
 * playback feeds changed() and completed(); applyControls() maps the current state onto the
 * controls.
 */
#include "MorvaneMac/Windows/Review/CutPreviewController.h"

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Editing/CutPreviewError.h"
#include "MorvaneCore/Editing/PauseShortening.h"
#include "MorvaneCore/Foundation/Error.h"
#include "MorvaneMac/Presentation/CutPreviewControls.h"
#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Service/DesktopProjectService.h"
#include "MorvaneMac/Windows/KeyboardWalk.h"
#include "MorvaneMac/Windows/Review/PlayerView.h"
#include "MorvaneMac/Windows/StudioTheme.h"
#include "MorvaneMedia/Composition/AVFoundationCutPreview.h"

#include <QFont>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <limits>
#include <thread>

namespace morvane {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

// Preview buttons use a 13-pixel font.
QPushButton* button(const std::string& title) {
    auto* button = new QPushButton(q(title));
    QFont font = button->font();
    font.setPixelSize(13);
    button->setFont(font);
    return button;
}

// The slider holds milliseconds (a QSlider holds an int), rounded down; its
// right end, rounded up, stands for the cut's exact end, which need not be a
// whole millisecond.
int sliderMilliseconds(int64_t timeUS) {
    // Division truncates: 1,234,567 µs gives 1234 ms. A negative time clamps to 0, and a time
    // beyond int's range clamps to its maximum.
    return static_cast<int>(std::clamp<int64_t>(timeUS / 1'000, 0, std::numeric_limits<int>::max()));
}
// Rounds a partial millisecond up: 1,234,001 µs gives 1235, while exactly 1,234,000 µs gives 1234.
// The floor of 1 keeps the range at least 0 to 1 for an empty cut, so the end never coincides with
// the start.
int sliderEndMilliseconds(int64_t endUS) {
    return std::max(static_cast<int>(std::clamp<int64_t>(endUS / 1'000 + (endUS % 1'000 > 0 ? 1 : 0), 0,
                                                         std::numeric_limits<int>::max())),
                    1);
}

// Clamps to the int64 limits instead of overflowing, so a ten-second skip from an extreme position
// stays defined.
int64_t saturatingAdd(int64_t a, int64_t b) {
    if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
    if (b < 0 && a < std::numeric_limits<int64_t>::min() - b) return std::numeric_limits<int64_t>::min();
    return a + b;
}

} // namespace

// Every control starts with no parent. self_ is a heap cell holding this: background work keeps
// only a weak pointer to it and checks that the cell is non-null before calling back.
CutPreviewController::CutPreviewController(Environment environment, std::shared_ptr<DesktopProjectService> service,
                                           std::filesystem::path package)
    : previewButton(new QPushButton), stopPreviewButton(button(L("Cancel loading"))), seekSlider(new QSlider(Qt::Horizontal)),
      playbackTime(new QLabel("00:00 / 00:00")), backwardButton(button("\u221210s")), forwardButton(button("+10s")),
      restartButton(button(L("Restart from beginning"))), previewProgress(new QProgressBar),
      previousJoinButton(button(L("Previous join"))), nextJoinButton(button(L("Next join"))),
      joinPositionLabel(new QLabel), environment_(std::move(environment)), service_(std::move(service)),
      package_(std::move(package)), self_(std::make_shared<CutPreviewController*>(this)) {
    previewButton->setText(q(L("Preview full cut")));
    previewButton->setFixedSize(60, 60);
    previewButton->setIconSize(QSize(28, 28));
    previewButton->setObjectName("previewButton");
    // A placeholder range until applyControls sets the maximum from a cut.
    seekSlider->setRange(0, 1);
    seekSlider->setValue(0);
    // Acts when released, not while dragged.
    seekSlider->setTracking(false);
    seekSlider->setMinimumWidth(180);
    StudioTheme::stepsInSeconds(seekSlider);
    seekSlider->setAccessibleName(q(L("Cut playback position")));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPixelSize(12);
    playbackTime->setFont(digits);
    playbackTime->setAccessibleName(q(L("Elapsed and total cut duration")));
    backwardButton->setAccessibleName(q(L("Back ten seconds")));
    forwardButton->setAccessibleName(q(L("Forward ten seconds")));
    QFont small = joinPositionLabel->font();
    small.setPixelSize(11);
    joinPositionLabel->setFont(small);
    // A spinner: a busy bar without a range.
    previewProgress->setRange(0, 0);
    previewProgress->setTextVisible(false);
    previewProgress->setMaximumWidth(60);
    previewProgress->hide();
    stopPreviewButton->hide();
    // The play button and all navigation stay disabled until applyControls enables them from the
    // cut's state. The opacity effect is what applyControls dims through playAlpha.
    previewButton->setEnabled(false);
    previewButton->setGraphicsEffect(new QGraphicsOpacityEffect(previewButton));
    for (QWidget* control : {static_cast<QWidget*>(seekSlider), static_cast<QWidget*>(backwardButton),
                             static_cast<QWidget*>(forwardButton), static_cast<QWidget*>(restartButton),
                             static_cast<QWidget*>(previousJoinButton), static_cast<QWidget*>(nextJoinButton)}) {
        control->setEnabled(false);
    }

    QObject::connect(previewButton, &QPushButton::clicked, [this] { toggle(); });
    QObject::connect(stopPreviewButton, &QPushButton::clicked, [this] { cancelLoading(); });
    // Without tracking the value changes only when a drag is released (or a
    // click or key steps it); the controller sets it under a signal blocker.
    QObject::connect(seekSlider, &QSlider::valueChanged, [this] { seekFromSlider(); });
    QObject::connect(backwardButton, &QPushButton::clicked, [this] { backward(); });
    QObject::connect(forwardButton, &QPushButton::clicked, [this] { forward(); });
    QObject::connect(restartButton, &QPushButton::clicked, [this] { restart(); });
    QObject::connect(previousJoinButton, &QPushButton::clicked, [this] { previousJoin(); });
    QObject::connect(nextJoinButton, &QPushButton::clicked, [this] { nextJoin(); });
}

// Replacing onPosition first keeps stop()'s final onPosition(nullopt) from reaching the window.
// Clearing *self_ after stop() means any result a thread still posts finds a null controller and
// returns.
CutPreviewController::~CutPreviewController() {
    // Quietly: nothing the window set is called any more.
    onPosition = [](auto) {};
    stop();
    *self_ = nullptr;
    // Controls no layout took are the controller's own.
    for (QWidget* control :
         std::initializer_list<QWidget*>{previewButton, stopPreviewButton, seekSlider, playbackTime, backwardButton,
                                         forwardButton, restartButton, previewProgress, previousJoinButton,
                                         nextJoinButton, joinPositionLabel}) {
        // A control that a layout adopted is deleted by its parent. Only parentless ones are
        // deleted here, so none is deleted twice.
        if (!control->parent()) delete control;
    }
}

// Gathers the cut, playback state and position, busy and preparing flags, and the ready state of
// the recorded preview into a CutPreviewControls input. It then applies the computed texts,
// enabled states and visibility to every control. While the playback is showing, it also reports
// the matching transcript position; otherwise it reports none.
void CutPreviewController::applyControls() {
    CutPreviewControls::Input in;
    if (cut) in.totalUS = cut->durationUS;
    if (playback_) {
        in.playback = playback_->state();
        in.positionUS = playback_->coverage().positionUS();
        if (CutPreviewControls::isShowing(in.playback)) {
            onPosition(TranscriptPlaybackPosition::resolve(in.positionUS, playback_->coverage().snapshot().cut.ranges));
        } else {
            onPosition(std::nullopt);
        }
    }
    in.busy = busy;
    in.preparing = preparing_;
    in.previewReady = preview && preview->isReady();

    // Join positions are recomputed only when the plan hash changes, for example from no cut to a
    // cut or from one plan to another. The selected join is then forgotten, so next and previous
    // start over.
    const std::optional<std::string> planHash = cut ? std::optional(cut->planHash) : std::nullopt;
    if (planHash != joinPlanHash_) {
        joinPlanHash_ = planHash;
        joinPositions_ = cut ? CutJoinReview::positions(cut->ranges) : std::vector<int64_t>{};
        joinIndex_.reset();
    }
    in.joinCount = static_cast<int64_t>(joinPositions_.size());
    in.joinIndex = joinIndex_;

    const CutPreviewControls controls(in);
    // Preparing and seeking disable the preview's controls only for a
    // while: a keyboard focus on one waits for it.
    using State = CutPreviewPlayback::State;
    const bool momentary = in.preparing || in.playback == State::preparing || in.playback == State::seeking;
    for (QWidget* control : std::initializer_list<QWidget*>{previewButton, seekSlider, backwardButton, forwardButton,
                                                           restartButton, previousJoinButton, nextJoinButton}) {
        KeyboardWalk::showBusy(control, momentary);
    }
    playbackTime->setText(q(controls.timeText));
    {
        // The blocker keeps these programmatic changes from emitting valueChanged, which would
        // start a navigation through seekFromSlider. While the user holds the slider, its value is
        // left alone so a drag is not pulled back.
        const QSignalBlocker blocker(seekSlider);
        sliderEndUS_ = controls.sliderMaximumUS;
        seekSlider->setMaximum(sliderEndMilliseconds(sliderEndUS_));
        if (!seekSlider->isSliderDown()) {
            // A value at or past the end maps to the maximum, which stands for the exact end. For
            // an end of 5,000,400 µs, the maximum is 5001, and a value of 5,000,400 shows as 5001
            // rather than 5000.
            seekSlider->setValue(controls.sliderValueUS >= sliderEndUS_ ? seekSlider->maximum()
                                                                        : sliderMilliseconds(controls.sliderValueUS));
        }
    }
    previewButton->setText(QString());
    StudioTheme::setSymbol(previewButton, q(controls.playSymbol));
    previewButton->setToolTip(q(controls.playTitle));
    previewButton->setAccessibleName(q(controls.playTitle));
    previewButton->setEnabled(controls.playEnabled);
    // Relies on the opacity effect that the constructor installed.
    static_cast<QGraphicsOpacityEffect*>(previewButton->graphicsEffect())->setOpacity(controls.playAlpha);
    stopPreviewButton->setEnabled(controls.cancelVisible);
    stopPreviewButton->setVisible(controls.cancelVisible);
    // "Cancel loading" takes the join count's place while it shows: the
    // row has no room for both in the smallest window.
    joinPositionLabel->setVisible(!controls.cancelVisible);
    previewProgress->setVisible(controls.spinnerVisible);
    for (QWidget* control : {static_cast<QWidget*>(seekSlider), static_cast<QWidget*>(backwardButton),
                             static_cast<QWidget*>(forwardButton), static_cast<QWidget*>(restartButton)}) {
        control->setEnabled(controls.sliderEnabled);
    }
    nextJoinButton->setEnabled(controls.nextJoinEnabled);
    previousJoinButton->setEnabled(controls.previousJoinEnabled);
    joinPositionLabel->setText(q(controls.joinText));
}

// Runs work on a new detached thread, with the job's stop token in the task context so the work's
// cancellation checks see a stop request. The result is posted to the executor and reaches then
// only if the controller still exists and the job was not stopped. An exception is posted to fail
// with its phase.
template <class Work, class Then>
void CutPreviewController::run(const std::shared_ptr<Job>& job, Phase phase, Work work, Then then) {
    std::weak_ptr<CutPreviewController*> weak = self_;
    std::thread([weak, job, phase, work = std::move(work), then = std::move(then),
                 executor = environment_.executor]() mutable {
        const TaskContext::Scope scope(TaskContext().withStopToken(job->stop.get_token()));
        try {
            auto result = work();
            executor->post([weak, job, result = std::move(result), then = std::move(then)]() mutable {
                auto self = weak.lock();
                if (!self || !*self || job->stop.stop_requested()) return;
                then(**self, std::move(result));
            });
        } catch (...) {
            executor->post([weak, job, phase, error = std::current_exception()] {
                auto self = weak.lock();
                if (self && *self) (*self)->fail(job, error, phase);
            });
        }
    }).detach();
}

void CutPreviewController::fail(const std::shared_ptr<Job>& job, std::exception_ptr error, Phase phase) {
    // Cancelled work ends silently, whatever it threw on its way out.
    if ((job && job->stop.stop_requested()) || isCancellation(error)) return;
    // Any other failure tears the preview down, clears busy, reports the error with its phase and
    // refreshes the controls.
    stop();
    onBusy(false);
    onFailure(error, phase);
    onControlsChanged();
}

// Does nothing while busy, or without a cut or a service. A playing preview is paused. Otherwise
// any running task is asked to stop, and an existing playback is resumed after validation; without
// one, a new preview is prepared.
void CutPreviewController::toggle() {
    if (busy || !cut || !service_) return;
    if (playback_ && playback_->state() == CutPreviewPlayback::State::playing) {
        playback_->pause();
        onControlsChanged();
        return;
    }
    if (task_) task_->stop.request_stop();
    const bool resuming = static_cast<bool>(playback_);
    if (!resuming) {
        // Only a new preview can find something else on the shared player:
        // whatever plays rows stops the preview first, so while a playback
        // exists its own item is the player's, and stopping the rest would
        // take that item away from under the resume.
        onWillPlay();
        stop();
        preparing_ = true;
        previewProgress->show();
    }
    onBusy(true);
    onStatus(resuming ? L("Checking clips\u2026") : L("Checking clips and preparing the preview\u2026"));
    auto job = std::make_shared<Job>();
    task_ = job;
    if (resuming) {
        resume(job);
    } else {
        prepare(job, *cut);
    }
}

// Resuming first has the service check that the prepared preview still matches its sources at the
// recorded generation. Without a recorded generation, the plan counts as stale.
void CutPreviewController::resume(const std::shared_ptr<Job>& job) {
    if (!sourceGeneration_) {
        fail(job, std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::stalePlan)), Phase::preparation);
        return;
    }
    std::weak_ptr<CutPreviewPlayback> playing = playback_;
    const CutPreviewSnapshot snapshot = playback_->coverage().snapshot();
    run(
        job, Phase::preparation,
        [service = service_, package = package_, snapshot, generation = *sourceGeneration_] {
            service->validatePreparedPreview(package, snapshot, generation);
            return true;
        },
        [playing](CutPreviewController& self, bool) {
            auto playback = playing.lock();
            if (!playback || playback != self.playback_) return;
            using State = CutPreviewPlayback::State;
            if (playback->state() == State::ended || playback->state() == State::paused) {
                const int64_t position = playback->coverage().positionUS();
                playback->seek(position < playback->coverage().snapshot().cut.durationUS ? position : 0, true);
            }
            self.onBusy(false);
        });
}

// In the background, fetches the cut's preview snapshot and throws stalePlan if the cut no longer
// equals the captured one. It then builds the composition while posting clip progress, records the
// inspector's generation and makes a player item, checking for cancellation between steps. Back on
// the interface thread, it wraps the result in a playback and starts it.
void CutPreviewController::prepare(const std::shared_ptr<Job>& job, EditingCutSnapshot captured) {
    struct Prepared {
        CutPreviewSnapshot snapshot;
        std::shared_ptr<PreparedCutPreview> preview;
        std::string sourceGeneration;
        std::shared_ptr<PlayerItem> item;
    };
    // The captured generation lets progress reports and the result be ignored once stop() has
    // moved generation_ on.
    const int64_t generation = generation_;
    std::weak_ptr<CutPreviewController*> weak = self_;
    auto executor = environment_.executor;
    run(
        job, Phase::preparation,
        [service = service_, package = package_, captured, generation, weak, executor,
         makeItem = environment_.makeItem] {
            Prepared prepared;
            prepared.snapshot = service->previewCut(package, captured.id, true);
            if (!(prepared.snapshot.cut == captured)) throw CutPreviewError(CutPreviewError::Case::stalePlan);
            const auto progress = [&](int64_t done, int64_t total) {
                executor->post([weak, generation, done, total] {
                    auto self = weak.lock();
                    if (self && *self) (*self)->progressed(generation, done, total);
                });
            };
            prepared.preview = std::make_shared<PreparedCutPreview>(
                AVFoundationCutPreview::prepare(prepared.snapshot, *service->mediaInspector(), progress));
            TaskContext::checkCancellation();
            prepared.sourceGeneration = service->mediaInspector()->generation();
            TaskContext::checkCancellation();
            prepared.item = makeItem(prepared.preview->composition());
            return prepared;
        },
        [job, generation, captured](CutPreviewController& self, Prepared prepared) {
            if (self.generation_ != generation) return;
            self.sourceGeneration_ = prepared.sourceGeneration;
            std::weak_ptr<CutPreviewController*> weak = self.self_;
            // Wraps a callback so it runs only while the controller exists and its generation is
            // unchanged, so a playback from an earlier preview cannot touch the current one.
            auto bound = [weak, generation](auto step) {
                return [weak, generation, step = std::move(step)](auto&&... arguments) {
                    auto self = weak.lock();
                    if (!self || !*self || (*self)->generation_ != generation) return;
                    step(**self, std::forward<decltype(arguments)>(arguments)...);
                };
            };
            std::shared_ptr<CutPreviewPlayback> playback;
            try {
                playback = CutPreviewPlayback::create(
                    {self.environment_.player, self.environment_.executor, self.environment_.clock}, prepared.item,
                    [preview = prepared.preview] { preview->close(); }, prepared.snapshot,
                    bound([generation](CutPreviewController& self) { self.changed(generation); }),
                    bound([generation, source = prepared.sourceGeneration, captured](
                              CutPreviewController& self, CutPreviewPlayback::Result result) {
                        self.completed(generation, source, captured, std::move(result));
                    }));
            } catch (...) {
                // No playback exists to close the prepared preview, so it is closed here before
                // the failure is reported.
                prepared.preview->close();
                self.fail(job, std::current_exception(), Phase::preparation);
                return;
            }
            self.playback_ = playback;
            // Hides the player view's own controls while the preview's controls drive playback;
            // stop() brings the inline bar back.
            if (self.playerView) self.playerView->setControlsStyle(PlayerView::ControlsStyle::none);
            self.onStatus(L("Loading the first frame\u2026"));
            playback->start();
            self.onControlsChanged();
        });
}

void CutPreviewController::progressed(int64_t generation, int64_t done, int64_t total) {
    if (generation != generation_) return;
    // For example, 3 of 7 shows "Preparing preview · 3 of 7 clips". Equal counts mean every clip
    // is done and the composition is being assembled.
    onStatus(done != total ? L("Preparing preview \u00B7 %lld of %lld clips", static_cast<long long>(done),
                               static_cast<long long>(total))
                           : L("Assembling preview\u2026"));
}

void CutPreviewController::changed(int64_t generation) {
    if (generation != generation_) return;
    // The first change that shows the playback ends preparation: the spinner hides, busy clears
    // and the ready status appears. Any later change only refreshes the controls.
    if (playback_ && CutPreviewControls::isShowing(playback_->state()) && preparing_) {
        preparing_ = false;
        previewProgress->hide();
        onBusy(false);
        onStatus(L("Preview ready \u00B7 Pause, resume, or seek."));
        onControlsChanged();
        return;
    }
    applyControls();
}

// A failed result goes to fail as a receipt failure. Otherwise the completion is recorded with the
// service against the source generation captured at preparation, and a fresh snapshot is read.
// That snapshot becomes `preview` and is passed to onPreviewRecorded.
void CutPreviewController::completed(int64_t generation, std::string sourceGeneration, EditingCutSnapshot cut,
                                     CutPreviewPlayback::Result result) {
    if (generation != generation_) return;
    // A later receipt replaces an earlier one without cancelling it.
    auto job = std::make_shared<Job>();
    receipt_ = job;
    if (auto* error = std::get_if<std::exception_ptr>(&result)) {
        fail(job, *error, Phase::receipt);
        return;
    }
    run(
        job, Phase::receipt,
        [service = service_, package = package_, completion = std::get<CompletedCutPreview>(std::move(result)),
         sourceGeneration, id = cut.id] {
            service->completePreview(package, completion, sourceGeneration);
            CutPreviewSnapshot fresh = service->previewCut(package, id, false);
            TaskContext::checkCancellation();
            return fresh;
        },
        [generation, id = cut.id](CutPreviewController& self, CutPreviewSnapshot fresh) {
            if (self.generation_ != generation) return;
            self.preview = fresh;
            self.onPreviewRecorded(id, std::move(fresh));
            self.onStatus(L("Full cut reviewed \u00B7 Approve this cut when ready."));
            self.onControlsChanged();
        });
}

// Does nothing while busy or without a playback. Otherwise it pauses a playing preview, validates
// it in the background, then seeks to targetUS. An explicit playAfter decides whether play
// continues; with nullopt, play continues only if it was playing before.
void CutPreviewController::navigate(int64_t targetUS, std::optional<bool> playAfter) {
    if (busy || !playback_) return;
    const bool playing = playback_->state() == CutPreviewPlayback::State::playing;
    const bool resumeAfter = playAfter.value_or(playing);
    if (playing) playback_->pause();
    onBusy(true);
    // Replaces the running job without cancelling it: busy keeps a second
    // navigation out meanwhile.
    auto job = std::make_shared<Job>();
    task_ = job;
    if (!sourceGeneration_) {
        fail(job, std::make_exception_ptr(CutPreviewError(CutPreviewError::Case::stalePlan)), Phase::preparation);
        return;
    }
    std::weak_ptr<CutPreviewPlayback> playing_ = playback_;
    run(
        job, Phase::preparation,
        [service = service_, package = package_, snapshot = playback_->coverage().snapshot(),
         generation = *sourceGeneration_] {
            service->validatePreparedPreview(package, snapshot, generation);
            return true;
        },
        [playing_, targetUS, resumeAfter](CutPreviewController& self, bool) {
            auto playback = playing_.lock();
            if (!playback || playback != self.playback_) return;
            playback->seek(targetUS, resumeAfter);
            self.onBusy(false);
        });
}

void CutPreviewController::seekFromSlider() {
    const int value = seekSlider->value();
    // The maximum stands for the exact end, sliderEndUS_. Any other value is in milliseconds: 1234
    // seeks to 1,234,000 µs.
    navigate(value >= seekSlider->maximum() ? sliderEndUS_ : static_cast<int64_t>(value) * 1'000, std::nullopt);
}

void CutPreviewController::backward() {
    if (!playback_) return;
    // Ten seconds back from the current position, keeping the play state.
    navigate(saturatingAdd(playback_->coverage().positionUS(), -10'000'000), std::nullopt);
}

void CutPreviewController::forward() {
    if (!playback_) return;
    navigate(saturatingAdd(playback_->coverage().positionUS(), 10'000'000), std::nullopt);
}

// Always lands at 0, paused.
void CutPreviewController::restart() { navigate(0, false); }

// Ignored while busy, for an out-of-range index, or when no playback is showing. A join at
// 3,500,000 µs plays from 2,500,000 µs; a join at 400,000 µs plays from 0.
void CutPreviewController::reviewJoin(int64_t index) {
    if (busy || index < 0 || index >= static_cast<int64_t>(joinPositions_.size()) || !playback_ ||
        !CutPreviewControls::isShowing(playback_->state())) {
        return;
    }
    joinIndex_ = index;
    // Playing starts one second before the join.
    navigate(std::max<int64_t>(joinPositions_[static_cast<size_t>(index)] - 1'000'000, 0), true);
}

// With no join selected, this goes to index 0.
void CutPreviewController::nextJoin() { reviewJoin(joinIndex_.value_or(-1) + 1); }

// With no join selected, this also goes to index 0 (1 − 1). From index 0, the result is -1, which
// reviewJoin ignores.
void CutPreviewController::previousJoin() { reviewJoin(joinIndex_.value_or(1) - 1); }

// Cancels both jobs, ends the playback and restores the inline controls. Bumping generation_ makes
// every callback bound to the old preview a no-op. Clearing the shared player's item leaves
// nothing of the preview on it.
void CutPreviewController::stop() {
    if (receipt_) receipt_->stop.request_stop();
    receipt_.reset();
    if (task_) task_->stop.request_stop();
    task_.reset();
    preparing_ = false;
    sourceGeneration_.reset();
    previewProgress->hide();
    if (auto playback = std::move(playback_)) playback->stop();
    if (playerView) playerView->setControlsStyle(PlayerView::ControlsStyle::inlineBar);
    ++generation_;
    if (environment_.player) {
        environment_.player->pause();
        environment_.player->replaceCurrentItem(nullptr);
    }
    onPosition(std::nullopt);
}

void CutPreviewController::cancelLoading() {
    // Tears the preview down like stop(), then clears busy and reports the cancellation.
    stop();
    onBusy(false);
    onStatus(L("Preview loading cancelled."));
    onControlsChanged();
}

void CutPreviewController::pause() {
    // Only a playing preview is paused; any other state is left alone.
    if (playback_ && playback_->state() == CutPreviewPlayback::State::playing) playback_->pause();
}

} // namespace morvane

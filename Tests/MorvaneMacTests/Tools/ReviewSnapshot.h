#pragma once

#include "MorvaneCore/Transcription/TranscriptionModels.h"
#include "MorvaneMac/Windows/Presenters.h"

#include <QDir>

#include <functional>

class QPixmap;
class QWidget;

namespace morvane {

class TranscriptReviewWindow;

// The snapshots' interview: six lines, four on the first clip (a sentence
// said twice among them) and two on the second, each 4 s from 0.5 s into
// its 6 s slot.
TranscriptionOutput interviewTalk(const SourceClipID& first, const SourceClipID& second);

// Turns the event loop until the window's job has finished.
void waitUntilIdle(TranscriptReviewWindow& window);

// Saves `picture` as the PNG `name` in `folder`, saying so on stdout (or
// why not on stderr).
bool savePicture(const QPixmap& picture, const QDir& folder, const QString& name);

// Saves the window's picture as PNG under `name` in `folder`, saying so.
bool saveSnapshot(QWidget& window, const QDir& folder, const QString& name);
// Saves the whole screen as a creator sees it, popups included, once the
// window manager (if any) has placed the windows. Offscreen, where no screen
// can be grabbed, the visible windows are drawn where they stand on a grey
// desktop.
bool saveScreen(const QDir& folder, const QString& name);
// The screen at once, with only what is waiting to be laid out and painted
// done first: a state that lasts a moment is still there.
bool saveScreenAsItIs(const QDir& folder, const QString& name);

// Renders the review window over a fixture package in its main states:
// review-rough-cut.png, review-filtered.png, review-preview-mark.png,
// review-minimum.png (900 x 660), review-no-cut.png, review-load-failed.png.
int snapshotReview(const QDir& folder);

// The review window as it opens on the screen, over the same package as
// `snapshotReview`: screen-review.png, then screen-review-tools.png with its
// "More" tools open and screen-review-filter.png with its filter open.
int snapshotReviewOnScreen(const QDir& folder);

// The review window as it opens on the screen with every tool section open
// (screen-review-sections.png; screen-review-sections-pane-scrolled.png with
// the preview pane scrolled down to them; screen-review-sections-scrolled.png
// with the sections scrolled to their end as well), then over packages whose names are
// too long and just short enough for the toolbar
// (screen-review-long-name.png, screen-review-name-fits.png).
int snapshotReviewLayout(const QDir& folder);

// Previews, approves and exports the AI Rough Cut of a spoken package over
// the real service (its peers faked on 127.0.0.1): review-preview-playing.png,
// review-preview-reviewed.png, review-export-complete.png and
// review-preview-failed.png (a clip cut short; the alert drawn as a sheet);
// then, at 900 x 660, an export to a deep folder:
// review-minimum-long-export.png and screen-review-minimum-long-export.png.
int snapshotReviewPreview(const QDir& folder);
// The review window's take panels over the repeated-takes talk and its AI
// usage sheet: review-take-panels.png, sheet-usage.png.
int snapshotReviewPanels(const QDir& folder);
// The whole screen with the review window at 1366 x 768 and at 900 x 660,
// its left column at its top, before Play, while the preview prepares, while
// it plays, after +10 s and after a click on the slider:
// screen-column-<step>-<width>x<height>.png. Then, the cut watched in full
// and the window given its menu bar, at 1366 x 768: the focus handed on once
// "Approve this cut" was pressed by Space
// (screen-column-focus-after-approval-1366x768.png), and the About alert
// chosen from the Help menu by keys, over the window (screen-review-about.png).
int snapshotReviewColumn(const QDir& folder);

} // namespace morvane

/*
 * Wraps and draws a plain-text label cut to a set number of lines. `wrapped` is the one place the
 * lines are worked out, and every query (`shownLines`, `isElided`, the size hints, the tool tip,
 * painting) runs it again at the width it needs, so nothing is cached between calls. A one-line
 * label elides with QFontMetrics. A longer one breaks its text with QTextLayout, and paints the
 * lines itself only when they are cut.
 */
#include "MorvaneMac/Windows/LineLimitedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

namespace morvane {

namespace {

// U+2026, the horizontal ellipsis that ends every cut line.
constexpr QChar ellipsis(0x2026);

} // namespace

LineLimitedLabel::LineLimitedLabel(int maximumLines, QWidget* parent)
    : QLabel(parent), maximumLines_(std::max(1, maximumLines)) {
    // Plain text only, because `wrapped` measures the raw string, and that must be the text QLabel
    // would draw.
    setTextFormat(Qt::PlainText);
    // With word wrap on, QLabel's own sizeHint and heightForWidth wrap the text, and the
    // multi-line paths below start from them.
    setWordWrap(true);
}

void LineLimitedLabel::setMaximumLines(int lines) {
    maximumLines_ = std::max(1, lines);
    updateGeometry();
    update();
}

void LineLimitedLabel::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    updateGeometry();
    update();
}

int LineLimitedLabel::textWidth(int labelWidth) const {
    const QMargins margins = contentsMargins();
    // The room inside the contents margins and QLabel's margin on both sides, never below 1. For
    // example, a 200-pixel label with 4-pixel contents margins on each side and margin() 2 leaves
    // 200 - 8 - 4 = 188.
    return std::max(1, labelWidth - margins.left() - margins.right() - 2 * margin());
}

QString LineLimitedLabel::singleLine() const {
    // One line: the text's own line breaks become spaces.
    QString line = text();
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return line;
}

QSize LineLimitedLabel::singleLineSize(const QString& line) const {
    const QMargins margins = contentsMargins();
    // One font line high, with the same margins around it. The width is the line's advance plus
    // one pixel.
    return {fontMetrics().horizontalAdvance(line) + margins.left() + margins.right() + 2 * margin() + 1,
            fontMetrics().height() + margins.top() + margins.bottom() + 2 * margin()};
}

QStringList LineLimitedLabel::wrapped(int width, bool* elided) const {
    *elided = false;
    if (maximumLines_ == 1) {
        const QString line = singleLine();
        const QFontMetrics metrics(font());
        if (metrics.horizontalAdvance(line) <= width) return {line};
        *elided = true;
        // ElideNone would not shorten the line, so it is treated as ElideRight.
        return {metrics.elidedText(line, elideMode_ == Qt::ElideNone ? Qt::ElideRight : elideMode_, width)};
    }
    QString content = text();
    // Hard breaks become LineSeparator, so QTextLayout breaks there within one paragraph. The
    // separators are stripped from every line at the end.
    content.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(content, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    QTextLine last;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The test comes after a line is laid out, so one line past the limit is made only to
        // learn that text remains. With a limit of 2 and text needing 3 lines, the third line sets
        // `elided` and is dropped. `last` stays on the second line.
        if (lines.size() == maximumLines_) {
            *elided = true;
            break;
        }
        lines.append(content.mid(line.textStart(), line.textLength()));
        last = line;
    }
    layout.endLayout();
    if (*elided) {
        // The last line shown takes as much of the rest as fits, and always
        // ends in "…", even when the rest starts on a line of its own.
        const QFontMetrics metrics(font());
        // The rest runs from the start of the last kept line to the end, flattened into one line,
        // so the cut line holds as much of it as fits.
        QString rest = content.mid(last.textStart());
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        QString cut = metrics.elidedText(rest, Qt::ElideRight, width);
        // If the rest fits whole, elidedText adds no "…". The kept line is then elided again with
        // "…" appended, so the result always ends in it.
        if (!cut.endsWith(ellipsis)) {
            cut = metrics.elidedText(lines.last().remove(QChar::LineSeparator).trimmed() + ellipsis, Qt::ElideRight,
                                     width);
        }
        lines.last() = cut;
    }
    for (QString& line : lines) line.remove(QChar::LineSeparator);
    return lines;
}

QStringList LineLimitedLabel::shownLines() const {
    bool elided = false;
    return wrapped(textWidth(width()), &elided);
}

bool LineLimitedLabel::isElided() const {
    bool elided = false;
    wrapped(textWidth(width()), &elided);
    return elided;
}

QString LineLimitedLabel::shownToolTip() const { return isElided() ? text() : toolTip(); }

int LineLimitedLabel::heightForWidth(int width) const {
    // A one-line label's height does not depend on width.
    if (maximumLines_ == 1) return sizeHint().height();
    bool elided = false;
    wrapped(textWidth(width), &elided);
    // Uncut text keeps QLabel's wrapped height. Cut text is exactly the limit in line spacings
    // plus margins: 3 lines of 17 pixels with 2-pixel top and bottom margins and margin() 0 give
    // 51 + 4 = 55.
    if (!elided) return QLabel::heightForWidth(width);
    const QMargins margins = contentsMargins();
    return maximumLines_ * fontMetrics().lineSpacing() + margins.top() + margins.bottom() + 2 * margin();
}

QSize LineLimitedLabel::sizeHint() const {
    if (maximumLines_ == 1) return singleLineSize(singleLine());
    QSize hint = QLabel::sizeHint();
    // QLabel's hint covers the whole text, so its height is capped at what the limit allows at
    // that width.
    hint.setHeight(std::min(hint.height(), heightForWidth(hint.width())));
    return hint;
}

QSize LineLimitedLabel::minimumSizeHint() const {
    // A one-line label can shrink until only "…" shows.
    if (maximumLines_ == 1) return singleLineSize(QString(ellipsis));
    QSize hint = QLabel::minimumSizeHint();
    hint.setHeight(std::min(hint.height(), heightForWidth(hint.width())));
    return hint;
}

bool LineLimitedLabel::event(QEvent* event) {
    // While the text is cut, hovering shows the whole text in place of any tool tip the owner set.
    // Returning true stops QLabel from showing its own.
    if (event->type() == QEvent::ToolTip && isElided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void LineLimitedLabel::paintEvent(QPaintEvent* event) {
    bool elided = false;
    // The same box `textWidth(width())` measures, so painting wraps exactly as the size hints and
    // `shownLines` do.
    const QRect box = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QStringList lines = wrapped(box.width(), &elided);
    if (maximumLines_ == 1) {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        // The wrap flag is cleared and TextSingleLine is set, so the elided line stays on one line
        // within the label's alignment.
        painter.drawText(box, static_cast<int>(alignment() & ~Qt::TextWordWrap) | Qt::TextSingleLine, lines.value(0));
        return;
    }
    if (!elided) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    // The first baseline sits one ascent below the box top, and each later line sits one
    // lineSpacing lower.
    int y = box.top() + metrics.ascent();
    for (const QString& line : lines) {
        painter.drawText(box.left(), y, line);
        y += metrics.lineSpacing();
    }
}

} // namespace morvane

#pragma once

#include <QLabel>
#include <QStringList>

namespace morvane {

// A word-wrapping plain-text label that shows at most a given number of
// lines: a longer text is cut at the last line it shows, which ends in "…",
// and the whole text becomes its tool tip. `text()` is always the whole text.
// A text that fits is drawn by QLabel itself. A one-line label asks for the
// width of its whole line and gives way down to its "…". Interface thread
// only.
class LineLimitedLabel : public QLabel {
public:
    explicit LineLimitedLabel(int maximumLines, QWidget* parent = nullptr);

    int maximumLines() const { return maximumLines_; }
    void setMaximumLines(int lines);
    // Where a one-line label leaves out what does not fit (the end, by
    // default; the middle keeps both ends of a name or a path). A label of
    // more lines always cuts at the end of its last line.
    void setElideMode(Qt::TextElideMode mode);

    // The lines as shown at the label's present width, the last one cut with
    // "…" when the text needs more lines than the label may show.
    QStringList shownLines() const;
    bool isElided() const;
    // What hovering shows: the whole text while it is cut, else the tool tip
    // its owner gave.
    QString shownToolTip() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The text's lines wrapped at `textWidth`, cut to the limit; `elided`
    // tells whether anything was left out.
    QStringList wrapped(int textWidth, bool* elided) const;
    int textWidth(int labelWidth) const;
    // A one-line label's text, and its size around `line`.
    QString singleLine() const;
    QSize singleLineSize(const QString& line) const;

    int maximumLines_;
    Qt::TextElideMode elideMode_ = Qt::ElideRight;
};

} // namespace morvane

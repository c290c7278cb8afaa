#pragma once

#include <QLayout>
#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <initializer_list>

namespace morvane {

// A column of views laid out from the top, each at its own preferred height;
// the space left over stays below the last view. Used as the document of a
// scroll area.
class ReviewToolsStack : public QWidget {
public:
    ReviewToolsStack(int spacing, int inset);

    void addView(QWidget* view);
    void addRow(std::initializer_list<QWidget*> views);

private:
    QVBoxLayout* column_;
};

// Views side by side, each at its preferred width, for as long as they fit
// the row's width; a view that does not fit starts the next line. So a row
// of buttons is never wider than its widest button, and a narrow column
// shows every title whole. Lines are as tall as their tallest view, which
// is centred in it.
class WrappingRow : public QLayout {
public:
    explicit WrappingRow(QWidget* parent = nullptr, int spacing = 8);
    ~WrappingRow() override;
    // A plain widget holding `views` in a wrapping row.
    static QWidget* of(std::initializer_list<QWidget*> views, int spacing = 8);

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Lays the views out in `rect` (placing them when `place`); the height
    // they take.
    int arrange(const QRect& rect, bool place) const;

    QList<QLayoutItem*> items_;
};

} // namespace morvane

#pragma once

#include <QVBoxLayout>
#include <QWidget>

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

} // namespace morvane

#pragma once

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;

namespace morvane {

// The one alert of every window: a message, an informative text, an optional
// accessory view and buttons kept in the order given (QMessageBox reorders
// them by role), the first being the default. The answer is 1000 plus the
// index of the button pressed. Escape and the close box answer with the
// `dismissal` button, the one that does nothing: by default the "Cancel"
// button, else the first.
class AlertDialog : public QDialog {
public:
    static constexpr int firstButton = 1000;

    AlertDialog(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons,
                QWidget* accessory = nullptr, std::optional<int> dismissal = std::nullopt);

    // Application-modal; returns the answer.
    int runModal();
    // Modal to its parent window only; `done` receives the answer.
    void beginSheet(std::function<void(int answer)> done);

    QPushButton* button(int index) const;
    int answer() const { return answer_; }

private:
    std::vector<QPushButton*> buttons_;
    int answer_ = firstButton;
    int dismissAnswer_ = firstButton;
};

} // namespace morvane

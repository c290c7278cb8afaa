/*
 * Builds a modal alert from a message, optional informative text, an optional accessory widget and
 * a right-aligned row of buttons. It reports the button that ended it as firstButton plus that
 * button's index. A button stores its answer and then closes the dialog. A rejection, from Escape
 * or the close box, replaces the answer with the dismissal answer chosen in the constructor. Both
 * runModal and beginSheet preset that dismissal answer, so any ending that does not come from a
 * button reads as a dismissal.
 */
#include "MorvaneMac/Windows/AlertDialog.h"

#include "MorvaneMac/Presentation/Localization.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvane {

AlertDialog::AlertDialog(QWidget* parent, const QString& message, const QString& informative,
                         const QStringList& buttons, QWidget* accessory, std::optional<int> dismissal)
    : QDialog(parent) {
    setWindowTitle(message);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto* messageLabel = StudioTheme::label(message, 14, QFont::DemiBold);
    messageLabel->setObjectName("alertMessage");
    messageLabel->setWordWrap(true);
    messageLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    layout->addWidget(messageLabel);
    if (!informative.isEmpty()) {
        auto* informativeLabel = StudioTheme::label(informative, 12);
        informativeLabel->setObjectName("alertInformative");
        informativeLabel->setWordWrap(true);
        informativeLabel->setMaximumWidth(440);
        informativeLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        layout->addWidget(informativeLabel);
    }
    if (accessory) layout->addWidget(accessory);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (int index = 0; index < buttons.size(); ++index) {
        auto* button = new QPushButton(buttons[index], this);
        // Only the first button is the default, so Return presses it.
        button->setDefault(index == 0);
        button->setAutoDefault(index == 0);
        connect(button, &QPushButton::clicked, this, [this, index] {
            answer_ = firstButton + index;
            // The result code is at least 1000, which is neither Accepted nor Rejected, so done
            // emits neither accepted nor rejected, and the dismissal handler leaves this answer
            // alone.
            done(answer_);
        });
        buttons_.push_back(button);
        row->addWidget(button);
    }
    layout->addLayout(row);
    // Escape or the close box: the button named, else "Cancel" where the
    // alert has it, else the first button's answer.
    qsizetype dismissing = buttons.indexOf(QString::fromStdString(L("Cancel")));
    // A dismissal index outside the button list is ignored, and the Cancel lookup stands.
    if (dismissal && *dismissal >= 0 && *dismissal < buttons.size()) dismissing = *dismissal;
    // indexOf gives -1 when no button reads Cancel; both -1 and 0 map to the first button. With
    // {"OK", "Cancel"} the dismissal answer is 1001; with {"OK"} it is 1000.
    dismissAnswer_ = firstButton + static_cast<int>(dismissing > 0 ? dismissing : 0);
    connect(this, &QDialog::rejected, this, [this] { answer_ = dismissAnswer_; });
}

int AlertDialog::runModal() {
    setWindowModality(Qt::ApplicationModal);
    // Preset so that any exit not through a button returns the dismissal answer.
    answer_ = dismissAnswer_;
    exec();
    return answer_;
}

void AlertDialog::beginSheet(std::function<void(int)> done) {
    setWindowModality(Qt::WindowModal);
    // A sheet's end is reported before `rejected`: a dismissal must already
    // read as one.
    answer_ = dismissAnswer_;
    // The callback receives answer_ as a button set it, or as preset above.
    connect(this, &QDialog::finished, this, [this, done = std::move(done)](int) {
        if (done) done(answer_);
    });
    open();
}

QPushButton* AlertDialog::button(int index) const {
    // Returns nullptr for a negative index or one past the last button.
    return index >= 0 && static_cast<size_t>(index) < buttons_.size() ? buttons_[static_cast<size_t>(index)] : nullptr;
}

} // namespace morvane

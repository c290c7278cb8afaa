#pragma once

#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneMac/Diagnostics/DiagnosticCode.h"
#include "MorvaneMac/Windows/Presenters.h"
#include "MorvaneMac/Windows/WindowTaskRunner.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace morvane {

class MenuCommands;
class OpenAIConnection;
class UserDefaults;

// Where the creator agrees to cloud processing, declines or revokes it, keeps
// the two provider keys, validates the OpenAI key, and sets the two
// transcription preferences. It holds no copy of consent or keys: every line
// it shows is read afresh by refresh().
//
// Interface thread only. Consent and key calls go to CloudAccess (through the
// connection) on the interface thread; only key validation sends a request,
// and it runs on the window's task runner, so the other actions stay usable
// meanwhile (a revocation ends it). Closing the window hides it.
class CloudSettingsWindow : public QWidget {
public:
    // The address "Privacy details…" opens.
    static constexpr const char* privacyPage = "https://kestrove.app/privacy";

    // `commands`, when given, gives the window the main menu.
    CloudSettingsWindow(std::shared_ptr<OpenAIConnection> connection, std::shared_ptr<UserDefaults> preferences,
                        Presenters presenters, MenuCommands* commands = nullptr, Clock clock = systemNow);
    ~CloudSettingsWindow() override;

    // The consent text: five looked-up paragraphs joined by a blank line.
    static std::string disclosure();

    // Refreshes, then shows the window in front.
    void showSettings();
    bool validating() const { return validating_; }

    // Applies the saved transcription timing again; set by the owner.
    std::function<void()> applySavedTiming;

    QLabel* state;
    QLineEdit* key;
    QLineEdit* doubaoKey;
    QCheckBox* timingReview;
    QComboBox* concurrency;
    QLabel* message;
    QPushButton* agreeButton;
    QPushButton* revokeButton;
    QPushButton* privacyButton;
    QPushButton* saveKeyButton;
    QPushButton* removeKeyButton;
    QPushButton* validate;
    QPushButton* saveDoubaoKeyButton;
    QPushButton* importDoubaoKeyButton;
    QPushButton* removeDoubaoKeyButton;
    QPushButton* applyButton;

    void agree();
    void revoke();
    void showPrivacy();
    void saveKey();
    void removeKey();
    void validateKey();
    void saveDoubaoKey();
    void importDoubaoKey();
    void removeDoubaoKey();
    void changeConcurrency();
    void changeTimingPolicy();
    void applyTiming();

protected:
    // Escape closes the window, as it closes a dialog; an open popup (a
    // picker's list) takes its own Escape first.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();
    void reportFailure(std::exception_ptr error, DiagnosticCode code);
    // Runs one consent or key call: the success text, or the failure
    // reported under `code`; then refresh().
    void perform(const std::function<void()>& action, const QString& success, DiagnosticCode code);

    std::shared_ptr<OpenAIConnection> connection_;
    std::shared_ptr<UserDefaults> preferences_;
    Presenters presenters_;
    Clock clock_;
    bool validating_ = false;
    WindowTaskRunner runner_;
};

} // namespace morvane

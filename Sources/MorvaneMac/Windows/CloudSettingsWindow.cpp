/*
 * Shows and edits the cloud-processing settings: consent, the OpenAI and Doubao keys,
 * transcription concurrency and the timing-review preference. The consent and key handlers act
 * through the connection's CloudAccess and write one line to the message label. They then call
 * refresh, which rereads the preferences and access status, rewrites the state text and sets
 * whether Validate is enabled. The concurrency and timing handlers write only to the preferences
 * store. Alerts, the file panel and the privacy page go through the injected presenters, key
 * validation runs in the background through runner_, and consent times come from the injected
 * clock.
 */
#include "MorvaneMac/Windows/CloudSettingsWindow.h"

#include "MorvaneCloud/HTTP/OpenAIConnection.h"
#include "MorvaneCore/Foundation/FileSystem.h"
#include "MorvaneCore/Foundation/TextComparison.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/DoubaoKeyFile.h"
#include "MorvaneMac/Service/DoubaoPerformancePreferences.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Windows/QtText.h"
#include "MorvaneMac/Windows/ReviewToolsStack.h"
#include "MorvaneMac/Windows/ScreenFit.h"
#include "MorvaneMac/Windows/StudioTheme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace morvane {

namespace {

constexpr const char* timingReviewKey = "doubaoRequireTimingReview";
constexpr int contentWidth = 700;
constexpr int textWidth = 630;

// The speech service's host, as the Doubao client calls it.
std::string speechHost() {
    std::string_view url = OpenAIConnection::doubaoURL;
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    return std::string(url.substr(0, url.find('/')));
}

QLabel* wrappingLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    // A fixed width makes word wrap break at textWidth whatever the window's width.
    label->setFixedWidth(textWidth);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* actionButton(QString title) {
    // "&" would otherwise mark a mnemonic and vanish from "Review & agree…".
    auto* button = new QPushButton(title.replace('&', QStringLiteral("&&")));
    StudioTheme::button(button, {}, false);
    return button;
}

QLineEdit* secureField(const QString& placeholder, const QString& accessibleName) {
    auto* field = new QLineEdit;
    // Password echo keeps the key hidden while it is typed or pasted.
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    field->setFixedWidth(textWidth);
    return field;
}

// Leaves 80 pixels of the available screen height free and clamps the result to 480–900. An
// available height of 1000 gives 900, 500 gives 480, and 820 is used when there is no primary
// screen.
int windowHeight() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 820;
    return std::clamp(screen->availableGeometry().height() - 80, 480, 900);
}

// With no stored consent, shows the current agreement version. Otherwise the line for the stored
// state shows the version that was agreed, declined or revoked, with a dash when a grant has no
// recorded time.
std::string consentLine(const CloudAccessStatus& status) {
    if (!status.consent) return L("Cloud processing: not yet agreed (agreement %@)", CloudAccess::consentVersion);
    const auto& consent = *status.consent;
    switch (consent.state) {
    case CloudConsent::State::granted:
        return L("Cloud processing: allowed on %@ (agreement %@)", consent.grantedAt.value_or("\u2014"),
                 consent.version);
    case CloudConsent::State::declined:
        return L("Cloud processing: declined (agreement %@)", consent.version);
    case CloudConsent::State::revoked:
        return L("Cloud processing: revoked (agreement %@)", consent.version);
    }
    // Reached only for a state value outside the listed enumerators; the state text then gets an
    // empty line.
    return {};
}

std::string keyLine(CloudAccessStatus::Credential credential) {
    switch (credential) {
    case CloudAccessStatus::Credential::missing:
        return L("OpenAI key: not saved. The AI Rough Cut needs one.");
    case CloudAccessStatus::Credential::configured:
        return L("OpenAI key: saved, not yet validated.");
    case CloudAccessStatus::Credential::validated:
        return L("OpenAI key: validated. Billing or quota limits can still block requests.");
    }
    return {};
}

} // namespace

// Assembled from separate localized pieces, so the speech host is inserted as it is, outside any
// translated text.
std::string CloudSettingsWindow::disclosure() {
    return L("Kestrove sends audio to Doubao (ByteDance / Volcengine, ") + speechHost() +
           L(") to transcribe it, and sends transcript text with minimal timing to OpenAI to propose the AI Rough Cut. "
             "Your video never leaves this Mac.") +
           "\n\n" +
           L("Your agreement covers current and future recordings and every later cloud request until you revoke it "
             "here. It does not start any processing, and it grants no permission to evaluate or train on your "
             "content.") +
           "\n\n" +
           L("Doubao receives audio through a direct request; Kestrove creates no stored upload that could be deleted "
             "afterwards. This says nothing about the provider\u2019s own logs. OpenAI requests are sent with stored "
             "responses turned off. The raw transcription result is saved inside your project for review.") +
           "\n\n" +
           L("Revoking blocks future uploads and tries to cancel requests in progress. Content already sent cannot be "
             "recalled. Your local transcripts, edits and exports stay available.") +
           "\n\n" +
           L("Privacy details\u2026 lists exactly what each request contains, what stays on this Mac, and how to "
             "revoke or delete.");
}

CloudSettingsWindow::CloudSettingsWindow(std::shared_ptr<OpenAIConnection> connection,
                                         std::shared_ptr<UserDefaults> preferences, Presenters presenters,
                                         MenuCommands* commands, Clock clock)
    : QWidget(nullptr, Qt::Window),
      connection_(std::move(connection)),
      preferences_(std::move(preferences)),
      presenters_(std::move(presenters)),
      clock_(std::move(clock)),
      runner_(this) {
    setWindowTitle(LQ("kestrove Settings \u2014 Cloud processing"));
    setObjectName("cloudSettingsWindow");

    auto* stack = new ReviewToolsStack(14, 22);
    stack->addView(wrappingLabel(toQString(disclosure())));
    // Filled by refresh; left empty until the window is first shown.
    state = wrappingLabel({});
    state->setObjectName("cloudSettingsState");
    stack->addView(state);
    agreeButton = actionButton(LQ("Review & agree\u2026"));
    revokeButton = actionButton(LQ("Revoke cloud processing"));
    privacyButton = actionButton(LQ("Privacy details\u2026"));
    stack->addRow({agreeButton, revokeButton, privacyButton});
    stack->addView(wrappingLabel(LQ("Your OpenAI API key (stored only in this Mac\u2019s Keychain)")));
    key = secureField(LQ("Paste your key. Saving it does not contact OpenAI."), LQ("OpenAI API key"));
    stack->addView(key);
    saveKeyButton = actionButton(LQ("Save key"));
    removeKeyButton = actionButton(LQ("Remove key"));
    validate = actionButton(LQ("Validate key\u2026"));
    stack->addRow({saveKeyButton, removeKeyButton, validate});
    stack->addView(wrappingLabel(LQ("Doubao speech API key (stored in this Mac\u2019s Keychain)")));
    doubaoKey = secureField(LQ("Paste your Doubao key. Saving it does not contact Doubao."),
                            LQ("Doubao speech API key"));
    stack->addView(doubaoKey);
    saveDoubaoKeyButton = actionButton(LQ("Save Doubao key"));
    importDoubaoKeyButton = actionButton(LQ("Import Doubao key file\u2026"));
    removeDoubaoKeyButton = actionButton(LQ("Remove Doubao key"));
    stack->addRow({saveDoubaoKeyButton, importDoubaoKeyButton, removeDoubaoKeyButton});
    // Item order matters: index i stands for i + 1 concurrent requests, which refresh and
    // changeConcurrency both rely on.
    concurrency = new QComboBox;
    concurrency->addItems({LQ("1 clip at a time"), LQ("Up to 2 clips at a time")});
    concurrency->setAccessibleName(LQ("Clips transcribed at the same time"));
    auto* speed = new QLabel(LQ("Transcription speed"));
    stack->addRow({speed, concurrency});
    timingReview = new QCheckBox(LQ("Check word timing against the audio before trusting it"));
    stack->addView(timingReview);
    stack->addView(wrappingLabel(
        LQ("Off: word timing from Doubao is trusted when it is valid. On: timing must be checked against the audio "
           "first. Invalid timing is never trusted either way. Apply creates a new transcript from the saved result "
           "without uploading anything; existing cuts stay in the project\u2019s history, and a new rough cut is a "
           "separate step.")));
    applyButton = actionButton(LQ("Apply to saved transcript (no upload)"));
    stack->addView(applyButton);
    // Holds the outcome of the last action; refresh never clears it.
    message = wrappingLabel({});
    message->setObjectName("cloudSettingsMessage");
    stack->addView(message);

    auto* scroll = new QScrollArea;
    scroll->setWidget(stack);
    scroll->setWidgetResizable(true);
    // Sideways only on a screen narrower than the window's minimum.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    if (commands) layout->setMenuBar(MainMenu::build(this, *commands));

    // A minimum height of 480 matches windowHeight's lower bound, so the first size is never below
    // the minimum.
    setMinimumSize(contentWidth, 480);
    resize(contentWidth, windowHeight());
    ScreenFit::keepOnScreen(this);

    connect(agreeButton, &QPushButton::clicked, this, [this] { agree(); });
    connect(revokeButton, &QPushButton::clicked, this, [this] { revoke(); });
    connect(privacyButton, &QPushButton::clicked, this, [this] { showPrivacy(); });
    connect(saveKeyButton, &QPushButton::clicked, this, [this] { saveKey(); });
    connect(removeKeyButton, &QPushButton::clicked, this, [this] { removeKey(); });
    connect(validate, &QPushButton::clicked, this, [this] { validateKey(); });
    connect(saveDoubaoKeyButton, &QPushButton::clicked, this, [this] { saveDoubaoKey(); });
    connect(importDoubaoKeyButton, &QPushButton::clicked, this, [this] { importDoubaoKey(); });
    connect(removeDoubaoKeyButton, &QPushButton::clicked, this, [this] { removeDoubaoKey(); });
    // activated, not currentIndexChanged: refresh() sets the index too.
    connect(concurrency, &QComboBox::activated, this, [this] { changeConcurrency(); });
    connect(timingReview, &QCheckBox::clicked, this, [this] { changeTimingPolicy(); });
    connect(applyButton, &QPushButton::clicked, this, [this] { applyTiming(); });
}

CloudSettingsWindow::~CloudSettingsWindow() = default;

// Only a bare Escape closes the window. Escape with a modifier, and every other key, go to the
// default QWidget handling.
void CloudSettingsWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CloudSettingsWindow::showSettings() {
    // Refreshing before show means the window never appears with values left over from an earlier
    // showing.
    refresh();
    show();
    raise();
    activateWindow();
}

void CloudSettingsWindow::refresh() {
    // concurrentRequests returns only 1 or 2, which maps to combo index 0 or 1.
    concurrency->setCurrentIndex(DoubaoPerformancePreferences::concurrentRequests(*preferences_) - 1);
    timingReview->setChecked(preferences_->boolean(timingReviewKey));
    CloudAccess& access = connection_->access();
    CloudAccessStatus status;
    // When the status cannot be read, the concurrency and timing controls are already updated,
    // Validate is disabled, and a fixed line replaces the status text until a later refresh
    // succeeds.
    try {
        status = access.status();
    } catch (...) {
        state->setText(LQ("Settings could not be read, so cloud processing is off."));
        validate->setEnabled(false);
        return;
    }
    const std::string doubaoLine = access.doubaoSafelyAuthorized()
                                       ? L("Doubao transcription: ready; the key is checked when you transcribe")
                                       : L("Doubao transcription: needs your agreement above and a Doubao key");
    // Four lines in order: consent, OpenAI key, rough-cut readiness and Doubao readiness.
    state->setText(toQString(consentLine(status) + "\n" + keyLine(status.credential) + "\n" +
                             (status.isAuthorized ? L("AI Rough Cut requests: ready")
                                                  : L("AI Rough Cut requests: blocked")) +
                             "\n" + doubaoLine));
    // Validate is enabled only when no validation is running, consent is granted and a key is
    // stored, whether configured or validated.
    validate->setEnabled(!validating_ && status.consent && status.consent->state == CloudConsent::State::granted &&
                         status.credential != CloudAccessStatus::Credential::missing);
}

void CloudSettingsWindow::reportFailure(std::exception_ptr error, DiagnosticCode code) {
    message->setText(toQString(ReviewDiagnostics::describe(error, code)));
}

// The success text appears only when the action returns; any exception becomes a diagnostic
// message under the given code. refresh runs either way, so the state lines show what was actually
// stored.
void CloudSettingsWindow::perform(const std::function<void()>& action, const QString& success, DiagnosticCode code) {
    try {
        action();
        message->setText(success);
    } catch (...) {
        reportFailure(std::current_exception(), code);
    }
    refresh();
}

void CloudSettingsWindow::agree() {
    AlertRequest request{LQ("Allow cloud processing for your recordings?"), toQString(disclosure()),
                         {LQ("Not now"), LQ("Agree")}};
    // 1001 stands for the second button, "Agree"; every other answer takes the decline path below.
    const int answer = presenters_.alerts->runModal(this, request);
    CloudAccess& access = connection_->access();
    try {
        if (answer == 1001) {
            // Granting records the clock's time, which consentLine later shows as the date of
            // agreement.
            access.grantConsent(clock_());
            message->setText(LQ("Consent saved. No recording has been uploaded."));
        } else {
            // "Not now" never withdraws an agreement.
            const auto consent = access.status().consent;
            // Only a missing, declined or revoked consent is recorded as declined, with the
            // clock's time.
            if (!consent || consent->state != CloudConsent::State::granted) access.declineConsent(clock_());
        }
    } catch (...) {
        // Failures while granting, reading the status or declining all arrive here under the
        // consent diagnostic code.
        reportFailure(std::current_exception(), DiagnosticCode::settingsConsent);
    }
    refresh();
}

void CloudSettingsWindow::revoke() {
    // Revoking also cancels the requests in flight; that is CloudAccess's work.
    perform([this] { connection_->access().revokeConsent(clock_()); },
            LQ("Revoked. No more uploads or AI requests will be made. Content already sent cannot be recalled."),
            DiagnosticCode::settingsConsent);
}

void CloudSettingsWindow::showPrivacy() { presenters_.web->open(QUrl(privacyPage)); }

void CloudSettingsWindow::saveKey() {
    // As typed: a key with a stray blank is refused, not silently mended.
    const std::string typed = fromQString(key->text());
    // The field is cleared before saving, so the key leaves the widget even when saving fails.
    key->clear();
    // Capturing typed by reference works because perform calls the action before saveKey returns.
    perform([&] { connection_->access().configureCredential(typed); },
            LQ("Key saved but not yet validated. Nothing was sent."), DiagnosticCode::settingsCredential);
}

void CloudSettingsWindow::removeKey() {
    key->clear();
    perform([this] { connection_->access().removeCredential(); },
            LQ("OpenAI key removed. The AI Rough Cut is unavailable until you add one."),
            DiagnosticCode::settingsCredential);
}

void CloudSettingsWindow::validateKey() {
    // A second request while one is running is ignored; refresh also keeps the button disabled for
    // the time being.
    if (validating_) return;
    AlertRequest request{LQ("Validate with OpenAI?"),
                         LQ("Sends your OpenAI key to check that it can use GPT-5.6 Sol, the model behind the AI Rough "
                            "Cut. No audio or transcript is sent. Doubao uses its own key and needs no check."),
                         {LQ("Cancel"), LQ("Validate")}};
    // Any answer other than the second button, "Validate", returns without contacting the service.
    if (presenters_.alerts->runModal(this, request) != 1001) return;
    // Set before refresh so the button is already disabled while the request runs.
    validating_ = true;
    refresh();
    message->setText(LQ("Checking model access\u2026"));
    // The background work captures the connection's shared pointer rather than the window; only
    // the completion handler uses this.
    runner_.run<void>([connection = connection_] { connection->validateCredential(); },
                      [this](TaskOutcome<void> outcome) {
                          if (outcome.succeeded()) {
                              message->setText(LQ("Key validated. Nothing is sent until you ask for a rough cut."));
                          } else if (!outcome.cancelled) {
                              reportFailure(outcome.error, DiagnosticCode::settingsValidate);
                          }
                          validating_ = false;
                          refresh();
                      });
}

void CloudSettingsWindow::saveDoubaoKey() {
    const std::string typed = fromQString(doubaoKey->text());
    doubaoKey->clear();
    try {
        // Unlike the OpenAI key, the Doubao key is trimmed of surrounding whitespace and newlines
        // before it is stored.
        connection_->access().configureDoubaoCredential(TextComparison::trimmingWhitespaceAndNewlines(typed));
        message->setText(LQ("Doubao key saved. No recording was uploaded."));
    } catch (...) {
        // Any failure shows this fixed line instead of a diagnostic description.
        message->setText(LQ("Could not save Doubao key."));
    }
    refresh();
}

void CloudSettingsWindow::importDoubaoKey() {
    OpenPanelRequest request;
    request.title = LQ("Import Doubao key file\u2026");
    const auto file = presenters_.panels->chooseFile(this, request);
    // A cancelled panel or an empty path changes nothing, and no refresh follows.
    if (!file || file->empty()) return;
    try {
        // Only a regular file of modest size is read: a FIFO or a device
        // could hang the window, and a huge file holds no single key anyway.
        const auto found = DoubaoKeyFile::singleKey(readWholeFile(*file, DoubaoKeyFile::maximumBytes));
        // When singleKey finds no usable key, this throw leads to the same message as a read
        // failure.
        if (!found) throw std::invalid_argument("no single key");
        connection_->access().configureDoubaoCredential(*found);
        message->setText(LQ("Doubao key imported. Nothing was uploaded."));
    } catch (...) {
        message->setText(LQ("That file does not contain exactly one Doubao key."));
    }
    refresh();
}

void CloudSettingsWindow::removeDoubaoKey() {
    // Cleared even if removal then fails, so no typed key stays in the field.
    doubaoKey->clear();
    try {
        connection_->access().removeDoubaoCredential();
        message->setText(LQ("Doubao key removed."));
    } catch (...) {
        message->setText(LQ("Could not remove Doubao key."));
    }
    refresh();
}

void CloudSettingsWindow::changeConcurrency() {
    // Index 0, or no selection at index -1, stores 1; index 1 stores 2. This mirrors how
    // concurrentRequests reads the value back.
    const int stored = concurrency->currentIndex() + 1 < 2 ? 1 : 2;
    // Stored as an integer, so integer() returns it unchanged; no refresh follows because the
    // combo box already shows the choice.
    preferences_->set(DoubaoPerformancePreferences::concurrentRequestsKey, int64_t(stored));
    message->setText(LQ("Saved for the next transcription. Large clips may still go one at a time."));
}

void CloudSettingsWindow::changeTimingPolicy() {
    // Stores a Boolean under the same key that refresh reads with boolean().
    preferences_->set(timingReviewKey, timingReview->isChecked());
    message->setText(LQ("Timing setting saved for future transcriptions. Choose Apply to update the saved transcript "
                        "now."));
}

void CloudSettingsWindow::applyTiming() {
    // The window only forwards the click; with no handler set, Apply does nothing.
    if (applySavedTiming) applySavedTiming();
}

} // namespace morvane

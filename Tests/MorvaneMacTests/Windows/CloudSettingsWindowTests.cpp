/*
 * Drives the cloud settings window against a fake HTTPS peer, in-memory secret storage and
 * preferences, scripted presenters and a fixed clock. Consent alerts are answered from a queue
 * that the test fills before clicking. Key saves and validations go through CloudAccess to the
 * peer. Each test reads the outcome back from the window's state and message labels, the storage
 * map, the diagnostics report and recorded log lines. The peer can hold or keep a request in
 * flight, which lets a test act on the window mid-validation. The last tests cover importing a
 * Doubao key from a file and picking the single key out of its text.
 */
#include "MorvaneCloudTests/Support/CloudTestSupport.h"
#include "MorvaneMac/App/MainMenu.h"
#include "MorvaneMac/Diagnostics/ReviewDiagnostics.h"
#include "MorvaneMac/Presentation/DoubaoKeyFile.h"
#include "MorvaneMac/Service/UserDefaults.h"
#include "MorvaneMac/Windows/CloudSettingsWindow.h"
#include "MorvaneMacTests/Support/IdleMenuCommands.h"
#include "MorvaneMacTests/Support/RecordingLogSink.h"
#include "MorvaneMacTests/Support/ScriptedPresenters.h"
#include "Support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace morvane {
namespace {

using test::FakeHTTPSPeer;
using test::kTestKey;

// The path that key validation requests; tests register their peer handler on it.
const std::string modelPath = "/v1/models/gpt-5.6-sol";
// The sentence appended to a network failure message, as the revoke test expects.
const std::string billing = "Nothing was retried automatically; an interrupted request may still have been billed.";
// The fixed time returned by the window's clock, so the timestamp in the consent line is known in
// advance.
const Timestamp decidedAt = *WholeSecondsDateCodec::date("2026-01-31T12:34:56Z");

// A store that cannot be read at all, like a locked keyring.
class UnreadableSettings final : public CloudSettingsStorage {
public:
    // All three operations throw, so both loading settings at start and every later save fail.
    std::optional<std::string> read(const std::string&) override { throw std::runtime_error("locked"); }
    void write(std::string_view, const std::string&) override { throw std::runtime_error("locked"); }
    void remove(const std::string&) override { throw std::runtime_error("locked"); }
};

struct SettingsFixture {
    FakeHTTPSPeer peer;
    std::shared_ptr<test::MemoryCloudSettings> storage = std::make_shared<test::MemoryCloudSettings>();
    std::shared_ptr<CloudAccess> access;
    std::shared_ptr<MemoryUserDefaults> preferences = std::make_shared<MemoryUserDefaults>();
    test::ScriptedPresenters presenters;
    std::unique_ptr<CloudSettingsWindow> window;

    // When a store is passed, CloudAccess uses it in place of the memory store, which then stays
    // empty.
    explicit SettingsFixture(std::shared_ptr<CloudSettingsStorage> settings = nullptr) {
        access = std::make_shared<CloudAccess>(settings ? settings : storage);
        window = std::make_unique<CloudSettingsWindow>(test::connectionTo(peer, access), preferences,
                                                       presenters.presenters(), nullptr, [] { return decidedAt; });
        // Shown at once, so every test starts from a visible window with its status lines filled
        // in.
        window->showSettings();
    }
    // Releases the peer so that a request it is still holding can finish before the fixture's
    // members are destroyed.
    ~SettingsFixture() { peer.release(); }

    std::string state() const { return window->state->text().toStdString(); }
    std::string message() const { return window->message->text().toStdString(); }
    void agreeAndSaveKey() {
        // Queued before the click because the scripted alert takes its answer when it is shown;
        // 1001 is the second button, Agree.
        presenters.alerts->answers.push_back(1001);
        window->agreeButton->click();
        window->key->setText(QString::fromStdString(kTestKey));
        window->saveKeyButton->click();
    }
    // Every text the window shows.
    std::string shownTexts() const {
        // Joins the text of every label with newlines, so a test can search one string for a
        // leaked key.
        std::string all;
        for (auto* label : window->findChildren<QLabel*>()) all += label->text().toStdString() + "\n";
        return all;
    }
};

TEST(CloudSettingsWindowTests, FirstStatusLinesAndValidateOff) {
    SettingsFixture f;
    EXPECT_EQ(f.state(), "Cloud processing: not yet agreed (agreement doubao-audio-openai-text-v2)\n"
                         "OpenAI key: not saved. The AI Rough Cut needs one.\n"
                         "AI Rough Cut requests: blocked\n"
                         "Doubao transcription: needs your agreement above and a Doubao key");
    EXPECT_FALSE(f.window->validate->isEnabled());
    EXPECT_EQ(f.window->windowTitle().toStdString(), "kestrove Settings \u2014 Cloud processing");
    EXPECT_EQ(f.window->width(), 700);
    EXPECT_EQ(f.window->concurrency->currentText().toStdString(), "Up to 2 clips at a time");
    EXPECT_EQ(f.window->key->echoMode(), QLineEdit::Password);
    EXPECT_NE(CloudSettingsWindow::disclosure().find("(ByteDance / Volcengine, openspeech.bytedance.com) to "
                                                     "transcribe it"),
              std::string::npos);
    EXPECT_NE(CloudSettingsWindow::disclosure().find("Your video never leaves this computer."), std::string::npos);
    f.window->privacyButton->click();
    ASSERT_EQ(f.presenters.web->opened.size(), 1u);
    EXPECT_EQ(f.presenters.web->opened[0].toString().toStdString(), CloudSettingsWindow::privacyPage);

    // Closing hides the window; the owner shows the same one again.
    QPointer<CloudSettingsWindow> kept(f.window.get());
    // close hides the window; after posted deferred deletes have run, the QPointer shows the
    // window still exists, so closing does not delete it.
    f.window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(kept);
    EXPECT_FALSE(f.window->isVisible());
    f.window->showSettings();
    EXPECT_TRUE(f.window->isVisible());
}

TEST(CloudSettingsWindowTests, CarriesTheMainMenuWhenGivenTheCommands) {
    test::IdleMenuCommands commands;
    FakeHTTPSPeer peer;
    test::ScriptedPresenters presenters;
    CloudSettingsWindow window(test::connectionTo(peer, std::make_shared<CloudAccess>(
                                                            std::make_shared<test::MemoryCloudSettings>())),
                               std::make_shared<MemoryUserDefaults>(), presenters.presenters(), &commands);
    auto* bar = window.findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // There are four top-level menus when menu commands are passed; the fixture passes none.
    EXPECT_EQ(bar->actions().size(), 4);
}

TEST(CloudSettingsWindowTests, NotNowKeepsAnAgreementAndDeclinesOtherwise) {
    SettingsFixture f;
    // Not now with nothing recorded: a decline.
    f.window->agreeButton->click();
    EXPECT_EQ(f.presenters.alerts->shown.back().message.toStdString(), "Allow cloud processing for your recordings?");
    EXPECT_EQ(f.presenters.alerts->shown.back().buttons, (QStringList{"Not now", "Agree"}));
    // Only the first status line, up to its newline, carries the consent state.
    EXPECT_EQ(f.state().substr(0, f.state().find('\n')),
              "Cloud processing: declined (agreement doubao-audio-openai-text-v2)");

    f.presenters.alerts->answers = {1001};
    f.window->agreeButton->click();
    EXPECT_EQ(f.message(), "Consent saved. No recording has been uploaded.");
    const std::string granted = "Cloud processing: allowed on 2026-01-31T12:34:56Z (agreement "
                                "doubao-audio-openai-text-v2)";
    EXPECT_EQ(f.state().substr(0, f.state().find('\n')), granted);

    // The answer queue is empty again, so this is Not now on an existing agreement, which leaves
    // the agreement in place.
    f.window->agreeButton->click();  // Not now
    EXPECT_EQ(f.state().substr(0, f.state().find('\n')), granted);

    f.window->revokeButton->click();
    EXPECT_EQ(f.message(),
              "Revoked. No more uploads or AI requests will be made. Content already sent cannot be recalled.");
    EXPECT_EQ(f.state().substr(0, f.state().find('\n')),
              "Cloud processing: revoked (agreement doubao-audio-openai-text-v2)");
    // After a revoke there is no agreement to keep, so Not now records a decline.
    f.window->agreeButton->click();  // Not now
    EXPECT_EQ(f.state().substr(0, f.state().find('\n')),
              "Cloud processing: declined (agreement doubao-audio-openai-text-v2)");
}

TEST(CloudSettingsWindowTests, ValidationRunsBesideOtherActionsThenReportsSuccess) {
    SettingsFixture f;
    auto sink = std::make_shared<test::RecordingLogSink>();
    Log::ScopedSink scoped(sink);
    f.peer.on("GET", modelPath, [&](const httplib::Request&, httplib::Response& response) {
        // Holds the reply inside the handler, which keeps validation in flight until release.
        f.peer.hold();
        response.set_content("{\"id\":\"gpt-5.6-sol\"}", "application/json");
    });
    // The surrounding spaces and the newline are trimmed before the Doubao key is stored.
    f.window->doubaoKey->setText("  volc-key-0123456789abcdef \n");
    f.window->saveDoubaoKeyButton->click();
    EXPECT_EQ(f.message(), "Doubao key saved. No recording was uploaded.");
    EXPECT_EQ(f.storage->values["doubao-api-key"], "volc-key-0123456789abcdef");
    f.agreeAndSaveKey();
    EXPECT_EQ(f.message(), "Key saved but not yet validated. Nothing was sent.");
    EXPECT_TRUE(f.window->key->text().isEmpty());
    ASSERT_TRUE(f.window->validate->isEnabled());

    // The first button, Cancel, so validation never starts.
    f.presenters.alerts->answers = {1000};  // Cancel
    f.window->validate->click();
    EXPECT_FALSE(f.window->validating());
    EXPECT_EQ(f.presenters.alerts->shown.back().buttons, (QStringList{"Cancel", "Validate"}));

    f.presenters.alerts->answers = {1001};
    f.window->validate->click();
    EXPECT_TRUE(f.window->validating());
    EXPECT_EQ(f.message(), "Checking model access\u2026");
    EXPECT_FALSE(f.window->validate->isEnabled());
    ASSERT_TRUE(f.peer.waitForRequests(1));

    // Other actions stay usable (a key change would void the request, as
    // CloudAccess decides); a second validation does nothing at all.
    f.window->timingReview->click();
    EXPECT_TRUE(f.preferences->boolean("doubaoRequireTimingReview"));
    f.window->privacyButton->click();
    EXPECT_EQ(f.presenters.web->opened.size(), 1u);
    // Calling validateKey again while a validation is running must show no second confirmation
    // alert.
    const size_t alertsShown = f.presenters.alerts->shown.size();
    f.window->validateKey();
    EXPECT_EQ(f.presenters.alerts->shown.size(), alertsShown);
    EXPECT_FALSE(f.window->validate->isEnabled());

    f.peer.release();
    // Polls the event loop until the reply arrives, for up to a minute.
    QTRY_COMPARE_WITH_TIMEOUT(f.window->validating(), false, 60000);
    EXPECT_EQ(f.message(), "Key validated. Nothing is sent until you ask for a rough cut.");
    EXPECT_NE(f.state().find("OpenAI key: validated. Billing or quota limits can still block requests."),
              std::string::npos);
    EXPECT_NE(f.state().find("AI Rough Cut requests: ready"), std::string::npos);
    EXPECT_NE(f.state().find("Doubao transcription: ready; the key is checked when you transcribe"),
              std::string::npos);
    EXPECT_TRUE(f.window->validate->isEnabled());
    // The saved key must not appear in shown text, the diagnostics report or any log line.
    for (const auto& text : {f.shownTexts(), ReviewDiagnostics::reportText()}) {
        EXPECT_EQ(text.find(kTestKey), std::string::npos);
    }
    for (const auto& line : sink->lines()) EXPECT_EQ(line.find(kTestKey), std::string::npos);
}

TEST(CloudSettingsWindowTests, ARevokeEndsTheValidationAndA401IsReported) {
    SettingsFixture f;
    // Atomic because the peer's handler reads it while the test writes it.
    std::atomic<int> status{0};
    f.peer.on("GET", modelPath, [&](const httplib::Request&, httplib::Response& response) {
        // Kept: the revoke gives it up.
        if (status == 0) f.peer.keep();
        // Zero means the first, kept request, answered with 200; any other value is sent as the
        // status.
        response.status = status == 0 ? 200 : status.load();
        response.set_content("{}", "application/json");
    });
    f.agreeAndSaveKey();
    f.presenters.alerts->answers = {1001};
    f.window->validate->click();
    ASSERT_TRUE(f.peer.waitForRequests(1));
    // Revoking while the request is kept cancels it, which gives the cancellation message with the
    // billing note.
    f.window->revokeButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.window->validating(), false, 60000);
    EXPECT_EQ(f.message(), "The request was cancelled (network error -999). " + billing +
                               "\n[settings.validate \u00B7 CloudProviderError.networkFailure(-999)]");
    EXPECT_TRUE(f.window->isVisible());

    status = 401;
    f.presenters.alerts->answers = {1001};
    // The revoke removed consent, so agreeing again comes before the next validation.
    f.window->agreeButton->click();
    f.presenters.alerts->answers = {1001};
    f.window->validate->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.window->validating(), false, 60000);
    EXPECT_EQ(f.message(), "OpenAI rejected the key. Check and validate it in Settings.\n"
                           "[settings.validate \u00B7 CloudProviderError.authentication]");
    EXPECT_NE(ReviewDiagnostics::reportText().find(" settings.validate CloudProviderError.authentication"),
              std::string::npos);
    EXPECT_TRUE(f.window->isVisible());
}

TEST(CloudSettingsWindowTests, ConcurrencyAndTimingPreferences) {
    SettingsFixture f;
    f.preferences->set("DoubaoConcurrentRequests", int64_t(5));
    f.window->showSettings();
    // A stored 5 still shows the 2-clip choice.
    EXPECT_EQ(f.window->concurrency->currentText().toStdString(), "Up to 2 clips at a time");
    f.window->concurrency->setCurrentIndex(0);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // signal is emitted by hand to trigger the save.
    emit f.window->concurrency->activated(0);
    // Index 0 saves 1 clip at a time.
    EXPECT_EQ(f.preferences->integer("DoubaoConcurrentRequests"), 1);
    EXPECT_EQ(f.message(), "Saved for the next transcription. Large clips may still go one at a time.");

    EXPECT_FALSE(f.window->timingReview->isChecked());
    f.window->timingReview->click();
    EXPECT_TRUE(f.preferences->boolean("doubaoRequireTimingReview"));
    EXPECT_EQ(f.message(),
              "Timing setting saved for future transcriptions. Choose Apply to update the saved transcript now.");

    int applied = 0;
    // Apply runs this hook once per click.
    f.window->applySavedTiming = [&] { ++applied; };
    f.window->applyButton->click();
    EXPECT_EQ(applied, 1);
}

TEST(CloudSettingsWindowTests, KeyWithATrailingSpaceIsRefusedAndNothingLeaks) {
    SettingsFixture f;
    auto sink = std::make_shared<test::RecordingLogSink>();
    Log::ScopedSink scoped(sink);
    // Unlike the Doubao key, this key is not trimmed, so a trailing space makes it invalid.
    const std::string typed = kTestKey + " ";
    f.window->key->setText(QString::fromStdString(typed));
    f.window->saveKeyButton->click();
    EXPECT_EQ(f.message(), "That does not look like a valid OpenAI key. Nothing was sent.\n"
                           "[settings.credential \u00B7 CloudAccessError.invalidCredential]");
    // The refused text is cleared from the field and never stored.
    EXPECT_TRUE(f.window->key->text().isEmpty());
    EXPECT_EQ(f.storage->values.count("openai-api-key"), 0u);
    EXPECT_EQ(f.shownTexts().find(kTestKey), std::string::npos);
    for (const auto& line : sink->lines()) EXPECT_EQ(line.find(kTestKey), std::string::npos);
    EXPECT_EQ(ReviewDiagnostics::reportText().find(kTestKey), std::string::npos);
}

TEST(CloudSettingsWindowTests, UnreadableStorageTurnsCloudOffAndKeepsValidateOff) {
    // Every read throws, so the window starts with cloud processing off.
    SettingsFixture f(std::make_shared<UnreadableSettings>());
    EXPECT_EQ(f.state(), "Settings could not be read, so cloud processing is off.");
    EXPECT_FALSE(f.window->validate->isEnabled());
    // Agree is answered, but saving the consent fails and the window reports the storage error.
    f.presenters.alerts->answers = {1001};
    f.window->agreeButton->click();
    EXPECT_EQ(f.message(), "Settings could not be saved or read, so cloud processing is turned off.\n"
                           "[settings.consent \u00B7 CloudAccessError.storageUnavailable]");
    f.window->doubaoKey->setText("volc-key-0123456789abcdef");
    f.window->saveDoubaoKeyButton->click();
    EXPECT_EQ(f.message(), "Could not save Doubao key.");
    EXPECT_FALSE(f.window->validate->isEnabled());
    // Failures leave the window open.
    EXPECT_TRUE(f.window->isVisible());
}

TEST(CloudSettingsWindowTests, KeyFilesNeedExactlyOneKey) {
    SettingsFixture f;
    test::TemporaryDirectory folder;
    const std::string key = "AbCdEfGhIj0123456789";
    const auto file = [&](const std::string& name, const std::string& bytes) {
        test::writeFile(folder / name, bytes);
        return folder / name;
    };
    const auto fifo = folder / "fifo";
    // A named pipe with mode 0600; it has no regular contents and must be refused like the files.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each path is refused: two keys, an equals sign in place of a colon, a value of only 15
    // characters, a second colon, a byte that is not UTF-8, a 2 MiB file, the pipe and a path that
    // does not exist.
    const std::vector<std::filesystem::path> refused = {
        file("twice", "Doubao key: `" + key + "`\nDoubao key: `" + key + "`\n"),
        file("equals", "Doubao key = `" + key + "`\n"),
        file("short", "ABCDEFGHIJKLMNO\n"),
        file("second-colon", "Doubao key: abcd:" + key + "\n"),
        file("not-utf8", "Doubao key: " + key + "\xff\n"),
        file("huge", std::string(2 * 1024 * 1024, 'a') + "\nkey: " + key),
        fifo,
        folder / "missing",
    };
    const auto before = f.storage->values;
    const std::string entriesBefore = ReviewDiagnostics::reportText();
    for (const auto& path : refused) {
        f.presenters.panels->paths = {path};
        f.window->importDoubaoKeyButton->click();
        EXPECT_EQ(f.message(), "That file does not contain exactly one Doubao key.") << path;
    }
    // No refusal may change the stored values or add a diagnostics entry.
    EXPECT_EQ(f.storage->values, before);
    EXPECT_EQ(ReviewDiagnostics::reportText(), entriesBefore);

    f.window->message->setText("unchanged");
    // A nullopt path is a cancelled panel, and the message is left untouched.
    f.presenters.panels->paths = {std::nullopt};
    f.window->importDoubaoKeyButton->click();
    EXPECT_EQ(f.message(), "unchanged");

    // The backticks around the key are dropped, and the notes line has spaces in its value, so it
    // is not a second key.
    f.presenters.panels->paths = {file("good", "Doubao key: `" + key + "`\n\nnotes: see the console\n")};
    f.window->importDoubaoKeyButton->click();
    EXPECT_EQ(f.message(), "Doubao key imported. Nothing was uploaded.");
    EXPECT_EQ(f.storage->values["doubao-api-key"], key);
    EXPECT_TRUE(f.window->doubaoKey->text().isEmpty());
}

TEST(DoubaoKeyFileTests, CandidatesPerLine) {
    const std::string key = "AbCdEfGhIj0123456789";
    // A line may hold the key alone, beside a colon on either side, or in backticks with
    // whitespace and CRLF around it; letters of any script count as part of the key.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {key, key},
        {":" + key, key},
        {key + ":", key},
        {"  `" + key + "`  \r\n", key},
        {"\u5BC6\u94A5: \u00E9" + key, "\u00E9" + key},  // letters of any script
        {"key: " + key + "\u2028other: " + key + "x", std::nullopt},
        {"key: abc def ghi jkl mno pqr", std::nullopt},
        {"key: " + key + "!", std::nullopt},
        {"", std::nullopt},
    };
    // singleKey returns the key only when exactly one candidate is found; spaces inside a value, a
    // trailing '!' or empty text give nullopt.
    for (const auto& [text, expected] : cases) EXPECT_EQ(DoubaoKeyFile::singleKey(text), expected) << text;
}

} // namespace
} // namespace morvane

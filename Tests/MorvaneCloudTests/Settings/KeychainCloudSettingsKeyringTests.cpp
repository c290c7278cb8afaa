/*
 * Exercises KeychainCloudSettings against a real Secret Service. The outer test builds a
 * throw-away home and runtime folder, starts a private D-Bus session whose script unlocks a
 * gnome-keyring-daemon, and runs this same test binary again inside it. That second run is
 * filtered to the disabled inner test, which checks legacy-item migration, the exact JSON record
 * stored, reading values back through fresh stores, and that a revoke's file marker keeps a later
 * CloudAccess unauthorised. Another test points the session bus at a missing socket to show that
 * storage operations then fail as storageUnavailable.
 */
#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCloud/Settings/KeychainCloudSettings.h"
#include "MorvaneCloud/Settings/KeychainItemStorage.h"
#include "MorvaneCloud/Settings/RevocationProtectedSettings.h"
#include "MorvaneCore/Foundation/Base64.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace morvane {
namespace {

// Set only by the outer test, for the process it starts inside a private
// D-Bus session with its own keyring daemon; without it the inner test would
// reach the keyring of whoever runs the tests.
constexpr const char* kSessionVariable = "MORVANE_KEYRING_TEST_HOME";

// Wraps text in single quotes for sh and turns each embedded quote into the close, escaped quote,
// reopen sequence, so a path with spaces or quotes stays one shell word.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

TEST(KeychainCloudSettingsKeyring, RealDaemonKeepsTheRecordAndTheDenialOutlivesTheProcess) {
    // Skips rather than fails when any tool the script needs is not installed.
    if (test::runCommand("command -v dbus-run-session dbus-send gnome-keyring-daemon secret-tool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "dbus-run-session, dbus-send, gnome-keyring-daemon or secret-tool is not installed";
    }
    test::TemporaryDirectory folder;
    const auto home = folder / "home";
    const auto runtime = folder / "run";
    std::filesystem::create_directories(home);
    // The runtime folder is then restricted to its owner, as a runtime directory is expected to
    // be.
    std::filesystem::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The path of this running test binary, so the script can start it again inside the session.
    const std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();

    // The throw-away environment is set before the bus starts, so a daemon
    // the bus activates by itself sees it too. The daemon owns its bus name
    // a moment after --unlock returns; probing earlier would make the bus
    // start a second daemon. Exit status 77: no keyring could be started or
    // reached, which is a reason to skip, never to pass.
    const std::string script =
        "unset GNOME_KEYRING_CONTROL SSH_AUTH_SOCK\n"
        "printf 'throw-away-pass' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || "
        "{ echo 'gnome-keyring-daemon --unlock failed'; exit 77; }\n"
        "tries=0\n"
        "until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do\n"
        "  tries=$((tries + 1)); [ $tries -ge 600 ] && { echo 'the keyring daemon never took its bus name'; exit 77; }\n"
        "  sleep 0.1\n"
        "done\n"
        "printf probe | secret-tool store --label=probe morvane-probe probe 2>&1 || "
        "{ echo 'the Secret Service did not store a probe item'; exit 77; }\n"
        "exec " + quoted(binary) +
        " --gtest_also_run_disabled_tests --gtest_filter=KeychainCloudSettingsKeyring.DISABLED_InsideItsOwnSession 2>&1\n";
    test::writeFile(folder / "session.sh", script);
    // env sets the environment before dbus-run-session starts, so the bus and everything it starts
    // inherit the throw-away folders and the session variable.
    const std::string environment = "env HOME=" + quoted(home) + " XDG_RUNTIME_DIR=" + quoted(runtime) +
                                    " XDG_DATA_HOME=" + quoted(home / "data") + " XDG_CONFIG_HOME=" +
                                    quoted(home / "config") + " XDG_CACHE_HOME=" + quoted(home / "cache") + " " +
                                    kSessionVariable + "=" + quoted(home);
    std::string output;
    // timeout bounds the whole session to 300 seconds, and all output is captured for the failure
    // messages.
    const int status = test::runCommand(
        environment + " timeout 300 dbus-run-session -- sh " + quoted(folder / "session.sh") + " 2>&1", &output);
    if (status == 77) GTEST_SKIP() << "no keyring daemon: " << output;
    EXPECT_EQ(status, 0) << output;
    // Requiring the single pass line as well as exit status 0 means neither a skipped inner test
    // nor a filter that matched nothing counts as success.
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST(KeychainCloudSettingsKeyring, WithoutASecretServiceEveryOperationIsStorageUnavailable) {
    test::TemporaryDirectory folder;
    const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string savedValue = saved ? saved : "";
    // The bus address is pointed at a socket path that does not exist, so no keyring can be
    // reached; the old value is put back at the end.
    const std::string nowhere = "unix:path=" + (folder / "no-bus").string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
    // Constructing the store needs no bus; only the operations below fail.
    KeychainCloudSettings settings;
    const auto unavailable = [](const std::function<void()>& call) {
        try {
            call();
        } catch (const CloudAccessError& error) {
            return error.kase == CloudAccessError::Case::storageUnavailable;
        }
        return false;
    };
    EXPECT_TRUE(unavailable([&] { settings.read("api-key"); }));
    EXPECT_TRUE(unavailable([&] { settings.write("sk", "api-key"); }));
    // The item layer underneath reports the same case on remove.
    KeychainItemStorage items(KeychainCloudSettings::service);
    EXPECT_TRUE(unavailable([&] { items.remove("api-key"); }));
    if (saved) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", savedValue.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

TEST(KeychainCloudSettingsKeyring, DISABLED_InsideItsOwnSession) {
    const char* homeVariable = std::getenv(kSessionVariable);
    // Skips unless the outer test started it, so it never touches the keyring of whoever runs the
    // tests.
    if (!homeVariable) GTEST_SKIP() << "runs only inside the private session its outer test starts";
    const std::filesystem::path home = homeVariable;
    const std::string key = "sk-keyring-0123456789abcdef";
    const std::string doubaoKey = "doubao-keyring-0123456789";
    // A fixed time, so the consent JSON below can be written out exactly.
    const auto grantTime = Timestamp(std::chrono::seconds(1769862896));  // 2026-01-31T12:34:56Z

    // An item of the older layout is migrated into the record and removed.
    KeychainItemStorage items(KeychainCloudSettings::service);
    items.write("sk-legacy-0123456789", "api-key");
    EXPECT_EQ(items.read("api-key"), "sk-legacy-0123456789");
    // Reading through a new store moves the item into the record, which is why the direct read
    // after it finds nothing.
    EXPECT_EQ(KeychainCloudSettings().read("api-key"), "sk-legacy-0123456789");
    EXPECT_EQ(items.read("api-key"), std::nullopt);
    items.remove("api-key");  // absent is fine

    // The marker location that follows from the XDG_DATA_HOME the outer test set.
    const auto marker = home / "data/Morvane/cloud-processing-denied";
    const auto makeAccess = [&] {
        // Each CloudAccess built here stacks the keyring store with the file marker, so state
        // passes between accesses only through these two stores.
        return std::make_shared<CloudAccess>(std::make_shared<RevocationProtectedSettings>(
            std::make_shared<KeychainCloudSettings>(), std::make_shared<FileCloudDenialStorage>()));
    };
    EXPECT_EQ(FileCloudDenialStorage::defaultMarker(), marker);
    {
        auto access = makeAccess();
        access->grantConsent(grantTime);
        access->configureCredential(key);
        // Completing validation with the access's own ticket stores the key's fingerprint under
        // validated-key, as the read-back below checks.
        access->completeCredentialValidation(access->credentialValidationTicket());
        access->configureDoubaoCredential(doubaoKey);
        EXPECT_TRUE(access->status().isAuthorized);
    }

    // A new store reads the values back from the keyring.
    KeychainCloudSettings reread;
    EXPECT_EQ(reread.read("api-key"), key);
    EXPECT_EQ(reread.read("doubao-api-key"), doubaoKey);
    EXPECT_EQ(reread.read("validated-key"), CloudAccess::validationFingerprint(key));
    // A second access built over the same stores is authorised too.
    EXPECT_TRUE(makeAccess()->status().isAuthorized);

    // The record as another program sees it.
    const auto b64 = [](const std::string& bytes) {
        std::string text;
        for (const char c : base64Encode(bytes)) text += c == '/' ? std::string("\\/") : std::string(1, c);
        return text;
    };
    const std::string consent = "{\"version\":\"doubao-audio-openai-text-v2\",\"state\":\"granted\",\"decidedAt\":"
                                "\"2026-01-31T12:34:56Z\",\"grantedAt\":\"2026-01-31T12:34:56Z\"}";
    const std::string expected = "{\"version\":2,\"values\":{\"api-key\":\"" + b64(key) + "\",\"consent\":\"" +
                                 b64(consent) + "\",\"doubao-api-key\":\"" + b64(doubaoKey) +
                                 "\",\"validated-key\":\"" + b64(CloudAccess::validationFingerprint(key)) +
                                 "\"},\"needsLegacyCleanup\":false}";
    std::string printed;
    // Reads the record by its attributes with secret-tool, outside this program; the trailing
    // newline it prints is then dropped.
    ASSERT_EQ(test::runCommand("secret-tool lookup service com.morvane.cloud.openai.v1 account settings-v2", &printed), 0);
    if (!printed.empty() && printed.back() == '\n') printed.pop_back();
    EXPECT_EQ(printed, expected);

    // A revoke leaves the marker, so a later process is not authorised.
    makeAccess()->revokeConsent(grantTime + std::chrono::hours(1));
    // After the revoke, the marker holds the single byte 0x01.
    EXPECT_EQ(test::readFile(marker), std::string(1, '\x01'));
    auto later = makeAccess();
    EXPECT_FALSE(later->status().isAuthorized);
    // requireAuthorization must throw consentRequired; returning normally is reported as a
    // failure.
    try {
        later->requireAuthorization();
        ADD_FAILURE() << "authorised after a revoke";
    } catch (const CloudAccessError& error) {
        EXPECT_EQ(error.kase, CloudAccessError::Case::consentRequired);
    }
}

} // namespace
} // namespace morvane

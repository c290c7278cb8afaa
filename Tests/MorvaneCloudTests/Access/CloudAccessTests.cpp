/*
 * Checks CloudAccess over an in-memory settings store. It covers the stored consent record and
 * which records count, and key format checks. It covers operation tickets, which carry a key
 * fingerprint and the work they allow and go stale on consent or key changes. It also covers
 * registered cancellation callbacks and failing closed when a storage read, write or removal
 * throws. Each case builds its own Fixture, usually fully authorized, and reads or tampers with
 * the store's raw values directly; outcome turns the two expected error families into strings so
 * table rows can name their result.
 */
#include "MorvaneCloud/Access/CloudAccess.h"
#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCloud/Settings/RevocationProtectedSettings.h"
#include "MorvaneCore/Concurrency/Task.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCloudTests/Support/MemoryCloudSettings.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace morvane {
namespace {

using test::MemoryCloudSettings;
using Op = MemoryCloudSettings::Operation;
using Case = CloudAccessError::Case;
using Ticket = CloudAccess::ValidationTicket;

// Both OpenAI-shaped keys pass the format check; the second one shows that configuring a different
// key voids tickets just as configuring the same key again does.
const std::string kKey = "sk-test-0123456789abcdef";
const std::string kOtherKey = "sk-test-fedcba9876543210";
const std::string kDoubaoKey = "doubao-key-0123456789";

Timestamp at(int64_t secondsSince1970) { return Timestamp(std::chrono::seconds(secondsSince1970)); }
// The revoke time is 3,600 s after the grant, so a revoked record's decidedAt and grantedAt can be
// told apart.
const Timestamp kGrantTime = at(1769862896);   // 2026-01-31T12:34:56Z
const Timestamp kRevokeTime = at(1769866496);  // 2026-01-31T13:34:56Z

// The error a call throws: the CloudAccessError case, "DoubaoError" or "none".
std::string outcome(const std::function<void()>& call) {
    // Any other exception, such as CancellationError or std::runtime_error, passes out of outcome
    // uncaught, which is why one test catches CancellationError around it.
    try {
        call();
        return "none";
    } catch (const CloudAccessError& error) {
        return error.caseName();
    } catch (const DoubaoError& error) {
        return "DoubaoError." + error.caseName();
    }
}

struct Fixture {
    // access shares the storage pointer, so a test can read stored values or change and break them
    // underneath CloudAccess.
    std::shared_ptr<MemoryCloudSettings> storage = std::make_shared<MemoryCloudSettings>();
    std::shared_ptr<CloudAccess> access = std::make_shared<CloudAccess>(storage);

    // Consent, a validated OpenAI key and a Doubao key.
    Fixture& authorized() {
        // Validation is completed with a ticket taken after the key is configured; a ticket from
        // before a configure is refused.
        access->grantConsent(kGrantTime);
        access->configureCredential(kKey);
        access->completeCredentialValidation(access->credentialValidationTicket());
        access->configureDoubaoCredential(kDoubaoKey);
        return *this;
    }
};

TEST(CloudAccess, StoresConsentDecisionsAsCompactRecordsKeepingTheGrantTime) {
    Fixture f;
    // Declining writes a compact JSON record with no spaces and a one-byte blocked marker; the
    // grant below removes the marker, and the revoke keeps the grant time in grantedAt while
    // decidedAt takes the revoke time.
    f.access->declineConsent(kGrantTime);
    EXPECT_EQ(f.storage->values["consent"],
              "{\"version\":\"doubao-audio-openai-text-v2\",\"state\":\"declined\",\"decidedAt\":\"2026-01-31T12:34:56Z\"}");
    EXPECT_EQ(f.storage->values["blocked"], std::string(1, '\x01'));

    f.access->grantConsent(kGrantTime);
    EXPECT_EQ(f.storage->values.count("blocked"), 0u);
    f.access->revokeConsent(kRevokeTime);
    EXPECT_EQ(f.storage->values["consent"],
              "{\"version\":\"doubao-audio-openai-text-v2\",\"state\":\"revoked\",\"decidedAt\":\"2026-01-31T13:34:56Z\","
              "\"grantedAt\":\"2026-01-31T12:34:56Z\"}");
    // A revoked record is still a consent in status, just not an authorizing one.
    const auto status = f.access->status();
    ASSERT_TRUE(status.consent);
    EXPECT_EQ(status.consent->state, CloudConsent::State::revoked);
    EXPECT_EQ(status.consent->grantedAt, "2026-01-31T12:34:56Z");
    EXPECT_FALSE(status.isAuthorized);
}

TEST(CloudAccess, StoredConsentThatDoesNotHoldCountsAsNone) {
    const std::string v = "\"version\":\"doubao-audio-openai-text-v2\",";
    const struct {
        const char* name;
        std::string record;
        bool isConsent;
    } cases[] = {
        {"granted", "{" + v + "\"state\":\"granted\",\"decidedAt\":\"2026-01-31T12:34:56Z\",\"grantedAt\":\"2026-01-31T12:34:56Z\"}", true},
        {"keys in another order", "{\"grantedAt\":\"2026-01-31T12:34:56Z\",\"decidedAt\":\"2026-01-31T12:34:56Z\",\"state\":\"granted\"," + v.substr(0, v.size() - 1) + "}", true},
        {"declined without grantedAt", "{" + v + "\"state\":\"declined\",\"decidedAt\":\"2026-01-31T12:34:56Z\"}", true},
        {"fractional decidedAt", "{" + v + "\"state\":\"granted\",\"decidedAt\":\"2026-01-31T12:34:56.5Z\",\"grantedAt\":\"2026-01-31T12:34:56Z\"}", false},
        {"fractional grantedAt", "{" + v + "\"state\":\"granted\",\"decidedAt\":\"2026-01-31T12:34:56Z\",\"grantedAt\":\"2026-01-31T12:34:56.000Z\"}", false},
        {"granted without grantedAt", "{" + v + "\"state\":\"granted\",\"decidedAt\":\"2026-01-31T12:34:56Z\"}", false},
        {"granted with null grantedAt", "{" + v + "\"state\":\"granted\",\"decidedAt\":\"2026-01-31T12:34:56Z\",\"grantedAt\":null}", false},
        {"unknown state", "{" + v + "\"state\":\"maybe\",\"decidedAt\":\"2026-01-31T12:34:56Z\",\"grantedAt\":\"2026-01-31T12:34:56Z\"}", false},
        {"other version", "{\"version\":\"doubao-audio-openai-text-v1\",\"state\":\"granted\",\"decidedAt\":\"2026-01-31T12:34:56Z\",\"grantedAt\":\"2026-01-31T12:34:56Z\"}", false},
        {"not JSON", "granted", false},
        {"no state", "{" + v + "\"decidedAt\":\"2026-01-31T12:34:56Z\"}", false},
    };
    // Each row starts fully authorized and then replaces only the consent record, so every
    // difference comes from that record. A record that breaks any rule reads as no consent at all,
    // and only a well-formed granted one authorises.
    for (const auto& c : cases) {
        Fixture f;
        f.authorized();
        f.storage->values["consent"] = c.record;
        const auto status = f.access->status();
        EXPECT_EQ(status.consent.has_value(), c.isConsent) << c.name;
        // Short-circuits so the consent is read only in rows expected to hold one.
        const bool granted = c.isConsent && status.consent->state == CloudConsent::State::granted;
        EXPECT_EQ(status.isAuthorized, granted) << c.name;
        EXPECT_EQ(outcome([&] { f.access->requireAuthorization(); }), granted ? "none" : "consentRequired") << c.name;
    }
}

// The rows show the OpenAI check wanting a case-sensitive prefix and at least 16 characters with
// no spaces, tabs or non-ASCII; in these rows the Doubao check differs only by not needing the
// prefix.
TEST(CloudAccess, MalformedKeysAreRefusedWithoutTouchingTheEpochOrRequests) {
    const struct {
        std::string key;
        bool openAI;
        bool doubao;
    } cases[] = {
        {kKey, true, true},
        {"sk-0123456789abc", true, true},     // 16 characters
        {"sk-0123456789ab", false, false},    // 15
        {"sk-0123456789 abcdef", false, false},
        {"sk-0123456789abcdé", false, false},
        {"sk-0123456789abcd\t", false, false},
        {"xx-0123456789abcdef", false, true},  // no OpenAI prefix
        {"SK-0123456789abcdef", false, true},
        {"", false, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.authorized();
        const Ticket ticket = f.access->captureOperationTicket();
        // Counts the registered callback's runs, which a refused key must leave at 0.
        int cancelled = 0;
        f.access->registerCancellation([&] { ++cancelled; });
        EXPECT_EQ(outcome([&] { f.access->configureDoubaoCredential(c.key); }), c.doubao ? "none" : "invalidCredential")
            << c.key;
        // configureCredential is tried only for rows the Doubao check refused, and in those rows
        // the OpenAI check refuses too.
        if (!c.doubao) {
            EXPECT_EQ(outcome([&] { f.access->configureCredential(c.key); }), c.openAI ? "none" : "invalidCredential")
                << c.key;
        }
        // A key accepted by either check changes the state, so only rows refused by both confirm
        // that the old ticket still passes, no callback ran and the stored key is unchanged.
        if (!c.openAI && !c.doubao) {
            EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(ticket, false); }), "none") << c.key;
            EXPECT_EQ(cancelled, 0) << c.key;
            EXPECT_EQ(f.storage->values["api-key"], kKey);
        }
    }
}

TEST(CloudAccess, TicketsHoldUntilAConsentDecisionOrKeyChange) {
    const struct {
        const char* name;
        std::function<void(CloudAccess&)> change;
        std::string openAITicket;  // checkRequestTicket of an OpenAI ticket afterwards
        std::string doubaoTicket;  // of a Doubao-only ticket
    } cases[] = {
        {"nothing", [](CloudAccess&) {}, "none", "none"},
        {"same OpenAI key again", [](CloudAccess& a) { a.configureCredential(kKey); }, "credentialNotValidated",
         "credentialNotValidated"},
        {"other OpenAI key", [](CloudAccess& a) { a.configureCredential(kOtherKey); }, "credentialNotValidated",
         "credentialNotValidated"},
        {"Doubao key", [](CloudAccess& a) { a.configureDoubaoCredential(kDoubaoKey); }, "credentialNotValidated",
         "credentialNotValidated"},
        {"OpenAI key removed", [](CloudAccess& a) { a.removeCredential(); }, "credentialNotValidated",
         "credentialNotValidated"},
        {"Doubao key removed", [](CloudAccess& a) { a.removeDoubaoCredential(); }, "credentialNotValidated",
         "credentialNotValidated"},
        {"grant again", [](CloudAccess& a) { a.grantConsent(kGrantTime); }, "credentialNotValidated",
         "credentialNotValidated"},
        {"revoke", [](CloudAccess& a) { a.revokeConsent(kRevokeTime); }, "consentRequired", "consentRequired"},
        {"decline", [](CloudAccess& a) { a.declineConsent(kRevokeTime); }, "consentRequired", "consentRequired"},
        {"validation dropped", [](CloudAccess& a) { a.invalidateCredentialValidation(); }, "credentialNotValidated",
         "none"},
        {"validation completed again",
         [](CloudAccess& a) { a.completeCredentialValidation(a.credentialValidationTicket()); }, "none", "none"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.authorized();
        // Each ticket carries the SHA-256 digest of the key it was taken for and whether it is
        // limited to Doubao work.
        const Ticket openAI = f.access->captureOperationTicket();
        const Ticket doubao = f.access->captureDoubaoOperationTicket();
        EXPECT_FALSE(openAI.doubaoOnly);
        EXPECT_EQ(openAI.fingerprint, sha256Digest(kKey));
        EXPECT_TRUE(doubao.doubaoOnly);
        EXPECT_EQ(doubao.fingerprint, sha256Digest(kDoubaoKey));
        // Any key configure or removal, even of the same key, and a repeated grant void both
        // tickets; revoke and decline report consentRequired, and dropping validation voids only
        // the OpenAI ticket.
        c.change(*f.access);
        EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(openAI, false); }), c.openAITicket) << c.name;
        EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(doubao, false); }), c.doubaoTicket) << c.name;
    }
}

TEST(CloudAccess, TicketsAuthoriseOnlyTheWorkTheyName) {
    Fixture f;
    f.authorized();
    const Ticket openAI = f.access->captureOperationTicket();
    const Ticket doubao = f.access->captureDoubaoOperationTicket();
    // An OpenAI ticket authorises Doubao work and hands the body the Doubao key.
    EXPECT_EQ(f.access->withAuthorization(false, openAI, true, [](const std::string& key) { return key; }), kDoubaoKey);
    // With false as the third argument, the same ticket hands the body the OpenAI key.
    EXPECT_EQ(f.access->withAuthorization(false, openAI, false, [](const std::string& key) { return key; }), kKey);
    // A Doubao-only ticket never authorises OpenAI work.
    EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(doubao, false, false); }), "credentialNotValidated");
    EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(doubao, false, true); }), "none");
    // A capture inside a Doubao-only operation with doubao false fails.
    f.access->withOperation(doubao, [&] {
        EXPECT_EQ(outcome([&] { f.access->captureOperationTicket(); }), "credentialNotValidated");
        EXPECT_EQ(f.access->captureDoubaoOperationTicket(), doubao);
    });
    // Removing the OpenAI key voids the OpenAI ticket for Doubao work too.
    f.access->removeCredential();
    EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(openAI, false, true); }), "credentialNotValidated");
    // A Doubao key that is absent, empty or not UTF-8 is the Doubao client's error.
    for (const std::string& stored : {std::string(), std::string("\xff\xfe", 2)}) {
        f.storage->values["doubao-api-key"] = stored;
        EXPECT_EQ(outcome([&] { f.access->captureDoubaoOperationTicket(); }), "DoubaoError.credentialRequired");
    }
}

TEST(CloudAccess, OperationsCarryTheirTicketAndDropAResultProducedAfterARevoke) {
    Fixture f;
    f.authorized();
    const Ticket outer = f.access->captureOperationTicket();
    // withOperation sets CloudAccess::operationTicket only while the body runs; child tasks see
    // the same value, and it is empty again once the body returns.
    const int value = f.access->withOperation(outer, [&] {
        EXPECT_EQ(CloudAccess::operationTicket.get(), outer);
        // Child tasks inherit it.
        EXPECT_EQ(Task<std::optional<Ticket>>::child([] { return CloudAccess::operationTicket.get(); }).value(), outer);
        EXPECT_EQ(f.access->captureOperationTicket(), outer);
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(CloudAccess::operationTicket.get(), std::nullopt);

    EXPECT_EQ(outcome([&] {
                  // The body's result is produced after the revoke, so withOperation discards it
                  // and throws consentRequired.
                  f.access->withOperation(std::nullopt, [&] {
                      f.access->revokeConsent(kRevokeTime);
                      return 1;
                  });
              }),
              "consentRequired");

    // Without a validated OpenAI key nothing starts, even Doubao-only work.
    Fixture g;
    g.access->grantConsent(kGrantTime);
    g.access->configureDoubaoCredential(kDoubaoKey);
    bool ran = false;
    EXPECT_EQ(outcome([&] { g.access->withOperation(std::nullopt, [&] { ran = true; }); }), "credentialRequired");
    EXPECT_FALSE(ran);
    // The two safe queries disagree here: Doubao work counts as authorized while the general
    // status does not.
    EXPECT_TRUE(g.access->doubaoSafelyAuthorized());
    EXPECT_FALSE(g.access->statusSafelyAuthorized());
    EXPECT_TRUE(g.access->hasDoubaoCredential());

    // An error of the operation itself passes unchanged.
    EXPECT_THROW(g.access->withOperation(g.access->captureDoubaoOperationTicket(),
                                         [] { throw std::runtime_error("provider"); }),
                 std::runtime_error);
}

TEST(CloudAccess, ValidationMarksOnlyTheKeyItWasCapturedFor) {
    Fixture f;
    f.access->grantConsent(kGrantTime);
    // A validation ticket cannot be taken before a key exists.
    EXPECT_EQ(outcome([&] { f.access->credentialValidationTicket(); }), "credentialRequired");
    f.access->configureCredential(kKey);
    EXPECT_EQ(f.access->status().credential, CloudAccessStatus::Credential::configured);
    EXPECT_EQ(outcome([&] { f.access->captureOperationTicket(); }), "credentialNotValidated");

    // Configuring the same key again makes this earlier ticket stale, and nothing is written to
    // validated-key.
    const Ticket stale = f.access->credentialValidationTicket();
    f.access->configureCredential(kKey);
    EXPECT_EQ(outcome([&] { f.access->completeCredentialValidation(stale); }), "credentialNotValidated");
    EXPECT_EQ(f.storage->values.count("validated-key"), 0u);

    f.access->completeCredentialValidation(f.access->credentialValidationTicket());
    // The stored mark is the digest of the key, a NUL byte and a fixed suffix, so the NUL keeps
    // the two parts from running together.
    EXPECT_EQ(f.storage->values["validated-key"], sha256Digest(kKey + std::string(1, '\0') + "gpt-5.6-sol"));
    const auto status = f.access->status();
    EXPECT_EQ(status.credential, CloudAccessStatus::Credential::validated);
    EXPECT_TRUE(status.isAuthorized);

    // A stored key that fails the format counts as no key.
    f.storage->values["api-key"] = "sk-short";
    EXPECT_EQ(f.access->status().credential, CloudAccessStatus::Credential::missing);
    EXPECT_EQ(outcome([&] { f.access->requireAuthorization(); }), "credentialRequired");
}

TEST(CloudAccess, DenialsAndKeyChangesCancelRegisteredRequestsOnce) {
    const struct {
        const char* name;
        std::function<void(CloudAccess&)> change;
        bool cancels;
    } cases[] = {
        {"revoke", [](CloudAccess& a) { a.revokeConsent(kRevokeTime); }, true},
        {"decline", [](CloudAccess& a) { a.declineConsent(kRevokeTime); }, true},
        {"configure key", [](CloudAccess& a) { a.configureCredential(kKey); }, true},
        {"remove key", [](CloudAccess& a) { a.removeCredential(); }, true},
        {"configure Doubao key", [](CloudAccess& a) { a.configureDoubaoCredential(kDoubaoKey); }, true},
        {"remove Doubao key", [](CloudAccess& a) { a.removeDoubaoCredential(); }, true},
        {"grant", [](CloudAccess& a) { a.grantConsent(kGrantTime); }, false},
        {"invalidate validation", [](CloudAccess& a) { a.invalidateCredentialValidation(); }, false},
        {"malformed key", [](CloudAccess& a) { EXPECT_ANY_THROW(a.configureCredential("sk-x")); }, false},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.authorized();
        // Two callbacks show that a cancelling change runs each registered one exactly once and
        // empties the registry, while any other change leaves both registered.
        int first = 0, second = 0;
        const auto id = f.access->registerCancellation([&] { ++first; });
        f.access->registerCancellation([&] { ++second; });
        c.change(*f.access);
        EXPECT_EQ(first, c.cancels ? 1 : 0) << c.name;
        EXPECT_EQ(second, c.cancels ? 1 : 0) << c.name;
        EXPECT_EQ(f.access->registeredCancellationCount(), c.cancels ? 0u : 2u) << c.name;
        // After its id is finished, a later revoke must not call the first callback again in
        // either kind of row.
        f.access->finish(id);
        f.access->revokeConsent(kRevokeTime);
        EXPECT_EQ(first, c.cancels ? 1 : 0) << c.name;
    }
    // Registration needs no consent; the request's own check refuses it.
    Fixture revoked;
    revoked.access->revokeConsent(kRevokeTime);
    const auto id = revoked.access->registerCancellation([] {});
    EXPECT_EQ(revoked.access->registeredCancellationCount(), 1u);
    revoked.access->finish(id);
    // Finishing an id that was never issued is ignored.
    revoked.access->finish("unknown");
    EXPECT_EQ(revoked.access->registeredCancellationCount(), 0u);
}

TEST(CloudAccess, FailsClosedOnStorageErrorsThatAreNotItsOwn) {
    const struct {
        const char* name;
        Op operation;
        std::string setting;
        std::function<void()> error;
        std::string thrown;     // by requireAuthorization while failing
        std::string afterHeal;  // requireAuthorization once the store works again
    } cases[] = {
        {"marker unreadable", Op::read, "blocked", [] { throw std::runtime_error("EIO"); }, "storageUnavailable",
         "consentRequired"},
        {"keyring unavailable", Op::read, "consent",
         [] { throw CloudAccessError(Case::storageUnavailable); }, "storageUnavailable", "none"},
        {"Doubao error passes", Op::read, "api-key", [] { throw DoubaoError::invalidOutput(); },
         "DoubaoError.invalidOutput", "none"},
        {"cancellation passes", Op::read, "validated-key", [] { throw CancellationError(); }, "cancelled", "none"},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.authorized();
        // failOn makes that operation on that setting throw the row's error until heal. A foreign
        // error surfaces as storageUnavailable, while CloudAccessError, DoubaoError and
        // CancellationError pass through.
        f.storage->failOn(c.operation, c.setting, c.error);
        std::string thrown;
        // CancellationError escapes outcome, so it is caught here and recorded by name.
        try {
            thrown = outcome([&] { f.access->requireAuthorization(); });
        } catch (const CancellationError&) {
            thrown = "cancelled";
        }
        EXPECT_EQ(thrown, c.thrown) << c.name;
        EXPECT_FALSE(f.access->statusSafelyAuthorized()) << c.name;
        f.storage->heal();
        // Only the unreadable marker leaves consent withdrawn after healing; the other failures
        // leave the earlier grant in force.
        EXPECT_EQ(outcome([&] { f.access->requireAuthorization(); }), c.afterHeal) << c.name;
        // Only a successful grant enables cloud work again.
        f.access->grantConsent(kGrantTime);
        EXPECT_EQ(outcome([&] { f.access->requireAuthorization(); }), "none") << c.name;
    }
}

TEST(CloudAccess, FailedStorageStepsLeaveCloudWorkDisabled) {
    {
        // The marker cannot be written: consent and the OpenAI key go instead.
        Fixture f;
        // Each block breaks one storage step in the middle of a denial or grant and checks that
        // the half-done change still leaves cloud work off.
        f.authorized();
        f.storage->failOn(Op::write, "blocked");
        EXPECT_EQ(outcome([&] { f.access->revokeConsent(kRevokeTime); }), "storageUnavailable");
        EXPECT_EQ(f.storage->values.count("consent"), 0u);
        EXPECT_EQ(f.storage->values.count("api-key"), 0u);
        EXPECT_EQ(f.storage->values.count("doubao-api-key"), 1u);
        f.storage->heal();
        EXPECT_EQ(outcome([&] { f.access->requireAuthorization(); }), "consentRequired");
    }
    {
        // The marker cannot be removed: the grant is stored but not in force.
        Fixture f;
        f.authorized();
        f.access->revokeConsent(kRevokeTime);
        // The revoke succeeds first so the marker exists; the grant then fails only at removing
        // it.
        f.storage->failOn(Op::remove, "blocked", [] { throw std::runtime_error("EACCES"); });
        EXPECT_EQ(outcome([&] { f.access->grantConsent(kGrantTime); }), "storageUnavailable");
        EXPECT_NE(f.storage->values["consent"].find("\"granted\""), std::string::npos);
        EXPECT_FALSE(f.access->status().isAuthorized);
    }
    {
        // A failed key removal disables cloud work even with the store's own error.
        Fixture f;
        f.authorized();
        const Ticket before = f.access->captureOperationTicket();
        f.storage->failOn(Op::remove, "api-key", [] { throw CloudAccessError(Case::storageUnavailable); });
        EXPECT_EQ(outcome([&] { f.access->removeCredential(); }), "storageUnavailable");
        f.storage->heal();
        EXPECT_EQ(outcome([&] { f.access->requireAuthorization(); }), "consentRequired");
        f.access->grantConsent(kGrantTime);
        // Even after a new grant, the ticket taken before the failed removal stays void.
        EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(before, false); }), "credentialNotValidated");
    }
    {
        // Removing a key that is not there still bumps and cancels.
        Fixture f;
        f.access->grantConsent(kGrantTime);
        // The comma expression configures the Doubao key first and then captures the ticket; no
        // OpenAI key is ever configured in this block.
        const Ticket doubao = (f.access->configureDoubaoCredential(kDoubaoKey), f.access->captureDoubaoOperationTicket());
        f.access->removeCredential();
        EXPECT_EQ(outcome([&] { f.access->checkRequestTicket(doubao, false); }), "credentialNotValidated");
    }
}

TEST(CloudAccess, AMarkerFolderThatCannotBeWrittenDisablesCloudWork) {
    test::TemporaryDirectory folder;
    // A regular file where the marker path needs a directory makes every marker read, write and
    // removal fail in the file system.
    test::writeFile(folder / "not-a-folder", "x");
    auto keyring = std::make_shared<MemoryCloudSettings>();
    // Consent and keys live in the in-memory keyring, and the denial marker lives at the file
    // path.
    auto access = std::make_shared<CloudAccess>(std::make_shared<RevocationProtectedSettings>(
        keyring, std::make_shared<FileCloudDenialStorage>(folder / "not-a-folder/Morvane/cloud-processing-denied")));
    // Removing or reading the marker fails with the file system's error: the
    // grant is stored but cloud work stays disabled.
    EXPECT_EQ(outcome([&] { access->grantConsent(kGrantTime); }), "storageUnavailable");
    EXPECT_EQ(keyring->values.count("consent"), 1u);
    EXPECT_EQ(outcome([&] { access->requireAuthorization(); }), "consentRequired");
    access->configureCredential(kKey);
    // Writing it fails too: the denial removes consent and key instead.
    EXPECT_EQ(outcome([&] { access->revokeConsent(kRevokeTime); }), "storageUnavailable");
    EXPECT_EQ(keyring->values.count("consent"), 0u);
    EXPECT_EQ(keyring->values.count("api-key"), 0u);
    EXPECT_FALSE(access->statusSafelyAuthorized());
}

} // namespace
} // namespace morvane

namespace morvane {
namespace {

// providerStatus keeps only numeric characters, ASCII or not, and drops the rest, so a status with
// none gives empty parentheses; errorID carries the HTTP code for requestFailed but never the
// provider status.
TEST(CloudAccessDoubaoError, MessagesKeepOnlyTheNumericCharactersOfTheProviderStatus) {
    EXPECT_STREQ(DoubaoError::providerStatus("20000001").what(),
                 "Doubao transcription failed (status 20000001). No automatic retry was made.");
    EXPECT_STREQ(DoubaoError::providerStatus("E-12x").what(),
                 "Doubao transcription failed (status 12). No automatic retry was made.");
    EXPECT_STREQ(DoubaoError::providerStatus("missing").what(),
                 "Doubao transcription failed (status ). No automatic retry was made.");
    EXPECT_STREQ(DoubaoError::providerStatus("\xd9\xa3\xe2\x85\xa7-\xff").what(),  // Arabic-Indic three, Roman eight, a bad byte
                 "Doubao transcription failed (status \xd9\xa3\xe2\x85\xa7). No automatic retry was made.");
    EXPECT_STREQ(DoubaoError::requestFailed(401).what(),
                 "Doubao request failed (HTTP 401). No automatic retry was made.");
    EXPECT_EQ(DoubaoError::requestFailed(401).errorID(), "DoubaoError.requestFailed(401)");
    EXPECT_EQ(DoubaoError::providerStatus("E-12x").errorID(), "DoubaoError.providerStatus");
    EXPECT_STREQ(DoubaoError::credentialRequired().what(), "Save a Doubao speech API key in Cloud Settings.");
    EXPECT_STREQ(DoubaoError::invalidOutput().what(),
                 "Doubao returned inconsistent transcript evidence. Existing results are unchanged.");
}

} // namespace
} // namespace morvane

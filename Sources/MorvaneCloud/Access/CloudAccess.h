#pragma once

#include "MorvaneCore/Concurrency/TaskContext.h"
#include "MorvaneCore/Foundation/DateCodec.h"
#include "MorvaneCore/Foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace morvane {

// The persistent store under CloudAccess, addressed by setting name. Bytes are
// carried in std::string.
class CloudSettingsStorage {
public:
    virtual ~CloudSettingsStorage() = default;
    // The stored bytes, or nullopt when the setting does not exist.
    virtual std::optional<std::string> read(const std::string& name) = 0;
    // Stores the bytes under the name, replacing any earlier value.
    virtual void write(std::string_view bytes, const std::string& name) = 0;
    // Deletes the setting; removing an absent setting succeeds.
    virtual void remove(const std::string& name) = 0;
};

class CloudAccessError final : public Error {
public:
    enum class Case { consentRequired, credentialRequired, credentialNotValidated, invalidCredential, storageUnavailable };

    explicit CloudAccessError(Case kase) : kase(kase) {}
    std::string typeName() const override { return "CloudAccessError"; }
    std::string caseName() const override;
    std::optional<std::string> userMessage() const override;
    bool operator==(const CloudAccessError& other) const { return kase == other.kase; }

    Case kase;
};

// The creator's decision about cloud processing. Stamps are whole-second UTC
// texts ("2026-01-31T12:34:56Z").
struct CloudConsent {
    enum class State { granted, declined, revoked };

    std::string version;
    State state = State::declined;
    std::string decidedAt;
    // The grant this record descends from; left out of the JSON when absent.
    std::optional<std::string> grantedAt;
    bool operator==(const CloudConsent&) const = default;
};

// Compact JSON in field order: {"version":…,"state":…,"decidedAt":…[,"grantedAt":…]}.
std::string encodeCloudConsent(const CloudConsent& consent);
// Any key order; "grantedAt" may be missing or null; an unknown state or a
// wrong type throws JSONReadError.
CloudConsent decodeCloudConsent(std::string_view bytes);

struct CloudAccessStatus {
    enum class Credential { missing, configured, validated };

    Credential credential = Credential::missing;
    std::optional<CloudConsent> consent;
    // OpenAI text work would be allowed right now.
    bool isAuthorized = false;
};

// The single gatekeeper of cloud work: consent, the two provider keys, the
// validated mark of the OpenAI key, an in-memory fail-closed flag, an epoch
// that every consent decision and key change increases, and the cancellation
// callables of the HTTP requests in flight.
//
// One mutex guards the in-memory state and serialises every storage access.
// It is taken before the settings store's own lock and before a pending
// request's lock, never after them. The cancellation callables run with it
// held, so they must be quick and must never call back into CloudAccess; the
// body of withAuthorization runs with it held too and only starts work.
class CloudAccess {
public:
    // Proof, captured when work starts, that consent, key and epoch were
    // valid then. A later consent decision or key change voids it.
    struct ValidationTicket {
        // Raw 32-byte SHA-256 of the key that was current at capture.
        std::string fingerprint;
        int64_t epoch = 0;
        // True: the fingerprint is of the Doubao key and only Doubao work is
        // authorised. False: of the OpenAI key; authorises both.
        bool doubaoOnly = false;
        bool operator==(const ValidationTicket&) const = default;
    };

    using Cancellation = std::function<void()>;
    using RegistrationID = std::string;

    static constexpr const char* consentVersion = "doubao-audio-openai-text-v2";
    // The models whose access a key validation proves, in order.
    static const std::vector<std::string>& validationModels();
    // Bound by withOperation for the operation's duration; read by ticket
    // capture and the HTTP connection.
    static inline TaskLocal<std::optional<ValidationTicket>> operationTicket;

    static bool isValidOpenAIKey(std::string_view key);
    static bool isValidDoubaoKey(std::string_view key);
    // SHA-256 of the key's UTF-8 bytes.
    static std::string fingerprint(std::string_view key);
    // SHA-256 of the key followed, per validation model, by NUL and the name.
    static std::string validationFingerprint(std::string_view key);

    explicit CloudAccess(std::shared_ptr<CloudSettingsStorage> storage);
    CloudAccess(const CloudAccess&) = delete;
    CloudAccess& operator=(const CloudAccess&) = delete;

    // Questions.
    CloudAccessStatus status();
    bool statusSafelyAuthorized();
    bool doubaoSafelyAuthorized();
    bool hasDoubaoCredential();
    // Succeeds only when OpenAI text work is allowed now.
    void requireAuthorization();

    // Consent and keys. Each bumps the epoch before it touches storage, so a
    // storage failure still voids every earlier ticket.
    void grantConsent(Timestamp at);
    void declineConsent(Timestamp at);
    void revokeConsent(Timestamp at);
    void configureCredential(std::string_view key);
    void removeCredential();
    void configureDoubaoCredential(std::string_view key);
    void removeDoubaoCredential();

    // Key validation.
    ValidationTicket credentialValidationTicket();
    void completeCredentialValidation(const ValidationTicket& ticket);
    void invalidateCredentialValidation();

    // Tickets and operations.
    ValidationTicket captureOperationTicket();
    ValidationTicket captureDoubaoOperationTicket();
    // `doubao` defaults to the ticket's doubaoOnly.
    void checkRequestTicket(const ValidationTicket& ticket, bool validation, std::optional<bool> doubao = std::nullopt);

    // Runs the authorisation check and then `body` with the key (the Doubao
    // key when `doubao`, else the OpenAI key), still under the lock.
    template <class Body>
    auto withAuthorization(bool validation, const std::optional<ValidationTicket>& ticket, bool doubao, Body&& body)
        -> std::invoke_result_t<Body&, const std::string&> {
        using Result = std::invoke_result_t<Body&, const std::string&>;
        if constexpr (std::is_void_v<Result>) {
            authorize(validation, ticket ? &*ticket : nullptr, doubao, [&](const std::string& key) { body(key); });
        } else {
            std::optional<Result> result;
            authorize(validation, ticket ? &*ticket : nullptr, doubao,
                      [&](const std::string& key) { result.emplace(body(key)); });
            return std::move(*result);
        }
    }

    // A callable that checks a ticket captured now each time it is called.
    std::function<void()> operationAuthorization();

    // Checks the ticket (captured now when none is given), binds it as
    // operationTicket while `operation` runs on the calling thread, and
    // checks it again before handing the result out: a result produced after
    // a revocation or key change never reaches the caller.
    template <class Operation>
    auto withOperation(std::optional<ValidationTicket> ticket, Operation&& operation) -> std::invoke_result_t<Operation&> {
        using Result = std::invoke_result_t<Operation&>;
        const ValidationTicket bound = ticket ? std::move(*ticket) : captureOperationTicket();
        checkRequestTicket(bound, false);
        if constexpr (std::is_void_v<Result>) {
            {
                TaskLocal<std::optional<ValidationTicket>>::Binding binding(operationTicket, bound);
                operation();
            }
            checkRequestTicket(bound, false);
        } else {
            std::optional<Result> result;
            {
                TaskLocal<std::optional<ValidationTicket>>::Binding binding(operationTicket, bound);
                result.emplace(operation());
            }
            checkRequestTicket(bound, false);
            return std::move(*result);
        }
    }

    // Cancellation registry of the HTTP connection.
    RegistrationID registerCancellation(Cancellation cancel);
    void finish(const RegistrationID& id);
    // Requests registered and not yet finished or cancelled.
    size_t registeredCancellationCount();

private:
    using Lock = std::unique_lock<std::mutex>;

    // The fail-closed wrapper: runs `body` under the lock and turns any error
    // that is not ours, a cancellation or a DoubaoError into
    // storageUnavailable with cloud work disabled.
    template <class Body>
    auto locked(Body&& body) -> std::invoke_result_t<Body&, Lock&>;

    void authorize(bool validation, const ValidationTicket* ticket, bool doubao,
                   const std::function<void(const std::string& key)>& body);
    // The check, with the lock held.
    std::string checkLocked(Lock&, bool validation, const ValidationTicket* ticket, bool doubao);
    ValidationTicket captureTicket(bool doubao);

    // Helpers that need the lock held; the Lock& parameter says so.
    std::optional<CloudConsent> readConsent(Lock&);
    std::optional<std::string> readKey(Lock&);
    bool hasValidatedTextKey(Lock&, const std::string& key);
    std::string doubaoCredentialAtDispatch(Lock&);
    void bump(Lock&) { ++epoch_; }
    // Calls every registered cancellation once and empties the table.
    void cancelAll(Lock&);
    void deny(Timestamp at, CloudConsent::State state);

    std::shared_ptr<CloudSettingsStorage> storage_;
    std::mutex mutex_;
    bool disabled_ = false;
    int64_t epoch_ = 0;
    std::unordered_map<RegistrationID, Cancellation> cancellations_;
};

} // namespace morvane

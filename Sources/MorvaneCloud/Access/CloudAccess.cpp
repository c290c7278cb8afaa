/*
 * Implements the gatekeeper for cloud work: error texts, consent JSON, key format checks and
 * fingerprints, and the locked authorisation logic. Nearly every public method runs inside
 * locked(), which holds the one mutex and turns unexpected failures into storageUnavailable with
 * disabled_ set; the cancellation registry takes the mutex directly instead. Authorisation goes
 * authorize → checkLocked, which checks the disabled flag, the blocked marker, the stored consent,
 * an optional ticket's epoch and fingerprint, and then the key, before running the caller's body
 * under the same lock. Every consent or key change bumps epoch_, which voids earlier tickets, and
 * all but grantConsent also fire the registered cancellations.
 */
#include "MorvaneCloud/Access/CloudAccess.h"

#include "MorvaneCloud/Doubao/DoubaoError.h"
#include "MorvaneCore/Foundation/Crypto.h"
#include "MorvaneCore/JSON/JSONReader.h"
#include "MorvaneCore/JSON/JSONWriter.h"

#include <nlohmann/json.hpp>
#include <unicode/utf8.h>

namespace morvane {

namespace {

using Case = CloudAccessError::Case;

// Setting names in storage. Only the presence of kBlocked is ever tested, so any stored value
// there denies cloud work whatever the consent record says.
const std::string kConsent = "consent";
const std::string kAPIKey = "api-key";
const std::string kValidatedKey = "validated-key";
const std::string kDoubaoKey = "doubao-api-key";
const std::string kBlocked = "blocked";

const char* stateText(CloudConsent::State state) {
    switch (state) {
    case CloudConsent::State::granted: return "granted";
    case CloudConsent::State::declined: return "declined";
    case CloudConsent::State::revoked: return "revoked";
    }
    return "";
}

// Admits only bytes 0x21 to 0x7E, so a space, a control character, DEL or any non-ASCII byte
// fails. An empty key passes here, but both callers check the length first.
bool printableASCIIWithoutSpace(std::string_view key) {
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte > 0x7E) return false;
    }
    return true;
}

// U8_NEXT advances offset by one code point and yields a negative c for an ill-formed sequence, so
// the scan stops at the first bad byte. Empty input counts as UTF-8.
bool isUTF8(std::string_view bytes) {
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(bytes.size());
    while (offset < length) {
        UChar32 c;
        U8_NEXT(bytes.data(), offset, length, c);
        if (c < 0) return false;
    }
    return true;
}

} // namespace

std::string CloudAccessError::caseName() const {
    switch (kase) {
    case Case::consentRequired: return "consentRequired";
    case Case::credentialRequired: return "credentialRequired";
    case Case::credentialNotValidated: return "credentialNotValidated";
    case Case::invalidCredential: return "invalidCredential";
    case Case::storageUnavailable: return "storageUnavailable";
    }
    return {};
}

std::optional<std::string> CloudAccessError::userMessage() const {
    switch (kase) {
    case Case::consentRequired: return "Cloud processing is disabled. Review cloud consent in Settings.";
    case Case::credentialRequired: return "Configure your OpenAI API key in Settings before cloud processing.";
    case Case::credentialNotValidated: return "Validate your configured key in Settings before processing recordings.";
    case Case::invalidCredential: return "Enter a valid OpenAI API key. No network validation was performed.";
    case Case::storageUnavailable: return "Cloud settings could not be saved or read. Cloud processing is disabled.";
    }
    return std::nullopt;
}

// ordered_json with sortedKeys off keeps the order version, state, decidedAt, with grantedAt only
// when set, so equal consents encode to equal bytes.
std::string encodeCloudConsent(const CloudConsent& consent) {
    nlohmann::ordered_json object{
        {"version", consent.version},
        {"state", stateText(consent.state)},
        {"decidedAt", consent.decidedAt},
    };
    if (consent.grantedAt) object["grantedAt"] = *consent.grantedAt;
    return writeJSON(object, JSONWriteOptions{.pretty = false, .sortedKeys = false, .escapeSlash = true});
}

// Any state text other than the three names throws typeMismatch. grantedAt is read through
// optionalString, so a record without it still decodes.
CloudConsent decodeCloudConsent(std::string_view bytes) {
    const nlohmann::json object = parseJSON(bytes);
    requireObject(object);
    CloudConsent consent;
    consent.version = requiredString(object, "version");
    const std::string state = requiredString(object, "state");
    if (state == "granted") {
        consent.state = CloudConsent::State::granted;
    } else if (state == "declined") {
        consent.state = CloudConsent::State::declined;
    } else if (state == "revoked") {
        consent.state = CloudConsent::State::revoked;
    } else {
        throw JSONReadError(JSONReadError::Case::typeMismatch, "Unknown consent state");
    }
    consent.decidedAt = requiredString(object, "decidedAt");
    consent.grantedAt = optionalString(object, "grantedAt");
    return consent;
}

// The function-local static is built once. Its order matters because validationFingerprint hashes
// the names in this order, so changing the list makes every stored validation mark stop matching.
const std::vector<std::string>& CloudAccess::validationModels() {
    static const std::vector<std::string> models{"gpt-5.6-sol"};
    return models;
}

// For example, "sk-" followed by 13 printable characters is 16 bytes and passes, while 15 bytes,
// or any embedded space, fails.
bool CloudAccess::isValidOpenAIKey(std::string_view key) {
    return key.size() >= 16 && key.substr(0, 3) == "sk-" && printableASCIIWithoutSpace(key);
}

bool CloudAccess::isValidDoubaoKey(std::string_view key) {
    return key.size() >= 16 && printableASCIIWithoutSpace(key);
}

std::string CloudAccess::fingerprint(std::string_view key) { return sha256Digest(key); }

// The NUL between key and model name keeps the two from running together in the hashed text, so
// key "k" with one model hashes "k", NUL, then the model name.
std::string CloudAccess::validationFingerprint(std::string_view key) {
    std::string text(key);
    for (const auto& model : validationModels()) {
        text += '\0';
        text += model;
    }
    return sha256Digest(text);
}

CloudAccess::CloudAccess(std::shared_ptr<CloudSettingsStorage> storage) : storage_(std::move(storage)) {}

// The lock is held for the whole body. The three listed error types pass through unchanged.
// Anything else, such as a storage or JSON exception, sets disabled_ and becomes
// storageUnavailable, so a broken store fails closed until grantConsent succeeds.
template <class Body>
auto CloudAccess::locked(Body&& body) -> std::invoke_result_t<Body&, Lock&> {
    Lock lock(mutex_);
    try {
        return body(lock);
    } catch (const CloudAccessError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const DoubaoError&) {
        throw;
    } catch (...) {
        disabled_ = true;
        throw CloudAccessError(Case::storageUnavailable);
    }
}

// A missing, unparsable, other-version or badly stamped record counts as no consent rather than as
// an error. A granted record also needs a parsable grantedAt. Exceptions from the storage read
// itself still reach locked.
std::optional<CloudConsent> CloudAccess::readConsent(Lock&) {
    const auto bytes = storage_->read(kConsent);
    if (!bytes) return std::nullopt;
    CloudConsent consent;
    try {
        consent = decodeCloudConsent(*bytes);
    } catch (const JSONReadError&) {
        return std::nullopt;
    }
    if (consent.version != consentVersion) return std::nullopt;
    if (!WholeSecondsDateCodec::date(consent.decidedAt)) return std::nullopt;
    if (consent.state == CloudConsent::State::granted &&
        (!consent.grantedAt || !WholeSecondsDateCodec::date(*consent.grantedAt))) {
        return std::nullopt;
    }
    return consent;
}

std::optional<std::string> CloudAccess::readKey(Lock&) {
    auto bytes = storage_->read(kAPIKey);
    // The format check admits printable ASCII only, which is valid UTF-8.
    if (!bytes || !isValidOpenAIKey(*bytes)) return std::nullopt;
    return bytes;
}

// True only when the stored mark equals this key's validation fingerprint, so a changed key or
// model list reads as not validated.
bool CloudAccess::hasValidatedTextKey(Lock&, const std::string& key) {
    const auto stored = storage_->read(kValidatedKey);
    return stored && *stored == validationFingerprint(key);
}

// Empty or non-UTF-8 bytes count as missing. The DoubaoError thrown here passes through locked
// without disabling cloud work.
std::string CloudAccess::doubaoCredentialAtDispatch(Lock&) {
    auto bytes = storage_->read(kDoubaoKey);
    if (!bytes || bytes->empty() || !isUTF8(*bytes)) throw DoubaoError::credentialRequired();
    return std::move(*bytes);
}

// The table is moved out and then cleared, which leaves it definitely empty, because a moved-from
// map's contents are unspecified. The callables run with the mutex held.
void CloudAccess::cancelAll(Lock&) {
    auto callables = std::move(cancellations_);
    cancellations_.clear();
    for (auto& [id, cancel] : callables) cancel();
}

// The authorisation check; returns the key for the body.
std::string CloudAccess::checkLocked(Lock& lock, bool validation, const ValidationTicket* ticket, bool doubao) {
    // The checks run in this order: the in-memory flag, the blocked marker, the consent, then the
    // ticket and the key, so a denial is reported as consentRequired before any key problem.
    if (disabled_) throw CloudAccessError(Case::consentRequired);
    if (storage_->read(kBlocked)) throw CloudAccessError(Case::consentRequired);
    const auto consent = readConsent(lock);
    if (!consent || consent->state != CloudConsent::State::granted) throw CloudAccessError(Case::consentRequired);
    // A ticket must carry the current epoch and the fingerprint of the key stored now. For
    // example, a ticket captured at epoch 3 fails once configureCredential raises the epoch to 4.
    if (ticket) {
        if (ticket->epoch != epoch_) throw CloudAccessError(Case::credentialNotValidated);
        std::string named;
        if (ticket->doubaoOnly) {
            // A Doubao-only ticket never authorises OpenAI work.
            if (!doubao) throw CloudAccessError(Case::credentialNotValidated);
            named = doubaoCredentialAtDispatch(lock);
        } else {
            auto key = readKey(lock);
            if (!key) throw CloudAccessError(Case::credentialNotValidated);
            named = std::move(*key);
        }
        if (fingerprint(named) != ticket->fingerprint) throw CloudAccessError(Case::credentialNotValidated);
    }
    // After a ticket passes, the key handed back still follows `doubao`, so an OpenAI ticket
    // checked with doubao true yields the Doubao key.
    if (doubao) return doubaoCredentialAtDispatch(lock);
    auto key = readKey(lock);
    if (!key) throw CloudAccessError(Case::credentialRequired);
    // With `validation` set, the validated mark is skipped, so the validation flow can use a key
    // that is configured but not yet validated.
    if (!validation && !hasValidatedTextKey(lock, *key)) throw CloudAccessError(Case::credentialNotValidated);
    return std::move(*key);
}

void CloudAccess::authorize(bool validation, const ValidationTicket* ticket, bool doubao,
                            const std::function<void(const std::string& key)>& body) {
    // `body` runs inside locked, so any exception it throws other than the three pass-through
    // types also disables cloud work.
    locked([&](Lock& lock) {
        const std::string key = checkLocked(lock, validation, ticket, doubao);
        body(key);
    });
}

// Bad consent data yields an empty consent field here rather than an error. isAuthorized mirrors
// checkLocked for OpenAI work without a ticket and requires a validated key.
CloudAccessStatus CloudAccess::status() {
    return locked([&](Lock& lock) {
        CloudAccessStatus status;
        status.consent = readConsent(lock);
        const auto key = readKey(lock);
        const bool blocked = storage_->read(kBlocked).has_value();
        if (key) {
            status.credential = hasValidatedTextKey(lock, *key) ? CloudAccessStatus::Credential::validated
                                                                : CloudAccessStatus::Credential::configured;
        }
        status.isAuthorized = !disabled_ && !blocked && status.consent &&
                              status.consent->state == CloudConsent::State::granted &&
                              status.credential == CloudAccessStatus::Credential::validated;
        return status;
    });
}

// Any exception reads as false. A storage failure inside status() has already set disabled_
// through locked.
bool CloudAccess::statusSafelyAuthorized() {
    try {
        return status().isAuthorized;
    } catch (...) {
        return false;
    }
}

// These are the same checks checkLocked makes for Doubao work without a ticket. A missing key
// throws DoubaoError, which the catch below turns into false.
bool CloudAccess::doubaoSafelyAuthorized() {
    try {
        return locked([&](Lock& lock) {
            if (disabled_ || storage_->read(kBlocked)) return false;
            const auto consent = readConsent(lock);
            if (!consent || consent->state != CloudConsent::State::granted) return false;
            doubaoCredentialAtDispatch(lock);
            return true;
        });
    } catch (...) {
        return false;
    }
}

// This tests only presence, so it can be true while doubaoSafelyAuthorized is false, for example
// when the stored bytes are empty.
bool CloudAccess::hasDoubaoCredential() {
    try {
        return locked([&](Lock&) { return storage_->read(kDoubaoKey).has_value(); });
    } catch (...) {
        return false;
    }
}

void CloudAccess::requireAuthorization() { authorize(false, nullptr, false, [](const std::string&) {}); }

// disabled_ is raised first so that a failed write leaves cloud work off. It is lowered only after
// both the consent write and the marker removal succeed. decidedAt and grantedAt get the same
// stamp.
void CloudAccess::grantConsent(Timestamp at) {
    locked([&](Lock& lock) {
        disabled_ = true;
        bump(lock);
        const std::string stamp = WholeSecondsDateCodec::string(at);
        storage_->write(encodeCloudConsent(CloudConsent{consentVersion, CloudConsent::State::granted, stamp, stamp}),
                        kConsent);
        storage_->remove(kBlocked);
        disabled_ = false;
    });
}

void CloudAccess::declineConsent(Timestamp at) { deny(at, CloudConsent::State::declined); }

void CloudAccess::revokeConsent(Timestamp at) { deny(at, CloudConsent::State::revoked); }

// disabled_ is never lowered here, so cloud work stays off in this process until grantConsent. The
// blocked marker is written before the consent record, so the denial survives even if the later
// write fails.
void CloudAccess::deny(Timestamp at, CloudConsent::State state) {
    locked([&](Lock& lock) {
        disabled_ = true;
        bump(lock);
        cancelAll(lock);
        try {
            storage_->write(std::string(1, '\x01'), kBlocked);
        } catch (...) {
            // Without the marker the next launch would not know about the
            // denial, so the consent and the key go instead.
            try {
                storage_->remove(kConsent);
            } catch (...) {
            }
            try {
                storage_->remove(kAPIKey);
            } catch (...) {
            }
            throw CloudAccessError(Case::storageUnavailable);
        }
        // Reading the earlier record only carries its grantedAt forward. A failed read is ignored
        // so the denial is still written.
        std::optional<CloudConsent> existing;
        try {
            existing = readConsent(lock);
        } catch (...) {
        }
        const std::string stamp = WholeSecondsDateCodec::string(at);
        storage_->write(encodeCloudConsent(CloudConsent{consentVersion, state, stamp,
                                                        existing ? existing->grantedAt : std::nullopt}),
                        kConsent);
    });
}

// The format check comes before the epoch bump, so a rejected key changes nothing. Dropping the
// validated mark makes even a re-entered identical key start as configured.
void CloudAccess::configureCredential(std::string_view key) {
    locked([&](Lock& lock) {
        if (!isValidOpenAIKey(key)) throw CloudAccessError(Case::invalidCredential);
        bump(lock);
        cancelAll(lock);
        storage_->remove(kValidatedKey);
        storage_->write(key, kAPIKey);
    });
}

// The validated mark is left stored here; configureCredential removes it before any new key is
// written.
void CloudAccess::removeCredential() {
    locked([&](Lock& lock) {
        cancelAll(lock);
        bump(lock);
        try {
            storage_->remove(kAPIKey);
        } catch (...) {
            disabled_ = true;
            throw CloudAccessError(Case::storageUnavailable);
        }
    });
}

// The Doubao key has no validation step and is stored as given once it passes the format check.
void CloudAccess::configureDoubaoCredential(std::string_view key) {
    locked([&](Lock& lock) {
        if (!isValidDoubaoKey(key)) throw CloudAccessError(Case::invalidCredential);
        bump(lock);
        cancelAll(lock);
        storage_->write(key, kDoubaoKey);
    });
}

void CloudAccess::removeDoubaoCredential() {
    locked([&](Lock& lock) {
        bump(lock);
        cancelAll(lock);
        storage_->remove(kDoubaoKey);
    });
}

// This passes validation=true, so a configured but unvalidated key suffices. The optional is
// always set when authorize returns, because the body runs whenever the check passes.
CloudAccess::ValidationTicket CloudAccess::credentialValidationTicket() {
    std::optional<ValidationTicket> ticket;
    authorize(true, nullptr, false,
              [&](const std::string& key) { ticket = ValidationTicket{fingerprint(key), epoch_, false}; });
    return *ticket;
}

// The ticket is compared here against the live epoch and key, so a key or consent change during
// validation refuses the mark.
void CloudAccess::completeCredentialValidation(const ValidationTicket& ticket) {
    authorize(true, nullptr, false, [&](const std::string& key) {
        if (ticket.epoch != epoch_ || ticket.fingerprint != fingerprint(key)) {
            throw CloudAccessError(Case::credentialNotValidated);
        }
        storage_->write(validationFingerprint(key), kValidatedKey);
    });
}

void CloudAccess::invalidateCredentialValidation() {
    locked([&](Lock&) { storage_->remove(kValidatedKey); });
}

// Inside withOperation, the bound ticket is checked and returned unchanged, so nested captures
// reuse the outer ticket. Otherwise a fresh ticket is made from the key that is current now.
CloudAccess::ValidationTicket CloudAccess::captureTicket(bool doubao) {
    const auto bound = operationTicket.get();
    std::optional<ValidationTicket> ticket;
    authorize(false, bound ? &*bound : nullptr, doubao, [&](const std::string& key) {
        ticket = bound ? *bound : ValidationTicket{fingerprint(key), epoch_, doubao};
    });
    return *ticket;
}

CloudAccess::ValidationTicket CloudAccess::captureOperationTicket() { return captureTicket(false); }

CloudAccess::ValidationTicket CloudAccess::captureDoubaoOperationTicket() { return captureTicket(true); }

void CloudAccess::checkRequestTicket(const ValidationTicket& ticket, bool validation, std::optional<bool> doubao) {
    authorize(validation, &ticket, doubao.value_or(ticket.doubaoOnly), [](const std::string&) {});
}

// The ticket is captured once, here. Each call of the returned callable rechecks it and throws
// after any epoch change; the callable holds `this`.
std::function<void()> CloudAccess::operationAuthorization() {
    const ValidationTicket ticket = captureOperationTicket();
    return [this, ticket] { checkRequestTicket(ticket, false); };
}

// This takes the mutex directly rather than through locked. Each registration gets a fresh
// uppercase UUID string.
CloudAccess::RegistrationID CloudAccess::registerCancellation(Cancellation cancel) {
    Lock lock(mutex_);
    RegistrationID id = newUUIDString(UUIDCase::upper);
    cancellations_.emplace(id, std::move(cancel));
    return id;
}

// Erasing an id that is unknown or already cancelled does nothing.
void CloudAccess::finish(const RegistrationID& id) {
    Lock lock(mutex_);
    cancellations_.erase(id);
}

size_t CloudAccess::registeredCancellationCount() {
    Lock lock(mutex_);
    return cancellations_.size();
}

} // namespace morvane

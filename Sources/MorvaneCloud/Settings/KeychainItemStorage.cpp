/*
 * Reads, stores and clears Secret Service items through libsecret's synchronous password calls,
 * each item matched by this schema and its service and account attributes. Any GError becomes
 * storageUnavailable.
 */
#include "MorvaneCloud/Settings/KeychainItemStorage.h"

#include <libsecret/secret.h>

namespace morvane {

namespace {

const SecretSchema* schema() {
    // SECRET_SCHEMA_NONE makes lookups match the schema name as well, and the entry with a null
    // name ends the attribute list.
    static const SecretSchema value = {
        "com.morvane.cloud.Settings",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Owns a GError; any error means the keyring could not answer. Its message
// is never shown: it may name the item.
struct ErrorHolder {
    GError* error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

[[noreturn]] void unavailable() { throw CloudAccessError(CloudAccessError::Case::storageUnavailable); }

} // namespace

std::optional<std::string> KeychainItemStorage::read(const std::string& name) {
    ErrorHolder failure;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &failure.error, "service",
                                                            service_.c_str(), "account", name.c_str(), nullptr);
    // A value that comes back together with an error is released before throwing.
    if (failure.error) {
        if (value) secret_value_unref(value);
        unavailable();
    }
    // No item and no error: the setting does not exist.
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // An item with an empty secret gives an empty string, which is distinct from nullopt for no
    // item.
    std::string result = bytes ? std::string(bytes, length) : std::string();
    secret_value_unref(value);
    return result;
}

void KeychainItemStorage::write(std::string_view bytes, const std::string& name) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    ErrorHolder failure;
    // The label is only the text the keyring shows; lookups go by the attributes.
    const std::string label = "Kestrove cloud settings (" + name + ")";
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &failure.error, "service", service_.c_str(),
                                                              "account", name.c_str(), nullptr);
    // The SecretValue is released before the result is judged, so a failure does not leak it.
    secret_value_unref(value);
    if (!stored || failure.error) unavailable();
}

void KeychainItemStorage::remove(const std::string& name) {
    ErrorHolder failure;
    // FALSE without an error means nothing matched, which is success here.
    secret_password_clear_sync(schema(), nullptr, &failure.error, "service", service_.c_str(), "account", name.c_str(),
                               nullptr);
    if (failure.error) unavailable();
}

} // namespace morvane

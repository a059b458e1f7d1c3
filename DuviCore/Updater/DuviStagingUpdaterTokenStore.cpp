/*
 * Stores, reads and deletes one token in the Secret Service, addressed by the service and account
 * strings given to the constructor. Each operation first probes for the service, then makes a
 * blocking libsecret call with the same schema and attributes. Both save and load pass the token
 * through DuviUpdaterTokenSanitizer. GLib errors become keychainError exceptions, except in
 * exists, which answers false.
 */
#include "Updater/DuviStagingUpdaterTokenStore.h"

#include <memory>

#include <libsecret/secret.h>

#include "Updater/DuviAppUpdateClient.h"
#include "Updater/DuviAppUpdateError.h"

namespace duvi {

namespace {

// Static because the libsecret calls receive a pointer to it. The null name ends the attribute
// list. The schema name takes part in matching, so changing it or an attribute name would leave
// stored tokens unfound.
const SecretSchema* tokenSchema() {
    static const SecretSchema schema = {
        "com.kestrune.duvi.StagingUpdaterToken",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

constexpr std::int32_t kNoService = -1;

/// Throws keychainError(-1) when no Secret Service can be reached.
void requireService() {
    // Only reachability matters here, so the error is freed unread and the service reference is
    // dropped again.
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error) g_error_free(error);
    if (!service) throw DuviAppUpdateError::keychainError(kNoService);
    g_object_unref(service);
}

// Takes ownership of the error, so the code is copied out before the free. A null error gives -1.
[[noreturn]] void throwFrom(GError* error) {
    const std::int32_t code = error ? error->code : kNoService;
    if (error) g_error_free(error);
    throw DuviAppUpdateError::keychainError(code);
}

using Value = std::unique_ptr<SecretValue, decltype(&secret_value_unref)>;

} // namespace

DuviStagingUpdaterTokenStore::DuviStagingUpdaterTokenStore(std::string service, std::string account)
    : service_(std::move(service)), account_(std::move(account)) {}

// A stored value that load would reject still counts as existing.
bool DuviStagingUpdaterTokenStore::exists() const {
    try {
        requireService();
    } catch (const DuviAppUpdateError&) {
        return false;
    }
    GError* error = nullptr;
    Value value(secret_password_lookup_binary_sync(tokenSchema(), nullptr, &error, "service", service_.c_str(),
                                                   "account", account_.c_str(), nullptr),
                &secret_value_unref);
    if (error) g_error_free(error);
    return value != nullptr;
}

std::optional<std::string> DuviStagingUpdaterTokenStore::load() const {
    requireService();
    GError* error = nullptr;
    Value value(secret_password_lookup_binary_sync(tokenSchema(), nullptr, &error, "service", service_.c_str(),
                                                   "account", account_.c_str(), nullptr),
                &secret_value_unref);
    // Tested before the value, so that a failed lookup is not mistaken for an absent token.
    if (error) throwFrom(error);
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // The length is passed explicitly, which also makes an embedded NUL byte fail validation. The
    // bytes belong to `value`, which must outlive their use.
    if (!bytes || !g_utf8_validate(bytes, static_cast<gssize>(length), nullptr)) return std::nullopt;
    return DuviUpdaterTokenSanitizer::normalize(std::string_view(bytes, length));
}

void DuviStagingUpdaterTokenStore::save(std::string_view token) const {
    // Normalising first means a bad token is reported without touching the keyring, and any stored
    // one stays.
    const auto normalized = DuviUpdaterTokenSanitizer::normalize(token);
    if (!normalized) throw DuviAppUpdateError::invalidToken();
    requireService();
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(tokenSchema(), SECRET_COLLECTION_DEFAULT, itemLabel, normalized->c_str(), nullptr,
                                   &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
    // Covers a store that returns false without setting an error; throwFrom then reports -1.
    if (error || !stored) throwFrom(error);
}

void DuviStagingUpdaterTokenStore::clear() const {
    requireService();
    GError* error = nullptr;
    // The boolean result is ignored because it is also false when nothing matched; only an error
    // counts as failure.
    secret_password_clear_sync(tokenSchema(), nullptr, &error, "service", service_.c_str(), "account",
                               account_.c_str(), nullptr);
    if (error) throwFrom(error);
}

} // namespace duvi

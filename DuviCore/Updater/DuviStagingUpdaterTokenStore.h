#pragma once
// Keeps the optional bearer token a staging update server asks for, in the
// user's Secret Service keyring (libsecret); there is no plaintext fallback.
// The token is normalised as the update client does it. Without a Secret
// Service every read and write fails with keychainError (-1 when no service
// can be reached, else the GError code) and `exists` answers false.
#include <optional>
#include <string>
#include <string_view>

namespace duvi {

class DuviStagingUpdaterTokenStore {
public:
    static constexpr const char* defaultService = "co.kestrune.updater.staging";
    static constexpr const char* defaultAccount = "kestrune-staging-updater";
    static constexpr const char* itemLabel = "Kestrune Staging Updater Token";

    explicit DuviStagingUpdaterTokenStore(std::string service = defaultService, std::string account = defaultAccount);

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    /// True when a token item is stored; false also when the keyring cannot be reached.
    bool exists() const;
    /// The stored token, normalised; nothing when none is stored or the stored
    /// value is not UTF-8 text or blank. Throws keychainError or invalidToken.
    std::optional<std::string> load() const;
    /// Stores the normalised token, replacing any earlier one. Throws
    /// invalidToken (control characters, or nothing left after trimming) or
    /// keychainError.
    void save(std::string_view token) const;
    /// Deletes the token; succeeds when there is none. Throws keychainError.
    void clear() const;

private:
    std::string service_;
    std::string account_;
};

} // namespace duvi

#pragma once
// The two network steps of a self-update: `check` fetches the signed feed,
// verifies it and accepts its release (validity window, clock skew, expiry and
// the anti-rollback state); `downloadVerifiedArchive` fetches the release's
// archive, directly or through the update server's presign endpoint, and
// proves it against the release's SHA-256. Nothing here installs anything.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Updater/DuviAppRelease.h"
#include "Updater/DuviUpdateHTTPTransport.h"
#include "Updater/DuviUpdateSigningKeys.h"

namespace duvi {

namespace DuviUpdaterTokenSanitizer {
/// The token without surrounding blanks (U+0020), or nothing when only blanks
/// remain. Throws DuviAppUpdateError::invalidToken for any control character
/// (below U+0020, or U+007F).
std::optional<std::string> normalize(std::string_view token);
} // namespace DuviUpdaterTokenSanitizer

class DuviAppUpdateClient {
public:
    /// Seconds since 1970.
    using Now = std::function<double()>;

    static constexpr std::int64_t maxValidityWindowSeconds = 7776000;
    static constexpr std::int64_t maxClockSkewSeconds = 300;
    static constexpr long long maxFeedResponseBytes = 131072;
    static constexpr long long maxPresignResponseBytes = 65536;
    static constexpr long long defaultMaxArchiveBytes = 536870912;

    /// The label that starts every signed feed text.
    static const std::string& domain() { return duviUpdateSigningDomain(); }

    DuviAppUpdateClient(std::shared_ptr<DuviUpdateHTTPTransport> transport, DuviUpdateSigningKeys::KeyTable trustedKeys,
                        std::optional<std::string> stateURL, std::optional<std::string> currentVersion,
                        long long maxArchiveBytes = defaultMaxArchiveBytes, Now now = systemNow);

    /// The client of a real update: the libcurl transport, the active trusted
    /// keys, the default state file and this build's version.
    static DuviAppUpdateClient standard();

    /// Fetches, verifies and accepts the release feed. Throws DuviAppUpdateError,
    /// or std::system_error when the state file cannot be written.
    DuviAppRelease check(const std::string& feedURL, const std::optional<std::string>& bearerToken,
                         std::stop_token cancel = {}) const;

    /// Fetches the archive of a release `check` returned and proves its digest.
    /// The bearer token only ever goes to the presign endpoint on
    /// `expectedAuthHost`, never to the archive location. Throws DuviAppUpdateError.
    std::string downloadVerifiedArchive(const DuviAppRelease& release, const std::optional<std::string>& bearerToken,
                                        const std::optional<std::string>& expectedAuthHost,
                                        std::stop_token cancel = {}) const;

    /// Throws badFeed for a malformed release and expiredFeed once `nowEpoch`
    /// reaches its expiry.
    static void validate(const DuviAppRelease& release, std::int64_t nowEpoch);
    /// 64 ASCII hexadecimal digits, either case.
    static bool isValidSHA256Hex(std::string_view text);
    /// Refuses a release older than the running version or than the newest
    /// release recorded in the state file, and records a newer one. Throws
    /// rollbackDetected, badFeed for an unreadable state file, or the write's
    /// own std::system_error.
    static void enforceAntiRollback(const DuviAppRelease& release, const std::optional<std::string>& currentVersion,
                                    const std::optional<std::string>& stateURL);

    static double systemNow();

private:
    DuviUpdateHTTPResponse sendMapped(const DuviUpdateHTTPRequest& request, long long maxBytes,
                                      std::stop_token cancel) const;

    std::shared_ptr<DuviUpdateHTTPTransport> transport_;
    DuviUpdateSigningKeys::KeyTable trustedKeys_;
    std::optional<std::string> stateURL_;
    std::optional<std::string> currentVersion_;
    long long maxArchiveBytes_;
    Now now_;
};

} // namespace duvi

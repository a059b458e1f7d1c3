/*
 * Obtains a release record and later its archive over HTTPS, mapping transport, signature and
 * format failures to DuviAppUpdateError. check goes from the feed request through signature
 * verification and decoding to validate and enforceAntiRollback; downloadVerifiedArchive then
 * takes the accepted release and returns the bytes once their digest matches. Both send through
 * sendMapped, which hands the transport a byte limit and lets only 2xx answers pass. Neither
 * changes the client's own members; what is remembered from one run to the next lives in the state
 * file at stateURL_.
 */
#include "Updater/DuviAppUpdateClient.h"

#include <chrono>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviSignedUpdateEnvelope.h"
#include "Updater/DuviSignedUpdateState.h"
#include "Updater/DuviUpdateURL.h"

namespace duvi {

namespace {

// Writes two lowercase digits per byte, high half first, so 0xA7 becomes "a7". An empty result
// reports a failed digest call; it can never equal a 64-digit hash, so downloadVerifiedArchive
// then ends in checksumMismatch.
std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

/// "/admin/api/releases/<id>/download" with an optional trailing "/".
bool isPresignPath(std::string_view path) {
    constexpr std::string_view prefix = "/admin/api/releases/";
    if (path.rfind(prefix, 0) != 0) return false;
    path.remove_prefix(prefix.size());
    const auto slash = path.find('/');
    // The id must be one non-empty segment. After the prefix, "7/download" has its slash at 1 and
    // leaves "/download", which matches; "/download" has it at 0 and is refused, and
    // "7/files/download" fails on the rest.
    if (slash == 0 || slash == std::string_view::npos) return false;
    const auto rest = path.substr(slash);
    return rest == "/download" || rest == "/download/";
}

DuviUpdateHTTPRequest jsonRequest(const std::string& url, double timeoutSeconds) {
    DuviUpdateHTTPRequest request;
    request.url = url;
    request.timeoutSeconds = timeoutSeconds;
    request.setHeader("Accept", "application/json");
    return request;
}

} // namespace

// The control test runs before the trimming, so a trailing tab or newline throws instead of being
// cut off. A line break inside a header value could otherwise start another header.
std::optional<std::string> DuviUpdaterTokenSanitizer::normalize(std::string_view token) {
    // Control characters are single bytes in UTF-8, so a byte test is exact.
    for (unsigned char c : token)
        if (c < 0x20 || c == 0x7F) throw DuviAppUpdateError::invalidToken();
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    // Only blanks is not an error: both callers then go on as if no token had been given.
    if (token.empty()) return std::nullopt;
    return std::string(token);
}

DuviAppUpdateClient::DuviAppUpdateClient(std::shared_ptr<DuviUpdateHTTPTransport> transport,
                                         DuviUpdateSigningKeys::KeyTable trustedKeys,
                                         std::optional<std::string> stateURL, std::optional<std::string> currentVersion,
                                         long long maxArchiveBytes, Now now)
    : transport_(std::move(transport)), trustedKeys_(std::move(trustedKeys)), stateURL_(std::move(stateURL)),
      currentVersion_(std::move(currentVersion)), maxArchiveBytes_(maxArchiveBytes), now_(std::move(now)) {}

DuviAppUpdateClient DuviAppUpdateClient::standard() {
    return DuviAppUpdateClient(std::make_shared<CurlDuviUpdateHTTPTransport>(), DuviUpdateSigningKeys::activeTrusted(),
                               DuviSignedUpdateStateStore::defaultURL(), DuviAppUpdate::currentAppVersion());
}

double DuviAppUpdateClient::systemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool DuviAppUpdateClient::isValidSHA256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// Expiry is tested last, so expiredFeed is thrown only for a release that is otherwise well
// formed.
void DuviAppUpdateClient::validate(const DuviAppRelease& release, std::int64_t nowEpoch) {
    if (release.version.empty()) throw DuviAppUpdateError::badFeed();
    const auto url = DuviUpdateURL::parse(release.url);
    if (!url || !url->isHTTPSWithHost()) throw DuviAppUpdateError::badFeed();
    if (!isValidSHA256Hex(release.sha256)) throw DuviAppUpdateError::badFeed();
    if (release.sequence <= 0 || release.issuedAt <= 0 || release.issuedAt >= release.expiresAt)
        throw DuviAppUpdateError::badFeed();
    // issuedAt < expiresAt and both positive, so the difference cannot overflow.
    if (release.expiresAt - release.issuedAt > maxValidityWindowSeconds) throw DuviAppUpdateError::badFeed();
    // Tolerates a local clock up to 300 seconds behind the issuer: with issuedAt 1000, a clock at
    // 700 passes and one at 699 throws. The first condition keeps the addition from overflowing;
    // for a clock that late no issuedAt could lie beyond the limit anyway.
    if (nowEpoch <= INT64_MAX - maxClockSkewSeconds && release.issuedAt > nowEpoch + maxClockSkewSeconds)
        throw DuviAppUpdateError::badFeed();
    // The expiry second itself is already too late, and no skew is allowed here: with expiresAt
    // 2000, 1999 passes and 2000 throws.
    if (nowEpoch >= release.expiresAt) throw DuviAppUpdateError::expiredFeed();
}

void DuviAppUpdateClient::enforceAntiRollback(const DuviAppRelease& release,
                                              const std::optional<std::string>& currentVersion,
                                              const std::optional<std::string>& stateURL) {
    // Only a strictly older version is refused, so a feed that still offers the running version
    // passes.
    if (currentVersion && DuviAppUpdate::compare(release.version, *currentVersion) == ComparisonResult::ascending)
        throw DuviAppUpdateError::rollbackDetected();
    // Without a state path nothing is remembered, and the running version is the only baseline.
    if (!stateURL) return;

    const DuviSignedUpdateStateStore store(*stateURL);
    std::optional<DuviSignedUpdateState> state;
    try {
        state = store.load();
    } catch (const std::exception&) {
        // A damaged or unreadable state must not be taken for "nothing seen yet".
        throw DuviAppUpdateError::badFeed();
    }
    // The first accepted release becomes the baseline. The third field is the installed sequence,
    // 0 because there is no earlier record to take it from.
    if (!state) {
        store.save({release.sequence, release.version, 0});
        return;
    }
    // Sequence and version are each held against the record. With 5 and 1.4 stored, 6 with 1.3 and
    // 4 with 1.5 are both refused, while 5 with 1.4 passes.
    if (release.sequence < state->lastAppSequence) throw DuviAppUpdateError::rollbackDetected();
    if (state->lastAppVersion &&
        DuviAppUpdate::compare(release.version, *state->lastAppVersion) == ComparisonResult::ascending)
        throw DuviAppUpdateError::rollbackDetected();
    // Neither value can be lower than the stored one at this point, so saving never moves the
    // baseline back. An identical release leaves the file untouched, and the installed sequence is
    // carried over because seeing a release does not install it.
    const bool newer = release.sequence > state->lastAppSequence || !state->lastAppVersion ||
                       DuviAppUpdate::compare(release.version, *state->lastAppVersion) == ComparisonResult::descending;
    if (newer) store.save({release.sequence, release.version, state->installedAppSequence});
}

DuviUpdateHTTPResponse DuviAppUpdateClient::sendMapped(const DuviUpdateHTTPRequest& request, long long maxBytes,
                                                       std::stop_token cancel) const {
    DuviUpdateHTTPResponse response;
    try {
        response = transport_->send(request, maxBytes, cancel);
    } catch (const DuviAppUpdateError&) {
        // This handler must come first: DuviAppUpdateError is a std::exception too, and the next
        // one would turn its kind into http.
        throw;
    } catch (const std::exception& error) {
        // Status 0 marks a failure without any HTTP answer.
        throw DuviAppUpdateError::http(0, error.what());
    }
    if (response.statusCode < 200 || response.statusCode > 299)
        throw DuviAppUpdateError::http(response.statusCode, httpStatusReasonText(response.statusCode));
    return response;
}

DuviAppRelease DuviAppUpdateClient::check(const std::string& feedURL, const std::optional<std::string>& bearerToken,
                                          std::stop_token cancel) const {
    if (trustedKeys_.empty()) throw DuviAppUpdateError::unconfiguredKeys();
    const auto url = DuviUpdateURL::parse(feedURL);
    if (!url || !url->isHTTPSWithHost()) throw DuviAppUpdateError::badFeed();

    auto request = jsonRequest(feedURL, 15);
    if (bearerToken) {
        if (const auto token = DuviUpdaterTokenSanitizer::normalize(*bearerToken))
            request.setHeader("Authorization", "Bearer " + *token);
    }
    const auto response = sendMapped(request, maxFeedResponseBytes, cancel);

    std::string payload;
    try {
        payload = DuviSignedUpdateEnvelope::verify(response.data, domain(), trustedKeys_);
    } catch (const DuviSignedUpdateVerificationError&) {
        throw DuviAppUpdateError::badFeed();
    }
    // Decodes the text that verify returned, not the raw response, so every field comes from what
    // was signed.
    auto release = DuviAppRelease::decodeJSON(payload);
    if (!release) throw DuviAppUpdateError::badFeed();

    // validate must run first, because enforceAntiRollback may write the state file and a
    // malformed or expired release must not raise the baseline.
    validate(*release, static_cast<std::int64_t>(now_()));
    enforceAntiRollback(*release, currentVersion_, stateURL_);
    return std::move(*release);
}

std::string DuviAppUpdateClient::downloadVerifiedArchive(const DuviAppRelease& release,
                                                         const std::optional<std::string>& bearerToken,
                                                         const std::optional<std::string>& expectedAuthHost,
                                                         std::stop_token cancel) const {
    // Normalised before anything is sent, so a bad token throws even when the archive is fetched
    // directly and the token goes unused.
    std::optional<std::string> token;
    if (bearerToken) token = DuviUpdaterTokenSanitizer::normalize(*bearerToken);
    if (!isValidSHA256Hex(release.sha256)) throw DuviAppUpdateError::badFeed();
    const auto releaseURL = DuviUpdateURL::parse(release.url);
    if (!releaseURL || !releaseURL->isHTTPSWithHost()) throw DuviAppUpdateError::invalidDownloadURL();

    std::string archiveLocation = release.url;
    if (isPresignPath(releaseURL->path)) {
        auto request = jsonRequest(release.url, 15);
        if (token) {
            // With a token, a missing or empty expected host is refused, rather than sending the
            // request without the token.
            const std::string expected = asciiLowercase(expectedAuthHost.value_or(""));
            if (expected.empty() || expected != releaseURL->host) throw DuviAppUpdateError::invalidDownloadURL();
            request.setHeader("Authorization", "Bearer " + *token);
        }
        const auto response = sendMapped(request, maxPresignResponseBytes, cancel);
        std::string presigned;
        try {
            // Expects {"item":{"url":"..."}}. A missing key or wrong container type makes at()
            // throw a json exception, caught below; the badFeed thrown for a non-string url passes
            // that handler by.
            const auto json = nlohmann::json::parse(response.data);
            const auto& item = json.at("item");
            const auto& url = item.at("url");
            if (!url.is_string()) throw DuviAppUpdateError::badFeed();
            presigned = url.get<std::string>();
        } catch (const nlohmann::json::exception&) {
            throw DuviAppUpdateError::badFeed();
        }
        // This address comes from an unsigned answer, so it gets its own HTTPS test; the content
        // is still bound to the release's digest below.
        const auto presignedURL = DuviUpdateURL::parse(presigned);
        if (!presignedURL || !presignedURL->isHTTPSWithHost()) throw DuviAppUpdateError::invalidDownloadURL();
        archiveLocation = presigned;
    }

    DuviUpdateHTTPRequest request;
    request.url = archiveLocation;
    request.timeoutSeconds = 120;
    request.removeHeader("Authorization");
    const auto response = sendMapped(request, maxArchiveBytes_, cancel);
    // The release may spell its digest in either case, while sha256Hex writes lowercase.
    if (sha256Hex(response.data) != asciiLowercase(release.sha256)) throw DuviAppUpdateError::checksumMismatch();
    return response.data;
}

} // namespace duvi

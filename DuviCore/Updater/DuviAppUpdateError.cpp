/*
 * Builds the updater's errors and the sentence each one shows. The named factories are the way in,
 * since the constructor is private: they fill in kind, message and status, with an empty message
 * or 0 where a kind has none, and the constructor has describe compose the text once for what().
 */
#include "Updater/DuviAppUpdateError.h"

namespace duvi {

// The base class is initialised first, so describe still reads the full message before it is moved
// into message_.
DuviAppUpdateError::DuviAppUpdateError(Kind kind, std::string message, std::int64_t status)
    : std::runtime_error(describe(kind, message, status)), kind_(kind), message_(std::move(message)), status_(status) {}

// Static because it runs before the object's members exist.
std::string DuviAppUpdateError::describe(Kind kind, const std::string& message, std::int64_t status) {
    switch (kind) {
    case Kind::invalidArchive: return "The downloaded update archive is invalid: " + message;
    case Kind::installFailed: return "Failed to install the update: " + message;
    case Kind::keychainError: return "Keychain operation failed (OSStatus " + std::to_string(status) + ").";
    case Kind::http:
        // Tested before the message, so a 401 or 403 always gives the token hint and its reason
        // text is left out of what(), though message() still holds it.
        if (status == 401 || status == 403)
            return "Update server rejected authorization (HTTP " + std::to_string(status) +
                   "). Check your staging updater token.";
        // http(404, "Not Found") reads "HTTP 404: Not Found"; with an empty message the general
        // sentence below is used.
        if (!message.empty()) return "HTTP " + std::to_string(status) + ": " + message;
        return "Update request failed (HTTP " + std::to_string(status) + ").";
    case Kind::badFeed: return "The update feed is invalid or failed signature verification.";
    case Kind::unconfiguredKeys: return "Update signing keys are not configured in this build.";
    case Kind::expiredFeed: return "The update feed has expired.";
    case Kind::rollbackDetected:
        return "The update feed was rejected because a newer release or sequence was already seen.";
    case Kind::checksumMismatch: return "The downloaded update failed SHA-256 checksum verification.";
    case Kind::invalidDownloadURL: return "The update download URL is invalid or not HTTPS.";
    case Kind::responseTooLarge: return "The update server response exceeded the maximum allowed size.";
    case Kind::invalidToken:
        return "The staging updater token is empty or contains invalid line-break characters.";
    }
    // Reached only by a value outside the enumeration. Without a default label, compilers can warn
    // when a new Kind lacks its sentence.
    return {};
}

DuviAppUpdateError DuviAppUpdateError::invalidArchive(std::string message) {
    return {Kind::invalidArchive, std::move(message), 0};
}
DuviAppUpdateError DuviAppUpdateError::installFailed(std::string message) {
    return {Kind::installFailed, std::move(message), 0};
}
// The 32-bit status widens without loss, negative codes included.
DuviAppUpdateError DuviAppUpdateError::keychainError(std::int32_t status) { return {Kind::keychainError, {}, status}; }
DuviAppUpdateError DuviAppUpdateError::http(int status, std::string message) {
    return {Kind::http, std::move(message), status};
}
DuviAppUpdateError DuviAppUpdateError::badFeed() { return {Kind::badFeed, {}, 0}; }
DuviAppUpdateError DuviAppUpdateError::unconfiguredKeys() { return {Kind::unconfiguredKeys, {}, 0}; }
DuviAppUpdateError DuviAppUpdateError::expiredFeed() { return {Kind::expiredFeed, {}, 0}; }
DuviAppUpdateError DuviAppUpdateError::rollbackDetected() { return {Kind::rollbackDetected, {}, 0}; }
DuviAppUpdateError DuviAppUpdateError::checksumMismatch() { return {Kind::checksumMismatch, {}, 0}; }
DuviAppUpdateError DuviAppUpdateError::invalidDownloadURL() { return {Kind::invalidDownloadURL, {}, 0}; }
DuviAppUpdateError DuviAppUpdateError::responseTooLarge() { return {Kind::responseTooLarge, {}, 0}; }
DuviAppUpdateError DuviAppUpdateError::invalidToken() { return {Kind::invalidToken, {}, 0}; }

} // namespace duvi

#pragma once
// The one user-facing error of the updater. Verification, transport, archive
// and keychain failures are all mapped onto it; what() is the sentence shown
// to the user unchanged.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace duvi {

class DuviAppUpdateError : public std::runtime_error {
public:
    enum class Kind {
        invalidArchive,
        installFailed,
        keychainError,
        http,
        badFeed,
        unconfiguredKeys,
        expiredFeed,
        rollbackDetected,
        checksumMismatch,
        invalidDownloadURL,
        responseTooLarge,
        invalidToken,
    };

    static DuviAppUpdateError invalidArchive(std::string message);
    static DuviAppUpdateError installFailed(std::string message);
    static DuviAppUpdateError keychainError(std::int32_t status);
    static DuviAppUpdateError http(int status, std::string message);
    static DuviAppUpdateError badFeed();
    static DuviAppUpdateError unconfiguredKeys();
    static DuviAppUpdateError expiredFeed();
    static DuviAppUpdateError rollbackDetected();
    static DuviAppUpdateError checksumMismatch();
    static DuviAppUpdateError invalidDownloadURL();
    static DuviAppUpdateError responseTooLarge();
    static DuviAppUpdateError invalidToken();

    Kind kind() const { return kind_; }
    /// The message of invalidArchive, installFailed and http; else empty.
    const std::string& message() const { return message_; }
    /// The HTTP status of http, the keychain status of keychainError; else 0.
    std::int64_t status() const { return status_; }

    /// Same case and same payload.
    bool operator==(const DuviAppUpdateError& other) const {
        return kind_ == other.kind_ && message_ == other.message_ && status_ == other.status_;
    }

private:
    DuviAppUpdateError(Kind kind, std::string message, std::int64_t status);
    static std::string describe(Kind kind, const std::string& message, std::int64_t status);

    Kind kind_;
    std::string message_;
    std::int64_t status_;
};

} // namespace duvi

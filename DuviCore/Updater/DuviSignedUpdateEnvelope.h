#pragma once
// The signed release feed: a JSON envelope carrying a payload as canonical
// base64url text and an Ed25519 signature over the domain label, the key id
// and that text. `verify` turns envelope bytes into payload bytes that can be
// trusted. Byte strings are held in std::string.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Updater/DuviUpdateSigningKeys.h"

namespace duvi {

/// Why an envelope was refused. It has no user-facing text of its own: the
/// update client reports every case as a bad feed.
class DuviSignedUpdateVerificationError : public std::runtime_error {
public:
    enum class Kind { invalidEnvelope, unknownKey, invalidSignature };
    explicit DuviSignedUpdateVerificationError(Kind kind);
    Kind kind() const { return kind_; }
    bool operator==(const DuviSignedUpdateVerificationError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

struct DuviSignedUpdateEnvelope {
    int version = 1;
    std::string keyId;
    std::string payload;   ///< canonical base64url text of the payload bytes
    std::string signature; ///< canonical base64url text of the 64-byte signature

    bool operator==(const DuviSignedUpdateEnvelope&) const = default;

    static constexpr std::size_t maxEnvelopeBytes = 131072;
    static constexpr std::size_t maxPayloadBytes = 65536;

    /// The label every signed text starts with.
    static const std::string& domain() { return duviUpdateSigningDomain(); }

    /// The JSON object with the four keys "keyId", "payload", "signature" and "version".
    std::string encodeJSON() const;

    /// Base64url without padding, the one accepted text of `bytes`.
    static std::string encodeBase64URL(std::string_view bytes);
    /// The bytes of a canonical base64url text decoding to at most `maxBytes`
    /// bytes; nothing for an empty, padded, over-long or non-canonical text.
    static std::optional<std::string> decodeBase64URL(std::string_view text, long long maxBytes);

    /// Checks the envelope and its signature and returns the payload bytes.
    /// Throws DuviSignedUpdateVerificationError.
    static std::string verify(std::string_view data, std::string_view domain,
                              const DuviUpdateSigningKeys::KeyTable& trustedKeys);
};

} // namespace duvi

/*
 * Turns signed envelope bytes into authenticated payload bytes, and holds the JSON and base64url
 * encoders that go with them. Control in verify runs from cheap to costly checks: size cap, JSON
 * shape, key id, key lookup, decoding, then the Ed25519 check over a text rebuilt from the domain,
 * key id and payload text. Payload bytes are returned only once the signature has passed.
 * decodeBase64URL re-encodes its result to test it, so it and encodeBase64URL must change
 * together.
 */
#include "Updater/DuviSignedUpdateEnvelope.h"

#include <memory>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "Platform/JSONWriter.h"

namespace duvi {

namespace {

// A character's index is its 6-bit value, so the order here must agree with urlSafeValue.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverse of kAlphabet: 'a' gives 26, '0' gives 52. Anything else gives -1, including '=', '+',
// '/' and whitespace, which is how padded text gets refused.
int urlSafeValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Accepts 1 to 128 characters from a fixed ASCII set. A line feed is not among them, so a key id
// cannot blur the newline-separated fields of the text that verify rebuilds.
bool isValidKeyId(const std::string& keyId) {
    if (keyId.empty() || keyId.size() > 128) return false;
    for (unsigned char c : keyId) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == ':' || c == '/' || c == '-';
        if (!ok) return false;
    }
    return true;
}

using Error = DuviSignedUpdateVerificationError;

} // namespace

DuviSignedUpdateVerificationError::DuviSignedUpdateVerificationError(Kind kind)
    : std::runtime_error(kind == Kind::invalidEnvelope ? "invalid update envelope"
                         : kind == Kind::unknownKey    ? "unknown update signing key"
                                                       : "invalid update signature"),
      kind_(kind) {}

// Writes the fields as they stand; nothing is checked or signed here, and verify refuses a version
// other than 1.
std::string DuviSignedUpdateEnvelope::encodeJSON() const {
    JSONValue object = JSONValue::object();
    object["version"] = version;
    object["keyId"] = keyId;
    object["payload"] = payload;
    object["signature"] = signature;
    return JSONWriter::write(object, JSONWriter::Style::compact);
}

// Three bytes become four characters; a tail of one byte becomes two characters and a tail of two
// becomes three. The single byte "M" (0x4D, bits 01001101) splits into 010011 and 010000, giving
// "TQ".
std::string DuviSignedUpdateEnvelope::encodeBase64URL(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // The missing low bytes stay zero, so the spare bits of the last character are zero too;
        // decodeBase64URL counts on that form.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<std::string> DuviSignedUpdateEnvelope::decodeBase64URL(std::string_view text, long long maxBytes) {
    // Must precede the cast below, where a negative limit would turn into a huge unsigned one.
    if (maxBytes < 1 || text.empty()) return std::nullopt;
    // Bound the text before looking at its characters.
    const unsigned long long maxChars = (static_cast<unsigned long long>(maxBytes) + 2) / 3 * 4;
    if (text.size() > maxChars) return std::nullopt;
    for (unsigned char c : text)
        if (urlSafeValue(c) < 0) return std::nullopt;
    // One character beyond a multiple of four carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;

    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    // Only the low `bits` bits are still pending, at most 6 between rounds. Older bits drift
    // upwards and are masked off or shifted out, so the buffer needs no clearing.
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
        buffer = (buffer << 6) | static_cast<unsigned>(urlSafeValue(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    // The character bound rounds up to whole groups, so it can let slightly too much through: for
    // 64 bytes it allows 88 characters, which decode to 66 bytes.
    if (out.size() > static_cast<unsigned long long>(maxBytes)) return std::nullopt;
    // Only the canonical text of these bytes is accepted: this rejects a last
    // character with non-zero spare bits.
    if (encodeBase64URL(out) != text) return std::nullopt;
    return out;
}

std::string DuviSignedUpdateEnvelope::verify(std::string_view data, std::string_view domain,
                                             const DuviUpdateSigningKeys::KeyTable& trustedKeys) {
    // Caps the work of the JSON parser on input that is not yet authenticated.
    if (data.size() > maxEnvelopeBytes) throw Error(Error::Kind::invalidEnvelope);

    DuviSignedUpdateEnvelope envelope;
    // A missing key makes at() throw a JSON exception, which the handler turns into
    // invalidEnvelope. The Error thrown inside the block is not a JSON exception and passes the
    // handler unchanged.
    try {
        const auto json = nlohmann::json::parse(data.begin(), data.end());
        if (!json.is_object()) throw Error(Error::Kind::invalidEnvelope);
        const auto& version = json.at("version");
        if (!version.is_number_integer()) throw Error(Error::Kind::invalidEnvelope);
        const auto& keyId = json.at("keyId");
        const auto& payload = json.at("payload");
        const auto& signature = json.at("signature");
        if (!keyId.is_string() || !payload.is_string() || !signature.is_string())
            throw Error(Error::Kind::invalidEnvelope);
        // Read as long long so that a large number is not narrowed to int before the comparison.
        // The envelope's own version field keeps its default of 1.
        if (version.get<long long>() != 1) throw Error(Error::Kind::invalidEnvelope);
        envelope.keyId = keyId.get<std::string>();
        envelope.payload = payload.get<std::string>();
        envelope.signature = signature.get<std::string>();
    } catch (const nlohmann::json::exception&) {
        throw Error(Error::Kind::invalidEnvelope);
    }

    if (!isValidKeyId(envelope.keyId)) throw Error(Error::Kind::invalidEnvelope);

    const auto found = trustedKeys.find(envelope.keyId);
    // A raw Ed25519 public key is 32 bytes; a table entry of another length is treated like a
    // missing one.
    if (found == trustedKeys.end() || found->second.size() != 32) throw Error(Error::Kind::unknownKey);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(found->second.data()), 32),
        &EVP_PKEY_free);
    if (!key) throw Error(Error::Kind::unknownKey);

    // The limit passed here is only an upper bound, so shorter signatures need the separate size
    // test.
    const auto signature = decodeBase64URL(envelope.signature, 64);
    if (!signature || signature->size() != 64) throw Error(Error::Kind::invalidEnvelope);
    auto payload = decodeBase64URL(envelope.payload, static_cast<long long>(maxPayloadBytes));
    if (!payload || payload->empty()) throw Error(Error::Kind::invalidEnvelope);

    // The base64url text is signed as it stands, not the decoded bytes.
    std::string signedText;
    // The extra 2 is for the two newline separators. Field order and separators are part of what
    // was signed, so changing either makes existing signatures fail.
    signedText.reserve(domain.size() + envelope.keyId.size() + envelope.payload.size() + 2);
    signedText.append(domain).append("\n").append(envelope.keyId).append("\n").append(envelope.payload);

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so the digest argument has to be null and the message goes to
    // EVP_DigestVerify in a single call.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw Error(Error::Kind::invalidSignature);
    const int verified =
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature->data()), signature->size(),
                         reinterpret_cast<const unsigned char*>(signedText.data()), signedText.size());
    // OpenSSL returns 0 for a mismatch and may return a negative value for other errors, so a
    // plain truth test would accept failures.
    if (verified != 1) throw Error(Error::Kind::invalidSignature);
    return std::move(*payload);
}

} // namespace duvi

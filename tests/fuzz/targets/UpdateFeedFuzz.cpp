// The signed release feed: the envelope as it arrives (an untrusted key table
// entry of a fixed key), the release record inside it, and the same bytes as
// a payload signed with that key, so the decoding behind a valid signature is
// reached too.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "Updater/DuviAppRelease.h"
#include "Updater/DuviSignedUpdateEnvelope.h"

using namespace duvi;

namespace {

const std::string keyId = "fuzz-feed-key";

/// A fixed Ed25519 key, so runs and artifacts are reproducible.
EVP_PKEY* signingKey() {
    static EVP_PKEY* key = [] {
        unsigned char seed[32];
        for (unsigned i = 0; i < sizeof seed; ++i) seed[i] = static_cast<unsigned char>(i * 7 + 1);
        return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed, sizeof seed);
    }();
    return key;
}

const DuviUpdateSigningKeys::KeyTable& keyTable() {
    static const DuviUpdateSigningKeys::KeyTable table = [] {
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(signingKey(), raw, &length);
        return DuviUpdateSigningKeys::KeyTable{{keyId, std::string(reinterpret_cast<const char*>(raw), length)}};
    }();
    return table;
}

std::string sign(const std::string& text) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, signingKey());
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return std::string(reinterpret_cast<const char*>(signature), length);
}

void decodeRelease(std::string_view json) {
    const auto release = DuviAppRelease::decodeJSON(json);
    if (!release) return;
    // A decoded release encodes to a record that decodes to itself.
    const auto again = DuviAppRelease::decodeJSON(release->encodeJSON());
    if (!again || *again != *release) fuzz::fail("release: a decoded release does not survive encoding");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::text(data, size);
    const std::string& domain = DuviSignedUpdateEnvelope::domain();

    // 1. The bytes as a feed envelope.
    try {
        decodeRelease(DuviSignedUpdateEnvelope::verify(bytes, domain, keyTable()));
    } catch (const DuviSignedUpdateVerificationError&) {
    }
    // 2. The bytes as a release record and as base64url text.
    decodeRelease(bytes);
    (void)DuviSignedUpdateEnvelope::decodeBase64URL(bytes, DuviSignedUpdateEnvelope::maxPayloadBytes);

    // 3. The bytes as the payload of a correctly signed envelope: they come
    //    back unchanged (when small enough to be carried) and then decode.
    if (size > DuviSignedUpdateEnvelope::maxPayloadBytes) return 0;
    DuviSignedUpdateEnvelope envelope;
    envelope.keyId = keyId;
    envelope.payload = DuviSignedUpdateEnvelope::encodeBase64URL(bytes);
    envelope.signature = DuviSignedUpdateEnvelope::encodeBase64URL(sign(domain + "\n" + keyId + "\n" + envelope.payload));
    std::string payload;
    try {
        payload = DuviSignedUpdateEnvelope::verify(envelope.encodeJSON(), domain, keyTable());
    } catch (const DuviSignedUpdateVerificationError&) {
        if (size == 0) return 0; // an empty payload has no canonical text
        fuzz::fail("envelope: a correctly signed payload was refused");
    }
    if (payload != bytes) fuzz::fail("envelope: the verified payload differs from the signed one");
    decodeRelease(payload);
    return 0;
}

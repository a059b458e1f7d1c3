/*
 * Holds the process-wide table of trusted public keys, built from compile-time settings on first
 * use. Readers receive copies made under a mutex, so a table swapped in by a test never changes
 * under a verification in progress. The key id and the signing domain are constants that need no
 * lock.
 */
#include "Updater/DuviUpdateSigningKeys.h"

#include <mutex>
#include <optional>

#include "Updater/DuviSignedUpdateEnvelope.h"
#include "Updater/DuviUpdateSigningKeysTestSeam.h"

#ifndef DUVI_UPDATE_PUBLIC_KEY
#define DUVI_UPDATE_PUBLIC_KEY ""
#endif
#ifndef DUVI_UPDATE_KEY_ID
#define DUVI_UPDATE_KEY_ID ""
#endif
#ifndef DUVI_UPDATE_DOMAIN
#define DUVI_UPDATE_DOMAIN "kestrune-release-v1"
#endif

namespace duvi {

namespace {

std::mutex& tableMutex() {
    static std::mutex mutex;
    return mutex;
}

/// Standard Base64 with padding, the form the build setting uses.
std::optional<std::string> decodeStandardBase64(std::string text) {
    // Same alphabet as base64url after swapping the two special characters.
    while (!text.empty() && text.back() == '=') text.pop_back();
    // Maps "ab+/" to "ab-_"; the padding is already gone, because the base64url form is decoded
    // without it.
    for (char& c : text) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return DuviSignedUpdateEnvelope::decodeBase64URL(text, 64);
}

DuviUpdateSigningKeys::KeyTable buildInitialTable() {
    DuviUpdateSigningKeys::KeyTable table;
    const std::string keyText = DUVI_UPDATE_PUBLIC_KEY;
    const std::string& keyId = DuviUpdateSigningKeys::productionKeyId();
    // 32 bytes take 44 characters in padded Base64: 43 that carry data and one "=".
    if (keyText.size() != 44 || keyId.empty()) return table;
    // The length alone does not prove the size: 44 characters without padding decode to 33 bytes,
    // and with two "=" to 31.
    if (auto key = decodeStandardBase64(keyText); key && key->size() == 32) table.emplace(keyId, *key);
    return table;
}

DuviUpdateSigningKeys::KeyTable& table() {
    // Function-local static: built exactly once even under concurrent first use.
    static DuviUpdateSigningKeys::KeyTable instance = buildInitialTable();
    return instance;
}

} // namespace

const std::string& DuviUpdateSigningKeys::productionKeyId() {
    static const std::string id = DUVI_UPDATE_KEY_ID;
    return id;
}

DuviUpdateSigningKeys::KeyTable DuviUpdateSigningKeys::trusted() {
    // Taken before the lock, as the static's own initialisation guards the building; the mutex
    // guards later changes.
    auto& current = table();
    std::lock_guard lock(tableMutex());
    // The copy is complete before the lock is released.
    return current;
}

DuviUpdateSigningKeys::KeyTable DuviUpdateSigningKeys::activeTrusted() { return trusted(); }

DuviUpdateSigningKeys::KeyTable DuviUpdateSigningKeys::replaceTrustedForTesting(KeyTable replacement) {
    auto& current = table();
    std::lock_guard lock(tableMutex());
    // After the swap the parameter holds the old table, which the caller can pass back later to
    // restore it.
    std::swap(current, replacement);
    return replacement;
}

const std::string& duviUpdateSigningDomain() {
    static const std::string domain = DUVI_UPDATE_DOMAIN;
    return domain;
}

} // namespace duvi

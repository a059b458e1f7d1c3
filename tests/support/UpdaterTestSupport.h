#pragma once
// Helpers for the updater suites: a throwaway Ed25519 key pair made at run
// time, installed as the only trusted key while the object lives, and a
// loopback transport that serves fixed answers by URL.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <openssl/evp.h>

#include "Updater/DuviAppRelease.h"
#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviSignedUpdateEnvelope.h"
#include "Updater/DuviUpdateHTTPTransport.h"
#include "Updater/DuviUpdateSigningKeysTestSeam.h"

namespace duvi::test {

/// The DuviAppUpdateError `body` throws, or nothing when it returns.
template <typename F>
std::optional<DuviAppUpdateError> updateFailure(F&& body) {
    try {
        body();
        return std::nullopt;
    } catch (const DuviAppUpdateError& error) {
        return error;
    }
}

/// The case of the DuviAppUpdateError `body` throws, or nothing.
template <typename F>
std::optional<DuviAppUpdateError::Kind> updateFailureKind(F&& body) {
    const auto failure = updateFailure(std::forward<F>(body));
    return failure ? std::optional(failure->kind()) : std::nullopt;
}

class FeedSigner {
public:
    explicit FeedSigner(std::string keyId = "test-feed-key-01") : keyId_(std::move(keyId)) {
        key_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        publicKey_.assign(reinterpret_cast<const char*>(raw), length);
    }

    const std::string& keyId() const { return keyId_; }
    const std::string& publicKey() const { return publicKey_; }
    DuviUpdateSigningKeys::KeyTable table() const { return {{keyId_, publicKey_}}; }

    /// The 64-byte signature of `text`.
    std::string sign(const std::string& text) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                       text.size());
        return std::string(reinterpret_cast<const char*>(signature), length);
    }

    /// An envelope for `payload`, signed under `domain` and this key id.
    DuviSignedUpdateEnvelope envelope(const std::string& payload,
                                      const std::string& domain = DuviSignedUpdateEnvelope::domain()) const {
        DuviSignedUpdateEnvelope envelope;
        envelope.keyId = keyId_;
        envelope.payload = DuviSignedUpdateEnvelope::encodeBase64URL(payload);
        envelope.signature =
            DuviSignedUpdateEnvelope::encodeBase64URL(sign(domain + "\n" + keyId_ + "\n" + envelope.payload));
        return envelope;
    }

    std::string feed(const DuviAppRelease& release) const { return envelope(release.encodeJSON()).encodeJSON(); }

private:
    std::string keyId_;
    std::string publicKey_;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

/// Makes `signer` the only trusted key for the object's lifetime.
class ScopedTrustedKeys {
public:
    explicit ScopedTrustedKeys(const DuviUpdateSigningKeys::KeyTable& table)
        : previous_(DuviUpdateSigningKeys::replaceTrustedForTesting(table)) {}
    ~ScopedTrustedKeys() { DuviUpdateSigningKeys::replaceTrustedForTesting(previous_); }

private:
    DuviUpdateSigningKeys::KeyTable previous_;
};

/// A release valid around `now`.
inline DuviAppRelease sampleRelease(std::int64_t now, std::string version = "1.3.0", std::int64_t sequence = 7,
                                    std::string url = "https://updates.example.com/duvi-1.3.0.zip") {
    DuviAppRelease release;
    release.version = std::move(version);
    release.url = std::move(url);
    release.sha256 = std::string(64, 'a');
    release.sequence = sequence;
    release.issuedAt = now - 60;
    release.expiresAt = now + 86400;
    return release;
}

/// Serves fixed answers by URL from the pool's threads; with the gate closed
/// a request waits until it opens.
class ServingTransport final : public DuviUpdateHTTPTransport {
public:
    DuviUpdateHTTPResponse send(const DuviUpdateHTTPRequest& request, long long, std::stop_token) override {
        std::unique_lock lock(mutex_);
        ++requests_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return gateOpen_; });
        const auto found = responses_.find(request.url);
        return found == responses_.end() ? DuviUpdateHTTPResponse{404, ""} : found->second;
    }
    void serve(const std::string& url, std::string body) {
        std::lock_guard guard(mutex_);
        responses_[url] = {200, std::move(body)};
    }
    void setGate(bool open) {
        {
            std::lock_guard guard(mutex_);
            gateOpen_ = open;
        }
        changed_.notify_all();
    }
    int requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, DuviUpdateHTTPResponse> responses_;
    bool gateOpen_ = true;
    int requests_ = 0;
};

} // namespace duvi::test

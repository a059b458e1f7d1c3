/*
 * Checks the way of a signed update feed from its text encoding to the decision on a release. A
 * test signer produces envelopes, which are verified against a key table; release records are then
 * decoded, validated against a given time and compared with the state kept on disk. Most checks
 * are tables in which a row changes one thing and names the expected error kind, with nullopt for
 * success. State files live in temporary folders, and injected keys are trusted only within a
 * scope.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Platform/AtomicFile.h"
#include "TestSupport.h"
#include "Updater/DuviAppUpdateClient.h"
#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviSignedUpdateEnvelope.h"
#include "Updater/DuviSignedUpdateState.h"
#include "UpdaterTestSupport.h"

using namespace duvi;
using VerificationKind = DuviSignedUpdateVerificationError::Kind;
using UpdateKind = DuviAppUpdateError::Kind;

namespace {

// Turns the outcome of verify into a value that tables can compare. Only verification errors are
// caught; another exception type escapes and fails the test. The payload is dropped, so tests that
// need it call verify themselves.
std::optional<VerificationKind> verificationFailure(const std::string& data, const DuviUpdateSigningKeys::KeyTable& keys,
                                                    const std::string& domain = DuviSignedUpdateEnvelope::domain()) {
    try {
        DuviSignedUpdateEnvelope::verify(data, domain, keys);
        return std::nullopt;
    } catch (const DuviSignedUpdateVerificationError& error) {
        return error.kind();
    }
}

/// Replaces the last base64url character by the one differing only in the
/// spare bits (for a 64-byte value the last character carries 4 spare bits).
std::string withSpareBitsSet(std::string text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    // The alphabet is in base64url order, so the index found is the character's 6-bit value. The
    // text must not be empty and must end in a character of the alphabet.
    const auto value = alphabet.find(text.back());
    // 64 bytes are 512 bits, but 86 characters hold 516, so the last 4 bits are padding and zero
    // in canonical text. A final 'w' is 48 (110000) and becomes 'x', 49 (110001). A lenient
    // decoder would return the same 64 bytes for both.
    text.back() = alphabet[value | 1];
    return text;
}

} // namespace

TEST(Base64URL, EncodesCanonicallyAndRejectsEveryOtherSpelling) {
    // The explicit lengths keep the zero bytes, where a plain literal would end at the first one.
    // The sizes 1, 2, 3 and 5 cover full groups of three as well as remainders of one and two
    // bytes.
    for (const std::string& bytes : {std::string("\x00", 1), std::string("\xfb\xff"), std::string("abc"),
                                    std::string("\xff\xfe\xfd\xfc\x00", 5)}) {
        const auto text = DuviSignedUpdateEnvelope::encodeBase64URL(bytes);
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        EXPECT_EQ(DuviSignedUpdateEnvelope::decodeBase64URL(text, 64), bytes) << text;
    }
    // The bits of FB FF split into 111110, 111111 and 1111 padded with 00, that is 62, 63 and 60,
    // which gives '-', '_' and '8'. The first two are the characters in which base64url differs
    // from plain base64.
    EXPECT_EQ(DuviSignedUpdateEnvelope::encodeBase64URL("\xfb\xff"), "-_8");

    // "QQ" is the canonical text for the single byte 'A', so its first two rows fail only through
    // the limit. "QR" would give the same byte with a spare bit set. One character holds 6 bits,
    // less than a byte, and "QUJD" is three bytes against a limit of two. Empty text is refused as
    // well, and failure is reported as an empty optional.
    const struct {
        const char* text;
        long long maxBytes;
    } rejected[] = {
        {"QQ", 0},    {"QQ", -1},   {"", 64},       {"QQ==", 64},  {"QR", 64}, // spare bits set
        {"Q", 64},    {"QUJD", 2},  {"QU JD", 64},  {"QU+D", 64},  {"QU/D", 64},
    };
    for (const auto& c : rejected)
        EXPECT_FALSE(DuviSignedUpdateEnvelope::decodeBase64URL(c.text, c.maxBytes)) << c.text << " " << c.maxBytes;
    // The length bound: 88 characters for 64 bytes.
    EXPECT_FALSE(DuviSignedUpdateEnvelope::decodeBase64URL(std::string(89, 'A'), 64));
}

TEST(SignedUpdateEnvelope, VerifiesAndReturnsThePayload) {
    test::FeedSigner signer;
    auto envelope = signer.envelope("{\"hello\":1}");
    // The result is the decoded payload, not the base64url text that the envelope carries.
    EXPECT_EQ(DuviSignedUpdateEnvelope::verify(envelope.encodeJSON(), DuviSignedUpdateEnvelope::domain(), signer.table()),
              "{\"hello\":1}");

    // Unknown extra keys are ignored.
    std::string withExtra = envelope.encodeJSON();
    // Position 1 lies just after the opening brace, so the new member comes first and its trailing
    // comma keeps the JSON valid. That verification still succeeds shows that the signature does
    // not cover the JSON text as a whole.
    withExtra.insert(1, "\"comment\":\"x\",");
    EXPECT_EQ(verificationFailure(withExtra, signer.table()), std::nullopt);
}

TEST(SignedUpdateEnvelope, SizeLimitIsCheckedBeforeParsing) {
    test::FeedSigner signer;
    const std::string json = signer.envelope("payload").encodeJSON();
    // Trailing blanks are legal JSON whitespace, so the padding changes the size and nothing else.
    // One more blank is then enough for a refusal.
    const std::string exact = json + std::string(DuviSignedUpdateEnvelope::maxEnvelopeBytes - json.size(), ' ');
    // The number is written out so that a change to the constant shows up here.
    ASSERT_EQ(exact.size(), 131072u);
    EXPECT_EQ(verificationFailure(exact, signer.table()), std::nullopt);
    EXPECT_EQ(verificationFailure(exact + " ", signer.table()), VerificationKind::invalidEnvelope);
}

TEST(SignedUpdateEnvelope, RefusesMalformedUnknownAndForgedEnvelopes) {
    test::FeedSigner signer;
    const auto good = signer.envelope("payload");
    const auto keys = signer.table();

    // The change is made after signing, so the signature still belongs to the original payload.
    const auto mutated = [&](auto change) {
        auto copy = good;
        change(copy);
        return copy.encodeJSON();
    };
    // Makes a new signer for the given id and returns its envelope with a table that trusts it.
    // Each call creates a different key, as the "other signer" row relies on: same id, but the
    // signature does not match. Rows that take first and second from two calls therefore pair
    // different keys, and they still expect invalidEnvelope because the form of the id is judged
    // before the signature.
    const auto signedUnder = [&](const std::string& keyId) {
        test::FeedSigner other(keyId);
        return std::make_pair(other.envelope("payload").encodeJSON(), other.table());
    };

    // The expected kinds follow the stages of the check. A fault in form gives invalidEnvelope, a
    // well-formed id without a usable key gives unknownKey, and only then can a mismatch give
    // invalidSignature. A trusted key that is not 32 bytes long counts as unknown, as the 31-byte
    // and 33-byte rows show.
    const struct {
        const char* name;
        std::string data;
        DuviUpdateSigningKeys::KeyTable keys;
        VerificationKind expected;
    } cases[] = {
        {"not JSON", "{", keys, VerificationKind::invalidEnvelope},
        {"missing signature", "{\"version\":1,\"keyId\":\"k\",\"payload\":\"QQ\"}", keys, VerificationKind::invalidEnvelope},
        {"version 2", mutated([](auto& e) { e.version = 2; }), keys, VerificationKind::invalidEnvelope},
        {"padded signature", mutated([](auto& e) { e.signature += "=="; }), keys, VerificationKind::invalidEnvelope},
        {"spare bits", mutated([](auto& e) { e.signature = withSpareBitsSet(e.signature); }), keys,
         VerificationKind::invalidEnvelope},
        {"63-byte signature",
         mutated([](auto& e) {
             // Cutting the decoded bytes and encoding them again keeps the text canonical, so the
             // length is the only thing wrong with it.
             e.signature = DuviSignedUpdateEnvelope::encodeBase64URL(
                 DuviSignedUpdateEnvelope::decodeBase64URL(e.signature, 64)->substr(0, 63));
         }),
         keys, VerificationKind::invalidEnvelope},
        {"padded payload", mutated([](auto& e) { e.payload += "="; }), keys, VerificationKind::invalidEnvelope},
        {"empty key id", mutated([](auto& e) { e.keyId = ""; }), {{"", signer.publicKey()}},
         VerificationKind::invalidEnvelope},
        {"key id with blank", signedUnder("a b").first, signedUnder("a b").second, VerificationKind::invalidEnvelope},
        {"key id with plus", signedUnder("a+b").first, signedUnder("a+b").second, VerificationKind::invalidEnvelope},
        {"key id of 129 bytes", signedUnder(std::string(129, 'k')).first, signedUnder(std::string(129, 'k')).second,
         VerificationKind::invalidEnvelope},
        {"key id not trusted", good.encodeJSON(), {{"other", signer.publicKey()}}, VerificationKind::unknownKey},
        {"31-byte key", good.encodeJSON(), {{signer.keyId(), signer.publicKey().substr(0, 31)}},
         VerificationKind::unknownKey},
        {"33-byte key", good.encodeJSON(), {{signer.keyId(), signer.publicKey() + "x"}}, VerificationKind::unknownKey},
        {"other payload",
         mutated([](auto& e) { e.payload = DuviSignedUpdateEnvelope::encodeBase64URL("other"); }), keys,
         VerificationKind::invalidSignature},
        {"other signer", signedUnder(signer.keyId()).first, keys, VerificationKind::invalidSignature},
    };
    for (const auto& c : cases) EXPECT_EQ(verificationFailure(c.data, c.keys), c.expected) << c.name;

    // A key id of 128 bytes is well formed.
    auto [longData, longKeys] = signedUnder(std::string(128, 'k'));
    // Data and table come from a single signedUnder call here, because success needs the key that
    // made the signature.
    EXPECT_EQ(verificationFailure(longData, longKeys), std::nullopt);
    // The domain label is part of what is signed.
    EXPECT_EQ(verificationFailure(good.encodeJSON(), keys, "other-release-v1"), VerificationKind::invalidSignature);
}

TEST(DuviAppUpdate, ComparesDottedVersionsNumerically) {
    // The result describes a relative to b. Missing components count as 0, empty ones are skipped,
    // and surrounding whitespace is ignored. A component that is not wholly an integer counts as
    // 0, so "1.2.3-beta" compares as 1.2.0 and is below 1.2.1. The 20-digit number does not fit in
    // 64 bits and also ends up equal to 0. Signs are read, which puts "-1" below "0".
    const struct {
        const char* a;
        const char* b;
        ComparisonResult expected;
    } cases[] = {
        {"1.2.3", "1.2.3.0", ComparisonResult::same},     {"1.2.10", "1.2.9", ComparisonResult::descending},
        {" 2.0\n", "2.0", ComparisonResult::same},        {"1.2.3-beta", "1.2.1", ComparisonResult::ascending},
        {"r2.0", "0.0", ComparisonResult::same},          {"1..2", "1.2", ComparisonResult::same},
        {"1.9", "1.10", ComparisonResult::ascending},     {"+2", "2", ComparisonResult::same},
        {"-1", "0", ComparisonResult::ascending},         {"99999999999999999999", "0", ComparisonResult::same},
    };
    for (const auto& c : cases) EXPECT_EQ(DuviAppUpdate::compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;

    const auto release = test::sampleRelease(1000, "1.3");
    // 1.3 is newer than 1.2.0 and so is offered, while it equals 1.3.0 and gives upToDate in the
    // next check.
    EXPECT_EQ(DuviAppUpdate::evaluate("1.2.0", 3, release).kind, DuviAppUpdateDecision::Kind::available);
    EXPECT_EQ(DuviAppUpdate::evaluate("1.3.0", std::nullopt, release).kind, DuviAppUpdateDecision::Kind::upToDate);
    EXPECT_EQ(DuviAppUpdate::currentAppVersion(), "1.2.0");
}

TEST(DuviAppRelease, DecodesTheFeedRecord) {
    auto release = test::sampleRelease(1000);
    release.notes = "Fixes";
    EXPECT_EQ(DuviAppRelease::decodeJSON(release.encodeJSON()), release);
    release.notes.reset();
    // Absent notes leave the key out instead of writing null, and a record without the key decodes
    // to absent notes again.
    EXPECT_EQ(release.encodeJSON().find("notes"), std::string::npos);
    EXPECT_EQ(DuviAppRelease::decodeJSON(release.encodeJSON()), release);

    // A fractional sequence is refused, not truncated to 1, and the next line shows that a missing
    // one does not default to 0. Both give an empty optional and no exception.
    EXPECT_FALSE(DuviAppRelease::decodeJSON(R"({"version":"1","url":"https://a","sha256":"x","sequence":1.5,"issuedAt":1,"expiresAt":2})"));
    EXPECT_FALSE(DuviAppRelease::decodeJSON(R"({"version":"1","url":"https://a","sha256":"x","issuedAt":1,"expiresAt":2})"));
}

TEST(ReleaseValidation, AppliesWindowSkewExpiryAndFieldRules) {
    // validate takes the time as an argument, so the limits can be tested to the second without
    // depending on the clock.
    const std::int64_t now = 1'800'000'000;
    const auto base = test::sampleRelease(now);
    const auto with = [&](auto change) {
        auto copy = base;
        change(copy);
        return copy;
    };
    // The limits are inclusive for the window and the skew: 7776000 seconds (90 times 86400) and
    // 300 seconds ahead pass, one second more fails. Expiry is strict, so a record that expires
    // exactly now has expired. The window rows set issuedAt to 10 seconds ago, which keeps expiry
    // far away and leaves the length as the only cause. Letter case does not matter for the digest
    // or the URL scheme. A window of zero length is a bad feed, as the last row shows.
    const struct {
        const char* name;
        DuviAppRelease release;
        std::optional<UpdateKind> expected;
    } cases[] = {
        {"valid", base, std::nullopt},
        {"window of 90 days", with([&](auto& r) { r.issuedAt = now - 10; r.expiresAt = r.issuedAt + 7776000; }), std::nullopt},
        {"window one second longer", with([&](auto& r) { r.issuedAt = now - 10; r.expiresAt = r.issuedAt + 7776001; }), UpdateKind::badFeed},
        {"issued 300 s ahead", with([&](auto& r) { r.issuedAt = now + 300; }), std::nullopt},
        {"issued 301 s ahead", with([&](auto& r) { r.issuedAt = now + 301; }), UpdateKind::badFeed},
        {"expires now", with([&](auto& r) { r.expiresAt = now; }), UpdateKind::expiredFeed},
        {"upper-case digest", with([](auto& r) { r.sha256 = std::string(64, 'F'); }), std::nullopt},
        {"digest of 63", with([](auto& r) { r.sha256 = std::string(63, 'a'); }), UpdateKind::badFeed},
        {"digest of 65", with([](auto& r) { r.sha256 = std::string(65, 'a'); }), UpdateKind::badFeed},
        {"digest with g", with([](auto& r) { r.sha256 = std::string(63, 'a') + "g"; }), UpdateKind::badFeed},
        {"HTTPS in capitals", with([](auto& r) { r.url = "HTTPS://updates.example.com/a.zip"; }), std::nullopt},
        {"http", with([](auto& r) { r.url = "http://updates.example.com/a.zip"; }), UpdateKind::badFeed},
        {"no host", with([](auto& r) { r.url = "https:///a.zip"; }), UpdateKind::badFeed},
        {"empty version", with([](auto& r) { r.version = ""; }), UpdateKind::badFeed},
        {"sequence 0", with([](auto& r) { r.sequence = 0; }), UpdateKind::badFeed},
        {"issued after expiry", with([&](auto& r) { r.expiresAt = r.issuedAt; }), UpdateKind::badFeed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::updateFailureKind([&] { DuviAppUpdateClient::validate(c.release, now); }), c.expected) << c.name;
}

TEST(AntiRollback, AcceptsRecordsAndRefusesOlderReleases) {
    test::TempDir dir;
    const std::string path = dir / "Kestrune/duvi-app-update-state.json";
    const std::string stored = R"({"installedAppSequence":0,"lastAppSequence":5,"lastAppVersion":"2.0"})";

    // Version and sequence are checked separately, and neither may go back. Against the stored 5
    // and "2.0", a release with 6 and "1.9" fails by version and one with 4 and "2.1" by sequence.
    // Being equal is allowed, so the same sequence with a newer version is accepted and recorded.
    const struct {
        const char* name;
        std::int64_t sequence;
        const char* version;
        std::optional<UpdateKind> expected;
        std::optional<std::string> fileAfter; // absent: unchanged
    } cases[] = {
        {"same release", 5, "2.0", std::nullopt, std::nullopt},
        {"newer sequence, older version", 6, "1.9", UpdateKind::rollbackDetected, std::nullopt},
        {"older sequence", 4, "2.1", UpdateKind::rollbackDetected, std::nullopt},
        {"same sequence, newer version", 5, "2.1", std::nullopt,
         R"({"installedAppSequence":0,"lastAppSequence":5,"lastAppVersion":"2.1"})"},
        {"newer sequence", 6, "2.0", std::nullopt,
         R"({"installedAppSequence":0,"lastAppSequence":6,"lastAppVersion":"2.0"})"},
    };
    for (const auto& c : cases) {
        // Accepted rows rewrite the file, so each row starts again from the same stored state.
        AtomicFile::write(path, stored, {0600, true});
        auto release = test::sampleRelease(1000, c.version, c.sequence);
        EXPECT_EQ(test::updateFailureKind([&] { DuviAppUpdateClient::enforceAntiRollback(release, "1.0", path); }), c.expected)
            << c.name;
        // The comparison is byte for byte. It covers key order and spacing in an accepted row, and
        // shows that a refusal leaves the file as it was.
        EXPECT_EQ(AtomicFile::readAll(path), c.fileAfter.value_or(stored)) << c.name;
    }

    // The last row left sequence 6 and version "2.0" in the file, so this offers exactly what was
    // just recorded. Checking the same release repeatedly must not count as a rollback.
    const auto failure = test::updateFailureKind([&] {
        DuviAppUpdateClient::enforceAntiRollback(test::sampleRelease(1000, "2.0", 6), "1.0", path);
    });
    ASSERT_EQ(failure, std::nullopt);
    // The running version is a floor even without any state file.
    EXPECT_EQ(test::updateFailureKind([&] {
                  DuviAppUpdateClient::enforceAntiRollback(test::sampleRelease(1000, "1.1.9", 9), "1.2", std::nullopt);
              }),
              UpdateKind::rollbackDetected);
    // "1.2" and "1.2.0" compare as the same version, so the running version itself passes the
    // floor.
    EXPECT_EQ(test::updateFailureKind([&] {
                  DuviAppUpdateClient::enforceAntiRollback(test::sampleRelease(1000, "1.2", 9), "1.2.0", std::nullopt);
              }),
              std::nullopt);
}

TEST(AntiRollback, FirstCheckCreatesAPrivateCompactFile) {
    test::TempDir dir;
    dir.makeDir("Kestrune");
    const std::string path = dir / "Kestrune/state.json";
    // A missing file is a first check and not damage. The accepted release becomes the baseline,
    // while installedAppSequence starts at 0.
    DuviAppUpdateClient::enforceAntiRollback(test::sampleRelease(1000, "1.3", 7), "1.2", path);
    EXPECT_EQ(AtomicFile::readAll(path), R"({"installedAppSequence":0,"lastAppSequence":7,"lastAppVersion":"1.3"})");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask removes the file type bits but keeps the special bits, so the mode must be exactly
    // read and write for the owner.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(AntiRollback, DamagedStateFailsEveryCheck) {
    test::TempDir dir;
    const std::string path = dir / "state.json";
    // The texts stand for a negative number, unreadable JSON and a missing lastAppSequence. The
    // offered release is newer than the running version, so the badFeed can only come from the
    // state file.
    for (const char* text : {R"({"lastAppSequence":-1})", "not json", R"({"lastAppVersion":"1"})"}) {
        AtomicFile::write(path, text);
        EXPECT_EQ(test::updateFailureKind([&] {
                      DuviAppUpdateClient::enforceAntiRollback(test::sampleRelease(1000, "3.0", 9), "1.0", path);
                  }),
                  UpdateKind::badFeed)
            << text;
        // The damaged file is left in place. Replacing it would turn the next check into a first
        // check and lose the rollback protection.
        EXPECT_EQ(AtomicFile::readAll(path), text);
    }
}

TEST(SignedUpdateStateStore, LoadsWhatItSavesAndReportsNegativeNumbers) {
    test::TempDir dir;
    const DuviSignedUpdateStateStore store(dir / "a/b/state.json");
    // A missing file gives nullopt, whereas damaged content throws, so callers can tell the two
    // apart.
    EXPECT_EQ(store.load(), std::nullopt);
    const DuviSignedUpdateState state{9, "2.0", 4};
    // The test does not create the folders a and b, so save has to make them.
    store.save(state);
    EXPECT_EQ(store.load(), state);

    AtomicFile::write(store.url, R"({"lastAppSequence":3})");
    // Only lastAppSequence is needed; the version becomes absent and the installed sequence 0.
    EXPECT_EQ(store.load(), (DuviSignedUpdateState{3, std::nullopt, 0}));

    // JSON of the right shape with a negative number raises a verification error, while the array
    // further down raises a decoding error. Code that calls load directly has to handle both
    // types.
    AtomicFile::write(store.url, R"({"lastAppSequence":-1,"installedAppSequence":0})");
    try {
        store.load();
        ADD_FAILURE() << "negative sequence loaded";
    } catch (const DuviSignedUpdateVerificationError& error) {
        EXPECT_EQ(error.kind(), VerificationKind::invalidEnvelope);
    }
    AtomicFile::write(store.url, "[]");
    EXPECT_THROW(store.load(), DuviSignedUpdateStateDecodingError);

    // The default path follows the data folder in force at the time of the call, so it is asked
    // for while the isolated home exists.
    test::IsolatedHome home;
    EXPECT_EQ(DuviSignedUpdateStateStore::defaultURL(), home.dataHome() + "/Kestrune/duvi-app-update-state.json");
}

TEST(DuviAppUpdateError, DescribesEveryCase) {
    // The HTTP rows show three forms: 401 has a fixed text that ignores the server's message,
    // another status repeats the message, and an empty message gives a general sentence.
    const struct {
        DuviAppUpdateError error;
        const char* text;
    } cases[] = {
        {DuviAppUpdateError::invalidArchive("bad"), "The downloaded update archive is invalid: bad"},
        {DuviAppUpdateError::installFailed("no"), "Failed to install the update: no"},
        {DuviAppUpdateError::keychainError(-1), "Keychain operation failed (OSStatus -1)."},
        {DuviAppUpdateError::http(401, "x"),
         "Update server rejected authorization (HTTP 401). Check your staging updater token."},
        {DuviAppUpdateError::http(404, "not found"), "HTTP 404: not found"},
        {DuviAppUpdateError::http(500, ""), "Update request failed (HTTP 500)."},
        {DuviAppUpdateError::badFeed(), "The update feed is invalid or failed signature verification."},
        {DuviAppUpdateError::unconfiguredKeys(), "Update signing keys are not configured in this build."},
        {DuviAppUpdateError::expiredFeed(), "The update feed has expired."},
        {DuviAppUpdateError::rollbackDetected(),
         "The update feed was rejected because a newer release or sequence was already seen."},
        {DuviAppUpdateError::checksumMismatch(), "The downloaded update failed SHA-256 checksum verification."},
        {DuviAppUpdateError::invalidDownloadURL(), "The update download URL is invalid or not HTTPS."},
        {DuviAppUpdateError::responseTooLarge(), "The update server response exceeded the maximum allowed size."},
        {DuviAppUpdateError::invalidToken(),
         "The staging updater token is empty or contains invalid line-break characters."},
    };
    // what() returns a C string, so the text is compared and not the pointers.
    for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.text);
}

TEST(DuviUpdateSigningKeys, BuildWithoutAKeyTrustsNothing) {
    // The test build sets no production key, so only an injected table exists.
    EXPECT_TRUE(DuviUpdateSigningKeys::productionKeyId().empty());
    test::FeedSigner signer;
    {
        // The injected table is trusted until the closing brace. The check after it shows that the
        // destructor puts the empty table back, so later tests do not inherit this key.
        test::ScopedTrustedKeys scoped(signer.table());
        EXPECT_EQ(DuviUpdateSigningKeys::activeTrusted(), signer.table());
    }
    EXPECT_TRUE(DuviUpdateSigningKeys::activeTrusted().empty());
}

/*
 * Exercises the update client from feed check to archive download, mostly against an in-memory
 * transport and at the end against a local TLS server. A check fetches a signed feed, verifies it,
 * compares it with the running version and the recorded state, and returns the release that a
 * download then uses. The download goes straight to the archive or first asks for a presigned
 * address, and the bytes must match the release's SHA-256. Requests, size caps and errors are
 * compared exactly, so a refusal has to come at the right stage as well as happen.
 */
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include <openssl/evp.h>

#include "Platform/AtomicFile.h"
#include "TLSTestServer.h"
#include "TestSupport.h"
#include "Updater/DuviAppUpdateClient.h"
#include "Updater/DuviAppUpdateError.h"
#include "Updater/KestrunePublicURLs.h"
#include "UpdaterTestSupport.h"

using namespace duvi;
using Kind = DuviAppUpdateError::Kind;

namespace {

// Fixed time for signed releases and client clocks, so expiry results do not depend on the day the
// tests run.
constexpr std::int64_t kNow = 1'800'000'000;

/// Answers by URL from a table and records every request it was given.
class FakeTransport : public DuviUpdateHTTPTransport {
public:
    // Keyed by the exact URL text. A client that changed the case of a host or dropped a trailing
    // slash would miss its entry and get the 404 instead.
    std::map<std::string, DuviUpdateHTTPResponse> responses;
    std::vector<DuviUpdateHTTPRequest> sent;
    // Runs parallel to `sent`: the cap at index i belongs to the request at index i.
    std::vector<long long> caps;
    std::optional<std::string> failWith; ///< a network failure for every request

    // Records the request before any failure is raised, so a test can tell a request that failed
    // from one that was never made. A body exactly as long as the cap passes; one byte more
    // throws, as with 131073 bytes against the feed cap of 131072.
    DuviUpdateHTTPResponse send(const DuviUpdateHTTPRequest& request, long long maxBytes, std::stop_token) override {
        sent.push_back(request);
        caps.push_back(maxBytes);
        if (failWith) throw DuviUpdateTransportError(DuviUpdateTransportError::Kind::network, *failWith);
        const auto found = responses.find(request.url);
        if (found == responses.end()) return {404, ""};
        if (static_cast<long long>(found->second.data.size()) > maxBytes) throw DuviAppUpdateError::responseTooLarge();
        return found->second;
    }
};

// Returns 64 lowercase hex digits, high half of each byte first: 0x3c gives 60 >> 4 = 3 and 60 &
// 15 = 12, hence "3c".
std::string sha256Hex(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    for (unsigned char b : digest) {
        static const char hex[] = "0123456789abcdef";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Signer and transport are shared by the clients made from one fixture, so requests pile up in
// `sent` across them. Tests that count requests or expect none start with a fresh fixture for each
// case.
struct ClientFixture {
    test::FeedSigner signer;
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    test::TempDir dir;
    std::string feedURL = "https://updates.example.com/app/duvi-latest.json";

    // Makes a new client on each call. Two calls have only the transport, the signer's keys and
    // the optional state file in common, so whatever a later check remembers about an earlier
    // release must have come from that file.
    DuviAppUpdateClient client(std::optional<std::string> stateURL = std::nullopt,
                               std::optional<std::string> currentVersion = "1.2.0") const {
        // The clock runs 0.9 s past `kNow`, so a feed whose `expiresAt` equals `kNow` has already
        // expired, though the whole second is the same.
        return DuviAppUpdateClient(transport, signer.table(), std::move(stateURL), std::move(currentVersion),
                                   DuviAppUpdateClient::defaultMaxArchiveBytes, [] { return kNow + 0.9; });
    }
    // Files the signed feed under the current `feedURL` and replaces what was there, so a test can
    // publish a second release by calling it again.
    void serveFeed(const DuviAppRelease& release) { transport->responses[feedURL] = {200, signer.feed(release)}; }
};

} // namespace

TEST(UpdateClientCheck, AcceptsAVerifiedFeedAndRecordsIt) {
    ClientFixture f;
    const auto release = test::sampleRelease(kNow, "1.3.0", 7);
    f.serveFeed(release);
    // The test does not create the Kestrune directory, so recording the release has to work when
    // the parent of the state file is missing.
    const std::string state = f.dir / "Kestrune/state.json";

    EXPECT_EQ(f.client(state).check(f.feedURL, std::nullopt), release);
    ASSERT_EQ(f.transport->sent.size(), 1u);
    EXPECT_EQ(f.transport->sent[0].header("Accept"), "application/json");
    EXPECT_EQ(f.transport->sent[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(f.transport->sent[0].timeoutSeconds, 15);
    EXPECT_EQ(f.transport->caps[0], 131072);
    EXPECT_EQ(AtomicFile::readAll(state), R"({"installedAppSequence":0,"lastAppSequence":7,"lastAppVersion":"1.3.0"})");

    // The same release again is accepted; an older one is then refused.
    EXPECT_EQ(f.client(state).check(f.feedURL, std::nullopt), release);
    // Version 1.2.5 is newer than the running 1.2.0 and its sequence 8 is above the recorded 7,
    // but its version is below the recorded 1.3.0. Only the state file can cause this refusal, and
    // a higher sequence must not make up for a lower version.
    f.serveFeed(test::sampleRelease(kNow, "1.2.5", 8));
    EXPECT_EQ(test::updateFailure([&] { f.client(state).check(f.feedURL, std::nullopt); })->what(),
              std::string("The update feed was rejected because a newer release or sequence was already seen."));
}

TEST(UpdateClientCheck, MapsEveryFailureToTheUpdateError) {
    // `requestSent` separates input refused up front (an http feed URL, a token with a line feed)
    // from failures found in the answer. The row signed by another key reuses the trusted key's
    // id, so a matching id alone must not get a feed accepted.
    const struct {
        const char* name;
        std::function<void(ClientFixture&)> arrange;
        std::optional<std::string> token;
        DuviAppUpdateError expected;
        bool requestSent;
    } cases[] = {
        {"403", [](auto& f) { f.transport->responses[f.feedURL] = {403, "no"}; }, "tok", DuviAppUpdateError::http(403, "forbidden"), true},
        {"304", [](auto& f) { f.transport->responses[f.feedURL] = {304, ""}; }, std::nullopt, DuviAppUpdateError::http(304, "not modified"), true},
        {"network", [](auto& f) { f.transport->failWith = "Could not connect to server"; }, std::nullopt,
         DuviAppUpdateError::http(0, "Could not connect to server"), true},
        {"oversized feed", [](auto& f) { f.transport->responses[f.feedURL] = {200, std::string(131073, ' ')}; }, std::nullopt,
         DuviAppUpdateError::responseTooLarge(), true},
        {"not an envelope", [](auto& f) { f.transport->responses[f.feedURL] = {200, "hello"}; }, std::nullopt,
         DuviAppUpdateError::badFeed(), true},
        {"payload not a release",
         [](auto& f) { f.transport->responses[f.feedURL] = {200, f.signer.envelope("{\"a\":1}").encodeJSON()}; },
         std::nullopt, DuviAppUpdateError::badFeed(), true},
        {"signed by another key",
         [](auto& f) { f.transport->responses[f.feedURL] = {200, test::FeedSigner(f.signer.keyId()).feed(test::sampleRelease(kNow))}; },
         std::nullopt, DuviAppUpdateError::badFeed(), true},
        {"expired", [](auto& f) { auto r = test::sampleRelease(kNow); r.expiresAt = kNow; f.serveFeed(r); }, std::nullopt,
         DuviAppUpdateError::expiredFeed(), true},
        {"older than running", [](auto& f) { f.serveFeed(test::sampleRelease(kNow, "1.1.9")); }, std::nullopt,
         DuviAppUpdateError::rollbackDetected(), true},
        {"http feed URL", [](auto& f) { f.feedURL = "http://updates.example.com/feed"; }, std::nullopt,
         DuviAppUpdateError::badFeed(), false},
        {"token with line feed", [](auto& f) { f.serveFeed(test::sampleRelease(kNow)); }, "secret\n",
         DuviAppUpdateError::invalidToken(), false},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        c.arrange(f);
        // Runs without a state file, so the rollback row is judged against the running version
        // alone: 1.1.9 is below 1.2.0.
        const auto failure = test::updateFailure([&] { f.client().check(f.feedURL, c.token); });
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(*failure, c.expected) << c.name << ": " << failure->what();
        EXPECT_EQ(!f.transport->sent.empty(), c.requestSent) << c.name;
    }
    EXPECT_STREQ(DuviAppUpdateError::http(403, "forbidden").what(),
                 "Update server rejected authorization (HTTP 403). Check your staging updater token.");
}

TEST(UpdateClientCheck, RefusesToRunWithoutTrustedKeys) {
    auto transport = std::make_shared<FakeTransport>();
    DuviAppUpdateClient client(transport, {}, std::nullopt, "1.2.0");
    // The URL is invalid as well, so getting the key error shows that missing keys are reported
    // before the URL is judged.
    EXPECT_EQ(test::updateFailure([&] { client.check("not a url", std::nullopt); }), DuviAppUpdateError::unconfiguredKeys());
    EXPECT_TRUE(transport->sent.empty());
    // The standard client of this build (no production key) refuses too, and
    // picks up a table injected before it is made.
    test::IsolatedHome home;
    EXPECT_EQ(test::updateFailure([] { DuviAppUpdateClient::standard().check(DuviAppUpdate::feedURL(), std::nullopt); }),
              DuviAppUpdateError::unconfiguredKeys());
    test::FeedSigner signer;
    test::ScopedTrustedKeys trusted(signer.table());
    // An error of kind http with status 0 is how a failed connection is reported. Reaching that
    // point shows the injected keys were picked up, since without them the check stops earlier.
    const auto failure =
        test::updateFailure([] { DuviAppUpdateClient::standard().check("https://127.0.0.1:1/feed", std::nullopt); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), Kind::http);
    EXPECT_EQ(failure->status(), 0);
}

TEST(UpdateClientCheck, SendsANormalisedBearerToken) {
    // Surrounding spaces are trimmed, and a token with nothing left counts as no token: the check
    // goes ahead without an Authorization header rather than failing.
    const struct {
        std::string token;
        std::optional<std::string> header;
    } cases[] = {{"  abc  ", "Bearer abc"}, {"   ", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        ClientFixture f;
        f.serveFeed(test::sampleRelease(kNow));
        f.client().check(f.feedURL, c.token);
        ASSERT_EQ(f.transport->sent.size(), 1u);
        EXPECT_EQ(f.transport->sent[0].header("Authorization"), c.header) << "'" << c.token << "'";
    }
    // Control characters are refused, not stripped: a tab inside the token and the delete
    // character at its end both throw.
    EXPECT_THROW(DuviUpdaterTokenSanitizer::normalize("a\tb"), DuviAppUpdateError);
    EXPECT_THROW(DuviUpdaterTokenSanitizer::normalize("a\x7f"), DuviAppUpdateError);
}

TEST(UpdateClientDownload, ChoosesTheRouteAndNeverSendsTheTokenToTheArchive) {
    const std::string archive = "archive bytes";
    const std::string cdn = "https://cdn.example.com/signed/duvi.zip?sig=1";
    // A presign path needs a release id and then "download", with or without a trailing slash. An
    // extra segment or an empty id makes the URL an ordinary archive address, fetched directly.
    const struct {
        const char* path;
        bool presigned;
    } routes[] = {
        {"/admin/api/releases/42/download", true},   {"/admin/api/releases/42/download/", true},
        {"/admin/api/releases/42/files/download", false}, {"/admin/api/releases//download", false},
    };
    for (const auto& route : routes) {
        ClientFixture f;
        // The release host and the auth host passed below differ only in letter case, so the
        // download succeeds only if hosts are compared without regard to case.
        auto release = test::sampleRelease(kNow, "1.3.0", 7, std::string("https://Updates.Example.com") + route.path);
        release.sha256 = sha256Hex(archive);
        // Upper-cases the expected digest to show that hex case does not matter in the comparison.
        // The cast to unsigned char is needed because `toupper` is undefined for negative char
        // values.
        for (char& c : release.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        f.transport->responses[release.url] = {200, route.presigned ? R"({"item":{"url":")" + cdn + R"("},"x":1})" : archive};
        f.transport->responses[cdn] = {200, archive};

        EXPECT_EQ(f.client().downloadVerifiedArchive(release, " tok ", "UPDATES.example.com"), archive) << route.path;
        ASSERT_EQ(f.transport->sent.size(), route.presigned ? 2u : 1u) << route.path;
        // The archive is the last request on both routes: the second after a presign call,
        // otherwise the only one. It carries no token even when its host is the auth host.
        const auto& archiveRequest = f.transport->sent.back();
        EXPECT_EQ(archiveRequest.url, route.presigned ? cdn : release.url);
        EXPECT_EQ(archiveRequest.header("Authorization"), std::nullopt) << route.path;
        EXPECT_EQ(archiveRequest.timeoutSeconds, 120);
        EXPECT_EQ(f.transport->caps.back(), DuviAppUpdateClient::defaultMaxArchiveBytes);
        // The token goes to the presign call alone, and that answer has its own, much smaller cap
        // of 65536 bytes.
        if (route.presigned) {
            EXPECT_EQ(f.transport->sent[0].header("Authorization"), "Bearer tok");
            EXPECT_EQ(f.transport->caps[0], 65536);
        }
    }
}

TEST(UpdateClientDownload, RefusesUnsafeLocationsAndWrongDigests) {
    const std::string presign = "https://updates.example.com/admin/api/releases/42/download";
    const struct {
        const char* name;
        std::string releaseURL;
        std::string presignAnswer;
        std::optional<std::string> token;
        std::optional<std::string> authHost;
        std::string served;
        DuviAppUpdateError expected;
    } cases[] = {
        {"token without auth host", presign, "", "tok", std::nullopt, "", DuviAppUpdateError::invalidDownloadURL()},
        {"token with empty auth host", presign, "", "tok", "", "", DuviAppUpdateError::invalidDownloadURL()},
        {"token for another host", presign, "", "tok", "evil.example.com", "", DuviAppUpdateError::invalidDownloadURL()},
        {"presigned http", presign, R"({"item":{"url":"http://cdn.example.com/a.zip"}})", std::nullopt, std::nullopt, "",
         DuviAppUpdateError::invalidDownloadURL()},
        {"presigned without host", presign, R"({"item":{"url":"https:///a.zip"}})", std::nullopt, std::nullopt, "",
         DuviAppUpdateError::invalidDownloadURL()},
        {"presign answer not JSON", presign, "<html>", std::nullopt, std::nullopt, "", DuviAppUpdateError::badFeed()},
        {"http release", "http://updates.example.com/a.zip", "", std::nullopt, std::nullopt, "",
         DuviAppUpdateError::invalidDownloadURL()},
        {"digest mismatch", "https://cdn.example.com/a.zip", "", std::nullopt, std::nullopt, "tampered",
         DuviAppUpdateError::checksumMismatch()},
    };
    for (const auto& c : cases) {
        ClientFixture f;
        auto release = test::sampleRelease(kNow, "1.3.0", 7, c.releaseURL);
        release.sha256 = sha256Hex("original");
        f.transport->responses[presign] = {200, c.presignAnswer};
        // For rows whose release URL is the presign address, both assignments write the same
        // entry. The condition keeps this one from replacing the presign answer with the empty
        // `served`.
        f.transport->responses[c.releaseURL] = {200, c.releaseURL == presign ? c.presignAnswer : c.served};
        const auto failure = test::updateFailure([&] { f.client().downloadVerifiedArchive(release, c.token, c.authHost); });
        EXPECT_EQ(failure, c.expected) << c.name;
        // The rows with a token all have a missing, empty or foreign auth host, and must be
        // refused before anything is sent, so the token cannot leave the client.
        if (c.token) {
            EXPECT_TRUE(f.transport->sent.empty()) << c.name;
        }
    }
    EXPECT_STREQ(DuviAppUpdateError::checksumMismatch().what(),
                 "The downloaded update failed SHA-256 checksum verification.");
}

TEST(UpdateClientOverHTTPS, ChecksDownloadsAndReportsServerRefusals) {
    ClientFixture f;
    const std::string archive(5000, 'z');
    // The handler captures this by reference because the feed contains the archive URL, which is
    // known only once the server exists. It must be filled before the first request.
    std::string feed;
    test::TLSTestServer server([&](const test::ReceivedRequest& request) {
        test::CannedResponse response;
        if (request.path == "/app/duvi-latest.json") response.body = feed;
        else if (request.path == "/denied.json") response.status = 403;
        else if (request.path == "/duvi.zip") response.body = archive;
        else if (request.path == "/tampered.zip") response.body = archive + "!";
        else response.status = 404;
        return response;
    });
    auto release = test::sampleRelease(kNow, "1.3.0", 7, server.url("/duvi.zip", "cdn.test"));
    release.sha256 = sha256Hex(archive);
    feed = f.signer.feed(release);

    DuviAppUpdateClient client(std::make_shared<CurlDuviUpdateHTTPTransport>(server.transportConfiguration()),
                               f.signer.table(), std::nullopt, "1.2.0", DuviAppUpdateClient::defaultMaxArchiveBytes,
                               [] { return static_cast<double>(kNow); });
    const auto checked = client.check(server.url("/app/duvi-latest.json"), std::nullopt);
    EXPECT_EQ(checked, release);
    EXPECT_EQ(client.downloadVerifiedArchive(checked, std::nullopt, "update.test"), archive);

    const auto denied = test::updateFailure([&] { client.check(server.url("/denied.json"), "tok"); });
    ASSERT_TRUE(denied);
    EXPECT_STREQ(denied->what(), "Update server rejected authorization (HTTP 403). Check your staging updater token.");

    // The copy keeps the digest of the real archive while its URL serves the same bytes plus "!",
    // 5001 instead of 5000, so the transfer succeeds and only the checksum can refuse it.
    auto tampered = release;
    tampered.url = server.url("/tampered.zip", "cdn.test");
    const auto mismatch = test::updateFailure([&] { client.downloadVerifiedArchive(tampered, std::nullopt, std::nullopt); });
    ASSERT_TRUE(mismatch);
    EXPECT_STREQ(mismatch->what(), "The downloaded update failed SHA-256 checksum verification.");
}

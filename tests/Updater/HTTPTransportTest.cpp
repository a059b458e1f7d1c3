/*
 * Drives the libcurl transport against a local TLS server and checks size limits, redirects,
 * credentials, cancellation and certificate trust. A transport test gives the server a handler
 * that builds the answer, usually by request path, then sends through a transport whose
 * configuration maps the test names to loopback. What comes back is compared as a response or an
 * error kind, while the server's request log shows how many hops were made and with which headers.
 * One test only parses URLs and needs no server.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TLSTestServer.h"
#include "UpdaterTestSupport.h"
#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviUpdateHTTPTransport.h"
#include "Updater/DuviUpdateURL.h"

using namespace duvi;
using test::CannedResponse;
using test::ReceivedRequest;
using test::TLSTestServer;

namespace {

// Without a value no Authorization header is set at all, which differs from sending an empty one.
DuviUpdateHTTPRequest get(const std::string& url, std::optional<std::string> authorization = std::nullopt) {
    DuviUpdateHTTPRequest request;
    request.url = url;
    if (authorization) request.setHeader("Authorization", *authorization);
    return request;
}

// The response is discarded. Failures of the connection itself use another type,
// DuviUpdateTransportError, so tests for those catch it directly instead of calling this helper.
std::optional<DuviAppUpdateError::Kind> sendFailure(CurlDuviUpdateHTTPTransport& transport,
                                                    const DuviUpdateHTTPRequest& request, long long maxBytes) {
    return test::updateFailureKind([&] { transport.send(request, maxBytes); });
}

} // namespace

TEST(CurlHTTPTransport, CapsTheBodyWithAndWithoutADeclaredLength) {
    const std::string body(1000, 'x');
    TLSTestServer server([&](const ReceivedRequest& request) {
        CannedResponse response;
        response.body = body;
        // Without a length the client can only count bytes until the connection closes, so this
        // path exercises the running limit.
        response.sendContentLength = request.path != "/unsized";
        if (request.path == "/declared-huge") {
            // The automatic length is switched off so that the header is not sent twice. The real
            // body has 1000 bytes, far below the limit of 1'000'000 used here, so only the
            // declared 5000000000, which does not fit in 32 bits either, can cause
            // responseTooLarge.
            response.sendContentLength = false;
            response.headers.emplace_back("Content-Length", "5000000000");
        }
        return response;
    });
    CurlDuviUpdateHTTPTransport transport(server.transportConfiguration());

    for (const char* path : {"/sized", "/unsized"}) {
        // The limit is inclusive: 1000 bytes pass with a limit of 1000 and fail with 999.
        const auto response = transport.send(get(server.url(path)), 1000);
        EXPECT_EQ(response, (DuviUpdateHTTPResponse{200, body})) << path;
        EXPECT_EQ(sendFailure(transport, get(server.url(path)), 999), DuviAppUpdateError::Kind::responseTooLarge)
            << path;
    }
    EXPECT_EQ(sendFailure(transport, get(server.url("/declared-huge")), 1'000'000),
              DuviAppUpdateError::Kind::responseTooLarge);
    // Zero is a real limit and does not mean unlimited.
    EXPECT_EQ(sendFailure(transport, get(server.url("/sized")), 0), DuviAppUpdateError::Kind::responseTooLarge);
}

TEST(CurlHTTPTransport, ReturnsNonSuccessStatusesAndDoesNotFollowA304) {
    TLSTestServer server([](const ReceivedRequest& request) {
        CannedResponse response;
        // A 304 lies in the 3xx range and carries a Location here, so a client that followed 3xx
        // codes blindly would ask for /elsewhere. The count of two requests below rules that out.
        response.status = request.path == "/missing" ? 404 : 304;
        response.body = request.path == "/missing" ? "gone" : "";
        response.headers.emplace_back("Location", "/elsewhere");
        return response;
    });
    CurlDuviUpdateHTTPTransport transport(server.transportConfiguration());
    EXPECT_EQ(transport.send(get(server.url("/missing")), 100), (DuviUpdateHTTPResponse{404, "gone"}));
    EXPECT_EQ(transport.send(get(server.url("/cached")), 100).statusCode, 304);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(CurlHTTPTransport, DropsAuthorizationForGoodOnceARedirectLeavesTheOrigin) {
    // update.test -> cdn.test -> back to update.test -> final answer.
    std::string port;
    TLSTestServer server([&](const ReceivedRequest& request) {
        CannedResponse response;
        if (request.path == "/start") {
            response.status = 302;
            response.headers.emplace_back("Location", "https://cdn.test:" + port + "/hop");
        } else if (request.path == "/hop") {
            response.status = 307;
            response.headers.emplace_back("Location", "https://UPDATE.test:" + port + "/back");
        } else if (request.path == "/same-origin") {
            response.status = 301;
            response.headers.emplace_back("Location", "https://UPDATE.TEST:" + port + "/done");
        } else {
            response.body = "done";
        }
        return response;
    });
    // The handler captures port by reference and runs on server threads, so this must be assigned
    // before the first send. It cannot be known earlier because the server picks the port in its
    // constructor.
    port = std::to_string(server.port());
    CurlDuviUpdateHTTPTransport transport(server.transportConfiguration());

    EXPECT_EQ(transport.send(get(server.url("/start"), "Bearer secret"), 100), (DuviUpdateHTTPResponse{200, "done"}));
    auto requests = server.requests();
    // ASSERT stops the test here, since the indexing below would run past the end of a shorter
    // log.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer secret");
    EXPECT_EQ(requests[1].host, "cdn.test:" + port);
    EXPECT_EQ(requests[1].headers.count("authorization"), 0u);
    EXPECT_EQ(requests[2].path, "/back");
    EXPECT_EQ(requests[2].headers.count("authorization"), 0u);

    // A host that differs only in letter case is the same origin.
    EXPECT_EQ(transport.send(get(server.url("/same-origin"), "Bearer secret"), 100).data, "done");
    // The log accumulates: three requests from the first chain plus two from this one, so index 4
    // is the request for /done.
    requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[4].headers["authorization"], "Bearer secret");
}

TEST(CurlHTTPTransport, RefusesRedirectsAwayFromHTTPSAndLoops) {
    TLSTestServer server([](const ReceivedRequest& request) {
        CannedResponse response;
        response.status = 302;
        // The last choice sends each path back to itself, which makes an endless loop for /loop.
        response.headers.emplace_back("Location", request.path == "/to-http" ? "http://update.test/archive.zip"
                                                  : request.path == "/to-nohost" ? "https:///x"
                                                                                 : request.path);
        return response;
    });
    CurlDuviUpdateHTTPTransport transport(server.transportConfiguration());
    EXPECT_EQ(sendFailure(transport, get(server.url("/to-http")), 100), DuviAppUpdateError::Kind::invalidDownloadURL);
    EXPECT_EQ(sendFailure(transport, get(server.url("/to-nohost")), 100), DuviAppUpdateError::Kind::invalidDownloadURL);
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_THROW(transport.send(get(server.url("/loop")), 100), DuviUpdateTransportError);
    // Two requests came from the refused redirects and one is the first request for /loop; the
    // rest are the redirects followed. With a limit of 5 the total would be 8.
    EXPECT_EQ(server.requests().size(), 2u + 1 + transport.configuration().maxRedirects);
}

TEST(DuviUpdateURL, KeepsOnlyAnExplicitPortSoADefaultPortIsAnotherOrigin) {
    // The port is kept as text and is not filled in from the scheme, so the two results differ in
    // that field although both URLs reach port 443.
    const auto a = DuviUpdateURL::parse("https://update.test/feed");
    const auto b = DuviUpdateURL::parse("https://update.test:443/feed");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->port, std::nullopt);
    EXPECT_EQ(b->port, "443");
}

TEST(CurlHTTPTransport, HonoursCancellationBeforeAndDuringTheTransfer) {
    TLSTestServer server([](const ReceivedRequest&) {
        CannedResponse response;
        response.body = "late";
        // The delay is longer than the 2500 ms bound below, so finishing under the bound means the
        // transfer was cut short and did not simply complete.
        response.delayMilliseconds = 3000;
        return response;
    });
    CurlDuviUpdateHTTPTransport transport(server.transportConfiguration());

    std::stop_source early;
    // The token is already stopped when send begins, and the empty log afterwards shows that no
    // request went out.
    early.request_stop();
    try {
        transport.send(get(server.url("/slow")), 100, early.get_token());
        ADD_FAILURE() << "no cancellation";
    } catch (const DuviUpdateTransportError& error) {
        EXPECT_EQ(error.kind(), DuviUpdateTransportError::Kind::cancelled);
    }
    EXPECT_TRUE(server.requests().empty());

    std::stop_source during;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        during.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    try {
        transport.send(get(server.url("/slow")), 100, during.get_token());
        // ADD_FAILURE lets the function run on to the join below. Leaving with a joinable
        // std::thread would terminate the process.
        ADD_FAILURE() << "no cancellation";
    } catch (const DuviUpdateTransportError& error) {
        EXPECT_EQ(error.kind(), DuviUpdateTransportError::Kind::cancelled);
    }
    canceller.join();
    // The time is taken before the server's destructor runs, because that still waits for the
    // worker to sleep out its full delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
}

TEST(CurlHTTPTransport, DoesNotTrustAnUnknownCertificate) {
    TLSTestServer server([](const ReceivedRequest&) { return CannedResponse{}; });
    // The names still resolve to the server, but only the system's authorities are trusted.
    CurlDuviUpdateHTTPTransport::Configuration configuration;
    configuration.resolve = server.transportConfiguration().resolve;
    CurlDuviUpdateHTTPTransport transport(configuration);
    EXPECT_THROW(transport.send(get(server.url("/")), 100), DuviUpdateTransportError);
}

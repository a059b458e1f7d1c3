#pragma once
// A tiny HTTPS server on 127.0.0.1 for the transport and client suites. Its
// certificate is made at run time (openssl CLI) for the names "update.test"
// and "cdn.test" and for 127.0.0.1; clients trust it through caFile() and
// reach the names through resolveEntries(). Each connection carries one
// request and is closed after the answer.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "Updater/DuviUpdateHTTPTransport.h"

namespace duvi::test {

struct ReceivedRequest {
    std::string method;
    std::string path;
    std::string host;                          ///< the Host header, port included
    std::map<std::string, std::string> headers; ///< names in lower case
};

struct CannedResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool sendContentLength = true; ///< false: the body ends when the connection closes
    int delayMilliseconds = 0;     ///< wait before answering
};

class TLSTestServer {
public:
    using Handler = std::function<CannedResponse(const ReceivedRequest&)>;

    explicit TLSTestServer(Handler handler);
    ~TLSTestServer();
    TLSTestServer(const TLSTestServer&) = delete;
    TLSTestServer& operator=(const TLSTestServer&) = delete;

    int port() const { return port_; }
    /// "https://<name>:<port>" + path
    std::string url(const std::string& path, const std::string& name = "update.test") const;
    std::vector<ReceivedRequest> requests() const;

    /// A transport that trusts this server's certificate and resolves its names.
    CurlDuviUpdateHTTPTransport::Configuration transportConfiguration() const;

    static const std::string& caFile();

private:
    void serve();
    void handle(int connection);

    ScopedEnv env_; ///< keeps any proxy of the environment out of loopback requests
    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::thread> workers_;
};

} // namespace duvi::test

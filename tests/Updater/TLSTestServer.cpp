/*
 * Serves canned HTTPS answers on loopback and records what clients send. The constructor makes the
 * certificate, binds a free port and starts the accept thread, which gives each connection its own
 * worker. A worker parses the request head, logs it under the mutex, calls the handler and writes
 * the answer. Handlers run on worker threads, possibly several at once, so what they capture must
 * outlive the server.
 */
#include "TLSTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "TestSupport.h"

namespace duvi::test {

namespace {

struct Credentials {
    std::string folder;
    std::string certificate;
    std::string key;
};

// The local static runs openssl once per process, on first use, and C++ makes concurrent first
// calls wait. If the lambda throws, the next call tries again.
const Credentials& credentials() {
    static const Credentials made = [] {
        // Lives for the whole test process; removed at exit.
        static TempDir dir;
        Credentials c{dir.path(), dir / "cert.pem", dir / "key.pem"};
        // -nodes leaves the key unencrypted, so workers can load it without a passphrase.
        const std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=update.test"
            " -addext 'subjectAltName=DNS:update.test,DNS:cdn.test,IP:127.0.0.1'"
            " -keyout '" + c.key + "' -out '" + c.certificate + "' >/dev/null 2>&1";
        if (runShell(command) != 0) throw std::runtime_error("openssl could not make the test certificate");
        return c;
    }();
    return made;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

const std::string& TLSTestServer::caFile() { return credentials().certificate; }

TLSTestServer::TLSTestServer(Handler handler) : handler_(std::move(handler)) {
    env_.set("NO_PROXY", "*");
    env_.set("no_proxy", "*");
    // Called here so that an openssl failure throws from the constructor; escaping from a worker
    // thread, it would terminate the process.
    credentials();
    // A client that hangs up early must not kill the test process.
    ::signal(SIGPIPE, SIG_IGN);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one, which getsockname then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0)
        throw std::runtime_error("test server cannot listen");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Comes last because serve uses the listener at once.
    thread_ = std::thread([this] { serve(); });
}

TLSTestServer::~TLSTestServer() {
    // The accept thread is joined first, since it alone adds to workers_; after that the vector
    // can be walked without a lock.
    stopping_ = true;
    thread_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
}

std::string TLSTestServer::url(const std::string& path, const std::string& name) const {
    return "https://" + name + ":" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> TLSTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

CurlDuviUpdateHTTPTransport::Configuration TLSTestServer::transportConfiguration() const {
    CurlDuviUpdateHTTPTransport::Configuration configuration;
    configuration.caFile = caFile();
    for (const char* name : {"update.test", "cdn.test"})
        configuration.resolve.push_back(std::string(name) + ":" + std::to_string(port_) + ":127.0.0.1");
    configuration.requestTimeoutSeconds = 10;
    configuration.resourceTimeoutSeconds = 20;
    return configuration;
}

void TLSTestServer::serve() {
    while (!stopping_) {
        pollfd poller{listener_, POLLIN, 0};
        // Waking every 50 ms lets the loop notice stopping_; a blocking accept would hold up the
        // destructor until another client came.
        if (::poll(&poller, 1, 50) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        workers_.emplace_back([this, connection] { handle(connection); });
    }
}

void TLSTestServer::handle(int connection) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    SSL_CTX_use_certificate_chain_file(context.get(), credentials().certificate.c_str());
    SSL_CTX_use_PrivateKey_file(context.get(), credentials().key.c_str(), SSL_FILETYPE_PEM);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
    // SSL_set_fd does not take ownership of the descriptor, so both ways out close it.
    SSL_set_fd(ssl.get(), connection);
    // A silent client would otherwise block this worker, and the destructor that joins it, without
    // end.
    timeval timeout{5, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // A client that rejects the certificate ends here and leaves no entry in the log.
    if (SSL_accept(ssl.get()) != 1) {
        ::close(connection);
        return;
    }
    std::string raw;
    char buffer[4096];
    // The whole text is searched each time because the blank line may be split between two reads.
    while (raw.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) break;
        raw.append(buffer, n);
    }
    ReceivedRequest request;
    const auto firstLineEnd = raw.find("\r\n");
    const std::string firstLine = raw.substr(0, firstLineEnd);
    const auto space1 = firstLine.find(' ');
    const auto space2 = firstLine.find(' ', space1 + 1);
    request.method = firstLine.substr(0, space1);
    // In "GET /start HTTP/1.1" the spaces are at 3 and 10, so the path is the 6 characters from 4.
    request.path = firstLine.substr(space1 + 1, space2 - space1 - 1);
    std::size_t position = firstLineEnd + 2;
    while (position < raw.size()) {
        const auto end = raw.find("\r\n", position);
        if (end == std::string::npos || end == position) break;
        const std::string line = raw.substr(position, end - position);
        // Only the first colon splits, so a Host value keeps its port.
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            request.headers[lower(line.substr(0, colon))] = value;
        }
        position = end + 2;
    }
    request.host = request.headers.count("host") ? request.headers["host"] : "";
    {
        // Logged before the handler and its delay, so a request cancelled while waiting still
        // counts. The lock ends with this block, so a slow answer does not block requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }

    const CannedResponse response = handler_(request);
    if (response.delayMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(response.delayMilliseconds));
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Canned\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // A handler that sends its own Content-Length switches this one off.
    if (response.sendContentLength) head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    head += "\r\n";
    const std::string whole = head + response.body;
    std::size_t sent = 0;
    while (sent < whole.size()) {
        // A write may be partial, so the loop advances by what was accepted: 40000 bytes take at
        // least three rounds.
        const int n = SSL_write(ssl.get(), whole.data() + sent, static_cast<int>(std::min<std::size_t>(whole.size() - sent, 16384)));
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    // Sends the TLS close notice, which lets a client tell the end of an unsized body from a cut
    // connection.
    SSL_shutdown(ssl.get());
    ::close(connection);
}

} // namespace duvi::test

#pragma once
// The one network abstraction of the update client: send a GET request and
// get the status and the whole body, with the body capped while it arrives.
// CurlDuviUpdateHTTPTransport is the production implementation; tests and
// other callers may hand the client any other implementation.
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace duvi {

struct DuviUpdateHTTPRequest {
    std::string url;
    /// Header names compare without regard to letter case.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Longest wait for the connection or for further bytes; absent: the
    /// transport's default.
    std::optional<double> timeoutSeconds;

    /// Sets a header, replacing any of the same name.
    void setHeader(std::string_view name, std::string value);
    void removeHeader(std::string_view name);
    std::optional<std::string> header(std::string_view name) const;
};

struct DuviUpdateHTTPResponse {
    int statusCode = 0; ///< the HTTP status, 0 when there was none
    std::string data;   ///< the whole body

    bool operator==(const DuviUpdateHTTPResponse&) const = default;
};

/// A failure below HTTP: the caller cancelled, or the network, TLS or a time
/// limit failed. what() is the English description.
class DuviUpdateTransportError : public std::runtime_error {
public:
    enum class Kind { cancelled, network };
    DuviUpdateTransportError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class DuviUpdateHTTPTransport {
public:
    virtual ~DuviUpdateHTTPTransport() = default;
    /// Sends the request and returns the final response, whatever its status.
    /// Throws DuviAppUpdateError (responseTooLarge, invalidDownloadURL) for the
    /// transport's own refusals and DuviUpdateTransportError for everything else.
    virtual DuviUpdateHTTPResponse send(const DuviUpdateHTTPRequest& request, long long maxBytes,
                                        std::stop_token cancel = {}) = 0;
};

/// HTTPS through libcurl with its own redirect loop:
/// - only 301, 302, 303, 307 and 308 with a Location header are followed
///   (always as GET), at most `maxRedirects` of them; any other status,
///   304 included, is the response;
/// - every hop must be HTTPS with a host, else invalidDownloadURL;
/// - once a hop leaves the first request's origin (scheme, host, explicit
///   port; a default port is not filled in), the Authorization header is
///   dropped for the rest of the chain;
/// - the declared length and the running body are checked against the cap.
class CurlDuviUpdateHTTPTransport final : public DuviUpdateHTTPTransport {
public:
    struct Configuration {
        double requestTimeoutSeconds = 30;   ///< default per-request idle limit
        double resourceTimeoutSeconds = 300; ///< limit of the whole exchange
        int maxRedirects = 10;
        /// Certificate authorities to trust instead of the system's.
        std::optional<std::string> caFile;
        /// libcurl "host:port:address" entries pinning names to addresses.
        std::vector<std::string> resolve;
    };

    CurlDuviUpdateHTTPTransport();
    explicit CurlDuviUpdateHTTPTransport(Configuration configuration);

    DuviUpdateHTTPResponse send(const DuviUpdateHTTPRequest& request, long long maxBytes,
                                std::stop_token cancel = {}) override;

    const Configuration& configuration() const { return configuration_; }

private:
    Configuration configuration_;
};

/// The English reason text shown for an HTTP status ("not found", "forbidden"),
/// with a text for the status class when the code itself is not listed.
std::string httpStatusReasonText(int statusCode);

} // namespace duvi

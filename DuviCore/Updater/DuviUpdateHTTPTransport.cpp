/*
 * Performs a GET over HTTPS with libcurl and gathers the body in memory under a byte cap. send()
 * runs one blocking transfer per hop; the callbacks write into that hop's Hop, and onHeader ends
 * the transfer early on a redirect or an oversized declared length. Such a stop reaches send() as
 * an ordinary libcurl failure, so the Hop's verdicts must be read before the result code. The
 * deadline, redirect count and origin flag live outside the loop and cover the whole chain.
 */
#include "Updater/DuviUpdateHTTPTransport.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "Updater/DuviAppUpdateError.h"
#include "Updater/DuviUpdateURL.h"

namespace duvi {

// MARK: Request headers

namespace {

bool sameHeaderName(std::string_view a, std::string_view b) { return asciiLowercase(a) == asciiLowercase(b); }

} // namespace

// Removing first leaves one entry for the name, in the letter case given last and at the end of
// the list.
void DuviUpdateHTTPRequest::setHeader(std::string_view name, std::string value) {
    removeHeader(name);
    headers.emplace_back(std::string(name), std::move(value));
}

void DuviUpdateHTTPRequest::removeHeader(std::string_view name) {
    std::erase_if(headers, [&](const auto& header) { return sameHeaderName(header.first, name); });
}

// Returns the first match. The list is public and may hold duplicates that were added directly;
// send() transmits all of them, and removeHeader() drops all of them.
std::optional<std::string> DuviUpdateHTTPRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (sameHeaderName(key, name)) return value;
    return std::nullopt;
}

// MARK: Reason texts

std::string httpStatusReasonText(int statusCode) {
    switch (statusCode) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "use proxy";
    case 307: return "temporarily redirected";
    case 308: return "permanently redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 429: return "too many requests";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    default: break;
    }
    // Codes not listed above fall back to their class: 418 gives "client error" and 226 gives
    // "success", while 0 or 600 gives "unknown status".
    if (statusCode >= 100 && statusCode < 200) return "informational";
    if (statusCode >= 200 && statusCode < 300) return "success";
    if (statusCode >= 300 && statusCode < 400) return "redirected";
    if (statusCode >= 400 && statusCode < 500) return "client error";
    if (statusCode >= 500 && statusCode < 600) return "server error";
    return "unknown status";
}

// MARK: Transfer

namespace {

using Clock = std::chrono::steady_clock;
using Handle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// Leaves out 300, 304 and 305 on purpose: they are handed to the caller as the final response.
bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string trim(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

/// The state of one hop of the exchange, filled by libcurl's callbacks on the
/// calling thread.
struct Hop {
    // Inclusive: a body of exactly this many bytes is accepted.
    long long maxBytes = 0;
    std::stop_token cancel;

    long status = 0;
    std::optional<std::string> location;
    // Stays empty when no purely numeric Content-Length arrived; then only the running check in
    // onBody limits the body.
    std::optional<long long> declaredLength;

    std::string buffer;
    std::optional<std::string> redirectTo; ///< the raw Location to follow
    // Set by a callback just before it aborts the transfer, because an exception must not travel
    // through libcurl's C code.
    std::optional<DuviAppUpdateError> errorOverride;
};

// libcurl passes one complete header line per call, the blank line that ends a block included.
// Returning anything other than the line's length aborts the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* context) {
    auto& hop = *static_cast<Hop*>(context);
    const size_t length = size * count;
    const std::string_view line(data, length);

    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (also after a 1xx interim response).
        hop.status = 0;
        // Fields of an earlier block must not leak into this one, or a Location sent with a 103
        // would count for the 200 after it.
        hop.location.reset();
        hop.declaredLength.reset();
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            long status = 0;
            // Reads at most three digits after the first space: in "HTTP/1.1 404 Not Found" the
            // space is at 8, so positions 9 to 11 give 404.
            for (size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9' && i < space + 4; ++i)
                status = status * 10 + (line[i] - '0');
            hop.status = status;
        }
        return length;
    }
    if (trim(line).empty()) {
        // End of one header block.
        if (hop.status >= 100 && hop.status < 200) return length;
        // The decision waits for the blank line because Location may come anywhere in the block. A
        // redirect status without a Location falls through and becomes the response.
        if (isFollowedRedirect(hop.status) && hop.location && !hop.location->empty()) {
            // Stop here: the redirect's own body is of no interest.
            hop.redirectTo = hop.location;
            return 0;
        }
        // Refuses on the declared length before any of the body is received. onBody still counts,
        // since the length may be absent.
        if (hop.declaredLength && *hop.declaredLength > hop.maxBytes) {
            hop.errorOverride = DuviAppUpdateError::responseTooLarge();
            return 0;
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const std::string name = asciiLowercase(trim(line.substr(0, colon)));
    const std::string value = trim(line.substr(colon + 1));
    if (name == "location") {
        hop.location = value;
    } else if (name == "content-length" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
        // A length too long to represent saturates: it is above any cap.
        long long declared = 0;
        for (char c : value) {
            // The bound leaves room for one more digit: up to 922337203685477579, multiplying by
            // 10 and adding 9 stays within INT64_MAX.
            if (declared > (INT64_MAX - 9) / 10) {
                declared = INT64_MAX;
                break;
            }
            declared = declared * 10 + (c - '0');
        }
        hop.declaredLength = declared;
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto& hop = *static_cast<Hop*>(context);
    const size_t length = size * count;
    // The test comes before the append, so the buffer never outgrows the cap: with a cap of 10 and
    // 8 bytes held, 2 more pass and 3 are refused. The cast is sound because send() rejects caps
    // of zero or less.
    if (hop.buffer.size() + length > static_cast<unsigned long long>(hop.maxBytes)) {
        hop.errorOverride = DuviAppUpdateError::responseTooLarge();
        return CURL_WRITEFUNC_ERROR;
    }
    hop.buffer.append(data, length);
    return length;
}

// libcurl calls this regularly, also while no data arrives, which lets a stalled transfer be
// cancelled. A nonzero result ends it with CURLE_ABORTED_BY_CALLBACK.
int onProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& hop = *static_cast<Hop*>(context);
    return hop.cancel.stop_requested() ? 1 : 0;
}

DuviUpdateTransportError cancelledError() {
    return DuviUpdateTransportError(DuviUpdateTransportError::Kind::cancelled, "cancelled");
}

// Global setup must happen once, before the first easy handle. The constructor calls this, so
// send() can rely on it, and call_once makes concurrent constructors wait.
void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool sameOrigin(const DuviUpdateURL& a, const DuviUpdateURL& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

} // namespace

CurlDuviUpdateHTTPTransport::CurlDuviUpdateHTTPTransport() : CurlDuviUpdateHTTPTransport(Configuration{}) {}

CurlDuviUpdateHTTPTransport::CurlDuviUpdateHTTPTransport(Configuration configuration)
    : configuration_(std::move(configuration)) {
    ensureCurlInitialised();
}

DuviUpdateHTTPResponse CurlDuviUpdateHTTPTransport::send(const DuviUpdateHTTPRequest& request, long long maxBytes,
                                                         std::stop_token cancel) {
    if (cancel.stop_requested()) throw cancelledError();
    if (maxBytes <= 0) throw DuviAppUpdateError::responseTooLarge();

    const auto origin = DuviUpdateURL::parse(request.url);
    if (!origin) throw DuviUpdateTransportError(DuviUpdateTransportError::Kind::network, "unsupported URL");

    const double idleSeconds = request.timeoutSeconds.value_or(configuration_.requestTimeoutSeconds);
    // Fixed once for the whole chain, so redirects cannot extend the total time.
    const auto deadline = Clock::now() + std::chrono::milliseconds(
                                             static_cast<long long>(configuration_.resourceTimeoutSeconds * 1000));

    Handle handle(curl_easy_init(), &curl_easy_cleanup);
    if (!handle) throw DuviUpdateTransportError(DuviUpdateTransportError::Kind::network, "cannot create a transfer");

    HeaderList resolve(nullptr, &curl_slist_free_all);
    for (const auto& entry : configuration_.resolve) {
        curl_slist* appended = curl_slist_append(resolve.get(), entry.c_str());
        if (!appended) throw std::bad_alloc();
        // curl_slist_append returns the head of the extended list, or null with the old list
        // intact. The old pointer is released before the reset because it belongs to the same list
        // and would otherwise be freed while in use.
        resolve.release();
        resolve.reset(appended);
    }

    // A working copy, since redirects change the URL and may remove a header while the caller's
    // request stays as it was.
    DuviUpdateHTTPRequest current = request;
    DuviUpdateURL currentURL = *origin;
    bool stayedOnSourceOrigin = true;
    int redirects = 0;

    for (;;) {
        if (cancel.stop_requested()) throw cancelledError();
        // A fresh Hop per round keeps the status, headers and body of one hop out of the next.
        Hop hop;
        hop.maxBytes = maxBytes;
        hop.cancel = cancel;

        HeaderList headers(nullptr, &curl_slist_free_all);
        for (const auto& [name, value] : current.headers) {
            const std::string line = name + ": " + value;
            curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
            if (!appended) throw std::bad_alloc();
            headers.release();
            headers.reset(appended);
        }

        // Each hop gets only what is left: with the default 300 seconds, a first hop of 100 leaves
        // 200000 ms. Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining <= 0)
            throw DuviUpdateTransportError(DuviUpdateTransportError::Kind::network, "The request timed out.");

        char errorBuffer[CURL_ERROR_SIZE] = {0};
        CURL* curl = handle.get();
        // Clears the previous hop's options, including pointers to its destroyed Hop and header
        // list, but keeps open connections for reuse.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, currentURL.text.c_str());
        // Also covers the first URL, which was only parsed: plain http fails in the transfer as a
        // network error, whereas a redirect to it gives invalidDownloadURL.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        // libcurl must not follow redirects itself, or the origin and HTTPS checks below would be
        // skipped.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // Keeps libcurl from using signals for timeouts, which would disturb a program with
        // several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);
        // Progress reporting is off by default, and without this onProgress would not run and
        // cancelling would have no effect.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
        // The lower bounds matter because zero would select libcurl's default connect timeout and
        // switch the low-speed check off. An idle limit of 0.4 seconds gives 400 ms to connect
        // and, rounded up, 1 second below one byte per second.
        const long idleMs = static_cast<long>(std::max(1.0, idleSeconds * 1000));
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, std::ceil(idleSeconds))));
        if (configuration_.caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, configuration_.caFile->c_str());
        if (resolve) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve.get());

        const CURLcode code = curl_easy_perform(curl);

        // Must precede the look at code: a callback that stopped the transfer on purpose also
        // makes it fail, and the real reason would be lost.
        if (hop.errorOverride) throw *hop.errorOverride;
        if (hop.redirectTo) {
            // A relative Location is resolved against the current hop, not against the first URL.
            const auto next = DuviUpdateURL::resolve(currentURL.text, *hop.redirectTo);
            if (!next || !next->isHTTPSWithHost()) throw DuviAppUpdateError::invalidDownloadURL();
            // With the default of 10, the tenth redirect is followed and the eleventh throws.
            if (++redirects > configuration_.maxRedirects)
                throw DuviUpdateTransportError(DuviUpdateTransportError::Kind::network, "too many HTTP redirects");
            if (stayedOnSourceOrigin && !sameOrigin(*next, *origin)) stayedOnSourceOrigin = false;
            // Once the chain has left the origin the credentials never come back,
            // not even on a redirect that returns to it.
            if (!stayedOnSourceOrigin) current.removeHeader("Authorization");
            current.url = next->text;
            currentURL = *next;
            continue;
        }
        // Checked apart from other failures so that the caller sees the kind cancelled instead of
        // network.
        if (code == CURLE_ABORTED_BY_CALLBACK && cancel.stop_requested()) throw cancelledError();
        if (code != CURLE_OK) {
            // The buffer holds the more detailed text but may stay empty, in which case the
            // generic text for the code is used.
            const std::string description = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
            throw DuviUpdateTransportError(DuviUpdateTransportError::Kind::network, description);
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Error statuses arrive here too: a 404 is returned with its body, not thrown.
        return {static_cast<int>(status), std::move(hop.buffer)};
    }
}

} // namespace duvi

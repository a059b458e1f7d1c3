/*
 * Splits and resolves URLs with libcurl's URL parser, the same library that later performs the
 * transfer. parse() and resolve() first refuse texts that libcurl would accept too leniently, then
 * load a handle and read the parts back through fromHandle(). Scheme and host come out in lower
 * case, so callers can compare them directly.
 */
#include "Updater/DuviUpdateURL.h"

#include <memory>

#include <curl/curl.h>

namespace duvi {

namespace {

using URLHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* value = nullptr;
    // Without flags libcurl reports a missing port as an error and does not fill in the default,
    // so port stays empty unless the URL spells it out.
    if (curl_url_get(handle, which, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    // The string was allocated by libcurl and must go back through curl_free.
    curl_free(value);
    return out;
}

std::optional<DuviUpdateURL> fromHandle(CURLU* handle) {
    DuviUpdateURL url;
    auto text = part(handle, CURLUPART_URL);
    auto scheme = part(handle, CURLUPART_SCHEME);
    // Text and scheme are required, whereas a missing host or path becomes an empty string.
    if (!text || !scheme) return std::nullopt;
    url.text = *text;
    url.scheme = asciiLowercase(*scheme);
    url.host = asciiLowercase(part(handle, CURLUPART_HOST).value_or(""));
    url.port = part(handle, CURLUPART_PORT);
    url.path = part(handle, CURLUPART_PATH).value_or("");
    return url;
}

bool hasControlOrBlank(std::string_view text) {
    // The unsigned type matters: as a signed char, a UTF-8 byte such as 0xC3 would be negative and
    // count as a control character.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7F) return true;
    return false;
}

/// libcurl reads "https:///x" as the host "x"; a URL whose authority is empty
/// has no host, so such texts are refused before libcurl sees them.
bool hasEmptyAuthority(std::string_view text) {
    std::size_t start;
    const auto separator = text.find("://");
    const auto firstDelimiter = text.find_first_of("/?#");
    if (separator != std::string_view::npos && separator < firstDelimiter) start = separator + 3;
    else if (text.rfind("//", 0) == 0) start = 2;
    else return false;
    auto authority = text.substr(start, text.find_first_of("/?#", start) - start);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    return authority.empty() || authority.front() == ':';
}

} // namespace

// Changes only A to Z, independent of the locale, and leaves other bytes as they are.
std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<DuviUpdateURL> DuviUpdateURL::parse(std::string_view text) {
    // A URL with white space or control characters is refused outright rather
    // than silently re-encoded.
    if (text.empty() || hasControlOrBlank(text) || hasEmptyAuthority(text)) return std::nullopt;
    URLHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string copy(text);
    // The flag lets schemes unknown to libcurl parse as well; restricting the scheme is left to
    // the caller.
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return fromHandle(handle.get());
}

std::optional<DuviUpdateURL> DuviUpdateURL::resolve(std::string_view base, std::string_view reference) {
    if (reference.empty() || hasControlOrBlank(reference) || hasEmptyAuthority(reference)) return std::nullopt;
    URLHandle handle(curl_url(), &curl_url_cleanup);
    if (!handle) return std::nullopt;
    const std::string baseCopy(base), referenceCopy(reference);
    if (curl_url_set(handle.get(), CURLUPART_URL, baseCopy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(handle.get(), CURLUPART_URL, referenceCopy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    return fromHandle(handle.get());
}

} // namespace duvi

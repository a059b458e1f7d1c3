#pragma once
// The parts of an absolute URL that the updater judges: scheme and host in
// lower case, the port only when the URL names one, and the path. Parsing and
// resolving go through libcurl's URL parser, the same one the transport uses.
#include <optional>
#include <string>
#include <string_view>

namespace duvi {

struct DuviUpdateURL {
    std::string text;   ///< the whole URL as libcurl normalised it
    std::string scheme; ///< lower case
    std::string host;   ///< lower case; may be empty
    std::optional<std::string> port; ///< only an explicit port, never a default
    std::string path;

    /// Parses an absolute URL of any scheme; nothing when it does not parse.
    static std::optional<DuviUpdateURL> parse(std::string_view text);
    /// Resolves `reference` (absolute or relative) against `base`.
    static std::optional<DuviUpdateURL> resolve(std::string_view base, std::string_view reference);

    /// Scheme "https" and a non-empty host.
    bool isHTTPSWithHost() const { return scheme == "https" && !host.empty(); }
};

/// `text` with ASCII letters lower-cased.
std::string asciiLowercase(std::string_view text);

} // namespace duvi

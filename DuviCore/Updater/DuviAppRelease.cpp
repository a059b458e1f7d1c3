/*
 * Decides whether a release is newer than a given version, and converts release records to and
 * from JSON. Version strings are split at the dots into numbers, compared from left to right, and
 * the outcome becomes a decision that carries the release only when it is newer. Decoding is all
 * or nothing: one missing or mistyped required field yields no release.
 */
#include "Updater/DuviAppRelease.h"

#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/JSONWriter.h"

namespace duvi {

namespace {

// A piece counts only if it is digits throughout after an optional sign; otherwise it is 0, so
// "3b" gives 0, not 3.
std::int64_t parsePart(std::string_view piece) {
    std::string_view digits = piece;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return 0;
    for (char c : digits)
        if (c < '0' || c > '9') return 0;
    // Parse with the sign so that the most negative 64-bit value fits.
    std::string text = negative ? "-" + std::string(digits) : std::string(digits);
    std::int64_t value = 0;
    // from_chars takes a leading minus but no plus, which is why only a minus was put back. A
    // number beyond 64 bits reports an error and counts as 0.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return 0;
    return value;
}

// Empty pieces are dropped, not read as 0: "1..2" gives 1 and 2, and blank text gives no parts.
std::vector<std::int64_t> versionParts(std::string_view version) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!version.empty() && isSpace(version.front())) version.remove_prefix(1);
    while (!version.empty() && isSpace(version.back())) version.remove_suffix(1);
    std::vector<std::int64_t> parts;
    std::size_t start = 0;
    // After a trailing dot, start equals the size; that last pass finds an empty piece, adds
    // nothing and breaks.
    while (start <= version.size()) {
        const std::size_t dot = version.find('.', start);
        const std::size_t end = dot == std::string_view::npos ? version.size() : dot;
        if (end > start) parts.push_back(parsePart(version.substr(start, end - start)));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

} // namespace

// The first differing part decides, and the shorter version is padded with zeros: "1.2" equals
// "1.2.0", while "1.9" is below "1.10" because 9 < 10.
ComparisonResult DuviAppUpdate::compare(std::string_view a, std::string_view b) {
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t l = i < left.size() ? left[i] : 0;
        const std::int64_t r = i < right.size() ? right[i] : 0;
        if (l < r) return ComparisonResult::ascending;
        if (l > r) return ComparisonResult::descending;
    }
    return ComparisonResult::same;
}

// An equal or older release gives upToDate without a release attached.
DuviAppUpdateDecision DuviAppUpdate::evaluate(std::string_view current, std::optional<std::int64_t>,
                                              const DuviAppRelease& release) {
    if (compare(current, release.version) == ComparisonResult::ascending)
        return {DuviAppUpdateDecision::Kind::available, release};
    return {DuviAppUpdateDecision::Kind::upToDate, std::nullopt};
}

std::string DuviAppUpdate::currentAppVersion() { return DUVI_VERSION; }

std::string DuviAppRelease::encodeJSON() const {
    JSONValue object = JSONValue::object();
    object["version"] = version;
    object["url"] = url;
    object["sha256"] = sha256;
    // Absent notes leave the key out, which decodeJSON reads back as no notes.
    if (notes) object["notes"] = *notes;
    object["sequence"] = sequence;
    object["issuedAt"] = issuedAt;
    object["expiresAt"] = expiresAt;
    return JSONWriter::write(object, JSONWriter::Style::compact);
}

std::optional<DuviAppRelease> DuviAppRelease::decodeJSON(std::string_view text) {
    try {
        const auto json = nlohmann::json::parse(text.begin(), text.end());
        if (!json.is_object()) return std::nullopt;
        // at() throws on a missing key, and the catch below turns that, like malformed text, into
        // no release; a wrong type returns none here.
        const auto string = [&](const char* key) -> std::optional<std::string> {
            const auto& value = json.at(key);
            if (!value.is_string()) return std::nullopt;
            return value.get<std::string>();
        };
        const auto integer = [&](const char* key) -> std::optional<std::int64_t> {
            const auto& value = json.at(key);
            // Must come before the general integer test, which also accepts unsigned numbers: a
            // value above INT64_MAX is refused here instead of turning negative in the cast.
            if (value.is_number_unsigned()) {
                if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
                return static_cast<std::int64_t>(value.get<std::uint64_t>());
            }
            if (!value.is_number_integer()) return std::nullopt;
            return value.get<std::int64_t>();
        };
        DuviAppRelease release;
        auto version = string("version"), url = string("url"), sha = string("sha256");
        auto sequence = integer("sequence"), issued = integer("issuedAt"), expires = integer("expiresAt");
        if (!version || !url || !sha || !sequence || !issued || !expires) return std::nullopt;
        // Notes may be missing or null, but any other non-string value rejects the whole record.
        if (const auto notes = json.find("notes"); notes != json.end() && !notes->is_null()) {
            if (!notes->is_string()) return std::nullopt;
            release.notes = notes->get<std::string>();
        }
        release.version = std::move(*version);
        release.url = std::move(*url);
        release.sha256 = std::move(*sha);
        release.sequence = *sequence;
        release.issuedAt = *issued;
        release.expiresAt = *expires;
        return release;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

} // namespace duvi

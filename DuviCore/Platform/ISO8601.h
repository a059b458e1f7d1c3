#pragma once
// ISO 8601 internet date-times in UTC with whole seconds: 2025-03-01T09:30:12Z.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvi::ISO8601 {

/// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ".
std::string format(std::int64_t secondsSince1970);

/// Parses "YYYY-MM-DDTHH:MM:SSZ" or the same with a "+HH:MM"/"-HH:MM" offset.
/// A fraction of a second, a missing zone or any other layout gives no value,
/// and so does a time that the offset (or a leap second) moves outside the
/// years 0000-9999, so that every parsed time formats back to a parsable text.
std::optional<std::int64_t> parse(std::string_view text);

/// The current wall-clock time in whole seconds since 1970.
std::int64_t nowSeconds();

} // namespace duvi::ISO8601

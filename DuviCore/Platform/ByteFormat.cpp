/*
 * Turns a signed byte count into short text with a decimal unit. Both public functions strip the
 * sign, format the unsigned magnitude with one shared helper and put the sign back in front, so a
 * count and its negative differ only in the sign. No state is kept between calls.
 */
#include "Platform/ByteFormat.h"

#include <cmath>
#include <charconv>
#include <limits>

namespace duvi::ByteFormat {

namespace {

std::uint64_t magnitude(std::int64_t bytes) {
    // Negating the minimum would overflow, so it becomes the maximum, which is one less in
    // magnitude.
    if (bytes == std::numeric_limits<std::int64_t>::min()) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::uint64_t>(bytes < 0 ? -bytes : bytes);
}

std::string formatMagnitude(std::uint64_t value) {
    if (value < 1000) return std::to_string(value) + " B";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    // Work in integers for the unit choice so 999,999,999 does not become "1000 MB".
    int unit = 0;
    std::uint64_t divisor = 1000;
    while (unit < 5 && value / divisor >= 1000) {
        divisor *= 1000;
        ++unit;
    }
    double scaled = static_cast<double>(value) / static_cast<double>(divisor);
    int decimals = scaled >= 100 ? 0 : scaled >= 10 ? 1 : 2;
    double factor = std::pow(10.0, decimals);
    double rounded = std::round(scaled * factor) / factor;
    // Rounding can cross a limit the integer loop did not: 999,999 stays in KB as 999.999, rounds
    // to 1000 and becomes "1 MB".
    if (rounded >= 1000 && unit < 5) {
        ++unit;
        rounded = 1;
        decimals = 0;
    } else if (rounded >= 100) {
        decimals = 0;
    } else if (rounded >= 10 && decimals > 1) {
        decimals = 1;
        rounded = std::round(scaled * 10) / 10;
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, decimals);
    std::string text(buffer, written.ptr);
    // Only text with a point loses its zeros; otherwise "100" would shrink to "1".
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + units[unit];
}

} // namespace

std::string string(std::int64_t bytes) {
    const std::string text = formatMagnitude(magnitude(bytes));
    return bytes < 0 ? "-" + text : text;
}

std::string signedDelta(std::int64_t bytes) {
    if (bytes == 0) return "0 B";
    return (bytes > 0 ? "+" : "-") + formatMagnitude(magnitude(bytes));
}

} // namespace duvi::ByteFormat

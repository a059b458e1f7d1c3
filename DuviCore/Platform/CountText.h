#pragma once
// Counts in the engine's texts: "1 item", "20,615 items". The engine's texts
// are English whatever the process locale, so the digits are grouped in
// threes with "," and never by the user's locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace duvi {

/// The count in decimal with "," between groups of three digits: "1,000,000", "-12,345".
inline std::string groupedDigits(std::int64_t count) {
    // Through the unsigned magnitude, so the smallest 64-bit value has one too.
    const bool negative = count < 0;
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    std::string reversed;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0) reversed += ',';
        reversed += static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (negative) reversed += '-';
    return std::string(reversed.rbegin(), reversed.rend());
}

/// The grouped count, then `singular` when it is 1 and `plural` otherwise.
inline std::string countText(std::int64_t count, std::string_view singular, std::string_view plural) {
    return groupedDigits(count) + ' ' + std::string(count == 1 ? singular : plural);
}

} // namespace duvi

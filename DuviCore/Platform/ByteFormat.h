#pragma once
// The one formatter of byte counts used by every display and report.
//
// File-style text in decimal units (1 KB = 1,000 bytes), the same in every
// locale: counts below 1,000 are whole bytes ("0 B", "999 B"); larger counts
// are shown in the largest unit of KB, MB, GB, TB, PB, EB that keeps the value
// at least 1, rounded half away from zero to three significant digits with
// trailing zeros dropped ("1 KB", "1.5 KB", "12.3 MB", "123 GB", "9.22 EB").
// A value that rounds up to 1,000 moves on to the next unit (999,999 B is
// "1 MB"). The decimal separator is always ".".
#include <cstdint>
#include <string>

namespace duvi::ByteFormat {

/// The text of the magnitude, with "-" in front of a negative count. The most
/// negative 64-bit value is shown as the largest positive one.
std::string string(std::int64_t bytes);

/// "0 B" for 0, else "+" or "-" followed by the text of the magnitude.
std::string signedDelta(std::int64_t bytes);

} // namespace duvi::ByteFormat

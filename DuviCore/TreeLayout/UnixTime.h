#pragma once
#include <cstdint>
#include <ctime>
#include <limits>

namespace duvi {

/// The current time in whole seconds since 1970, in the 32-bit form of the
/// node time fields (saturating rather than wrapping).
inline std::int32_t currentUnixSeconds32() {
    const std::time_t now = std::time(nullptr);
    if (now > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (now < 0) return 0;
    return static_cast<std::int32_t>(now);
}

} // namespace duvi

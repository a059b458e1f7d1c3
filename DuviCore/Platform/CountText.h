#pragma once
// Counts in the engine's texts: "1 item", "3 items".
#include <cstdint>
#include <string>
#include <string_view>

namespace duvi {

/// The count in plain digits, then `singular` when it is 1 and `plural` otherwise.
inline std::string countText(std::int64_t count, std::string_view singular, std::string_view plural) {
    return std::to_string(count) + ' ' + std::string(count == 1 ? singular : plural);
}

} // namespace duvi

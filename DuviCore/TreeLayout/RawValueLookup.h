#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace duvi {

/// The case of an enumeration whose raw value is exactly `text` (case-sensitive),
/// found through the enumeration's `rawValue` overload.
template <class Enum, std::size_t N>
std::optional<Enum> enumFromRawValue(const std::array<Enum, N>& cases, std::string_view text) {
    for (const Enum c : cases) {
        if (rawValue(c) == text) return c;
    }
    return std::nullopt;
}

} // namespace duvi

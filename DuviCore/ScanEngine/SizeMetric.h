#pragma once
#include <array>
#include <optional>
#include <string_view>

namespace duvi {

/// Which of a node's three sizes a view, filter, layout or report uses.
enum class SizeMetric { reclaimable, physical, logical };

inline constexpr std::array<SizeMetric, 3> allSizeMetrics{SizeMetric::reclaimable, SizeMetric::physical, SizeMetric::logical};

/// "Reclaimable", "Physical" or "Logical": also the metric's identity and stored form.
constexpr std::string_view rawValue(SizeMetric metric) {
    switch (metric) {
    case SizeMetric::reclaimable: return "Reclaimable";
    case SizeMetric::physical: return "Physical";
    case SizeMetric::logical: return "Logical";
    }
    return "Physical";
}

/// Exact, case-sensitive match of the raw value.
constexpr std::optional<SizeMetric> sizeMetricFromRawValue(std::string_view text) {
    for (const auto m : allSizeMetrics) {
        if (rawValue(m) == text) return m;
    }
    return std::nullopt;
}

} // namespace duvi

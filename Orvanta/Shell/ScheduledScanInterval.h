#pragma once
// How often the current root is rescanned by itself.
#include <array>
#include <functional>
#include <string>
#include <optional>
#include <string_view>

#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

enum class ScheduledScanInterval { off, hourly, sixHours, daily };

inline constexpr std::array<ScheduledScanInterval, 4> allScheduledScanIntervals{
    ScheduledScanInterval::off, ScheduledScanInterval::hourly, ScheduledScanInterval::sixHours,
    ScheduledScanInterval::daily};

/// The title, which is also the stored form.
constexpr std::string_view rawValue(ScheduledScanInterval interval) {
    switch (interval) {
    case ScheduledScanInterval::off: return "Off";
    case ScheduledScanInterval::hourly: return "Every Hour";
    case ScheduledScanInterval::sixHours: return "Every 6 Hours";
    case ScheduledScanInterval::daily: return "Daily";
    }
    return "Off";
}

/// Pickers key their rows by the title.
constexpr std::string_view id(ScheduledScanInterval interval) { return rawValue(interval); }

/// The repeat interval of the rescan timer; none when rescans are off.
constexpr std::optional<double> seconds(ScheduledScanInterval interval) {
    switch (interval) {
    case ScheduledScanInterval::off: return std::nullopt;
    case ScheduledScanInterval::hourly: return 3600.0;
    case ScheduledScanInterval::sixHours: return 21600.0;
    case ScheduledScanInterval::daily: return 86400.0;
    }
    return std::nullopt;
}

inline std::optional<ScheduledScanInterval> scheduledScanIntervalFromRawValue(std::string_view text) {
    return duvi::enumFromRawValue(allScheduledScanIntervals, text);
}

} // namespace orvanta

/// Equal intervals hash alike through their stored title.
template <>
struct std::hash<orvanta::ScheduledScanInterval> {
    std::size_t operator()(orvanta::ScheduledScanInterval interval) const noexcept {
        return std::hash<std::string_view>{}(orvanta::rawValue(interval));
    }
};

#pragma once
// How often the current root is rescanned by itself.
#include <array>
#include <optional>
#include <string_view>

#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

enum class ScheduledScanInterval { off, everyHour, every6Hours, daily };

inline constexpr std::array<ScheduledScanInterval, 4> allScheduledScanIntervals{
    ScheduledScanInterval::off, ScheduledScanInterval::everyHour, ScheduledScanInterval::every6Hours,
    ScheduledScanInterval::daily};

/// The title, which is also the stored form.
constexpr std::string_view rawValue(ScheduledScanInterval interval) {
    switch (interval) {
    case ScheduledScanInterval::off: return "Off";
    case ScheduledScanInterval::everyHour: return "Every Hour";
    case ScheduledScanInterval::every6Hours: return "Every 6 Hours";
    case ScheduledScanInterval::daily: return "Daily";
    }
    return "Off";
}

inline std::optional<ScheduledScanInterval> scheduledScanIntervalFromRawValue(std::string_view text) {
    return duvi::enumFromRawValue(allScheduledScanIntervals, text);
}

} // namespace orvanta

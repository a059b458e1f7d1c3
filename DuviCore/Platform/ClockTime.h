#pragma once
// Times read from files and stores as wall-clock time points. The system
// clock counts nanoseconds in 64 bits, so it holds about the years 1677 to
// 2262; a file can claim any second, and converting one outside that range
// would overflow.
#include <chrono>
#include <cstdint>

namespace duvi::ClockTime {

using TimePoint = std::chrono::system_clock::time_point;

/// The whole seconds since 1970 that a time point can hold in either direction.
inline constexpr std::int64_t maxSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(TimePoint::duration::max()).count();

/// Whether `seconds` since 1970 (with any fraction below one second) fit in a time point.
constexpr bool holds(std::int64_t seconds) { return seconds > -maxSeconds && seconds < maxSeconds; }

/// Seconds and nanoseconds (0 to 999,999,999) since 1970 as a time point;
/// a time beyond what the clock holds becomes its earliest or latest point.
constexpr TimePoint fromSeconds(std::int64_t seconds, std::int64_t nanoseconds = 0) {
    if (seconds >= maxSeconds) return TimePoint::max();
    if (seconds <= -maxSeconds) return TimePoint::min();
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(seconds)) +
                     std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanoseconds)));
}

/// Days from `earlier` to `later` (negative when `later` comes first),
/// without the overflow of subtracting time points far apart.
inline double daysBetween(TimePoint earlier, TimePoint later) {
    const auto seconds = [](TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
    return (seconds(later) - seconds(earlier)) / 86400.0;
}

} // namespace duvi::ClockTime

/*
 * Turns a free-byte count and a label mode into the short status title, or into nothing when no
 * title is due, and maps the modes to their texts and back.
 */
#include "Monitoring/MenuBarStorageFormatter.h"

#include <algorithm>

namespace duvi {

std::string_view toString(MenuBarLabelMode mode) {
    switch (mode) {
    case MenuBarLabelMode::always: return "Always";
    case MenuBarLabelMode::whenLow: return "When Low (<25 GB)";
    case MenuBarLabelMode::iconOnly: return "Icon Only";
    }
    return "Always";
}

// Compares against `toString` itself, so the two directions cannot drift apart; a mode missing
// from `allMenuBarLabelModes` would never be found.
std::optional<MenuBarLabelMode> menuBarLabelModeFromString(std::string_view text) {
    for (auto mode : allMenuBarLabelModes) {
        if (toString(mode) == text) return mode;
    }
    return std::nullopt;
}

namespace MenuBarStorageFormatter {

std::optional<std::string> statusTitle(std::optional<std::int64_t> freeBytes, MenuBarLabelMode mode,
                                       std::int64_t lowThresholdBytes) {
    if (!freeBytes) return std::nullopt;
    const std::int64_t free = std::max<std::int64_t>(*freeBytes, 0);
    const bool shown = mode == MenuBarLabelMode::always || (mode == MenuBarLabelMode::whenLow && free < lowThresholdBytes);
    if (!shown) return std::nullopt;
    const std::int64_t gigabytes = free / 1'000'000'000;
    // For 9,950,000,000 bytes the quotient 99 gives the tenth 9, so the title is " 9.9 GB", never
    // a rounded "10.0".
    if (*freeBytes < 10'000'000'000) {
        return " " + std::to_string(gigabytes) + "." + std::to_string(free / 100'000'000 % 10) + " GB";
    }
    return " " + std::to_string(gigabytes) + " GB";
}

} // namespace MenuBarStorageFormatter
} // namespace duvi

#pragma once
// The free-space title of the menu-bar status item and the preference that
// decides when it shows.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace duvi {

enum class MenuBarLabelMode { always, whenLow, iconOnly };

/// "Always", "When Low (<25 GB)", "Icon Only".
std::string_view toString(MenuBarLabelMode mode);
/// Exact, case-sensitive match of a title; nothing for any other text.
std::optional<MenuBarLabelMode> menuBarLabelModeFromString(std::string_view text);
inline constexpr std::array<MenuBarLabelMode, 3> allMenuBarLabelModes{MenuBarLabelMode::always, MenuBarLabelMode::whenLow,
                                                                      MenuBarLabelMode::iconOnly};

namespace MenuBarStorageFormatter {

inline constexpr std::int64_t lowLabelThresholdBytes = 25'000'000'000;

/// " 9.9 GB" below 10 GB (tenths truncated), else " 123 GB" (whole decimal
/// gigabytes truncated); nothing when the free space is unknown, in icon-only
/// mode, or in when-low mode at or above the threshold. Negative counts as 0.
std::optional<std::string> statusTitle(std::optional<std::int64_t> freeBytes, MenuBarLabelMode mode,
                                       std::int64_t lowThresholdBytes = lowLabelThresholdBytes);

} // namespace MenuBarStorageFormatter
} // namespace duvi

/*
 * Defines the explorer's presentations and converts each to and from its title text.
 */
#pragma once
// How the explorer pane presents the tree.
#include <array>
#include <optional>
#include <string_view>

#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

enum class ExplorerViewMode { outline, millerColumns, flatTable };

// The lookup by title is given only this list, so a new mode must be added here as well.
inline constexpr std::array<ExplorerViewMode, 3> allExplorerViewModes{ExplorerViewMode::outline, ExplorerViewMode::millerColumns,
                                                                      ExplorerViewMode::flatTable};

constexpr std::string_view rawValue(ExplorerViewMode mode) {
    switch (mode) {
    case ExplorerViewMode::outline: return "Outline Tree";
    case ExplorerViewMode::millerColumns: return "Columns";
    case ExplorerViewMode::flatTable: return "Flat List";
    }
    // Reached only by a value outside the enumeration, which reads as the outline.
    return "Outline Tree";
}

inline std::optional<ExplorerViewMode> explorerViewModeFromRawValue(std::string_view text) {
    return duvi::enumFromRawValue(allExplorerViewModes, text);
}

} // namespace orvanta

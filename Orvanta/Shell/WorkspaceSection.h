#pragma once
// The main window's three sections, in the order of the section picker.
#include <array>
#include <optional>
#include <string_view>

#include "TreeLayout/RawValueLookup.h"

namespace orvanta {

enum class WorkspaceSection { analyzer, leaks, dualPane };

inline constexpr std::array<WorkspaceSection, 3> allWorkspaceSections{WorkspaceSection::analyzer, WorkspaceSection::leaks,
                                                                      WorkspaceSection::dualPane};

/// The section's title, which is also its identity.
constexpr std::string_view rawValue(WorkspaceSection section) {
    switch (section) {
    case WorkspaceSection::analyzer: return "Visualizer & Explorer";
    case WorkspaceSection::leaks: return "Leaks & Hygiene";
    case WorkspaceSection::dualPane: return "Dual-Pane Manager";
    }
    return "Visualizer & Explorer";
}

/// The symbol image shown beside the title in the picker.
constexpr std::string_view systemImage(WorkspaceSection section) {
    switch (section) {
    case WorkspaceSection::analyzer: return "square.grid.2x2.fill";
    case WorkspaceSection::leaks: return "flame.fill";
    case WorkspaceSection::dualPane: return "rectangle.split.2x1.fill";
    }
    return "square.grid.2x2.fill";
}

/// Exact, case-sensitive match of a title: no trimming, no case folding.
inline std::optional<WorkspaceSection> workspaceSectionFromRawValue(std::string_view text) {
    return duvi::enumFromRawValue(allWorkspaceSections, text);
}

} // namespace orvanta

#pragma once
// Helpers of the treemap suites: a host state over a tree, waiting for the
// worker's picture, and finding a node's cell.
#include <QTest>

#include <memory>
#include <optional>

#include "ShellTestSupport.h"
#include "Visualisation/TreemapHostView.h"

namespace orvanta::test {

inline ui::TreemapHostState hostState(std::shared_ptr<duvi::FileTreeArena> arena) {
    ui::TreemapHostState state;
    state.arena = std::move(arena);
    state.revision = 1;
    state.animatedZoom = true;
    return state;
}

/// Waits until the host has applied the picture of its latest request.
inline bool waitForPicture(const ui::TreemapHostView& host) {
    return waitUntil([&] { return !host.isRebuildPending() && host.frame() != nullptr; });
}

/// The index of the last cell of `nodeID` that is not a virtual tile.
inline std::optional<std::size_t> cellIndexOf(const ui::TreemapHostView& host, duvi::NodeID nodeID) {
    const auto& cells = host.cells();
    for (std::size_t i = cells.size(); i > 0; --i) {
        if (cells[i - 1].nodeID == nodeID && !cells[i - 1].virtualLabel) return i - 1;
    }
    return std::nullopt;
}

inline QPoint cellCentre(const duvi::TreemapCell& cell) {
    return QPoint(static_cast<int>(cell.rect.x + cell.rect.width / 2), static_cast<int>(cell.rect.y + cell.rect.height / 2));
}

} // namespace orvanta::test

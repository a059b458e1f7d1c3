#pragma once
// Helpers of the treemap suites: a host state over a tree, waiting for the
// worker's picture, and finding a node's cell.
#include <QMenu>
#include <QTest>

#include <functional>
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

/// What a test does with a context menu while it is open: reads its titles
/// ("-" for separators) and those that cannot be chosen, runs `during`, then
/// chooses the item titled `choice` (none: nothing) and closes the menu.
inline void actOnOpenMenu(QMenu* menu, QStringList& titles, QStringList* disabled, const std::function<void()>& during,
                          const QString& choice) {
    for (QAction* action : menu->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (disabled && !action->isSeparator() && !action->isEnabled()) *disabled << action->text();
    }
    if (during) during();
    for (QAction* action : menu->actions()) {
        if (action->text() == choice) action->trigger();
    }
    menu->close();
}

} // namespace orvanta::test

#pragma once
// A workspace model holding an in-memory tree for the explorer pane's model suites.
#include <QAbstractItemModel>
#include <QCoreApplication>

#include <memory>

#include "ExplorerPane/ExplorerCells.h"
#include "ShellTestSupport.h"

namespace orvanta::test {

struct PaneModelFixture : ::testing::Test {
    void SetUp() override { model = env.makeModel(scanner.function()); }
    void install(std::shared_ptr<duvi::FileTreeArena> tree) { installTree(*model, scanner, std::move(tree)); }
    /// Lets queued calls and posted results run.
    static void settle() {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    /// Waits until the model has published filtered results for its current tree.
    bool filteredFor(const std::shared_ptr<duvi::FileTreeArena>& tree, std::uint64_t afterRevision) {
        return waitUntil([&] {
            return model->filteredTreeIdentity() == tree->identity() && model->filteredResultsRevision() > afterRevision &&
                   !model->filterComputeTask().isRunning();
        });
    }

    ModelEnvironment env;
    ScriptedScanner scanner;
    std::unique_ptr<WorkspaceViewModel> model;
};

/// The node ids of a model's rows under `parent`, in row order.
inline std::vector<duvi::NodeID> rowNodes(const QAbstractItemModel& itemModel, const QModelIndex& parent = {}) {
    std::vector<duvi::NodeID> ids;
    for (int row = 0; row < itemModel.rowCount(parent); ++row) {
        ids.push_back(itemModel.index(row, 0, parent).data(cellNodeIDRole).value<duvi::NodeID>());
    }
    return ids;
}

} // namespace orvanta::test

#pragma once
// The explorer's outline over the workspace model: a `KeyHandlingOutlineView`
// over an `OutlineModel`. Each sync resets the item model only when its
// reload signature changed, and then shows the model's selection, expanding
// the folders on its way (waiting for lists that are still being sorted).
// The user's selection, double clicks and menu items reach the workspace
// model as queued calls that carry the tree and paths they were made for.
// The name column takes the width the other columns leave free; a zoom to
// another folder starts the list at its top. An edit of the shown tree (a
// removal, a rename) keeps the open folders open, and where the current row
// was removed the row after it (else the one before) becomes the selection.
#include <optional>

#include "ExplorerPane/Window/ExplorerNodeView.h"

namespace orvanta::ui {

class KeyHandlingOutlineView;

class VirtualizedOutlineView final : public ExplorerNodeView {
    Q_OBJECT
public:
    explicit VirtualizedOutlineView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    void syncNow() override;
    NodeIDList selectedNodeIDs(const QModelIndex& clicked = {}) const override;

    KeyHandlingOutlineView* treeView() const { return view_; }
    OutlineModel& model() const { return *model_; }

protected:
    const ArenaPointer& shownTree() const override { return model_->arena(); }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Gives the name column the width the other columns leave free, or
    /// enough to be read where too little is left.
    void fitNameColumn();
    void syncSelectionFromModel();
    void userSelectionChanged();

    /// What an edit of the shown tree keeps of the rows: the open folders,
    /// parents first, and the row to select in place of a removed current one.
    struct KeptRows {
        std::uint64_t treeIdentity = 0;
        std::vector<duvi::NodeID> expanded;
        std::optional<duvi::NodeID> successor;
    };
    /// Before a sync: what to keep when the model shows the same tree and
    /// zoom root at a newer revision; none otherwise.
    std::optional<KeptRows> rowsToKeep() const;
    /// Opens the kept folders whose rows can be shown; those waiting for a
    /// list still being sorted stay in `pendingExpansion_`.
    void expandKeptFolders();

    OutlineModel* model_;
    KeyHandlingOutlineView* view_;
    bool compactShown_ = false;
    /// A selection waiting for a list on its path: the node and its tree.
    std::optional<std::pair<duvi::NodeID, std::uint64_t>> pendingReveal_;
    /// Kept folders not opened yet.
    std::optional<KeptRows> pendingExpansion_;
};

} // namespace orvanta::ui

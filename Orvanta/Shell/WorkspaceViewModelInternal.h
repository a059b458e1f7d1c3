#pragma once
// Member templates of the workspace model that several of its sources use:
// how a published member is written, and how a reader of the tree runs on the
// pool. Included by the model's own sources only.
#include <QMetaObject>

#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

/// Stores the value, then emits the member's signal and `changed()`.
template <class T>
void WorkspaceViewModel::publish(T& field, T value, void (WorkspaceViewModel::*signal)()) {
    field = std::move(value);
    emit(this->*signal)();
    emit changed();
}

/// Runs `compute(tree, stopToken)` inside one read-locked section on the
/// pool, noting the tree's identity and revision under the same lock. The
/// result comes back through a queued call and is applied only when the slot
/// was not cancelled or restarted meanwhile, the model still holds that very
/// tree, and the tree is unchanged since: a result for a replaced tree is
/// dropped, one for an edited tree is recomputed (`recompute`) instead of
/// published, so no view gets ids of removed or renamed nodes.
template <class Result, class Compute, class Apply, class Recompute>
void WorkspaceViewModel::startReader(BackgroundTaskSlot& slot, ArenaPointer tree, Compute compute, Apply apply,
                                     Recompute recompute) {
    struct Read {
        Result value;
        std::uint64_t identity = 0;
        std::uint64_t revision = 0;
    };
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    slot.start(readerPool_, [context, self, tree = std::move(tree), compute = std::move(compute), apply = std::move(apply),
                             recompute = std::move(recompute)](std::stop_token stop) {
        auto read = std::make_shared<Read>(
            tree->withReadLock([&] { return Read{compute(*tree, stop), tree->identity(), tree->revision()}; }));
        if (stop.stop_requested()) return;
        QMetaObject::invokeMethod(
            context,
            [self, stop, read, apply, recompute] {
                if (!self || stop.stop_requested()) return;
                const ArenaPointer& current = self->arena_;
                if (!current || current->identity() != read->identity) return;
                if (current->revision() != read->revision) {
                    recompute();
                    return;
                }
                apply(std::move(read->value));
            },
            Qt::QueuedConnection);
    });
}

/// The full path of the folder a search below `under` looked in: that node's,
/// or the root's when the id names nothing in the tree. Takes the tree's lock.
inline std::string searchedFolderPath(const duvi::FileTreeArena& tree, duvi::NodeID under) {
    return tree.withReadLock(
        [&] { return tree.fullPath(tree.contains(under) ? under : duvi::FileTreeArena::rootID); });
}

} // namespace orvanta

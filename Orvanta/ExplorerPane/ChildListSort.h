#pragma once
// Lists and sorts one folder's children on the workspace model's reader pool,
// for explorer views whose folders may hold hundreds of thousands of items.
// The list is made and sorted under the tree's read lock and can be stopped;
// the result reaches the GUI thread with the tree's identity and the revision
// it was read at, so the view can drop it for a newer tree or sort again
// after an edit.
#include <QMetaObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

/// The folder and order of one sort.
struct ChildSortRequest {
    ArenaPointer tree;
    duvi::NodeID parentID = 0;
    bool showPackageContents = false;
    duvi::ExplorerSortKey key = duvi::ExplorerSortKey::reclaimableSize;
    bool ascending = false;
};

/// Whether `parentID` has more than `limit` children; walks at most `limit` + 1 of them.
bool hasMoreChildrenThan(const duvi::FileTreeArena& tree, duvi::NodeID parentID, std::size_t limit);

/// Starts the sort of `request` (folders not first) as a reader of the
/// explorer views, stopped by `stop`. `finish` turns the sorted ids into the
/// view's result on the worker (nullptr when stopped); `land` receives it on
/// the GUI thread, with the tree's identity and the revision the list was
/// read at, unless the sort was stopped or `receiver` is gone by then.
/// Results are posted to the workspace model, which outlives its views and
/// waits for its readers when it goes.
template <class Result>
void startChildListSort(WorkspaceViewModel& vm, std::stop_source stop, ChildSortRequest request, QObject* receiver,
                        std::function<std::shared_ptr<Result>(std::vector<duvi::NodeID>&&, std::stop_token)> finish,
                        std::function<void(std::shared_ptr<Result>, std::uint64_t, std::uint64_t)> land) {
    QPointer<QObject> guard(receiver);
    WorkspaceViewModel* context = &vm;
    vm.startExplorerViewReader(stop, [=](std::stop_token token) {
        const ArenaPointer& tree = request.tree;
        std::vector<duvi::NodeID> sorted;
        std::uint64_t revision = 0;
        tree->withReadLock([&] {
            revision = tree->revision();
            const std::vector<duvi::NodeID> ids = tree->children(request.parentID, request.showPackageContents);
            if (token.stop_requested()) return;
            sorted = duvi::ExplorerGroupingAndSorting::sort(ids, *tree, request.key, request.ascending, false, token);
        });
        if (token.stop_requested()) return;
        std::shared_ptr<Result> result = finish(std::move(sorted), token);
        if (!result || token.stop_requested()) return;
        const std::uint64_t identity = tree->identity();
        QMetaObject::invokeMethod(
            context,
            [guard, token, land, result, identity, revision] {
                if (!guard || token.stop_requested()) return;
                land(result, identity, revision);
            },
            Qt::QueuedConnection);
    });
}

} // namespace orvanta

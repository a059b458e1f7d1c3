#pragma once
// What the cleanup flows of the workspace model carry between their steps,
// and how a step runs on a worker. Included by the flows' sources only.
//
// Every step that touches the disk (the pre-flight check, the share
// questions, measuring, the move, the delete and the ledger write) runs on the
// model's cleanup pool; its result comes back through a queued call guarded
// by a QPointer, and the model's state changes on its own thread only. A
// target keeps the node id it was chosen by together with the identity of the
// tree that id belongs to: the id is used only while that tree is current and
// still names the target's path, else the path is looked up in the current
// tree.
#include <QMetaObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/CountText.h"
#include "SafeOps/OperationLedgerEntry.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsPreflight.h"
#include "SafeOps/SafeFileOperationsVolumes.h"
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using TargetList = std::vector<std::pair<duvi::NodeID, std::string>>;
using SizeMap = std::unordered_map<std::string, std::int64_t>;

/// One request to move items to the Trash, from its call to its end.
struct WorkspaceViewModel::TrashJob {
    /// The tree the ids were taken from (identity 0: none).
    TreeStamp tree;
    /// (node id or noNode, path) in the caller's order, duplicates kept.
    TargetList targets;
    /// The caller's label of a path request; none for a node request.
    std::optional<std::string> sourceLabel;
    BatchCompletion completion;

    TextList paths() const;
    NodeIDList nodeIDs() const;
};

/// What the worker found before anything moves.
struct WorkspaceViewModel::CleanupPreflight {
    duvi::SafeFileOperations::PreflightCheckResult check;
    /// The share of the first target that lies on one, if any.
    std::optional<duvi::SafeFileOperations::NetworkVolumeInfo> share;
};

/// A confirmed network-share delete.
struct WorkspaceViewModel::ShareDeleteJob {
    RemoteDeleteWarningRequest request;
    BatchCompletion completion;
};

/// The texts every cleanup flow composes.
namespace cleanup {
/// "Blocked by Pre-Flight Safety Check: " and the check's hard blocks.
std::string hardBlockMessage(const duvi::SafeFileOperations::PreflightCheckResult& check);
/// Allocated bytes of each path that is not a folder (lstat, no recursion).
SizeMap measureAllocatedBytes(const TextList& paths);
/// The ledger entry of a completed cleanup operation.
duvi::OperationLedgerEntry ledgerEntry(duvi::SafeOperationKind kind, std::string summary,
                                       const TextList& succeeded, const SizeMap& sizes,
                                       std::chrono::system_clock::time_point now);
/// Appends `entry` and reads the ledger back; a write failure's text goes to `failure`.
std::vector<duvi::OperationLedgerEntry> record(duvi::OperationLedgerStore& store, const duvi::OperationLedgerEntry& entry,
                                               std::optional<std::string>& failure);
/// The item's name as messages show it: the path's last component ("/" for the root).
inline std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return path;
    return path.substr(slash + 1);
}
inline duvi::SafeFileOperations::PartialBatchResult refusal(std::optional<std::string> text) {
    return duvi::SafeFileOperations::PartialBatchResult{{}, std::move(text)};
}
/// "1 item", "20,615 items": a count of items in banners and ledger summaries.
inline std::string itemCount(std::size_t count) {
    return duvi::countText(static_cast<std::int64_t>(count), "item", "items");
}
} // namespace cleanup

/// Runs `work()` on the cleanup pool and hands its value to `apply` on the
/// model's thread, unless the model is gone by then.
template <class Work, class Apply>
void WorkspaceViewModel::runCleanupWork(Work work, Apply apply) {
    using Result = decltype(work());
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    cleanupPool_.start([context, self, work = std::move(work), apply = std::move(apply)]() mutable {
        auto result = std::make_shared<Result>(work());
        QMetaObject::invokeMethod(
            context,
            [self, result, apply = std::move(apply)]() mutable {
                if (!self) return;
                apply(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

} // namespace orvanta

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
#include "SafeOps/SafeFileOperationsRelocation.h"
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
    /// The premises of the targets chosen by findings, by the target's path.
    duvi::PathPremises premises;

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
/// The ledger note of a move behind a symbolic link: a symlinkRelocate entry
/// of one item whose summary `summaryFor` makes from the record, stamped by
/// `clock`. The relocation journals it before it copies and writes it once done.
duvi::SafeFileOperations::RelocationLedgerNote relocationNote(
    duvi::OperationLedgerStore& store, const WallClock& clock,
    std::function<std::string(const duvi::RelocatedItemRecord&)> summaryFor);
/// The ledger note of a restore: entry `id` is marked undone at `clock`'s time once the item is back.
duvi::SafeFileOperations::RestoreLedgerNote restoreNote(duvi::OperationLedgerStore& store, const duvi::LedgerUUID& id,
                                                         const WallClock& clock);
/// The item's name as messages show it: the path's last component ("/" for the root).
inline std::string lastPathComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return path;
    return path.substr(slash + 1);
}
/// `text`, then each problem that is there, joined by spaces.
std::string withProblems(std::string text, const std::optional<std::string>& failure,
                         const std::optional<std::string>& ledgerFailure);
/// The banner after a Trash move or a permanent delete: "Moved a.jpg and
/// b.jpg to the Trash." or "Permanently deleted a.jpg.", then the failure and
/// the ledger's failure (a problem line); empty when nothing went and nothing failed.
WorkspaceViewModel::BannerLine removalOutcomeLine(const TextList& succeeded, bool permanent,
                                                  const std::optional<std::string>& failure,
                                                  const std::optional<std::string>& ledgerFailure);
/// What went wrong in `result`, every item left in place counted: the
/// sentences naming the first failed item and the first refused one, the one
/// that came first before the other; then the others, "1 more item was left
/// in place too: see the basket." when the basket holds them (its rows say
/// why), else named ("Also left in place: b.jpg."). A result that names no
/// item gives its first failure as it is; none when nothing failed.
std::optional<std::string> failureWithRefusals(const duvi::SafeFileOperations::PartialBatchResult& result,
                                               bool basketHoldsThem);
inline duvi::SafeFileOperations::PartialBatchResult refusal(std::optional<std::string> text) {
    return duvi::SafeFileOperations::PartialBatchResult{{}, std::move(text)};
}
/// The premises among `premises` (by node id) of the targets, by the target's
/// path: what the move checks again, whatever the tree does meanwhile.
inline duvi::PathPremises premisesByPath(const TargetList& targets, const duvi::CleanupBasket::PremiseMap& premises) {
    duvi::PathPremises byPath;
    for (const auto& [id, path] : targets) {
        if (const auto premise = premises.find(id); premise != premises.end()) byPath[path] = premise->second;
    }
    return byPath;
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

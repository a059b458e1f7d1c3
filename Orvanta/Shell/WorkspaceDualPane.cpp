// The workspace model's members the dual-pane file manager uses: its copies,
// moves and new folders, after which the tree takes in what was made and
// drops what moved away, as it does after the Trash and a restore.
#include "Shell/WorkspaceViewModel.h"

#include <exception>

#include "Cleanup/CleanupFlowInternal.h"
#include "Platform/StandardPath.h"
#include "SafeOps/PathResolution.h"

namespace orvanta {

using namespace duvi;
namespace ops = duvi::SafeFileOperations;

namespace {

/// `path` as the tree of root `treeRoot` spells it: its folder's links
/// resolved, then written below the root as the tree writes it. Empty when
/// it lies outside the root or is the root itself.
std::string treeSpelling(const std::string& path, const std::string& treeRoot, const std::string& resolvedRoot) {
    const std::string resolved = PathResolution::resolvingParentSymlinks(StandardPath::standardize(path));
    if (resolved == resolvedRoot || !StandardPath::isSameOrDescendant(resolved, resolvedRoot)) return {};
    return StandardPath::join(treeRoot, std::string_view(resolved).substr(resolvedRoot == "/" ? 1 : resolvedRoot.size() + 1));
}

} // namespace

void WorkspaceViewModel::openBatchRenameForURLs(const TextList& urls) {
    if (urls.empty()) return;
    setBatchRenameTargetURLs(urls);
    setShowBatchRenameSheet(true);
}

void WorkspaceViewModel::copyURLs(const TextList& urls, const std::string& destination, TransferCompletion onCompleted) {
    runFileTransfer([urls, destination] { return ops::copyItems(urls, destination); }, false, std::move(onCompleted));
}

void WorkspaceViewModel::moveURLs(const TextList& urls, const std::string& destination, TransferCompletion onCompleted) {
    runFileTransfer([urls, destination, store = services_.protectedPaths] { return ops::moveItems(urls, destination, *store); },
                    true, std::move(onCompleted));
}

std::string WorkspaceViewModel::createFolder(const std::string& name, const std::string& parent) {
    std::string path = ops::createFolder(name, parent);
    ++cleanupOperationsInFlight_;
    runCleanupWork([path, basis = rescanBasis()] { return scanFileManagerChange({path}, {}, {}, basis); },
                   [this](FileManagerChange change) {
                       followFileManagerChange(std::move(change));
                       finishCleanupOperation();
                   });
    return path;
}

void WorkspaceViewModel::runFileTransfer(std::function<ops::TransferBatchResult()> transfer, bool moves,
                                         TransferCompletion onCompleted) {
    struct Done {
        FileTransferOutcome outcome;
        FileManagerChange change;
    };
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [transfer = std::move(transfer), moves, basis = rescanBasis()] {
            Done done;
            try {
                done.outcome.result = transfer();
            } catch (const std::exception& error) {
                done.outcome.refusal = error.what();
                return done;
            }
            // Only what succeeded reaches the tree: an item that failed is
            // where it was, and one moved in part is scanned where it was.
            const ops::TransferBatchResult& result = done.outcome.result;
            TextList made, movedAway, leftPartly;
            for (const auto& [source, target] : result.succeeded) {
                made.push_back(target);
                if (moves) movedAway.push_back(source);
            }
            for (const ops::IncompleteMove& move : result.incomplete) {
                made.push_back(move.destination);
                leftPartly.push_back(move.source);
            }
            done.change = scanFileManagerChange(made, movedAway, leftPartly, basis);
            return done;
        },
        [this, onCompleted = std::move(onCompleted)](Done done) {
            if (onCompleted) onCompleted(done.outcome);
            followFileManagerChange(std::move(done.change));
            finishCleanupOperation();
        });
}

WorkspaceViewModel::FileManagerChange WorkspaceViewModel::scanFileManagerChange(const TextList& made,
                                                                                const TextList& movedAway,
                                                                                const TextList& leftPartly,
                                                                                const RescanBasis& basis) {
    FileManagerChange change;
    const std::string& treeRoot = basis.treeRoot;
    if (treeRoot.empty()) return change;
    const std::string resolvedRoot = PathResolution::resolvingSymlinks(treeRoot);
    for (const std::string& path : movedAway) {
        if (std::string spelled = treeSpelling(path, treeRoot, resolvedRoot); !spelled.empty()) {
            change.movedAway.push_back(std::move(spelled));
        }
    }
    for (const TextList* paths : {&made, &leftPartly}) {
        for (const std::string& path : *paths) {
            const std::string spelled = treeSpelling(path, treeRoot, resolvedRoot);
            if (!spelled.empty()) change.rescanned.push_back(rescanPath(spelled, basis));
        }
    }
    return change;
}

void WorkspaceViewModel::followFileManagerChange(FileManagerChange change) {
    if (change.empty()) return;
    ++cleanupOperationsInFlight_;
    cancelAndAwaitBackgroundReaders([this, change = std::move(change)] {
        // Which scans the tree may take is settled before the moves' own sources leave it.
        const std::vector<RescannedPath> current = currentRescans(change.rescanned);
        const bool removed =
            !change.movedAway.empty() && takeMovedItemsAway(change.movedAway, {}, {}, MovedAway::removed);
        const bool added = graftRescans(current);
        refreshAfterRemoval(removed || added, removed || added);
        finishCleanupOperation();
    });
}

} // namespace orvanta

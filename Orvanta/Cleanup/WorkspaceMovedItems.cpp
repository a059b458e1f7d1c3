// The one step every destructive action of the workspace model ends in once
// something left its place on disk: the current tree, the basket and every
// finder and advisor list drop what moved, the views and the volumes are
// refreshed, and the banner tells the outcome. Nothing waits for a rescan.
// Its counterpart for what came back (a restore) or shrank in place (a
// tool's own prune) scans only the paths concerned and puts them in the tree:
// only in the tree the scan was made for, and only where that tree did not
// change after the scan began (else the path is scanned again, as it is for
// a tree that replaced it and whose scan began before this one read).
//
// The lists are matched by path, never by node id: a list may belong to an
// earlier search than the tree, and the path is what the action acted on.
#include "Cleanup/CleanupFlowInternal.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "FinderPanels/MediaSimilarityStore.h"
#include "Platform/DisplayName.h"
#include "Platform/Processors.h"
#include "Platform/StandardPath.h"
#include "SafeOps/FindingPremise.h"
#include "ScanEngine/BulkDuviScanner.h"

namespace orvanta {

using namespace duvi;

namespace {

/// The standardised paths that moved; `covers` tells whether a path lies at
/// or below one of them (one look-up per component of the path).
class MovedPathSet {
public:
    explicit MovedPathSet(const TextList& paths) {
        for (const std::string& path : paths) {
            if (!path.empty()) paths_.insert(StandardPath::standardize(path));
        }
    }
    bool empty() const { return paths_.empty(); }
    bool covers(std::string_view path) const {
        if (path.empty() || paths_.empty()) return false;
        std::string candidate = StandardPath::standardize(path);
        while (candidate.size() > 1) {
            if (paths_.count(candidate) > 0) return true;
            const std::size_t slash = candidate.rfind('/');
            if (slash == std::string::npos) return false;
            candidate.resize(slash == 0 ? 1 : slash);
        }
        return paths_.count(candidate) > 0;
    }
    /// True when something moved lay inside `folder`.
    bool liesInside(std::string_view folder) const {
        if (folder.empty()) return false;
        std::string prefix = StandardPath::standardize(folder);
        if (prefix != "/") prefix += '/';
        return std::any_of(paths_.begin(), paths_.end(),
                           [&prefix](const std::string& path) { return path.compare(0, prefix.size(), prefix) == 0; });
    }

private:
    std::unordered_set<std::string> paths_;
};

/// Removes the entries `gone` names; true when any went.
template <class List, class Gone>
bool eraseGone(List& list, Gone gone) {
    return std::erase_if(list, gone) > 0;
}

/// True when `gone` names an entry of `list`: a list is copied only then.
template <class List, class Gone>
bool holdsGone(const List& list, Gone gone) {
    return std::any_of(list.begin(), list.end(), gone);
}

/// `list` without the entries `gone` names; none, and no copy made, when none goes.
template <class List, class Gone>
std::optional<List> withoutGone(const List& list, Gone gone) {
    if (!holdsGone(list, gone)) return std::nullopt;
    List kept = list;
    std::erase_if(kept, gone);
    return kept;
}

/// Puts `clusters` in the store, keeping the cluster compared side by side
/// (by id) in its new state, or none once it left.
void replaceSimilarityClusters(MediaSimilarityStore& store, MediaSimilarityStore::ClusterList clusters) {
    std::optional<MediaSimilarityCluster> compared;
    if (const auto& selected = store.selectedClusterForComparison()) {
        const auto match = std::find_if(clusters.begin(), clusters.end(), [&](const MediaSimilarityCluster& cluster) {
            return cluster.id == selected->id;
        });
        if (match != clusters.end()) compared = *match;
    }
    store.setClusters(std::move(clusters), store.clustersTreeIdentity());
    if (store.selectedClusterForComparison() != compared) store.setSelectedClusterForComparison(compared);
}

/// What a finder read of a member's file besides its path, to tell whether
/// the node at that path after a graft is still that file.
bool sameFile(const DuplicateCluster& cluster, const DuplicateFileMember& member, const FileNode& n) {
    return (member.fileID == 0 || n.fileID == member.fileID) && n.logicalSize == cluster.fileSize;
}
bool sameFile(const MediaSimilarityCluster&, const MediaSimilarityMember& member, const FileNode& n) {
    return n.physicalSize == member.physicalSize;
}

void keeperMoved(DuplicateCluster&, NodeID, NodeID) {}
void keeperMoved(MediaSimilarityCluster& cluster, NodeID from, NodeID to) {
    if (cluster.keeperNodeID == from) cluster.keeperNodeID = to;
}

/// `clusters` with each member below a grafted path holding the id of the
/// node now at its path, when that is still the file that was read (a file,
/// neither folder nor link, of the same modification time and size, and for
/// a duplicate the same inode); none, and no copy made, when no id changes.
/// Members whose file changed or went add their paths to `gone`.
template <class ClusterList>
std::optional<ClusterList> remappedToGraft(const ClusterList& clusters, const FileTreeArena& tree,
                                           const MovedPathSet& grafted, TextList& gone) {
    std::optional<ClusterList> remapped;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        for (std::size_t m = 0; m < clusters[c].members.size(); ++m) {
            const auto& member = clusters[c].members[m];
            if (!grafted.covers(member.fullPath)) continue;
            const std::optional<NodeID> id = tree.nodeIDForPathWithoutLock(StandardPath::standardize(member.fullPath));
            const FileNode* n = id ? &tree.node(*id) : nullptr;
            const auto modTime = std::chrono::duration_cast<std::chrono::seconds>(member.modTime.time_since_epoch());
            if (!n || n->isDirectory() || n->flags.contains(NodeFlags::isSymlink) || n->modTime != modTime.count() ||
                !sameFile(clusters[c], member, *n)) {
                gone.push_back(member.fullPath);
                continue;
            }
            if (*id == member.nodeID) continue;
            if (!remapped) remapped = clusters;
            keeperMoved((*remapped)[c], member.nodeID, *id);
            (*remapped)[c].members[m].nodeID = *id;
        }
    }
    return remapped;
}

/// Turns the live nodes of `ids` that are no links yet into link leaves, as
/// a relocation leaves them; true when any changed.
bool markRelocated(FileTreeArena& tree, const std::vector<NodeID>& ids) {
    bool changed = false;
    for (const NodeID id : ids) {
        if (id == FileTreeArena::rootID || !tree.contains(id) || tree.node(id).isRemoved ||
            tree.node(id).flags.contains(NodeFlags::isSymlink)) {
            continue;
        }
        tree.markNodeRelocatedAsSymlink(id);
        changed = true;
    }
    return changed;
}

} // namespace

std::string WorkspaceViewModel::movedNamesText(const TextList& paths) {
    // An item that moved with a folder also in the list is not named again.
    const MovedPathSet moved(paths);
    std::unordered_set<std::string> seen;
    TextList named;
    for (const std::string& given : paths) {
        const std::string path = StandardPath::standardize(given);
        if (!seen.insert(path).second || (path != "/" && moved.covers(StandardPath::parentPath(path)))) continue;
        named.push_back(path);
    }
    // Equal names are told apart by as much of their paths as differs.
    const TextList apart = SafeFileOperations::distinguishingNames(named);
    std::unordered_map<std::string, int> uses;
    for (const std::string& path : named) ++uses[cleanup::lastPathComponent(path)];
    TextList names;
    for (std::size_t i = 0; i < named.size(); ++i) {
        const std::string name = cleanup::lastPathComponent(named[i]);
        names.push_back(uses[name] > 1 ? apart[i] : duvi::DisplayName::visible(name));
    }
    constexpr std::size_t namedAtMost = 3;
    std::string text;
    const std::size_t shown = std::min(names.size(), namedAtMost);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += (i + 1 == shown && names.size() <= namedAtMost) ? " and " : ", ";
        text += names[i];
    }
    if (names.size() > namedAtMost) {
        const std::size_t more = names.size() - namedAtMost;
        text += " and " + duvi::countText(static_cast<std::int64_t>(more), "more item", "more items");
    }
    return text;
}

std::string cleanup::withProblems(std::string text, const OptionalText& failure, const OptionalText& ledgerFailure) {
    for (const OptionalText& problem : {failure, ledgerFailure}) {
        if (problem) text += (text.empty() ? "" : " ") + *problem;
    }
    return text;
}

WorkspaceViewModel::BannerLine WorkspaceViewModel::outcomeLine(const std::string& outcome, const OptionalText& failure,
                                                                const OptionalText& ledgerFailure) {
    return {cleanup::withProblems(outcome, failure, ledgerFailure), failure || ledgerFailure};
}

void WorkspaceViewModel::postBanner(const BannerLine& line) {
    if (line.isProblem) {
        postProblemBanner(line.text);
    } else {
        postBannerMessage(line.text);
    }
}

WorkspaceViewModel::BannerLine cleanup::removalOutcomeLine(const TextList& succeeded, bool permanent,
                                                           const OptionalText& failure, const OptionalText& ledgerFailure) {
    std::string text;
    if (!succeeded.empty()) {
        const std::string names = WorkspaceViewModel::movedNamesText(succeeded);
        text = permanent ? "Permanently deleted " + names + "." : "Moved " + names + " to the Trash.";
    }
    return WorkspaceViewModel::outcomeLine(text, failure, ledgerFailure);
}

OptionalText cleanup::failureWithRefusals(const SafeFileOperations::PartialBatchResult& result, bool basketHoldsThem) {
    const std::vector<SafeFileOperations::RefusedItem>& refused = result.refused;
    const std::vector<SafeFileOperations::FailedItem>& failed = result.failed;
    if (refused.empty() && failed.empty()) return result.failedError;
    // The first item of each kind is named with its reason, the one that
    // failed first before the other.
    std::vector<const SafeFileOperations::ItemLeftInPlace*> first;
    if (!failed.empty()) first.push_back(&failed.front());
    if (!refused.empty()) {
        const bool refusedFirst = result.failedError == refused.front().reason;
        first.insert(refusedFirst ? first.begin() : first.end(), &refused.front());
    }
    std::string text;
    for (const SafeFileOperations::ItemLeftInPlace* item : first) text = withProblems(text, item->reason, std::nullopt);
    TextList others;
    for (const auto* items : {&failed, &refused}) {
        for (auto item = items->begin() + (items->empty() ? 0 : 1); item < items->end(); ++item) {
            others.push_back(item->path);
        }
    }
    if (others.empty()) return text;
    if (basketHoldsThem) {
        const auto more = static_cast<std::int64_t>(others.size());
        return text + " " + duvi::countText(more, "more item was", "more items were") + " left in place too: see the basket.";
    }
    return text + " Also left in place: " + WorkspaceViewModel::movedNamesText(others) + ".";
}

void WorkspaceViewModel::applyItemsMovedAway(TextList paths, MovedAway how, std::optional<BannerLine> banner) {
    if (paths.empty()) {
        if (banner) postBanner(*banner);
        return;
    }
    // The tree changes only once no reader holds it.
    cancelAndAwaitBackgroundReaders([this, paths = std::move(paths), how, banner = std::move(banner)] {
        const bool treeChanged = takeMovedItemsAway(paths, {}, {}, how);
        refreshAfterRemoval(treeChanged, true);
        if (banner) postBanner(*banner);
    });
}

WorkspaceViewModel::RescanBasis WorkspaceViewModel::rescanBasis() const {
    if (!arena_) return {};
    return {arena_->rootPath(), arena_->editMark()};
}

WorkspaceViewModel::RescannedPath WorkspaceViewModel::rescanPath(const std::string& given, const RescanBasis& basis) {
    RescannedPath rescanned{StandardPath::standardize(given), nullptr, false, basis.mark, scansBegun_.load()};
    const std::string& treeRoot = basis.treeRoot;
    const std::string root = treeRoot.empty() ? std::string() : StandardPath::standardize(treeRoot);
    // The tree's root itself is never replaced: only what lies below it.
    if (root.empty() || rescanned.path == root || !StandardPath::isSameOrDescendant(rescanned.path, root)) {
        return rescanned;
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(rescanned.path, error);
    if (status.type() == std::filesystem::file_type::not_found) {
        rescanned.gone = true;
        return rescanned;
    }
    if (error) return rescanned;
    try {
        // Scanned as its folder lists it: a link stays a link leaf, and the
        // item's name gives it the flags a whole scan would.
        BulkDuviScanner::Options options = scanOptions(false, availableProcessorCount());
        options.rootAsEntry = true;
        rescanned.tree = BulkDuviScanner().scan(rescanned.path, options);
    } catch (const std::exception&) {
        // What cannot be scanned now keeps its place in the tree until the next scan.
    }
    return rescanned;
}

void WorkspaceViewModel::applyItemsRescanned(std::vector<RescannedPath> items, std::optional<BannerLine> banner) {
    cancelAndAwaitBackgroundReaders([this, items = std::move(items), banner = std::move(banner)] {
        // A changed tree's refresh also drops what left from the basket and the navigation.
        refreshAfterRemoval(takeRescannedItems(items), true);
        if (banner) postBanner(*banner);
    });
}

bool WorkspaceViewModel::takeRescannedItems(std::vector<RescannedPath> items) {
    return graftRescans(currentRescans(std::move(items)));
}

std::vector<WorkspaceViewModel::RescannedPath> WorkspaceViewModel::currentRescans(std::vector<RescannedPath> items) {
    if (!arena_) return {};
    TextList again;
    std::erase_if(items, [&](const RescannedPath& item) {
        if (item.madeFor.identity != arena_->identity()) {
            // The tree that replaced the one the scan was made for read the
            // disk itself: after the action when its scan began after this
            // reading, else perhaps before the action, and the item is read
            // again for it.
            const auto [tree, scanBegunAt] = treeScanBegunAt_;
            if (tree == arena_->identity() && scanBegunAt <= item.scansBegunBeforeRead) again.push_back(item.path);
            return true;
        }
        // What the scan read may be older than an edit of its part: the
        // item is read again, after that edit.
        if (!arena_->editedSince(item.madeFor, item.path)) return false;
        again.push_back(item.path);
        return true;
    });
    if (!again.empty()) rescanAgain(std::move(again));
    return items;
}

void WorkspaceViewModel::rescanAgain(TextList paths) {
    ++cleanupOperationsInFlight_;
    runCleanupWork(
        [paths = std::move(paths), basis = rescanBasis()] {
            std::vector<RescannedPath> rescanned;
            for (const std::string& path : paths) rescanned.push_back(rescanPath(path, basis));
            return rescanned;
        },
        [this](std::vector<RescannedPath> rescanned) {
            cancelAndAwaitBackgroundReaders([this, rescanned = std::move(rescanned)] {
                refreshAfterRemoval(takeRescannedItems(rescanned), true);
                finishCleanupOperation();
            });
        });
}

bool WorkspaceViewModel::graftRescans(const std::vector<RescannedPath>& items) {
    TextList read;
    for (const RescannedPath& item : items) read.push_back(item.path);
    noteChangedDuringScan(read);
    if (!arena_) return false;
    FileTreeArena& tree = *arena_;
    bool treeChanged = false;
    std::vector<NodeID> gone;
    TextList rescanned, gonePaths;
    for (const RescannedPath& item : items) {
        const std::optional<NodeID> id = tree.nodeIDForPathWithoutLock(item.path);
        if (!id && item.tree) {
            // A new item joins its folder; one on another volume (a mount
            // inside the tree) is no more part of it than a scan makes it.
            const std::optional<NodeID> folder = tree.nodeIDForPathWithoutLock(StandardPath::parentPath(item.path));
            const std::uint32_t device = item.tree->rootDevice();
            if (!folder || (device != 0 && tree.rootDevice() != 0 && device != tree.rootDevice())) continue;
            if (tree.graftScannedTreeBelow(*folder, *item.tree) != noNode) {
                treeChanged = true;
                rescanned.push_back(item.path);
            }
            continue;
        }
        if (!id || *id == FileTreeArena::rootID) continue;
        if (item.tree) {
            if (tree.graftScannedTree(*id, *item.tree)) {
                treeChanged = true;
                rescanned.push_back(item.path);
            }
        } else if (item.gone) {
            gone.push_back(*id);
            gonePaths.push_back(item.path);
        }
    }
    if (!gone.empty()) {
        tree.removeNodes(gone);
        treeChanged = true;
    }
    // The detectors run again after this step; the duplicate and
    // similar-media groups are not searched again: their members in what
    // was scanned follow the fresh nodes, and one the fresh scan no longer
    // finds as it was leaves them here.
    remapGraftedMembers(rescanned, gonePaths);
    dropMovedItemsFromLists(gonePaths, MovedAway::removed);
    return treeChanged;
}

void WorkspaceViewModel::remapGraftedMembers(const TextList& paths, TextList& gone) {
    const MovedPathSet grafted(paths);
    if (grafted.empty() || !arena_) return;
    // A graft gives every node it puts in place a new id (ids are never
    // reused), so an id the lists hold there names a removed node.
    if (auto clusters = remappedToGraft(duplicateClusters_, *arena_, grafted, gone)) {
        replaceDuplicateClusters(std::move(*clusters));
    }
    // Similar media found in an earlier tree stay as they are: no id of this tree is given to them.
    if (similarityStore_ != nullptr && similarityStore_->clustersTreeIdentity() == arena_->identity()) {
        if (auto clusters = remappedToGraft(similarityStore_->clusters(), *arena_, grafted, gone)) {
            replaceSimilarityClusters(*similarityStore_, std::move(*clusters));
        }
    }
}

void WorkspaceViewModel::replaceDuplicateClusters(DuplicateClusterList clusters) {
    std::unordered_set<NodeID> memberIDs;
    for (const DuplicateCluster& cluster : clusters) {
        for (const DuplicateFileMember& member : cluster.members) memberIDs.insert(member.nodeID);
    }
    setDuplicateClusters(std::move(clusters));
    ++duplicateClustersStamp_;
    if (arena_) arena_->setDuplicateNodeIDs(std::move(memberIDs));
}

bool WorkspaceViewModel::takeMovedItemsAway(const TextList& paths, const TargetList& targets, TreeStamp stamp,
                                            MovedAway how) {
    if (EditsDuringScan* edits = editsOfRunningScan()) {
        for (const std::string& path : paths) edits->movedAway.emplace_back(how, path);
    }
    bool treeChanged = false;
    if (how == MovedAway::removed) {
        treeChanged = removeSucceededFromTree(paths, targets, stamp) > 0;
    } else if (arena_) {
        // A relocated item stays where it was, as a link to its new place.
        FileTreeArena& tree = *arena_;
        const MovedPathSet moved(paths);
        std::vector<NodeID> relocated;
        for (const auto& [id, path] : targets) {
            if (moved.covers(path) && idStillNames(id, path, stamp)) relocated.push_back(id);
        }
        for (const std::string& path : paths) {
            if (const std::optional<NodeID> id = tree.nodeIDForPathWithoutLock(StandardPath::standardize(path))) {
                relocated.push_back(*id);
            }
        }
        treeChanged = markRelocated(tree, relocated);
        if (treeChanged) {
            CleanupBasket basket = cleanupBasket_;
            basket.pruneRemoved(tree);
            setCleanupBasket(std::move(basket));
        }
    }
    dropMovedItemsFromLists(paths, how);
    return treeChanged;
}

void WorkspaceViewModel::takeMovedAwayAgain(FileTreeArena& tree, const EditsDuringScan& edits) {
    std::vector<NodeID> relocated, removed;
    for (const auto& [how, path] : edits.movedAway) {
        const std::optional<NodeID> id = tree.nodeIDForPathWithoutLock(StandardPath::standardize(path));
        if (id && *id != FileTreeArena::rootID) (how == MovedAway::removed ? removed : relocated).push_back(*id);
    }
    // The links first: a link moved to the Trash after its relocation leaves too.
    markRelocated(tree, relocated);
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    if (!removed.empty()) tree.removeNodes(removed);
}

bool WorkspaceViewModel::dropFindingsFromLists(const std::function<bool(const std::string&)>& memberGone,
                                               const std::function<bool(const HygieneFinding&)>& findingGone) {
    const auto pathGone = [&](const auto& member) { return memberGone(member.fullPath); };
    const auto holdsGoneMember = [&](const auto& cluster) { return holdsGone(cluster.members, pathGone); };

    // Exact duplicates: a group keeps its members that stayed; one left alone is no group.
    const bool clustersChanged = holdsGone(duplicateClusters_, holdsGoneMember);
    DuplicateClusterList clusters = clustersChanged ? duplicateClusters_ : DuplicateClusterList();
    for (DuplicateCluster& cluster : clusters) {
        if (eraseGone(cluster.members, pathGone)) DuplicateEngine::countWaste(cluster);
    }
    if (clustersChanged) {
        std::erase_if(clusters, [](const DuplicateCluster& cluster) { return cluster.members.size() < 2; });
        replaceDuplicateClusters(std::move(clusters));
    }

    // Similar media: the same, and the remaining members are ranked again.
    if (similarityStore_ != nullptr && holdsGone(similarityStore_->clusters(), holdsGoneMember)) {
        MediaSimilarityStore& store = *similarityStore_;
        MediaSimilarityStore::ClusterList kept;
        for (MediaSimilarityCluster cluster : store.clusters()) {
            if (!eraseGone(cluster.members, pathGone)) {
                kept.push_back(std::move(cluster));
                continue;
            }
            if (cluster.members.size() < 2) continue;
            std::vector<MediaSimilarityCluster> reranked =
                MediaSimilarityEngine::reapplyingKeepRule(store.keepRule(), {cluster}, protectedUserPaths_);
            for (MediaSimilarityCluster& one : reranked) kept.push_back(std::move(one));
        }
        replaceSimilarityClusters(store, std::move(kept));
    }

    if (auto hygiene = withoutGone(hygieneFindings_, findingGone)) {
        setHygieneFindings(std::move(*hygiene));
        return true;
    }
    return clustersChanged;
}

void WorkspaceViewModel::dropRefusedFindings(const std::vector<SafeFileOperations::RefusedItem>& refused) {
    std::unordered_set<std::string> paths;
    for (const SafeFileOperations::RefusedItem& item : refused) paths.insert(StandardPath::standardize(item.path));
    if (paths.empty()) return;
    const auto refusedAt = [&paths](const std::string& path) {
        return paths.count(StandardPath::standardize(path)) > 0;
    };
    // Only a finding that rests on what the disk no longer shows: a rule that
    // matched by name or age still holds for the item that stayed.
    const bool changed = dropFindingsFromLists(
        refusedAt, [&](const HygieneFinding& finding) { return finding.premise && refusedAt(finding.fullPath); });
    if (changed) recomputeSafeReclaimSummary();
}

void WorkspaceViewModel::dropMovedItemsFromLists(const TextList& paths, MovedAway how) {
    const MovedPathSet moved(paths);
    if (moved.empty()) return;
    const auto covered = [&moved](const std::string& path) { return moved.covers(path); };

    // Every list entry with a `fullPath` goes when that path moved.
    const auto pathGone = [&](const auto& entry) { return covered(entry.fullPath); };
    bool summaryChanged = dropFindingsFromLists(covered, pathGone);

    // What the detectors found in the tree: a relocated item holds no local bytes any more either.
    if (auto giants = withoutGone(coldGiants_, pathGone)) {
        setColdGiants(std::move(*giants));
        summaryChanged = true;
    }
    // The safe-reclaim figures add up the lists above.
    if (summaryChanged) recomputeSafeReclaimSummary();
    if (systemDataReport_) {
        // A finding whose folder held what moved, as the cache folder holds
        // the caches staged from it, counts bytes that are gone too.
        const bool shrank = holdsGone(systemDataReport_->findings, [&](const SystemDataFinding& finding) {
            return finding.path && moved.liesInside(*finding.path);
        });
        auto findings = withoutGone(systemDataReport_->findings,
                                    [&](const SystemDataFinding& finding) { return finding.path && covered(*finding.path); });
        const bool dropped = findings.has_value();
        if (dropped) {
            SystemDataReport report = *systemDataReport_;
            report.findings = std::move(*findings);
            setSystemDataReport(std::move(report));
        }
        // The report's figures count what moved: a new inspection measures again.
        if (dropped || shrank) runSystemDataInspection();
    }

    // A relocated model, store, application or game is still there, behind
    // its link: the detectors that run after this step show its new state.
    if (how == MovedAway::relocated) return;

    const auto modelGone = [&](const AIModelEntry& model) { return covered(model.modelPath); };
    if (auto models = withoutGone(aiModels_, modelGone)) {
        TextSet selection = selectedAIModelIDs_;
        for (const AIModelEntry& model : aiModels_) {
            if (modelGone(model)) selection.erase(model.id());
        }
        setAiModels(std::move(*models));
        if (selection != selectedAIModelIDs_) setSelectedAIModelIDs(std::move(selection));
    }

    // A developer tool keeps the stores that stayed; one with none left goes.
    if (holdsGone(devToolOpportunities_, [&](const DevToolOpportunity& tool) { return holdsGone(tool.storePaths, covered); })) {
        DevToolList tools = devToolOpportunities_;
        std::erase_if(tools, [&](DevToolOpportunity& tool) {
            if (!eraseGone(tool.storePaths, covered)) return false;
            if (tool.storePath && covered(*tool.storePath)) {
                tool.storePath = tool.storePaths.empty() ? std::nullopt : std::optional<std::string>(tool.storePaths.front());
            }
            return tool.storePaths.empty();
        });
        setDevToolOpportunities(std::move(tools));
    }

    // An application that moved goes; one that stayed keeps the leftovers that stayed.
    const auto appGone = [&](const InstalledAppFootprint& app) { return covered(app.bundlePath); };
    const auto leftoverGone = [&](const AppAssociatedItem& item) { return covered(item.path); };
    if (holdsGone(installedApps_, [&](const InstalledAppFootprint& app) {
            return appGone(app) || holdsGone(app.associatedItems, leftoverGone);
        })) {
        InstalledAppList apps = installedApps_;
        std::erase_if(apps, appGone);
        for (InstalledAppFootprint& app : apps) std::erase_if(app.associatedItems, leftoverGone);
        setInstalledApps(std::move(apps));
    }

    if (auto games = withoutGone(installedGames_, [&](const InstalledGameEntry& game) { return covered(game.installPath); })) {
        setInstalledGames(std::move(*games));
    }
}

} // namespace orvanta

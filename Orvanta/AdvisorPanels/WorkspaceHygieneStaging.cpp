// Staging groups of hygiene findings in the cleanup basket. Nothing moves
// here: the basket sheet opens with the group staged and the cleanup flow
// takes it from there.
//
// A finding that rests on a fact the disk can change (an empty folder, a
// broken link) is staged with it, to be checked again when it goes.
//
// A finding's node id belongs to the tree the leak detection found it in.
// Once that tree was replaced, or the node was removed or now names another
// path, the id is dropped rather than applied to whatever the tree holds now.
#include "Shell/WorkspaceViewModelInternal.h"

namespace orvanta {

using namespace duvi;

void WorkspaceViewModel::stageHygieneFindings(const std::function<bool(const HygieneFinding&)>& matches,
                                              const std::string& noneFoundText) {
    const bool treeIsCurrent = arena_ && arena_->identity() == findingsTreeIdentity_;
    NodeIDList ids;
    CleanupBasket::PremiseMap premises;
    bool droppedStale = false;
    for (const HygieneFinding& finding : hygieneFindings_) {
        if (!matches(finding) || !finding.nodeID) continue;
        const NodeID id = *finding.nodeID;
        const bool stillNamed = treeIsCurrent && arena_->contains(id) && !arena_->node(id).isRemoved &&
                                arena_->fullPath(id) == finding.fullPath;
        if (stillNamed) {
            ids.push_back(id);
            if (finding.premise) premises[id] = *finding.premise;
        } else {
            droppedStale = true;
        }
    }
    if (ids.empty()) {
        postBanner({droppedStale ? staleItemsMessage : noneFoundText, droppedStale});
        return;
    }
    stageManyInBasket(ids, premises);
    setShowCleanupBasketSheet(true);
    refreshBasketPreflight();
}

void WorkspaceViewModel::stageAllSafeRebuildableHygiene() {
    stageHygieneFindings([](const HygieneFinding& finding) { return finding.isSafeRebuildable; },
                         "No safe rebuildable caches or stale (>30d) build artifacts found to stage.");
}

void WorkspaceViewModel::stageOldInstallers() {
    stageHygieneFindings(
        [](const HygieneFinding& finding) { return finding.category == HygieneCategory::oldInstallers; },
        "No old installers (>14 days) found in Downloads.");
}

void WorkspaceViewModel::stageStaleDevArtifacts() {
    stageHygieneFindings(
        [](const HygieneFinding& finding) {
            return finding.category == HygieneCategory::devBuildArtifact && finding.isSafeRebuildable;
        },
        "No stale (>30d) build folders found; active project folders are kept safe.");
}

void WorkspaceViewModel::stageCreativeCaches() {
    stageHygieneFindings(
        [](const HygieneFinding& finding) {
            return finding.category == HygieneCategory::creativeRenderCaches && finding.isSafeRebuildable;
        },
        "No rebuildable creative render/proxy caches found.");
}

} // namespace orvanta

// The installed applications: their listing on the reader pool, and the
// reset of one application's caches and its move to the Trash, both on the
// cleanup pool with the ledger write.
//
// The ledger counts the bytes of the items that reached the Trash (the
// bundle's own size when it moved), so a partly failed removal does not
// claim the space of what stayed behind.
#include "Cleanup/CleanupFlowInternal.h"

#include <algorithm>

#include "Platform/ByteFormat.h"
#include "Platform/DisplayName.h"
#include "Platform/CountText.h"

namespace orvanta {

using namespace duvi;

namespace {

/// Summed sizes of the footprint's parts among `moved`.
std::int64_t movedBytes(const InstalledAppFootprint& app, const TextList& moved) {
    const TextSet movedPaths(moved.begin(), moved.end());
    std::int64_t bytes = movedPaths.contains(app.bundlePath) ? app.bundleSizeBytes : 0;
    for (const AppAssociatedItem& item : app.associatedItems) {
        if (movedPaths.contains(item.path)) bytes += item.sizeBytes;
    }
    return bytes;
}

} // namespace

void WorkspaceViewModel::scanInstalledApps() {
    if (isScanningApps_) return;
    setIsScanningApps(true);
    WorkspaceViewModel* context = this;
    QPointer<WorkspaceViewModel> self(this);
    // The engine reads the tree one node at a time under its lock, so tree
    // edits need not wait for a listing.
    installedAppsTask_.start(readerPool_, [context, self, tree = arena_, store = services_.protectedPaths](
                                              std::stop_token stop) mutable {
        TextList folders = AppUninstallerEngine::defaultApplicationDirectories();
        auto found = std::make_shared<InstalledAppList>(AppUninstallerEngine::scanInstalledApps(
            folders, AppUninstallerEngine::defaultLibraryRoot(), tree.get(), std::nullopt, stop, *store));
        // The tree is let go here, never on the GUI thread.
        tree.reset();
        QMetaObject::invokeMethod(
            context,
            [self, found, folders = std::move(folders)]() mutable {
                if (!self) return;
                self->setAppSearchFolders(std::move(folders));
                self->setInstalledApps(std::move(*found));
                self->setIsScanningApps(false);
            },
            Qt::QueuedConnection);
    });
}

void WorkspaceViewModel::resetAppCaches(const InstalledAppFootprint& app) { removeAppItems(app, false, false); }

void WorkspaceViewModel::uninstallApp(const InstalledAppFootprint& app, bool includeAppData) {
    removeAppItems(app, true, includeAppData);
}

void WorkspaceViewModel::removeAppItems(const InstalledAppFootprint& app, bool uninstall, bool includeAppData) {
    struct Outcome {
        OptionalText error;
        SafeFileOperations::PartialBatchResult result;
        /// What moved, once for the ledger and the banner: whether the bundle
        /// went with its leftovers, and the bytes that left.
        bool bundleMoved = false;
        std::int64_t bytes = 0;
        std::optional<LedgerEntryList> entries;
        OptionalText ledgerFailure;
    };
    // "Frobnic and 2 leftovers", "2 leftovers of Frobnic", "Frobnic".
    const auto whatMoved = [uninstall](const std::string& name, const Outcome& outcome) {
        const std::size_t leftovers = outcome.result.succeededURLs.size() - (outcome.bundleMoved ? 1 : 0);
        const std::string counted = duvi::countText(static_cast<std::int64_t>(leftovers), "leftover", "leftovers");
        if (!uninstall || !outcome.bundleMoved) return counted + " of " + name;
        return leftovers == 0 ? name : name + " and " + counted;
    };
    runCleanupWork(
        [app, uninstall, includeAppData, whatMoved, store = services_.protectedPaths, ledger = ledgerStore_.get(),
         clock = services_.clock] {
            Outcome outcome;
            try {
                outcome.result = uninstall
                                     ? AppUninstallerEngine::uninstallAppToTrash(app, includeAppData, std::nullopt, *store)
                                     : AppUninstallerEngine::resetAppCachesAndState(app, std::nullopt, *store);
            } catch (const std::exception& error) {
                outcome.error = error.what();
                return outcome;
            }
            const TextList& moved = outcome.result.succeededURLs;
            if (moved.empty()) return outcome;
            outcome.bundleMoved = std::find(moved.begin(), moved.end(), app.bundlePath) != moved.end();
            outcome.bytes = movedBytes(app, moved);
            const std::string summary = uninstall ? "Moved " + whatMoved(app.name, outcome) + " to Trash"
                                                  : "Reset caches & saved state for " + app.name;
            const OperationLedgerEntry entry(LedgerUUID::random(),
                                             std::chrono::time_point_cast<std::chrono::seconds>(clock()),
                                             uninstall ? SafeOperationKind::appUninstall : SafeOperationKind::appReset,
                                             summary, static_cast<std::int64_t>(moved.size()), outcome.bytes, moved,
                                             std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            outcome.entries = cleanup::record(*ledger, entry, outcome.ledgerFailure);
            return outcome;
        },
        [this, app, uninstall, whatMoved](Outcome outcome) {
            if (outcome.error) {
                postProblemBanner(*outcome.error);
                return;
            }
            const TextList& moved = outcome.result.succeededURLs;
            if (outcome.entries) setLedgerEntries(std::move(*outcome.entries));
            std::string text;
            if (!moved.empty()) {
                const std::string name = duvi::DisplayName::visible(app.name);
                text = uninstall ? "Moved " + whatMoved(name, outcome) + " to the Trash."
                                 : "Reset caches for " + name + " (freed " + ByteFormat::string(outcome.bytes) + ").";
            }
            const BannerLine line = outcomeLine(text, outcome.result.failedError, outcome.ledgerFailure);
            // The application and what moved with it leave the tree and every list at once.
            applyItemsMovedAway(moved, MovedAway::removed,
                                line.text.empty() ? std::nullopt : std::optional<BannerLine>(line));
        });
}

} // namespace orvanta

#pragma once
// Installed application footprints: the ".app" bundles in the application
// folders, measured, with their leftovers in the user's Library folder
// (caches, logs, saved state, web storage, support folders, containers and
// preferences), marked when running or protected; and the two actions on one
// of them, resetting its caches and moving it with its leftovers to the Trash.
//
// On Linux the application folders are "/Applications" and ~/Applications and
// the leftovers live under ~/Library, literally: programs installed by a
// package manager are not bundles and are never listed (moving them to the
// Trash would break the package database).
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/ProtectedPathsStore.h"

namespace duvi {

class FileTreeArena;

/// What an application's leftover holds; the raw value is its display text.
enum class AppAssociatedItemKind {
    cacheOrState,     ///< "Cache / Logs / Saved State": rebuildable
    appDataAndPrefs,  ///< "Support / Container / Preferences": the user's data and settings
};

std::string_view rawValue(AppAssociatedItemKind kind);
/// Exact match of a raw value.
std::optional<AppAssociatedItemKind> appAssociatedItemKindFromRawValue(std::string_view text);

/// One leftover of an application in the Library folder.
struct AppAssociatedItem {
    std::string path;          ///< absolute standardised path (folder or file)
    std::string categoryLabel; ///< the label of the Library folder that holds it
    AppAssociatedItemKind kind = AppAssociatedItemKind::cacheOrState;
    std::int64_t sizeBytes = 0; ///< allocated bytes

    const std::string& id() const { return path; }
    bool operator==(const AppAssociatedItem&) const = default;
};

/// One installed application.
struct InstalledAppFootprint {
    std::string name;
    std::string bundleIdentifier; ///< empty when the bundle declares none
    std::string bundlePath;       ///< absolute standardised path of the ".app" folder
    std::string version;          ///< short version; empty when none
    std::int64_t bundleSizeBytes = 0;
    std::vector<AppAssociatedItem> associatedItems; ///< largest first
    bool isRunning = false;       ///< when it was scanned
    bool isProtectedApp = false;  ///< must not be reset or uninstalled

    const std::string& id() const { return bundlePath; }
    std::int64_t cacheAndStateBytes() const;
    std::int64_t appDataBytes() const;
    std::int64_t totalFootprintBytes() const;
    bool operator==(const InstalledAppFootprint&) const = default;
};

namespace AppUninstallerEngine {

/// Bundle identifiers standing in for the running applications.
using BundleIDSet = std::unordered_set<std::string>;

/// "/Applications" and ~/Applications, in this order.
std::vector<std::string> defaultApplicationDirectories();
/// ~/Library
std::string defaultLibraryRoot();

/// The applications in `searchDirectories` with their leftovers under
/// `libraryRoot`, largest total footprint first. Sizes come from `arena` (read
/// one node at a time under its lock) when it holds the path, else from a walk
/// of the disk. `runningBundleIDsOverride`, when given, replaces the running
/// processes. Never fails; unreadable folders contribute nothing. A stop
/// requested through `cancel` ends the walks early and the result is empty.
std::vector<InstalledAppFootprint> scanInstalledApps(const std::vector<std::string>& searchDirectories,
                                                     const std::string& libraryRoot,
                                                     const FileTreeArena* arena = nullptr,
                                                     const std::optional<BundleIDSet>& runningBundleIDsOverride = std::nullopt,
                                                     std::stop_token cancel = {},
                                                     const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// A protected system path, in conflict with a Sacred Folder, an identifier
/// starting with "com.apple." or one of the system's own identifiers.
bool isProtectedApplication(std::string_view bundlePath, std::string_view bundleIdentifier,
                            const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// Moves the application's caches, logs, saved state and web storage to the
/// Trash. Refuses a protected or running application (SafeFileError) before
/// anything moves; the Trash batch checks every target again.
SafeFileOperations::PartialBatchResult resetAppCachesAndState(
    const InstalledAppFootprint& footprint, const std::optional<BundleIDSet>& runningBundleIDsOverride = std::nullopt,
    const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// Moves the bundle and its rebuildable leftovers to the Trash, and its data
/// and preferences too when `includeAppData`. The same refusals as the reset;
/// every target is checked before anything moves. The bundle moves alone
/// first (it leads the succeeded items); when it cannot, nothing else moves
/// and the failure names the application and the cause.
SafeFileOperations::PartialBatchResult uninstallAppToTrash(
    const InstalledAppFootprint& footprint, bool includeAppData,
    const std::optional<BundleIDSet>& runningBundleIDsOverride = std::nullopt,
    const ProtectedPathsStore& store = ProtectedPathsStore::shared());

/// The running applications: the lower-cased bundle folders that hold a
/// running process's executable, working folder, a file its command line
/// names, or a file it holds open or mapped; and the lower-cased identifiers
/// of the override (Linux keeps no registry of running bundle identifiers).
struct RunningProcessLookup {
    std::unordered_set<std::string> bundlePaths;
    std::unordered_set<std::string> bundleIdentifiers;
    bool contains(std::string_view bundlePath, std::string_view bundleIdentifier) const;
};
RunningProcessLookup runningProcessLookup(const std::optional<BundleIDSet>& overrideIDs);

/// The bundle size or Library entry size: the tree's node when the tree holds
/// the path, else the allocated bytes of its visible files on disk.
std::int64_t directoryPhysicalSize(const std::string& path, const FileTreeArena* arena, std::stop_token cancel = {});

} // namespace AppUninstallerEngine
} // namespace duvi

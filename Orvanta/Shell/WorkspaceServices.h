#pragma once
// Everything the workspace model reaches outside the process, each behind a
// replaceable function or object so tests hand in their own: the scan, volume
// questions, the preferences file, the clock, the environment, the processor
// count, the folder chooser, the running bundle and the self-update's network,
// keys, state file, installer and quit request, the clipboard, and the engine
// calls of the post-scan diagnostics. An empty member means the system's own (see
// `WorkspaceServices::withSystemDefaults`).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Cleanup/CleanupChoosers.h"
#include "Cleanup/ShareGateway.h"
#include "AdvisorPanels/QuickSweepEngines.h"
#include "Diagnostics/DiagnosticsEngines.h"
#include "FinderPanels/CloudStorageEngines.h"
#include "FinderPanels/DuplicateFinderEngines.h"
#include "History/SnapshotEngines.h"
#include "Monitoring/AppBundleRuntime.h"
#include "SafeOps/ProtectedPathsStore.h"
#include "SafeOps/SafeFileOperationsSnapshots.h"
#include "ScanEngine/BulkDuviScanner.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/VolumeInfo.h"
#include "Shell/PreferencesStore.h"
#include "Updater/DuviUpdateHTTPTransport.h"
#include "Updater/DuviUpdateSigningKeys.h"

namespace orvanta {

/// Scans a root into a finished tree. Runs on the scan's own thread; reports
/// progress from any thread; throws `duvi::DuviScanError` (cancelled once the
/// stop token is stopped).
using ScanFunction = std::function<std::shared_ptr<duvi::FileTreeArena>(
    const std::string& rootPath, const duvi::BulkDuviScanner::Options& options,
    const duvi::BulkDuviScanner::ProgressHandler& onProgress, std::stop_token cancel)>;

/// The questions about volumes and the file systems under paths. Each may
/// block on an unresponsive mount, so the model asks them off the GUI thread.
struct VolumeDiscovery {
    std::function<std::vector<duvi::VolumeInfo>(bool includeSnapshots)> discoverVolumes;
    /// The path (or its nearest existing ancestor) lies on a network file system.
    std::function<bool(const std::string& path)> isNetworkMount;
    /// The file-system type name under the path; "" when it cannot be read.
    std::function<std::string(const std::string& path)> fileSystemTypeName;
};

/// What the folder chooser shows.
struct FolderChooserRequest {
    std::string prompt;
    std::string message;
    /// The chooser lets the user make new folders.
    bool canCreateFolders = false;
};
/// Shows a modal chooser for one folder; the chosen path, or nothing when cancelled.
using FolderChooser = std::function<std::optional<std::string>(const FolderChooserRequest& request)>;

/// Wall-clock time, for recorded times and the colouring's "now".
using WallClock = std::function<std::chrono::system_clock::time_point()>;

/// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

/// Replaces the clipboard's content, in all its formats, with one plain text.
using ClipboardWriter = std::function<void(const std::string& text)>;

/// The number of processors this process may run on.
using ProcessorCount = std::function<unsigned()>;

/// The application bundle the running program belongs to, or nothing outside one.
using MainBundleLookup = std::function<std::optional<duvi::AppBundleRuntime::Bundle>()>;

/// What a self-update reaches outside the process. Checks and downloads build
/// their client from these afresh each time.
struct UpdateServices {
    /// Empty: a new libcurl transport per client.
    std::function<std::shared_ptr<duvi::DuviUpdateHTTPTransport>()> makeTransport;
    /// Empty: DuviUpdateSigningKeys::activeTrusted().
    std::function<duvi::DuviUpdateSigningKeys::KeyTable()> trustedKeys;
    /// The anti-rollback state file; empty: DuviSignedUpdateStateStore::defaultURL().
    std::string stateFilePath;
    /// Seconds since 1970; empty: the system clock.
    std::function<double()> now;
    /// Unpacks, verifies and stages the archive and starts the swap that waits
    /// for `waitForPID` to end; throws on failure. Empty: the bundle swapper.
    std::function<void(const std::string& archive, const std::string& expectedVersion,
                       const std::string& targetAppPath, pid_t waitForPID)>
        installAndRelaunch;
    /// Asks the application to quit once the swap waits for it; empty: nothing.
    std::function<void()> quitApplication;
};

struct WorkspaceServices {
    /// Empty: the model's own `BulkDuviScanner`.
    ScanFunction scan;
    VolumeDiscovery volumes;
    /// The preferences store; empty: the JSON file at PlatformPaths::userDefaultsPath().
    std::shared_ptr<PreferencesStore> preferences;
    WallClock clock;
    EnvironmentLookup environment;
    /// Empty: availableProcessorCount().
    ProcessorCount processorCount;
    /// Supplied by the shell, which owns the dialogs; empty: no chooser, so
    /// choosing a folder starts nothing.
    FolderChooser chooseFolder;
    /// Empty: AppBundleRuntime::mainBundle().
    MainBundleLookup mainBundle;
    UpdateServices updates;
    /// The user's protected folders; empty: the process-wide store.
    std::shared_ptr<duvi::ProtectedPathsStore> protectedPaths;
    /// The questions and the Trash of network shares; empty members: the engine's.
    ShareGateway shares;
    /// The save panel of the archive actions and the open panel of the
    /// Sacred Folders; empty: no panel, so those actions start nothing.
    SaveChooser chooseSaveFile;
    ItemsChooser chooseItems;
    /// Empty: the engine's `revealInFinder`.
    FileManagerReveal revealInFileManager;
    /// Supplied by the shell, which owns the clipboard; empty: nothing is copied.
    ClipboardWriter writeClipboardText;
    /// The engine calls of the post-scan diagnostics and the developer-tool
    /// advisor; empty members: the engine's.
    DiagnosticsEngines diagnostics;
    /// The Time Machine tool that thins local snapshots.
    std::string snapshotToolPath = duvi::SafeFileOperations::defaultTmutilPath;
    /// The quick sweep's scan and execution; empty members: the engine's.
    QuickSweepEngines quickSweep;
    /// The cloud-storage scan, duplicate check and eviction; empty members: the engine's.
    CloudStorageEngines cloudStorage;
    /// The duplicate finder's searches and clone de-duplications; empty members: the engine's.
    DuplicateFinderEngines duplicateFinder;
    /// The `ollama` command a model removal runs; none: the engine looks it up.
    std::optional<std::string> ollamaExecutable;
    /// The running process names the Ollama store's offload and restore
    /// check; empty (or none returned): the engine reads the system's list.
    std::function<std::optional<std::vector<std::string>>()> runningProcessNames;
    /// The snapshot database calls; empty members: the store's.
    SnapshotEngines snapshots;

    /// A copy with every empty member that has a system counterpart filled in.
    WorkspaceServices withSystemDefaults() const;
};

} // namespace orvanta

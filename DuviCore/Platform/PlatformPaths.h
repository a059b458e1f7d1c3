#pragma once
// The folders the macOS version finds through the platform's directory lookup,
// computed the XDG way. Every call reads the environment afresh, so tests can
// point HOME and XDG_* into a temporary folder.
//
//   ~/Library/Application Support/X  ->  $XDG_DATA_HOME/X   (~/.local/share/X)
//   ~/Library/Caches                 ->  $XDG_CACHE_HOME    (~/.cache)
//   ~/Library/LaunchAgents           ->  $XDG_CONFIG_HOME/LaunchAgents
//   the user's Trash                 ->  $XDG_DATA_HOME/Trash
#include <string>
#include <vector>

namespace duvi::PlatformPaths {

/// $HOME when it is an absolute path, else the password database's entry.
std::string homeDirectory();

/// $XDG_DATA_HOME, or ~/.local/share (relative values are ignored, as the XDG rules say).
std::string dataHome();
/// $XDG_CONFIG_HOME, or ~/.config.
std::string configHome();
/// $XDG_CACHE_HOME, or ~/.cache.
std::string cacheHome();
/// $TMPDIR, or /tmp.
std::string temporaryDirectory();

/// The Application Support folder: the data home.
std::string applicationSupportDirectory();
/// The user's caches folder: the cache home.
std::string cachesDirectory();
/// Where per-user launch agents live: $XDG_CONFIG_HOME/LaunchAgents.
std::string launchAgentsDirectory();
/// Where XDG autostart entries live: $XDG_CONFIG_HOME/autostart.
std::string autostartDirectory();
/// The home Trash of the freedesktop Trash rules: $XDG_DATA_HOME/Trash.
std::string userTrashDirectory();
/// The items of the home Trash: $XDG_DATA_HOME/Trash/files.
std::string userTrashFilesDirectory();

/// $XDG_DATA_HOME/KestruneDuvi: the ledger, protected folders and reports.
std::string kestruneDuviDataDirectory();
/// $XDG_DATA_HOME/KestruneDuvi/operation-ledger.json
std::string operationLedgerPath();
/// $XDG_DATA_HOME/KestruneDuvi/protected-paths.json
std::string protectedPathsPath();
/// $XDG_DATA_HOME/KestruneDuvi/removal-order.lock: locked (flock) by each
/// removal that rests on a kept copy, so those of every process run one at a time.
std::string removalOrderLockPath();
/// $XDG_DATA_HOME/KestruneDuvi/Reports
std::string reportsDirectory();
/// $XDG_DATA_HOME/Orvanta/snapshots.sqlite
std::string snapshotDatabasePath();
/// $XDG_DATA_HOME/Kestrune/duvi-app-update-state.json
std::string updateStatePath();
/// $XDG_CONFIG_HOME/KestruneDuvi/defaults.json: the preferences store.
std::string userDefaultsPath();

/// The folders the program keeps its own stores in: $XDG_DATA_HOME/KestruneDuvi
/// (ledger, protected folders, reports), $XDG_DATA_HOME/Orvanta (snapshots),
/// $XDG_DATA_HOME/Kestrune (update state) and $XDG_CONFIG_HOME/KestruneDuvi
/// (preferences). Standardised paths.
std::vector<std::string> applicationDataDirectories();

/// The folders of the cache home that the running program fills itself: its
/// own folder names (KestruneDuvi, Orvanta, and Kestrune, where Qt keeps the
/// window's compiled shader programs for the organisation "Kestrune"), and the
/// shader caches the OpenGL driver writes while the window draws
/// (mesa_shader_cache, mesa_shader_cache_db, nvidia, and $MESA_SHADER_CACHE_DIR
/// or $MESA_GLSL_CACHE_DIR when set). Standardised paths.
std::vector<std::string> applicationCacheDirectories();

} // namespace duvi::PlatformPaths

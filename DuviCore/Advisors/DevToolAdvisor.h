#pragma once
// Finds the space held by developer-tool caches in the user's home folder
// (unavailable Xcode simulators, the Homebrew download cache, the pnpm store,
// the uv cache and Docker's reclaimable data) and frees it only through each
// tool's own prune command.
//
// Tools are looked up at fixed absolute places (or the caller's overrides),
// never through PATH, and run through the bounded subprocess runner with fixed
// argument arrays. An inspection never fails: a missing tool, a failing child
// or an unreadable folder simply contributes nothing. Deadlines use the
// monotonic clock, and every long call takes an optional stop token that is
// checked inside its loops and handed to the runner.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace duvi {

class ProtectedPathsStore;

/// What a developer-tool finding is about.
enum class DevToolActionKind : std::uint8_t {
    xcodeUnavailableSimulators,
    homebrewCacheCleanup,
    dockerReclaimAdvisory,
    pnpmStorePrune,
    uvCachePrune,
};

/// The kind's raw value ("xcodeUnavailableSimulators" ...).
std::string_view rawValue(DevToolActionKind kind);
/// The kind whose raw value is exactly `text`; nothing for any other text.
std::optional<DevToolActionKind> devToolActionKindFromRawValue(std::string_view text);

/// One developer-tool cache finding with the command that frees it.
struct DevToolOpportunity {
    DevToolActionKind kind = DevToolActionKind::xcodeUnavailableSimulators;
    std::string title;
    std::string subtitle;
    std::int64_t estimatedBytes = 0;
    std::int64_t itemCount = 0;
    std::string commandPreview;
    bool canExecuteInApp = false;
    std::optional<std::string> executablePath;
    std::vector<std::string> executableArguments;
    std::optional<std::string> storePath;
    std::vector<std::string> storePaths;

    DevToolOpportunity() = default;
    /// Without a `storePaths` list the list is `storePath` alone (or empty);
    /// empty strings are dropped; without a `storePath` it becomes the first
    /// entry of the cleaned list. A given `storePath` is kept unchanged.
    DevToolOpportunity(DevToolActionKind kind, std::string title, std::string subtitle, std::int64_t estimatedBytes,
                       std::int64_t itemCount, std::string commandPreview, bool canExecuteInApp,
                       std::optional<std::string> executablePath, std::vector<std::string> executableArguments,
                       std::optional<std::string> storePath,
                       std::optional<std::vector<std::string>> storePaths = std::nullopt);

    /// The raw value of `kind`; unique within one inspection's list.
    std::string id() const { return std::string(rawValue(kind)); }

    bool operator==(const DevToolOpportunity&) const = default;
};

namespace DevToolAdvisor {

using Clock = std::chrono::steady_clock;
/// Tool name ("xcrun", "brew", "pnpm", "uv", "docker") -> executable path.
using ExecutableOverrides = std::map<std::string, std::string>;

/// A cache or store smaller than this (32 MiB) is not worth an opportunity.
inline constexpr std::int64_t defaultMinStoreBytes = 33'554'432;
/// Captured bytes kept per output stream of a tool.
inline constexpr long long maxCaptureBytes = 1'048'576;

/// The stores found among a list of candidate folders.
struct StoreMeasurement {
    std::int64_t totalBytes = 0;
    std::string primaryPath;
    std::vector<std::string> storePaths;
    std::int64_t storeCount = 0;
    bool operator==(const StoreMeasurement&) const = default;
};

/// One read-only child process as the advisor sees it.
struct ProcessResult {
    std::string stdout;
    /// Trimmed output of both streams, "Timed out", or the start failure.
    std::string detail;
    /// -1 when the process could not be started (or the run was cancelled).
    std::int32_t exitCode = 0;
    bool timedOut = false;
};

/// Simulators, Homebrew, pnpm, uv and (when asked) Docker, one after the
/// other, largest `estimatedBytes` first (stable). Docker gets at most 3 s.
/// When `cancel` is requested the walk and any running child stop early and
/// the list is empty: a cancelled inspection's result is to be dropped.
std::vector<DevToolOpportunity> inspectOpportunities(double timeoutSeconds, const std::string& homeDirectory,
                                                     bool includeDockerAdvisory,
                                                     const std::optional<ExecutableOverrides>& executableOverrides =
                                                         std::nullopt,
                                                     std::stop_token cancel = {});

/// Allocated bytes of the absolute paths given, each real place counted once;
/// relative paths, empty texts and symbolic links add nothing.
std::int64_t measureStorePathsBytes(const std::vector<std::string>& paths);

/// A size text as Docker prints it ("1.2GB (50%)", "512MiB") in bytes; 0 when
/// it does not read, is not finite or does not fit in 64 bits.
std::int64_t parseHumanByteString(std::string_view text);

std::optional<DevToolOpportunity> inspectUnavailableSimulators(double timeoutSeconds, const std::string& homeDirectory,
                                                               const std::optional<ExecutableOverrides>& executableOverrides,
                                                               std::stop_token cancel = {});
std::optional<DevToolOpportunity> inspectHomebrewCache(const std::string& homeDirectory, std::int64_t minStoreBytes,
                                                       const std::optional<ExecutableOverrides>& executableOverrides,
                                                       std::stop_token cancel = {});
std::optional<DevToolOpportunity> inspectPnpmStore(const std::string& homeDirectory, std::int64_t minStoreBytes,
                                                   const std::optional<ExecutableOverrides>& executableOverrides,
                                                   std::stop_token cancel = {});
std::optional<DevToolOpportunity> inspectUvCache(const std::string& homeDirectory, std::int64_t minStoreBytes,
                                                 const std::optional<ExecutableOverrides>& executableOverrides,
                                                 std::stop_token cancel = {});
std::optional<DevToolOpportunity> inspectDockerSystemDF(double timeoutSeconds,
                                                        const std::optional<ExecutableOverrides>& executableOverrides,
                                                        std::stop_token cancel = {});

/// Allocated bytes below `path` (a regular file: its own size), never
/// following links, never entering another device or a mount point, reading
/// each directory once. A walk that reaches `deadline` or sees `cancel`
/// returns what it has counted so far.
std::int64_t measureDirectoryBytes(const std::string& path, std::optional<Clock::time_point> deadline = std::nullopt,
                                   std::stop_token cancel = {});

/// The real store folders among `candidates` (in order of preference), each
/// real place measured once; nothing when none holds a byte.
std::optional<StoreMeasurement> measureUniqueStores(const std::vector<std::string>& candidates,
                                                    std::stop_token cancel = {});

/// The first default candidate that is an executable file; with overrides
/// (even an empty map) only the override for `name` counts.
std::optional<std::string> resolveExecutable(const std::string& name, const std::vector<std::string>& defaultCandidates,
                                             const std::optional<ExecutableOverrides>& executableOverrides);

/// The fixed places where the tool `name` is looked for, in order.
std::vector<std::string> defaultExecutableCandidates(const std::string& name, const std::string& homeDirectory);

/// The user's cache folder for a home: $XDG_CACHE_HOME when set and absolute,
/// else <home>/.cache.
std::string cacheDirectory(const std::string& homeDirectory);

/// Runs a read-only command (1 MiB captured per stream, no extra environment).
ProcessResult runBoundedProcess(const std::string& executable, const std::vector<std::string>& arguments,
                                double timeoutSeconds, std::stop_token cancel = {});

/// True when `path` names a regular file the current user may execute.
bool isExecutableFile(const std::string& path);

/// Runs an opportunity's own cleanup command after checking its stores
/// against the protected system paths and the Sacred Folders of
/// `protectedStore`. Returns the user's message; throws SafeFileError for
/// refusals and failures, and BoundedSubprocessError for a start failure or
/// a cancellation (before or during the run; the child's group is ended).
std::string executeSafeAction(const DevToolOpportunity& opportunity, double timeoutSeconds,
                              const ProtectedPathsStore& protectedStore, std::stop_token cancel = {});

} // namespace DevToolAdvisor
} // namespace duvi

template <>
struct std::hash<duvi::DevToolOpportunity> {
    std::size_t operator()(const duvi::DevToolOpportunity& value) const noexcept;
};

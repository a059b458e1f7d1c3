#pragma once
// The quick AI and developer sweep: in about two seconds and without a full
// scan, find the rebuildable space of developer-tool stores, Xcode's
// DerivedData and stale build and virtual-environment folders in the user's
// projects; propose a safe default selection; clean the chosen items by the
// tools' own prune commands and one Trash batch. Nothing is ever deleted
// permanently, and active projects (touched within 14 days) stay unselected.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Advisors/DevToolAdvisor.h"
#include "SafeOps/PartialBatchResult.h"
#include "SafeOps/SafeFileOperationsPreflight.h"

namespace duvi {

class ProtectedPathsStore;

/// How a sweep item is cleaned.
class QuickSweepExecutionKind {
public:
    /// The engine moves the folder to the Trash.
    struct MoveToTrash {
        std::string url;
        bool operator==(const MoveToTrash&) const = default;
    };
    /// The engine runs the tool's own prune command.
    struct NativeCLIPrune {
        std::string executablePath;
        std::vector<std::string> arguments;
        std::string commandPreview;
        bool operator==(const NativeCLIPrune&) const = default;
    };
    /// The engine never acts; the user runs the shown command.
    struct AdvisoryOnly {
        std::string commandPreview;
        bool operator==(const AdvisoryOnly&) const = default;
    };
    using Value = std::variant<MoveToTrash, NativeCLIPrune, AdvisoryOnly>;

    QuickSweepExecutionKind() : value_(AdvisoryOnly{}) {}
    QuickSweepExecutionKind(Value value) : value_(std::move(value)) {}
    static QuickSweepExecutionKind moveToTrash(std::string url) { return Value(MoveToTrash{std::move(url)}); }
    static QuickSweepExecutionKind nativeCLIPrune(std::string executablePath, std::vector<std::string> arguments,
                                                  std::string commandPreview) {
        return Value(NativeCLIPrune{std::move(executablePath), std::move(arguments), std::move(commandPreview)});
    }
    static QuickSweepExecutionKind advisoryOnly(std::string commandPreview) {
        return Value(AdvisoryOnly{std::move(commandPreview)});
    }

    const Value& value() const { return value_; }
    /// True for the Trash and prune cases.
    bool isExecutable() const { return !std::holds_alternative<AdvisoryOnly>(value_); }
    /// Absent for the Trash case; the command line otherwise.
    std::optional<std::string> commandPreview() const;

    bool operator==(const QuickSweepExecutionKind&) const = default;

private:
    Value value_;
};

/// Display groups; the raw value is the section title and the id.
enum class QuickSweepCategory { managedPackageStore, xcodeBuildCache, workspaceBuildArtifact };

std::string_view rawValue(QuickSweepCategory category);
/// The category whose raw value is exactly `text`.
std::optional<QuickSweepCategory> quickSweepCategoryFromRawValue(std::string_view text);
/// The three categories in display order.
const std::vector<QuickSweepCategory>& allQuickSweepCategories();

/// One sweep candidate.
struct QuickSweepItem {
    std::string id;
    QuickSweepCategory category = QuickSweepCategory::managedPackageStore;
    std::string title;
    std::string subtitle;
    std::string path;
    std::vector<std::string> storePaths;
    std::int64_t estimatedBytes = 0;
    std::optional<double> projectDaysUntouched;
    bool isActiveProject = false;
    bool isSacredProtected = false;
    bool defaultSelected = false;
    QuickSweepExecutionKind execution;

    QuickSweepItem() = default;
    /// Without `storePaths` the list is `path` alone when it is absolute, else
    /// empty; empty strings are dropped either way.
    QuickSweepItem(std::string id, QuickSweepCategory category, std::string title, std::string subtitle,
                   std::string path, std::int64_t estimatedBytes, std::optional<double> projectDaysUntouched,
                   bool isActiveProject, bool isSacredProtected, bool defaultSelected,
                   QuickSweepExecutionKind execution, std::optional<std::vector<std::string>> storePaths = std::nullopt);

    /// Not protected and cleanable by the engine.
    bool isSelectable() const { return !isSacredProtected && execution.isExecutable(); }

    bool operator==(const QuickSweepItem&) const = default;
};

/// The result of one scan.
struct QuickSweepReport {
    /// Largest `estimatedBytes` first, equal sizes by `path` ascending.
    std::vector<QuickSweepItem> items;
    double elapsedSeconds = 0;
    std::int64_t defaultSelectedBytes = 0;
    std::int64_t totalDiscoveredBytes = 0;
    bool operator==(const QuickSweepReport&) const = default;
};

/// The result of one execution.
struct QuickSweepExecutionResult {
    std::vector<std::string> succeededIDs;
    std::int64_t bytesReclaimed = 0;
    std::vector<std::string> trashedURLs;
    std::vector<std::string> cliSummaries;
    /// (title, reason) of every item not cleaned.
    std::vector<std::pair<std::string, std::string>> failures;
};

namespace QuickSweepEngine {

using Clock = std::chrono::steady_clock;
using ExecutableOverrides = DevToolAdvisor::ExecutableOverrides;
/// Replaces the built-in search for files held open below a folder.
using OpenFilesProbe = std::function<std::vector<SafeFileOperations::OpenFileConflict>(const std::string& folder)>;
/// Replaces the built-in Trash batch; may throw; must be callable from any thread.
using TrashHandler = std::function<SafeFileOperations::PartialBatchResult(const std::vector<std::string>& urls)>;

/// A project touched fewer days ago than this is active.
inline constexpr double activeProjectGuardDays = 14;

/// "node_modules", "target", ".build", ".venv"
const std::vector<std::string>& matchedWorkspaceArtifacts();
/// "Library", ".Trash", ".git"
const std::vector<std::string>& excludedTraversalDirectoryNames();
/// Names left out when a project's age is estimated.
const std::vector<std::string>& siblingArtifactExclusions();

/// Work, Developer, Projects, Code, Desktop, Documents under the home folder.
std::vector<std::string> defaultWorkspaceRoots(const std::string& homeDirectory);

/// Finds the sweep's candidates; never fails. `timeBudgetSeconds` (at least
/// 0.05) bounds DerivedData and the workspace walk on the monotonic clock; the
/// tool inspectors run first and measure to the end. A stop through `cancel`
/// ends the scan early with an empty report, to be dropped by the caller.
QuickSweepReport scan(const std::string& homeDirectory, const std::optional<std::vector<std::string>>& workspaceRoots,
                      const ProtectedPathsStore& protectedStore, std::chrono::system_clock::time_point referenceDate,
                      int maxDepth, double timeBudgetSeconds, std::int64_t minStoreBytes, std::int64_t minArtifactBytes,
                      const std::optional<ExecutableOverrides>& executableOverrides = std::nullopt,
                      std::stop_token cancel = {});

/// Cleans `items` in order; never throws. Tool commands run one at a time
/// (a stop ends the running one and fails the remaining tool items with the
/// runner's cancellation text); folders go to the Trash in one batch at the
/// end, after the open-file check.
QuickSweepExecutionResult execute(const std::vector<QuickSweepItem>& items, const ProtectedPathsStore& protectedStore,
                                  double cliTimeoutSeconds, bool checkOpenFiles,
                                  const std::optional<OpenFilesProbe>& openFilesProbe = std::nullopt,
                                  const std::optional<TrashHandler>& trashHandler = std::nullopt,
                                  std::stop_token cancel = {});

} // namespace QuickSweepEngine
} // namespace duvi

// The quick sweep's value types and fixed name sets.
#include "Advisors/QuickSweepEngine.h"

#include <array>

#include "Platform/StandardPath.h"

namespace duvi {

namespace {

// Maps sweep categories to their section titles and back, fills in an item's store paths, and
// holds the name lists that steer the workspace walk. `categoryNames` is the shared table behind
// both conversions, so a title changed here changes what is shown and what is parsed together. The
// name lists are function-local statics, built on first use and handed out by reference, while the
// default roots are built anew for each call. The scan reads the lists, and execution reads the
// item's store paths.
constexpr std::array<std::pair<QuickSweepCategory, std::string_view>, 3> categoryNames{{
    {QuickSweepCategory::managedPackageStore, "Package & Tool Stores"},
    {QuickSweepCategory::xcodeBuildCache, "Xcode Build & Simulators"},
    {QuickSweepCategory::workspaceBuildArtifact, "Project Build & Venv Folders"},
}};

} // namespace

std::optional<std::string> QuickSweepExecutionKind::commandPreview() const {
    if (const auto* prune = std::get_if<NativeCLIPrune>(&value_)) return prune->commandPreview;
    if (const auto* advisory = std::get_if<AdvisoryOnly>(&value_)) return advisory->commandPreview;
    return std::nullopt;
}

std::string_view rawValue(QuickSweepCategory category) {
    for (const auto& [c, name] : categoryNames) {
        if (c == category) return name;
    }
    // Reached only by a value outside the enum, such as one made by a cast; the caller then gets
    // an empty view.
    return {};
}

std::optional<QuickSweepCategory> quickSweepCategoryFromRawValue(std::string_view text) {
    for (const auto& [c, name] : categoryNames) {
        if (name == text) return c;
    }
    return std::nullopt;
}

const std::vector<QuickSweepCategory>& allQuickSweepCategories() {
    static const std::vector<QuickSweepCategory> all{QuickSweepCategory::managedPackageStore,
                                                     QuickSweepCategory::xcodeBuildCache,
                                                     QuickSweepCategory::workspaceBuildArtifact};
    return all;
}

QuickSweepItem::QuickSweepItem(std::string id_, QuickSweepCategory category_, std::string title_,
                               std::string subtitle_, std::string path_, std::int64_t estimatedBytes_,
                               std::optional<double> projectDaysUntouched_, bool isActiveProject_,
                               bool isSacredProtected_, bool defaultSelected_, QuickSweepExecutionKind execution_,
                               std::optional<std::vector<std::string>> storePaths_)
    : id(std::move(id_)),
      category(category_),
      title(std::move(title_)),
      subtitle(std::move(subtitle_)),
      path(std::move(path_)),
      estimatedBytes(estimatedBytes_),
      projectDaysUntouched(projectDaysUntouched_),
      isActiveProject(isActiveProject_),
      isSacredProtected(isSacredProtected_),
      defaultSelected(defaultSelected_),
      execution(std::move(execution_)) {
    // A list that was passed in wins even when it is empty, so the item may have an absolute
    // `path` and no store paths; `execute` then falls back to `path` for prune items. The member
    // `path` is tested because `path_` has already been moved from.
    if (storePaths_) {
        storePaths = std::move(*storePaths_);
    } else if (!path.empty() && path.front() == '/') {
        storePaths.push_back(path);
    }
    std::erase_if(storePaths, [](const std::string& entry) { return entry.empty(); });
}

namespace QuickSweepEngine {

// `markersOf` in the scan treats a name it does not know as "target", so a name added here also
// needs its own branch there.
const std::vector<std::string>& matchedWorkspaceArtifacts() {
    static const std::vector<std::string> names{"node_modules", "target", ".build", ".venv"};
    return names;
}

// Names starting with a dot are skipped by the walk anyway unless they are artifacts, so "Library"
// is the entry that changes the result. Workspace roots themselves are not compared with this
// list.
const std::vector<std::string>& excludedTraversalDirectoryNames() {
    static const std::vector<std::string> names{"Library", ".Trash", ".git"};
    return names;
}

// Applied at every level of the age estimate: a fresh build or install writes new files into these
// folders, which would make an old project look recently edited.
const std::vector<std::string>& siblingArtifactExclusions() {
    static const std::vector<std::string> names{
        ".pnpm-store", ".npm",   ".yarn",  ".cargo",  ".m2",    ".nuget",        ".uv",         "node_modules",
        ".build",      "target", ".venv",  "venv",    "__pycache__", ".next",   ".nuxt",       ".gradle",
        ".turbo",      "Pods",   ".parcel-cache", "DerivedData", ".git", ".DS_Store"};
    return names;
}

// Existence is not checked here; the scan drops a root that is missing, is a link or is not a
// folder.
std::vector<std::string> defaultWorkspaceRoots(const std::string& homeDirectory) {
    std::vector<std::string> roots;
    for (const char* name : {"Work", "Developer", "Projects", "Code", "Desktop", "Documents"}) {
        roots.push_back(StandardPath::join(homeDirectory, name));
    }
    return roots;
}

} // namespace QuickSweepEngine
} // namespace duvi

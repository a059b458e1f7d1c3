// Which entries of a user cache or log folder are rebuildable caches that may
// go on their own. On Linux the cache folder is shared with model stores
// (huggingface/hub, whisper, lm-studio/models ...), the program's own caches
// and the caches of running programs: those stay, whole.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>

#include "Advisors/AIModelInspector.h"
#include "Monitoring/SystemDataInspector.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "native/orv_native.h"

namespace duvi::SystemDataInspector {

namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

/// A path as given and with its links resolved: two paths are related when
/// either form of one lies at or below either form of the other.
struct PathForms {
    std::string given;
    std::string resolved;

    explicit PathForms(std::string_view path)
        : given(StandardPath::standardize(path)),
          resolved(StandardPath::standardize(SafeFileOperations::resolveSymlinksThroughExistingAncestor(given))) {}

    bool contains(std::string_view path) const {
        return StandardPath::isSameOrDescendant(path, given) || StandardPath::isSameOrDescendant(path, resolved);
    }
    bool relatedTo(const PathForms& other) const {
        return contains(other.given) || contains(other.resolved) || other.contains(given) || other.contains(resolved);
    }
};

/// The names of the folder's entries that hold a path of `held`.
std::unordered_set<std::string> entriesHolding(const PathForms& folder, const std::vector<std::string>& held) {
    std::unordered_set<std::string> names;
    for (const std::string& path : held) {
        for (const std::string* base : {&folder.given, &folder.resolved}) {
            if (path == *base || !StandardPath::isSameOrDescendant(path, *base)) continue;
            const std::size_t start = *base == "/" ? 1 : base->size() + 1;
            names.insert(path.substr(start, path.find('/', start) - start));
        }
    }
    return names;
}

bool isAppleCacheName(const std::string& name) {
    const std::string lower = UnicodeText::lowercased(name);
    return lower.rfind("com.apple.", 0) == 0 || lower == "cloudkit" || lower == "familycircled";
}

} // namespace

CacheEntryRules CacheEntryRules::standard() {
    CacheEntryRules rules;
    rules.keptFolders = AIModelInspector::Roots::standard().allFolders();
    for (std::string& folder : PlatformPaths::applicationCacheDirectories()) rules.keptFolders.push_back(std::move(folder));
    // One sweep of the processes serves every folder these rules are asked
    // about (an inspection asks for the cache and the log folders).
    auto swept = std::make_shared<std::optional<std::vector<std::string>>>();
    rules.heldFilesBelow = [swept](const std::string& folder) {
        if (!*swept) {
            std::vector<std::string> paths;
            // Every process, this one too: the program's own open caches stay.
            orv_visit_process_paths(
                ORV_PROCESS_WORKING_FOLDER | ORV_PROCESS_OPEN_FILES | ORV_PROCESS_MAPPED_FILES,
                [](void* context, std::int32_t, int, const char* path) {
                    static_cast<std::vector<std::string>*>(context)->emplace_back(path);
                    return 1;
                },
                &paths);
            *swept = std::move(paths);
        }
        const PathForms forms(folder);
        std::vector<std::string> held;
        for (const std::string& path : **swept) {
            if (forms.contains(path)) held.push_back(path);
        }
        return held;
    };
    return rules;
}

bool isCacheOrLogFolder(const std::string& path) {
    const std::string standard = StandardPath::standardize(path);
    return endsWith(standard, "/Library/Caches") || endsWith(standard, "/Library/Logs") ||
           standard == StandardPath::standardize(PlatformPaths::cachesDirectory());
}

std::vector<std::string> rebuildableCacheEntries(const std::string& folder, const CacheEntryRules& rules,
                                                 const ProtectedPathsStore& store) {
    const PathForms base(folder);
    struct stat folderInfo {};
    if (::stat(base.given.c_str(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return {};
    std::vector<std::string> names;
    DIR* listing = ::opendir(base.given.c_str());
    if (listing == nullptr) return {};
    while (const dirent* entry = ::readdir(listing)) {
        std::string name = entry->d_name;
        if (!name.empty() && name.front() != '.' && !isAppleCacheName(name)) names.push_back(std::move(name));
    }
    ::closedir(listing);
    if (names.empty()) return {};

    std::vector<PathForms> kept;
    kept.reserve(rules.keptFolders.size());
    for (const std::string& path : rules.keptFolders) kept.emplace_back(path);
    const std::unordered_set<std::string> inUse =
        rules.heldFilesBelow ? entriesHolding(base, rules.heldFilesBelow(base.given)) : std::unordered_set<std::string>{};

    std::vector<std::string> entries;
    for (const std::string& name : names) {
        if (inUse.count(name) > 0) continue;
        const std::string path = StandardPath::join(base.given, name);
        const PathForms forms(path);
        if (std::any_of(kept.begin(), kept.end(), [&](const PathForms& folder) { return folder.relatedTo(forms); })) continue;
        // A mount point inside the cache folder is no cache of it.
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || info.st_dev != folderInfo.st_dev) continue;
        if (SafeFileOperations::isProtectedPath(path, std::nullopt, store) || isProhibitedFromOneClickDelete(path)) continue;
        entries.push_back(path);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace duvi::SystemDataInspector

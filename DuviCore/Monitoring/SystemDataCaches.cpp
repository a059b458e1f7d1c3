// Which entries of a user cache or log folder are rebuildable caches that may
// go on their own. On Linux the cache folder is shared with model stores
// (huggingface/hub, whisper, lm-studio/models, torch, llama.cpp, kagglehub ...), the
// program's own caches and the caches of running programs: those stay, whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <unordered_set>

#include "Advisors/AIModelInspector.h"
#include "Monitoring/SystemDataInspector.h"
#include "Platform/PlatformPaths.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "ScanEngine/BulkDuviScanner.h"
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

// The variables that put model stores of the cache folder elsewhere: PyTorch
// Hub, llama.cpp, KaggleHub, MLC LLM, ModelScope, TensorFlow Hub and
// sentence-transformers.
constexpr const char* modelStoreVariables[] = {"TORCH_HOME",       "LLAMA_CACHE",     "KAGGLEHUB_CACHE",
                                               "MLC_LLM_HOME",     "MODELSCOPE_CACHE", "TFHUB_CACHE_DIR",
                                               "SENTENCE_TRANSFORMERS_HOME"};

/// A name of the kind model weights are stored under (a file, or a folder
/// for Core ML's packages), or of a file that only lies beside weights (a
/// TensorFlow SavedModel's graph, an MLC LLM parameter cache's index),
/// compared without case.
bool isModelFileName(std::string_view name) {
    static const std::unordered_set<std::string> kinds{"gguf",     "ggml",  "safetensors", "pt",        "pth",
                                                       "ckpt",     "onnx",  "tflite",      "mlmodel",   "mlpackage",
                                                       "mlmodelc", "keras", "llamafile",   "h5",        "hdf5"};
    static const std::unordered_set<std::string> names{"saved_model.pb", "saved_model.pbtxt", "ndarray-cache.json"};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return kinds.count(lowered.substr(dot + 1)) != 0 || names.count(lowered) != 0;
}

enum class ModelSearch { noModel, holdsModel, unfinished };

/// Looks below one folder for a name of a model kind, opening each folder
/// relative to its parent, following no link and staying on `device`: what
/// lies on another mount never goes with the entry (a move refuses an item
/// holding a mount point). The search is bounded: past `maxDepth` levels or
/// `entriesLeft` names, in a folder it cannot read or on cancellation it is
/// unfinished, and the entry it was asked about stays.
class ModelFileSearch {
public:
    ModelFileSearch(dev_t device, std::stop_token cancel) : device_(device), cancel_(std::move(cancel)) {}

    ModelSearch inFolder(int folder, int depth) {
        DIR* listing = ::fdopendir(folder);
        if (listing == nullptr) {
            ::close(folder);
            return ModelSearch::unfinished;
        }
        ModelSearch result = ModelSearch::noModel;
        errno = 0;
        while (result == ModelSearch::noModel) {
            const dirent* entry = ::readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) result = ModelSearch::unfinished;
                break;
            }
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (entriesLeft_-- == 0 || cancel_.stop_requested()) {
                result = ModelSearch::unfinished;
            } else if (isModelFileName(name)) {
                result = ModelSearch::holdsModel;
            } else if (isFolder(::dirfd(listing), entry)) {
                result = below(::dirfd(listing), entry->d_name, depth + 1);
            }
            errno = 0;
        }
        ::closedir(listing);
        return result;
    }

    ModelSearch below(int parent, const char* name, int depth) {
        if (depth > maxDepth) return ModelSearch::unfinished;
        const int folder = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat info {};
        if (folder < 0 || ::fstat(folder, &info) != 0 || info.st_dev != device_) {
            if (folder >= 0) ::close(folder);
            return folder >= 0 && info.st_dev != device_ ? ModelSearch::noModel : ModelSearch::unfinished;
        }
        return inFolder(folder, depth);
    }

private:
    static constexpr int maxDepth = 16;

    static bool isFolder(int parent, const dirent* entry) {
        if (entry->d_type != DT_UNKNOWN) return entry->d_type == DT_DIR;
        struct stat info {};
        return ::fstatat(parent, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
    }

    dev_t device_;
    std::stop_token cancel_;
    // Large enough for the package caches of pip, yarn or npm, which hold
    // tens of thousands of names and are what the sweep is for; a search
    // this long still costs less than measuring the entry afterwards.
    std::size_t entriesLeft_ = 500'000;
};

/// Whether the cache folder's entry `name` holds model weights by the kind of
/// a name in it (itself included); a link is judged by its own name only.
ModelSearch entryHoldsModelFiles(int cacheFolder, const std::string& name, const struct stat& info, std::stop_token cancel) {
    if (isModelFileName(name)) return ModelSearch::holdsModel;
    if (!S_ISDIR(info.st_mode)) return ModelSearch::noModel;
    return ModelFileSearch(info.st_dev, std::move(cancel)).below(cacheFolder, name.c_str(), 0);
}

} // namespace

CacheEntryRules CacheEntryRules::standard() {
    CacheEntryRules rules;
    rules.keptFolders = AIModelInspector::Roots::standard().allFolders();
    for (std::string& folder : PlatformPaths::applicationCacheDirectories()) rules.keptFolders.push_back(std::move(folder));
    // The model stores of other runtimes, in the cache folder and in ~/.cache
    // when that differs, and where their variables put them.
    std::vector<std::string> cacheFolders{StandardPath::standardize(PlatformPaths::cachesDirectory())};
    const std::string homeCache = StandardPath::standardize(StandardPath::join(PlatformPaths::homeDirectory(), ".cache"));
    if (homeCache != cacheFolders.front()) cacheFolders.push_back(homeCache);
    for (const std::string& folder : cacheFolders) {
        for (const std::string& name : BulkDuviScanner::cacheModelStoreNames())
            rules.keptFolders.push_back(StandardPath::join(folder, name));
    }
    for (const char* variable : modelStoreVariables) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] == '/') rules.keptFolders.push_back(StandardPath::standardize(value));
    }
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
                                                 const ProtectedPathsStore& store, std::stop_token cancel) {
    const PathForms base(folder);
    const int folderFD = ::open(base.given.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (folderFD < 0) return {};
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{folderFD};
    struct stat folderInfo {};
    if (::fstat(folderFD, &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) return {};
    std::vector<std::string> names;
    const int listingFD = ::dup(folderFD);
    DIR* listing = listingFD >= 0 ? ::fdopendir(listingFD) : nullptr;
    if (listing == nullptr) {
        if (listingFD >= 0) ::close(listingFD);
        return {};
    }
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
        if (::fstatat(folderFD, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_dev != folderInfo.st_dev) continue;
        if (SafeFileOperations::isProtectedPath(path, std::nullopt, store) || isProhibitedFromOneClickDelete(path)) continue;
        // Model weights stay wherever they lie, and so does an entry whose
        // search could not finish.
        if (entryHoldsModelFiles(folderFD, name, info, cancel) != ModelSearch::noModel) continue;
        entries.push_back(path);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace duvi::SystemDataInspector

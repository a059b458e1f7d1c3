#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ScanEngine/DuviScanError.h"
#include "ScanEngine/FileTreeArena.h"
#include "ScanEngine/ScanReadAhead.h"
#include "native/orv_native.h"

namespace duvi {

/// The scanner's progress record.
struct ScanProgress {
    std::int64_t filesScanned = 0;
    std::int64_t directoriesScanned = 0;
    std::int64_t bytesScanned = 0;
    std::string currentPath;
    std::int64_t permissionErrors = 0;
    double elapsedSeconds = 0;
    /// Folders and entries that could not be read for another reason than a
    /// refused permission (see `ScanSummary::readFailureCount`).
    std::int64_t readFailures = 0;
};

/// Turns a folder or a volume into a finalised scan tree. A pool of workers
/// shares one last-in-first-out stack of directories; each reads a directory
/// in batches outside the scan's lock and appends the directory's nodes in
/// short holds of it. A very large directory is read by several workers at
/// once. The scanner keeps nothing between scans, so one object may run
/// several scans at a time.
class BulkDuviScanner {
public:
    struct Options {
        /// Requested workers; the scan uses min(4 on a network volume, else 8; max(2, this)).
        std::int64_t maxConcurrency = 8;
        /// Do not enter directories on another volume (or on another mount of this one).
        bool stayOnSingleVolume = false;
        /// In a scan of "/", do enter the data volume through its firmlinks.
        bool followRootFirmlinks = false;
        /// Forces network mode on or off; absent: ask the root's file system.
        std::optional<bool> networkMode;
        /// Read every directory with the plain reader instead of the bulk reader.
        bool preferPosixFallback = false;
        /// Threads that read ahead of the workers while the disk is cold
        /// (`ScanReadAhead`); never on a network volume, and handing the
        /// workers listings only on a file system whose change times this
        /// machine's kernel stamps. 0 turns it off.
        int readAheadThreads = ScanReadAhead::defaultThreads;
        /// Directories the read-ahead reads before it decides whether the disk
        /// is cold (and hands listings to the workers) or warm (and stops).
        /// 0 takes the disk as cold from the start.
        int readAheadWarmWindow = ScanReadAhead::defaultWarmWindow;
        /// What listings the read-ahead reads before any worker asked for them
        /// may take; once it is spent, the read-ahead decides again.
        std::size_t readAheadListingBudgetBytes = ScanReadAhead::defaultListingBudgetBytes;
        /// The scan's threads run this many nice levels below normal, so that
        /// a window drawn meanwhile, and the display server showing it, get a
        /// processor first. 0 for a scan that is the foreground job itself.
        int priorityDrop = 0;
        /// The root is described as its folder's listing describes it: a
        /// symbolic link stays a link leaf instead of being followed, and its
        /// name gives it the flags a scan of its folder would (hidden, a build
        /// artefact, a model store). For an item scanned to join a tree that
        /// holds its folder.
        bool rootAsEntry = false;
    };

    using ProgressHandler = std::function<void(const ScanProgress&)>;

    /// Scans `rootPath` (standardised first) and returns the finalised tree.
    /// `onProgress` is called from worker threads, outside any lock, at most
    /// every 0.065 s, and once more after finalisation. Blocks until done.
    /// Throws `DuviScanError`: invalidPath or accessDenied for a root that
    /// cannot be inspected, cancelled when `cancel` is requested meanwhile.
    /// A folder below the root that cannot be opened or listed, and an entry
    /// whose attributes cannot be read, stay in the tree with what was read:
    /// flagged `permissionDenied` when the permission was refused (EACCES,
    /// EPERM), else recorded with their errno (`FileTreeArena::readFailures`).
    /// A subfolder gone or replaced since its parent was listed (ENOENT,
    /// ENOTDIR, ELOOP) is neither.
    std::shared_ptr<FileTreeArena> scan(std::string_view rootPath, const Options& options,
                                        const ProgressHandler& onProgress = {}, std::stop_token cancel = {}) const;

    /// The number of workers a scan uses for a requested count.
    static int workerCount(std::int64_t maxConcurrency, bool network);

    /// True when the name contains "." and the lower-cased text after its last
    /// "." is a package extension.
    static bool isPackageName(std::string_view name);
    static const std::unordered_set<std::string>& packageExtensions();
    static const std::unordered_set<std::string>& devArtifactNames();
    static const std::unordered_set<std::string>& aiArtifactNames();
    /// The folders of the user's cache folder (~/.cache) in which runtimes
    /// keep downloaded model weights, by name: those of the AI model
    /// inventory (huggingface, whisper, lm-studio, mlx, comfyui) and PyTorch
    /// Hub (torch), llama.cpp, GPT4All, KaggleHub, MLC LLM (mlc_llm), OpenAI
    /// CLIP (clip), Chroma's embedding models (chroma), ModelScope, Paddle and
    /// Vosk. A scan marks them as AI caches there, the hygiene rules report
    /// them as AI stores, and the cache sweep keeps them whole.
    static const std::unordered_set<std::string>& cacheModelStoreNames();

    /// The directory routines a scan calls; tests replace them to provoke
    /// failures the file system does not produce on demand.
    struct Readers {
        decltype(&orv_read_dir_bulk) bulk = &orv_read_dir_bulk;
        decltype(&orv_read_dir_posix_fallback) plain = &orv_read_dir_posix_fallback;
        /// Opening a directory by path (the root, and folders whose parent is
        /// no longer held open) and relative to its open parent.
        decltype(&orv_open_dir) open = &orv_open_dir;
        decltype(&orv_open_dir_at) openAt = &orv_open_dir_at;
    };
    static void setReadersForTesting(const Readers& readers);
};

} // namespace duvi

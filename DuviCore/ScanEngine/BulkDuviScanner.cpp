// The parallel scanner. Workers pop directories from one shared stack, read
// them in batches (getdents64 + statx, or readdir + fstatat) without any lock,
// turn the entries into node records outside it too (flags, sizes, times,
// kinds from a per-worker cache), take the tree's lock only to claim ids and
// name bytes for the directory, write the records after releasing it, and
// finally push the subdirectories. On a cold disk the read-ahead's walkers
// read the directories instead, and a worker builds from their listings.
#include "ScanEngine/BulkDuviScanner.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Platform/Processors.h"
#include "Platform/StandardPath.h"
#include "Platform/UnicodeText.h"
#include "ScanEngine/ParentDirectory.h"
#include "ScanEngine/ScanReadAhead.h"
#include "ScanEngine/VolumeInfo.h"

namespace duvi {

namespace {

constexpr std::size_t attrBufferBytes = 131072;
constexpr std::uint32_t recordCapacity = 8192;
constexpr std::size_t nameBufferBytes = 1048576;
constexpr double progressInterval = 0.065;
// A first batch at least this large marks a directory that other workers may
// help to read (getdents64 hands each caller of one descriptor its own batch).
constexpr int shareThreshold = 1024;

std::atomic<decltype(&orv_read_dir_bulk)> bulkReader{&orv_read_dir_bulk};
std::atomic<decltype(&orv_read_dir_posix_fallback)> plainReader{&orv_read_dir_posix_fallback};
std::atomic<decltype(&orv_open_dir)> dirOpener{&orv_open_dir};
std::atomic<decltype(&orv_open_dir_at)> dirOpenerAt{&orv_open_dir_at};

bool isPermissionError(int e) { return e == EACCES || e == EPERM; }

// A subdirectory that is gone, or is no directory any more, when its turn
// comes has changed since its parent was listed; there is nothing to read.
bool changedSinceListed(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP; }

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::int32_t clampToInt32(std::int64_t t) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

std::uint16_t clampToUInt16(std::uint32_t v) { return static_cast<std::uint16_t>(std::min<std::uint32_t>(v, 0xFFFF)); }

std::uint16_t linkCountOf(std::uint32_t links) { return links == 0 ? 1 : clampToUInt16(links); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithSMBDelete(std::string_view name) {
    static constexpr std::string_view prefix = ".smbdelete";
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(name[i]) != prefix[i]) return false;
    }
    return true;
}

const std::unordered_set<std::string_view>& viewSet(const std::unordered_set<std::string>& strings) {
    // The sets are built once and never change, so views into them stay valid.
    static std::mutex lock;
    static std::unordered_map<const void*, std::unordered_set<std::string_view>> views;
    std::lock_guard<std::mutex> guard(lock);
    auto& set = views[&strings];
    if (set.empty()) set.insert(strings.begin(), strings.end());
    return set;
}

struct NameSets {
    const std::unordered_set<std::string_view>& packages = viewSet(BulkDuviScanner::packageExtensions());
    const std::unordered_set<std::string_view>& devArtifacts = viewSet(BulkDuviScanner::devArtifactNames());
    const std::unordered_set<std::string_view>& aiArtifacts = viewSet(BulkDuviScanner::aiArtifactNames());
    const std::unordered_set<std::string_view>& cacheModelStores = viewSet(BulkDuviScanner::cacheModelStoreNames());
};

const NameSets& nameSets() {
    static const NameSets sets;
    return sets;
}

/// The flags of the entry `r` named `name`: what its record says of it and
/// what its name makes it (hidden, a package, a build artefact, a model store
/// when its folder is a `.cache`).
NodeFlags entryFlags(const orv_raw_entry& r, std::string_view name, bool parentIsDotCache, const NameSets& sets) {
    const bool isDirectory = r.obj_type == ORV_TYPE_DIRECTORY;
    const std::uint32_t f = r.flags;
    const bool dataless = (f & 0x40000100u) != 0;
    const bool compressed = (f & ORV_FLAG_COMPRESSED) != 0;
    NodeFlags flags;
    if (isDirectory) flags.insert(NodeFlags::isDirectory);
    if (r.obj_type == ORV_TYPE_SYMLINK) flags.insert(NodeFlags::isSymlink);
    if (isPermissionError(static_cast<int>(r.entry_error))) flags.insert(NodeFlags::permissionDenied);
    if ((f & ORV_FLAG_HIDDEN) || (!name.empty() && name[0] == '.')) flags.insert(NodeFlags::isHidden);
    if (compressed) flags.insert(NodeFlags::isCompressed);
    if (dataless) flags.insert(NodeFlags::isDataless);
    if (f & ORV_FLAG_FIRMLINK) flags.insert(NodeFlags::isFirmlink);
    if (r.ext_flags & 0x8) flags.insert(NodeFlags::isPurgeable);
    if ((r.ext_flags & 0x10) || (!isDirectory && !dataless && !compressed && r.logical_size > 4096 &&
                                 r.physical_size < r.logical_size)) {
        flags.insert(NodeFlags::isSparse);
    }
    if (r.clone_refcnt > 1) flags.insert(NodeFlags::isSharedClone);
    if (r.link_count > 1 && !isDirectory) flags.insert(NodeFlags::isHardlinked);
    if (isDirectory) {
        if (BulkDuviScanner::isPackageName(name)) flags.insert(NodeFlags::isPackage);
        if (sets.devArtifacts.count(name)) flags.insert(NodeFlags::isDevArtifact);
        if (sets.aiArtifacts.count(name) || (parentIsDotCache && sets.cacheModelStores.count(name))) {
            flags.insert(NodeFlags::isAICache);
        }
    }
    return flags;
}

// File systems that describe the running system rather than hold files are
// never entered, even when the scan may cross volumes. Their magic numbers
// catch them where the mount table cannot be read.
bool isPseudoFileSystemMagic(unsigned long magic) {
    switch (magic) {
    case 0x9fa0:     // proc
    case 0x62656572: // sysfs
    case 0x27e0eb:   // cgroup
    case 0x63677270: // cgroup2
    case 0x1cd1:     // devpts
    case 0x64626720: // debugfs
    case 0x74726163: // tracefs
    case 0x73636673: // securityfs
    case 0x6165676c: // pstore
    case 0xcafe4a11: // bpf
    case 0x62656570: // configfs
    case 0x19800202: // mqueue
    case 0x958458f6: // hugetlbfs
    case 0x42494e4d: // binfmt_misc
    case 0xde5e81e4: // efivarfs
    case 0x6e736673: // nsfs
    case 0xf97cff8c: // selinuxfs
        return true;
    default:
        return false;
    }
}

// What the mount table tells a scan of `rootPath`:
// - the devices of the mounted pseudo file systems (devtmpfs cannot be told
//   from tmpfs by its magic number);
// - the identities of the directories that a mount at or under the root
//   shows. Directories cannot be hard-linked on Linux, so a directory can be
//   reached twice only through a mount (a bind mount, or one file system
//   mounted twice), and the first directory of either path then carries one
//   of these identities. Only such directories need the visited check.
struct MountSurvey {
    std::unordered_set<std::uint32_t> pseudoDevices;
    std::vector<std::pair<std::uint32_t, std::uint64_t>> mountedDirectories;
    bool complete = false;

    bool isMountedDirectory(std::uint32_t dev, std::uint64_t ino) const {
        return std::find(mountedDirectories.begin(), mountedDirectories.end(), std::make_pair(dev, ino)) !=
               mountedDirectories.end();
    }
};

MountSurvey surveyMounts(const std::string& rootPathText) {
    MountSurvey survey;
    // Mount points are real paths; the root may be reached through a link.
    std::string rootPath = rootPathText;
    if (char* real = ::realpath(rootPathText.c_str(), nullptr)) {
        rootPath = real;
        std::free(real);
    }
    const VolumeProbe& probe = VolumeProbe::system();
    if (!probe.mountTable) return survey;
    const std::vector<MountEntry> entries = VolumeInfo::parseMountInfo(probe.mountTable());
    for (const MountEntry& entry : entries) {
        if (VolumeInfo::isPseudoFileSystemType(entry.fileSystemType)) {
            survey.pseudoDevices.insert(orv_encode_dev(entry.major, entry.minor));
        }
        if (!StandardPath::isSameOrDescendant(entry.mountPoint, rootPath)) continue;
        // Only mounts the scan can reach are examined, without triggering automounts.
        struct statx sx;
        if (::statx(AT_FDCWD, entry.mountPoint.c_str(), AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0) {
            survey.mountedDirectories.emplace_back(orv_encode_dev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino);
        }
    }
    survey.complete = !entries.empty();
    return survey;
}

// Whether statx marks mount roots (Linux 5.8 and later). Only then does a
// directory entry without the mark lie on its parent's file system.
bool kernelReportsMountRoots(const std::string& path) {
    constexpr std::uint64_t mountRoot = 0x2000; // STATX_ATTR_MOUNT_ROOT
    struct statx sx;
    return ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &sx) == 0 &&
           (sx.stx_attributes_mask & mountRoot) != 0;
}

// False for file systems whose subvolumes have devices of their own without
// being mounted (btrfs, bcachefs): there a directory's device can change at
// any subvolume.
bool changesDeviceOnlyAtMounts(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x9123683e: // btrfs
    case 0xca451a4e: // bcachefs
        return false;
    default:
        return true;
    }
}

struct Work {
    NodeID id = noNode;
    std::string path;
    std::uint32_t nameStart = 0; // where the last component starts in `path`
    ParentDirectory* parent = nullptr; // open parent, or null to open by path
    std::uint32_t parentDevice = 0;
    // Set when the parent's listing already told the directory's identity: it
    // is no mount root, so it lies on the parent's device, with this inode.
    bool identityKnown = false;
    std::uint64_t inode = 0;
    std::int64_t changeTime = 0; // its inode change time, as the parent's listing read it
    // The read-ahead's listing of a directory that was left to it (none when
    // it comes back to be read here after all).
    std::unique_ptr<ReadAheadListing> listing;
};

// One entry made ready for the tree; the name lives in `Prepared::names`.
struct PreparedEntry {
    std::uint32_t nameOffset;
    std::uint16_t nameLength;
    std::uint16_t kindID;
    NodeFlags flags;
    bool kindPending;
    bool enter;
    bool identityKnown;
    bool mountPoint; // a folder where another file system (or another mount) stands
    std::uint16_t mode;
    std::uint16_t cloneRefCount;
    std::uint16_t linkCount;
    std::int32_t modTime, accTime, crTime;
    std::uint32_t uid;
    std::uint32_t childPathIndex;
    std::uint32_t device;     // kept by the tree for hard-linked files only
    std::uint32_t entryError; // errno of attributes that could not be read
    std::int64_t logicalSize, physicalSize, reclaimableSize;
    std::uint64_t fileID, cloneID;
    std::int64_t changeTime; // of a folder, which a read-ahead listing must match
};

// The entries of (part of) one directory, read and converted without the lock.
struct Prepared {
    std::vector<PreparedEntry> entries;
    std::string names;
    std::vector<std::string> childPaths;
    std::int64_t files = 0, bytes = 0, permissionErrors = 0, readFailures = 0;

    void clear() {
        entries.clear();
        names.clear();
        childPaths.clear();
        files = bytes = permissionErrors = readFailures = 0;
    }
};

// Kind ids already resolved by this worker, keyed by a package marker and the
// ASCII-lowered extension bytes. Plain folders never need it (always kind 0).
// An extension of up to seven bytes (nearly all of them) is packed with the
// marker into one integer and found in a small open-addressing table, which
// spares every file a string key and its hash; longer ones go to a map.
class KindCache {
public:
    std::optional<std::uint16_t> find(std::string_view extension, bool isPackage) {
        if (const std::uint64_t key = packedKey(extension, isPackage)) {
            for (std::size_t i = slotOf(key);; i = (i + 1) & (packed_.size() - 1)) {
                if (packed_[i].key == key) return packed_[i].kind;
                if (packed_[i].key == 0) return std::nullopt;
            }
        }
        makeKey(extension, isPackage);
        const auto it = map_.find(key_);
        if (it == map_.end()) return std::nullopt;
        return it->second;
    }
    void insert(std::string_view extension, bool isPackage, std::uint16_t kind) {
        if (const std::uint64_t key = packedKey(extension, isPackage)) {
            if (find(extension, isPackage)) return;
            if ((packedCount_ + 1) * 2 > packed_.size()) {
                std::vector<Packed> old(packed_.size() * 2);
                old.swap(packed_);
                for (const Packed& entry : old) {
                    if (entry.key != 0) place(entry);
                }
            }
            place(Packed{key, kind});
            ++packedCount_;
            return;
        }
        makeKey(extension, isPackage);
        map_.emplace(key_, kind);
    }

private:
    struct Packed {
        std::uint64_t key = 0; // 0: a free slot
        std::uint16_t kind = 0;
    };
    // The marker (1 for files, 2 for packages) followed by the lowered bytes:
    // where the marker lands tells the length, so no two keys collide. 0 when
    // the extension is too long to pack.
    static std::uint64_t packedKey(std::string_view extension, bool isPackage) {
        if (extension.size() > 7) return 0;
        std::uint64_t key = isPackage ? 2 : 1;
        for (const char c : extension) key = key << 8 | static_cast<unsigned char>(asciiLower(c));
        return key;
    }
    std::size_t slotOf(std::uint64_t key) const {
        return static_cast<std::size_t>(key * 0x9E3779B97F4A7C15ull >> 32) & (packed_.size() - 1);
    }
    void place(const Packed& entry) {
        std::size_t i = slotOf(entry.key);
        while (packed_[i].key != 0) i = (i + 1) & (packed_.size() - 1);
        packed_[i] = entry;
    }
    void makeKey(std::string_view extension, bool isPackage) {
        key_.assign(1, isPackage ? 'p' : 'f');
        for (const char c : extension) key_.push_back(asciiLower(c));
    }
    std::vector<Packed> packed_ = std::vector<Packed>(64); // a power of two
    std::size_t packedCount_ = 0;
    std::unordered_map<std::string, std::uint16_t> map_;
    std::string key_;
};

struct WorkerBuffers {
    std::unique_ptr<char[]> attributes{new char[attrBufferBytes]};
    std::unique_ptr<orv_raw_entry[]> records{new orv_raw_entry[recordCapacity]};
    std::unique_ptr<char[]> names{new char[nameBufferBytes]};
    void* stream = nullptr;
    Prepared prepared;
    KindCache kinds;
    std::vector<Work> found; // subdirectories of the directory being committed
    std::optional<Work> next; // taken from the stack when the last directory was committed
    // What the tree keeps beside the node records, gathered without any lock
    // and handed to the tree when the workers are done: the devices the tree
    // keeps (hard-linked files, files off the root's device), the nodes
    // that could not be read, and the mount points met.
    std::vector<std::pair<NodeID, std::uint32_t>> linkedDevices;
    std::vector<ReadFailure> readFailures;
    std::vector<NodeID> mountPoints;

    ~WorkerBuffers() { orv_close_posix_dir(&stream); }
};

// What a directory's reading needs to know about the directory.
struct DirContext {
    NodeID id = noNode;
    std::string path;
    std::uint32_t device = 0;
    // Its subdirectories lie on its device unless they are mount roots, so
    // their listing entries tell their identity (see Work::identityKnown).
    bool devicePerMount = false;
    bool parentIsDotCache = false;
    bool checkSpecialChildren = false;
};

// A directory read by several workers at once through one descriptor.
struct SharedRead {
    int fd = -1;
    DirContext context;
    int participants = 1;
    int failure = 0;
    std::atomic<bool> finished{false};
    std::vector<Prepared> parts;
};

// The (device, inode) pairs of the directories entered: an open-addressing
// table, since a node-based set costs an allocation per directory.
class VisitedDirectories {
public:
    VisitedDirectories() : slots_(1024) {}

    // False when the pair was already present.
    bool insert(std::uint32_t dev, std::uint64_t ino) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        if (place(slots_, dev, ino)) {
            ++count_;
            return true;
        }
        return false;
    }

private:
    struct Slot {
        std::uint64_t ino = 0; // 0: empty (directories entered with inode 0 are not recorded)
        std::uint32_t dev = 0;
    };

    static bool place(std::vector<Slot>& slots, std::uint32_t dev, std::uint64_t ino) {
        const std::size_t mask = slots.size() - 1;
        std::size_t i = static_cast<std::size_t>((ino ^ (static_cast<std::uint64_t>(dev) << 40)) * 0x9E3779B97F4A7C15ull >> 20) & mask;
        for (;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.ino == 0) {
                slot = Slot{ino, dev};
                return true;
            }
            if (slot.ino == ino && slot.dev == dev) return false;
        }
    }

    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2);
        for (const Slot& slot : slots_) {
            if (slot.ino != 0) place(bigger, slot.dev, slot.ino);
        }
        slots_.swap(bigger);
    }

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

// The tree's storage is reserved up front (address space only) for the
// expected node count, so that claims seldom grow it: growing may move the
// storage and so waits for every writer. Nothing is reserved when the system
// refuses the address space; the tree then grows as it fills.
void reserveTreeStorage(FileTreeArena& arena, std::size_t expectedNodes) {
    constexpr std::size_t namesPerNodeBytes = 32;
    try {
        arena.reserve(expectedNodes, expectedNodes * namesPerNodeBytes);
    } catch (const std::bad_alloc&) {
        // Refused: claims grow the storage as needed.
    }
}

// The number of nodes to reserve room for: the inodes in use on the root's
// file system bound a scan of it, within sensible limits. File systems that
// report no inode counts (btrfs) get a generous default; only address space
// is reserved.
std::size_t expectedNodeCount(const std::string& rootPath) {
    constexpr std::size_t least = 65536, unknown = std::size_t{1} << 22, most = std::size_t{1} << 27;
    struct statvfs fs;
    if (::statvfs(rootPath.c_str(), &fs) != 0 || fs.f_files == 0 || fs.f_ffree > fs.f_files) return unknown;
    return std::clamp<std::size_t>(static_cast<std::size_t>(fs.f_files - fs.f_ffree) + 1024, least, most);
}

class Scan {
public:
    Scan(FileTreeArena& arena, const BulkDuviScanner::Options& options, const BulkDuviScanner::ProgressHandler& onProgress,
         double startTime)
        : arena_(arena), options_(options), onProgress_(onProgress), startTime_(startTime), lastReport_(startTime) {}

    void run(const std::string& rootPath, std::stop_token cancel) {
        rootPath_ = rootPath;
        rootIsSlash_ = rootPath == "/";
        rootIsDataVolume_ = rootPath == "/System/Volumes/Data";
        rootDevice_ = orv_stat_dev(rootPath.c_str());
        dataDevice_ = rootIsSlash_ ? orv_stat_dev("/System/Volumes/Data") : 0;
        futureLimit_ = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       86400;
        const bool network = options_.networkMode.has_value() ? *options_.networkMode : VolumeInfo::isNetworkMount(rootPath);
        workers_ = BulkDuviScanner::workerCount(options_.maxConcurrency, network);
        mounts_ = surveyMounts(rootPath);
        mountRootsReported_ = kernelReportsMountRoots(rootPath);
        fdBudget_ = ParentDirectory::descriptorBudget();

        reserveTreeStorage(arena_, expectedNodeCount(rootPath));
        stack_.push_back(Work{FileTreeArena::rootID, rootPath, 0, nullptr, rootDevice_});

        std::stop_callback onCancel(cancel, [this] {
            cancelled_.store(true);
            std::lock_guard<std::mutex> guard(lock_);
            condition_.notify_all();
        });
        {
            // A network share is left alone: its server sets the pace, and
            // the workers there are few on purpose.
            std::optional<ScanReadAhead> readAhead;
            if (!network && options_.readAheadThreads > 0 && rootDevice_ != 0) {
                // Listings are handed over only where the workers would read
                // with the same bulk reader.
                ScanReadAhead::ListingReady onListing;
                if (!options_.preferPosixFallback) {
                    onListing = [this](std::vector<ScanReadAhead::ReadyListing>& ready) { listingsReady(ready); };
                }
                ScanReadAhead::Settings settings;
                settings.warmWindow = options_.readAheadWarmWindow;
                settings.listingBudgetBytes = options_.readAheadListingBudgetBytes;
                settings.priorityDrop = options_.priorityDrop;
                settings.readers = {dirOpener.load(std::memory_order_relaxed), dirOpenerAt.load(std::memory_order_relaxed),
                                    bulkReader.load(std::memory_order_relaxed)};
                readAhead_ = &readAhead.emplace(rootPath, rootDevice_, options_.readAheadThreads, std::move(onListing),
                                                settings);
            }
            // The workers are joined before the read-ahead is stopped.
            std::vector<std::jthread> threads;
            threads.reserve(static_cast<std::size_t>(workers_));
            for (int i = 0; i < workers_; ++i) threads.emplace_back([this] { worker(); });
            for (std::jthread& thread : threads) thread.join();
            readAhead_ = nullptr;
        }
        for (Work& left : stack_) {
            if (left.parent) left.parent->release();
        }
        stack_.clear();
        deferred_.clear();
        answeredEarly_.clear();
        for (const auto& [id, device] : linkedDevices_) arena_.setDevice(id, device);
        for (const ReadFailure& failure : readFailures_) arena_.recordReadFailure(failure.nodeID, failure.error);
        for (const NodeID id : mountPoints_) arena_.markMountPoint(id);
    }

    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

private:
    // MARK: The worker loop

    void worker() {
        if (options_.priorityDrop > 0) lowerCurrentThreadPriority(options_.priorityDrop);
        WorkerBuffers buffers;
        for (;;) {
            Work work;
            std::shared_ptr<SharedRead> help;
            if (buffers.next) {
                work = std::move(*buffers.next);
                buffers.next.reset();
            } else {
                std::unique_lock<std::mutex> guard(lock_);
                while (stack_.empty() && helpable_.empty() && busy_ > 0 && !cancelled()) {
                    ++idle_;
                    condition_.wait(guard);
                    --idle_;
                }
                if (cancelled() || (stack_.empty() && helpable_.empty())) {
                    linkedDevices_.insert(linkedDevices_.end(), buffers.linkedDevices.begin(), buffers.linkedDevices.end());
                    readFailures_.insert(readFailures_.end(), buffers.readFailures.begin(), buffers.readFailures.end());
                    mountPoints_.insert(mountPoints_.end(), buffers.mountPoints.begin(), buffers.mountPoints.end());
                    condition_.notify_all();
                    return;
                }
                if (!stack_.empty()) {
                    work = std::move(stack_.back());
                    stack_.pop_back();
                } else {
                    help = helpable_.back();
                    ++help->participants;
                }
                ++busy_;
            }
            if (help) {
                helpRead(buffers, help);
            } else {
                handleDirectory(buffers, std::move(work));
            }
        }
    }

    void finishWithoutCommit() {
        std::lock_guard<std::mutex> guard(lock_);
        --busy_;
        if (busy_ == 0 && stack_.empty()) condition_.notify_all();
    }

    // MARK: One directory

    void handleDirectory(WorkerBuffers& buffers, Work work) {
        // A directory the read-ahead has listed whole is built from that
        // listing; one it has yet to read is left to it. Only a directory
        // whose identity (inode and change time) its parent's listing told
        // can be matched, and its device is then the parent's.
        if (work.listing) {
            const std::unique_ptr<ReadAheadListing> listing = std::move(work.listing);
            handleListedDirectory(buffers, std::move(work), *listing);
            return;
        }
        if (readAhead_ && work.identityKnown) {
            ScanReadAhead::Claim claim = readAhead_->claim(work.parentDevice, work.inode, work.changeTime);
            if (claim.answer == ScanReadAhead::Claim::listed) {
                handleListedDirectory(buffers, std::move(work), *claim.listing);
                return;
            }
            if (claim.answer == ScanReadAhead::Claim::deferred) {
                defer(std::move(work));
                return;
            }
        }
        int openError = 0;
        const int fd = work.parent
                           ? dirOpenerAt.load(std::memory_order_relaxed)(work.parent->fd, work.path.c_str() + work.nameStart,
                                                                         0, &openError)
                           : dirOpener.load(std::memory_order_relaxed)(work.path.c_str(), work.id == FileTreeArena::rootID,
                                                                       &openError);
        if (work.parent) work.parent->release();
        if (fd < 0) {
            if (isPermissionError(openError)) {
                std::lock_guard<std::mutex> guard(arenaLock_);
                arena_.node(work.id).flags.insert(NodeFlags::permissionDenied);
                ++permissionErrors_;
            } else if (!changedSinceListed(openError)) {
                // Kept as an empty folder, with the real cause on record.
                buffers.readFailures.push_back(ReadFailure{work.id, openError});
                std::lock_guard<std::mutex> guard(arenaLock_);
                ++readFailureCount_;
            }
            finishWithoutCommit();
            return;
        }
        std::uint32_t device = 0;
        std::uint64_t inode = 0;
        bool identified = true;
        bool devicePerMount = true; // a known identity is only passed on where this holds
        if (work.identityKnown) {
            device = work.parentDevice;
            inode = work.inode;
        } else {
            identified = orv_fstat_dir(fd, &device, &inode) == 0;
            devicePerMount = identified && mountRootsReported_ && changesDeviceOnlyAtMounts(fd);
        }
        if (identified && shouldSkip(work, fd, device, inode)) {
            ::close(fd);
            finishWithoutCommit();
            return;
        }

        const DirContext context = contextOf(std::move(work), device, devicePerMount);
        Prepared& mine = buffers.prepared;
        mine.clear();
        int error = 0;
        bool restartPlain = false;
        const bool plain = options_.preferPosixFallback || bulkRefused_.load(std::memory_order_relaxed);
        if (!plain) {
            std::shared_ptr<SharedRead> shared;
            for (;;) {
                const int n = readBulkBatch(buffers, fd, &error);
                if (n > 0) {
                    prepareBatch(buffers, n, context, mine);
                    if (n >= shareThreshold && workers_ > 1 && !cancelled()) {
                        shared = share(fd, context);
                        error = readShared(buffers, *shared, mine);
                        break;
                    }
                } else {
                    if (n < 0 && !isPermissionError(error)) {
                        restartPlain = true;
                        if (error == ENOTSUP) bulkRefused_.store(true, std::memory_order_relaxed);
                    }
                    break;
                }
                if (cancelled()) break;
            }
            if (shared) {
                leaveShared(buffers, shared, std::move(mine), error);
                mine = Prepared{};
                return;
            }
        }
        if (cancelled()) {
            ::close(fd);
            finishWithoutCommit();
            return;
        }
        std::vector<Prepared*> parts{&mine};
        Prepared reread;
        if (plain) {
            error = readPlain(buffers, fd, context, mine);
        } else if (restartPlain) {
            error = rereadWithPlain(buffers, fd, context, parts, reread);
        }
        commit(buffers, fd, context, parts, error);
    }

    // MARK: Directories left to the read-ahead

    // The directory stays counted as busy while it waits, so the workers do
    // not end before it comes back.
    void defer(Work work) {
        if (work.parent) work.parent->release();
        work.parent = nullptr; // reopened by path if it comes back unread
        std::lock_guard<std::mutex> guard(lock_);
        const auto early = answeredEarly_.find(work.inode);
        if (early == answeredEarly_.end()) {
            deferred_.emplace(work.inode, std::move(work));
            return;
        }
        std::unique_ptr<ReadAheadListing> listing = std::move(early->second);
        answeredEarly_.erase(early);
        requeueAnswered(std::move(work), std::move(listing));
    }

    // On a walker's thread: deferred directories come back, each with its
    // listing or to be read by a worker. An answer can come before the
    // worker that asked has filed the directory; it then waits for it.
    void listingsReady(std::vector<ScanReadAhead::ReadyListing>& ready) {
        std::lock_guard<std::mutex> guard(lock_);
        for (ScanReadAhead::ReadyListing& answer : ready) {
            const auto it = deferred_.find(answer.inode);
            if (it == deferred_.end()) {
                answeredEarly_.emplace(answer.inode, std::move(answer.listing));
                continue;
            }
            Work work = std::move(it->second);
            deferred_.erase(it);
            requeueAnswered(std::move(work), std::move(answer.listing));
        }
    }

    // Under lock_: a deferred directory goes back on the stack with its answer.
    void requeueAnswered(Work work, std::unique_ptr<ReadAheadListing> listing) {
        work.listing = std::move(listing);
        stack_.push_back(std::move(work));
        --busy_;
        condition_.notify_one();
    }

    // Builds a directory from the read-ahead's listing of it, without opening
    // it: its subdirectories are then opened by path.
    void handleListedDirectory(WorkerBuffers& buffers, Work work, const ReadAheadListing& listing) {
        if (work.parent) work.parent->release();
        work.parent = nullptr;
        if (shouldSkip(work, -1, work.parentDevice, work.inode)) {
            finishWithoutCommit();
            return;
        }
        const std::uint32_t device = work.parentDevice;
        const DirContext context = contextOf(std::move(work), device, true);
        Prepared& mine = buffers.prepared;
        mine.clear();
        prepareRecords(buffers, listing.records(), listing.names(), listing.size(), context, mine, true);
        if (cancelled()) {
            finishWithoutCommit();
            return;
        }
        commit(buffers, -1, context, {&mine}, 0);
    }

    DirContext contextOf(Work&& work, std::uint32_t device, bool devicePerMount) const {
        DirContext context;
        context.id = work.id;
        context.device = device;
        context.devicePerMount = devicePerMount;
        context.parentIsDotCache = work.path.size() >= 7 && work.path.compare(work.path.size() - 7, 7, "/.cache") == 0;
        context.checkSpecialChildren = (rootIsSlash_ && (work.id == FileTreeArena::rootID || work.path == "/System/Volumes")) ||
                                       (rootIsDataVolume_ && work.id == FileTreeArena::rootID);
        context.path = std::move(work.path);
        return context;
    }

    // Device and identity checks of a directory (open, or -1 when its identity
    // came from its parent's listing); true to skip it.
    bool shouldSkip(const Work& work, int fd, std::uint32_t device, std::uint64_t inode) {
        if (work.id == FileTreeArena::rootID) {
            rememberVisited(device, inode);
            return false;
        }
        if (device != work.parentDevice && isPseudoFileSystem(fd, device)) return true;
        if (options_.stayOnSingleVolume && rootDevice_ != 0 && device != rootDevice_ &&
            !(rootIsSlash_ && options_.followRootFirmlinks && dataDevice_ != 0 && device == dataDevice_)) {
            return true;
        }
        if (mounts_.complete && !mounts_.isMountedDirectory(device, inode)) return false;
        return !rememberVisited(device, inode);
    }

    // False when the directory was entered before (a bind mount or another path to it).
    bool rememberVisited(std::uint32_t device, std::uint64_t inode) {
        if (inode == 0) return true;
        std::lock_guard<std::mutex> guard(visitedLock_);
        return visited_.insert(device, inode);
    }

    bool isPseudoFileSystem(int fd, std::uint32_t device) const {
        if (mounts_.pseudoDevices.count(device) != 0) return true;
        struct statfs fs;
        return ::fstatfs(fd, &fs) == 0 && isPseudoFileSystemMagic(static_cast<unsigned long>(fs.f_type));
    }

    // MARK: Reading

    int readBulkBatch(WorkerBuffers& buffers, int fd, int* error) {
        std::uint32_t used = 0;
        *error = 0;
        return bulkReader.load(std::memory_order_relaxed)(fd, buffers.attributes.get(), attrBufferBytes,
                                                           buffers.records.get(), recordCapacity, buffers.names.get(),
                                                           nameBufferBytes, &used, error);
    }

    // Reads the whole directory with the plain reader; 0 or the errno that ended it.
    int readPlain(WorkerBuffers& buffers, int fd, const DirContext& context, Prepared& out) {
        const auto read = plainReader.load(std::memory_order_relaxed);
        for (;;) {
            std::uint32_t used = 0;
            int error = 0;
            const int n = read(fd, &buffers.stream, buffers.records.get(), recordCapacity, buffers.names.get(),
                               nameBufferBytes, &used, &error);
            if (n < 0) {
                orv_close_posix_dir(&buffers.stream);
                return error != 0 ? error : EIO;
            }
            if (n == 0) break;
            prepareRecords(buffers, buffers.records.get(), buffers.names.get(), static_cast<std::size_t>(n), context, out, false);
            if (cancelled()) break;
        }
        orv_close_posix_dir(&buffers.stream);
        return 0;
    }

    // After the bulk reader failed part-way: reads the directory again from the
    // start with the plain reader, so no entry is recorded twice. When that
    // fails too, the larger of the two partial listings is kept and the error
    // is reported.
    int rereadWithPlain(WorkerBuffers& buffers, int fd, const DirContext& context, std::vector<Prepared*>& parts,
                        Prepared& reread) {
        reread.clear();
        const int error = readPlain(buffers, fd, context, reread);
        std::size_t bulkCount = 0;
        for (const Prepared* part : parts) bulkCount += part->entries.size();
        if (error == 0 || reread.entries.size() >= bulkCount) parts.assign(1, &reread);
        return error;
    }

    // MARK: Sharing one directory among workers

    std::shared_ptr<SharedRead> share(int fd, const DirContext& context) {
        auto shared = std::make_shared<SharedRead>();
        shared->fd = fd;
        shared->context = context;
        std::lock_guard<std::mutex> guard(lock_);
        helpable_.push_back(shared);
        condition_.notify_all();
        return shared;
    }

    // Reads batches of a shared directory until it ends for any participant.
    int readShared(WorkerBuffers& buffers, SharedRead& shared, Prepared& out) {
        while (!shared.finished.load(std::memory_order_acquire) && !cancelled()) {
            int error = 0;
            const int n = readBulkBatch(buffers, shared.fd, &error);
            if (n > 0) {
                prepareBatch(buffers, n, shared.context, out);
                continue;
            }
            shared.finished.store(true, std::memory_order_release);
            return n < 0 ? error : 0;
        }
        return 0;
    }

    void helpRead(WorkerBuffers& buffers, const std::shared_ptr<SharedRead>& shared) {
        Prepared mine;
        const int error = readShared(buffers, *shared, mine);
        leaveShared(buffers, shared, std::move(mine), error);
    }

    // Hands a participant's entries over; the last participant out commits the
    // whole directory (after reading it again with the plain reader when a
    // batch failed with anything but a permission error).
    void leaveShared(WorkerBuffers& buffers, const std::shared_ptr<SharedRead>& shared, Prepared&& mine, int error) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            shared->parts.push_back(std::move(mine));
            if (error != 0 && shared->failure == 0) shared->failure = error;
            const auto it = std::find(helpable_.begin(), helpable_.end(), shared);
            if (it != helpable_.end()) helpable_.erase(it);
            if (--shared->participants > 0) {
                --busy_;
                if (busy_ == 0 && stack_.empty()) condition_.notify_all();
                return;
            }
        }
        if (cancelled()) {
            ::close(shared->fd);
            finishWithoutCommit();
            return;
        }
        std::vector<Prepared*> parts;
        for (Prepared& part : shared->parts) parts.push_back(&part);
        int failure = shared->failure;
        Prepared reread;
        if (failure != 0 && !isPermissionError(failure)) {
            failure = rereadWithPlain(buffers, shared->fd, shared->context, parts, reread);
        }
        commit(buffers, shared->fd, shared->context, parts, failure);
    }

    // MARK: Entries into node records (no lock)

    bool isSpecialChild(const DirContext& context, std::string_view name) const {
        if (rootIsSlash_) {
            if (context.id == FileTreeArena::rootID) return name == "dev" || name == "Volumes";
            return context.path == "/System/Volumes" && name == "Data";
        }
        return rootIsDataVolume_ && context.id == FileTreeArena::rootID && name == "Volumes";
    }

    std::int32_t entryTime(std::int64_t seconds) const { return clampToInt32(std::min(seconds, futureLimit_)); }

    // A batch the bulk reader has just left in the worker's buffers.
    void prepareBatch(WorkerBuffers& buffers, int count, const DirContext& context, Prepared& out) {
        prepareRecords(buffers, buffers.records.get(), buffers.names.get(), static_cast<std::size_t>(count), context, out,
                       true);
    }

    // `bulk`: the records come from the bulk reader, whose mount flag is exact
    // when the kernel reports mount roots.
    void prepareRecords(WorkerBuffers& buffers, const orv_raw_entry* records, const char* nameBytes, std::size_t count,
                        const DirContext& context, Prepared& out, bool bulk) {
        const NameSets& sets = nameSets();
        out.entries.reserve(out.entries.size() + count);
        for (std::size_t i = 0; i < count; ++i) {
            const orv_raw_entry& r = records[i];
            if (r.name_len == 0) continue;
            const std::string_view name(nameBytes + r.name_offset, r.name_len);
            if (name == "." || name == ".." || startsWithSMBDelete(name)) continue;
            if (context.checkSpecialChildren && isSpecialChild(context, name)) continue;

            PreparedEntry e{};
            const bool isDirectory = r.obj_type == ORV_TYPE_DIRECTORY;
            const std::uint32_t f = r.flags;
            const bool dataless = (f & 0x40000100u) != 0;
            const NodeFlags flags = entryFlags(r, name, context.parentIsDotCache, sets);
            const bool isPackage = flags.contains(NodeFlags::isPackage);
            e.flags = flags;
            // A mount root that is not entered belongs to another volume.
            const bool leftOutMount = options_.stayOnSingleVolume && r.is_mountpoint == 1 &&
                                      !(options_.followRootFirmlinks && (f & ORV_FLAG_FIRMLINK));

            if (isDirectory) {
                // A folder's own blocks count in its physical size, as du counts them.
                e.logicalSize = e.reclaimableSize = 0;
                e.physicalSize = leftOutMount ? 0 : static_cast<std::int64_t>(r.dir_blocks) * 512;
            } else {
                e.logicalSize = std::max<std::int64_t>(0, r.logical_size);
                if (dataless) {
                    e.physicalSize = e.reclaimableSize = 0;
                } else {
                    e.physicalSize = std::max<std::int64_t>(0, r.physical_size);
                    e.reclaimableSize = r.link_count >= 2 ? 0
                                        : r.has_private_size == 1 ? std::max<std::int64_t>(0, r.private_size)
                                                                  : e.physicalSize;
                }
            }
            e.modTime = entryTime(r.modtime_sec);
            e.accTime = entryTime(r.acctime_sec);
            e.crTime = entryTime(r.crtime_sec);
            e.cloneRefCount = clampToUInt16(r.clone_refcnt);
            e.linkCount = linkCountOf(r.link_count);
            e.uid = r.uid;
            e.mode = static_cast<std::uint16_t>(r.access_mask & 0xFFFF);
            e.fileID = r.file_id;
            e.cloneID = r.clone_id;
            e.changeTime = r.chgtime_ns;

            if (isDirectory && !isPackage) {
                e.kindID = KindRegistry::folderKindID;
            } else {
                const std::string_view extension = rawExtensionOfName(name);
                if (extension.empty() && !isPackage) {
                    e.kindID = KindRegistry::unknownFileKindID;
                } else if (const auto kind = buffers.kinds.find(extension, isPackage)) {
                    e.kindID = *kind;
                } else {
                    e.kindPending = true;
                }
            }

            e.nameOffset = static_cast<std::uint32_t>(out.names.size());
            e.nameLength = r.name_len;
            out.names.append(name);

            // Another file system's root, or a folder on another device than
            // its own folder (a subvolume): what it holds is no part of the
            // folder it stands in, and it is not empty for lack of entries here.
            e.mountPoint = isDirectory && (r.is_mountpoint == 1 || (r.dev != 0 && context.device != 0 && r.dev != context.device));
            e.enter = isDirectory && r.entry_error == 0 && !dataless && !leftOutMount;
            if (e.enter) {
                e.identityKnown = bulk && context.devicePerMount && r.is_mountpoint == 0 && context.device != 0;
                e.childPathIndex = static_cast<std::uint32_t>(out.childPaths.size());
                std::string& child = out.childPaths.emplace_back();
                child.reserve(context.path.size() + 1 + name.size());
                if (context.path != "/") child = context.path;
                child += '/';
                child += name;
            }
            if (!isDirectory) ++out.files;
            out.bytes += e.physicalSize;
            e.device = r.dev;
            e.entryError = r.entry_error;
            if (r.entry_error != 0) {
                if (isPermissionError(static_cast<int>(r.entry_error))) {
                    ++out.permissionErrors;
                } else {
                    ++out.readFailures;
                }
            }
            out.entries.push_back(e);
        }
    }

    // MARK: Into the tree

    void commit(WorkerBuffers& buffers, int fd, const DirContext& context, const std::vector<Prepared*>& parts,
                int readError) {
        std::size_t subdirectories = 0;
        for (const Prepared* part : parts) subdirectories += part->childPaths.size();
        ParentDirectory* self = nullptr;
        if (fd >= 0 && subdirectories > 0 && heldDescriptors_.load(std::memory_order_relaxed) < fdBudget_) {
            self = new ParentDirectory(fd, &heldDescriptors_);
        } else if (fd >= 0) {
            ::close(fd);
        }
        const std::uint32_t nameStart = context.path == "/" ? 1 : static_cast<std::uint32_t>(context.path.size() + 1);
        std::size_t newNodes = 0, newNameBytes = 0;
        for (const Prepared* part : parts) {
            newNodes += part->entries.size();
            newNameBytes += part->names.size();
        }

        // The tree's lock is held only to claim ids and name bytes for the
        // whole directory; the records are written after it is released. The
        // directory's node is this worker's alone, so filling its children
        // (which links them to it) needs no lock, only storage that stays put.
        std::optional<ScanProgress> report;
        FileTreeArena::ClaimedRange range;
        {
            std::lock_guard<std::mutex> guard(arenaLock_);
            for (Prepared* part : parts) {
                for (PreparedEntry& e : part->entries) {
                    if (!e.kindPending) continue;
                    e.kindID = resolveKind(buffers, std::string_view(part->names.data() + e.nameOffset, e.nameLength), e.flags);
                    e.kindPending = false;
                }
            }
            if (arena_.claimFits(newNodes, newNameBytes)) {
                range = arena_.claimNodes(newNodes, newNameBytes);
            } else {
                // Growing may move the storage: wait until nobody is writing.
                std::unique_lock<std::shared_mutex> exclusive(storageLock_);
                range = arena_.claimNodes(newNodes, newNameBytes);
            }
            std::int64_t permissionErrors = 0;
            if (readError != 0) {
                // Only a refused permission is "permission denied"; any other
                // failure keeps what was read and records its real cause.
                if (isPermissionError(readError)) {
                    arena_.node(context.id).flags.insert(NodeFlags::permissionDenied);
                    permissionErrors = 1;
                } else {
                    buffers.readFailures.push_back(ReadFailure{context.id, readError});
                    ++readFailureCount_;
                }
            }
            ++directories_;
            for (const Prepared* part : parts) {
                files_ += part->files;
                bytes_ += part->bytes;
                permissionErrors += part->permissionErrors;
                readFailureCount_ += part->readFailures;
            }
            permissionErrors_ += permissionErrors;
            if (onProgress_) {
                const double now = monotonicSeconds();
                if (now - lastReport_ >= progressInterval) {
                    lastReport_ = now;
                    report = ScanProgress{files_,           directories_,      bytes_,          context.path,
                                          permissionErrors_, now - startTime_, readFailureCount_};
                }
            }
        }

        std::vector<Work>& found = buffers.found;
        found.clear();
        {
            std::shared_lock<std::shared_mutex> storage(storageLock_);
            NodeID id = range.firstID;
            std::uint32_t nameOffset = range.nameOffset;
            const NodeID end = range.firstID + range.count;
            for (Prepared* part : parts) {
                for (const PreparedEntry& e : part->entries) {
                    if (id == end) break;
                    NewNode node;
                    node.parentID = context.id;
                    node.name = std::string_view(part->names.data() + e.nameOffset, e.nameLength);
                    node.flags = e.flags;
                    node.logicalSize = e.logicalSize;
                    node.physicalSize = e.physicalSize;
                    node.reclaimableSize = e.reclaimableSize;
                    node.fileID = e.fileID;
                    node.cloneID = e.cloneID;
                    node.modTime = e.modTime;
                    node.accTime = e.accTime;
                    node.crTime = e.crTime;
                    node.uid = e.uid;
                    node.mode = e.mode;
                    node.cloneRefCount = e.cloneRefCount;
                    node.linkCount = e.linkCount;
                    node.device = e.device;
                    arena_.fillClaimedNode(range, id, node, nameOffset + e.nameOffset, e.kindID);
                    if (arena_.keepsDeviceOf(node)) buffers.linkedDevices.emplace_back(id, e.device);
                    if (e.mountPoint) buffers.mountPoints.push_back(id);
                    if (e.entryError != 0 && !isPermissionError(static_cast<int>(e.entryError))) {
                        buffers.readFailures.push_back(ReadFailure{id, static_cast<int>(e.entryError)});
                    }
                    if (e.enter) {
                        if (self) self->retain();
                        found.push_back(Work{id, std::move(part->childPaths[e.childPathIndex]), nameStart, self,
                                             context.device, e.identityKnown, e.fileID, e.changeTime});
                    }
                    ++id;
                }
                nameOffset += static_cast<std::uint32_t>(part->names.size());
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (Work& w : found) stack_.push_back(std::move(w));
            // The worker goes on with the top of the stack at once (staying
            // busy), which spares it a second round on the lock, and wakes
            // idle workers only for what it leaves.
            std::size_t left = found.size();
            if (!stack_.empty() && !cancelled()) {
                buffers.next.emplace(std::move(stack_.back()));
                stack_.pop_back();
                left = left > 0 ? left - 1 : 0;
            } else {
                --busy_;
            }
            if (busy_ == 0 && stack_.empty()) {
                condition_.notify_all();
            } else {
                for (std::size_t i = 0, wake = std::min<std::size_t>(left, idle_); i < wake; ++i) condition_.notify_one();
            }
        }
        found.clear();
        if (self) self->release();
        if (report) onProgress_(*report);
    }

    // Registers a kind the worker has not met yet; runs under the lock.
    std::uint16_t resolveKind(WorkerBuffers& buffers, std::string_view name, NodeFlags flags) {
        const bool isDirectory = flags.contains(NodeFlags::isDirectory);
        const bool isPackage = flags.contains(NodeFlags::isPackage);
        const std::uint16_t kind = arena_.kindRegistry().kindID(lowercaseExtensionOfName(name), isDirectory, isPackage);
        buffers.kinds.insert(rawExtensionOfName(name), isPackage, kind);
        return kind;
    }

    FileTreeArena& arena_;
    const BulkDuviScanner::Options& options_;
    const BulkDuviScanner::ProgressHandler& onProgress_;
    const double startTime_;

    std::string rootPath_;
    bool rootIsSlash_ = false;
    bool rootIsDataVolume_ = false;
    std::uint32_t rootDevice_ = 0;
    std::uint32_t dataDevice_ = 0;
    std::int64_t futureLimit_ = 0;
    int workers_ = 2;
    MountSurvey mounts_;
    bool mountRootsReported_ = false;
    int fdBudget_ = 256;
    std::atomic<int> heldDescriptors_{0};
    std::atomic<bool> bulkRefused_{false};
    std::atomic<bool> cancelled_{false};
    ScanReadAhead* readAhead_ = nullptr; // while the workers run

    // Guarded by arenaLock_: claims in the tree, the kind registry and the
    // totals. Filling claimed nodes holds storageLock_ shared; growing the
    // storage (which may move it) holds it exclusively.
    std::mutex arenaLock_;
    std::shared_mutex storageLock_;
    std::int64_t files_ = 0, directories_ = 0, bytes_ = 0, permissionErrors_ = 0, readFailureCount_ = 0;
    double lastReport_;

    // Guarded by lock_: the work.
    std::mutex lock_;
    std::condition_variable condition_;
    std::vector<Work> stack_;
    std::unordered_map<std::uint64_t, Work> deferred_; // by inode, waiting for the read-ahead
    std::unordered_map<std::uint64_t, std::unique_ptr<ReadAheadListing>> answeredEarly_;
    std::vector<std::shared_ptr<SharedRead>> helpable_;
    std::int64_t busy_ = 0;
    std::size_t idle_ = 0; // workers waiting for work
    // Handed over by each worker as it leaves; given to the tree after all left.
    std::vector<std::pair<NodeID, std::uint32_t>> linkedDevices_;
    std::vector<ReadFailure> readFailures_;
    std::vector<NodeID> mountPoints_;

    std::mutex visitedLock_;
    VisitedDirectories visited_;
};

} // namespace

const std::unordered_set<std::string>& BulkDuviScanner::packageExtensions() {
    static const std::unordered_set<std::string> names{
        "app",   "framework", "xcframework", "bundle", "plugin", "kext",     "xpc",       "photoslibrary", "xcodeproj",
        "xcworkspace", "playground", "rtfd", "pages",  "numbers", "key",     "fcpbundle", "logicx",        "vmwarevm",
        "utm",   "pvm",       "appex",       "qlgenerator", "mdimporter", "prefpane", "saver"};
    return names;
}

const std::unordered_set<std::string>& BulkDuviScanner::devArtifactNames() {
    static const std::unordered_set<std::string> names{
        "node_modules", "DerivedData", ".build", "target",  ".venv",   "venv",          "__pycache__", ".next",
        ".nuxt",        ".gradle",     ".pytest_cache", ".mypy_cache", ".turbo", "Pods", ".parcel-cache", "CoreSimulator",
        ".pnpm-store",  ".npm",        ".yarn",  ".cargo",  ".rustup", ".m2",           ".nuget",      ".uv"};
    return names;
}

const std::unordered_set<std::string>& BulkDuviScanner::aiArtifactNames() {
    static const std::unordered_set<std::string> names{"huggingface", ".ollama", ".lmstudio", "vllm", "whisper"};
    return names;
}

const std::unordered_set<std::string>& BulkDuviScanner::cacheModelStoreNames() {
    static const std::unordered_set<std::string> names{
        "huggingface", "whisper",   "lm-studio", "mlx",    "comfyui",    "torch",  "llama.cpp", "gpt4all",
        "kagglehub",   "mlc_llm",   "clip",      "chroma", "modelscope", "paddle", "vosk"};
    return names;
}

bool BulkDuviScanner::isPackageName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty()) return false;
    std::string lowered;
    if (UnicodeText::isASCII(extension)) {
        if (extension.size() > 16) return false;
        lowered.assign(extension);
        for (char& c : lowered) c = asciiLower(c);
    } else {
        lowered = UnicodeText::lowercased(UnicodeText::repairUTF8(extension));
    }
    return nameSets().packages.count(lowered) != 0;
}

int BulkDuviScanner::workerCount(std::int64_t maxConcurrency, bool network) {
    return static_cast<int>(std::min<std::int64_t>(network ? 4 : 8, std::max<std::int64_t>(2, maxConcurrency)));
}

void BulkDuviScanner::setReadersForTesting(const Readers& readers) {
    bulkReader.store(readers.bulk);
    plainReader.store(readers.plain);
    dirOpener.store(readers.open);
    dirOpenerAt.store(readers.openAt);
}

std::shared_ptr<FileTreeArena> BulkDuviScanner::scan(std::string_view rootPathText, const Options& options,
                                                     const ProgressHandler& onProgress, std::stop_token cancel) const {
    const std::string rootPath = StandardPath::standardize(rootPathText);
    const double start = monotonicSeconds();

    orv_raw_entry root{};
    const int statError =
        options.rootAsEntry ? orv_lstat_root(rootPath.c_str(), &root) : orv_stat_root(rootPath.c_str(), &root, nullptr);
    if (statError != 0) {
        if (isPermissionError(statError)) throw DuviScanError::accessDenied(rootPath);
        throw DuviScanError::invalidPath(rootPath);
    }

    auto arena = std::make_shared<FileTreeArena>(rootPath, 65536);
    const std::string rootName = rootPath == "/" ? std::string("/") : StandardPath::lastComponent(rootPath);
    const bool rootIsDirectory = root.obj_type == ORV_TYPE_DIRECTORY;
    NewNode node;
    node.parentID = noNode;
    node.name = rootName;
    if (options.rootAsEntry) {
        const std::string folder = StandardPath::parentPath(rootPath);
        node.flags = entryFlags(root, rootName, StandardPath::lastComponent(folder) == ".cache", nameSets());
    } else if (rootIsDirectory) {
        node.flags.insert(NodeFlags::isDirectory);
        if (isPackageName(rootName)) node.flags.insert(NodeFlags::isPackage);
    }
    node.logicalSize = root.logical_size;
    node.physicalSize = rootIsDirectory ? static_cast<std::int64_t>(root.dir_blocks) * 512 : root.physical_size;
    node.reclaimableSize = root.private_size;
    node.fileID = root.file_id;
    node.device = root.dev;
    node.cloneID = root.clone_id;
    node.uid = root.uid;
    node.mode = static_cast<std::uint16_t>(root.access_mask & 0xFFFF);
    node.modTime = clampToInt32(root.modtime_sec);
    node.accTime = clampToInt32(root.acctime_sec);
    node.crTime = clampToInt32(root.crtime_sec);
    node.cloneRefCount = clampToUInt16(root.clone_refcnt);
    node.linkCount = linkCountOf(root.link_count);
    arena->appendNode(node);

    if (!rootIsDirectory) {
        arena->finalizeHierarchy();
        arena->summary().scanDurationSeconds = monotonicSeconds() - start;
        return arena;
    }

    {
        Scan scan(*arena, options, onProgress, start);
        scan.run(rootPath, cancel);
        if (scan.cancelled()) throw DuviScanError::cancelled();
    }

    arena->finalizeHierarchy();
    const double elapsed = monotonicSeconds() - start;
    arena->summary().scanDurationSeconds = elapsed;
    arena->setScannedAt(std::chrono::system_clock::now());
    if (onProgress) {
        const ScanSummary& summary = arena->summary();
        onProgress(ScanProgress{summary.totalFiles, summary.totalDirectories, summary.totalPhysicalBytes, rootPath,
                                summary.permissionDeniedCount, elapsed, summary.readFailureCount});
    }
    return arena;
}

} // namespace duvi

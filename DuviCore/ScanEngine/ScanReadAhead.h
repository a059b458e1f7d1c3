#pragma once
// Read-ahead for the first (cold) scan of a disk.
//
// The scanner's workers read one directory each at a time, so on a cold disk
// at most one directory read per worker is waiting on the disk. A disk that
// serves many requests at once is then left partly idle. The read-ahead
// threads (walkers) walk the same tree beside the workers, with many reads in
// flight at once. They walk the siblings in the opposite order to the workers
// (the workers take the last subfolder found first, these the first).
//
// The first directories decide: when most of them were already cached,
// the disk is warm and the walkers stop at once, as reading ahead would only
// compete with the workers for the processors. Until then they only fill the
// caches. Once the disk is found cold they read each directory the way a
// worker would (the bulk reader, one batch after another) and hand the
// listing to the workers, who build their part of the tree from it instead of
// reading the directory again:
// - a worker that comes to a directory no walker has read yet leaves it to
//   the walkers (`Claim::deferred`) and goes on with other work; the walker
//   that reads it passes the listing to `ListingReady`, a few at a time, so
//   that the workers' lock is taken once for several;
// - listings read before a worker asked are kept within a memory budget;
// - where no listing can be had (the budget is spent, the read failed, the
//   walkers have stopped or ended) the worker is told to read the directory
//   itself, so every deferred directory comes back;
// - a listing goes only to the directory it was read from: the inode number
//   and the inode change time the walker read on the directory it opened
//   match those the worker's parent listing gave. A deleted folder's number
//   goes to the next folder made, and a folder changed since it was read
//   holds other entries now: the worker reads such a directory itself. As
//   the kernel stamps change times in steps (a tick of its clock, or whole
//   seconds on some file systems), a folder made or changed in the same step
//   as the one read has its time too: only a directory whose change time is
//   older than the second before the walk began has its listing handed out.
// - That holds only where this machine's kernel stamped the change times
//   (`changeTimesStampedHere`) and its real-time clock has not been set back
//   since the walk began. A FUSE file system may report a time it was given
//   (bindfs's `--ctime-from-mtime` the modification time, which `cp -a`,
//   `rsync -a` and `tar` set to an old one), a virtiofs share its host's
//   clock, a network file system its server's; a clock set back stamps
//   changes with times already past. There the workers read every directory
//   themselves, and the walkers only fill the caches.
//
// A spent budget means the walkers are far ahead of the workers, as on a disk
// that was mostly cached after all. The walkers then go back to filling the
// caches only, for a new window that decides again: warm ends them, cold
// takes them back to reading listings. Memory stays bounded either way.
//
// The walkers stay on the root's device and never follow links. They add no
// results: the scan's tree is the same with or without them.
#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RealTimeClockWatch.h"
#include "ScanEngine/ParentDirectory.h"
#include "native/orv_native.h"

namespace duvi {

/// The whole of one directory as the bulk reader returned it: the records of
/// every batch in order, their names offset into `names()`. The records and
/// the names share the listing's one allocation, as a walker makes a listing
/// for nearly every directory of a cold disk.
class ReadAheadListing {
public:
    static std::unique_ptr<ReadAheadListing> copyOf(const orv_raw_entry* records, std::size_t count, const char* names,
                                                    std::size_t nameBytes);

    const orv_raw_entry* records() const { return reinterpret_cast<const orv_raw_entry*>(this + 1); }
    std::size_t size() const { return count_; }
    const char* names() const { return reinterpret_cast<const char*>(records() + count_); }
    std::size_t bytes() const { return sizeof(ReadAheadListing) + count_ * sizeof(orv_raw_entry) + nameBytes_; }

    static void operator delete(void* listing) { ::operator delete(listing); }

private:
    ReadAheadListing(std::size_t count, std::size_t nameBytes) : count_(count), nameBytes_(nameBytes) {}

    std::size_t count_;
    std::size_t nameBytes_;
};
static_assert(sizeof(ReadAheadListing) % alignof(orv_raw_entry) == 0, "the records follow the header");

/// How the walkers open and read a directory: the workers' own routines, so
/// that both see the same.
struct ReadAheadReaders {
    decltype(&orv_open_dir) open = &orv_open_dir;
    decltype(&orv_open_dir_at) openAt = &orv_open_dir_at;
    decltype(&orv_read_dir_bulk) bulk = &orv_read_dir_bulk;
};

/// Blocks (of 512 bytes) the calling thread has had read from storage so far:
/// a directory read that raised it waited for the disk. Sleeping for any other
/// reason (a lock, a page fault, a busy machine) leaves it unchanged.
long threadStorageReadBlocks();

struct ReadAheadSettings {
    /// The read-ahead ends when too few of a window of `warmWindow` directories
    /// had to wait for the disk (see `ScanReadAhead::windowGoesOn`);
    /// otherwise it goes on handing listings to the workers. 0 takes the disk
    /// as cold from the start (a window after a spent budget then takes the
    /// default size).
    int warmWindow = 2048;
    /// What listings read before any worker asked for them may take. A cold
    /// scan stays well below it, as the workers build faster than the disk
    /// reads; walkers far ahead of the workers spend it.
    std::size_t listingBudgetBytes = std::size_t{32} << 20;
    /// Nice levels the walkers run below the thread that started them.
    int priorityDrop = 0;
    ReadAheadReaders readers;
    /// What tells a read from the caches and one from the disk apart.
    long (*storageReadBlocks)() = &threadStorageReadBlocks;
    /// What tells whether the real-time clock moved back since the walk began.
    std::unique_ptr<RealTimeClockWatch> (*watchClock)() = &RealTimeClockWatch::start;
};

class ScanReadAhead {
public:
    /// A directory a worker left to the walkers (by its inode): with its
    /// listing, or null when the worker is to read it itself.
    struct ReadyListing {
        std::uint64_t inode = 0;
        std::unique_ptr<ReadAheadListing> listing;
    };
    /// Called on a walker's thread with directories workers left to the
    /// walkers, a few at a time; it takes them out of `ready`.
    using ListingReady = std::function<void(std::vector<ReadyListing>& ready)>;
    /// How many answers a walker gathers before it hands them over, and so
    /// takes the workers' lock once for several (it hands over fewer when it
    /// would otherwise wait for a folder to read, or ends). Larger batches
    /// keep workers waiting longer for listings already read.
    static constexpr std::size_t handOverBatch = 4;

    using Settings = ReadAheadSettings;

    /// Starts `threads` walkers below `rootPath`, whose device (encoded like
    /// `orv_encode_dev`) is `rootDevice`. Without `onListingReady`, or where
    /// the root's change times are not `changeTimesStampedHere`, the walkers
    /// only fill the caches.
    ScanReadAhead(std::string rootPath, std::uint32_t rootDevice, int threads, ListingReady onListingReady = {},
                  Settings settings = {});
    /// Stops the walkers and waits for them; every directory still deferred
    /// is handed back first.
    ~ScanReadAhead();

    ScanReadAhead(const ScanReadAhead&) = delete;
    ScanReadAhead& operator=(const ScanReadAhead&) = delete;

    /// Asks the walkers to end (they finish the system call they are in) and
    /// hands every deferred directory back to be read by its worker.
    void stop();

    /// A worker's question about the directory (`device`, `inode`) whose
    /// inode change time (`orv_raw_entry::chgtime_ns`) its parent's listing
    /// read as `changeTime`. A directory is deferred or listed once; asked
    /// again, the answer is `readItYourself`. A listing is handed out only
    /// when the walker read that same change time on the directory it opened,
    /// and that time is older than any a change made since the walk began
    /// can get: an inode number is handed out again once its folder is
    /// deleted, and a folder that changed since it was read lists other
    /// entries now. Else the answer is `readItYourself`, as it is for every
    /// directory once the real-time clock moved back.
    struct Claim {
        enum Answer { readItYourself, listed, deferred };
        Answer answer = readItYourself;
        std::unique_ptr<ReadAheadListing> listing; // when `listed`
    };
    Claim claim(std::uint32_t device, std::uint64_t inode, std::int64_t changeTime);

    /// Whether the folder `rootPath`, on the device `rootDevice`, lies on a
    /// file system whose change times this machine's kernel stamps: a local
    /// disk file system or tmpfs. Not FUSE (fuseblk too), virtiofs, 9p,
    /// network or cluster file systems, nor one that keeps no change time
    /// (FAT, exFAT).
    static bool changeTimesStampedHere(const std::string& rootPath, std::uint32_t rootDevice);

    /// Directories read ahead so far, and whether the walkers gave up on a warm disk.
    std::uint64_t directoriesRead() const { return directoriesRead_.load(std::memory_order_relaxed); }
    bool stoppedAsWarm() const { return stoppedAsWarm_.load(std::memory_order_relaxed); }

    /// Walkers of a scan: about 100 directory reads in flight, which is
    /// where the measured gain levels off on a cold disk.
    static constexpr int defaultThreads = 96;
    static constexpr int defaultWarmWindow = ReadAheadSettings{}.warmWindow;
    static constexpr std::size_t defaultListingBudgetBytes = ReadAheadSettings{}.listingBudgetBytes;
    /// A window goes on (the disk is cold) once more of its reads waited for
    /// the disk than `coldInWindowToGoOn` and than one in `coldShareToGoOn`
    /// of the reads so far. A tree the system has partly cached has such
    /// reads too; there the walkers' listings and threads cost the scan more
    /// than the reads they spare, as the workers soon come to the cached rest.
    static constexpr int coldInWindowToGoOn = 2;
    static constexpr int coldShareToGoOn = 2;
    static bool windowGoesOn(int coldReads, int reads) {
        return coldReads > std::max(coldInWindowToGoOn, reads / coldShareToGoOn);
    }
    /// Walkers that start at once; the others wait until a window has found the disk cold.
    static constexpr int firstWalkers = 8;

private:
    struct Folder {
        std::string path;
        std::uint64_t inode = 0; // 0 for the root, which the workers read themselves
        ParentDirectory* parent = nullptr; // a reference to the open parent, or null to open by path
    };
    struct WalkerBuffers;
    struct ProbeBuffers;

    /// On the launcher: starts the walkers, see `firstWalkers`.
    void launch(int threads);
    void walk();
    /// The next folder to read; hands `ready` over before waiting for one.
    bool nextFolder(Folder& folder, std::vector<ReadyListing>& ready);
    /// After a directory was read: `probed` when only into the caches, and
    /// then `cold` when the disk had to be waited for.
    void finished(std::vector<Folder>& subfolders, bool probed, bool cold);
    /// Opens a folder relative to its open parent when it has one (letting
    /// the parent go), by path otherwise; -1 when it cannot be opened.
    int openFolder(Folder& folder);
    /// Reads one directory into the caches only; true when the disk had to be waited for.
    bool probe(Folder& folder, ProbeBuffers& buffers, std::vector<Folder>& subfolders, std::vector<ReadyListing>& ready);
    /// Reads one directory with the workers' reader and passes the listing on.
    void readListing(Folder& folder, WalkerBuffers& buffers, std::vector<Folder>& subfolders, std::vector<ReadyListing>& ready);
    /// Passes the listing of the directory `inode` on (null: it could not be
    /// read whole, or was not that directory), into `ready` when a worker
    /// waits for it; `changeTime` is the one read on the directory opened.
    void deliver(std::uint64_t inode, std::int64_t changeTime, std::unique_ptr<ReadAheadListing> listing,
                 std::vector<ReadyListing>& ready);
    /// Passes the gathered answers to the workers and empties `ready`.
    void handOver(std::vector<ReadyListing>& ready);
    void endWalking();
    /// The change times (as `orv_raw_entry::chgtime_ns`) below which no
    /// change made from now on stamps a folder.
    static std::int64_t changeTimesOlderThanNow();

    // What is known of each directory the walkers or the workers came to, in
    // shards by inode.
    struct Entry {
        enum State { kept, waiting, settled };
        std::uint64_t inode = 0; // 0: a free slot
        State state = settled;
        // The directory's inode change time: as the walker read it when
        // `kept`, as the worker's parent listing read it when `waiting`.
        std::int64_t changeTime = 0;
        std::unique_ptr<ReadAheadListing> listing; // when `kept`
    };
    // An open-addressing table by inode: a node-based map would cost an
    // allocation per directory.
    class EntryTable {
    public:
        /// The entry of `inode` (not 0); a new one is `settled`, and `added` says so.
        Entry& findOrAdd(std::uint64_t inode, bool& added);
        Entry* find(std::uint64_t inode);
        template <typename Visit> void forEach(Visit&& visit) {
            for (Entry& entry : slots_) {
                if (entry.inode != 0) visit(entry);
            }
        }

    private:
        std::size_t slotOf(std::uint64_t inode) const;
        std::vector<Entry> slots_ = std::vector<Entry>(64); // a power of two
        std::size_t count_ = 0;
    };
    struct Shard {
        std::mutex lock;
        EntryTable entries;
    };
    static constexpr std::size_t shardCount = 16;
    Shard& shardOf(std::uint64_t inode) { return shards_[(inode * 0x9E3779B97F4A7C15ull >> 40) % shardCount]; }

    std::uint32_t rootDevice_;
    const ListingReady onListingReady_;
    const Settings settings_;
    const int window_ = settings_.warmWindow > 0 ? settings_.warmWindow : defaultWarmWindow;
    // Watched from before `listedBefore_` is read; null when no listing is handed out.
    const std::unique_ptr<RealTimeClockWatch> clock_;
    // Only folders whose change time is below it have their listings handed out.
    const std::int64_t listedBefore_;
    std::atomic<std::size_t> listingBytes_{0};
    std::atomic<std::size_t> listingsKept_{0};
    std::atomic<int> heldParents_{0};
    const int parentBudget_ = ParentDirectory::descriptorBudget();
    std::array<Shard, shardCount> shards_;
    // Set while the walkers read listings and the workers wait for them: once
    // a window found the disk cold, until the budget is spent.
    std::atomic<bool> listing_{false};
    std::atomic<bool> budgetSpent_{false};
    // Set once the walkers end for any reason; from then on no worker waits.
    std::atomic<bool> walkingEnded_{false};

    std::mutex lock_;
    std::condition_variable changed_;
    std::condition_variable launcherWake_; // the launcher waits on it to start the other walkers
    std::vector<Folder> stack_;
    int busy_ = 0;
    std::atomic<bool> stopping_{false};
    int readInWindow_ = 0;
    int coldInWindow_ = 0;
    bool foundCold_ = false; // a window has seen enough waiting reads to go on
    std::atomic<std::uint64_t> directoriesRead_{0};
    std::atomic<bool> stoppedAsWarm_{false};
    std::thread launcher_;
    std::vector<std::thread> walkers_; // touched by the launcher only, until it is joined
};

} // namespace duvi

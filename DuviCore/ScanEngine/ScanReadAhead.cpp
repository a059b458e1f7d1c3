#include "ScanEngine/ScanReadAhead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "Platform/Processors.h"

namespace duvi {

namespace {

struct DirentHeader {
    std::uint64_t inode;
    std::int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

constexpr std::size_t probeBufferBytes = 16384;

// One getdents64 read of the bulk reader, and room for every entry it can hold
// (each takes at least 24 bytes of it) and their names.
constexpr std::size_t attributeBufferBytes = 16384;
constexpr std::uint32_t batchCapacity = attributeBufferBytes / 24;
constexpr std::size_t batchNameBytes = attributeBufferBytes;
// A walker's buffers keep room for this many batches between directories.
constexpr std::size_t keptBatches = 4;

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

std::string childPath(const std::string& parent, std::string_view name) {
    std::string child;
    child.reserve(parent.size() + 1 + name.size());
    child = parent;
    if (child.empty() || child.back() != '/') child += '/';
    child += name;
    return child;
}

} // namespace

std::int64_t ScanReadAhead::changeTimesOlderThanNow() {
    // The kernel stamps a change with the coarse clock (the time of the last
    // tick), cut down to the file system's step: whole seconds on ext2, ext3
    // and ext4 with small inodes, two seconds on FAT. A change from now on is
    // stamped no earlier than the second before this one.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return (static_cast<std::int64_t>(now.tv_sec) - 1) * 1000000000;
}

bool ScanReadAhead::changeTimesStampedHere(const std::string& rootPath, std::uint32_t rootDevice) {
    // An allow-list rather than a deny-list: a type left off costs only the
    // listings (the workers read each directory themselves, as they always
    // do on a warm disk), while a type wrongly trusted builds a folder from
    // another folder's listing. Unknown types are what must be refused: FUSE
    // file systems of every kind (fuseblk, virtiofs and sshfs among them)
    // share one type, and network, cluster and synchronised file systems
    // come in more names than any list holds. Those below keep a change time
    // on disk that only the kernel sets, from this machine's clock, on every
    // change (a time written by a program goes to the modification time).
    // FAT and exFAT keep none (theirs is the modification or the creation
    // time); ZFS takes a received stream's times from its sender.
    constexpr std::uint32_t ext2to4 = 0xEF53, xfs = 0x58465342, btrfs = 0x9123683E, f2fs = 0xF2F52010,
                            tmpfs = 0x01021994;
    const int fd = ::open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat folder {};
    struct statfs fileSystem {};
    // The type is that of the device the walk stays on: read on the folder
    // opened, which must still be on it.
    const bool read = ::fstat(fd, &folder) == 0 && ::fstatfs(fd, &fileSystem) == 0;
    ::close(fd);
    if (!read || orv_encode_dev(major(folder.st_dev), minor(folder.st_dev)) != rootDevice) return false;
    switch (static_cast<std::uint32_t>(fileSystem.f_type)) {
    case ext2to4:
    case xfs:
    case btrfs:
    case f2fs:
    case tmpfs: return true;
    default: return false;
    }
}

long threadStorageReadBlocks() {
    // The kernel counts the block-layer reads a thread submits in its input
    // blocks; a thread that only slept (on a lock, on a page fault, on a
    // machine too busy to run it) counts none.
    struct rusage usage {};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_inblock;
}

// A walker's buffers for reading listings, made on its first listing. The
// batches of a directory gather in `records` and `names`, which only grow.
struct ScanReadAhead::WalkerBuffers {
    std::unique_ptr<char[]> attributes{new char[attributeBufferBytes]};
    std::vector<orv_raw_entry> records;
    std::vector<char> names;
};

// A walker's buffers for probing: the getdents64 buffer, and the names and
// inodes of the subfolders found, kept until the probe's reads are done. They
// are made before the first probe and only grow, so that a probe allocates
// nothing while it is timed: an allocation can sleep on a lock, which would
// look like a wait for the disk.
struct ScanReadAhead::ProbeBuffers {
    std::vector<char> dirents = std::vector<char>(probeBufferBytes);
    std::vector<char> names;
    std::vector<std::pair<std::size_t, std::uint64_t>> found; // name offset, inode

    ProbeBuffers() {
        names.reserve(probeBufferBytes);
        found.reserve(probeBufferBytes / 24);
    }
};

std::unique_ptr<ReadAheadListing> ReadAheadListing::copyOf(const orv_raw_entry* records, std::size_t count,
                                                           const char* names, std::size_t nameBytes) {
    const std::size_t recordBytes = count * sizeof(orv_raw_entry);
    auto* block = static_cast<char*>(::operator new(sizeof(ReadAheadListing) + recordBytes + nameBytes));
    if (recordBytes > 0) std::memcpy(block + sizeof(ReadAheadListing), records, recordBytes);
    if (nameBytes > 0) std::memcpy(block + sizeof(ReadAheadListing) + recordBytes, names, nameBytes);
    return std::unique_ptr<ReadAheadListing>(new (block) ReadAheadListing(count, nameBytes));
}

ScanReadAhead::ScanReadAhead(std::string rootPath, std::uint32_t rootDevice, int threads, ListingReady onListingReady,
                             Settings settings)
    : rootDevice_(rootDevice),
      onListingReady_(onListingReady && changeTimesStampedHere(rootPath, rootDevice) ? std::move(onListingReady)
                                                                                       : ListingReady{}),
      settings_(settings), clock_(onListingReady_ ? settings_.watchClock() : nullptr),
      listedBefore_(changeTimesOlderThanNow()) {
    listing_.store(settings_.warmWindow <= 0 && onListingReady_, std::memory_order_relaxed);
    stack_.push_back(Folder{std::move(rootPath), 0});
    if (threads <= 0) {
        endWalking();
        return;
    }
    // Starting a hundred threads takes tens of milliseconds when they compete
    // with the ones already started for the processors, so a launcher starts
    // them and the scan's workers need not wait for it.
    launcher_ = std::thread([this, threads] { launch(threads); });
}

void ScanReadAhead::launch(int threads) {
    walkers_.reserve(static_cast<std::size_t>(threads));
    const auto start = [this](int count) {
        try {
            for (int i = 0; i < count && !stopping_.load(std::memory_order_relaxed); ++i) {
                walkers_.emplace_back([this] { walk(); });
            }
        } catch (const std::system_error&) {
            // The system refused more threads: those started do the walk.
        }
    };
    // A few walkers decide the first window. The rest start once enough of
    // its reads had to wait for the disk that the window will go on: on a
    // warm disk they would only be stopped again, and making a thread takes
    // the process's memory-map lock, which the workers' page faults need at
    // the start of a scan. (A single read can sleep on a warm disk too, for
    // a lock.)
    const int first = listing_.load(std::memory_order_relaxed) ? threads : std::min(threads, firstWalkers);
    start(first);
    if (first < threads && !walkers_.empty()) {
        bool cold = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            launcherWake_.wait(guard, [this] {
                return foundCold_ || stopping_.load(std::memory_order_relaxed) || (stack_.empty() && busy_ == 0);
            });
            cold = foundCold_ && !stopping_.load(std::memory_order_relaxed) && !(stack_.empty() && busy_ == 0);
        }
        if (cold) start(threads - first);
    }
    // Without any walker nobody would end the walk for the workers.
    if (walkers_.empty()) endWalking();
}

ScanReadAhead::~ScanReadAhead() {
    stop();
    if (launcher_.joinable()) launcher_.join();
    for (std::thread& thread : walkers_) thread.join();
    for (Folder& left : stack_) {
        if (left.parent) left.parent->release();
    }
}

void ScanReadAhead::stop() {
    stopping_.store(true, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> guard(lock_);
        changed_.notify_all();
        launcherWake_.notify_one();
    }
    endWalking();
}

void ScanReadAhead::endWalking() {
    if (walkingEnded_.exchange(true)) return;
    // Every directory a worker is waiting for goes back to it. A worker that
    // asks from now on is never told to wait (it reads the flag under the
    // shard's lock, which is taken here after the flag was set).
    std::vector<ReadyListing> ready;
    for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> guard(shard.lock);
        shard.entries.forEach([&](Entry& entry) {
            if (entry.state != Entry::waiting) return;
            entry.state = Entry::settled;
            ready.push_back(ReadyListing{entry.inode, nullptr});
        });
    }
    handOver(ready);
}

ScanReadAhead::Claim ScanReadAhead::claim(std::uint32_t device, std::uint64_t inode, std::int64_t changeTime) {
    if (!onListingReady_ || device != rootDevice_ || inode == 0) return {};
    if (walkingEnded_.load(std::memory_order_relaxed) && listingsKept_.load(std::memory_order_relaxed) == 0) return {};
    Shard& shard = shardOf(inode);
    std::lock_guard<std::mutex> guard(shard.lock);
    Entry* entry = nullptr;
    if (walkingEnded_.load(std::memory_order_relaxed)) {
        // Nothing more will be read, so nothing need be noted.
        entry = shard.entries.find(inode);
        if (!entry) return {};
    } else {
        bool added = false;
        entry = &shard.entries.findOrAdd(inode, added);
        if (added) {
            if (!listing_.load(std::memory_order_relaxed)) return {}; // settled: a later read of it is not kept
            entry->state = Entry::waiting;
            entry->changeTime = changeTime;
            return Claim{Claim::deferred, nullptr};
        }
    }
    if (entry->state != Entry::kept) return {}; // read already without a listing, or a second path to it
    entry->state = Entry::settled;
    listingsKept_.fetch_sub(1, std::memory_order_relaxed);
    listingBytes_.fetch_sub(entry->listing->bytes(), std::memory_order_relaxed);
    std::unique_ptr<ReadAheadListing> listing = std::move(entry->listing);
    // Read from a folder deleted since, whose number this one got, or from
    // this one before it changed: the worker reads it as it is now. So is
    // every folder once the clock moved back: a folder made since may have
    // been stamped with the time the walker read.
    if (entry->changeTime != changeTime || clock_->movedBack()) return {};
    return Claim{Claim::listed, std::move(listing)};
}

void ScanReadAhead::handOver(std::vector<ReadyListing>& ready) {
    if (!ready.empty()) onListingReady_(ready);
    ready.clear();
}

void ScanReadAhead::deliver(std::uint64_t inode, std::int64_t changeTime, std::unique_ptr<ReadAheadListing> listing,
                            std::vector<ReadyListing>& ready) {
    if (!onListingReady_ || inode == 0) return;
    Shard& shard = shardOf(inode);
    bool asked = true; // the directory the worker asked for, as its parent's listing saw it
    {
        std::lock_guard<std::mutex> guard(shard.lock);
        bool added = false;
        Entry& entry = shard.entries.findOrAdd(inode, added);
        if (!added) {
            if (entry.state != Entry::waiting) return; // read twice, or a second path to it
            entry.state = Entry::settled;
            asked = entry.changeTime == changeTime;
        } else {
            // Nobody has asked yet: kept while the budget allows, else the
            // worker that comes to it reads it itself.
            if (!listing) return;
            if (listingBytes_.load(std::memory_order_relaxed) + listing->bytes() > settings_.listingBudgetBytes) {
                budgetSpent_.store(true, std::memory_order_relaxed);
                return;
            }
            listingBytes_.fetch_add(listing->bytes(), std::memory_order_relaxed);
            listingsKept_.fetch_add(1, std::memory_order_relaxed);
            entry.state = Entry::kept;
            entry.changeTime = changeTime;
            entry.listing = std::move(listing);
            return;
        }
    }
    // The worker reads it as it is now; so it does once the clock moved back
    // (looked at after the worker asked, as a change the clock stamped before
    // then may have given another folder the time the walker read).
    if (!asked || (listing && clock_->movedBack())) listing.reset();
    ready.push_back(ReadyListing{inode, std::move(listing)});
}

std::size_t ScanReadAhead::EntryTable::slotOf(std::uint64_t inode) const {
    return static_cast<std::size_t>(inode * 0x9E3779B97F4A7C15ull >> 20) & (slots_.size() - 1);
}

ScanReadAhead::Entry* ScanReadAhead::EntryTable::find(std::uint64_t inode) {
    for (std::size_t i = slotOf(inode);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i].inode == inode) return &slots_[i];
        if (slots_[i].inode == 0) return nullptr;
    }
}

ScanReadAhead::Entry& ScanReadAhead::EntryTable::findOrAdd(std::uint64_t inode, bool& added) {
    if (Entry* entry = find(inode)) {
        added = false;
        return *entry;
    }
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<Entry> old(slots_.size() * 2);
        old.swap(slots_);
        for (Entry& entry : old) {
            if (entry.inode == 0) continue;
            std::size_t i = slotOf(entry.inode);
            while (slots_[i].inode != 0) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = std::move(entry);
        }
    }
    std::size_t i = slotOf(inode);
    while (slots_[i].inode != 0) i = (i + 1) & (slots_.size() - 1);
    ++count_;
    added = true;
    slots_[i].inode = inode;
    return slots_[i];
}

bool ScanReadAhead::nextFolder(Folder& folder, std::vector<ReadyListing>& ready) {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (stopping_.load(std::memory_order_relaxed)) return false;
        if (!stack_.empty()) {
            folder = std::move(stack_.back());
            stack_.pop_back();
            ++busy_;
            return true;
        }
        if (busy_ == 0) return false; // the whole tree has been read ahead
        if (!ready.empty()) {
            // Nothing to read for now: what was gathered goes to the workers
            // before this walker waits.
            guard.unlock();
            handOver(ready);
            guard.lock();
            continue;
        }
        changed_.wait(guard);
    }
}

void ScanReadAhead::finished(std::vector<Folder>& subfolders, bool probed, bool cold) {
    std::lock_guard<std::mutex> guard(lock_);
    directoriesRead_.fetch_add(1, std::memory_order_relaxed);
    if (probed) {
        coldInWindow_ += cold ? 1 : 0;
        if (!foundCold_ && windowGoesOn(coldInWindow_, readInWindow_ + 1)) {
            // The window's outcome is known: the launcher starts the other walkers.
            foundCold_ = true;
            launcherWake_.notify_one();
        }
        if (++readInWindow_ == window_) {
            if (!windowGoesOn(coldInWindow_, window_)) {
                // Most directories of the window were already cached:
                // the disk is warm, and reading ahead would only compete with
                // the workers for the processors. (Long cached stretches are
                // normal on a cold disk too, so only the first window and
                // those after a spent budget decide.)
                stoppedAsWarm_.store(true, std::memory_order_relaxed);
                stopping_.store(true, std::memory_order_relaxed);
            } else if (onListingReady_) {
                // Listings dropped by reads still in flight when the window
                // began say nothing about the budget from now on.
                budgetSpent_.store(false, std::memory_order_relaxed);
                listing_.store(true, std::memory_order_relaxed);
            }
        }
    } else if (listing_.load(std::memory_order_relaxed) && budgetSpent_.exchange(false, std::memory_order_relaxed)) {
        listing_.store(false, std::memory_order_relaxed);
        readInWindow_ = 0;
        coldInWindow_ = 0;
    }
    // Reversed: the first subfolder found is taken first, the opposite of the workers.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) stack_.push_back(std::move(*it));
    --busy_;
    if (!subfolders.empty() || busy_ == 0 || stopping_.load(std::memory_order_relaxed)) changed_.notify_all();
    if (busy_ == 0 || stopping_.load(std::memory_order_relaxed)) launcherWake_.notify_one();
    subfolders.clear();
}

void ScanReadAhead::walk() {
    if (settings_.priorityDrop > 0) lowerCurrentThreadPriority(settings_.priorityDrop);
    // The walkers are many: each reads one attribute at a time.
    orv_set_thread_statx_mode(ORV_STATX_SEQUENTIAL);
    ProbeBuffers probeBuffers;
    std::unique_ptr<WalkerBuffers> buffers;
    std::vector<Folder> subfolders;
    std::vector<ReadyListing> ready;
    Folder folder;
    while (nextFolder(folder, ready)) {
        const bool probed = !listing_.load(std::memory_order_relaxed);
        bool cold = false;
        if (probed) {
            cold = probe(folder, probeBuffers, subfolders, ready);
        } else {
            if (!buffers) buffers = std::make_unique<WalkerBuffers>();
            readListing(folder, *buffers, subfolders, ready);
        }
        finished(subfolders, probed, cold);
        if (ready.size() >= handOverBatch) handOver(ready);
    }
    handOver(ready);
    // The first walker out finds the tree read (or the walk stopped).
    endWalking();
}

int ScanReadAhead::openFolder(Folder& folder) {
    int error = 0;
    const int fd = folder.parent ? settings_.readers.openAt(folder.parent->fd,
                                                            folder.path.c_str() + folder.path.rfind('/') + 1, 0, &error)
                                 : settings_.readers.open(folder.path.c_str(), 0, &error);
    if (folder.parent) folder.parent->release();
    folder.parent = nullptr;
    return fd;
}

bool ScanReadAhead::probe(Folder& folder, ProbeBuffers& buffers, std::vector<Folder>& subfolders,
                          std::vector<ReadyListing>& ready) {
    buffers.names.clear();
    buffers.found.clear();
    const long readsBefore = settings_.storageReadBlocks();
    const int fd = openFolder(folder);
    if (fd >= 0) {
        while (!stopping_.load(std::memory_order_relaxed)) {
            const long n = ::syscall(SYS_getdents64, fd, buffers.dirents.data(), buffers.dirents.size());
            if (n <= 0) break;
            for (long offset = 0; offset < n && !stopping_.load(std::memory_order_relaxed);) {
                const auto* entry = reinterpret_cast<const DirentHeader*>(buffers.dirents.data() + offset);
                offset += entry->length;
                if (isDotOrDotDot(entry->name)) continue;
                struct statx attributes;
                if (::statx(fd, entry->name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_BASIC_STATS | STATX_BTIME,
                            &attributes) != 0) {
                    continue;
                }
                if (S_ISDIR(attributes.stx_mode) &&
                    orv_encode_dev(attributes.stx_dev_major, attributes.stx_dev_minor) == rootDevice_ &&
                    (attributes.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0) {
                    buffers.found.emplace_back(buffers.names.size(), attributes.stx_ino);
                    buffers.names.insert(buffers.names.end(), entry->name, entry->name + std::strlen(entry->name) + 1);
                }
            }
        }
        ::close(fd);
    }
    const bool cold = settings_.storageReadBlocks() > readsBefore;
    for (const auto& [name, inode] : buffers.found) {
        subfolders.push_back(Folder{childPath(folder.path, buffers.names.data() + name), inode});
    }
    deliver(folder.inode, 0, nullptr, ready); // read now: a worker coming to it reads it itself
    return cold;
}

void ScanReadAhead::readListing(Folder& folder, WalkerBuffers& buffers, std::vector<Folder>& subfolders,
                                std::vector<ReadyListing>& ready) {
    const int fd = openFolder(folder);
    if (fd < 0) {
        deliver(folder.inode, 0, nullptr, ready);
        return;
    }
    // What was opened under the name is the directory its parent listed only
    // if it still has that inode number; its change time tells it from a
    // folder that had the number before, and from itself before a change.
    // It is taken before reading, so that a change while it is read shows.
    // That holds only for a change time older than any a change made since
    // the walk began can get: a folder deleted and one made at once take the
    // same number and the same time, and so does a folder changed twice
    // within one step of the clock. A folder changed that recently is left
    // to its worker (on a cold disk few are).
    std::uint64_t openedInode = 0;
    std::int64_t changeTime = 0;
    const bool listedOne = orv_fstat_dir_change(fd, &openedInode, &changeTime) == 0 && openedInode == folder.inode &&
                           changeTime < listedBefore_;
    const std::size_t firstSubfolder = subfolders.size();
    std::size_t count = 0;
    std::uint32_t nameBytes = 0;
    bool whole = false;
    while (!stopping_.load(std::memory_order_relaxed)) {
        // Room for a whole batch after what the directory's earlier batches
        // took; the reader places each name after those before it.
        if (buffers.records.size() < count + batchCapacity) buffers.records.resize(count + batchCapacity);
        if (buffers.names.size() < nameBytes + batchNameBytes) buffers.names.resize(nameBytes + batchNameBytes);
        int error = 0;
        const int n = settings_.readers.bulk(fd, buffers.attributes.get(), attributeBufferBytes,
                                             buffers.records.data() + count, batchCapacity, buffers.names.data(),
                                             buffers.names.size(), &nameBytes, &error);
        if (n <= 0) {
            whole = n == 0;
            break;
        }
        for (std::size_t i = count; i < count + static_cast<std::size_t>(n); ++i) {
            const orv_raw_entry& record = buffers.records[i];
            if (record.obj_type == ORV_TYPE_DIRECTORY && record.entry_error == 0 && record.is_mountpoint == 0 &&
                record.dev == rootDevice_) {
                subfolders.push_back(Folder{
                    childPath(folder.path, std::string_view(buffers.names.data() + record.name_offset, record.name_len)),
                    record.file_id});
            }
        }
        count += static_cast<std::size_t>(n);
    }
    if (subfolders.size() > firstSubfolder && heldParents_.load(std::memory_order_relaxed) < parentBudget_) {
        auto* self = new ParentDirectory(fd, &heldParents_);
        for (std::size_t i = firstSubfolder; i < subfolders.size(); ++i) {
            self->retain();
            subfolders[i].parent = self;
        }
        self->release();
    } else {
        ::close(fd);
    }
    deliver(folder.inode, changeTime,
            whole && listedOne ? ReadAheadListing::copyOf(buffers.records.data(), count, buffers.names.data(), nameBytes)
                               : nullptr,
            ready);
    // What a rare large directory made the buffers grow to is not kept for
    // the rest of the walk.
    if (buffers.records.size() > keptBatches * batchCapacity) {
        buffers.records = {};
        buffers.names = {};
    }
}

} // namespace duvi

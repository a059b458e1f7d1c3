// Directory routines: opening, the bulk reader (getdents64 + statx), the plain
// reader (readdir + fstatat) and the stat wrappers.
//
// The bulk reader reads the attributes of one getdents64 batch with many
// statx calls in flight through a per-thread io_uring: on a cold disk each
// statx waits for an inode block, and one worker waiting for one inode at a
// time leaves the disk idle. Where the kernel has no io_uring (or refuses
// it), and for batches too small to gain from it, the calls run one by one.
#include <dirent.h>
#include <liburing.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "native/orv_native.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif
#ifndef STATX_ATTR_AUTOMOUNT
#define STATX_ATTR_AUTOMOUNT 0x00001000
#endif
#ifndef AT_STATX_DONT_SYNC
#define AT_STATX_DONT_SYNC 0x4000
#endif

namespace {

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// The smallest record getdents64 writes: header plus a one-byte name and its
// terminator, 8-byte aligned.
constexpr std::size_t minDirentBytes = 24;

constexpr unsigned statxMask = STATX_BASIC_STATS | STATX_BTIME;
constexpr int bulkStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;

int fail(int* outErrno, int value) {
    if (outErrno) *outErrno = value;
    errno = value;
    return -1;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

std::uint8_t typeOfMode(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG: return ORV_TYPE_REGULAR;
    case S_IFDIR: return ORV_TYPE_DIRECTORY;
    case S_IFBLK: return ORV_TYPE_BLOCK;
    case S_IFCHR: return ORV_TYPE_CHARACTER;
    case S_IFLNK: return ORV_TYPE_SYMLINK;
    case S_IFSOCK: return ORV_TYPE_SOCKET;
    case S_IFIFO: return ORV_TYPE_FIFO;
    default: return ORV_TYPE_UNKNOWN;
    }
}

std::uint8_t typeOfDirentType(unsigned char type) {
    switch (type) {
    case DT_FIFO: return ORV_TYPE_FIFO;
    case DT_CHR: return ORV_TYPE_CHARACTER;
    case DT_DIR: return ORV_TYPE_DIRECTORY;
    case DT_BLK: return ORV_TYPE_BLOCK;
    case DT_REG: return ORV_TYPE_REGULAR;
    case DT_LNK: return ORV_TYPE_SYMLINK;
    case DT_SOCK: return ORV_TYPE_SOCKET;
    default: return ORV_TYPE_UNKNOWN;
    }
}

// The statx attribute word carries other bit values than the flags word (its
// append bit would read as "compressed"), so each known bit is translated.
std::uint32_t flagsOfAttributes(std::uint64_t attributes, std::uint64_t known) {
    const std::uint64_t a = attributes & known;
    std::uint32_t flags = 0;
    if (a & STATX_ATTR_COMPRESSED) flags |= ORV_FLAG_COMPRESSED;
    if (a & STATX_ATTR_IMMUTABLE) flags |= ORV_FLAG_IMMUTABLE;
    if (a & STATX_ATTR_APPEND) flags |= ORV_FLAG_APPEND;
    return flags;
}

std::uint32_t hiddenFlag(const char* name) { return name[0] == '.' ? ORV_FLAG_HIDDEN : 0u; }

// MARK: Attribute reads in flight

std::atomic<int> statxModeSetting{ORV_STATX_AUTO};
thread_local int threadStatxMode = -1; // -1: the process-wide setting
// Set once a ring could not be made or lacks statx: no thread tries again.
std::atomic<bool> ringUnavailable{false};

// Batches smaller than this are read one by one: the round trip through the
// ring costs more than it saves for a handful of warm entries.
constexpr std::size_t minRingBatch = 4;

// One thread's ring, made on its first large batch.
class StatxRing {
public:
    static constexpr unsigned depth = 128;

    StatxRing() = default;
    StatxRing(const StatxRing&) = delete;
    StatxRing& operator=(const StatxRing&) = delete;
    ~StatxRing() {
        if (!ready_) return;
        io_uring_queue_exit(&ring_);
        delete[] buffer_; // nothing is in flight between batches
    }

    bool ready() {
        if (ready_) return true;
        if (tried_ || ringUnavailable.load(std::memory_order_relaxed)) return false;
        tried_ = true;
        if (io_uring_queue_init(depth, &ring_, 0) < 0) {
            ringUnavailable.store(true, std::memory_order_relaxed);
            return false;
        }
        io_uring_probe* probe = io_uring_get_probe_ring(&ring_);
        const bool hasStatx = probe != nullptr && io_uring_opcode_supported(probe, IORING_OP_STATX);
        if (probe != nullptr) io_uring_free_probe(probe);
        if (!hasStatx) {
            io_uring_queue_exit(&ring_);
            ringUnavailable.store(true, std::memory_order_relaxed);
            return false;
        }
        buffer_ = new struct statx[depth];
        ready_ = true;
        return true;
    }

    // Reads names[0..count) (count <= depth) relative to dirfd into out; errs
    // gets 0 or the errno of each. False when the ring failed as a whole (the
    // caller then reads them one by one).
    bool read(int dirfd, const char* const* names, std::size_t count, struct statx* out, int* errs) {
        for (std::size_t i = 0; i < count; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
            if (sqe == nullptr) return abandon();
            io_uring_prep_statx(sqe, dirfd, names[i], bulkStatxFlags, statxMask, &buffer_[i]);
            io_uring_sqe_set_data64(sqe, i);
        }
        int submitted;
        do {
            submitted = io_uring_submit_and_wait(&ring_, static_cast<unsigned>(count));
        } while (submitted == -EINTR);
        if (submitted < 0 || static_cast<std::size_t>(submitted) != count) return abandon();
        for (std::size_t done = 0; done < count;) {
            io_uring_cqe* cqe = nullptr;
            const int waited = io_uring_wait_cqe(&ring_, &cqe);
            if (waited == -EINTR) continue;
            if (waited < 0) return abandon();
            const std::uint64_t index = io_uring_cqe_get_data64(cqe);
            if (index < count) errs[index] = cqe->res < 0 ? -cqe->res : 0;
            io_uring_cqe_seen(&ring_, cqe);
            ++done;
        }
        std::memcpy(out, buffer_, count * sizeof(struct statx));
        return true;
    }

private:
    // Gives the ring up for this thread after a failure in flight. Requests
    // still pending may write into the buffer after the ring is gone, so the
    // buffer is left to them and never used again.
    bool abandon() {
        io_uring_queue_exit(&ring_);
        ready_ = false;
        buffer_ = nullptr;
        return false;
    }

    io_uring ring_{};
    // Written by the kernel at completion; owned by the ring, see `abandon`.
    struct statx* buffer_ = nullptr;
    bool tried_ = false;
    bool ready_ = false;
};

thread_local StatxRing threadRing;

// A statx that takes longer than this waited for the disk (or the thread was
// preempted): a cached inode takes a microsecond or two. Two such calls in a
// row mean the disk, as preemption seldom hits twice running.
constexpr std::int64_t coldCallNanoseconds = 30'000;
constexpr int coldCallsInARow = 2;
// Through the ring, cached inodes cost a few microseconds each; more than this
// per entry, and more than a preemption would explain, means the disk is
// still being read.
constexpr std::int64_t coldRingNanosecondsPerEntry = 8'000;
constexpr std::int64_t coldRingMinimumNanoseconds = 250'000;
// Whether this thread's last batch found the disk cold: its next batch then
// goes to the ring at once, as cold directories come in runs.
thread_local bool recentlyCold = false;

std::int64_t monotonicNanoseconds() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

int statxOne(int dirfd, const char* name, struct statx* out) {
    return ::statx(dirfd, name, bulkStatxFlags, statxMask, out) == 0 ? 0 : errno;
}

// Reads the attributes of names[first..count) through the ring, a chunk of
// its depth at a time, and notes whether the disk was cold. Returns where it
// stopped: `count`, or earlier when the ring failed (the rest is for the caller).
std::size_t readThroughRing(int dirfd, const char* const* names, std::size_t first, std::size_t count,
                            struct statx* attributes, int* errors) {
    std::size_t start = first;
    while (start < count) {
        const std::size_t chunk = std::min<std::size_t>(StatxRing::depth, count - start);
        const std::int64_t began = monotonicNanoseconds();
        if (!threadRing.read(dirfd, names + start, chunk, attributes + start, errors + start)) break;
        const std::int64_t elapsed = monotonicNanoseconds() - began;
        recentlyCold = elapsed > coldRingMinimumNanoseconds &&
                       elapsed > coldRingNanosecondsPerEntry * static_cast<std::int64_t>(chunk);
        start += chunk;
    }
    return start;
}

// Reads the attributes of one batch, in its order. Warm batches go one call
// at a time, which is cheapest when nothing waits; the first call that waits
// for the disk sends the rest of the batch to the ring, where they wait side
// by side. Small batches never use the ring.
void readAttributes(int dirfd, const char* const* names, std::size_t count, struct statx* attributes, int* errors) {
    const int mode = threadStatxMode >= 0 ? threadStatxMode : statxModeSetting.load(std::memory_order_relaxed);
    if (mode == ORV_STATX_SEQUENTIAL) {
        for (std::size_t i = 0; i < count; ++i) errors[i] = statxOne(dirfd, names[i], &attributes[i]);
        return; // nothing to time: the ring is never used
    }
    const bool ringAllowed = mode == ORV_STATX_RING || count >= minRingBatch;
    std::size_t next = 0;
    if (ringAllowed && (mode == ORV_STATX_RING || recentlyCold) && threadRing.ready()) {
        next = readThroughRing(dirfd, names, 0, count, attributes, errors);
    }
    // One by one (also what a failed ring left), timing each call. A call's
    // end is the next one's start, which spares half the clock reads.
    bool ringTimed = next > 0;
    bool waited = false;
    int slowInARow = 0;
    std::int64_t began = monotonicNanoseconds();
    while (next < count) {
        errors[next] = statxOne(dirfd, names[next], &attributes[next]);
        ++next;
        const std::int64_t ended = monotonicNanoseconds();
        const bool slow = ended - began > coldCallNanoseconds;
        began = ended;
        if (!slow) {
            slowInARow = 0;
            continue;
        }
        if (++slowInARow < coldCallsInARow) continue;
        waited = true;
        if (ringAllowed && count - next >= minRingBatch && threadRing.ready()) {
            // The ring's own timing tells whether the disk stays cold.
            next = readThroughRing(dirfd, names, next, count, attributes, errors);
            ringTimed = true;
            began = monotonicNanoseconds();
        }
    }
    if (!ringTimed) recentlyCold = waited;
}

// Copies a name into the caller's buffer; false when it does not fit.
bool appendName(const char* name, std::size_t length, char* nameBuf, std::size_t nameBufSize, std::uint32_t* nameUsed,
                orv_raw_entry& record) {
    if (length > 0xFFFF) length = 0xFFFF;
    const std::size_t used = *nameUsed;
    if (used > nameBufSize || nameBufSize - used < length || used + length > 0xFFFFFFFFull) return false;
    std::memcpy(nameBuf + used, name, length);
    record.name_offset = static_cast<std::uint32_t>(used);
    record.name_len = static_cast<std::uint16_t>(length);
    *nameUsed = static_cast<std::uint32_t>(used + length);
    return true;
}

/// A directory's block count as the entry holds it (no directory comes near 2 TiB).
std::uint32_t directoryBlocks(std::uint64_t blocks) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(blocks, UINT32_MAX));
}

// A time as nanoseconds since 1970, saturated where the type ends (years
// 1677 and 2262).
std::int64_t nanosecondsOf(std::int64_t seconds, std::int64_t nanoseconds) {
    constexpr std::int64_t perSecond = 1000000000;
    if (seconds >= INT64_MAX / perSecond) return INT64_MAX;
    if (seconds <= INT64_MIN / perSecond) return INT64_MIN;
    return seconds * perSecond + nanoseconds;
}

void fillFromStatx(const struct statx& sx, orv_raw_entry& r) {
    r.obj_type = typeOfMode(sx.stx_mode);
    const bool isDirectory = r.obj_type == ORV_TYPE_DIRECTORY;
    r.is_mountpoint =
        (sx.stx_attributes & sx.stx_attributes_mask & (STATX_ATTR_MOUNT_ROOT | STATX_ATTR_AUTOMOUNT)) != 0 ? 1 : 0;
    r.flags |= flagsOfAttributes(sx.stx_attributes, sx.stx_attributes_mask);
    r.link_count = sx.stx_nlink;
    r.uid = sx.stx_uid;
    r.gid = sx.stx_gid;
    r.access_mask = sx.stx_mode;
    r.file_id = sx.stx_ino;
    r.dev = orv_encode_dev(sx.stx_dev_major, sx.stx_dev_minor);
    if (!isDirectory) {
        r.logical_size = static_cast<std::int64_t>(sx.stx_size);
        r.physical_size = static_cast<std::int64_t>(sx.stx_blocks) * 512;
    } else {
        r.dir_blocks = directoryBlocks(sx.stx_blocks);
    }
    r.private_size = r.physical_size;
    if (sx.stx_mask & STATX_BTIME) r.crtime_sec = sx.stx_btime.tv_sec;
    r.modtime_sec = sx.stx_mtime.tv_sec;
    r.acctime_sec = sx.stx_atime.tv_sec;
    r.chgtime_ns = nanosecondsOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
}

} // namespace

extern "C" {

uint32_t orv_encode_dev(uint32_t major, uint32_t minor) {
    return (minor & 0xffu) | (major << 8) | ((minor & ~0xffu) << 12);
}

int orv_open_dir(const char* path, int follow, int* out_errno) {
    return orv_open_dir_at(AT_FDCWD, path, follow, out_errno);
}

int orv_open_dir_at(int dirfd, const char* name, int follow, int* out_errno) {
    if (name == nullptr) return fail(out_errno, EINVAL);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (!follow) flags |= O_NOFOLLOW;
    const int fd = ::openat(dirfd, name, flags);
    if (fd < 0) return fail(out_errno, errno);
    if (out_errno) *out_errno = 0;
    return fd;
}

int orv_fstat_dir(int fd, uint32_t* out_dev, uint64_t* out_ino) {
    if (fd < 0) return EBADF;
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (out_dev) *out_dev = orv_encode_dev(major(st.st_dev), minor(st.st_dev));
    if (out_ino) *out_ino = st.st_ino;
    return 0;
}

int orv_fstat_dir_change(int fd, uint64_t* out_ino, int64_t* out_chgtime_ns) {
    if (fd < 0) return EBADF;
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO | STATX_CTIME, &sx) != 0) return errno;
    if (out_ino) *out_ino = sx.stx_ino;
    if (out_chgtime_ns) *out_chgtime_ns = nanosecondsOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    return 0;
}

uint32_t orv_stat_dev(const char* path) {
    if (path == nullptr) return 0;
    struct stat st;
    if (::stat(path, &st) != 0) return 0;
    return orv_encode_dev(major(st.st_dev), minor(st.st_dev));
}

int orv_read_dir_bulk(int fd, void* attr_buf, size_t attr_buf_size, orv_raw_entry* entries, uint32_t capacity,
                      char* name_buf, size_t name_buf_size, uint32_t* name_used, int* out_errno) {
    if (attr_buf == nullptr || attr_buf_size < 4096 || entries == nullptr || capacity == 0 || name_buf == nullptr ||
        name_buf_size == 0 || name_used == nullptr) {
        return fail(out_errno, EINVAL);
    }
    // Ask getdents64 for no more than the record array and the name buffer can
    // take: every record is at least 24 bytes and holds its name, so nothing
    // read can be left over (and lost) at the end of the batch.
    std::size_t readSize = attr_buf_size;
    if (static_cast<std::size_t>(capacity) * minDirentBytes < readSize) readSize = static_cast<std::size_t>(capacity) * minDirentBytes;
    std::size_t nameRoom = *name_used <= name_buf_size ? name_buf_size - *name_used : 0;
    if (nameRoom > 0xFFFFFFFFull - *name_used) nameRoom = 0xFFFFFFFFull - *name_used;
    if (nameRoom < readSize) readSize = nameRoom;
    if (readSize < minDirentBytes) return fail(out_errno, ENOBUFS);

    // The names of one batch and their attributes, reused by this thread.
    struct Pending {
        const char* name;
        unsigned char direntType;
    };
    thread_local std::vector<Pending> pending;
    thread_local std::vector<const char*> names;
    thread_local std::vector<struct statx> attributes;
    thread_local std::vector<int> errors;

    for (;;) {
        long n;
        do {
            n = ::syscall(SYS_getdents64, fd, attr_buf, readSize);
        } while (n < 0 && errno == EINTR);
        // EINVAL: the next entry does not fit the allowed size; nothing was consumed.
        if (n < 0) return fail(out_errno, errno == EINVAL ? ENOBUFS : errno);

        pending.clear();
        auto* base = static_cast<char*>(attr_buf);
        for (long off = 0; off < n;) {
            const auto* d = reinterpret_cast<const LinuxDirent64*>(base + off);
            if (d->d_reclen == 0) break;
            off += d->d_reclen;
            if (isDotOrDotDot(d->d_name) || d->d_name[0] == 0) continue;
            pending.push_back({d->d_name, d->d_type});
        }

        // The names stay valid in the getdents64 buffer while their attributes are read.
        // The arrays only grow: shrinking and growing again would clear the
        // attributes of every batch anew.
        const std::size_t total = pending.size();
        if (names.size() < total) names.resize(total);
        for (std::size_t i = 0; i < total; ++i) names[i] = pending[i].name;
        if (attributes.size() < total) attributes.resize(total);
        errors.assign(total, 0);
        readAttributes(fd, names.data(), total, attributes.data(), errors.data());

        std::uint32_t count = 0;
        for (std::size_t i = 0; i < total; ++i) {
            const char* name = pending[i].name;
            orv_raw_entry& r = entries[count];
            std::memset(&r, 0, sizeof r);
            if (const int e = errors[i]; e != 0) {
                if (e == ENOENT) continue; // removed since the listing
                if (e == ENOSYS || e == EPERM) return fail(out_errno, ENOTSUP);
                r.entry_error = static_cast<std::uint32_t>(e);
                r.obj_type = typeOfDirentType(pending[i].direntType);
            } else {
                r.flags = hiddenFlag(name);
                fillFromStatx(attributes[i], r);
            }
            if (!appendName(name, std::strlen(name), name_buf, name_buf_size, name_used, r)) {
                return fail(out_errno, ENOBUFS); // cannot happen: the read size bounds the names
            }
            ++count;
        }
        // A batch of only "." and ".." or vanished entries reads on, so that 0
        // keeps meaning the end of the directory.
        if (count > 0 || n == 0) {
            if (out_errno) *out_errno = 0;
            return static_cast<int>(count);
        }
    }
}

void orv_set_statx_mode(int mode) {
    statxModeSetting.store(mode, std::memory_order_relaxed);
}

void orv_set_thread_statx_mode(int mode) {
    threadStatxMode = mode;
}

int orv_statx_ring_available(void) {
    return threadRing.ready() ? 1 : 0;
}

void orv_close_posix_dir(void** slot) {
    if (slot == nullptr || *slot == nullptr) return;
    ::closedir(static_cast<DIR*>(*slot));
    *slot = nullptr;
}

int orv_read_dir_posix_fallback(int fd, void** slot, orv_raw_entry* entries, uint32_t capacity, char* name_buf,
                                size_t name_buf_size, uint32_t* name_used, int* out_errno) {
    if (fd < 0 || slot == nullptr || entries == nullptr || capacity == 0 || name_buf == nullptr ||
        name_buf_size == 0 || name_used == nullptr) {
        return fail(out_errno, EINVAL);
    }
    if (*slot == nullptr) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return fail(out_errno, errno);
        if (::lseek(copy, 0, SEEK_SET) < 0) {
            const int e = errno;
            ::close(copy);
            return fail(out_errno, e);
        }
        DIR* stream = ::fdopendir(copy);
        if (stream == nullptr) {
            const int e = errno;
            ::close(copy);
            return fail(out_errno, e);
        }
        *slot = stream;
    }
    DIR* stream = static_cast<DIR*>(*slot);
    const int streamFD = ::dirfd(stream);

    std::uint32_t parentDev = 0;
    if (orv_fstat_dir(streamFD, &parentDev, nullptr) != 0) parentDev = 0;

    std::uint32_t count = 0;
    for (;;) {
        if (count >= capacity) break;
        const std::size_t used = *name_used;
        if (used >= name_buf_size || name_buf_size - used <= 1023 || used > 0xFFFFFBFFull) {
            if (count == 0) {
                orv_close_posix_dir(slot);
                return fail(out_errno, ENOBUFS);
            }
            break;
        }
        errno = 0;
        const struct dirent* d = ::readdir(stream);
        if (d == nullptr) {
            const int e = errno;
            if (e != 0) {
                orv_close_posix_dir(slot);
                return fail(out_errno, e);
            }
            if (count == 0) orv_close_posix_dir(slot);
            break;
        }
        const char* name = d->d_name;
        if (name[0] == 0 || isDotOrDotDot(name)) continue;

        orv_raw_entry& r = entries[count];
        std::memset(&r, 0, sizeof r);
        std::size_t length = std::strlen(name);
        if (length > 1024) length = 1024;
        appendName(name, length, name_buf, name_buf_size, name_used, r);

        struct stat st;
        if (::fstatat(streamFD, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            r.entry_error = static_cast<std::uint32_t>(errno);
            r.obj_type = typeOfDirentType(d->d_type);
        } else {
            r.obj_type = typeOfMode(st.st_mode);
            const bool isDirectory = r.obj_type == ORV_TYPE_DIRECTORY;
            const std::uint32_t dev = orv_encode_dev(major(st.st_dev), minor(st.st_dev));
            r.dev = dev;
            r.is_mountpoint = isDirectory && parentDev != 0 && dev != parentDev ? 1 : 0;
            r.flags = hiddenFlag(name);
            r.link_count = static_cast<std::uint32_t>(st.st_nlink);
            r.uid = st.st_uid;
            r.gid = st.st_gid;
            r.access_mask = st.st_mode;
            r.file_id = st.st_ino;
            if (!isDirectory) {
                r.logical_size = st.st_size;
                r.physical_size = static_cast<std::int64_t>(st.st_blocks) * 512;
            } else {
                r.dir_blocks = directoryBlocks(static_cast<std::uint64_t>(st.st_blocks));
            }
            r.private_size = r.physical_size;
            r.modtime_sec = st.st_mtim.tv_sec;
            r.acctime_sec = st.st_atim.tv_sec;
            r.chgtime_ns = nanosecondsOf(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
        }
        ++count;
    }
    if (out_errno) *out_errno = 0;
    return static_cast<int>(count);
}

static int statRoot(const char* path, int flags, orv_raw_entry* out, uint64_t* out_volume_id) {
    if (path == nullptr || out == nullptr) return EINVAL;
    std::memset(out, 0, sizeof *out);
    struct statx sx;
    if (::statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT | flags, statxMask, &sx) != 0) return errno;
    out->obj_type = S_ISDIR(sx.stx_mode) ? ORV_TYPE_DIRECTORY : S_ISLNK(sx.stx_mode) ? ORV_TYPE_SYMLINK : ORV_TYPE_REGULAR;
    out->flags = flagsOfAttributes(sx.stx_attributes, sx.stx_attributes_mask);
    out->link_count = sx.stx_nlink;
    out->uid = sx.stx_uid;
    out->gid = sx.stx_gid;
    out->access_mask = sx.stx_mode;
    out->file_id = sx.stx_ino;
    out->dev = orv_encode_dev(sx.stx_dev_major, sx.stx_dev_minor);
    out->logical_size = static_cast<std::int64_t>(sx.stx_size);
    out->physical_size = static_cast<std::int64_t>(sx.stx_blocks) * 512;
    out->private_size = out->physical_size;
    if (S_ISDIR(sx.stx_mode)) out->dir_blocks = directoryBlocks(sx.stx_blocks);
    if (sx.stx_mask & STATX_BTIME) out->crtime_sec = sx.stx_btime.tv_sec;
    out->modtime_sec = sx.stx_mtime.tv_sec;
    out->acctime_sec = sx.stx_atime.tv_sec;
    out->chgtime_ns = nanosecondsOf(sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec);
    if (out_volume_id) {
        struct statfs fs;
        if (::statfs(path, &fs) == 0) {
            std::uint32_t words[2];
            std::memcpy(words, &fs.f_fsid, sizeof words);
            *out_volume_id = (static_cast<std::uint64_t>(words[0]) << 32) | words[1];
        } else {
            const std::uint32_t dev = orv_encode_dev(sx.stx_dev_major, sx.stx_dev_minor);
            *out_volume_id = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(dev)));
        }
    }
    return 0;
}

int orv_stat_root(const char* path, orv_raw_entry* out, uint64_t* out_volume_id) {
    return statRoot(path, 0, out, out_volume_id);
}

int orv_lstat_root(const char* path, orv_raw_entry* out) {
    return statRoot(path, AT_SYMLINK_NOFOLLOW, out, nullptr);
}

} // extern "C"

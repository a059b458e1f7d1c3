// Copy-on-write routines: cloning one file, replacing a duplicate's blocks by
// shared references to its twin's, and the clone id of a file's extents.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "native/orv_native.h"

namespace {

// The largest range handed to one FIDEDUPERANGE call; some file systems cap a
// call at 16 MiB and report the bytes they did.
constexpr std::uint64_t dedupeChunkBytes = 16ull << 20;

class FD {
public:
    explicit FD(int fd) : fd_(fd) {}
    ~FD() {
        if (fd_ >= 0) ::close(fd_);
    }
    FD(const FD&) = delete;
    FD& operator=(const FD&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

int cloneSymlink(const char* src, const char* dst) {
    std::vector<char> target(4096);
    for (;;) {
        const ssize_t n = ::readlink(src, target.data(), target.size());
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) < target.size()) {
            target[static_cast<std::size_t>(n)] = 0;
            break;
        }
        target.resize(target.size() * 2);
    }
    if (::symlink(target.data(), dst) != 0) return errno;
    return 0;
}

bool isImmutable(const char* path) {
    struct statx sx;
    if (::statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0) return false;
    return (sx.stx_attributes & sx.stx_attributes_mask & STATX_ATTR_IMMUTABLE) != 0;
}

// 64-bit FNV-1a over the extent list; never 0, so a found id is always set.
std::uint64_t mixExtents(std::uint64_t hash, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (i * 8)) & 0xff;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

} // namespace

extern "C" {

int orv_clone_file(const char* src, const char* dst) {
    if (src == nullptr || dst == nullptr) return EINVAL;
    struct stat st;
    if (::lstat(src, &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return cloneSymlink(src, dst);
    if (!S_ISREG(st.st_mode)) return ENOTSUP;

    FD in(::open(src, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (in.get() < 0) return errno;
    FD out(::open(dst, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 07777));
    if (out.get() < 0) return errno;
    if (::ioctl(out.get(), FICLONE, in.get()) != 0) {
        const int e = errno;
        ::unlink(dst);
        return e == EOPNOTSUPP || e == EINVAL || e == ENOTTY ? ENOTSUP : e;
    }
    // The clone carries the source's attributes, as far as the caller may set them.
    (void)::fchown(out.get(), st.st_uid, st.st_gid);
    (void)::fchmod(out.get(), st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    (void)::futimens(out.get(), times);
    return 0;
}

int orv_dedup_clone_replace(const char* kept, const char* duplicate, uint64_t expected_kept_file_id,
                            int64_t expected_kept_mod_sec, uint64_t expected_dup_file_id,
                            int64_t expected_dup_mod_sec, uint64_t* out_bytes_shared) {
    if (out_bytes_shared) *out_bytes_shared = 0;
    if (kept == nullptr || duplicate == nullptr) return EINVAL;
    struct stat k, d;
    if (::lstat(kept, &k) != 0) return errno;
    if (::lstat(duplicate, &d) != 0) return errno;
    if (!S_ISREG(k.st_mode) || !S_ISREG(d.st_mode) || k.st_size != d.st_size) return EINVAL;
    if (k.st_dev != d.st_dev) return EXDEV;
    // The recorded identities come first: a member replaced by a link of the
    // kept file since they were read is a change, not a finished share.
    if ((expected_kept_file_id != 0 && expected_kept_file_id != k.st_ino) ||
        (expected_kept_mod_sec != 0 && expected_kept_mod_sec != k.st_mtim.tv_sec) ||
        (expected_dup_file_id != 0 && expected_dup_file_id != d.st_ino) ||
        (expected_dup_mod_sec != 0 && expected_dup_mod_sec != d.st_mtim.tv_sec)) {
        return EBUSY;
    }
    if (k.st_ino == d.st_ino) return 0;
    if (d.st_nlink > 1) return ENOTSUP;
    if (k.st_uid != d.st_uid || k.st_gid != d.st_gid || isImmutable(kept) || isImmutable(duplicate)) return EPERM;

    FD src(::open(kept, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (src.get() < 0) return errno;
    // The kernel lets the owner (or a writer) share a file's blocks, so the
    // duplicate is opened read-only and keeps its inode and contents.
    FD dst(::open(duplicate, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (dst.get() < 0) return errno;
    struct stat ks, ds;
    if (::fstat(src.get(), &ks) != 0 || ::fstat(dst.get(), &ds) != 0) return errno;
    if (ks.st_ino != k.st_ino || ds.st_ino != d.st_ino || ks.st_size != ds.st_size) return EBUSY;

    const std::size_t requestBytes = sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info);
    auto* request = static_cast<file_dedupe_range*>(std::calloc(1, requestBytes));
    if (request == nullptr) return ENOMEM;
    int result = 0;
    const auto size = static_cast<std::uint64_t>(ks.st_size);
    std::uint64_t offset = 0;
    while (offset < size) {
        std::memset(request, 0, requestBytes);
        request->src_offset = offset;
        request->src_length = size - offset < dedupeChunkBytes ? size - offset : dedupeChunkBytes;
        request->dest_count = 1;
        request->info[0].dest_fd = dst.get();
        request->info[0].dest_offset = offset;
        if (::ioctl(src.get(), FIDEDUPERANGE, request) != 0) {
            const int e = errno;
            result = e == EOPNOTSUPP || e == ENOTTY ? ENOTSUP : e;
            break;
        }
        const std::int32_t status = request->info[0].status;
        if (status == FILE_DEDUPE_RANGE_DIFFERS) {
            result = EBUSY;
            break;
        }
        if (status < 0) {
            result = -status == EOPNOTSUPP ? ENOTSUP : -status;
            break;
        }
        if (request->info[0].bytes_deduped == 0) {
            result = EIO;
            break;
        }
        offset += request->info[0].bytes_deduped;
    }
    std::free(request);
    // The kernel leaves the times alone; setting them here would put an old
    // time over a write made meanwhile. A failure after a first piece still
    // reports what is shared.
    if (out_bytes_shared) *out_bytes_shared = offset;
    return result;
}

int orv_probe_clone_support(const char* folder) {
    if (folder == nullptr) return -EINVAL;
    FD source(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (source.get() < 0) return -errno;
    FD target(::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (target.get() < 0) return -errno;
    // One block of data: a clone of an empty file proves nothing.
    char block[4096];
    std::memset(block, 0x5a, sizeof block);
    std::size_t written = 0;
    while (written < sizeof block) {
        const ssize_t n = ::write(source.get(), block + written, sizeof block - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -(n < 0 ? errno : EIO);
        written += static_cast<std::size_t>(n);
    }
    if (::ioctl(target.get(), FICLONE, source.get()) == 0) return 1;
    const int e = errno;
    return e == EOPNOTSUPP || e == EINVAL || e == ENOTTY || e == EXDEV ? 0 : -e;
}

int orv_clone_id(const char* path, uint64_t* out_clone_id, uint32_t* out_clone_refcnt) {
    if (out_clone_id) *out_clone_id = 0;
    if (out_clone_refcnt) *out_clone_refcnt = 0;
    if (path == nullptr) return EINVAL;
    // O_NONBLOCK: a FIFO found at the path must not block the open.
    FD fd(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return errno;

    constexpr std::uint32_t batch = 128;
    const std::size_t bytes = sizeof(fiemap) + batch * sizeof(fiemap_extent);
    auto* map = static_cast<fiemap*>(std::calloc(1, bytes));
    if (map == nullptr) return ENOMEM;
    std::uint64_t hash = 0xcbf29ce484222325ull, start = 0;
    std::size_t extents = 0;
    bool allShared = true, last = false;
    int result = 0;
    while (!last && allShared) {
        std::memset(map, 0, bytes);
        map->fm_start = start;
        map->fm_length = FIEMAP_MAX_OFFSET - start;
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = batch;
        if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0) {
            const int e = errno;
            if (e != EOPNOTSUPP && e != ENOTTY) result = e;
            allShared = false;
            break;
        }
        if (map->fm_mapped_extents == 0) break;
        for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
            const fiemap_extent& x = map->fm_extents[i];
            if (!(x.fe_flags & FIEMAP_EXTENT_SHARED)) allShared = false;
            hash = mixExtents(mixExtents(mixExtents(hash, x.fe_logical), x.fe_physical), x.fe_length);
            ++extents;
            if (x.fe_flags & FIEMAP_EXTENT_LAST) last = true;
            start = x.fe_logical + x.fe_length;
        }
    }
    std::free(map);
    if (result == 0 && allShared && extents > 0) {
        if (out_clone_id) *out_clone_id = hash == 0 ? 1 : hash;
        if (out_clone_refcnt) *out_clone_refcnt = 2;
    }
    return result;
}

} // extern "C"

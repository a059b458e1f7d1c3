/*
 * Turns kernel file notifications into LiveWriteEvent batches through two interchangeable sources,
 * one of which open() creates. The inotify source maps watch descriptors to folder paths and must
 * update that map as folders appear, move and leave, because its events carry just a descriptor
 * and a name. The fanotify source marks whole file systems, resolves each event's folder handle to
 * a path and drops what lies outside the roots. Both descriptors are non-blocking: a caller polls
 * fd(), then calls readBatch(). The maps have no lock, so batches belong to one thread, while the
 * atomic counters may be read from others.
 */
#include "Monitoring/LiveWriteEventSource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "Platform/StandardPath.h"

namespace duvi {

namespace {

namespace Flags = LiveWriteEventFlags;

// With buffers of 64 KiB this bounds a batch to 1 MiB of raw records. What is left stays in the
// kernel queue, and the next poll reports the descriptor readable again.
constexpr int kReadsPerBatch = 16;

std::string joinPath(const std::string& folder, const char* name) {
    return StandardPath::join(folder, name);
}

// The fanotify marks cover whole file systems, so this check is what narrows their events to the
// watched paths.
bool isUnderAnyRoot(const std::string& path, const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        if (StandardPath::isSameOrDescendant(path, root)) return true;
    }
    return false;
}

// lstat does not follow links, so a symbolic link to a folder is not descended into and cannot
// lead the walk in a circle.
bool isRealDirectory(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// MARK: inotify

constexpr std::uint32_t kInotifyMask = IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY |
                                       IN_CLOSE_WRITE | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

// Both halves of a rename become itemRenamed; which half it was is lost here, so handle() tests
// the raw mask for that. A new folder, IN_CREATE with IN_ISDIR, gives itemCreated and
// itemIsDirectory.
std::uint32_t flagsFromInotify(std::uint32_t mask) {
    std::uint32_t flags = 0;
    if (mask & IN_CREATE) flags |= Flags::itemCreated;
    if (mask & IN_DELETE) flags |= Flags::itemRemoved;
    if (mask & IN_ATTRIB) flags |= Flags::inodeMetaModified;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO)) flags |= Flags::itemRenamed;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE)) flags |= Flags::itemModified;
    if (mask & IN_ISDIR) flags |= Flags::itemIsDirectory;
    return flags;
}

// Inotify watches are not recursive, so each folder needs its own, and watches_ must name the
// folder's current path or later events are joined to a wrong one.
class InotifySource final : public LiveWriteEventSource {
public:
    // Passing null leaves the files already present unreported: they are the starting state, not
    // new writes.
    InotifySource(int fd, std::vector<std::string> roots) : LiveWriteEventSource(fd, std::move(roots)) {
        for (const auto& root : roots_) watchTree(root, nullptr);
    }
    ~InotifySource() override {
        // Closing the descriptor also releases its watches in the kernel.
        if (fd_ >= 0) ::close(fd_);
    }

    // Pairing of rename halves lasts for one batch. If the second half comes in a later batch, the
    // first is delivered as a plain rename, a moved folder loses its watches here, and the later
    // half watches it anew as an arrival.
    std::vector<LiveWriteEvent> readBatch() override {
        alignas(inotify_event) char buffer[64 * 1024];
        std::vector<LiveWriteEvent> out;
        // A rename's first half, by cookie: the event's index in `out`.
        std::map<std::uint32_t, std::size_t> movedFrom;
        // Runs parallel to `out`. Events are marked here instead of erased, because movedFrom
        // holds indexes into `out` that an erase would shift.
        std::vector<bool> dropped;
        // At most kReadsPerBatch buffers, so a flood of events still yields batches.
        for (int reads = 0; reads < kReadsPerBatch; ++reads) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // An empty queue ends the loop here with EAGAIN.
            if (n <= 0) break;
            for (char* p = buffer; p < buffer + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(p);
                // `len` counts the zero padding after the name, so this step lands on the next
                // aligned record.
                p += sizeof(inotify_event) + ev->len;
                handle(*ev, out, movedFrom, dropped);
            }
        }
        // A folder that left the watched trees: its watches would report old paths.
        for (const auto& [cookie, index] : movedFrom) {
            // Left until the reads are over, since a matching second half in a later buffer
            // removes the entry and keeps the watches.
            if (out[index].flags & Flags::itemIsDirectory) unwatchTree(out[index].path);
        }
        std::vector<LiveWriteEvent> batch;
        batch.reserve(out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!dropped[i]) batch.push_back(std::move(out[i]));
        }
        return batch;
    }

private:
    // The two vectors grow together here, so an index valid in one is valid in the other.
    void push(std::vector<LiveWriteEvent>& out, std::vector<bool>& dropped, LiveWriteEvent event) {
        out.push_back(std::move(event));
        dropped.push_back(false);
    }

    // Overflow and IN_IGNORED come first because they carry no name to report. A rename is then
    // paired by cookie, and a folder that is new to the watched trees gets its own watches.
    void handle(const inotify_event& ev, std::vector<LiveWriteEvent>& out, std::map<std::uint32_t, std::size_t>& movedFrom,
                std::vector<bool>& dropped) {
        if (ev.mask & IN_Q_OVERFLOW) {
            // Lost events cannot be recovered from the queue; the count is how a caller learns of
            // the gap.
            ++queueOverflows_;
            return;
        }
        auto it = watches_.find(ev.wd);
        if (ev.mask & IN_IGNORED) {
            // The kernel has dropped this watch, for instance because the folder was deleted, so
            // its descriptor no longer stands for a path.
            if (it != watches_.end()) watches_.erase(it);
            return;
        }
        // Events still queued for a watch that unwatchTree() removed find no entry. Events without
        // a name concern the watched folder itself.
        if (it == watches_.end() || ev.len == 0 || ev.name[0] == '\0') return;
        std::string path = joinPath(it->second, ev.name);
        const bool isDir = (ev.mask & IN_ISDIR) != 0;
        const std::uint32_t flags = flagsFromInotify(ev.mask);

        if (ev.mask & IN_MOVED_FROM) {
            // The index is taken before the push, so it is that of the event about to be added.
            movedFrom[ev.cookie] = out.size();
            push(out, dropped, {path, flags, std::nullopt});
            return;
        }
        if (ev.mask & IN_MOVED_TO) {
            auto from = movedFrom.find(ev.cookie);
            if (from != movedFrom.end()) {
                // Copied out, as the push below may reallocate `out`.
                std::string oldPath = out[from->second].path;
                dropped[from->second] = true;
                movedFrom.erase(from);
                // The watches follow the folders themselves through a rename, so their descriptors
                // remain valid and just the stored paths change.
                if (isDir) renameWatches(oldPath, path);
                push(out, dropped, {path, flags, oldPath});
            } else {
                push(out, dropped, {path, flags, std::nullopt});
                // No first half in this batch: the folder is treated as coming from outside, and
                // its contents are not yet watched.
                if (isDir) watchNewFolder(path, out, dropped);
            }
            return;
        }
        push(out, dropped, {path, flags, std::nullopt});
        // Files can be written into the folder before its watch exists, so its contents are listed
        // as well.
        if ((ev.mask & IN_CREATE) && isDir) watchNewFolder(path, out, dropped);
    }

    // The folder's own event is pushed before this call, so it precedes those of its contents.
    void watchNewFolder(const std::string& path, std::vector<LiveWriteEvent>& out, std::vector<bool>& dropped) {
        std::vector<LiveWriteEvent> created;
        watchTree(path, &created);
        for (auto& event : created) push(out, dropped, std::move(event));
    }

    /// Watches `root` and every folder below it; with `created`, the files
    /// found are reported there as created (they appeared before the watch).
    void watchTree(const std::string& root, std::vector<LiveWriteEvent>* created) {
        // An explicit stack keeps deep folder trees from using up the call stack.
        std::vector<std::string> stack{root};
        while (!stack.empty()) {
            std::string folder = std::move(stack.back());
            stack.pop_back();
            // The watch is added before the folder is listed. In the reverse order, a file created
            // between the two steps would be missed; this way it may be reported twice instead.
            int wd = ::inotify_add_watch(fd_, folder.c_str(), kInotifyMask);
            if (wd < 0) {
                // ENOSPC means the user's limit on inotify watches is reached. ENOTDIR is not
                // counted as a missed folder, because the path is not one. After a failure the
                // folder's children are not visited either.
                if (errno == ENOSPC) watchLimitReached_ = true;
                if (errno != ENOTDIR) ++unwatchedFolders_;
                continue;
            }
            // Adding a folder that is already watched returns the same descriptor, so this
            // replaces its path with the latest.
            watches_[wd] = folder;
            DIR* dir = ::opendir(folder.c_str());
            if (!dir) continue;
            while (dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
                std::string child = joinPath(folder, entry->d_name);
                // Some file systems leave the type unknown, and then lstat decides.
                bool isDir = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isRealDirectory(child));
                if (isDir) {
                    stack.push_back(std::move(child));
                } else if (created) {
                    created->push_back({std::move(child), Flags::itemCreated, std::nullopt});
                }
            }
            ::closedir(dir);
        }
    }

    void renameWatches(const std::string& from, const std::string& to) {
        for (auto& [wd, folder] : watches_) {
            // With /a/old renamed to /a/new, the entry /a/old/x keeps its tail "/x" and becomes
            // /a/new/x.
            if (StandardPath::isSameOrDescendant(folder, from)) folder = to + folder.substr(from.size());
        }
    }

    void unwatchTree(const std::string& folder) {
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (StandardPath::isSameOrDescendant(it->second, folder)) {
                ::inotify_rm_watch(fd_, it->first);
                // The IN_IGNORED event that follows the removal finds no entry and is passed over.
                it = watches_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Watch descriptor to the current path of its folder.
    std::unordered_map<int, std::string> watches_;
};

// MARK: fanotify

std::uint32_t flagsFromFanotify(std::uint64_t mask) {
    std::uint32_t flags = 0;
    if (mask & FAN_CREATE) flags |= Flags::itemCreated;
    if (mask & FAN_DELETE) flags |= Flags::itemRemoved;
    if (mask & FAN_ATTRIB) flags |= Flags::inodeMetaModified;
    if (mask & (FAN_MOVED_FROM | FAN_MOVED_TO)) flags |= Flags::itemRenamed;
    if (mask & (FAN_MODIFY | FAN_CLOSE_WRITE)) flags |= Flags::itemModified;
    if (mask & FAN_ONDIR) flags |= Flags::itemIsDirectory;
    return flags;
}

// Owns the notification descriptor and one directory descriptor for each root that could be
// opened; folderOf() needs the latter to turn handles into paths.
class FanotifySource final : public LiveWriteEventSource {
public:
    FanotifySource(int fd, std::vector<std::string> roots, std::vector<int> mountFds)
        : LiveWriteEventSource(fd, std::move(roots)), mountFds_(std::move(mountFds)) {}
    ~FanotifySource() override {
        for (int mountFd : mountFds_) ::close(mountFd);
        if (fd_ >= 0) ::close(fd_);
    }

    // Records are only 4-byte aligned (names make them uneven), so every
    // structure is copied out of the buffer before it is read.
    std::vector<LiveWriteEvent> readBatch() override {
        char buffer[64 * 1024];
        std::vector<LiveWriteEvent> out;
        for (int reads = 0; reads < kReadsPerBatch; ++reads) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            const std::size_t size = static_cast<std::size_t>(n);
            for (std::size_t offset = 0; offset + sizeof(fanotify_event_metadata) <= size;) {
                fanotify_event_metadata meta;
                std::memcpy(&meta, buffer + offset, sizeof meta);
                // A length below the header size could stop the loop from advancing, and one past
                // the data would read beyond it, so the rest of the buffer is given up.
                if (meta.event_len < sizeof meta || offset + meta.event_len > size) break;
                // A record that brings an open descriptor hands over its ownership, and leaving it
                // open would leak one per event.
                if (meta.fd >= 0) ::close(meta.fd);
                if (meta.vers == FANOTIFY_METADATA_VERSION) {
                    if (meta.mask & FAN_Q_OVERFLOW) {
                        ++queueOverflows_;
                    } else if (auto path = eventPath(buffer + offset + sizeof meta, buffer + offset + meta.event_len);
                               path && isUnderAnyRoot(*path, roots_)) {
                        // The halves of a rename stay two separate events here, with no old path
                        // attached.
                        out.push_back({std::move(*path), flagsFromFanotify(meta.mask), std::nullopt});
                    }
                }
                offset += meta.event_len;
            }
        }
        return out;
    }

private:
    // Walks the information records behind the metadata up to the first one holding a folder
    // handle and a name. Nothing is returned when there is none or the folder cannot be resolved.
    std::optional<std::string> eventPath(const char* p, const char* end) {
        while (p + sizeof(fanotify_event_info_header) <= end) {
            fanotify_event_info_header header;
            std::memcpy(&header, p, sizeof header);
            // A zero length would repeat the same record forever.
            if (header.len == 0 || p + header.len > end) break;
            if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
                // header, fsid, then a struct file_handle followed by the name.
                const char* handleStart = p + sizeof(fanotify_event_info_fid);
                const char* recordEnd = p + header.len;
                file_handle handleHeader;
                if (handleStart + sizeof handleHeader > recordEnd) return std::nullopt;
                std::memcpy(&handleHeader, handleStart, sizeof handleHeader);
                // The name follows the opaque handle bytes. With a 12-byte record prefix, an
                // 8-byte handle header and 8 handle bytes, it starts at byte 28.
                const char* name = handleStart + sizeof handleHeader + handleHeader.handle_bytes;
                if (name >= recordEnd) return std::nullopt;
                // The search for the terminating zero is bounded by the end of the record.
                std::string fileName(name, ::strnlen(name, static_cast<std::size_t>(recordEnd - name)));
                // The name "." stands for the folder itself, not for an entry in it.
                if (fileName.empty() || fileName == ".") return std::nullopt;
                // An aligned copy of the handle for open_by_handle_at.
                std::vector<std::uint64_t> storage((sizeof handleHeader + handleHeader.handle_bytes + 7) / 8 + 1);
                // For 12 handle bytes, (8 + 12 + 7) / 8 + 1 gives 4 words, or 32 bytes, enough for
                // the 20 copied.
                std::memcpy(storage.data(), handleStart, sizeof handleHeader + handleHeader.handle_bytes);
                auto folder = folderOf(reinterpret_cast<const file_handle*>(storage.data()));
                if (!folder) return std::nullopt;
                return joinPath(*folder, fileName.c_str());
            }
            p += header.len;
        }
        return std::nullopt;
    }

    // A handle has meaning just on its own file system, so each descriptor is tried until one
    // opens it. The path read from /proc is the folder's present one, which may differ from that
    // at the time of the event.
    std::optional<std::string> folderOf(const file_handle* handle) {
        for (int mountFd : mountFds_) {
            int dirFd = ::open_by_handle_at(mountFd, const_cast<file_handle*>(handle), O_PATH | O_CLOEXEC);
            if (dirFd < 0) continue;
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
            char target[PATH_MAX];
            ssize_t len = ::readlink(link, target, sizeof target - 1);
            ::close(dirFd);
            if (len <= 0) return std::nullopt;
            return std::string(target, static_cast<std::size_t>(len));
        }
        return std::nullopt;
    }

    std::vector<int> mountFds_;
};

std::atomic<LiveWriteEventSource::Refusal> testRefusal{nullptr};

/// True, with errno set, when a test has the kernel refuse `backend`.
bool refusedForTesting(LiveWriteBackend backend) {
    // Loaded once, so the pointer tested is the pointer called even if it is exchanged meanwhile.
    const LiveWriteEventSource::Refusal refuse = testRefusal.load();
    const int error = refuse != nullptr ? refuse(backend) : 0;
    if (error != 0) errno = error;
    return error != 0;
}

// On success the descriptors pass to the new source; on failure they are closed here and `error`
// says why.
std::unique_ptr<LiveWriteEventSource> openFanotify(const std::vector<std::string>& roots, std::string& error) {
    int fd = refusedForTesting(LiveWriteBackend::fanotify)
                 ? -1
                 : ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE);
    if (fd < 0) {
        error = std::string("fanotify is unavailable: ") + std::strerror(errno);
        return nullptr;
    }
    constexpr std::uint64_t mask =
        FAN_CREATE | FAN_DELETE | FAN_ATTRIB | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ONDIR;
    std::vector<int> mountFds;
    for (const auto& root : roots) {
        // One refused root refuses the whole source, so the caller does not get one that watches
        // part of its paths.
        if (::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, mask, AT_FDCWD, root.c_str()) != 0) {
            error = "fanotify cannot watch " + root + ": " + std::strerror(errno);
            for (int mountFd : mountFds) ::close(mountFd);
            ::close(fd);
            return nullptr;
        }
        // A root that does not open as a directory adds no descriptor; its handles are then tried
        // against those of the other roots.
        int mountFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (mountFd >= 0) mountFds.push_back(mountFd);
    }
    return std::make_unique<FanotifySource>(fd, roots, std::move(mountFds));
}

} // namespace

// fd_ is not closed here; both subclasses close it in their own destructors.
LiveWriteEventSource::~LiveWriteEventSource() = default;

LiveWriteEventSource::Refusal LiveWriteEventSource::replaceRefusalForTesting(Refusal refusal) {
    // Returning the previous function lets a test put it back.
    return testRefusal.exchange(refusal);
}

std::unique_ptr<LiveWriteEventSource> LiveWriteEventSource::open(LiveWriteBackend backend,
                                                                 const std::vector<std::string>& roots,
                                                                 std::string& error) {
    if (backend == LiveWriteBackend::fanotify) return openFanotify(roots, error);
    int fd = refusedForTesting(LiveWriteBackend::inotify) ? -1 : ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        error = std::string("inotify is unavailable: ") + std::strerror(errno);
        return nullptr;
    }
    // The constructor walks the trees before open() returns. Folders it cannot watch appear in the
    // counters, not in `error`.
    return std::make_unique<InotifySource>(fd, roots);
}

} // namespace duvi

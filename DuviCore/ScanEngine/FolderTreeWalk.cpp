/*
 * Walks a folder tree depth-first with a stack of frames in place of recursion. The descriptor
 * `current` belongs to the folder whose frame is on top of the stack, and both children and
 * parents are opened from it, so the two have to change together. Going down opens a child, checks
 * its identity and pushes its frame; going up pops a frame and reopens the parent.
 */
#include "ScanEngine/FolderTreeWalk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "SafeOps/FolderDescriptor.h"
#include "ScanEngine/FolderListing.h"

namespace duvi::FolderTreeWalk {

namespace {

// Both halves are needed: an inode number is unique only within its own file system.
struct FolderIdentity {
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};

struct FolderIdentityHash {
    std::size_t operator()(const FolderIdentity& key) const noexcept {
        return std::hash<std::uint64_t>{}(key.inode * 0x9e3779b97f4a7c15ull ^ key.device);
    }
};

bool identify(int fd, FolderIdentity& identity) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
    // The device is put in the encoded form in which `walk` compares it with the `dev` of a
    // record.
    identity = {orv_encode_dev(major(status.st_dev), minor(status.st_dev)), status.st_ino};
    return true;
}

// One folder on the way down: its entries, copied out of the shared listing,
// and how far they have been visited.
struct Frame {
    FolderIdentity identity;
    std::vector<orv_raw_entry> records;
    std::string names;
    std::size_t next = 0;
};

} // namespace

bool isOnPseudoFileSystem(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEVPTS_SUPER_MAGIC: case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC: case SECURITYFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC:
    case PSTOREFS_MAGIC: case BPF_FS_MAGIC: case 0x19800202 /* mqueue */: case HUGETLBFS_MAGIC:
    case BINFMTFS_MAGIC: case AUTOFS_SUPER_MAGIC: case EFIVARFS_MAGIC: case SELINUX_MAGIC: case NSFS_MAGIC:
    case 0x62656570 /* configfs */: case 0x65735543 /* fusectl */:
        return true;
    default:
        return false;
    }
}

bool walk(const std::string& root, bool followRootLink, const Visitor& visit, const StopCheck& stopped) {
    int error = 0;
    UniqueFD current(orv_open_dir(root.c_str(), followRootLink ? 1 : 0, &error));
    FolderIdentity rootIdentity;
    if (!current || !identify(current.get(), rootIdentity) || isOnPseudoFileSystem(current.get())) return false;

    FolderListing listing;
    // Reads through `current`, which must already be the folder that `identity` describes. The
    // error from `read` is dropped, so a folder whose reading broke off is visited with the
    // entries obtained until then.
    const auto readFolder = [&](const FolderIdentity& identity) {
        listing.read(current.get());
        return Frame{identity, listing.records(), listing.names(), 0};
    };
    std::unordered_set<FolderIdentity, FolderIdentityHash> visited{rootIdentity};
    std::vector<Frame> stack;
    stack.push_back(readFolder(rootIdentity));
    std::string childName;
    while (!stack.empty()) {
        if (stopped && stopped()) break;
        Frame& frame = stack.back();
        if (frame.next == frame.records.size()) {
            stack.pop_back();
            if (stack.empty()) break;
            // Back up through "..": the parent must still be the folder the
            // walk came down from, else the tree moved under the walk.
            UniqueFD parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            FolderIdentity identity;
            if (!parent || !identify(parent.get(), identity) || !(identity == stack.back().identity)) break;
            current = std::move(parent);
            continue;
        }
        const orv_raw_entry& record = frame.records[frame.next++];
        const std::string_view name = std::string_view(frame.names).substr(record.name_offset, record.name_len);
        if (!visit(Entry{record, name, static_cast<int>(stack.size()) - 1})) continue;
        if (record.obj_type != ORV_TYPE_DIRECTORY || record.entry_error != 0) continue;
        // A device of 0 decides nothing here; the check on the opened child does.
        if (record.dev != 0 && record.dev != rootIdentity.device) continue;

        childName.assign(name);
        UniqueFD child(orv_open_dir_at(current.get(), childName.c_str(), 0, &error));
        FolderIdentity identity;
        // Judged on the folder actually opened, which may no longer be the one listed under that
        // name. The insertion comes last, so only folders that pass the other tests are recorded.
        if (!child || !identify(child.get(), identity) || identity.device != rootIdentity.device ||
            !visited.insert(identity).second) {
            continue;
        }
        current = std::move(child);
        // This can move the stack's frames, so `frame`, `record` and `name` must not be used after
        // it.
        stack.push_back(readFolder(identity));
    }
    // Also reached after a stop or a broken-off climb, so true does not mean the whole tree was
    // visited.
    return true;
}

} // namespace duvi::FolderTreeWalk

#pragma once
// A small file system made on an image file, loop-attached and mounted in this
// test process's mount namespace (see PrivateMount) while the object lives.
#include <memory>
#include <string>

#include "PrivateMount.h"
#include "TestSupport.h"

namespace duvi::test {

/// A file system as `LoopVolume` makes it: the mkfs command line and the type
/// it mounts as.
struct ImageFileSystem {
    const char* name;
    const char* mkfs;
    const char* type;
};
/// The ext family. Each gives a deleted folder's inode number to the next
/// folder made. With today's 256-byte inodes it keeps change times to the
/// clock's tick; with 128-byte inodes (as older tools made ext2 and ext3) it
/// keeps whole seconds.
inline constexpr ImageFileSystem extFileSystems[] = {{"ext4", "mkfs.ext4 -q -F", "ext4"},
                                                     {"ext4 with 128-byte inodes", "mkfs.ext4 -q -F -I 128", "ext4"},
                                                     {"ext3 with 128-byte inodes", "mkfs.ext3 -q -F -I 128", "ext3"},
                                                     {"ext2 with 128-byte inodes", "mkfs.ext2 -q -F -I 128", "ext2"}};

class LoopVolume {
public:
    /// Makes an image of `size` (as truncate takes it) with `mkfs` (a command
    /// line the image's path is appended to) and mounts it as `type`. `ok()`
    /// is false where the machine refuses (no root, no such mkfs, no loop
    /// device); nothing is left behind then.
    LoopVolume(const std::string& size, const std::string& mkfs, const char* type) : path_(dir_.makeDir("mnt")) {
        const std::string image = dir_ / "volume.img";
        if (runShell("truncate -s " + size + " '" + image + "' && " + mkfs + " '" + image + "' >/dev/null 2>&1") != 0) {
            return;
        }
        std::string device = captureShell("losetup -f --show '" + image + "' 2>/dev/null");
        while (!device.empty() && (device.back() == '\n' || device.back() == ' ')) device.pop_back();
        if (device.empty()) return;
        mount_ = std::make_unique<PrivateMount>(device, path_, type, nullptr);
        if (!mount_->ok()) mount_.reset();
        // Detaching a mounted loop device only marks it to be freed with its
        // last user, so the device goes with the mount even if this process dies.
        runShell("losetup -d '" + device + "' 2>/dev/null");
    }
    LoopVolume(const std::string& size, const ImageFileSystem& fileSystem)
        : LoopVolume(size, fileSystem.mkfs, fileSystem.type) {}
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    bool ok() const { return mount_ != nullptr; }
    /// The mount point.
    const std::string& path() const { return path_; }

private:
    TempDir dir_;
    std::string path_;
    std::unique_ptr<PrivateMount> mount_; // detached before the folder holding the image goes
};

} // namespace duvi::test

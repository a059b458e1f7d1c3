#pragma once
// What stays of a file system when its drive is plugged in again. The device
// number the kernel gives a drive may change from one connection to the next
// (sdb1 comes back as sdc1, an image comes back through another loop device);
// the UUID in its superblock does not. The UUID is read with
// FS_IOC_GETFSUUID (Linux 6.5 and later), which ext4, XFS, Btrfs and others
// answer. A file system that gives none, or an all-zero one, has no identity
// here: it is known by its device number only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace duvi::FileSystemIdentity {

/// The file system of a folder as read now.
struct Reading {
    /// Its device now, encoded like `orv_encode_dev`.
    std::uint32_t device = 0;
    /// Its UUID: 36 characters, lower-case hex digits in groups of 8-4-4-4-12.
    std::string uuid;
    bool operator==(const Reading&) const = default;
};

/// The file system holding the folder `path` (links followed): its device and
/// UUID; nothing when the folder cannot be opened or its file system has no UUID.
std::optional<Reading> ofFolder(const std::string& path);

/// True when `uuid` has the text form `Reading::uuid` has.
bool isWellFormed(std::string_view uuid);

/// The devices of the file systems in `mountTable` (the text of
/// /proc/self/mountinfo) that carry `uuid`, each once. Network, FUSE and
/// pseudo file systems are not asked: no drive of ours is behind them, and
/// asking one may block.
std::vector<std::uint32_t> mountedDevicesCarrying(const std::string& uuid, const std::string& mountTable);

/// True when `reading` is of the file system noted as `device` with `uuid`:
/// it carries that UUID and is on that device, or on another device that is
/// the only one mounted now with that UUID (the drive plugged in again under
/// another number). While a second device carries the UUID too (a copy of
/// the drive made block by block, attached at the same time) it is not
/// decided, and the answer is false; so is it when the mount table cannot be read.
bool isNoted(const Reading& reading, std::uint32_t device, const std::string& uuid);

} // namespace duvi::FileSystemIdentity

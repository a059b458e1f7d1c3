/*
 * Recognises a file system by the UUID the kernel reports for it, also when its device number has
 * changed. One function opens a folder and asks the kernel; the mount table search calls it for
 * each eligible mount point, and the final check starts that search only when the UUID matches but
 * the device differs. Nothing is cached, so answers follow the mounts of the moment.
 */
#include "ScanEngine/FileSystemIdentity.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "ScanEngine/VolumeInfo.h"
#include "native/orv_native.h"

namespace duvi::FileSystemIdentity {

namespace {

/// The kernel's `struct fsuuid2` (linux/fs.h since 6.5; older headers lack it).
struct KernelUUID {
    std::uint8_t length;
    std::uint8_t bytes[16];
};
// The request number encodes the size of the struct, so `KernelUUID` must stay 17 bytes.
constexpr unsigned long getUUIDRequest = _IOR(0x15, 0, KernelUUID);

std::string uuidText(const std::uint8_t* bytes) {
    std::string text;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give 32 digits plus 4 dashes, 36 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

/// FUSE mounts are served by a process that may hang; a drive of ours is never one.
bool mayAsk(const MountEntry& entry) {
    const std::string_view type = entry.fileSystemType;
    return !entry.mountPoint.empty() && entry.mountPoint.front() == '/' && !VolumeInfo::isPseudoFileSystemType(type) &&
           !VolumeInfo::isNetworkFileSystemType(type) && type.substr(0, 4) != "fuse";
}

} // namespace

std::optional<Reading> ofFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    KernelUUID uuid{};
    // Both calls use the one descriptor, so device and UUID describe the same file system even if
    // the path is remounted meanwhile.
    const bool read = ::fstat(fd, &info) == 0 && ::ioctl(fd, getUUIDRequest, &uuid) == 0;
    ::close(fd);
    if (!read || uuid.length != sizeof uuid.bytes ||
        std::all_of(std::begin(uuid.bytes), std::end(uuid.bytes), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return Reading{orv_encode_dev(major(info.st_dev), minor(info.st_dev)), uuidText(uuid.bytes)};
}

bool isWellFormed(std::string_view uuid) {
    if (uuid.size() != 36) return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        // Byte 4 starts at digit 8; each earlier dash shifts the next by one, hence 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::vector<std::uint32_t> mountedDevicesCarrying(const std::string& uuid, const std::string& mountTable) {
    std::vector<std::uint32_t> devices;
    std::set<std::string> asked;
    for (const MountEntry& entry : VolumeInfo::parseMountInfo(mountTable)) {
        // A mount point listed twice is opened once, since a second opening would reach the same
        // top mount.
        if (!mayAsk(entry) || !asked.insert(entry.mountPoint).second) continue;
        // The device is read from the folder opened, not from the table: a
        // mount covered by a later one answers for the one on top.
        const auto reading = ofFolder(entry.mountPoint);
        // One device mounted at several places is added once.
        if (reading && reading->uuid == uuid &&
            std::find(devices.begin(), devices.end(), reading->device) == devices.end())
            devices.push_back(reading->device);
    }
    return devices;
}

bool isNoted(const Reading& reading, std::uint32_t device, const std::string& uuid) {
    if (reading.uuid != uuid) return false;
    if (reading.device == device) return true;
    const auto& probe = VolumeProbe::system();
    const std::string table = probe.mountTable ? probe.mountTable() : std::string();
    if (table.empty()) return false;
    const auto devices = mountedDevicesCarrying(uuid, table);
    // Noted as 8:17 and read as 8:33: a list of only 8:33 gives true, while 8:17 and 8:33 together
    // give false.
    return std::all_of(devices.begin(), devices.end(), [&](std::uint32_t d) { return d == reading.device; });
}

} // namespace duvi::FileSystemIdentity

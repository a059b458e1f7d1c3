#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace duvi {

/// What makes two directory entries the same file: one device and one inode.
/// Inode numbers repeat across file systems (and btrfs subvolumes), so the
/// inode alone does not tell hard links apart.
struct FileIdentity {
    /// Encoded like `orv_encode_dev`; 0 when the device is unknown.
    std::uint32_t device = 0;
    std::uint64_t fileID = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& f) const noexcept {
        return static_cast<std::size_t>((f.fileID ^ (static_cast<std::uint64_t>(f.device) << 40)) * 0x9E3779B97F4A7C15ull);
    }
};

/// The identity of the entry at `path` itself (a final link not followed);
/// nothing when it cannot be read.
std::optional<FileIdentity> fileIdentityAt(const std::string& path);
/// The identity of a file from its stat record.
FileIdentity fileIdentityOf(const struct stat& info);

} // namespace duvi

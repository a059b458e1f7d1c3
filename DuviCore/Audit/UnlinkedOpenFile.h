#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace duvi {

/// A file deleted while a process still holds it open: its blocks stay
/// allocated until the last descriptor closes.
struct UnlinkedOpenFile {
    std::int32_t pid = 0;
    std::string processName;
    std::uint32_t dev = 0;
    std::uint64_t inode = 0;
    /// Allocated bytes (512-byte blocks x 512).
    std::int64_t wastedBytes = 0;
    /// The path the process opened; the name no longer exists.
    std::string openPath;

    /// "<dev>:<inode>" in decimal.
    std::string id() const { return std::to_string(dev) + ":" + std::to_string(inode); }
    bool operator==(const UnlinkedOpenFile&) const = default;
};

} // namespace duvi

template <>
struct std::hash<duvi::UnlinkedOpenFile> {
    std::size_t operator()(const duvi::UnlinkedOpenFile& f) const noexcept {
        std::size_t h = std::hash<std::int32_t>{}(f.pid);
        const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
        mix(std::hash<std::string>{}(f.processName));
        mix(std::hash<std::uint32_t>{}(f.dev));
        mix(std::hash<std::uint64_t>{}(f.inode));
        mix(std::hash<std::int64_t>{}(f.wastedBytes));
        mix(std::hash<std::string>{}(f.openPath));
        return h;
    }
};

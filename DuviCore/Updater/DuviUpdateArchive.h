#pragma once
// Unpacks an update archive (zip) into a folder with libarchive, refusing
// anything that could land outside it: absolute names, ".." components, links
// whose target leaves the folder, hard links out of it, and special files.
// Permission bits are kept without setuid, setgid or sticky bits; owners,
// ACLs and extended attributes are never restored.
#include <cstdint>
#include <string>
#include <string_view>

namespace duvi::DuviUpdateArchive {

struct Limits {
    std::uint64_t maxTotalBytes = 4ull << 30; ///< uncompressed bytes of all entries
    std::uint64_t maxEntries = 200000;
};

/// Extracts `archiveData` into the existing folder `destination`. Throws
/// DuviAppUpdateError::invalidArchive with a message naming the problem.
void extract(std::string_view archiveData, const std::string& destination, const Limits& limits = {});

} // namespace duvi::DuviUpdateArchive

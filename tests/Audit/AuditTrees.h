#pragma once
// Scan trees built in memory, the way the scanner fills them, for the audit tests.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ScanEngine/FileTreeArena.h"

namespace duvi::test {

inline constexpr std::int64_t MiB = 1024 * 1024;

/// Seconds since 1970 of a moment `days` before now.
inline std::int32_t daysAgo(double days) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::int32_t>(now.count() - static_cast<std::int64_t>(days * 86400.0));
}

struct MemoryTree {
    /// `rootBlocks`: the root folder's own allocated bytes.
    explicit MemoryTree(const std::string& root = "/data", std::int64_t rootBlocks = 0) : arena(root, 64) {
        arena.appendNode(NewNode{.name = "root", .flags = NodeFlags::isDirectory, .physicalSize = rootBlocks});
    }
    /// A folder whose own blocks (where its entries are listed) take `blocks` bytes.
    NodeID dir(NodeID parent, std::string_view name, NodeFlags extra = {}, std::int32_t time = 0, std::int64_t blocks = 0) {
        return arena.appendNode(NewNode{.parentID = parent, .name = name, .flags = NodeFlags::isDirectory | extra,
                                        .physicalSize = blocks, .modTime = time, .crTime = time, .linkCount = 1});
    }
    /// A file whose three sizes are `physical` unless `logical` is given.
    NodeID file(NodeID parent, std::string_view name, std::int64_t physical, std::int32_t time = 0,
                std::int64_t logical = -1, NodeFlags flags = {}) {
        const std::int64_t l = logical < 0 ? physical : logical;
        return arena.appendNode(NewNode{.parentID = parent, .name = name, .flags = flags, .logicalSize = l,
                                        .physicalSize = physical, .reclaimableSize = physical, .modTime = time,
                                        .crTime = time, .linkCount = 1});
    }
    /// A folder, or chain of folders, at a relative path such as "a/b/c".
    NodeID path(std::string_view relative, NodeFlags extra = {}) {
        NodeID current = 0;
        while (!relative.empty()) {
            const auto slash = relative.find('/');
            const std::string_view part = relative.substr(0, slash);
            NodeID found = noNode;
            for (NodeID c = arena.node(current).firstChildID; c != noNode; c = arena.node(c).nextSiblingID) {
                if (arena.rawName(c) == part) found = c;
            }
            current = found != noNode ? found : dir(current, part, slash == std::string_view::npos ? extra : NodeFlags{});
            relative = slash == std::string_view::npos ? std::string_view{} : relative.substr(slash + 1);
        }
        return current;
    }
    FileTreeArena& finalize() {
        arena.finalizeHierarchy();
        return arena;
    }
    FileTreeArena arena;
};

} // namespace duvi::test

#pragma once
// Small scan trees built in memory the way the scanner fills them.
#include <string>
#include <string_view>

#include "ScanEngine/FileTreeArena.h"

namespace duvi::test {

struct TestTree {
    explicit TestTree(std::string_view rootPath = "/data") : arena(rootPath, 64) {
        arena.appendNode(NewNode{.name = "data", .flags = NodeFlags::isDirectory, .linkCount = 1});
    }
    NodeID dir(NodeID parent, std::string_view name, NodeFlags extra = {}) {
        return arena.appendNode(NewNode{.parentID = parent, .name = name, .flags = NodeFlags::isDirectory | extra, .linkCount = 1});
    }
    /// A file whose three sizes are all `size`, unless `extra` says otherwise.
    NodeID file(NodeID parent, std::string_view name, std::int64_t size, NewNode extra = {}) {
        extra.parentID = parent;
        extra.name = name;
        if (extra.logicalSize == 0) extra.logicalSize = size;
        if (extra.physicalSize == 0) extra.physicalSize = size;
        if (extra.reclaimableSize == 0) extra.reclaimableSize = size;
        if (extra.linkCount == 0) extra.linkCount = 1;
        if (extra.fileID == 0) extra.fileID = ++nextFileID;
        return arena.appendNode(extra);
    }
    /// Rolls sizes up into folders and orders children largest first.
    void finish() { arena.finalizeHierarchy(); }
    FileNode& node(NodeID id) { return arena.node(id); }

    FileTreeArena arena;
    std::uint64_t nextFileID = 0;
};

} // namespace duvi::test

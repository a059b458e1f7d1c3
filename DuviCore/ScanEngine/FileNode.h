#pragma once
#include <cmath>
#include <cstdint>

#include "ScanEngine/NodeFlags.h"
#include "ScanEngine/SizeMetric.h"

namespace duvi {

/// A node's index in its tree's node array. The root is 0.
using NodeID = std::uint32_t;

/// No node: the root's parent, the end of a chain, nothing hovered.
inline constexpr NodeID noNode = 0xFFFFFFFF;
/// The largest id a real node may have; 0xFFFFFFFD and 0xFFFFFFFE name virtual tiles.
inline constexpr NodeID maxRealNodeID = 0xFFFFFFFC;

/// The fixed-size record of one file-system entry. Plain integers only, so the
/// node array is one contiguous block.
struct FileNode {
    NodeID id = 0;
    NodeID parentID = noNode;
    NodeID firstChildID = noNode;
    NodeID nextSiblingID = noNode;
    std::uint32_t nameOffset = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t kindID = 0;
    NodeFlags flags;
    /// A folder's own allocated 512-byte blocks, where its list of entries is
    /// kept: part of its physical size (as `du` counts them), never of its
    /// logical or reclaimable size. 0 for everything else.
    std::uint32_t ownBlocks = 0;
    std::int64_t logicalSize = 0;
    std::int64_t physicalSize = 0;
    std::int64_t reclaimableSize = 0;
    std::int64_t deltaBytes = 0;
    std::uint64_t fileID = 0;
    std::uint64_t cloneID = 0;
    std::int32_t modTime = 0;
    std::int32_t accTime = 0;
    std::int32_t crTime = 0;
    std::uint32_t descendantFileCount = 0;
    std::uint32_t descendantDirCount = 0;
    std::uint32_t uid = 0;
    std::uint16_t mode = 0;
    std::uint16_t cloneRefCount = 0;
    std::uint16_t linkCount = 0;
    bool isRemoved = false;

    bool isDirectory() const { return flags.contains(NodeFlags::isDirectory); }
    bool isPackage() const { return flags.contains(NodeFlags::isPackage); }

    /// A directory that is entered by walks: plain folders always, packages on request.
    bool isContainer(bool showPackageContents) const { return isDirectory() && (!isPackage() || showPackageContents); }

    std::int64_t size(SizeMetric metric) const {
        switch (metric) {
        case SizeMetric::reclaimable: return reclaimableSize;
        case SizeMetric::physical: return physicalSize;
        case SizeMetric::logical: return logicalSize;
        }
        return physicalSize;
    }

    /// Days since the later of modification and creation, or 0 when that time is unknown or in the future.
    double daysSinceActivity(std::int32_t now) const {
        const std::int32_t t = modTime > crTime ? modTime : crTime;
        if (t > 0 && t < now) return static_cast<double>(static_cast<std::int64_t>(now) - t) / 86400.0;
        return 0;
    }

    /// Allocated bytes beyond the content: 0 for folders, sparse and dataless files.
    std::int64_t slackWasteBytes() const {
        if (flags.containsAny({NodeFlags::isDirectory, NodeFlags::isDataless, NodeFlags::isSparse})) return 0;
        const std::int64_t slack = physicalSize - logicalSize;
        return slack > 0 ? slack : 0;
    }

    double stalenessScore(std::int32_t now) const {
        if (flags.contains(NodeFlags::isDedupedHardlink)) return 0;
        const double days = daysSinceActivity(now);
        if (days > 0 && physicalSize > 0) return std::pow(days, 0.75) * static_cast<double>(physicalSize);
        return 0;
    }
};

static_assert(sizeof(FileNode) == 112 && alignof(FileNode) == 8, "FileNode must stay a 112-byte record");

} // namespace duvi

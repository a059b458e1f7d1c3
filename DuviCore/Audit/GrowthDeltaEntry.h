#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "ScanEngine/FileNode.h"

namespace duvi {

/// One path of a growth diff. Its identity is `relPath`.
struct GrowthDeltaEntry {
    /// The path's node in the current tree; absent for a path that vanished.
    std::optional<NodeID> nodeID;
    /// Relative to the scanned root, without a leading "/".
    std::string relPath;
    std::string fullPath;
    bool isDirectory = false;
    std::int64_t previousBytes = 0;
    std::int64_t currentBytes = 0;
    /// currentBytes - previousBytes; never 0 in a diff.
    std::int64_t deltaBytes = 0;
    double deltaPercent = 0;
    double velocityBytesPerDay = 0;
    std::int64_t fileCountDelta = 0;

    const std::string& id() const { return relPath; }
    bool operator==(const GrowthDeltaEntry&) const = default;
};

} // namespace duvi

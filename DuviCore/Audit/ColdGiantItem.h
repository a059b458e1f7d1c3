#pragma once
#include <cstdint>
#include <string>

#include "ScanEngine/FileNode.h"

namespace duvi {

/// A large file or package neither modified nor created for a long time.
struct ColdGiantItem {
    NodeID nodeID = noNode;
    /// The name's bytes as on disk; shown through the display helper.
    std::string name;
    std::string fullPath;
    /// True for a package.
    bool isDirectory = false;
    /// The physical size, 0 for a de-duplicated hard link.
    std::int64_t sizeBytes = 0;
    /// What trashing it frees: the tree's reclaimable size, as the hygiene
    /// findings and the treemap count it (0 for a file whose other links
    /// remain).
    std::int64_t reclaimableBytes = 0;
    double daysUntouched = 0;
    /// days^0.75 x physical bytes: the ranking key.
    double stalenessScore = 0;

    NodeID id() const { return nodeID; }
    bool operator==(const ColdGiantItem&) const = default;
};

} // namespace duvi

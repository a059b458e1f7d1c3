#pragma once
// The colour of a node in the charts under the chosen colour scheme. A small
// value; it holds no reference to the tree.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "TreeLayout/NodeLookups.h"
#include "TreeLayout/UnixTime.h"
#include "TreeLayout/VisualizationTypes.h"

namespace duvi {

class ColorMapper {
public:
    /// A `maxDeltaMagnitude` of 1 or less is stored as 1. The safety-tier
    /// reader is used by the cleanup-safety scheme only.
    explicit ColorMapper(ColorSchemeMode mode, std::int32_t nowTimestamp = currentUnixSeconds32(),
                         std::int64_t maxDeltaMagnitude = 1, SafetyTierProvider safetyTier = NodeLookups::standard().safetyTier);

    ColorSchemeMode mode() const { return mode_; }
    std::int32_t nowTimestamp() const { return nowTimestamp_; }
    std::int64_t maxDeltaMagnitude() const { return maxDeltaMagnitude_; }

    RGBAColor color(NodeID nodeID, const FileTreeArena& arena) const;

    /// The node's tier, or nothing when no safety-tier reader is installed.
    std::optional<CleanupSafetyTier> safetyTier(NodeID nodeID, const FileTreeArena& arena) const;

    /// One entry of a colour scheme's legend.
    struct ScaleEntry {
        std::string label;
        RGBAColor color;
        bool operator==(const ScaleEntry&) const = default;
    };

    /// What the colours of this scheme mean, in the colours it paints, for a
    /// legend. Empty for the file-kind scheme, whose legend is the kinds list.
    std::vector<ScaleEntry> scale() const;

    /// The colour of ids that are not nodes of the tree, and of nodes whose
    /// safety tier cannot be judged.
    static constexpr RGBAColor unknownNodeColor{0.50f, 0.50f, 0.55f, 1};

private:
    RGBAColor growthColor(std::int64_t delta) const;
    RGBAColor ageColor(const FileNode& node) const;
    static RGBAColor efficiencyColor(const FileNode& node);
    static RGBAColor safetyColor(CleanupSafetyTier tier);

    ColorSchemeMode mode_;
    std::int32_t nowTimestamp_;
    std::int64_t maxDeltaMagnitude_;
    SafetyTierProvider safetyTier_;
};

} // namespace duvi

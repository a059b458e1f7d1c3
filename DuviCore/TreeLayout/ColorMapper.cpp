/*
 * Gives a tree node one colour under the scheme fixed at construction, and lists that scheme's
 * legend. The public lookup rejects ids outside the tree and then hands the node to one helper per
 * scheme. The legend is built from the same helpers and colour constants, so changing a colour in
 * one place changes both chart and legend. Growth depends on the stored largest delta, age on the
 * stored timestamp and cleanup safety on the stored tier reader.
 */
#include "TreeLayout/ColorMapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace duvi {

// Raising the largest delta to at least 1 keeps the divisor in growthColor above zero, since
// log1p(0) is 0.
ColorMapper::ColorMapper(ColorSchemeMode mode, std::int32_t nowTimestamp, std::int64_t maxDeltaMagnitude,
                         SafetyTierProvider safetyTier)
    : mode_(mode), nowTimestamp_(nowTimestamp), maxDeltaMagnitude_(maxDeltaMagnitude > 1 ? maxDeltaMagnitude : 1),
      safetyTier_(std::move(safetyTier)) {}

std::optional<CleanupSafetyTier> ColorMapper::safetyTier(NodeID nodeID, const FileTreeArena& arena) const {
    // An unset reader is never called, and a set one is asked only about ids the tree contains.
    if (!safetyTier_ || !arena.contains(nodeID)) return std::nullopt;
    return safetyTier_(arena, nodeID);
}

RGBAColor ColorMapper::color(NodeID nodeID, const FileTreeArena& arena) const {
    // This test must come before arena.node, which is called without a further check.
    if (!arena.contains(nodeID)) return unknownNodeColor;
    const FileNode& node = arena.node(nodeID);
    switch (mode_) {
    case ColorSchemeMode::fileKind: return arena.kindRegistry().info(node.kindID).color;
    case ColorSchemeMode::growthDelta: return growthColor(node.deltaBytes);
    case ColorSchemeMode::ageStaleness: return ageColor(node);
    case ColorSchemeMode::storageEfficiency: return efficiencyColor(node);
    case ColorSchemeMode::cleanupSafety: {
        const auto tier = safetyTier(nodeID, arena);
        return tier ? safetyColor(*tier) : unknownNodeColor;
    }
    }
    return unknownNodeColor;
}

// Scales by logarithm so that small changes stay visible beside huge ones. With a largest delta of
// 1,000,000, a growth of 1,000 gives t = 6.91 / 13.82, about 0.5, and so the colour halfway along
// the growth ramp.
RGBAColor ColorMapper::growthColor(std::int64_t delta) const {
    if (delta == 0) return {0.34f, 0.38f, 0.44f, 1};
    // |INT64_MIN| does not fit; its magnitude is taken in floating point.
    const double magnitude = delta < 0 ? -static_cast<double>(delta) : static_cast<double>(delta);
    // A delta may exceed the stored maximum; the cap at 1 keeps the colour channels below from
    // leaving the range 0 to 1.
    const auto t = static_cast<float>(std::min(std::log1p(magnitude) / std::log1p(static_cast<double>(maxDeltaMagnitude_)), 1.0));
    if (delta > 0) return {0.45f + 0.52f * t, 0.4f + 0.1f * (1 - t) - 0.25f * t, 0.35f * (1 - t), 1};
    return {0.2f * (1 - t), 0.55f + 0.3f * t, 0.48f + 0.32f * t, 1};
}

namespace {

/// Age bands: a node whose latest change is at most `days` old takes the band's colour.
struct AgeBand {
    double days;
    RGBAColor color;
    const char* label;
};
// The limits must ascend, because ageColor takes the first band that fits and scale() lists them
// in this order.
constexpr AgeBand ageBands[] = {
    {1, {0.22f, 0.82f, 0.52f, 1}, "Changed in the last day"},
    {7, {0.24f, 0.72f, 0.68f, 1}, "Within a week"},
    {30, {0.30f, 0.58f, 0.84f, 1}, "Within a month"},
    {180, {0.68f, 0.62f, 0.34f, 1}, "Within six months"},
    {365, {0.84f, 0.46f, 0.24f, 1}, "Within a year"},
};
constexpr RGBAColor olderThanAYear{0.64f, 0.30f, 0.72f, 1};

constexpr RGBAColor datalessColor{0.55f, 0.78f, 0.96f, 1};
constexpr RGBAColor purgeableColor{0.28f, 0.78f, 0.70f, 1};
constexpr RGBAColor sharedBlocksColor{0.66f, 0.44f, 0.90f, 1};
constexpr RGBAColor sparseColor{0.90f, 0.64f, 0.20f, 1};
constexpr RGBAColor compressedColor{0.30f, 0.72f, 0.40f, 1};
constexpr RGBAColor wastefulColor{0.86f, 0.32f, 0.34f, 1};
constexpr RGBAColor plainEfficiencyColor{0.42f, 0.50f, 0.60f, 1};

} // namespace

RGBAColor ColorMapper::ageColor(const FileNode& node) const {
    const std::int32_t latest = std::max(node.modTime, node.crTime);
    // A node with no positive time, or one dated now or later, takes the newest band's colour.
    if (latest < 1 || nowTimestamp_ <= latest) return ageBands[0].color;
    // A change 864,000 seconds ago gives 10 days, which passes the 1 and 7 day bands and takes the
    // 30 day one.
    const double days = static_cast<double>(static_cast<std::int64_t>(nowTimestamp_) - latest) / 86400.0;
    for (const AgeBand& band : ageBands) {
        if (days <= band.days) return band.color;
    }
    return olderThanAYear;
}

// The first matching flag wins, so a file both sparse and compressed is painted as sparse. Slack
// is measured only for nodes with none of these flags.
RGBAColor ColorMapper::efficiencyColor(const FileNode& node) {
    const NodeFlags f = node.flags;
    if (f.contains(NodeFlags::isDataless)) return datalessColor;
    if (f.contains(NodeFlags::isPurgeable)) return purgeableColor;
    if (f.containsAny(NodeFlags::isSharedClone | NodeFlags::isHardlinked)) return sharedBlocksColor;
    if (f.contains(NodeFlags::isSparse)) return sparseColor;
    if (f.contains(NodeFlags::isCompressed)) return compressedColor;
    if (node.logicalSize >= 1 && node.physicalSize >= 1) {
        const std::int64_t slack = node.physicalSize - node.logicalSize;
        const double physical = static_cast<double>(node.physicalSize);
        // Slack must pass both an absolute and a relative limit. A file of 10,000 bytes in 16,384
        // has 6,384 of slack, above both 4,096 and a quarter of 16,384, so it is wasteful; 100
        // bytes in 4,096 is not, as 3,996 misses the first limit.
        const bool wasteful = node.isDirectory()
                                  ? slack > 1'048'576 && static_cast<double>(slack) > 0.2 * physical
                                  : slack > 4'096 && static_cast<double>(slack) > 0.25 * physical;
        if (wasteful) return wastefulColor;
    }
    return plainEfficiencyColor;
}

RGBAColor ColorMapper::safetyColor(CleanupSafetyTier tier) {
    switch (tier) {
    case CleanupSafetyTier::safeCache: return {0.22f, 0.78f, 0.46f, 1};
    case CleanupSafetyTier::devArtifact: return {0.36f, 0.72f, 0.30f, 1};
    case CleanupSafetyTier::logsAndTemp: return {0.88f, 0.72f, 0.24f, 1};
    case CleanupSafetyTier::aiAndReview: return {0.66f, 0.42f, 0.90f, 1};
    case CleanupSafetyTier::userData: return {0.30f, 0.56f, 0.86f, 1};
    case CleanupSafetyTier::sacredProtected: return {0.92f, 0.48f, 0.16f, 1};
    case CleanupSafetyTier::systemProtected: return {0.76f, 0.26f, 0.30f, 1};
    }
    return unknownNodeColor;
}

std::vector<ColorMapper::ScaleEntry> ColorMapper::scale() const {
    std::vector<ScaleEntry> out;
    switch (mode_) {
    case ColorSchemeMode::fileKind: break;
    case ColorSchemeMode::growthDelta:
        // The middle entries sample a thousandth of the maximum, but at least 1, since 0 would
        // show the unchanged colour. Negating the maximum cannot overflow because it is at least
        // 1.
        out = {{"Grew the most", growthColor(maxDeltaMagnitude_)},
               {"Grew", growthColor(std::max<std::int64_t>(1, maxDeltaMagnitude_ / 1000))},
               {"Unchanged", growthColor(0)},
               {"Shrank", growthColor(-std::max<std::int64_t>(1, maxDeltaMagnitude_ / 1000))},
               {"Shrank the most", growthColor(-maxDeltaMagnitude_)}};
        break;
    case ColorSchemeMode::ageStaleness:
        for (const AgeBand& band : ageBands) out.push_back({band.label, band.color});
        out.push_back({"Older than a year", olderThanAYear});
        break;
    case ColorSchemeMode::storageEfficiency:
        // Listed in the order in which efficiencyColor tests for them.
        out = {{"Dataless (in the cloud)", datalessColor}, {"Purgeable", purgeableColor},
               {"Clone or hard link (shared blocks)", sharedBlocksColor}, {"Sparse", sparseColor},
               {"Compressed", compressedColor}, {"Wasted slack", wastefulColor}, {"Ordinary", plainEfficiencyColor}};
        break;
    case ColorSchemeMode::cleanupSafety:
        for (const CleanupSafetyTier tier : allCleanupSafetyTiers) out.push_back({std::string(label(tier)), safetyColor(tier)});
        // Explains the grey that color() paints when safetyTier returns nothing.
        out.push_back({"Not judged", unknownNodeColor});
        break;
    }
    return out;
}

} // namespace duvi

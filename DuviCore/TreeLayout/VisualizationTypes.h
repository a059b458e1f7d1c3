#pragma once
// The value types through which the chart layouts and the colouring meet their
// callers: chart type, tiling, colour scheme, the rectangle every layout works
// in, the three output records and the treemap options.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ScanEngine/FileNode.h"
#include "ScanEngine/KindRegistry.h"
#include "ScanEngine/SizeMetric.h"

namespace duvi {

enum class VisualizationMode { cushionTreemap, framedTreemap, sunburst, icicle };
enum class TreemapTilingStyle { squarified, orderedStrip };
enum class ColorSchemeMode { fileKind, growthDelta, ageStaleness, storageEfficiency, cleanupSafety };

inline constexpr std::array<VisualizationMode, 4> allVisualizationModes{
    VisualizationMode::cushionTreemap, VisualizationMode::framedTreemap, VisualizationMode::sunburst, VisualizationMode::icicle};
inline constexpr std::array<TreemapTilingStyle, 2> allTreemapTilingStyles{TreemapTilingStyle::squarified,
                                                                          TreemapTilingStyle::orderedStrip};
inline constexpr std::array<ColorSchemeMode, 5> allColorSchemeModes{
    ColorSchemeMode::fileKind, ColorSchemeMode::growthDelta, ColorSchemeMode::ageStaleness,
    ColorSchemeMode::storageEfficiency, ColorSchemeMode::cleanupSafety};

/// The display title, which is also the stored form and the identity.
std::string_view rawValue(VisualizationMode mode);
std::string_view rawValue(TreemapTilingStyle style);
std::string_view rawValue(ColorSchemeMode mode);
/// The symbol image shown beside the chart title.
std::string_view systemImage(VisualizationMode mode);

/// Exact, case-sensitive matches of the whole raw value.
std::optional<VisualizationMode> visualizationModeFromRawValue(std::string_view text);
std::optional<TreemapTilingStyle> treemapTilingStyleFromRawValue(std::string_view text);
std::optional<ColorSchemeMode> colorSchemeModeFromRawValue(std::string_view text);

/// A rectangle in the caller's coordinate space; no axis direction is assumed.
struct RectF {
    float x = 0, y = 0, width = 0, height = 0;

    float maxX() const { return x + width; }
    float maxY() const { return y + height; }
    /// A negative or NaN extent counts as 0.
    float area() const {
        const float w = width > 0 ? width : 0;
        const float h = height > 0 ? height : 0;
        return w * h;
    }
    /// All four edges count as inside.
    bool contains(float px, float py) const { return x <= px && px <= x + width && y <= py && py <= y + height; }
    bool operator==(const RectF&) const = default;
};

/// Cushion coefficients: linear x, quadratic x, linear y, quadratic y.
using CushionSurface = std::array<float, 4>;

/// Node id of the volume's free-space tile.
inline constexpr NodeID freeSpaceTileID = 0xFFFFFFFD;
/// Node id of the volume's purgeable / other-space tile.
inline constexpr NodeID otherSpaceTileID = 0xFFFFFFFE;

/// The words shown for a virtual tile (the free space, the other space, a fold
/// of small items), or none for the cell of a node. Read like an optional
/// string; the words live in an allocation of their own, as a treemap holds
/// tens of thousands of cells and only a handful are virtual: an optional
/// string kept in every cell would make each half as large again.
class VirtualTileLabel {
public:
    VirtualTileLabel() = default;
    VirtualTileLabel(std::nullopt_t) {}
    VirtualTileLabel(std::string text) : text_(std::make_unique<const std::string>(std::move(text))) {}
    VirtualTileLabel(const char* text) : VirtualTileLabel(std::string(text)) {}
    VirtualTileLabel(const std::optional<std::string>& text) {
        if (text) text_ = std::make_unique<const std::string>(*text);
    }
    VirtualTileLabel(const VirtualTileLabel& other) {
        if (other.text_) text_ = std::make_unique<const std::string>(*other.text_);
    }
    VirtualTileLabel(VirtualTileLabel&&) noexcept = default;
    VirtualTileLabel& operator=(const VirtualTileLabel& other) {
        if (this != &other) *this = VirtualTileLabel(other);
        return *this;
    }
    VirtualTileLabel& operator=(VirtualTileLabel&&) noexcept = default;

    bool has_value() const { return text_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    /// The words; only when there are some.
    const std::string& operator*() const { return *text_; }
    const std::string* operator->() const { return text_.get(); }

    friend bool operator==(const VirtualTileLabel& a, const VirtualTileLabel& b) {
        return a.text_ && b.text_ ? *a.text_ == *b.text_ : a.text_ == b.text_;
    }
    friend bool operator==(const VirtualTileLabel& a, const std::string& text) { return a.text_ && *a.text_ == text; }
    friend bool operator==(const VirtualTileLabel& a, const char* text) { return a.text_ && *a.text_ == text; }

private:
    std::unique_ptr<const std::string> text_;
};

struct TreemapCell {
    NodeID nodeID = 0;
    RectF rect;
    CushionSurface surface{0, 0, 0, 0};
    RGBAColor color;
    std::uint16_t depth = 0;
    bool isDirectoryFrame = false;
    VirtualTileLabel virtualLabel;
    std::int64_t virtualBytes = 0;
    bool operator==(const TreemapCell&) const = default;
};

struct SunburstArc {
    std::uint64_t id = 0;
    NodeID nodeID = 0;
    int depth = 0;
    double startAngle = 0, endAngle = 0;
    double innerRadiusRatio = 0, outerRadiusRatio = 0;
    RGBAColor color;
    bool isOtherGroup = false;
    std::string label;
    std::int64_t sizeBytes = 0;
    bool operator==(const SunburstArc&) const = default;
};

struct IcicleBar {
    std::uint64_t id = 0;
    /// The node; for an Other bar, the parent whose small children it gathers.
    NodeID nodeID = 0;
    int depth = 0;
    RectF rect;
    RGBAColor color;
    std::string label;
    std::int64_t sizeBytes = 0;
    bool isOtherGroup = false;
    bool operator==(const IcicleBar&) const = default;
};

struct TreemapLayoutOptions {
    SizeMetric metric = SizeMetric::physical;
    bool showPackageContents = false;
    /// Directories get a header band and an inset.
    bool framedMode = false;
    TreemapTilingStyle tilingStyle = TreemapTilingStyle::squarified;
    /// Ridge height at depth 0.
    float initialCushionHeight = 0.5f;
    /// Factor applied to the ridge height per level.
    float cushionScaleFactor = 0.75f;
    /// A child smaller than this is drawn as one cell without looking inside;
    /// a node below twice this area is not subdivided.
    float minCellAreaPx = 2.0f;
    /// Depth at which nodes are no longer subdivided (the layout root is 0).
    int maxDepth = 18;
    /// A free-space tile at the tree root when above 0.
    std::int64_t virtualFreeSpaceBytes = 0;
    /// A purgeable / other-space tile at the tree root when above 0.
    std::int64_t virtualOtherSpaceBytes = 0;
    /// Subtrees that may make at least this many cells are laid out on other
    /// threads while the rest goes on; the cells come out in the same order.
    /// 0 lays everything out on the calling thread.
    std::uint32_t separateSubtreeCells = 2048;
    bool operator==(const TreemapLayoutOptions&) const = default;
};

} // namespace duvi

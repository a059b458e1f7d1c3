/*
 * Turns chart types, tilings and colour schemes into fixed strings and back. Each title comes from
 * a switch, and the reverse functions hand the matching array of enumerators to one shared lookup,
 * which yields an enumerator or nothing. The titles are also the stored form, so rewording one
 * here keeps text stored earlier from matching. The returned views point at string literals and so
 * never dangle.
 */
#include "TreeLayout/VisualizationTypes.h"

#include "TreeLayout/RawValueLookup.h"

namespace duvi {

std::string_view rawValue(VisualizationMode mode) {
    switch (mode) {
    case VisualizationMode::cushionTreemap: return "Cushion Treemap";
    case VisualizationMode::framedTreemap: return "Framed Treemap";
    case VisualizationMode::sunburst: return "Sunburst";
    case VisualizationMode::icicle: return "Icicle";
    }
    // Reached only by a value that is none of the enumerators, such as a cast integer.
    return "Cushion Treemap";
}

std::string_view systemImage(VisualizationMode mode) {
    switch (mode) {
    case VisualizationMode::cushionTreemap: return "square.grid.3x3.fill";
    case VisualizationMode::framedTreemap: return "rectangle.3.group";
    case VisualizationMode::sunburst: return "circle.dashed.inset.filled";
    case VisualizationMode::icicle: return "chart.bar.doc.horizontal";
    }
    return "square.grid.3x3.fill";
}

std::string_view rawValue(TreemapTilingStyle style) {
    switch (style) {
    case TreemapTilingStyle::squarified: return "Squarified";
    case TreemapTilingStyle::orderedStrip: return "Ordered Strip";
    }
    return "Squarified";
}

std::string_view rawValue(ColorSchemeMode mode) {
    switch (mode) {
    case ColorSchemeMode::fileKind: return "File Kind";
    // The two escaped bytes are the UTF-8 form of the Greek capital delta; text must hold the same
    // bytes to match.
    case ColorSchemeMode::growthDelta: return "Growth Delta (\xCE\x94)";
    case ColorSchemeMode::ageStaleness: return "Age / Staleness";
    case ColorSchemeMode::storageEfficiency: return "APFS / Efficiency";
    case ColorSchemeMode::cleanupSafety: return "Cleanup Safety";
    }
    return "File Kind";
}

std::optional<VisualizationMode> visualizationModeFromRawValue(std::string_view text) {
    return enumFromRawValue(allVisualizationModes, text);
}
std::optional<TreemapTilingStyle> treemapTilingStyleFromRawValue(std::string_view text) {
    return enumFromRawValue(allTreemapTilingStyles, text);
}
std::optional<ColorSchemeMode> colorSchemeModeFromRawValue(std::string_view text) {
    return enumFromRawValue(allColorSchemeModes, text);
}

} // namespace duvi

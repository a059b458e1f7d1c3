/*
 * Serves the legend from copies of the workspace model's values. The constructor and `resetRows`
 * take the statistics and both marks together, while `refreshMarks` takes the marks alone. Clicks
 * travel the other way: `toggleRow` and `showAll` change nothing here but write the highlight to
 * the workspace model, and the rows follow when its change signal arrives at `refreshMarks`.
 */
#include "ExplorerPane/KindsLegendModel.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

#include "ExplorerPane/ExplorerCells.h"
#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"

namespace orvanta {

using namespace duvi;

QString inspectorTabTitle(InspectorTab tab) {
    return tab == InspectorTab::kinds ? QStringLiteral("Kinds") : QStringLiteral("Inspector");
}

std::optional<InspectorTab> inspectorTabFromTitle(const QString& title) {
    for (const InspectorTab tab : allInspectorTabs) {
        if (inspectorTabTitle(tab) == title) return tab;
    }
    return std::nullopt;
}

namespace {

// Clamping before scaling keeps the result in 0...255, so a channel shifted into the packed colour
// cannot spill into its neighbour. 0.5 becomes 127.5 and rounds to 128.
unsigned channel(float component) {
    return static_cast<unsigned>(std::lround(std::clamp(component, 0.0f, 1.0f) * 255.0f));
}

} // namespace

KindsLegendModel::KindsLegendModel(WorkspaceViewModel& vm, QObject* parent) : QAbstractListModel(parent), vm_(vm) {
    stats_ = vm_.kindStats();
    highlighted_ = vm_.highlightedKindID();
    selectedKind_ = computeSelectedKind();
    connect(&vm_, &WorkspaceViewModel::kindStatsChanged, this, &KindsLegendModel::resetRows);
    connect(&vm_, &WorkspaceViewModel::highlightedKindIDChanged, this, &KindsLegendModel::refreshMarks);
    connect(&vm_, &WorkspaceViewModel::selectedNodeIDChanged, this, &KindsLegendModel::refreshMarks);
    // A new tree, or a renamed node, may give the selection another kind.
    connect(&vm_, &WorkspaceViewModel::arenaChanged, this, &KindsLegendModel::refreshMarks);
    connect(&vm_, &WorkspaceViewModel::arenaRevisionChanged, this, &KindsLegendModel::refreshMarks);
}

int KindsLegendModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(stats_.size());
}

QVariant KindsLegendModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const KindStat& stat = stats_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return displayName(stat.displayName);
    case kindIDRole: return static_cast<uint>(stat.kindID);
    // Red 1.0, green 0.5 and blue 0.0 pack to 0xFF8000.
    case kindSwatchRGBRole:
        // The alpha component is not used: every swatch is opaque.
        return (channel(stat.color.red) << 16) | (channel(stat.color.green) << 8) | channel(stat.color.blue);
    case kindFileCountTextRole: return fileCountText(stat.fileCount);
    case kindSizeTextRole: return treeText(ByteFormat::string(stat.totalSize));
    case kindPercentTextRole: return percentText(stat.percentage);
    // An empty optional equals no kind id, so without a highlight no row is marked, not even one
    // of kind 0.
    case kindHighlightedRole: return highlighted_ == stat.kindID;
    case kindSelectedRole: return selectedKind_ == stat.kindID;
    default: return {};
    }
}

QString KindsLegendModel::headerText() const {
    return countText(static_cast<qint64>(stats_.size()), QStringLiteral("File Kind"), QStringLiteral("File Kinds"));
}

QString KindsLegendModel::fileCountText(std::int64_t count) {
    return countText(count, QStringLiteral("file"), QStringLiteral("files"));
}

// The value is already in percent and is not scaled: 12.34 gives "12.3%" in a locale with a
// decimal point.
QString KindsLegendModel::percentText(double percentage) {
    return QLocale().toString(percentage, 'f', 1) + QLatin1Char('%');
}

void KindsLegendModel::toggleRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    // The id is copied, not referenced, because the write below may come back through the signals
    // and replace `stats_`.
    const std::uint16_t kind = stats_[static_cast<std::size_t>(row)].kindID;
    // The model's writer recomputes the kind containers, then the filtered view.
    vm_.setHighlightedKindID(vm_.highlightedKindID() == kind ? std::nullopt : OptionalKindID(kind));
}

void KindsLegendModel::showAll() { vm_.setHighlightedKindID(std::nullopt); }

// All three copies change between begin and end, so a view never sees new rows with old marks.
void KindsLegendModel::resetRows() {
    beginResetModel();
    stats_ = vm_.kindStats();
    highlighted_ = vm_.highlightedKindID();
    selectedKind_ = computeSelectedKind();
    endResetModel();
    emit headerChanged();
}

void KindsLegendModel::refreshMarks() {
    const auto highlighted = vm_.highlightedKindID();
    const auto selected = computeSelectedKind();
    const bool highlightChanged = highlighted != highlighted_;
    if (!highlightChanged && selected == selectedKind_) return;
    highlighted_ = highlighted;
    selectedKind_ = selected;
    // The old and the new marked row can be anywhere, so the whole range is announced. An empty
    // list has no valid index to announce, yet the header is still told of a changed highlight.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {kindHighlightedRole, kindSelectedRole});
    if (highlightChanged) emit headerChanged();
}

// The selection may name a node the present tree lacks, so `contains` has to come before `node`.
std::optional<std::uint16_t> KindsLegendModel::computeSelectedKind() const {
    const ArenaPointer& tree = vm_.arena();
    const OptionalNodeID selected = vm_.selectedNodeID();
    if (!tree || !selected || !tree->contains(*selected)) return std::nullopt;
    return tree->node(*selected).kindID;
}

} // namespace orvanta

#pragma once
// The right inspector's two tabs, and its kinds legend as a list model: one
// row per entry of the workspace model's `kindStats`, in the published order,
// with the texts a row shows and two marks, the highlighted kind and the kind
// of the selected node. A click on a row highlights its kind across the charts
// and lists, or clears the highlight when it is already that kind.
//
// The rows follow the workspace model's own signals for the statistics, the
// highlight, the selection and the tree, not its every change: the statistics
// reset the rows, the marks only repaint them. Qt Core only; GUI thread only.
#include <QAbstractListModel>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

#include "Shell/WorkspaceViewModel.h"

namespace orvanta {

/// The inspector's tabs, in order; a tab's title is also its identifier.
enum class InspectorTab { kinds, details };
inline constexpr std::array<InspectorTab, 2> allInspectorTabs{InspectorTab::kinds, InspectorTab::details};
/// "Kinds" or "Inspector".
QString inspectorTabTitle(InspectorTab tab);
/// The tab of exactly that title; none for any other text.
std::optional<InspectorTab> inspectorTabFromTitle(const QString& title);

/// Data roles of a legend row beyond Qt's display role (the kind's name).
enum KindsLegendRole {
    /// uint: the kind id.
    kindIDRole = Qt::UserRole + 1,
    /// uint: the swatch colour as 0xRRGGBB, always drawn fully opaque.
    kindSwatchRGBRole,
    /// QString: the file count with the locale's grouping and " files" (" file" for one).
    kindFileCountTextRole,
    /// QString: the kind's total size in bytes text.
    kindSizeTextRole,
    /// QString: the share with one decimal and "%".
    kindPercentTextRole,
    /// bool: the row is the highlighted kind.
    kindHighlightedRole,
    /// bool: the row is the selected node's kind.
    kindSelectedRole,
};

class KindsLegendModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit KindsLegendModel(WorkspaceViewModel& vm, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    /// "N File Kinds", the count with the locale's grouping.
    QString headerText() const;
    /// "Show All" is offered while a kind is highlighted (also one not listed).
    bool showsShowAll() const { return vm_.highlightedKindID().has_value(); }
    /// The kind of the selected node, when the selection names a node of the tree.
    std::optional<std::uint16_t> selectedKind() const { return selectedKind_; }

    /// A click on a row: its kind becomes the highlight, or the highlight is
    /// cleared when it already is that kind.
    void toggleRow(int row);
    /// "Show All": clears the highlight.
    void showAll();

    static QString fileCountText(std::int64_t count);
    static QString percentText(double percentage);

signals:
    /// The header's count or the "Show All" offer may have changed.
    void headerChanged();

private:
    void resetRows();
    void refreshMarks();
    std::optional<std::uint16_t> computeSelectedKind() const;

    WorkspaceViewModel& vm_;
    KindStatList stats_;
    std::optional<std::uint16_t> highlighted_;
    std::optional<std::uint16_t> selectedKind_;
};

} // namespace orvanta

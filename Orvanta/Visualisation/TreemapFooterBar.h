#pragma once
// The one-line bar under the analyzer's charts. It names what the pointer
// is over, or what is selected: a hovered virtual tile with its size, else
// the hovered node (or, with none hovered, the selected node) with its full
// path, reclaimable and physical size and growth delta, else a usage hint.
// Where the chart is too narrow for the hint on one line the bar is two
// lines high, whatever it shows, so hovering never resizes the chart.
// It listens to the hover state's own signals, so pointer movement over a
// chart updates this bar and nothing else of the window.
#include <QWidget>

#include "Visualisation/ElidedLabel.h"

class QLabel;

namespace orvanta {
class HoverState;
class WorkspaceViewModel;
} // namespace orvanta

namespace orvanta::ui {

class TreemapFooterBar final : public QWidget {
    Q_OBJECT

public:
    TreemapFooterBar(WorkspaceViewModel& vm, HoverState& hoverState, QWidget* parent = nullptr);

    static constexpr const char* hintText =
        "Hover or click any block to inspect path, APFS reclaimable size, and growth delta. Double-click to zoom in.";

    /// Reads the hover state and the model again.
    void refresh();

    // The pieces, for the window's pictures and for tests; only those of
    // the case shown are visible.
    QLabel* symbol() const { return symbol_; }
    QLabel* virtualLabel() const { return virtualLabel_; }
    QLabel* virtualBytes() const { return virtualBytes_; }
    ElidedLabel* path() const { return path_; }
    QLabel* reclaim() const { return reclaim_; }
    QLabel* physical() const { return physical_; }
    QLabel* delta() const { return delta_; }
    ElidedLabel* hint() const { return hint_; }

private:
    enum class Case { virtualTile, node, hint };
    void showCase(Case shown);
    /// One line high, for each of the bar's fonts.
    void fixHeight();

    WorkspaceViewModel& vm_;
    HoverState& hoverState_;
    QLabel* symbol_;
    QLabel* virtualLabel_;
    QLabel* virtualBytes_;
    ElidedLabel* path_;
    QLabel* reclaim_;
    QLabel* physical_;
    QLabel* delta_;
    ElidedLabel* hint_;
};

} // namespace orvanta::ui

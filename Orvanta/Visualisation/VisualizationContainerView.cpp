/*
 * Builds the panel around the chart: a header with pickers and buttons, the chart for the current
 * mode, and a footer. State lives in the view model and the controls only mirror it: a click calls
 * a setter there, the model's change signals lead to refresh(), and refresh() sets every control
 * from the model again. refresh() ends in showChartForMode(), which keeps the present chart or
 * replaces it, so at most one chart exists at a time. The constructor must create all controls
 * before its first refresh().
 */
#include "Visualisation/VisualizationContainerView.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/Divider.h"
#include "Visualisation/IcicleCanvasView.h"
#include "Visualisation/MetalTreemapView.h"
#include "Visualisation/SunburstCanvasView.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/TreemapFooterBar.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::VisualizationMode;

namespace {

/// The segment titles: short words, not the modes' display titles.
QString segmentTitle(VisualizationMode mode) {
    // There is no default case, so compilers can warn when a new mode lacks a title. A value
    // outside the enum gives an empty string.
    switch (mode) {
    case VisualizationMode::cushionTreemap: return QStringLiteral("Cushion");
    case VisualizationMode::framedTreemap: return QStringLiteral("Framed");
    case VisualizationMode::sunburst: return QStringLiteral("Sunburst");
    case VisualizationMode::icicle: return QStringLiteral("Icicle");
    }
    return {};
}

bool isTreemapMode(VisualizationMode mode) {
    return mode == VisualizationMode::cushionTreemap || mode == VisualizationMode::framedTreemap;
}

// The length is passed along because a string_view need not end in a null character.
QString text(std::string_view raw) { return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())); }

// The tool tip doubles as the accessible name, since the button shows a symbol and no text. The
// parent owns the button.
QToolButton* zoomButton(QWidget* parent, const QString& symbolName, const char* toolTip) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(QString::fromUtf8(toolTip));
    button->setAccessibleName(QString::fromUtf8(toolTip));
    setSymbol(button, symbolName, Tint::text, 14);
    return button;
}

} // namespace

VisualizationContainerView::VisualizationContainerView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    // The header, on the bar material: the window's own colour.
    header_ = new QWidget(this);
    header_->setAutoFillBackground(true);
    header_->setBackgroundRole(QPalette::Window);
    auto* rows = new QVBoxLayout(header_);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(5);

    // Row 1: the mode picker, then the zoom buttons at the trailing edge.
    auto* row1 = new QHBoxLayout();
    row1->setSpacing(6);
    auto* segments = new QWidget(header_);
    segments->setAccessibleName(QStringLiteral("View"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    modeGroup_ = new QButtonGroup(this);
    modeGroup_->setExclusive(true);
    for (const VisualizationMode mode : duvi::allVisualizationModes) {
        auto* button = new QToolButton(segments);
        button->setText(segmentTitle(mode));
        button->setCheckable(true);
        button->setFont(sizedFont(11));
        segmentRow->addWidget(button);
        // The enum value serves as the button's id, so the click handler and modeButton() convert
        // between the two without a table.
        modeGroup_->addButton(button, static_cast<int>(mode));
    }
    // idClicked reports clicks, not setChecked(), so refresh() can check a button without calling
    // back into the model.
    connect(modeGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { vm_.setVisualizationMode(static_cast<VisualizationMode>(id)); });
    row1->addWidget(segments);
    row1->addSpacing(4);
    row1->addStretch(1);
    auto* zoomRow = new QHBoxLayout();
    zoomRow->setSpacing(3);
    zoomIn_ = zoomButton(header_, QStringLiteral("plus.magnifyingglass"), zoomInToolTip);
    zoomOut_ = zoomButton(header_, QStringLiteral("minus.magnifyingglass"), zoomOutToolTip);
    connect(zoomIn_, &QToolButton::clicked, this, [this] {
        // The selection is read at the moment of the click, so the button holds no node id that
        // could go stale.
        if (const auto selected = vm_.selectedNodeID()) vm_.zoomIn(*selected);
    });
    connect(zoomOut_, &QToolButton::clicked, this, [this] { vm_.zoomOut(); });
    zoomRow->addWidget(zoomIn_);
    zoomRow->addWidget(zoomOut_);
    row1->addLayout(zoomRow);
    rows->addLayout(row1);

    // Row 2: tiling (treemaps only) and colour pickers, then the kind chip.
    auto* row2 = new QHBoxLayout();
    row2->setSpacing(6);
    tilingPicker_ = new QComboBox(header_);
    tilingPicker_->setAccessibleName(QStringLiteral("Tiling"));
    tilingPicker_->setFont(sizedFont(11));
    tilingPicker_->setFixedWidth(tilingPickerWidth);
    for (const duvi::TreemapTilingStyle style : duvi::allTreemapTilingStyles) {
        // The enum value travels as item data. The handler below and refresh() go by that value,
        // so the order of the entries is free to change.
        tilingPicker_->addItem(text(duvi::rawValue(style)), static_cast<int>(style));
    }
    // activated is emitted for a user's choice, not when refresh() sets the index.
    connect(tilingPicker_, &QComboBox::activated, this, [this](int index) {
        vm_.setTreemapTilingStyle(static_cast<duvi::TreemapTilingStyle>(tilingPicker_->itemData(index).toInt()));
    });
    colorPicker_ = new QComboBox(header_);
    colorPicker_->setAccessibleName(QStringLiteral("Color"));
    colorPicker_->setFont(sizedFont(11));
    colorPicker_->setMaximumWidth(colorPickerMaximumWidth);
    // The width hint follows the minimum length set below instead of the longest entry, so long
    // titles do not force the header wide.
    colorPicker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    colorPicker_->setMinimumContentsLength(8);
    for (const duvi::ColorSchemeMode mode : duvi::allColorSchemeModes) {
        colorPicker_->addItem(QStringLiteral("Color: ") + text(duvi::rawValue(mode)), static_cast<int>(mode));
    }
    connect(colorPicker_, &QComboBox::activated, this, [this](int index) {
        vm_.setColorSchemeMode(static_cast<duvi::ColorSchemeMode>(colorPicker_->itemData(index).toInt()));
    });
    clearKind_ = new QPushButton(QStringLiteral("Clear Kind"), header_);
    clearKind_->setFont(sizedFont(11));
    clearKind_->setAutoDefault(false);
    setSymbol(clearKind_, QStringLiteral("xmark.circle.fill"), Tint::text, 12);
    // The highlight's change handler recomputes the kind containers, then
    // the filtered view, in that order.
    connect(clearKind_, &QPushButton::clicked, this, [this] { vm_.setHighlightedKindID(std::nullopt); });
    row2->addWidget(tilingPicker_);
    row2->addWidget(colorPicker_, 1);
    row2->addSpacing(4);
    row2->addStretch(0);
    row2->addWidget(clearKind_);
    rows->addLayout(row2);

    column_->addWidget(header_);
    // Header and divider take indices 0 and 1 of the column. showChartForMode() inserts at 2, so a
    // widget added above this point means changing that number too.
    column_->addWidget(divider(this));
    // The chart goes here (index 2).
    column_->addWidget(divider(this));
    footer_ = new TreemapFooterBar(vm_, vm_.hoverState(), this);
    column_->addWidget(footer_);

    // Every signal leads to the same full refresh, so the order in which several changes arrive
    // does not matter: the last one leaves the controls matching the model.
    connect(&vm_, &WorkspaceViewModel::visualizationModeChanged, this, &VisualizationContainerView::refresh);
    connect(&vm_, &WorkspaceViewModel::treemapTilingStyleChanged, this, &VisualizationContainerView::refresh);
    connect(&vm_, &WorkspaceViewModel::colorSchemeModeChanged, this, &VisualizationContainerView::refresh);
    connect(&vm_, &WorkspaceViewModel::selectedNodeIDChanged, this, &VisualizationContainerView::refresh);
    connect(&vm_, &WorkspaceViewModel::zoomedRootNodeIDChanged, this, &VisualizationContainerView::refresh);
    connect(&vm_, &WorkspaceViewModel::arenaChanged, this, &VisualizationContainerView::refresh);
    connect(&vm_, &WorkspaceViewModel::highlightedKindIDChanged, this, &VisualizationContainerView::refresh);
    // Sets the initial state and creates the first chart. It uses every control and the column, so
    // it has to stay last.
    refresh();
}

// Gives null for a mode without a button, which refresh() checks for.
QAbstractButton* VisualizationContainerView::modeButton(VisualizationMode mode) const {
    return modeGroup_->button(static_cast<int>(mode));
}

void VisualizationContainerView::refresh() {
    const VisualizationMode mode = vm_.visualizationMode();
    // The group is exclusive, so checking this button unchecks the previous one.
    if (QAbstractButton* button = modeButton(mode); button && !button->isChecked()) button->setChecked(true);

    // Zoom in needs a selection (a hovered block is not one); zoom out a tree below its root.
    zoomIn_->setEnabled(vm_.selectedNodeID().has_value());
    // Without a tree there is nothing to zoom out of, whatever root id the model holds.
    zoomOut_->setEnabled(vm_.arena() && vm_.zoomedRootNodeID() != duvi::FileTreeArena::rootID);

    tilingPicker_->setVisible(isTreemapMode(mode));
    {
        // The blockers last to the end of this scope and keep the pickers' signals from reaching
        // anyone while the index is set from the model. A value that no entry carries gives index
        // -1, which shows no choice.
        const QSignalBlocker blockTiling(tilingPicker_);
        tilingPicker_->setCurrentIndex(tilingPicker_->findData(static_cast<int>(vm_.treemapTilingStyle())));
        const QSignalBlocker blockColor(colorPicker_);
        colorPicker_->setCurrentIndex(colorPicker_->findData(static_cast<int>(vm_.colorSchemeMode())));
    }
    clearKind_->setVisible(vm_.highlightedKindID().has_value());
    // Runs on every refresh, including a mere change of selection, so it has to return early when
    // the chart already fits.
    showChartForMode();
}

// Keeps the chart if it can show the current mode, else deletes it and builds another. Cushion to
// Framed keeps the widget; Sunburst to Icicle or to a treemap replaces it, and any state held in
// the old widget goes with it.
void VisualizationContainerView::showChartForMode() {
    const VisualizationMode mode = vm_.visualizationMode();
    const bool wantTreemap = isTreemapMode(mode);
    if (chart_) {
        // Both treemap modes share the one treemap, which reads the mode itself.
        if (wantTreemap && chartIsTreemap_) return;
        // The property records the mode the chart was built for. It decides only between the other
        // charts: a reused treemap keeps the value it was created with.
        if (!wantTreemap && !chartIsTreemap_ && chart_->property("chartMode").toInt() == static_cast<int>(mode)) return;
        // The chart that is left goes now: nothing hidden keeps laying out.
        delete chart_;
        // Deleting the widget also takes it out of the column, so the second divider moves back to
        // index 2 and the next insertion lands between the dividers again.
        chart_ = nullptr;
    }
    if (wantTreemap) {
        chart_ = new MetalTreemapView(vm_, this);
    } else if (mode == VisualizationMode::sunburst) {
        chart_ = new SunburstCanvasView(vm_, this);
    } else {
        chart_ = new IcicleCanvasView(vm_, this);
    }
    // Must be updated together with chart_, as the next call relies on it to tell what kind of
    // chart is present.
    chartIsTreemap_ = wantTreemap;
    chart_->setProperty("chartMode", static_cast<int>(mode));
    chart_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The only item of the column with a stretch factor, so the chart takes the spare height while
    // header and footer keep theirs.
    column_->insertWidget(2, chart_, 1);
}

} // namespace orvanta::ui

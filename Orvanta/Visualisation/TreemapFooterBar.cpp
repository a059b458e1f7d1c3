#include "Visualisation/TreemapFooterBar.h"

#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>

#include "Platform/ByteFormat.h"
#include "Shell/DisplayName.h"
#include "Shell/HoverState.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::NodeID;

namespace {

/// Draws the symbol only when it changes: the bar updates on every pointer move.
void showSymbol(QLabel* label, const QString& name) {
    if (label->property("symbolName").toString() != name) setSymbol(label, name, Tint::secondary, 14);
}

QLabel* footerLabel(QWidget* parent, double size, bool monospaced, QFont::Weight weight, bool secondary) {
    QLabel* label = plainLabel({}, parent);
    label->setFont(sizedFont(size, monospaced, weight));
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

TreemapFooterBar::TreemapFooterBar(WorkspaceViewModel& vm, HoverState& hoverState, QWidget* parent)
    : QWidget(parent), vm_(vm), hoverState_(hoverState) {
    // The bar material: the window's own colour.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(10);
    symbol_ = new QLabel(this);
    virtualLabel_ = footerLabel(this, 11, true, QFont::Medium, false);
    path_ = new ElidedLabel(this);
    path_->setFont(sizedFont(11, true));
    // The hint keeps to one line: where the chart is too narrow for it, it
    // ends with "…" and the whole of it is the tooltip.
    hint_ = new ElidedLabel(this);
    hint_->setFont(sizedFont(11));
    hint_->setForegroundRole(QPalette::PlaceholderText);
    hint_->setElideMode(Qt::ElideRight);
    hint_->setText(QString::fromLatin1(hintText));
    virtualBytes_ = footerLabel(this, 11, true, QFont::DemiBold, false);
    reclaim_ = footerLabel(this, 11, true, QFont::DemiBold, false);
    physical_ = footerLabel(this, 11, true, QFont::Normal, true);
    delta_ = footerLabel(this, 11, true, QFont::DemiBold, false);
    row->addWidget(symbol_);
    row->addWidget(virtualLabel_);
    row->addWidget(path_, 1);
    row->addWidget(hint_, 1);
    row->addStretch(0);
    row->addWidget(virtualBytes_);
    row->addWidget(reclaim_);
    row->addWidget(physical_);
    row->addWidget(delta_);
    fixHeight();

    // Pointer movement: the hover state's own signal, not the model's.
    connect(&hoverState_, &HoverState::changed, this, &TreemapFooterBar::refresh);
    connect(&vm_, &WorkspaceViewModel::selectedNodeIDChanged, this, &TreemapFooterBar::refresh);
    connect(&vm_, &WorkspaceViewModel::arenaChanged, this, &TreemapFooterBar::refresh);
    connect(&vm_, &WorkspaceViewModel::arenaRevisionChanged, this, &TreemapFooterBar::refresh);
    refresh();
}

void TreemapFooterBar::fixHeight() {
    // One line of the tallest of its fonts, whatever is shown or however wide
    // the bar is: the chart above keeps its size while the pointer moves, and
    // no text is ever cut off at the bottom.
    const QMargins margins = layout()->contentsMargins();
    int line = symbol_->sizeHint().height();
    for (const QFont& font : {sizedFont(11), sizedFont(11, true), sizedFont(11, true, QFont::DemiBold)})
        line = std::max(line, QFontMetrics(font).height());
    hint_->setFixedHeight(line);
    path_->setFixedHeight(line);
    setFixedHeight(line + margins.top() + margins.bottom());
}

void TreemapFooterBar::showCase(Case shown) {
    const bool tile = shown == Case::virtualTile;
    const bool node = shown == Case::node;
    symbol_->setVisible(tile || node);
    virtualLabel_->setVisible(tile);
    virtualBytes_->setVisible(tile);
    path_->setVisible(node);
    reclaim_->setVisible(node);
    physical_->setVisible(node);
    hint_->setVisible(shown == Case::hint);
    if (!node) delta_->setVisible(false);
    // The stretch after the virtual tile's label keeps its bytes at the trailing edge.
    static_cast<QHBoxLayout*>(layout())->setStretchFactor(virtualLabel_, tile ? 1 : 0);
}

void TreemapFooterBar::refresh() {
    if (const auto& tile = hoverState_.hoveredVirtual()) {
        showSymbol(symbol_, QStringLiteral("internaldrive"));
        virtualLabel_->setText(displayName(tile->label));
        virtualBytes_->setText(byteText(tile->bytes));
        showCase(Case::virtualTile);
        return;
    }
    const std::shared_ptr<duvi::FileTreeArena>& tree = vm_.arena();
    const std::optional<NodeID> nodeID = hoverState_.hoveredNodeID() ? hoverState_.hoveredNodeID() : vm_.selectedNodeID();
    // An id the tree does not hold (or holds removed) shows the hint; the
    // selection does not stand in for a hovered node that is gone.
    if (!tree || !nodeID || !tree->contains(*nodeID) || tree->node(*nodeID).isRemoved) {
        showCase(Case::hint);
        return;
    }
    const duvi::FileNode& node = tree->node(*nodeID);
    showSymbol(symbol_, node.isDirectory() ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"));
    path_->setText(displayName(tree->fullPath(*nodeID)));
    // Always the node's own reclaimable and physical sizes, whatever the charts measure.
    reclaim_->setText(QStringLiteral("Reclaim: ") + byteText(node.reclaimableSize));
    physical_->setText(QStringLiteral("Phys: ") + byteText(node.physicalSize));
    showCase(Case::node);
    if (node.deltaBytes != 0) {
        delta_->setText(qText(duvi::ByteFormat::signedDelta(node.deltaBytes)));
        QPalette palette = delta_->palette();
        // Growth in red, shrinking in green.
        palette.setColor(QPalette::WindowText, tintColor(node.deltaBytes > 0 ? Tint::danger : Tint::positive, palette));
        delta_->setPalette(palette);
        delta_->setVisible(true);
    } else {
        delta_->setVisible(false);
    }
}

} // namespace orvanta::ui

/*
 * Builds the analyzer's top strip as two rows of widgets and keeps them in step with the workspace
 * model. User input goes straight to a model setter, a navigation call or a hook; the widgets
 * change when the model's changed signal starts the zero timer and syncFromModel reads the model
 * back. Simple controls are set again in each sync, while the breadcrumb and the legend are
 * replaced as whole content widgets, and then only if their stored key differs from the model's
 * present values. The raw pointers to entries therefore live no longer than the content widget
 * that owns them. Local scroll area and badge classes handle scrolling, sizing and painting, and
 * the bar reaches them again by static casts that rely on the build functions having created those
 * types.
 */
#include "Visualisation/VolumePickerBar.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/VolumeSpaceAccounting.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::NodeID;

namespace {

constexpr int navigationSymbolSize = 13;
constexpr int breadcrumbSpacing = 3;
// Serves as the legend's fixed height and as the height in both of its size hints, so these must
// stay one value.
constexpr int legendHeight = 16;

QFont breadcrumbFont(bool current) { return sizedFont(11.5, false, current ? QFont::DemiBold : QFont::Normal); }
QFont controlFont() { return sizedFont(11); }

// The colours are written into the style sheet as text, so a later palette change does not reach a
// button styled this way; it has to be built again, which changeEvent brings about.
QString breadcrumbStyle(const QColor& text, const QColor& hover) {
    return QStringLiteral("QToolButton { border: none; border-radius: 4px; padding: 2px 4px; background: transparent; color: %1; }"
                          "QToolButton:hover { background: %2; }")
        .arg(cssColor(text), cssColor(hover));
}

/// A horizontal scroll area without scroll bars or frame, drawn on its parent's background.
void makeBareScrollArea(QScrollArea* area) {
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area leaves the content at its own size, which is what makes scrolling possible.
    // In return, whoever sets a content widget must size it, as both rebuild functions do with
    // adjustSize.
    area->setWidgetResizable(false);
    // Neither the viewport nor the area fills itself, so the tinted background painted by
    // VolumePickerBar::paintEvent shows through.
    area->viewport()->setAutoFillBackground(false);
    area->setAutoFillBackground(false);
}

/// The breadcrumb's scroll area. It keeps the current zoom root's entry at
/// its trailing edge: when it is shown, when asked after a rebuild, and
/// across resizes while it was anchored there.
class BreadcrumbArea final : public QScrollArea {
public:
    explicit BreadcrumbArea(QWidget* parent) : QScrollArea(parent) { makeBareScrollArea(this); }

    // Stores the request first and tries it at once. If the area is hidden or has no content yet,
    // the request stays pending and showEvent picks it up. A null entry is allowed and leaves the
    // scroll position as it is.
    void revealAtTrailingEdge(QWidget* entry) {
        target_ = entry;
        pending_ = true;
        revealIfReady();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QScrollArea::showEvent(event);
        // Set even without a new request, so an area that was hidden and comes back shows its
        // trailing entry again.
        pending_ = true;
        revealIfReady();
    }
    void resizeEvent(QResizeEvent* event) override {
        const QScrollBar* bar = horizontalScrollBar();
        // Must be read before the base class handles the resize, which recomputes the range. With
        // a maximum of 200, a value of 200 counts as anchored and follows the resize, while 150
        // means the user scrolled back and is left alone. Content that fits has value and maximum
        // 0 and so counts as anchored too.
        const bool anchored = bar->value() >= bar->maximum();
        QScrollArea::resizeEvent(event);
        if (anchored) pending_ = true;
        revealIfReady();
    }

private:
    void revealIfReady() {
        // Returning here keeps pending_ set, so the request is not lost but waits for the next
        // show, resize or reveal call.
        if (!pending_ || !isVisible() || !widget()) return;
        pending_ = false;
        if (!target_) return;
        // The range may not have caught up with a content widget resized a
        // moment ago; it is the same one the scroll area computes.
        QScrollBar* bar = horizontalScrollBar();
        bar->setRange(0, std::max(0, widget()->width() - viewport()->width()));
        // QRect::right() is left plus width minus one, hence the added 1. An entry at x 300 and 80
        // wide ends at 380; in a viewport 250 wide the bar goes to 130, which puts the entry's end
        // at the viewport's edge. An entry that ends inside the first viewport width gives a
        // negative difference, clamped to 0.
        const int trailing = target_->geometry().right() + 1;
        bar->setValue(std::max(0, trailing - viewport()->width()));
    }

    // A rebuild deletes the entries while this area lives on; the QPointer turns null then, so a
    // later show or resize does not touch a deleted button.
    QPointer<QWidget> target_;
    bool pending_ = false;
};

/// The legend's scroll area: as wide as its entries when there is room.
class LegendArea final : public QScrollArea {
public:
    explicit LegendArea(QWidget* parent) : QScrollArea(parent) {
        makeBareScrollArea(this);
        setFixedHeight(legendHeight);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    // Follows the content widget's hint, so it changes whenever the legend is rebuilt; the layout
    // learns of that through updateGeometry in rebuildLegend. Without content the width is 0.
    QSize sizeHint() const override { return {widget() ? widget()->sizeHint().width() : 0, legendHeight}; }
    // In a narrow window the legend may shrink to 120 pixels and scroll; a legend of 80 keeps its
    // 80 as minimum, so no empty room is reserved.
    QSize minimumSizeHint() const override { return {std::min(sizeHint().width(), 120), legendHeight}; }
};

/// The network badge: symbol and title in the info accent on a capsule of the same colour.
class NetworkBadge final : public QWidget {
public:
    explicit NetworkBadge(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7, 2, 7, 3);
        row->setSpacing(4);
        symbol_ = new QLabel(this);
        setSymbol(symbol_, QStringLiteral("network"), Tint::info, 11);
        row->addWidget(symbol_, 0, Qt::AlignVCenter);
        title_ = plainLabel(QString(), this);
        title_->setObjectName(QStringLiteral("networkBadgeTitle"));
        title_->setFont(sizedFont(10.5, false, QFont::DemiBold));
        row->addWidget(title_, 0, Qt::AlignVCenter);
        applyColors();
    }
    QLabel* title() const { return title_; }
    // Called once while building and again by the bar when the palette changes, since the title's
    // colour is a fixed palette entry. The capsule needs no such step: paintEvent looks its colour
    // up on each paint.
    void applyColors() {
        QPalette colors = title_->palette();
        colors.setColor(QPalette::WindowText, tintColor(Tint::info, palette()));
        title_->setPalette(colors);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(tintColor(Tint::info, palette()), 0.12));
        const QRectF area = rect();
        // A corner radius of half the height makes the ends semicircles whatever the font gives: a
        // badge 20 high gets a radius of 10.
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    }

private:
    QLabel* symbol_;
    QLabel* title_;
};

QToolButton* iconButton(const QString& objectName, const QString& symbolName, const QString& accessibleName,
                        const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::TabFocus);
    setSymbol(button, symbolName, Tint::text, navigationSymbolSize);
    button->setAccessibleName(accessibleName);
    button->setToolTip(help);
    return button;
}

QCheckBox* toggle(const QString& title, const QString& help, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setFont(controlFont());
    box->setToolTip(help);
    return box;
}

} // namespace

// MARK: BreadcrumbButton

BreadcrumbButton::BreadcrumbButton(NodeID nodeID, std::uint64_t treeIdentity, const QString& label, QWidget* parent)
    : QToolButton(parent), nodeID_(nodeID), treeIdentity_(treeIdentity), label_(label) {
    setCheckable(true);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::TabFocus);
    // Takes the whole label, so assistive tools read the full name even when rebuildBreadcrumb
    // sets a shortened text.
    setAccessibleName(QStringLiteral("Navigate to ") + label);
}

// MARK: VolumePickerBar

VolumePickerBar::VolumePickerBar(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    // The hooks are public and can be copied out of the bar, so they hold a guarded pointer and do
    // nothing once the model is gone. The other handlers use vm_ directly, which requires the
    // model to outlive the bar.
    QPointer<WorkspaceViewModel> model(&vm_);
    hooks.revealUserTrash = [model] {
        if (model) model->revealUserTrash();
    };
    hooks.runSystemDataInspection = [model] {
        if (model) model->runSystemDataInspection();
    };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(4);
    // Both rows must exist before applyColors and syncFromModel run, because those dereference the
    // widgets created here without checking for null.
    column->addWidget(buildNavigationRow());
    column->addWidget(buildAccountingRow());

    applyColors();
    syncTimer_.setSingleShot(true);
    syncTimer_.setInterval(0);
    connect(&syncTimer_, &QTimer::timeout, this, &VolumePickerBar::syncFromModel);
    // Going through the timer also protects the breadcrumb and legend buttons: a click that
    // changes the model returns from its handler before the rebuild deletes the button that sent
    // it. Calling syncFromModel directly from here would delete it during its own signal.
    connect(&vm_, &WorkspaceViewModel::changed, this, [this] { scheduleSync(); });
    // The first reading is immediate, so the bar is complete before the event loop runs.
    syncFromModel();
}

QWidget* VolumePickerBar::buildNavigationRow() {
    auto* rowWidget = new QWidget(this);
    rowWidget->setObjectName(QStringLiteral("navigationRow"));
    navigationRow_ = rowWidget;
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* navigation = new QHBoxLayout;
    navigation->setSpacing(2);
    back_ = iconButton(QStringLiteral("backButton"), QStringLiteral("chevron.left"), QStringLiteral("Back"),
                       QStringLiteral("Back (\u2318[)"), rowWidget);
    forward_ = iconButton(QStringLiteral("forwardButton"), QStringLiteral("chevron.right"), QStringLiteral("Forward"),
                          QStringLiteral("Forward (\u2318])"), rowWidget);
    up_ = iconButton(QStringLiteral("upButton"), QStringLiteral("arrow.up"), QStringLiteral("Zoom Out to Parent"),
                     QStringLiteral("Zoom Out to Parent (\u2318\u2191)"), rowWidget);
    connect(back_, &QToolButton::clicked, this, [this] { vm_.navigateBack(); });
    connect(forward_, &QToolButton::clicked, this, [this] { vm_.navigateForward(); });
    connect(up_, &QToolButton::clicked, this, [this] { vm_.zoomOut(); });
    navigation->addWidget(back_);
    navigation->addWidget(forward_);
    navigation->addWidget(up_);
    row->addLayout(navigation);

    placeholder_ = plainLabel(QString::fromLatin1(placeholderText), rowWidget);
    placeholder_->setObjectName(QStringLiteral("locationPlaceholder"));
    placeholder_->setFont(sizedFont(12));
    // The placeholder and the breadcrumb have the same stretch and share one place in the row:
    // syncFromModel shows one and hides the other, and a hidden widget takes no room in the
    // layout.
    row->addWidget(placeholder_, 1);

    breadcrumb_ = new BreadcrumbArea(rowWidget);
    breadcrumb_->setObjectName(QStringLiteral("breadcrumb"));
    breadcrumb_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    breadcrumb_->setMinimumWidth(60);
    {
        // As high as an entry, also while the chain is empty.
        BreadcrumbButton probe(0, 0, QStringLiteral("Xg"));
        // The probe needs the font and padding of a current entry to measure the height; the
        // colours passed below do not affect it.
        probe.setFont(breadcrumbFont(true));
        probe.setStyleSheet(breadcrumbStyle(Qt::black, Qt::black));
        breadcrumb_->setFixedHeight(probe.sizeHint().height());
    }
    row->addWidget(breadcrumb_, 1);
    row->addSpacing(8);

    auto* badge = new NetworkBadge(rowWidget);
    badge->setObjectName(QStringLiteral("networkBadge"));
    badge->setToolTip(QStringLiteral("Network volume scan mode: conservative RPC concurrency, zero file-content "
                                     "hydration, and explicit remote-delete confirmation."));
    networkBadge_ = badge;
    networkTitle_ = badge->title();
    row->addWidget(badge, 0, Qt::AlignVCenter);

    // The picker and its title sit closer together than the row's controls.
    auto* picker = new QHBoxLayout;
    picker->setSpacing(4);
    QLabel* sizeTitle = plainLabel(QStringLiteral("Size"), rowWidget);
    sizeTitle->setFont(controlFont());
    picker->addWidget(sizeTitle);
    sizePicker_ = new QComboBox(rowWidget);
    sizePicker_->setObjectName(QStringLiteral("sizePicker"));
    sizePicker_->setFont(controlFont());
    sizePicker_->setFixedWidth(sizePickerWidth);
    // Items are added in the order of allSizeMetrics, so an item's index is its position in that
    // array. The handler below and syncControls both convert by position and depend on this.
    for (const duvi::SizeMetric metric : duvi::allSizeMetrics) {
        sizePicker_->addItem(qText(std::string(duvi::rawValue(metric))), static_cast<int>(metric));
    }
    sizePicker_->setAccessibleName(QStringLiteral("Size accounting metric"));
    sizePicker_->setToolTip(QStringLiteral("Reclaimable: actual space freed on delete (accounts for APFS clones/hardlinks). "
                                           "Physical: blocks on disk. Logical: apparent byte length."));
    sizeTitle->setBuddy(sizePicker_);
    // Connected after the items are in: adding the first item to an empty combo box moves its
    // index to 0, which would otherwise write the first metric into the model. The handler also
    // has to turn away -1, the index of a box with no selection.
    connect(sizePicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(duvi::allSizeMetrics.size())) return;
        vm_.setSizeMetric(duvi::allSizeMetrics[static_cast<std::size_t>(index)]);
    });
    picker->addWidget(sizePicker_);
    row->addLayout(picker);

    packages_ = toggle(QStringLiteral("Packages"), QStringLiteral("Show Package Contents (.app, .photoslibrary, etc.)"), rowWidget);
    free_ = toggle(QStringLiteral("Free"), QString::fromLatin1(freeToggleHelp), rowWidget);
    other_ = toggle(QStringLiteral("Other"), QString::fromLatin1(otherToggleHelp), rowWidget);
    // toggled fires for changes made by code as well as by the user, which is why syncControls
    // blocks the signals of these boxes while it sets them.
    connect(packages_, &QCheckBox::toggled, this, [this](bool on) { vm_.setShowPackageContents(on); });
    connect(free_, &QCheckBox::toggled, this, [this](bool on) { vm_.setShowFreeSpace(on); });
    connect(other_, &QCheckBox::toggled, this, [this](bool on) { vm_.setShowOtherSpace(on); });
    row->addWidget(packages_);
    row->addWidget(free_);
    row->addWidget(other_);

    // The accessible name is left empty because it depends on the split's direction; syncControls
    // fills it in, the first time during construction.
    split_ = iconButton(QStringLiteral("splitButton"), QStringLiteral("rectangle.split.2x1"), QString(),
                        QStringLiteral("Toggle Horizontal / Vertical Split"), rowWidget);
    connect(split_, &QToolButton::clicked, this, [this] { vm_.setSplitVertically(!vm_.splitVertically()); });
    row->addWidget(split_);
    return rowWidget;
}

QWidget* VolumePickerBar::buildAccountingRow() {
    accountingRow_ = new QWidget(this);
    accountingRow_->setObjectName(QStringLiteral("accountingRow"));
    auto* row = new QHBoxLayout(accountingRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    spaceBar_ = new VolumeSpaceBar(accountingRow_);
    spaceBar_->setObjectName(QStringLiteral("volumeSpaceBar"));
    // The bar alone has a stretch factor, so it takes the width that the legend and the buttons
    // leave over.
    row->addWidget(spaceBar_, 1, Qt::AlignVCenter);

    legend_ = new LegendArea(accountingRow_);
    legend_->setObjectName(QStringLiteral("volumeSpaceLegend"));
    row->addWidget(legend_, 0, Qt::AlignVCenter);

    whyDiskFull_ = new QPushButton(QStringLiteral("Why is my disk full?"), accountingRow_);
    whyDiskFull_->setObjectName(QStringLiteral("whyDiskFullButton"));
    whyDiskFull_->setFont(sizedFont(10.5, false, QFont::DemiBold));
    setSymbol(whyDiskFull_, QStringLiteral("chart.pie.fill"), Tint::text, 10);
    whyDiskFull_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    whyDiskFull_->setAccessibleName(QStringLiteral("Why is my disk full?"));
    whyDiskFull_->setToolTip(QStringLiteral("Open System Data, APFS snapshots, purgeable space, and Apple app bloat breakdown."));
    connect(whyDiskFull_, &QPushButton::clicked, this, &VolumePickerBar::whyDiskFullClicked);
    row->addWidget(whyDiskFull_, 0, Qt::AlignVCenter);

    info_ = new InfoPopoverButton(
        QStringLiteral("Volume Space Accounting"),
        QStringLiteral("Shows how macOS APFS accounts for your drive: Scanned unique blocks, Copy-on-Write shared clones, "
                       "macOS Purgeable space (caches/cloud files macOS can evict automatically), Finder Trash, and "
                       "immediately Free space."),
        QStringLiteral("Open Cleanup Basket or Leaks -> AI & Hygiene to safely reclaim Caches and Old Installers without "
                       "breaking apps."),
        std::nullopt, accountingRow_);
    info_->setObjectName(QStringLiteral("volumeSpaceInfo"));
    row->addWidget(info_, 0, Qt::AlignVCenter);
    return accountingRow_;
}

void VolumePickerBar::scheduleSync() {
    // A scan's installation assigns many members in one turn: the zero timer
    // fires once after them all.
    syncTimer_.start();
}

// Visibility is set before the parts are filled, so the breadcrumb can scroll to its end as soon
// as it is rebuilt. The outer layout is activated first because it gives the rows their sizes,
// which the two row layouts then divide. If this resizes the breadcrumb, its resizeEvent keeps the
// trailing entry in view.
void VolumePickerBar::syncFromModel() {
    const bool hasTree = vm_.arena() != nullptr;
    back_->setEnabled(!vm_.zoomHistoryBack().empty());
    forward_->setEnabled(!vm_.zoomHistoryForward().empty());
    up_->setEnabled(hasTree && vm_.zoomedRootNodeID() != duvi::FileTreeArena::rootID);
    placeholder_->setVisible(!hasTree);
    breadcrumb_->setVisible(hasTree);
    syncBreadcrumb();
    syncNetworkBadge();
    syncControls();
    syncAccounting();
    // Rows and entries that appeared, went or changed size take their places
    // now, not a turn later.
    layout()->activate();
    navigationRow_->layout()->activate();
    accountingRow_->layout()->activate();
}

// MARK: Breadcrumb

void VolumePickerBar::syncBreadcrumb() {
    const auto& tree = vm_.arena();
    if (!tree) {
        if (shownBreadcrumb_) {
            // No entry of a tree that is gone may stay clickable.
            shownBreadcrumb_.reset();
            entries_.clear();
            separators_.clear();
            // takeWidget hands ownership to the caller, so the content must be deleted here, and
            // its child buttons go with it. The pointer lists are emptied beforehand so that they
            // never refer to deleted widgets.
            delete breadcrumb_->takeWidget();
        }
        return;
    }
    const BreadcrumbKey key{tree->identity(), tree->revision(), vm_.zoomedRootNodeID()};
    // An empty optional equals no key, so the first call with a tree rebuilds, and so does the
    // first one after changeEvent has reset it.
    if (shownBreadcrumb_ == key) return;
    shownBreadcrumb_ = key;
    rebuildBreadcrumb();
}

void VolumePickerBar::rebuildBreadcrumb() {
    const auto& tree = vm_.arena();
    const NodeID zoomRoot = vm_.zoomedRootNodeID();
    entries_.clear();
    separators_.clear();

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("breadcrumbEntries"));
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(breadcrumbSpacing);

    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = tintColor(Tint::secondary, palette());
    const QColor hover = withOpacity(primary, 0.08);
    // Empty when the zoom root lies outside the tree.
    const std::vector<NodeID> chain = tree->ancestors(zoomRoot);
    // A chain of three nodes yields three entries and two separators, as a separator precedes each
    // entry but the first.
    for (std::size_t position = 0; position < chain.size(); ++position) {
        const NodeID nodeID = chain[position];
        if (position > 0) {
            auto* separator = new QLabel(content);
            separator->setObjectName(QStringLiteral("breadcrumbSeparator"));
            setSymbol(separator, QStringLiteral("chevron.right"), Tint::secondary, 9);
            row->addWidget(separator, 0, Qt::AlignVCenter);
            separators_.push_back(separator);
        }
        const bool isRoot = position == 0;
        // The root is labelled with the scan's path rather than its raw node name, and gets the
        // wider limit below for that reason.
        const QString label = displayName(isRoot ? tree->rootPath() : tree->rawName(nodeID));
        const bool current = nodeID == zoomRoot;
        auto* button = new BreadcrumbButton(nodeID, tree->identity(), label, content);
        button->setObjectName(QStringLiteral("breadcrumbEntry"));
        button->setFont(breadcrumbFont(current));
        button->setStyleSheet(breadcrumbStyle(current ? primary : secondary, hover));
        const int maxWidth = isRoot ? rootLabelMaxWidth : entryLabelMaxWidth;
        // The text is measured with the button's own font, so the font must be set first: the
        // current entry's heavier weight fits fewer characters into the same width. The limit is
        // in pixels and applies to the text without the padding.
        button->setText(menuTitle(QFontMetrics(button->font()).elidedText(label, Qt::ElideMiddle, maxWidth)));
        button->setChecked(current);
        button->setToolTip(plainToolTip(displayName(isRoot ? tree->rootPath() : tree->fullPath(nodeID))));
        // Copied now, so the click compares the identity from build time with that of the tree the
        // model holds at the time of the click.
        const std::uint64_t identity = tree->identity();
        connect(button, &QToolButton::clicked, this, [this, nodeID, identity] { breadcrumbClicked(nodeID, identity); });
        row->addWidget(button, 0, Qt::AlignVCenter);
        entries_.push_back(button);
    }

    breadcrumb_->setWidget(content); // deletes the previous entries
    content->setAutoFillBackground(false); // setWidget turned it on
    // Must come before the reveal, which reads the content's width and the last entry's position.
    content->adjustSize();
    static_cast<BreadcrumbArea*>(breadcrumb_)->revealAtTrailingEdge(entries_.empty() ? nullptr : entries_.back());
}

void VolumePickerBar::breadcrumbClicked(NodeID nodeID, std::uint64_t identity) {
    // The entry's id belongs to the tree it was built from; the model may
    // have installed another one before this bar caught up.
    const auto& tree = vm_.arena();
    if (!tree || tree->identity() != identity) return;
    vm_.zoomIn(nodeID);
}

// MARK: Badge and controls

void VolumePickerBar::syncNetworkBadge() {
    // Either source is enough: the running scan or the selected volume. The volume is tested for
    // presence before it is read.
    const bool shown = vm_.activeScanIsNetworkVolume() || (vm_.activeVolume() && vm_.activeVolume()->isNetworkVolume);
    networkBadge_->setVisible(shown);
    if (!shown) return;
    const std::string& type = vm_.activeNetworkFileSystemType();
    // A type of smbfs is shown as SMBFS; an empty type falls back to the general word.
    const QString title = type.empty() ? QStringLiteral("Network") : qText(type).toUpper();
    // Title and accessible name are changed together, so an equal title means that both are
    // current.
    if (networkTitle_->text() == title) return;
    networkTitle_->setText(title);
    networkBadge_->setAccessibleName(QStringLiteral("Network volume mode (") + title + QStringLiteral(")"));
}

void VolumePickerBar::syncControls() {
    {
        // Without the blocker, setting the index would run the picker's handler and write the
        // metric back into the model in the middle of a sync.
        const QSignalBlocker blocker(sizePicker_);
        const auto found = std::find(duvi::allSizeMetrics.begin(), duvi::allSizeMetrics.end(), vm_.sizeMetric());
        // The distance from the start is the item's index, so the third metric gives 2. A metric
        // missing from the array gives the array's size, one past the last item, which leaves the
        // picker without a selection.
        sizePicker_->setCurrentIndex(static_cast<int>(found - duvi::allSizeMetrics.begin()));
    }
    const auto setChecked = [](QCheckBox* box, bool on) {
        const QSignalBlocker blocker(box);
        box->setChecked(on);
    };
    setChecked(packages_, vm_.showPackageContents());
    setChecked(free_, vm_.showFreeSpace());
    setChecked(other_, vm_.showOtherSpace());
    // The two tiles exist only in a scan of a whole volume: elsewhere the
    // switches would change nothing to be seen, so they rest, saying why.
    const bool wholeVolume = vm_.scanCoversWholeVolume();
    free_->setEnabled(wholeVolume);
    other_->setEnabled(wholeVolume);
    free_->setToolTip(wholeVolume ? QString::fromLatin1(freeToggleHelp) : QString::fromLatin1(volumeTilesUnavailableHelp));
    other_->setToolTip(wholeVolume ? QString::fromLatin1(otherToggleHelp) : QString::fromLatin1(volumeTilesUnavailableHelp));

    const bool vertical = vm_.splitVertically();
    const QString symbol = vertical ? QStringLiteral("rectangle.split.1x2") : QStringLiteral("rectangle.split.2x1");
    // Syncs are frequent, so the icon is set again only when its name differs from the one in the
    // button's symbolName property. The accessible name names the direction a click leads to, not
    // the present one.
    if (split_->property("symbolName").toString() != symbol) setSymbol(split_, symbol, Tint::text, navigationSymbolSize);
    split_->setAccessibleName(vertical ? QStringLiteral("Switch to Horizontal Split") : QStringLiteral("Switch to Vertical Split"));
}

// MARK: Space accounting

void VolumePickerBar::syncAccounting() {
    // Before a tree is loaded the account has nothing scanned to show: the
    // model may already hold one for the volume, but the welcome screen
    // shows the volumes then.
    const auto& reconciliation = vm_.reconciliation();
    // The order matters: the reconciliation is tested before its capacity is read. When the row is
    // hidden, the legend and its key are kept, so the row can return with the same figures without
    // a rebuild.
    const bool shown = vm_.arena() && reconciliation && reconciliation->totalCapacity >= 1;
    accountingRow_->setVisible(shown);
    if (!shown) return;
    spaceBar_->setReconciliation(*reconciliation);
    // The key holds a copy of the figures, so the comparison is by value and also notices a
    // reconciliation that was changed in place. The trash figures are separate members because
    // they come from the model directly.
    const LegendKey key{*reconciliation, vm_.userTrashBytes(), vm_.userTrashItemCount(),
                        vm_.userTrashLinkedOutsideBytes()};
    if (shownLegend_ == key) return;
    shownLegend_ = key;
    rebuildLegend(key);
}

// Reads its figures from the key and not from the model, so what is shown is exactly what the next
// sync compares against. The order of the add calls is the order on screen and in legendEntries().
void VolumePickerBar::rebuildLegend(const LegendKey& key) {
    const duvi::VolumeReconciliation& r = key.reconciliation;
    legendEntries_.clear();
    legendContent_ = new QWidget;
    auto* row = new QHBoxLayout(legendContent_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    const auto add = [&](QWidget* entry, const QString& help) {
        entry->setToolTip(help);
        row->addWidget(entry, 0, Qt::AlignVCenter);
        legendEntries_.push_back(entry);
    };
    const auto legendDot = [&](const QColor& color, const QString& text) {
        return new VolumeSpaceLegendDot(color, text, legendContent_);
    };

    // The used bytes as every view shows them: the four used segments together.
    add(legendDot(palette().color(QPalette::WindowText), QStringLiteral("Used ") + byteText(r.usedBytes)),
        QStringLiteral("Space in use on the volume (total minus free blocks, as df counts it): the scanned, clone, ghost "
                       "and other segments together."));
    add(legendDot(VolumeSpaceColors::blue(), QStringLiteral("Scanned ") + byteText(r.scannedUniquePhysicalBytes)),
        QStringLiteral("Unique on-disk physical blocks discovered under the current scan."));
    // Optional parts appear from one byte up; Used, Scanned and Free are there even at zero. A
    // volume with no clones, some purgeable space and nothing else to report shows Used, Scanned,
    // Purgeable, Free.
    if (r.scannedSharedCloneBytes >= 1) {
        add(legendDot(VolumeSpaceColors::purple(), QStringLiteral("Clones ") + byteText(r.scannedSharedCloneBytes)),
            QStringLiteral("APFS copy-on-write clones & hardlinks sharing physical blocks without costing double disk space."));
    }
    if (r.purgeableBytes >= 1) {
        add(legendDot(VolumeSpaceColors::teal(), QStringLiteral("Purgeable ") + byteText(r.purgeableBytes)),
            QStringLiteral("macOS-reclaimable caches, Time Machine thin space & cloud eviction candidates counted inside "
                           "allocated blocks."));
    }
    if (r.ghostUnlinkedBytes >= 1) {
        add(legendDot(VolumeSpaceColors::red(), QStringLiteral("Ghost ") + byteText(r.ghostUnlinkedBytes)),
            QStringLiteral("Deleted files still held open by a running process."));
    }
    if (key.trashBytes >= 1) {
        const QString bytes = byteText(key.trashBytes);
        const QString items = itemCountText(static_cast<qint64>(key.trashItems));
        auto* trash = new VolumeSpaceLegendButton(VolumeSpaceColors::pink(), QStringLiteral("Trash ") + bytes, legendContent_);
        trash->setObjectName(QStringLiteral("trashEntry"));
        trash->setAccessibleName(QStringLiteral("Reveal Finder Trash: ") + bytes + QStringLiteral(", ") + items);
        connect(trash, &QAbstractButton::clicked, this, [this] {
            // The hook is looked up at the click, so one replaced after the legend was built takes
            // effect at once, and an empty one is skipped instead of throwing.
            if (hooks.revealUserTrash) hooks.revealUserTrash();
        });
        QString help = QStringLiteral("Finder Trash (~/.Trash) holds ") + items +
                       QStringLiteral(" still consuming disk blocks. Click to reveal.");
        if (key.trashLinkedOutsideBytes >= 1) help += QLatin1Char(' ') + trashLinkedOutsideText(key.trashLinkedOutsideBytes);
        add(trash, help);
    }
    add(legendDot(VolumeSpaceColors::green(), QStringLiteral("Free ") + byteText(r.freeCapacity)),
        QStringLiteral("Immediately available free space without macOS CacheDelete thinning."));
    if (r.reservedBytes >= 1) {
        add(legendDot(VolumeSpaceColors::gray(), QStringLiteral("Reserved ") + byteText(r.reservedBytes)),
            QStringLiteral("Free blocks the file system keeps back for the superuser: not used by files, and not free for "
                           "ordinary programs to write."));
    }
    if (r.snapshotCount >= 1) {
        const auto count = static_cast<qint64>(r.snapshotCount);
        // The visible text uses the short form to save width, the accessible name the full one;
        // both go through countText with a singular and a plural.
        auto* snapshots = VolumeSpaceLegendDot::warningSymbolEntry(
            QStringLiteral("camera.aperture"), countText(count, QStringLiteral("APFS snap"), QStringLiteral("APFS snaps")),
            legendContent_);
        snapshots->setAccessibleName(
            countText(count, QStringLiteral("APFS local snapshot"), QStringLiteral("APFS local snapshots")));
        add(snapshots, QStringLiteral("Local APFS Time Machine snapshots retaining deleted blocks. See Leaks -> Why Dova "
                                      "Is Full or Ghost & APFS to inspect or thin."));
    }

    legend_->setWidget(legendContent_); // deletes the previous entries
    legendContent_->setAutoFillBackground(false); // setWidget turned it on
    legendContent_->adjustSize();
    // The legend's size hint has changed with its content. This makes the row's layout ask for it
    // again, in time for the activation at the end of syncFromModel.
    legend_->updateGeometry();
}

void VolumePickerBar::whyDiskFullClicked() {
    vm_.setActiveSection(WorkspaceSection::leaks);
    vm_.setSelectedLeakTab(LeakTab::systemData);
    // Runs last, after the model has been switched to the section and tab that belong to the
    // inspection.
    if (hooks.runSystemDataInspection) hooks.runSystemDataInspection();
}

// MARK: Appearance

void VolumePickerBar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange) return;
    // The entries take their colours when they are built.
    shownBreadcrumb_.reset();
    // With the keys gone, the next sync finds a difference and rebuilds both parts in the new
    // colours, even though the model's data is the same.
    shownLegend_.reset();
    applyColors();
    // Scheduled rather than done here, so several palette events in one turn lead to one rebuild.
    scheduleSync();
}

// Recolours the widgets that survive a sync. It sets palettes on children and not on the bar, so
// it does not send the bar another PaletteChange.
void VolumePickerBar::applyColors() {
    static_cast<NetworkBadge*>(networkBadge_)->applyColors();
    QPalette colors = placeholder_->palette();
    colors.setColor(QPalette::WindowText, tintColor(Tint::secondary, palette()));
    placeholder_->setPalette(colors);
}

void VolumePickerBar::paintEvent(QPaintEvent*) {
    // A bar a shade apart from the window, like a toolbar.
    QPainter painter(this);
    const QColor window = palette().color(QPalette::Window);
    const QColor text = palette().color(QPalette::WindowText);
    // Takes 96.5 percent of the window colour and 3.5 percent of the text colour per channel.
    // White with black text gives 246 from 255, slightly darker; a dark window of 30 with text of
    // 255 gives 38, slightly lighter. The bar thus stands out in both appearances without a colour
    // of its own.
    const auto mix = [](int a, int b) { return qRound(a * 0.965 + b * 0.035); };
    painter.fillRect(rect(), QColor(mix(window.red(), text.red()), mix(window.green(), text.green()),
                                    mix(window.blue(), text.blue())));
}

} // namespace orvanta::ui

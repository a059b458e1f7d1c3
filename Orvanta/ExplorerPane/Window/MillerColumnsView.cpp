/*
 * Shows the path through the folder tree as a horizontal strip of fixed-width columns, one per
 * folder of the active chain. syncNow computes the chain from the model's zoom root and selection,
 * matches the number of columns to it, and tells them their folder and highlighted node. Rows are
 * filled separately by fillColumnsInView, which also runs on scrolling and resizing, so columns
 * far off the viewport need not hold rows. Clicks go the other way: they queue a selection or zoom
 * on the model, whose change signal leads to the next sync.
 */
#include "ExplorerPane/Window/MillerColumnsView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "ExplorerPane/Window/ExplorerNodeActions.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Divider.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::NodeID;

namespace {

constexpr int symbolSize = 13;
constexpr int barHeight = 3;
constexpr int nameToBar = 2;
/// The column's inset around its rows and the space between two rows.
constexpr int listInset = 4;
// sizeHint adds this to the row height and layout takes it off the background again, so the two
// must change together.
constexpr int rowSpacing = 1;
/// The row's own padding, and the spacing between its parts.
constexpr int rowPaddingX = 8;
constexpr int rowPaddingY = 4;
constexpr int partSpacing = 6;
// Added to a partSpacing on both sides, so the name ends at least 6 + 4 + 6 = 16 pixels before the
// size.
constexpr int spacerMinimum = 4;

/// A column's list, inset at its top and bottom on its own background.
class MillerColumnList final : public QListView {
public:
    // A subclass is needed because setViewportMargins is a protected method of the scroll area
    // base.
    explicit MillerColumnList(QWidget* parent) : QListView(parent) {
        setViewportMargins(0, listInset, 0, listInset);
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Base);
    }
};

} // namespace

// MARK: MillerRowDelegate

MillerRowDelegate::MillerRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent), nameFont_(sizedFont(11.5)), sizeFont_(sizedFont(10.5, true)), nameMetrics_(nameFont_),
      sizeMetrics_(sizeFont_), sizeColumnWidth_(sizeMetrics_.horizontalAdvance(QStringLiteral("8.88 MB"))) {}

QSize MillerRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // A name font 14 pixels high gives 14 + 2 + 3 = 19, more than the symbol's 13, so the row is 4
    // + 19 + 4 + 1 = 28 high. layout stacks the same three parts and relies on this height.
    const int content = std::max(symbolSize, nameMetrics_.height() + nameToBar + barHeight);
    return {option.rect.width(), rowPaddingY + content + rowPaddingY + rowSpacing};
}

// In a row 220 wide with a 50-pixel size text, the content covers x 12 to 207. The icon takes 12
// to 24, the size starts at 158, and the name and bar run from 31 for 142 - 31 = 111 pixels.
MillerRowDelegate::Layout MillerRowDelegate::layout(const QRect& rect, const QString& sizeText) const {
    // The sample width is a minimum, so rows with ordinary sizes get bars of equal length. A
    // longer text widens only its own row's size part, at the cost of the name.
    const int sizeWidth = std::max(sizeColumnWidth_, sizeMetrics_.horizontalAdvance(sizeText));
    Layout parts;
    parts.background = rect.adjusted(listInset, 0, -listInset, -rowSpacing);
    const QRect content = parts.background.adjusted(rowPaddingX, rowPaddingY, -rowPaddingX, -rowPaddingY);
    parts.icon = QRect(content.left(), content.center().y() - symbolSize / 2, symbolSize, symbolSize);
    parts.size = QRect(content.right() + 1 - sizeWidth, content.top(), sizeWidth, content.height());
    const int left = parts.icon.right() + 1 + partSpacing;
    const int right = parts.size.left() - partSpacing - spacerMinimum - partSpacing;
    const int width = std::max(0, right - left);
    const int stackHeight = nameMetrics_.height() + nameToBar + barHeight;
    const int top = content.top() + (content.height() - stackHeight) / 2;
    parts.name = QRect(left, top, width, nameMetrics_.height());
    parts.bar = QRect(left, top + nameMetrics_.height() + nameToBar, width, barHeight);
    return parts;
}

QPixmap MillerRowDelegate::symbol(bool folder, const QColor& color, qreal devicePixelRatio) const {
    // Folder flag, colour and pixel ratio are what the pixmap depends on, so a highlight, a
    // palette change or another screen leads to a new entry instead of a stale picture.
    const QString key = QStringLiteral("%1/%2/%3").arg(folder).arg(color.rgba()).arg(devicePixelRatio);
    if (const auto found = symbols_.constFind(key); found != symbols_.constEnd()) return *found;
    const QPixmap pixmap =
        symbolPixmap(folder ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"), color, symbolSize, devicePixelRatio);
    symbols_.insert(key, pixmap);
    return pixmap;
}

void MillerRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The highlight comes from the model and not from the view's selection state, because the
    // lists have selection switched off.
    const bool highlighted = index.data(millerHighlightedRole).toBool();
    const bool folder = index.data(cellIsFolderRole).toBool();
    const QString sizeText = index.data(millerSizeTextRole).toString();
    const double fraction = index.data(millerShareRole).toDouble();
    const QPalette& palette = option.palette;
    const QColor white(Qt::white);
    const QColor secondary = tintColor(Tint::secondary, palette);
    const QColor accent = tintColor(Tint::accent, palette);
    const Layout parts = layout(option.rect, sizeText);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Without a pen the rounded shapes are pure fills; a pen is set again only for the texts.
    painter->setPen(Qt::NoPen);
    if (highlighted) {
        painter->setBrush(accent);
        painter->drawRoundedRect(QRectF(parts.background), 4, 4);
    }
    const QColor iconColor = highlighted ? white : folder ? SystemColor::blue().resolved(palette) : secondary;
    const qreal ratio = option.widget ? option.widget->devicePixelRatioF() : 1.0;
    painter->drawPixmap(parts.icon, symbol(folder, iconColor, ratio));

    // The share bar: the track across the name's width, the fill from its leading edge.
    const QRectF track(parts.bar);
    const qreal radius = barHeight / 2.0;
    painter->setBrush(withOpacity(secondary, 0.15));
    painter->drawRoundedRect(track, radius, radius);
    painter->setBrush(highlighted ? withOpacity(white, 0.8) : withOpacity(accent, 0.75));
    painter->drawRoundedRect(QRectF(track.left(), track.top(), shareBarFillWidth(fraction, track.width()), track.height()),
                             radius, radius);

    painter->setFont(nameFont_);
    painter->setPen(highlighted ? white : palette.color(QPalette::Text));
    // Cutting in the middle keeps the end of the name, where a file's extension is, in sight.
    const QString name = nameMetrics_.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, parts.name.width());
    painter->drawText(parts.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    painter->setFont(sizeFont_);
    painter->setPen(highlighted ? withOpacity(white, 0.9) : secondary);
    painter->drawText(parts.size, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, sizeText);
    painter->restore();
}

// MARK: MillerColumn

MillerColumn::MillerColumn(WorkspaceViewModel& vm, MillerRowDelegate* delegate, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("millerColumn"));
    // isInView computes column positions from this width instead of asking the widgets, so it has
    // to stay fixed.
    setFixedWidth(MillerColumnsView::columnWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header, on the bar material: the window's own colour.
    auto* header = new QWidget(this);
    header->setAutoFillBackground(true);
    header->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(6);
    title_ = new ElidedLabel(header);
    title_->setObjectName(QStringLiteral("millerColumnTitle"));
    title_->setElideMode(Qt::ElideRight);
    title_->setFont(sizedFont(11, false, QFont::DemiBold));
    row->addWidget(title_, 1);
    size_ = plainLabel({}, header);
    size_->setObjectName(QStringLiteral("millerColumnSize"));
    size_->setFont(sizedFont(10.5, true));
    size_->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(size_);
    column->addWidget(header);
    column->addWidget(divider(this));

    model_ = new MillerColumnModel(vm, this);
    list_ = new MillerColumnList(this);
    list_->setObjectName(QStringLiteral("millerColumnList"));
    list_->setFrameShape(QFrame::NoFrame);
    // Lets the list measure one row for all of them. This holds because sizeHint does not look at
    // the index.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    // setItemDelegate takes no ownership: the delegate is shared by the columns and belongs to the
    // MillerColumnsView, so a column can be deleted without affecting the others.
    list_->setItemDelegate(delegate);
    list_->setModel(model_);
    column->addWidget(list_, 1);
}

// Reads texts held by the model, so it is called right after a sync that returned true.
void MillerColumn::refreshHeader() {
    title_->setText(model_->folderName());
    size_->setText(model_->folderSizeText());
}

// MARK: MillerColumnsView

MillerColumnsView::MillerColumnsView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("millerColumns"));
    delegate_ = new MillerRowDelegate(this);
    stack_ = new QStackedLayout(this);
    placeholder_ = new ContentUnavailableView(QStringLiteral("No Folder Scanned"), QStringLiteral("folder.badge.questionmark"), {}, this);
    stack_->addWidget(placeholder_);

    scrollArea_ = new QScrollArea(this);
    scrollArea_->setObjectName(QStringLiteral("millerStrip"));
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setWidgetResizable(true);
    scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip_ = new QWidget(scrollArea_);
    stripRow_ = new QHBoxLayout(strip_);
    stripRow_->setContentsMargins(0, 0, 0, 0);
    stripRow_->setSpacing(0);
    // The stretch keeps the columns at the leading edge and stays the last item of the row;
    // setColumnCount inserts in front of it.
    stripRow_->addStretch(1);
    scrollArea_->setWidget(strip_);
    scrollArea_->viewport()->installEventFilter(this);
    stack_->addWidget(scrollArea_);

    QScrollBar* bar = scrollArea_->horizontalScrollBar();
    scrollAnimation_ = new QPropertyAnimation(bar, "value", this);
    scrollAnimation_->setDuration(scrollDurationMs);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    // One curve segment with control points (0, 0) and (0.58, 1): the strip moves off at once and
    // slows down towards the end.
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    scrollAnimation_->setEasingCurve(easeOut);
    // The animation drives this same scroll bar, so its steps fill columns just as a scroll by
    // hand does.
    connect(bar, &QScrollBar::valueChanged, this, [this] { fillColumnsInView(); });

    connect(&vm_, &WorkspaceViewModel::changed, this, [this] { callOnceLater(this, syncQueued_, [this] { syncNow(); }); });
    syncNow();
}

// Brings the strip in line with the model. The order counts: columns must exist before they get
// folders, the scroll range must be up to date before the scroll reads its maximum, and filling
// comes last so that it knows where the scroll will end.
void MillerColumnsView::syncNow() {
    const ArenaPointer& tree = vm_.arena();
    if (!tree) {
        scrollAnimation_->stop();
        stack_->setCurrentWidget(placeholder_);
        setColumnCount(0);
        chain_.clear();
        // Forgetting the length makes the next tree appear without an animated scroll.
        shownLength_.reset();
        return;
    }
    stack_->setCurrentWidget(scrollArea_);
    const OptionalNodeID selected = vm_.selectedNodeID();
    chain_ = activeColumnChain(*tree, vm_.zoomedRootNodeID(), selected, vm_.showPackageContents());
    setColumnCount(chain_.size());
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        MillerColumnModel& model = columns_[i].column->model();
        // These calls only say what the column should show; its rows are brought up to date in
        // fillColumnsInView.
        model.setFolderID(chain_[i]);
        model.setHighlightedID(highlightedInColumn(chain_, i, selected));
    }
    updateStripRange();
    // Going from two columns to three scrolls to the end, while choosing a sibling that leaves
    // three columns does not move the strip. On the first display there is no earlier length, so
    // nothing scrolls.
    const bool lengthChanged = shownLength_ && *shownLength_ != chain_.size();
    shownLength_ = chain_.size();
    if (lengthChanged) scrollToLastColumn();
    fillColumnsInView();
}

// Columns are added and removed only at the end, so slot i keeps matching chain entry i and the
// leading columns are reused with their widgets.
void MillerColumnsView::setColumnCount(std::size_t count) {
    while (columns_.size() > count) {
        const Slot slot = columns_.back();
        // The slot leaves the list before its widgets are deleted, so columns_ never holds a
        // pointer to a deleted column.
        columns_.pop_back();
        delete slot.column;
        delete slot.divider;
    }
    while (columns_.size() < count) {
        auto* column = new MillerColumn(vm_, delegate_, strip_);
        QFrame* line = divider(strip_, Qt::Vertical);
        // This single pixel is the + 1 in isInView's column step.
        line->setFixedWidth(1);
        // The position just before the stretch: two columns with their lines plus the stretch make
        // five items, so the new column goes in at 4 and its line at 5.
        const int at = stripRow_->count() - 1;
        stripRow_->insertWidget(at, column);
        stripRow_->insertWidget(at + 1, line);
        // New child widgets of a visible parent start hidden, and a layout leaves hidden widgets
        // out of its size. Showing them here lets updateStripRange count them.
        column->show();
        line->show();
        QListView* list = column->list();
        // The column pointer stays valid in these handlers, because the list that sends the
        // signals is a child of the column and its connections end with it.
        connect(list, &QAbstractItemView::clicked, this, [this, column](const QModelIndex& index) { showRowsOf(column, index, false); });
        connect(list, &QAbstractItemView::doubleClicked, this,
                [this, column](const QModelIndex& index) { showRowsOf(column, index, true); });
        connect(list, &QWidget::customContextMenuRequested, this, [this, column](const QPoint& viewportPos) {
            popupNodeMenu(makeContextMenu(column, viewportPos), column->list()->viewport(), viewportPos);
        });
        columns_.push_back({column, line});
    }
}

void MillerColumnsView::updateStripRange() {
    // The scroll area takes the strip's new width now, so the range is known
    // before the strip scrolls.
    stripRow_->activate();
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(scrollArea_, &request);
}

void MillerColumnsView::scrollToLastColumn() {
    QScrollBar* bar = scrollArea_->horizontalScrollBar();
    scrollAnimation_->stop();
    // A strip that fits its viewport has value and maximum both at 0, so it returns here too, as
    // does one already at its end.
    if (columns_.empty() || bar->value() == bar->maximum()) return;
    // The last column's trailing edge meets the strip's: the end of the range.
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(bar->maximum());
    scrollAnimation_->start();
}

bool MillerColumnsView::isScrolling() const { return scrollAnimation_->state() == QAbstractAnimation::Running; }

// Being partly visible is enough. If columnWidth were 220, column 2 would start at 2 * 221 = 442,
// and a viewport 440 wide would show some of it from scroll value 3 on.
bool MillerColumnsView::isInView(std::size_t index, int scrollValue) const {
    const int left = static_cast<int>(index) * (columnWidth + 1);
    return left + columnWidth > scrollValue && left < scrollValue + scrollArea_->viewport()->width();
}

void MillerColumnsView::fillColumnsInView() {
    const int now = scrollArea_->horizontalScrollBar()->value();
    // While the strip is moving, the columns at its destination count as in view as well, so they
    // are filled before they arrive.
    const std::optional<int> target = isScrolling() ? std::optional<int>(scrollAnimation_->endValue().toInt()) : std::nullopt;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        MillerColumn* column = columns_[i].column;
        if (isInView(i, now) || (target && isInView(i, *target))) {
            if (column->model().sync()) column->refreshHeader();
        } else if (column->model().needsSync()) {
            // Out of view and out of date: its rows (and tree) go until it comes into view.
            column->model().release();
        }
    }
}

bool MillerColumnsView::eventFilter(QObject* watched, QEvent* event) {
    // A wider viewport can uncover columns without changing the scroll value, which the scroll
    // bar's signal would not report. The event is passed on, so the viewport still handles its own
    // resize.
    if (watched == scrollArea_->viewport() && event->type() == QEvent::Resize) fillColumnsInView();
    return QWidget::eventFilter(watched, event);
}

void MillerColumnsView::showRowsOf(MillerColumn* column, const QModelIndex& index, bool zoom) {
    const NodeID id = column->model().nodeAtRow(index.isValid() ? index.row() : -1);
    if (id == duvi::noNode) return;
    // The target is taken from the column's own tree, not the model's current one: until the next
    // sync the column may show an older tree, and the id belongs to that one.
    const ExplorerNodeTarget target = captureNodeTarget(column->model().arena(), {id});
    if (target.empty()) return;
    if (zoom) {
        // A double click sends clicked for its first click too, so the node's selection is
        // normally queued before this zoom.
        queueExplorerAction(vm_, ExplorerMenuAction::zoom, target);
    } else {
        queueSelectionWrite(vm_, target);
    }
}

// Acts on the row under the pointer alone, whichever node is highlighted. Over blank space it
// returns nullptr, for which popupNodeMenu shows nothing.
QMenu* MillerColumnsView::makeContextMenu(MillerColumn* column, const QPoint& viewportPos) {
    const QModelIndex index = column->list()->indexAt(viewportPos);
    const NodeID id = column->model().nodeAtRow(index.isValid() ? index.row() : -1);
    if (id == duvi::noNode) return nullptr;
    const ExplorerNodeTarget target = captureNodeTarget(column->model().arena(), {id});
    if (target.empty()) return nullptr;
    return makeMillerNodeMenu(vm_, target, this);
}

} // namespace orvanta::ui

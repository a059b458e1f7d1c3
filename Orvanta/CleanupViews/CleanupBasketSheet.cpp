/*
 * Shows the items staged in the model's cleanup basket with their impact figures and pre-flight
 * findings, and offers to clear, archive or trash them. The sheet holds no basket of its own: a
 * click calls the model, and the model's change signal queues one refresh that reads the state
 * back. That refresh fills the figures, the findings, the list and finally the buttons, which
 * depend on whether the basket is empty or hard-blocked. The list is a sorted snapshot of node ids
 * read through the tree, painted by a delegate that draws and hit-tests its own remove button.
 * Colours are resolved from the palette into style sheets and pixmaps, so a palette change has to
 * run the refresh again.
 */
#include "CleanupViews/CleanupBasketSheet.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

#include "CleanupViews/SheetParts.h"
#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Divider.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::NodeID;

// MARK: Symbols

QPixmap cleanupSymbol(const QString& symbolName, const QColor& color, int logicalSize, qreal devicePixelRatio) {
    // Symbols the shared set does not know, by their closest theme icon.
    static const QHash<QString, QString> themeNames{
        {QStringLiteral("folder.fill"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("doc.fill"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("xmark.circle"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("xmark.bin"), QStringLiteral("edit-clear-all-symbolic")},
        {QStringLiteral("doc.zipper"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("archivebox.fill"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("xmark.shield.fill"), QStringLiteral("dialog-error-symbolic")},
        {QStringLiteral("exclamationmark.octagon.fill"), QStringLiteral("process-stop-symbolic")},
        {QStringLiteral("icloud"), QStringLiteral("weather-overcast-symbolic")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("cpu"), QStringLiteral("computer-symbolic")},
    };
    // Asking the shared set first also installs the icon theme.
    return symbolPixmap(symbolName, color, logicalSize, devicePixelRatio, themeNames);
}

namespace {

// The result is fixed for the palette of the moment; whoever stores it in a style sheet or pixmap
// must resolve it again after a palette change.
QColor accent(const AdaptiveColor& color, const QWidget* widget) { return color.resolved(widget->palette()); }

QColor secondary(const QPalette& palette) { return tintColor(Tint::secondary, palette); }

// The symbol's name is kept on the button as a property, so refreshButtons can redraw the icon
// without knowing which button it holds. The pixmap is tinted once, here, and does not follow
// later changes of state: call this after setEnabled, not before.
void setIcon(QPushButton* button, const QString& symbol) {
    button->setProperty("cleanupSymbol", symbol);
    const QColor color = button->isEnabled() ? button->palette().color(QPalette::ButtonText)
                                             : button->palette().color(QPalette::Disabled, QPalette::ButtonText);
    button->setIcon(QIcon(cleanupSymbol(symbol, color, 14, button->devicePixelRatioF())));
    button->setIconSize(QSize(14, 14));
}

QPushButton* actionButton(const QString& title, const QString& symbol, const QString& accessibleName,
                          const QString& help, QWidget* parent) {
    auto* button = new QPushButton(menuTitle(title), parent);
    // Inside a dialog Qt makes push buttons auto-default, so Return could trigger one of them.
    // These buttons archive or trash files and should run only when chosen.
    button->setAutoDefault(false);
    button->setAccessibleName(accessibleName);
    button->setToolTip(plainToolTip(help));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setIcon(button, symbol);
    return button;
}

/// The filled form of the last button, or its plain bordered form.
void setProminent(QPushButton* button, bool prominent) {
    // A property never set reads as false, which matches the plain look of a new button. The early
    // return also means that a repeated call with the same value keeps the old style sheet, even
    // if the palette has changed since; changeEvent relies on this and resets to false first.
    if (button->property("prominent").toBool() == prominent) return;
    button->setProperty("prominent", prominent);
    if (prominent) {
        const QPalette palette = button->palette();
        // The highlight colours go into the sheet as fixed text, so they stay as they are until
        // the sheet is built again.
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 5px; padding: 4px 12px; }")
                                  .arg(cssColor(palette.color(QPalette::Highlight)),
                                       cssColor(palette.color(QPalette::HighlightedText))));
    } else {
        // An empty sheet gives the button back to the native style.
        button->setStyleSheet(QString());
    }
}

} // namespace

// MARK: Items model

void BasketItemsModel::update(ArenaPointer tree, std::int64_t revision, const duvi::CleanupBasket& basket) {
    // The staged ids come from an unordered set. Sorting gives the rows a stable order and lets
    // two snapshots be compared element by element: a set walked as 9, 2, 5 and later as 5, 9, 2
    // becomes 2, 5, 9 both times.
    std::vector<NodeID> ids(basket.stagedNodeIDs().begin(), basket.stagedNodeIDs().end());
    std::sort(ids.begin(), ids.end());
    // The sheet calls this on every refresh, whatever changed in the model. Without this check
    // each call would reset the view and lay out the list again. The revision is compared as well
    // as the pointer because row texts are read from the tree on demand and not stored here.
    if (tree == tree_ && revision == revision_ && ids == ids_ && basket.refusals() == refusals_) return;
    // All four members change between the begin and end calls, so no view reads new ids against
    // the old tree.
    beginResetModel();
    tree_ = std::move(tree);
    revision_ = revision;
    ids_ = std::move(ids);
    refusals_ = basket.refusals();
    endResetModel();
}

int BasketItemsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children. Without a tree there are no rows even if ids
    // are held, because no name, path or size could be looked up for them.
    return parent.isValid() || !tree_ ? 0 : static_cast<int>(ids_.size());
}

QVariant BasketItemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !tree_ || index.row() >= static_cast<int>(ids_.size())) return {};
    const NodeID id = ids_[static_cast<std::size_t>(index.row())];
    // Name, path and node are asked of the tree only for ids it contains; for another id every
    // role answers with an invalid value.
    if (!tree_->contains(id)) return {};
    switch (role) {
    case Qt::DisplayRole: return displayName(tree_->rawName(id));
    case PathRole: return displayName(tree_->fullPath(id));
    case SizeTextRole: return qText(duvi::ByteFormat::string(tree_->node(id).reclaimableSize));
    case IsFolderRole: return tree_->node(id).isDirectory();
    // Stored as a plain 32-bit number, which the delegate reads back with toUInt before it emits
    // the removal.
    case NodeIDRole: return QVariant::fromValue<quint32>(id);
    // The remove button is painted and is not a widget of its own, so its description is offered
    // to assistive tools through the row.
    case RemoveButtonNameRole:
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("Remove ") + displayName(tree_->rawName(id)) + QStringLiteral(" from basket");
    case Qt::AccessibleTextRole: return displayName(tree_->rawName(id));
    case RefusalRole: {
        // The sentence shows its name through the display helper already.
        const auto refusal = refusals_.find(id);
        // An empty string means no refusal; the delegate tests for exactly that when it chooses
        // between the path and the refusal.
        return refusal == refusals_.end() ? QString() : qText(refusal->second);
    }
    default: return {};
    }
}

// MARK: Row delegate

QRect BasketItemDelegate::removeButtonRect(const QRect& rowRect) {
    // The one source of the button's place for painting, clicks and tooltips, so the three cannot
    // drift apart. For a row starting at 0 and 400 wide, right() is 399, so the button covers x
    // 373 to 390 and leaves 9 pixels free after it.
    return QRect(rowRect.right() - 26, rowRect.center().y() - 9, 18, 18);
}

QSize BasketItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height must be the same for every row, because the view is set to uniform item sizes and
    // measures one item for all.
    return QSize(option.rect.width(), rowHeight);
}

// Lays the row out from both ends: icon at the left, remove button and size at the right, and the
// two text lines in what remains. In a row 400 wide with a size text of 60, the icon ends at 23,
// the text starts at 33, the size starts at 301, and the text gets 301 - 12 - 33 = 256 pixels.
void BasketItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    // Symbols are rendered at the device's pixel ratio so that they stay sharp on scaled displays.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // The base class does not paint here, so the alternating background has to be drawn by hand.
    if (index.row() % 2 == 1) painter->fillRect(row, palette.color(QPalette::AlternateBase));

    const bool folder = index.data(BasketItemsModel::IsFolderRole).toBool();
    const QColor symbolColor = folder ? DuviAdaptiveColor::info().resolved(palette) : secondary(palette);
    const QRect symbol(row.left() + 8, row.center().y() - 8, 16, 16);
    painter->drawPixmap(symbol, cleanupSymbol(folder ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"),
                                              symbolColor, 16, ratio));

    const QRect remove = removeButtonRect(row);
    painter->drawPixmap(remove, cleanupSymbol(QStringLiteral("xmark.circle"), secondary(palette), 18, ratio));

    // The size is measured before the texts are placed, since its width decides how much room they
    // get. It is never elided; name and path give way instead.
    const QFont sizeFont = sizedFont(11.5, true, QFont::Bold);
    const QString size = index.data(BasketItemsModel::SizeTextRole).toString();
    const int sizeWidth = QFontMetrics(sizeFont).horizontalAdvance(size);
    const QRect sizeRect(remove.left() - 12 - sizeWidth, row.top(), sizeWidth, row.height());
    painter->setFont(sizeFont);
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(sizeRect, Qt::AlignVCenter | Qt::AlignRight, size);

    const int textLeft = symbol.right() + 10;
    // In a very narrow row the difference turns negative; the clamp keeps the widths passed to the
    // eliding and the rectangles at zero or more.
    const int textWidth = std::max(0, sizeRect.left() - 12 - textLeft);
    const QFont nameFont = sizedFont(12, false, QFont::DemiBold);
    const QFont pathFont = sizedFont(10.5, true);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics pathMetrics(pathFont);
    // Centres the two lines and the 1 pixel gap between them as one block. With line heights of 16
    // and 14 the block is 31 high, so it starts 15 pixels above the row's centre.
    const int top = row.center().y() - (nameMetrics.height() + 1 + pathMetrics.height()) / 2;
    painter->setFont(nameFont);
    painter->drawText(QRect(textLeft, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    painter->setFont(pathFont);
    const QRect second(textLeft, top + nameMetrics.height() + 1, textWidth, pathMetrics.height());
    // The second line has a single slot: a refusal takes the place of the path.
    const QString refusal = index.data(BasketItemsModel::RefusalRole).toString();
    if (refusal.isEmpty()) {
        painter->setPen(secondary(palette));
        // A path is cut in the middle so that both its start and the item's own name at the end
        // stay readable.
        painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                          pathMetrics.elidedText(index.data(BasketItemsModel::PathRole).toString(), Qt::ElideMiddle,
                                                 textWidth));
    } else {
        // A sentence, not a path: the text face.
        const QFont reasonFont = sizedFont(11);
        painter->setFont(reasonFont);
        painter->setPen(DuviAdaptiveColor::warning().resolved(palette));
        // A long sentence loses its end here; helpEvent shows it in full as a tooltip.
        painter->drawText(second, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(reasonFont).elidedText(refusal, Qt::ElideRight, textWidth));
    }
    painter->restore();
}

// The button exists only as paint, so a click is found by testing the release position against the
// same rectangle. The delegate does not touch the model but emits the id, and the sheet passes it
// on. As the sheet's refresh is queued, the list is not reset while this index is still in use.
bool BasketItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    if (event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && removeButtonRect(option.rect).contains(mouse->position().toPoint())) {
            emit removeRequested(static_cast<NodeID>(index.data(BasketItemsModel::NodeIDRole).toUInt()));
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// The button's hint comes first, then the row's refusal. Anywhere else a tooltip left from another
// row is hidden. Every path returns true, so the default tooltip handling of the base class never
// runs.
bool BasketItemDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event->type() == QEvent::ToolTip && removeButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Remove from basket"), view);
        return true;
    }
    const QString refusal = index.data(BasketItemsModel::RefusalRole).toString();
    if (event->type() == QEvent::ToolTip && !refusal.isEmpty()) {
        QToolTip::showText(event->globalPos(), plainToolTip(refusal), view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

// MARK: Sheet

CleanupBasketSheet::CleanupBasketSheet(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    // All widgets are built once here; later refreshes change only texts, colours, visibility and
    // enabled states.
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // 1. Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel* title = plainLabel(QStringLiteral("Cleanup Staging Basket"), this);
    QFont titleFont = styleFont(TextStyle::title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    QLabel* subtitle = plainLabel(QStringLiteral("Review staged files & folders across the disk before taking action. "
                                                 "Overlapping children and APFS clone/hardlink groups are reconciled "
                                                 "automatically."),
                                  this);
    subtitle->setFont(styleFont(TextStyle::caption));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setWordWrap(true);
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setAutoDefault(false);
    close_->setAccessibleName(QStringLiteral("Close Cleanup Staging Basket"));
    close_->setToolTip(plainToolTip(QStringLiteral("Close Cleanup Staging Basket")));
    // The sheet is a plain widget without a dialog's own Escape handling, so the key is bound to
    // the button and takes the same route as a click.
    close_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close_, &QPushButton::clicked, this, [this] { dismiss(); });
    header->addWidget(close_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Holds everything below the header, so that refresh can hide it in one call when there is no
    // tree while the title and Close stay usable.
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(12);
    column->addWidget(body_, 1);

    // 2. Impact pills.
    auto* pills = new QHBoxLayout;
    pills->setSpacing(14);
    // Each title is caption, object name and lookup key at once. refresh asks pillValue for the
    // same three literals and uses the result without a null check, so a title must be changed in
    // both places. The order also matters: refresh assigns the pill colours by index.
    for (const QString& pillTitle :
         {QStringLiteral("Staged Items"), QStringLiteral("Physical Allocated"), QStringLiteral("Net APFS Reclaimable")}) {
        auto* pill = new QFrame(body_);
        pill->setObjectName(QStringLiteral("pill"));
        auto* pillColumn = new QVBoxLayout(pill);
        pillColumn->setContentsMargins(10, 6, 10, 6);
        pillColumn->setSpacing(2);
        QLabel* caption = plainLabel(pillTitle, pill);
        caption->setFont(styleFont(TextStyle::caption));
        caption->setForegroundRole(QPalette::PlaceholderText);
        // The dash stands until the first impact figures arrive.
        QLabel* value = plainLabel(QStringLiteral("\u2014"), pill);
        value->setObjectName(pillTitle);
        value->setFont(sizedFont(14, true, QFont::Bold));
        pillColumn->addWidget(caption);
        pillColumn->addWidget(value);
        pills->addWidget(pill);
        pills_.emplace_back(pillTitle, value);
    }
    pills->addStretch(1);
    bodyColumn->addLayout(pills);

    // 3. Pre-flight block: five rows, each shown only when its list is not empty.
    preflightBlock_ = new QFrame(body_);
    preflightBlock_->setObjectName(QStringLiteral("preflightBlock"));
    auto* block = new QVBoxLayout(preflightBlock_);
    block->setContentsMargins(8, 8, 8, 8);
    block->setSpacing(3);
    // The count must match the array of rows in refreshPreflight, which addresses these widgets by
    // index.
    for (int i = 0; i < 5; ++i) {
        auto* row = new QWidget(preflightBlock_);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(5);
        auto* icon = new QLabel(row);
        QLabel* text = plainLabel({}, row);
        text->setWordWrap(true);
        // Lets the user copy a blocked path or a process id out of the message.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        rowLayout->addWidget(icon, 0, Qt::AlignTop);
        rowLayout->addWidget(text, 1);
        block->addWidget(row);
        preflightRows_.push_back(row);
        preflightIcons_.push_back(icon);
        preflightTexts_.push_back(text);
    }
    bodyColumn->addWidget(preflightBlock_);

    // 4. Staged items, or the empty state.
    items_ = new QStackedWidget(body_);
    emptyState_ = new ContentUnavailableView(QStringLiteral("Basket Is Empty"), QStringLiteral("basket"),
                                        QStringLiteral("Right-click items in the Treemap, Explorer, or Hygiene Center "
                                                       "and choose Stage in Cleanup Basket."),
                                        items_);
    emptyState_->setMinimumHeight(220);
    items_->addWidget(emptyState_);

    itemsModel_ = new BasketItemsModel(this);
    itemsView_ = new QListView(items_);
    itemsView_->setObjectName(QStringLiteral("stagedItems"));
    itemsView_->setMinimumHeight(240);
    // Allowed because the delegate gives every row the same height; it spares the view from
    // measuring each item in a large basket.
    itemsView_->setUniformItemSizes(true);
    // Rows are not selectable; a row's one action is its remove button, and the buttons below act
    // on the whole basket.
    itemsView_->setSelectionMode(QAbstractItemView::NoSelection);
    itemsView_->setMouseTracking(true);
    itemsView_->setModel(itemsModel_);
    // The view does not take ownership in setItemDelegate, so the delegate is parented to it to
    // share its lifetime.
    auto* delegate = new BasketItemDelegate(itemsView_);
    itemsView_->setItemDelegate(delegate);
    connect(delegate, &BasketItemDelegate::removeRequested, this, [this](NodeID id) { vm_.removeFromBasket(id); });
    items_->addWidget(itemsView_);
    bodyColumn->addWidget(items_, 1);

    // 5. Divider.
    bodyColumn->addWidget(divider(body_));

    // 6. Actions.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    clear_ = actionButton(QStringLiteral("Clear"), QStringLiteral("xmark.bin"), QStringLiteral("Clear staged items from basket"),
                          QStringLiteral("Remove all staged items from the Cleanup Basket without deleting any files"), body_);
    connect(clear_, &QPushButton::clicked, this, [this] { vm_.clearBasket(); });
    archive_ = actionButton(QStringLiteral("Archive .zip..."), QStringLiteral("doc.zipper"),
                            QStringLiteral("Archive staged items to a .zip file"),
                            QStringLiteral("Create a compressed .zip backup without removing the originals"), body_);
    // Leaves the sheet open, as the originals stay where they are and the basket can still be
    // acted on.
    connect(archive_, &QPushButton::clicked, this, [this] { vm_.archiveBasketToZip(); });
    zipAndTrash_ = actionButton(QStringLiteral("Zip & Trash..."), QStringLiteral("archivebox.fill"),
                                QStringLiteral("Archive staged items to .zip and move originals to Trash"),
                                QStringLiteral("Verify a .zip backup first, then move originals to recoverable macOS Trash "
                                               "and record in the Operation Ledger"),
                                body_);
    // Closes the sheet as soon as the call returns, without looking at a result, unlike Move All
    // to Trash below.
    connect(zipAndTrash_, &QPushButton::clicked, this, [this] {
        vm_.archiveBasketAndTrash();
        dismiss();
    });
    moveAll_ = actionButton(QStringLiteral("Move All to Trash"), QStringLiteral("trash"), QStringLiteral("Move All to Trash"),
                            QStringLiteral("Move all staged items to recoverable macOS Trash"), body_);
    connect(moveAll_, &QPushButton::clicked, this, [this] {
        // Closes only when the model reports true; otherwise the sheet stays so that the user
        // still has the list in view.
        if (vm_.trashBasketItems()) dismiss();
    });
    actions->addWidget(clear_);
    actions->addSpacing(12);
    actions->addStretch(1);
    actions->addWidget(archive_);
    actions->addWidget(zipAndTrash_);
    actions->addWidget(moveAll_);
    bodyColumn->addLayout(actions);

    // Changes go through the queue, but the first fill is made directly so that the sheet never
    // appears empty. It must come last, since refresh uses every widget created above.
    connect(&vm_, &WorkspaceViewModel::changed, this, &CleanupBasketSheet::scheduleRefresh);
    refresh();
}

// Merges bursts of changes: ten signals before the event loop runs again lead to one refresh.
// Queuing also prevents recursion, because refresh itself calls into the model and could set off
// another change signal. A call still queued when the sheet is destroyed is dropped by Qt.
void CleanupBasketSheet::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &CleanupBasketSheet::refresh, Qt::QueuedConnection);
}

// Lowers the model's flag and nothing more; the widget does not hide or delete itself, so whoever
// shows it has to follow the flag.
void CleanupBasketSheet::dismiss() { vm_.setShowCleanupBasketSheet(false); }

// Returns null for a title that no pill has.
QLabel* CleanupBasketSheet::pillValue(const QString& title) const {
    for (const auto& [name, label] : pills_) {
        if (name == title) return label;
    }
    return nullptr;
}

// The finding texts currently shown, top to bottom. isHidden is used instead of isVisible because
// the latter is also false for as long as the window itself is not on screen.
QStringList CleanupBasketSheet::preflightRows() const {
    QStringList rows;
    // Needed because refreshPreflight stops early when it hides the block, leaving the rows inside
    // with the flags and texts of an earlier check.
    if (preflightBlock_->isHidden()) return rows;
    for (std::size_t i = 0; i < preflightRows_.size(); ++i) {
        if (!preflightRows_[i]->isHidden()) rows << preflightTexts_[i]->text();
    }
    return rows;
}

void CleanupBasketSheet::refresh() {
    // Cleared before any work, so a change signalled during this refresh queues another one and is
    // not lost.
    refreshPending_ = false;
    const ArenaPointer& tree = vm_.arena();
    body_->setVisible(tree != nullptr);
    if (!tree) {
        // Passing no tree empties the list and releases the model's hold on the previous one.
        // Figures and buttons need no update, as the body around them is hidden.
        itemsModel_->update(nullptr, -1, vm_.cleanupBasket());
        return;
    }
    // The figures of the last computation stay until the current one lands.
    vm_.refreshBasketImpact();
    const std::unordered_set<NodeID>& staged = vm_.cleanupBasket().stagedNodeIDs();
    const bool empty = staged.empty();
    // Without a result the labels are left alone. The item count is the reconciled one from the
    // impact, so it can differ from the number of rows in the list.
    if (const OptionalBasketImpact& impact = vm_.basketImpact()) {
        pillValue(QStringLiteral("Staged Items"))->setText(groupedCount(impact->effectiveItemCount));
        pillValue(QStringLiteral("Physical Allocated"))->setText(qText(duvi::ByteFormat::string(impact->totalPhysicalBytes)));
        pillValue(QStringLiteral("Net APFS Reclaimable"))->setText(qText(duvi::ByteFormat::string(impact->netReclaimableBytes)));
    }
    // Same order as the pills were created in: items, physical size, reclaimable size.
    const std::array<const AdaptiveColor*, 3> pillColors{&DuviAdaptiveColor::info(), &DuviAdaptiveColor::warning(),
                                                         &DuviAdaptiveColor::positive()};
    for (std::size_t i = 0; i < pills_.size(); ++i) {
        const QColor color = accent(*pillColors[i], this);
        pills_[i].second->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
        // The object name in the selector keeps the background on the pill alone. QLabel derives
        // from QFrame, so a rule for plain QFrame would also tint the caption and the value.
        pills_[i].second->parentWidget()->setStyleSheet(
            QStringLiteral("QFrame#pill { background: %1; border-radius: 7px; }").arg(cssColor(withOpacity(color, 0.10))));
    }

    refreshPreflight();
    itemsModel_->update(tree, vm_.arenaRevision(), vm_.cleanupBasket());
    // The cast gives both branches a common pointer type, which the conditional operator needs.
    items_->setCurrentWidget(empty ? emptyState_ : static_cast<QWidget*>(itemsView_));
    // With no pre-flight result at hand this is false, so the buttons then depend only on the
    // basket being empty or not.
    const bool hardBlocks = vm_.basketPreflight() && vm_.basketPreflight()->hasHardBlocks();
    refreshButtons(empty, hardBlocks);
}

// Turns the check into five candidate rows in a fixed order (system paths, user-protected folders,
// open files, running apps, cloud stubs), then copies those that apply into the widgets built by
// the constructor.
void CleanupBasketSheet::refreshPreflight() {
    const OptionalPreflight& preflight = vm_.basketPreflight();
    // Keeps the line short: a list of a, b and c gives "a, b" with no sign of the third, and an
    // empty list gives an empty string.
    const auto firstTwo = [](const std::vector<std::string>& list) {
        QStringList items;
        for (std::size_t i = 0; i < list.size() && i < 2; ++i) items << displayName(list[i]);
        return items.join(QStringLiteral(", "));
    };
    struct Row {
        // Rows start as not shown, so a row whose list is empty can simply be left unassigned
        // below.
        bool shown = false;
        QString text;
        QString symbol;
        const AdaptiveColor* color = nullptr; // null: the secondary colour
        bool bold = true;
    };
    std::array<Row, 5> rows;
    if (preflight) {
        const auto& check = *preflight;
        rows[0] = {!check.blockedProtectedPaths.empty(),
                   QStringLiteral("Blocked System Path: ") + firstTwo(check.blockedProtectedPaths),
                   QStringLiteral("xmark.shield.fill"), &DuviAdaptiveColor::danger(), true};
        rows[1] = {!check.blockedUserProtectedPaths.empty(),
                   QStringLiteral("Blocked Sacred Folder: ") + firstTwo(check.blockedUserProtectedPaths),
                   QStringLiteral("lock.shield.fill"), &DuviAdaptiveColor::danger(), true};
        // The count covers all conflicts but only the first process is named. Three conflicts led
        // by Editor with PID 512 read "3 open file handles detected (Editor, PID 512)." The test
        // also guards front(), which must not be called on an empty list.
        if (!check.openFileConflicts.empty()) {
            const auto& first = check.openFileConflicts.front();
            rows[2] = {true,
                       QStringLiteral("Pre-Flight Warning: ") +
                           countText(static_cast<qint64>(check.openFileConflicts.size()), QStringLiteral("open file handle"),
                                     QStringLiteral("open file handles")) +
                           QStringLiteral(" detected (") + displayName(first.processName) +
                           QStringLiteral(", PID ") + QString::number(first.pid) + QStringLiteral(")."),
                       QStringLiteral("exclamationmark.triangle.fill"), &DuviAdaptiveColor::warning(), true};
        }
        if (!check.runningAppConflicts.empty()) {
            QStringList apps;
            // Every app is named here, without the limit of two used for paths, since the user has
            // to quit each of them.
            for (const std::string& app : check.runningAppConflicts) apps << displayName(app);
            rows[3] = {true,
                       QStringLiteral("Running App Staged: ") + apps.join(QStringLiteral(", ")) +
                           QStringLiteral(" \u2014 quit before trashing."),
                       QStringLiteral("exclamationmark.octagon.fill"), &DuviAdaptiveColor::danger(), true};
        }
        // A note and not a warning, hence the secondary colour and normal weight.
        rows[4] = {!check.cloudStubPaths.empty(),
                   countText(static_cast<qint64>(check.cloudStubPaths.size()), QStringLiteral("evicted cloud stub"),
                             QStringLiteral("evicted cloud stubs")) +
                       QStringLiteral(" \u2014 skipped by Archive to prevent cloud download."),
                   QStringLiteral("icloud"), nullptr, false};
    }
    // Only these five lists show: a check whose only note is an unprobed path shows nothing.
    const bool any = std::any_of(rows.begin(), rows.end(), [](const Row& row) { return row.shown; });
    // Set before the early return so that the flag follows the current check even when the block
    // is hidden.
    preflightHardBlocks_ = preflight && preflight->hasHardBlocks();
    preflightBlock_->setVisible(any);
    if (!any) return;
    // A hard block turns the whole block to the danger colour; findings without one use the
    // warning colour.
    const QColor background =
        withOpacity(accent(preflightHardBlocks_ ? DuviAdaptiveColor::danger() : DuviAdaptiveColor::warning(), this), 0.10);
    preflightBlock_->setStyleSheet(
        QStringLiteral("QFrame#preflightBlock { background: %1; border-radius: 6px; }").arg(cssColor(background)));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        preflightRows_[i]->setVisible(row.shown);
        if (!row.shown) continue;
        // Text and icon share one colour, resolved again on each refresh so that it follows the
        // palette.
        const QColor color = row.color ? accent(*row.color, this) : secondary(palette());
        QLabel* text = preflightTexts_[i];
        text->setText(row.text);
        QFont font = sizedFont(11, false, row.bold ? QFont::Bold : QFont::Normal);
        text->setFont(font);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
        text->setProperty("tintColor", color);
        preflightIcons_[i]->setPixmap(cleanupSymbol(row.symbol, color, 12, devicePixelRatioF()));
    }
}

// Clear and Archive need only a non-empty basket, as neither removes files. The two that trash
// originals also need a check without hard blocks: with three items staged and one blocked path,
// the first two are enabled and the last two are not.
void CleanupBasketSheet::refreshButtons(bool empty, bool hardBlocks) {
    clear_->setEnabled(!empty);
    archive_->setEnabled(!empty);
    zipAndTrash_->setEnabled(!empty && !hardBlocks);
    const bool live = !empty && !hardBlocks;
    moveAll_->setEnabled(live);
    moveAll_->setToolTip(plainToolTip(live ? QStringLiteral("Move all staged items to recoverable macOS Trash and record "
                                                            "in the Operation Ledger")
                                           : QStringLiteral("Move all staged items to recoverable macOS Trash")));
    // Filled only while it can be clicked, so a disabled button never looks like the main action.
    setProminent(moveAll_, live);
    // Must follow the setEnabled calls above, because setIcon picks its tint from the button's
    // current state.
    for (QPushButton* button : {clear_, archive_, zipAndTrash_, moveAll_}) {
        setIcon(button, button->property("cleanupSymbol").toString());
    }
}

void CleanupBasketSheet::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // Drops the sheet that holds the old highlight colours. Without this the queued refresh
        // would ask for the state the button already has, setProminent would return early, and the
        // old colours would stay.
        setProminent(moveAll_, false);
        // Rebuilds the remaining style sheets and icons in the new palette. The list rows need no
        // such step, as the delegate resolves their colours each time it paints.
        scheduleRefresh();
    }
}

} // namespace orvanta::ui

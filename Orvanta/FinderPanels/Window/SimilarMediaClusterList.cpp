/*
 * Presents the store's clusters as a two-level tree, clusters above their members, and paints the
 * rows together with buttons that are not widgets. The model keeps only the cluster IDs and the
 * address of the list it last saw; names, sizes and scores are read from the store on request, so
 * lookups check their bounds each time. In the delegate, buttons() works out the same rectangles
 * for painting, clicks and tool tips, and nothing about them is stored in between. A click leaves
 * as the `activated` signal with an action and an index; the delegate itself changes no data.
 */
#include "FinderPanels/Window/SimilarMediaClusterList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "FinderPanels/Window/PaintedRowButtons.h"
#include "Shell/DisplayName.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

constexpr int horizontalInset = 4;
constexpr int spacing = 8;
constexpr int smallButtonHeight = 22;
constexpr int miniButtonHeight = 18;
// The state icon and the lock share this size, and lockRect() counts on it to place the lock after
// the icon.
constexpr int markSize = 13;

// buttons() measures titles with these fonts and paint() draws with them. Using another font in
// only one of the two places would make titles too wide or too narrow for their rectangles.
QFont smallButtonFont() { return sizedFont(11.5); }
QFont miniButtonFont() { return sizedFont(10); }

// The switch names the kinds without a default, so a compiler can warn when a new kind is missing;
// the return after it covers values outside the enumeration.
const AdaptiveColor& kindColor(MediaMatchKind kind) {
    switch (kind) {
    case MediaMatchKind::exact: return DuviAdaptiveColor::positive();
    case MediaMatchKind::similarPhoto: return DuviAdaptiveColor::info();
    case MediaMatchKind::nearDuplicateVideo: return DuviAdaptiveColor::purple();
    }
    return DuviAdaptiveColor::info();
}

/// Draws `text` at `left` on the row's line; returns where the next piece starts.
int drawPiece(QPainter* painter, const QString& text, const QFont& font, const QColor& color, int left, int right,
              int top, int height, Qt::TextElideMode elide = Qt::ElideNone) {
    const QFontMetrics metrics(font);
    // Never negative, even when the buttons leave no room. With `left` 10 and `right` 50, a text
    // 60 wide gets 40 pixels and the next piece starts at 50. Text that is not elided is cut off
    // at the edge of its rectangle instead.
    const int available = std::max(right - left, 0);
    const QString shown = elide == Qt::ElideNone ? text : metrics.elidedText(text, elide, available);
    const int width = std::min(metrics.horizontalAdvance(shown), available);
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(QRect(left, top, width + 1, height), Qt::AlignLeft | Qt::AlignVCenter, shown);
    return left + width;
}

} // namespace

// MARK: Model

SimilarMediaClustersModel::SimilarMediaClustersModel(MediaSimilarityStore& store, QObject* parent)
    : QAbstractItemModel(parent), store_(store) {
    // Fills the rows before the signal is connected, so the model is complete as soon as it is
    // constructed.
    storeChanged();
    connect(&store_, &MediaSimilarityStore::changed, this, &SimilarMediaClustersModel::storeChanged);
}

// Compares the store's list with what is shown and picks the mildest update that fits: nothing, a
// repaint of the same rows, or a reset. A reset makes a tree view forget which rows are expanded,
// so it is kept for a changed set or order of IDs.
void SimilarMediaClustersModel::storeChanged() {
    const auto& clusters = store_.clusters();
    // Most changes (progress, flags) leave the list itself alone.
    if (clusters.data() == shownData_ && clusters.size() == shownIDs_.size()) return;
    std::vector<std::string> ids;
    ids.reserve(clusters.size());
    for (const MediaSimilarityCluster& cluster : clusters) ids.push_back(cluster.id);
    // Remembered before the IDs are compared, so that both outcomes below leave the new address
    // behind for the next check.
    shownData_ = clusters.data();
    if (ids == shownIDs_) {
        // Re-ranked in place: the same rows, painted again.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
        return;
    }
    beginResetModel();
    // Replaced between the begin and end calls, because the top-level rowCount() comes from these
    // IDs and must not change outside the reset.
    shownIDs_ = std::move(ids);
    endResetModel();
}

// The internal ID tells the two levels apart: 0 for a cluster, otherwise the parent's row plus 1.
// The third member of the cluster in row 4 gets row 2 and ID 5. The plus 1 keeps members of the
// first cluster from looking like clusters.
QModelIndex SimilarMediaClustersModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
    if (!parent.isValid()) return createIndex(row, 0, quintptr(0));
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

// Undoes the numbering of index(): ID 5 leads back to the cluster in row 4, and ID 0 has no
// parent.
QModelIndex SimilarMediaClustersModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

// Clusters are counted from the shown IDs, members from the store's current list. A member as
// parent has no rows, which limits the tree to two levels.
int SimilarMediaClustersModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(shownIDs_.size());
    const MediaSimilarityCluster* group = isCluster(parent) ? cluster(parent) : nullptr;
    return group ? static_cast<int>(group->members.size()) : 0;
}

int SimilarMediaClustersModel::columnCount(const QModelIndex&) const { return 1; }

// Accepts both kinds of row and returns the group a member belongs to. The pointer leads into the
// store's list and is good only until that list changes.
const MediaSimilarityCluster* SimilarMediaClustersModel::cluster(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const std::size_t row = isCluster(index) ? static_cast<std::size_t>(index.row()) : index.internalId() - 1;
    const auto& clusters = store_.clusters();
    // The store may already hold a new list while the old rows are still shown. If it went from 5
    // clusters to 3, row 4 is still among the shown IDs but gives null here.
    return row < clusters.size() && row < shownIDs_.size() ? &clusters[row] : nullptr;
}

const MediaSimilarityMember* SimilarMediaClustersModel::member(const QModelIndex& index) const {
    if (!index.isValid() || isCluster(index)) return nullptr;
    const MediaSimilarityCluster* group = cluster(index);
    if (!group || static_cast<std::size_t>(index.row()) >= group->members.size()) return nullptr;
    return &group->members[static_cast<std::size_t>(index.row())];
}

QString SimilarMediaClustersModel::percent(double value) {
    // Rounds to the nearest whole percent: 0.874 becomes "87" and 0.996 becomes "100", so "100"
    // does not prove an exact match.
    return QString::number(static_cast<long long>(std::round(value * 100)));
}

// Callers pass their own fallback for a cluster without a keeper, since a row title and a phrase
// inside a button's description need different words.
QString SimilarMediaClustersModel::keeperName(const MediaSimilarityCluster& cluster, const QString& fallback) {
    const auto keeper = cluster.keeper();
    return keeper ? displayName(keeper->fileName) : fallback;
}

QString SimilarMediaClustersModel::clusterDetail(const MediaSimilarityCluster& cluster) {
    return percent(cluster.similarityScore) + QStringLiteral("% similarity \u2022 Reclaimable: ") +
           byteText(cluster.potentialReclaimableBytes);
}

bool SimilarMediaClustersModel::isKeeper(const MediaSimilarityCluster& cluster, const MediaSimilarityMember& member) {
    return member.nodeID == cluster.keeperNodeID;
}

QString SimilarMediaClustersModel::memberMark(const MediaSimilarityCluster& cluster, const MediaSimilarityMember& member) {
    return isKeeper(cluster, member) ? QStringLiteral("Keeper") : percent(member.similarityToKeeper) + QStringLiteral("% match");
}

QString SimilarMediaClustersModel::memberDetail(const MediaSimilarityMember& member) {
    return qText(member.resolutionLabel()) + QStringLiteral(" \u2022 ") + byteText(member.physicalSize) +
           QStringLiteral(" \u2022 ") + displayName(member.fullPath);
}

// Supplies plain text for accessibility and for the view's own text uses. The visible row does not
// come from here: paint() clears this text and draws its own pieces.
QVariant SimilarMediaClustersModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const MediaSimilarityCluster* group = cluster(index);
    if (!group) return {};
    if (isCluster(index)) {
        return keeperName(*group, QStringLiteral("Similar Media")) + QStringLiteral(" \u00d7 ") +
               groupedCount(group->members.size());
    }
    const MediaSimilarityMember* file = member(index);
    return file ? displayName(file->fileName) + QStringLiteral(" ") + memberMark(*group, *file) : QVariant();
}

// MARK: Delegate

SimilarMediaClusterDelegate::SimilarMediaClusterDelegate(const SimilarMediaClustersModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

// The same for both kinds of row, as the list's uniform row heights require; the width is a fixed
// hint and is not measured from the text.
QSize SimilarMediaClusterDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, rowHeight};
}

// Computed afresh for each paint, mouse event and tool tip. The same row rectangle and the same
// store data give the same buttons, so what is drawn is also what is hit. An index without a
// cluster or member gives no buttons.
std::vector<SimilarMediaClusterDelegate::PaintedButton> SimilarMediaClusterDelegate::buttons(const QRect& rect,
                                                                                             const QModelIndex& index) const {
    std::vector<PaintedButton> wanted;
    const MediaSimilarityCluster* group = model_.cluster(index);
    if (!group) return wanted;
    const bool isCluster = SimilarMediaClustersModel::isCluster(index);
    if (isCluster) {
        const QString name = SimilarMediaClustersModel::keeperName(*group, QStringLiteral("media"));
        // Without redundant copies the stage and trash buttons stay in the row but are disabled,
        // so the layout does not shift.
        const bool hasRedundant = !group->redundantMembers().empty();
        wanted.push_back({Action::compare, QStringLiteral("Compare Side-by-Side..."),
                          QStringLiteral("Inspect keeper vs candidate thumbnails, dimensions, and file sizes side-by-side"),
                          QStringLiteral("Compare ") + name + QStringLiteral(" side-by-side"), {}, true});
        wanted.push_back({Action::stageRedundant, QStringLiteral("Stage Redundant"),
                          QStringLiteral("Stage non-keeper copies in Cleanup Basket"),
                          QStringLiteral("Stage redundant copies of ") + name + QStringLiteral(" in Cleanup Basket"), {},
                          hasRedundant});
        wanted.push_back({Action::trashRedundant, QStringLiteral("Trash Redundant"),
                          QStringLiteral("Move non-keeper copies to recoverable macOS Trash"),
                          QStringLiteral("Move redundant copies of ") + name + QStringLiteral(" to Trash"), {}, hasRedundant});
    } else {
        const MediaSimilarityMember* file = model_.member(index);
        if (!file) return wanted;
        const QString name = displayName(file->fileName);
        wanted.push_back({Action::preview, QStringLiteral("Preview"), QStringLiteral("Preview with Quick Look"),
                          QStringLiteral("Quick Look ") + name, {}, true});
        // For the keeper and for protected files the button is left out altogether, not merely
        // disabled, so no click on such a row can ask for staging.
        if (!SimilarMediaClustersModel::isKeeper(*group, *file) && !file->isProtectedSacred) {
            wanted.push_back({Action::stage, QStringLiteral("Stage"), QStringLiteral("Stage in Cleanup Basket"),
                              QStringLiteral("Stage ") + name + QStringLiteral(" in Cleanup Basket"), {}, true});
        }
        wanted.push_back({Action::reveal, QStringLiteral("Finder"), QStringLiteral("Reveal in Finder"),
                          QStringLiteral("Reveal ") + name + QStringLiteral(" in Finder"), {}, true});
    }
    // Buttons are placed from the right. With a right edge of 500, inset 4, padding 14 and a title
    // 60 wide, the last member button is 74 wide and covers 423 to 496; the one before it ends at
    // 416, after a gap of 6.
    if (isCluster) layOutTrailing(wanted, rect, smallButtonFont(), smallButtonHeight, 20, spacing, horizontalInset);
    else layOutTrailing(wanted, rect, miniButtonFont(), miniButtonHeight, 14, 6, horizontalInset);
    return wanted;
}

// Gives the lock's place both to paint() and to the tool tip. It starts 4 + 13 + 8 = 25 pixels
// from the row's left edge, where paint() also ends the state icon and its spacing. Cluster rows
// and unprotected members get an empty rectangle.
QRect SimilarMediaClusterDelegate::lockRect(const QRect& rect, const QModelIndex& index) const {
    const MediaSimilarityMember* file = model_.member(index);
    if (!file || !file->isProtectedSacred) return {};
    // After the state icon.
    return QRect(rect.left() + horizontalInset + markSize + spacing, rect.top() + (rect.height() - markSize) / 2, markSize,
                 markSize);
}

void SimilarMediaClusterDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    const MediaSimilarityCluster* group = model_.cluster(index);
    if (!group) return;
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // The style then draws only the row's background and highlight; the text would otherwise be at
    // hand for it as well.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = option.palette;
    const QColor textColor = palette.color(QPalette::Text);
    const QColor secondary = tintColor(Tint::secondary, palette);
    const qreal ratio = painter->device()->devicePixelRatioF();
    const QRect rect = option.rect;
    // Needed before any text is drawn: the vector runs from left to right, so its first button
    // marks where the text has to stop.
    const std::vector<PaintedButton> painted = buttons(rect, index);
    const int right = painted.empty() ? rect.right() - horizontalInset : painted.front().rect.left() - spacing;
    // Splits the row into two text lines. A row 40 pixels high gets lines of 18 pixels, starting 2
    // and 20 pixels below its top.
    const int lineHeight = rect.height() / 2 - 2;
    const int firstLine = rect.top() + 2, secondLine = rect.top() + rect.height() / 2;
    int left = rect.left() + horizontalInset;

    if (SimilarMediaClustersModel::isCluster(index)) {
        const QString name = SimilarMediaClustersModel::keeperName(*group, QStringLiteral("Similar Media"));
        const QString count = QStringLiteral("\u00d7 ") + groupedCount(group->members.size());
        const QString badge = qText(std::string(displayLabel(group->matchKind)));
        const QFont badgeFont = sizedFont(10, false, QFont::Bold);
        const QFont countFont = sizedFont(11.5, true, QFont::DemiBold);
        // The name gives way first: the count and the badge keep their room.
        const int reserved = QFontMetrics(countFont).horizontalAdvance(count) +
                             QFontMetrics(badgeFont).horizontalAdvance(badge) + 12 + 2 * 6;
        // The reserved width is the count, the badge text, 12 for the capsule's padding and two
        // gaps of 6. With a count 20 wide and a badge 50 wide, the name has to end 94 pixels
        // before `right`.
        int x = drawPiece(painter, name, sizedFont(12, false, QFont::DemiBold), textColor, left, right - reserved,
                          firstLine, lineHeight, Qt::ElideMiddle);
        x = drawPiece(painter, count, countFont, secondary, x + 6, right, firstLine, lineHeight);
        const QColor tint = kindColor(group->matchKind).resolved(palette);
        const QRect capsule(x + 6, firstLine + (lineHeight - 15) / 2, QFontMetrics(badgeFont).horizontalAdvance(badge) + 12, 15);
        // In a very narrow row the capsule is dropped whole rather than painted over the buttons.
        if (capsule.right() <= right) {
            QPainterPath shape;
            shape.addRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
            painter->fillPath(shape, withOpacity(tint, 0.14));
            painter->setFont(badgeFont);
            painter->setPen(tint);
            painter->drawText(capsule, Qt::AlignCenter, badge);
        }
        drawPiece(painter, SimilarMediaClustersModel::clusterDetail(*group), sizedFont(10.5, true), secondary, left, right,
                  secondLine, lineHeight, Qt::ElideRight);
    } else {
        const MediaSimilarityMember* file = model_.member(index);
        const bool keeper = SimilarMediaClustersModel::isKeeper(*group, *file);
        const QRect state(left, rect.top() + (rect.height() - markSize) / 2, markSize, markSize);
        painter->drawPixmap(state, symbolPixmap(keeper ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("doc"),
                                                keeper ? DuviAdaptiveColor::positive().resolved(palette) : secondary,
                                                markSize, ratio));
        left = state.right() + 1 + spacing;
        const QRect lock = lockRect(rect, index);
        if (!lock.isEmpty()) {
            painter->drawPixmap(lock, symbolPixmap(QStringLiteral("lock.shield.fill"),
                                                   DuviAdaptiveColor::warning().resolved(palette), markSize, ratio));
            left = lock.right() + 1 + spacing;
        }
        const QString mark = SimilarMediaClustersModel::memberMark(*group, *file);
        const QFont markFont = sizedFont(10, true, QFont::DemiBold);
        // The name is elided so that the mark and a gap of 6 still fit after it; the middle goes
        // first, which keeps the file extension readable.
        const int x = drawPiece(painter, displayName(file->fileName), sizedFont(11.5, false, keeper ? QFont::DemiBold : QFont::Normal),
                                textColor, left, right - QFontMetrics(markFont).horizontalAdvance(mark) - 6, firstLine,
                                lineHeight, Qt::ElideMiddle);
        drawPiece(painter, mark, markFont,
                  (keeper ? DuviAdaptiveColor::positive() : DuviAdaptiveColor::info()).resolved(palette), x + 6, right,
                  firstLine, lineHeight);
        drawPiece(painter, SimilarMediaClustersModel::memberDetail(*file), sizedFont(10.5, true), secondary, left, right,
                  secondLine, lineHeight, Qt::ElideMiddle);
    }

    const QFont buttonFont = SimilarMediaClustersModel::isCluster(index) ? smallButtonFont() : miniButtonFont();
    painter->setFont(buttonFont);
    for (const PaintedButton& button : painted)
        paintButtonFace(painter, style, widget, button.rect, button.title, palette, buttonFont, button.enabled);
    painter->restore();
}

// Buttons are found again from the row's rectangle, and a press, release or double click on one
// ends here. The button list is a temporary that lives until the call returns, so the signal's
// receiver may replace the store's list without pulling the button away. Other events go to the
// base class.
bool SimilarMediaClusterDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                              const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (routeButtonMouse(event, buttons(option.rect, index),
                         [&](const PaintedButton& button) { emit activated(button.action, index); }))
        return true;
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool SimilarMediaClusterDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                            const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Only tool tips are handled here. Buttons are asked before the lock, and the empty rectangle
    // of a row without a lock contains no point, so its text cannot appear there.
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    return showRowToolTip(event, view, buttons(option.rect, index), lockRect(option.rect, index),
                          QStringLiteral("Inside Sacred Folder \u2014 never auto-staged or trashed."));
}

} // namespace orvanta::ui

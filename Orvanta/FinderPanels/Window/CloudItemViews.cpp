/*
 * Supplies the rows and the painting for three kinds of cloud file list: a model hands out texts,
 * colours and check states, and a delegate draws each row and turns mouse clicks into signals. The
 * model works on shared, read-only data that is replaced as a whole, so pointers from item() and
 * cluster() must not be kept across a replacement. The buttons are no widgets: buttons()
 * recomputes their rectangles for drawing, clicks and tool tips alike. A click on a check box goes
 * through setData() to a handler, and the tick changes once the selection set behind the model has
 * changed.
 */
#include "FinderPanels/Window/CloudItemViews.h"

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QToolTip>

#include <algorithm>

#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Visualisation/PaintedListView.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

QColor secondaryColor(const QPalette& palette) { return tintColor(Tint::secondary, palette); }

/// A text on a capsule; returns the capsule's width.
int paintCapsule(QPainter* painter, int left, int centreY, const QString& value, const QFont& font, const QColor& textColor,
                 const QColor& fill, int horizontalInset, int verticalInset) {
    // The returned width includes both insets, so a caller that reserves the space beforehand has
    // to add them itself, as paintCandidate() does with 10 for two insets of 5. Pen, brush and
    // font stay changed; paint() restores them for the whole row.
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(value) + 2 * horizontalInset;
    const int height = metrics.height() + 2 * verticalInset;
    const QRectF capsule(left, centreY - height / 2.0, width, height);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawRoundedRect(capsule, height / 2.0, height / 2.0);
    painter->setFont(font);
    painter->setPen(textColor);
    painter->drawText(capsule, Qt::AlignCenter, value);
    return width;
}

/// Draws `value` elided into the space from `left` to `right`; returns where it ends.
int paintText(QPainter* painter, int left, int right, int top, int height, const QString& value, const QFont& font,
              const QColor& color, Qt::TextElideMode mode = Qt::ElideRight) {
    const QFontMetrics metrics(font);
    const int available = std::max(0, right - left);
    const QString shown = metrics.elidedText(value, mode, available);
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(QRect(left, top, available, height), Qt::AlignLeft | Qt::AlignVCenter, shown);
    // The end is that of the text as drawn, after eliding, so the next element follows a short
    // name closely.
    return left + metrics.horizontalAdvance(shown);
}

// Measuring in placeButtons() and drawing in paintButtons() both take the font from here; with two
// different fonts the titles would not fit their rectangles.
QFont buttonFont() { return sizedFont(11); }

/// The name line above the path line, centred in a row.
struct TwoLines {
    // Half the height of both lines and their gap of 2 is taken off the row's centre. In a 46 high
    // row starting at 0 the centre is 22; with a name line of 17 and a path line of 13 the block
    // is 32 high and top is 22 - 16 = 6.
    explicit TwoLines(const QRect& row)
        : nameFont(sizedFont(12, false, QFont::DemiBold)), pathFont(sizedFont(10.5, true)),
          lineHeight(QFontMetrics(nameFont).height() + 2), pathHeight(QFontMetrics(pathFont).height()),
          top(row.center().y() - (lineHeight + 2 + pathHeight) / 2) {}
    // Members are initialised in the order of their declaration, and that order matters here: the
    // heights are measured from the fonts, and top is computed from the heights.
    QFont nameFont;
    QFont pathFont;
    int lineHeight;
    int pathHeight;
    int top;
};

/// Draws a row's size just before its buttons; returns where it went.
QRect paintSize(QPainter* painter, const QRect& row, const std::vector<CloudRowButton>& buttons, const QString& size,
                const QFont& font, const QColor& color) {
    // placeButtons() works leftwards, so the last button is the leftmost one and the size ends 10
    // before it. Without buttons a right margin of 8 takes its place.
    const int buttonsLeft = buttons.empty() ? row.right() - 8 : buttons.back().rect.left();
    const int width = QFontMetrics(font).horizontalAdvance(size);
    const QRect area(buttonsLeft - 10 - width, row.top(), width, row.height());
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(area, Qt::AlignRight | Qt::AlignVCenter, size);
    return area;
}

QString byteString(std::int64_t bytes) { return qText(ByteFormat::string(bytes)); }

/// Lays buttons out from `right` leftwards, vertically centred on `centreY`.
void placeButtons(std::vector<CloudRowButton>& buttons, int right, int centreY) {
    // Titles have to be set before this call, as the widths come from them. With right at 400 and
    // widths of 60 and 100 the first button starts at 340, the edge moves to 334 and the second
    // button starts at 234.
    const QFontMetrics metrics(buttonFont());
    int edge = right;
    for (CloudRowButton& button : buttons) {
        const int width = metrics.horizontalAdvance(button.title) + 18;
        button.rect = QRect(edge - width, centreY - 10, width, 20);
        edge -= width + 6;
    }
}

} // namespace

// Each entry gives text, fill and text colour in that order. The fill is returned at full
// strength; paintProtected() lowers its opacity when it draws the capsule. The wording comes from
// the state itself for upload errors and for sacred or pinned items, the other kinds have fixed
// labels.
CloudSafetyBadge cloudSafetyBadge(const CloudSyncSafetyState& state, const QPalette& palette) {
    using Kind = CloudSyncSafetyState::Kind;
    const auto resolved = [&](const AdaptiveColor& color) { return color.resolved(palette); };
    switch (state.kind) {
    case Kind::uploadError:
        return {QStringLiteral("Upload Error: ") + qText(state.text), resolved(SystemColor::red()),
                resolved(DuviAdaptiveColor::danger())};
    case Kind::sacredOrPinned:
        return {qText(state.text), resolved(DuviAdaptiveColor::purple()), resolved(DuviAdaptiveColor::purple())};
    case Kind::syncedAndEvictable:
        return {QStringLiteral("Synced"), resolved(SystemColor::green()), resolved(DuviAdaptiveColor::positive())};
    case Kind::cloudOnlyDataless:
        return {QStringLiteral("Cloud-Only"), resolved(SystemColor::teal()), resolved(DuviAdaptiveColor::teal())};
    case Kind::unsyncedPendingUpload:
        return {QStringLiteral("Pending Upload"), resolved(SystemColor::orange()), resolved(DuviAdaptiveColor::warning())};
    }
    return {};
}

// MARK: Model

CloudItemsModel::CloudItemsModel(CloudRowKind kind, QObject* parent) : QAbstractListModel(parent), kind_(kind) {}

// The swap sits between the reset calls because views hold indexes and row sizes for the old list.
// The model shares ownership, so its rows stay readable even when the caller has moved on to newer
// lists.
void CloudItemsModel::setCandidates(std::shared_ptr<const CloudLists> lists) {
    beginResetModel();
    lists_ = std::move(lists);
    endResetModel();
}

// Both kinds live in the same CloudLists; kind_ decides in item() and rowCount() which of its
// lists is shown.
void CloudItemsModel::setProtected(std::shared_ptr<const CloudLists> lists) { setCandidates(std::move(lists)); }

// The rows are positions in `clusters`: with rows {2, 5} the model has two rows, and row 1 shows
// clusters[5]. They have to be in range for the vector passed with them, which is why both are
// replaced in one reset.
void CloudItemsModel::setClusters(std::shared_ptr<const std::vector<CloudDuplicateCluster>> clusters,
                                  std::vector<std::size_t> rows) {
    beginResetModel();
    clusters_ = std::move(clusters);
    clusterRows_ = std::move(rows);
    endResetModel();
}

// The set is borrowed and has to outlive its use by the model. Check states are looked up in it on
// request, so there is no copy to go stale, but a change to the set has to be announced through
// selectionChanged().
void CloudItemsModel::setSelection(const std::set<std::string>* selection, CheckHandler handler) {
    selection_ = selection;
    onCheck_ = std::move(handler);
}

void CloudItemsModel::selectionChanged() {
    // The rows stay where they are, so one role is announced for the whole range instead of a
    // reset. An empty model has no first and last row to name.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {Qt::CheckStateRole});
}

// Gives null when no list is set, when the row is out of range or when the model shows clusters.
const CloudHydratedFileItem* CloudItemsModel::item(int row) const {
    if (!lists_ || row < 0) return nullptr;
    const auto at = static_cast<std::size_t>(row);
    if (kind_ == CloudRowKind::candidate) {
        // The range check comes before `index` is followed, since the lists used when there is no
        // report have neither rows nor an index. Candidate rows are positions in the report,
        // whereas protected rows are stored as pointers.
        if (at >= lists_->filteredCandidates.size()) return nullptr;
        return &lists_->index->report->candidates[lists_->filteredCandidates[at]];
    }
    if (kind_ == CloudRowKind::protectedItem && at < lists_->filteredProtectedItems.size()) {
        return lists_->filteredProtectedItems[at];
    }
    return nullptr;
}

const CloudDuplicateCluster* CloudItemsModel::cluster(int row) const {
    if (!clusters_ || row < 0 || static_cast<std::size_t>(row) >= clusterRows_.size()) return nullptr;
    return &(*clusters_)[clusterRows_[static_cast<std::size_t>(row)]];
}

int CloudItemsModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    switch (kind_) {
    case CloudRowKind::candidate: return lists_ ? static_cast<int>(lists_->filteredCandidates.size()) : 0;
    case CloudRowKind::protectedItem: return lists_ ? static_cast<int>(lists_->filteredProtectedItems.size()) : 0;
    case CloudRowKind::duplicateCluster: return static_cast<int>(clusterRows_.size());
    }
    return 0;
}

// Files and clusters answer separate sets of roles, so asking a cluster row for SizeTextRole, for
// instance, gives an empty value, as do invalid indexes and rows that are gone.
QVariant CloudItemsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (kind_ == CloudRowKind::duplicateCluster) {
        const CloudDuplicateCluster* entry = cluster(index.row());
        if (!entry) return {};
        switch (role) {
        case Qt::DisplayRole:
            return countText(static_cast<qint64>(entry->members.size()), QStringLiteral("copy"), QStringLiteral("copies")) +
                   QStringLiteral(" \u2022 ") + byteString(entry->fileSize) +
                   QStringLiteral(" each");
        case SharedTextRole:
            // An empty string means that nothing is shared; paintCluster() then leaves the label
            // out and gives its space to the title.
            return entry->alreadySharedBytes >= 1 ? QStringLiteral("APFS Shared: ") + byteString(entry->alreadySharedBytes)
                                                  : QString();
        case WastedTextRole: return QStringLiteral("Wasted: ") + byteString(entry->wastedReclaimableBytes);
        case WastedColorRole:
            return entry->wastedReclaimableBytes >= 1 ? DuviAdaptiveColor::warning().resolved(QApplication::palette())
                                                      : secondaryColor(QApplication::palette());
        case Qt::AccessibleTextRole: return data(index, Qt::DisplayRole);
        default: return {};
        }
    }
    const CloudHydratedFileItem* entry = item(index.row());
    if (!entry) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return displayName(entry->fileName);
    case Qt::AccessibleDescriptionRole:
        if (kind_ == CloudRowKind::candidate) return QStringLiteral("Select ") + displayName(entry->fileName);
        return {};
    case FullPathRole: return qText(entry->fullPath);
    case RelativePathRole: return displayName(entry->displayRelativePath);
    case ProviderRole: return displayName(entry->providerDisplayName);
    case SizeTextRole: return byteString(entry->localAllocatedBytes);
    case AgeTextRole: return unopenedText(entry->daysUnopened);
    case BadgeTextRole: return cloudSafetyBadge(entry->safetyState, QApplication::palette()).text;
    case EvictableRole: return entry->safetyState.isEvictable();
    case Qt::CheckStateRole:
        if (kind_ != CloudRowKind::candidate) return {};
        // Looked up by full path and not by row, so ticks survive filtering, sorting and a new
        // report. Without a selection set the box is off.
        return selection_ && selection_->count(entry->fullPath) ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

// Changes nothing itself: it passes the wish to the handler, whose owner changes the set and calls
// selectionChanged(). True therefore means that the handler was called, not that the box has
// changed.
bool CloudItemsModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || kind_ != CloudRowKind::candidate || !onCheck_) return false;
    const CloudHydratedFileItem* entry = item(index.row());
    if (!entry) return false;
    onCheck_(entry->fullPath, value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags CloudItemsModel::flags(const QModelIndex& index) const {
    // Rows are not made selectable, as ticking is kept apart in the selection set. The checkable
    // flag lets the base delegate toggle a candidate with the space bar.
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    if (kind_ == CloudRowKind::candidate && index.isValid()) flags |= Qt::ItemIsUserCheckable;
    return flags;
}

// MARK: Delegate

CloudRowDelegate::CloudRowDelegate(CloudRowKind kind, QObject* parent) : QStyledItemDelegate(parent), kind_(kind) {}

// Shared by painting and hit testing. A row from y 46 to 91 has its centre at 68, so the 16 high
// box starts at 60.
QRect CloudRowDelegate::checkBoxRect(const QRect& rowRect) { return QRect(rowRect.left() + 8, rowRect.center().y() - 8, 16, 16); }

// Computed afresh on each call, so nothing has to be kept in step when the list or the width
// changes. The item pointers refer to the model's data and are meant for use within the same
// event. Another type of model or a missing row gives no buttons.
std::vector<CloudRowButton> CloudRowDelegate::buttons(const QRect& rowRect, const QModelIndex& index) const {
    std::vector<CloudRowButton> result;
    const auto* model = qobject_cast<const CloudItemsModel*>(index.model());
    if (!model) return result;
    if (kind_ == CloudRowKind::duplicateCluster) {
        const CloudDuplicateCluster* cluster = model->cluster(index.row());
        if (!cluster) return result;
        // The copies' strips start below the header. For a cluster row at y 100 the second copy
        // starts at 100 + 30 + 26 = 156, its centre is 169 and its 20 high buttons start at 159.
        int top = rowRect.top() + clusterHeaderHeight;
        for (const CloudDuplicateMember& member : cluster->members) {
            std::vector<CloudRowButton> row{{QStringLiteral("Reveal in Finder"), {}, true, QStringLiteral("reveal"), &member.item}};
            if (member.item.safetyState.isEvictable()) {
                // While an eviction runs the button stays in place, disabled, so the path beside
                // it keeps its width.
                row.push_back({QStringLiteral("Evict Local Copy"), {}, !evicting_, QStringLiteral("evict"), &member.item});
            }
            placeButtons(row, rowRect.right() - 8, top + copyRowHeight / 2);
            result.insert(result.end(), row.begin(), row.end());
            top += copyRowHeight;
        }
        return result;
    }
    const CloudHydratedFileItem* item = model->item(index.row());
    if (!item) return result;
    if (kind_ == CloudRowKind::candidate) {
        result = {{QStringLiteral("Finder"), {}, true, QStringLiteral("reveal"), item},
                  {QStringLiteral("Evict Local Copy"), {}, !evicting_, QStringLiteral("evict"), item}};
    } else {
        result = {{QStringLiteral("Reveal in Finder"), {}, true, QStringLiteral("reveal"), item}};
    }
    placeButtons(result, rowRect.right() - 8, rowRect.center().y());
    return result;
}

QSize CloudRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    switch (kind_) {
    case CloudRowKind::candidate: return {option.rect.width(), candidateRowHeight};
    case CloudRowKind::protectedItem: return {option.rect.width(), protectedRowHeight};
    case CloudRowKind::duplicateCluster: {
        const auto* model = qobject_cast<const CloudItemsModel*>(index.model());
        const CloudDuplicateCluster* cluster = model ? model->cluster(index.row()) : nullptr;
        const int members = cluster ? static_cast<int>(cluster->members.size()) : 0;
        // Has to agree with the offsets in buttons() and paintCluster(). Three copies need 30 + 3
        // * 26 + 8 = 116; the 8 is space below the last copy.
        return {option.rect.width(), clusterHeaderHeight + members * copyRowHeight + 8};
    }
    }
    return {};
}

void CloudRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The helpers leave font, pen and brush changed and the painter is shared with other rows,
    // hence save and restore around it all. The buttons come last, on top of the row's content.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    if (index.row() % 2 == 1) painter->fillRect(row, option.palette.color(QPalette::AlternateBase));
    switch (kind_) {
    case CloudRowKind::candidate: paintCandidate(painter, option, index); break;
    case CloudRowKind::protectedItem: paintProtected(painter, option, index); break;
    case CloudRowKind::duplicateCluster: paintCluster(painter, option, index); break;
    }
    paintButtons(painter, option, index);
    painter->restore();
}

void CloudRowDelegate::paintButtons(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->setFont(buttonFont());
    for (const CloudRowButton& button : buttons(option.rect, index)) {
        QStyleOptionButton face;
        face.rect = button.rect;
        face.text = button.title;
        face.palette = option.palette;
        face.fontMetrics = QFontMetrics(buttonFont());
        face.state = QStyle::State_Raised;
        if (button.enabled) face.state |= QStyle::State_Enabled;
        style->drawControl(QStyle::CE_PushButton, &face, painter, widget);
    }
}

void CloudRowDelegate::paintCandidate(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();

    QStyleOptionButton check;
    check.rect = checkBoxRect(row);
    check.state = QStyle::State_Enabled |
                  (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
    check.palette = palette;
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, widget);

    const QRect sizeRect = paintSize(painter, row, buttons(row, index), index.data(CloudItemsModel::SizeTextRole).toString(),
                                     sizedFont(12, true, QFont::Bold), DuviAdaptiveColor::positive().resolved(palette));

    const int left = check.rect.right() + 10;
    const int right = sizeRect.left() - 10;
    const TwoLines lines(row);
    const int centre = lines.top + lines.lineHeight / 2;
    int x = left;
    x += paintCapsule(painter, x, centre, index.data(CloudItemsModel::ProviderRole).toString(), sizedFont(9.5, false, QFont::Bold),
                      DuviAdaptiveColor::info().resolved(palette), withOpacity(SystemColor::blue().resolved(palette), 0.16), 6, 1) +
         6;
    const QString age = index.data(CloudItemsModel::AgeTextRole).toString();
    const QFont ageFont = sizedFont(9.5, false, QFont::Medium);
    // The 10 equals the two insets of 5 used for the capsule below. Its space is kept free before
    // the name is elided: with right at 500 and an age width of 60 the name has to end by 434, and
    // the age then starts at 440 at the latest.
    const int ageWidth = QFontMetrics(ageFont).horizontalAdvance(age) + 10;
    x = paintText(painter, x, right - ageWidth - 6, lines.top, lines.lineHeight, index.data(Qt::DisplayRole).toString(), lines.nameFont,
                  palette.color(QPalette::Text)) +
        6;
    // False when the provider capsule has already used up the line; the age is then left out
    // instead of running into the size.
    if (x + ageWidth <= right) {
        paintCapsule(painter, x, centre, age, ageFont, secondaryColor(palette), withOpacity(secondaryColor(palette), 0.14), 5, 1);
    }
    // The path starts under the capsule, not under the name, and is elided in the middle so that
    // its start and the file name remain visible.
    paintText(painter, left, right, lines.top + lines.lineHeight + 2, lines.pathHeight, index.data(CloudItemsModel::RelativePathRole).toString(),
              lines.pathFont, secondaryColor(palette), Qt::ElideMiddle);
}

void CloudRowDelegate::paintProtected(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    const auto* model = qobject_cast<const CloudItemsModel*>(index.model());
    const CloudHydratedFileItem* item = model ? model->item(index.row()) : nullptr;
    if (!item) return;
    const QRect sizeRect = paintSize(painter, row, buttons(row, index), index.data(CloudItemsModel::SizeTextRole).toString(),
                                     sizedFont(12, true, QFont::DemiBold), secondaryColor(palette));

    const int left = row.left() + 10;
    const int right = sizeRect.left() - 10;
    const TwoLines lines(row);
    const CloudSafetyBadge badge = cloudSafetyBadge(item->safetyState, palette);
    int x = left + paintCapsule(painter, left, lines.top + lines.lineHeight / 2, badge.text, sizedFont(9.5, false, QFont::Bold),
                                badge.textColor, withOpacity(badge.fill, 0.16), 6, 1) +
            6;
    paintText(painter, x, right, lines.top, lines.lineHeight, displayName(item->fileName), lines.nameFont, palette.color(QPalette::Text));
    paintText(painter, left, right, lines.top + lines.lineHeight + 2, lines.pathHeight, displayName(item->displayRelativePath), lines.pathFont,
              secondaryColor(palette), Qt::ElideMiddle);
}

void CloudRowDelegate::paintCluster(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    const auto* model = qobject_cast<const CloudItemsModel*>(index.model());
    const CloudDuplicateCluster* cluster = model ? model->cluster(index.row()) : nullptr;
    if (!cluster) return;

    // Header: copies and size, hash, then the shared and wasted bytes at the trailing edge.
    const int headerTop = row.top() + 4;
    const int headerHeight = clusterHeaderHeight - 4;
    const QFont wastedFont = sizedFont(11.5, true, QFont::Bold);
    const QString wasted = index.data(CloudItemsModel::WastedTextRole).toString();
    const int wastedWidth = QFontMetrics(wastedFont).horizontalAdvance(wasted);
    // `trailing` is the left end of what has been placed so far from the right. With the row's
    // right at 800 and a wasted text 100 wide it is 690; a shared text 80 wide moves it to 600,
    // and title and hash have to end by 590.
    int trailing = row.right() - 10 - wastedWidth;
    painter->setFont(wastedFont);
    painter->setPen(index.data(CloudItemsModel::WastedColorRole).value<QColor>());
    painter->drawText(QRect(trailing, headerTop, wastedWidth, headerHeight), Qt::AlignVCenter | Qt::AlignRight, wasted);
    const QString shared = index.data(CloudItemsModel::SharedTextRole).toString();
    if (!shared.isEmpty()) {
        QFont sharedFont = styleFont(TextStyle::caption2);
        sharedFont.setBold(true);
        const int sharedWidth = QFontMetrics(sharedFont).horizontalAdvance(shared);
        trailing -= sharedWidth + 10;
        painter->setFont(sharedFont);
        painter->setPen(DuviAdaptiveColor::purple().resolved(palette));
        painter->drawText(QRect(trailing, headerTop, sharedWidth, headerHeight), Qt::AlignVCenter, shared);
    }
    int x = row.left() + 10;
    x = paintText(painter, x, trailing - 10, headerTop, headerHeight, index.data(Qt::DisplayRole).toString(),
                  sizedFont(12, false, QFont::Bold), palette.color(QPalette::Text)) +
        8;
    const QString hash = QStringLiteral("SHA-256 ") + qText(cluster->sha256Hex.substr(0, 12)) + QStringLiteral("\u2026");
    paintText(painter, x, trailing - 10, headerTop, headerHeight, hash, sizedFont(10, true), secondaryColor(palette));

    // One line per copy.
    const std::vector<CloudRowButton> allButtons = buttons(row, index);
    int top = row.top() + clusterHeaderHeight;
    for (const CloudDuplicateMember& member : cluster->members) {
        int buttonsLeft = row.right() - 8;
        for (const CloudRowButton& button : allButtons) {
            // Buttons are matched to their copy by address, which works because buttons() and this
            // loop walk the same cluster object. The smallest left edge limits the path, whether
            // the copy has one button or two.
            if (button.item == &member.item) buttonsLeft = std::min(buttonsLeft, button.rect.left());
        }
        const int centre = top + copyRowHeight / 2;
        const int left = row.left() + 18;
        const int badge = paintCapsule(painter, left, centre, displayName(member.item.providerDisplayName),
                                       sizedFont(9.5, false, QFont::Bold), DuviAdaptiveColor::info().resolved(palette),
                                       withOpacity(SystemColor::blue().resolved(palette), 0.14), 5, 1);
        paintText(painter, left + badge + 8, buttonsLeft - 10, top, copyRowHeight, displayName(member.item.displayRelativePath),
                  sizedFont(10.5, true), palette.color(QPalette::Text), Qt::ElideMiddle);
        top += copyRowHeight;
    }
}

bool CloudRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    // Presses and keys go to the base class, which toggles a checkable item on Space through
    // setData(). Releases and double clicks are handled here, because the base class does not know
    // checkBoxRect().
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint point = mouse->position().toPoint();
    // Taken without an action; the release that follows a double click is handled like any other.
    if (event->type() == QEvent::MouseButtonDblClick) return true;
    // The hit area is 4 larger on each side, 24 by 24 for the 16 by 16 box.
    if (kind_ == CloudRowKind::candidate && checkBoxRect(option.rect).adjusted(-4, -4, 4, 4).contains(point)) {
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
        return true;
    }
    for (const CloudRowButton& button : buttons(option.rect, index)) {
        if (!button.rect.contains(point)) continue;
        if (!button.enabled) return true;
        // The row may be replaced by what the signal starts: the item is copied first.
        const CloudHydratedFileItem item = *button.item;
        if (button.action == QLatin1String("evict")) {
            emit evictRequested(item);
        } else {
            emit revealRequested(item.fullPath);
        }
        return true;
    }
    return false;
}

bool CloudRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
    // Texts exist for candidate rows alone. Elsewhere a tip still on screen is hidden, and the
    // event counts as handled so that the base class does not show one of its own.
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    for (const CloudRowButton& button : buttons(option.rect, index)) {
        if (!button.rect.contains(event->pos())) continue;
        QString tip;
        if (kind_ == CloudRowKind::candidate && button.action == QLatin1String("evict")) {
            tip = QStringLiteral("Free local SSD blocks while keeping the synced cloud file online.");
        } else if (kind_ == CloudRowKind::candidate) {
            tip = QStringLiteral("Reveal in Finder");
        }
        if (tip.isEmpty()) break;
        QToolTip::showText(event->globalPos(), plainToolTip(tip), view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

QListView* makeCloudListView(CloudItemsModel* model, CloudRowDelegate* delegate, QWidget* parent) {
    // The flag is true for the two kinds whose rows share one height in sizeHint() and false for
    // clusters, whose height grows with their copies.
    return makePaintedListView(model, delegate, model->kind() != CloudRowKind::duplicateCluster, parent);
}

} // namespace orvanta::ui

/*
 * Presents the workspace model's duplicate groups as a two-level tree and paints each row, with
 * its texts, lock and buttons, by hand. The model reads the groups from the workspace model on
 * every call, and keeps only a table of protection marks, which is filled as members are asked
 * about. The delegate turns an index into a group or member through the model and works out the
 * button rectangles from the row rectangle. Painting, mouse handling and tooltips share that
 * calculation, so they agree without stored state. A click leaves as the activated signal, with an
 * action and the row's index.
 */
#include "FinderPanels/Window/DuplicateClusterList.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>

#include "FinderPanels/Window/PaintedRowButtons.h"
#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

// Cuts after the last slash, so "/a/b.txt" gives "b.txt"; a path without a slash is used whole.
QString fileName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return displayName(slash == std::string::npos ? path : path.substr(slash + 1));
}

constexpr int horizontalInset = 4;
constexpr int spacing = 8;
// buttons() tells group rows from member rows by comparing a height with this one, so it must
// differ from miniButtonHeight.
constexpr int smallButtonHeight = 22;
constexpr int miniButtonHeight = 18;
constexpr int lockSize = 13;

// Measuring and drawing must use the same font: buttons() lays out with the two button fonts that
// paint sets later, and each elided text is cut with the font it is drawn in.
QFont smallButtonFont() { return sizedFont(11.5); }
QFont miniButtonFont() { return sizedFont(10); }
QFont titleFont() { return sizedFont(12, false, QFont::DemiBold); }
QFont detailFont() { return sizedFont(10.5, true); }
QFont wasteFont() { return sizedFont(11.5, true, QFont::Bold); }
QFont clonedFont() { return sizedFont(11, false, QFont::Medium); }
QFont pathFont() { return sizedFont(11, true); }
QFont cloneIDFont() { return sizedFont(9.5, true); }

// Uses the same one-byte threshold that gives a group row its buttons and picks the text colour in
// paint; keep the three in step.
QString wasteText(const DuplicateCluster& cluster) {
    return cluster.wastedReclaimableBytes >= 1 ? QStringLiteral("Wasted: ") + byteText(cluster.wastedReclaimableBytes)
                                               : QStringLiteral("Already APFS Cloned (0 B wasted)");
}

// Zero means no clone id. The empty string makes paint skip the trailing text, which leaves its
// room to the path.
QString cloneIDText(const DuplicateFileMember& member) {
    return member.cloneID != 0 ? QStringLiteral("CloneID ") + QString::number(member.cloneID) : QString();
}

} // namespace

// MARK: Model

DuplicateClustersModel::DuplicateClustersModel(WorkspaceViewModel& vm, QObject* parent)
    : QAbstractItemModel(parent), vm_(vm) {
    reload();
    connect(&vm_, &WorkspaceViewModel::duplicateClustersChanged, this, &DuplicateClustersModel::reload);
    connect(&vm_, &WorkspaceViewModel::protectedUserPathsChanged, this, &DuplicateClustersModel::forgetProtection);
}

// Indexes and marks refer to a group by its position, so a new list makes them all meaningless.
// The full reset drops the views' indexes, and the marks start again with one empty row per group,
// which means that no member has been looked up.
void DuplicateClustersModel::reload() {
    beginResetModel();
    protected_.assign(vm_.duplicateClusters().size(), {});
    endResetModel();
}

// Clears only the inner rows, because the outer size must go on matching the group list. No change
// is announced to views here; the panel repaints its list on the same signal.
void DuplicateClustersModel::forgetProtection() {
    for (std::vector<std::int8_t>& marks : protected_) marks.clear();
}

// The internal id carries the parent: 0 marks a group, and a member holds its group's row plus 1.
// Member 2 of group 5 becomes row 2 with id 6, and parent() takes 6 - 1 back to row 5.
QModelIndex DuplicateClustersModel::index(int row, int column, const QModelIndex& parent) const {
    // rowCount is 0 for a member used as parent, so no third level can arise.
    if (column != 0 || row < 0 || row >= rowCount(parent)) return {};
    if (!parent.isValid()) return createIndex(row, 0, quintptr(0));
    return createIndex(row, 0, quintptr(parent.row()) + 1);
}

QModelIndex DuplicateClustersModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    // The id must be 0 here, so that this index compares equal to the one index() makes for the
    // same group.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int DuplicateClustersModel::rowCount(const QModelIndex& parent) const {
    const DuplicateClusterList& clusters = vm_.duplicateClusters();
    if (!parent.isValid()) return static_cast<int>(clusters.size());
    // Members have no children. The range check covers a group index beyond the end of the present
    // list.
    if (!isGroup(parent) || parent.row() >= static_cast<int>(clusters.size())) return 0;
    return static_cast<int>(clusters[static_cast<std::size_t>(parent.row())].members.size());
}

int DuplicateClustersModel::columnCount(const QModelIndex&) const { return 1; }

// Accepts both levels: a group's row is its position, while a member finds its group through its
// id. The pointer leads into the workspace model's own list, so don't keep it across anything that
// may change that list.
const DuplicateCluster* DuplicateClustersModel::cluster(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const std::size_t row = isGroup(index) ? static_cast<std::size_t>(index.row()) : index.internalId() - 1;
    const DuplicateClusterList& clusters = vm_.duplicateClusters();
    return row < clusters.size() ? &clusters[row] : nullptr;
}

const DuplicateFileMember* DuplicateClustersModel::member(const QModelIndex& index) const {
    if (!index.isValid() || isGroup(index)) return nullptr;
    const DuplicateCluster* group = cluster(index);
    if (!group || static_cast<std::size_t>(index.row()) >= group->members.size()) return nullptr;
    return &group->members[static_cast<std::size_t>(index.row())];
}

// Resolves one member at a time: the first question about a group fills its row with -1, then only
// the member asked about is looked up. Asking for 20 members of a group of 1000 costs 20 lookups.
bool DuplicateClustersModel::isProtected(const QModelIndex& memberIndex) const {
    const DuplicateFileMember* file = member(memberIndex);
    if (!file) return false;
    // member() has ruled out group rows, so the id is at least 1 and the subtraction can't wrap.
    const std::size_t group = memberIndex.internalId() - 1;
    // The table gets its size in reload; a group beyond its end has no marks and counts as
    // unprotected.
    if (group >= protected_.size()) return false;
    std::vector<std::int8_t>& marks = protected_[group];
    if (marks.empty()) marks.assign(cluster(memberIndex)->members.size(), -1);
    std::int8_t& mark = marks[static_cast<std::size_t>(memberIndex.row())];
    if (mark < 0) {
        mark = vm_.protectedPathsStore().protectedPathConflict(file->fullPath, vm_.protectedUserPaths()) ? 1 : 0;
    }
    return mark == 1;
}

// The count includes the first member, whose name heads the title: a file with two twins counts as
// 3.
QString DuplicateClustersModel::groupTitle(const DuplicateCluster& cluster) {
    const QString name = cluster.members.empty() ? QStringLiteral("Duplicate") : fileName(cluster.members.front().fullPath);
    return name + QStringLiteral(" \u00d7 ") +
           countText(static_cast<qint64>(cluster.members.size()), QStringLiteral("copy"), QStringLiteral("copies"));
}

QString DuplicateClustersModel::groupDetail(const DuplicateCluster& cluster) {
    // substr takes what there is when the hash has fewer than 12 characters, and the ellipsis is
    // added either way.
    return QStringLiteral("Each: ") + byteText(cluster.fileSize) + QStringLiteral(" \u2022 SHA-256: ") +
           qText(cluster.sha256Hex.substr(0, 12)) + QStringLiteral("\u2026");
}

QVariant DuplicateClustersModel::data(const QModelIndex& index, int role) const {
    // An index beyond the present list finds no group and yields an empty value for every role.
    const DuplicateCluster* group = cluster(index);
    if (!group) return {};
    if (isGroup(index)) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return groupTitle(*group);
        case DetailRole: return groupDetail(*group);
        case WasteRole: return static_cast<qlonglong>(group->wastedReclaimableBytes);
        default: return {};
        }
    }
    const DuplicateFileMember* file = member(index);
    if (!file) return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case DetailRole: return displayName(file->fullPath);
    case CloneIDRole: return static_cast<qulonglong>(file->cloneID);
    // Reading this role may run the lookup and store its mark, which is why protected_ is mutable.
    case ProtectedRole: return isProtected(index);
    case NodeIDRole: return static_cast<uint>(file->nodeID);
    default: return {};
    }
}

// MARK: Delegate

DuplicateClusterDelegate::DuplicateClusterDelegate(WorkspaceViewModel& vm, const DuplicateClustersModel& model,
                                                   QObject* parent)
    : QStyledItemDelegate(parent), vm_(vm), model_(model) {}

// The height must be the same for both levels, as the panel's tree is set to uniform row heights.
// The width is only a hint; painting uses the rectangle the view passes in.
QSize DuplicateClusterDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {200, rowHeight};
}

// A group row gets two buttons or none, a member row three. Texts and flags are set first with
// empty rectangles, and layOutTrailing fills those in at the end.
std::vector<DuplicateClusterDelegate::PaintedButton> DuplicateClusterDelegate::buttons(const QRect& rect,
                                                                                       const QModelIndex& index) const {
    std::vector<PaintedButton> result;
    const DuplicateCluster* group = model_.cluster(index);
    if (!group) return result;
    std::vector<PaintedButton> wanted;
    QFont font;
    int height = 0;
    if (DuplicateClustersModel::isGroup(index)) {
        // Nothing to reclaim means no buttons, and the trailing text then moves to the right edge.
        if (group->wastedReclaimableBytes < 1) return result;
        font = smallButtonFont();
        height = smallButtonHeight;
        // A running clone job turns off only the clone button; staging stays enabled.
        const bool idle = !vm_.isDeduplicatingDuplicates();
        // A file system that makes no clones would fail every click: the button says why it is off.
        const OptionalText& noClones = vm_.duplicateCloneUnavailableReason();
        // The values follow the field order of PaintedButton, ending with enabled and prominent,
        // so a field added in the middle of the struct would shift them.
        wanted.push_back({Action::deduplicateGroup, QStringLiteral("Deduplicate via APFS Clone"),
                          noClones ? qText(*noClones) : QString(), QStringLiteral("Deduplicate via APFS Clone"), {},
                          idle && !noClones, true});
        wanted.push_back({Action::stageGroup, QStringLiteral("Stage Redundant"),
                          QStringLiteral("Stages copies marked redundant by your chosen Keeper Rule (always keeps the best "
                                         "copy and skips Sacred Folders)."),
                          QStringLiteral("Stage Redundant"), {}, true, false});
    } else {
        const DuplicateFileMember* file = model_.member(index);
        if (!file) return result;
        font = miniButtonFont();
        height = miniButtonHeight;
        const QString name = fileName(file->fullPath);
        wanted.push_back({Action::preview, QStringLiteral("Preview"), QStringLiteral("Preview with Quick Look"),
                          QStringLiteral("Quick Look ") + name, {}, true, false});
        wanted.push_back({Action::stage, QStringLiteral("Stage"), QStringLiteral("Stage in Cleanup Basket"),
                          QStringLiteral("Stage ") + name + QStringLiteral(" in Cleanup Basket"), {}, true, false});
        wanted.push_back({Action::reveal, QStringLiteral("Finder"), QStringLiteral("Reveal in Finder"),
                          QStringLiteral("Reveal ") + name + QStringLiteral(" in Finder"), {}, true, false});
    }
    // True for group rows, which have the taller buttons. They pass 20 and 8 to the layout, member
    // rows 14 and 6.
    const bool small = height == smallButtonHeight;
    layOutTrailing(wanted, rect, font, height, small ? 20 : 14, small ? spacing : 6, horizontalInset);
    result.assign(wanted.begin(), wanted.end());
    return result;
}

// Centres the lock in the row's height: in a row of 40 it starts at (40 - 13) / 2 = 13, with 13
// pixels above and 14 below.
QRect DuplicateClusterDelegate::lockRect(const QRect& rect, const QModelIndex& index) const {
    if (DuplicateClustersModel::isGroup(index) || !model_.isProtected(index)) return {};
    return QRect(rect.left() + horizontalInset, rect.top() + (rect.height() - lockSize) / 2, lockSize, lockSize);
}

QString DuplicateClusterDelegate::trailingText(const QModelIndex& index) const {
    const DuplicateCluster* group = model_.cluster(index);
    if (!group) return {};
    if (DuplicateClustersModel::isGroup(index)) return wasteText(*group);
    const DuplicateFileMember* file = model_.member(index);
    return file ? cloneIDText(*file) : QString();
}

// Works from the right edge inwards: the buttons take their room first, then the trailing text,
// and the title or path is elided to what is left. The variable trailing is the running right
// limit and left the left one.
void DuplicateClusterDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const DuplicateCluster* group = model_.cluster(index);
    if (!group) return;
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption copies the row's text into the option; it is cleared because this method
    // draws all text itself.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    // The view uses the same painter for other rows, so font, pen and render hint must be put
    // back. The early return above comes before this save, and the code below runs through to
    // restore().
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = option.palette;
    const QColor textColor = palette.color(QPalette::Text);
    const QColor secondary = tintColor(Tint::secondary, palette);
    const QRect rect = option.rect;
    const std::vector<PaintedButton> painted = buttons(rect, index);
    // Takes the first button as the leftmost one, so buttons() must return them from left to
    // right.
    int trailing = painted.empty() ? rect.right() - horizontalInset : painted.front().rect.left() - spacing;

    // Trailing text (waste or clone id), right-aligned before the buttons.
    const QString trailingLabel = trailingText(index);
    if (!trailingLabel.isEmpty()) {
        QFont font;
        QColor color;
        if (DuplicateClustersModel::isGroup(index)) {
            const bool wasted = group->wastedReclaimableBytes >= 1;
            font = wasted ? wasteFont() : clonedFont();
            color = (wasted ? DuviAdaptiveColor::danger() : DuviAdaptiveColor::positive()).resolved(palette);
        } else {
            font = cloneIDFont();
            color = DuviAdaptiveColor::purple().resolved(palette);
        }
        painter->setFont(font);
        painter->setPen(color);
        const int width = QFontMetrics(font).horizontalAdvance(trailingLabel);
        // One pixel wider than measured, as drawText clips what leaves its rectangle.
        painter->drawText(QRect(trailing - width, rect.top(), width + 1, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          trailingLabel);
        // With trailing at 500 and a text 120 wide, the text starts at 380 and the title has to
        // end at 372.
        trailing -= width + spacing;
    }

    int left = rect.left() + horizontalInset;
    if (DuplicateClustersModel::isGroup(index)) {
        // In a narrow window the trailing parts can pass the left edge; the clamp keeps the width
        // from going negative.
        const int textWidth = std::max(trailing - left, 0);
        painter->setFont(titleFont());
        painter->setPen(textColor);
        const QRect titleLine(left, rect.top() + 3, textWidth, rect.height() / 2 - 2);
        painter->drawText(titleLine, Qt::AlignLeft | Qt::AlignBottom,
                          QFontMetrics(titleFont()).elidedText(DuplicateClustersModel::groupTitle(*group), Qt::ElideRight, textWidth));
        painter->setFont(detailFont());
        painter->setPen(secondary);
        const QRect detailLine(left, rect.top() + rect.height() / 2 + 1, textWidth, rect.height() / 2 - 4);
        painter->drawText(detailLine, Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(detailFont()).elidedText(DuplicateClustersModel::groupDetail(*group), Qt::ElideRight, textWidth));
    } else {
        const DuplicateFileMember* file = model_.member(index);
        const QRect lock = lockRect(rect, index);
        if (!lock.isEmpty()) {
            const QPixmap mark = symbolPixmap(QStringLiteral("lock.shield.fill"), DuviAdaptiveColor::warning().resolved(palette),
                                              lockSize, painter->device()->devicePixelRatioF());
            painter->drawPixmap(lock, mark);
            // QRect::right() is the last pixel inside the rectangle, hence the + 1 before the gap
            // of 6. A lock from 4 to 16 puts the path at 23.
            left = lock.right() + 1 + 6;
        }
        const int textWidth = std::max(trailing - left, 0);
        painter->setFont(pathFont());
        painter->setPen(textColor);
        // Elided in the middle, so that the start of the path and the file name at its end both
        // stay readable.
        painter->drawText(QRect(left, rect.top(), textWidth, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(pathFont()).elidedText(displayName(file->fullPath), Qt::ElideMiddle, textWidth));
    }

    // Buttons.
    const QFont buttonFont = DuplicateClustersModel::isGroup(index) ? smallButtonFont() : miniButtonFont();
    painter->setFont(buttonFont);
    for (const PaintedButton& button : painted) {
        // Prominent buttons are filled here, with paler colours when disabled; the others go
        // through paintButtonFace.
        if (button.prominent) {
            QColor fill = DuviAdaptiveColor::purple().resolved(palette);
            if (!button.enabled) fill = withOpacity(fill, 0.4);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(button.rect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
            painter->fillPath(shape, fill);
            painter->setPen(button.enabled ? QColor(Qt::white) : withOpacity(QColor(Qt::white), 0.7));
            painter->drawText(button.rect, Qt::AlignCenter, button.title);
            continue;
        }
        paintButtonFace(painter, style, widget, button.rect, button.title, palette, buttonFont, button.enabled);
    }
    painter->restore();
}

// Rows hold no widgets, so mouse events for the painted buttons arrive here and are matched
// against freshly computed rectangles. What the buttons don't take goes on to the base class.
bool DuplicateClusterDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    if (routeButtonMouse(event, buttons(option.rect, index),
                         [&](const PaintedButton& button) { emit activated(button.action, index); }))
        return true;
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// Uses the same button and lock rectangles as paint, so the help appears over what is drawn; other
// help events go to the base class.
bool DuplicateClusterDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    return showRowToolTip(event, view, buttons(option.rect, index), lockRect(option.rect, index),
                          QStringLiteral("Inside Sacred Folder \u2014 kept safe from automatic staging or deletion."));
}

} // namespace orvanta::ui

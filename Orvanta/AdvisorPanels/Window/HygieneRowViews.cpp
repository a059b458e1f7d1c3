/*
 * Supplies the rows of the findings and cold giants lists, paints them and turns clicks and hovers
 * into actions and tooltips. The model borrows the caller's findings through a pointer but owns
 * its cold giants, and new contents go through a model reset. The delegate fetches the record
 * behind an index and works out its symbol, badge, figures and buttons on the spot. Painting,
 * clicks and tooltips call the same button layout with the row's rectangle, so the drawn buttons
 * and the areas that react agree without stored geometry.
 */
#include "AdvisorPanels/Window/HygieneRowViews.h"

#include <QApplication>
#include <QHelpEvent>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "Platform/ByteFormat.h"
#include "Shell/DisplayName.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/PaintedListView.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

// Both the width calculation and the painting take the button font from here; a different font in
// one of them would make the titles and their rectangles disagree.
QFont rowButtonFont() { return sizedFont(11); }

QString bytesText(std::int64_t bytes) { return qText(ByteFormat::string(bytes)); }

/// Draws `value` elided between `left` and `right` on a line of `height` from `top`; returns where it ends.
int drawLine(QPainter* painter, int left, int right, int top, int height, const QString& value, const QFont& font,
             const QColor& color, Qt::TextElideMode mode = Qt::ElideRight) {
    const QFontMetrics metrics(font);
    // A crowded row can leave `right` below `left`, so the width is held at zero rather than
    // passed on as a negative number.
    const QString shown = metrics.elidedText(value, mode, std::max(0, right - left));
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(QRect(left, top, std::max(0, right - left), height), Qt::AlignLeft | Qt::AlignVCenter, shown);
    // Measured from the elided text, not from the available room: a 120 pixel title starting at 34
    // returns 154 even when `right` is 300. The badge of a finding is placed from this value.
    return left + metrics.horizontalAdvance(shown);
}

QFont badgeFont() { return sizedFont(9, false, QFont::Bold); }

// The extra 10 pixels leave 5 on each side of the centred text. paintFinding() reserves this same
// width before it elides the title.
int badgeWidth(const QString& value) { return QFontMetrics(badgeFont()).horizontalAdvance(value) + 10; }

/// Bold text on a faint capsule of its colour, from `left`.
void drawBadge(QPainter* painter, int left, int centreY, const QString& value, const QColor& color) {
    const QFont font = badgeFont();
    const QFontMetrics metrics(font);
    // With a font height of 12 the capsule is 14 tall, from 7 above `centreY` to 7 below. A corner
    // radius of half the height makes the ends round.
    const QRectF capsule(left, centreY - (metrics.height() + 2) / 2.0, badgeWidth(value), metrics.height() + 2);
    painter->setPen(Qt::NoPen);
    painter->setBrush(withOpacity(color, 0.18));
    painter->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    painter->setFont(font);
    painter->setPen(color);
    painter->drawText(capsule, Qt::AlignCenter, value);
}

/// The size column (and the age under it for a cold giant) right-aligned at `right`; returns its left edge.
int drawFigures(QPainter* painter, const QRect& row, int right, const QString& size, const QString& below,
                const QColor& secondary) {
    const QFont sizeFont = sizedFont(12, true, QFont::Bold);
    const QFont belowFont = sizedFont(10);
    // The wider of the two lines sets the column width, so the returned edge clears both and the
    // callers can end their own text before it.
    const int width = std::max(QFontMetrics(sizeFont).horizontalAdvance(size),
                               below.isEmpty() ? 0 : QFontMetrics(belowFont).horizontalAdvance(below));
    const int left = right - width;
    painter->setFont(sizeFont);
    painter->setPen(QApplication::palette().color(QPalette::Text));
    if (below.isEmpty()) {
        painter->drawText(QRect(left, row.top(), width, row.height()), Qt::AlignRight | Qt::AlignVCenter, size);
        return left;
    }
    const int sizeHeight = QFontMetrics(sizeFont).height();
    // Both lines and the 2 pixel gap are centred as one block: heights of 15 and 13 make it 30
    // tall, so in a row centred on 24 it starts at 9.
    const int top = row.center().y() - (sizeHeight + 2 + QFontMetrics(belowFont).height()) / 2;
    painter->drawText(QRect(left, top, width, sizeHeight), Qt::AlignRight | Qt::AlignVCenter, size);
    painter->setFont(belowFont);
    painter->setPen(secondary);
    painter->drawText(QRect(left, top + sizeHeight + 2, width, QFontMetrics(belowFont).height()),
                      Qt::AlignRight | Qt::AlignVCenter, below);
    return left;
}

constexpr int buttonSpacing = 6;

// buttons() and widestButtons() both measure through this function, which keeps the reserved
// column equal to the buttons actually laid out.
int buttonWidth(const QString& title) { return QFontMetrics(rowButtonFont()).horizontalAdvance(title) + 18; }

/// The width of the most buttons a row of `kind` can have: the figures of
/// every row stand left of it, so that sizes line up in one column whatever
/// buttons each row has.
int widestButtons(HygieneRowKind kind) {
    // Adds three button widths and the two gaps between them: 60, 80 and 50 give 190 + 12 = 202.
    // The titles here must follow those in buttons(), or a longer one there would run into the
    // figures.
    const int relocate = buttonWidth(QStringLiteral("Relocate..."));
    if (kind == HygieneRowKind::coldGiant) {
        return buttonWidth(QStringLiteral("Locate")) + relocate + buttonWidth(QStringLiteral("Stage")) + 2 * buttonSpacing;
    }
    // The button changes its title once the finding is staged, so the wider title is reserved and
    // the size column does not shift.
    const int stage = std::max(buttonWidth(QStringLiteral("Stage")), buttonWidth(QStringLiteral("Staged")));
    return buttonWidth(QStringLiteral("Inspect")) + relocate + stage + 2 * buttonSpacing;
}

// Three categories qualify at any size. The others need at least relocatableBytes, the limit
// included: 134,217,728 bytes qualify, one byte less does not.
bool relocatable(const HygieneFinding& finding) {
    return finding.category == HygieneCategory::deviceBackups || finding.category == HygieneCategory::aiModelsAndCaches ||
           finding.category == HygieneCategory::containersAndVMs ||
           finding.reclaimableBytes >= HygieneRowDelegate::relocatableBytes;
}

} // namespace

// MARK: Model

HygieneRowsModel::HygieneRowsModel(HygieneRowKind kind, QObject* parent) : QAbstractListModel(parent), kind_(kind) {}

// The positions in `rows` must be valid in `source`, since finding() indexes without a check.
// Pointer and positions change within one reset, so a view does not pair new positions with the
// old vector. Before the first call source_ is null, and rowCount() then reports 0 findings.
void HygieneRowsModel::setFindings(const std::vector<HygieneFinding>& source, std::vector<std::uint32_t> rows) {
    beginResetModel();
    source_ = &source;
    rows_ = std::move(rows);
    endResetModel();
}

// The list is moved into the model, so unlike the findings it has no tie to the caller's storage
// afterwards.
void HygieneRowsModel::setColdGiants(std::vector<ColdGiantItem> giants) {
    beginResetModel();
    giants_ = std::move(giants);
    endResetModel();
}

void HygieneRowsModel::setStagedNodeIDs(const std::unordered_set<NodeID>& staged) {
    // An equal set returns early, so a refresh with an unchanged basket causes no repaint.
    if (staged == staged_) return;
    staged_ = staged;
    // Staging alters what buttons() returns but not which rows exist, so a data change is enough
    // and the selection survives, where a reset would clear it. An empty list has no first or last
    // index to report.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
}

int HygieneRowsModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: Qt expects 0 children under a valid parent.
    if (parent.isValid()) return 0;
    return static_cast<int>(kind_ == HygieneRowKind::finding ? rows_.size() : giants_.size());
}

// Answers with the row's name for display and accessibility, and with an empty value for other
// roles or a row past the end. The delegate takes sizes, paths and flags from finding() and
// coldGiants() instead.
QVariant HygieneRowsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    const auto row = static_cast<std::size_t>(index.row());
    return kind_ == HygieneRowKind::finding ? displayName(finding(index.row()).title) : displayName(giants_[row].name);
}

// MARK: Delegate

HygieneRowDelegate::HygieneRowDelegate(HygieneRowKind kind, QObject* parent)
    : QStyledItemDelegate(parent), kind_(kind), widestButtons_(widestButtons(kind)) {}

// The first matching case wins, so an active project that is also rebuildable still gets the
// orange shield. A finding with neither flag falls through to the review notice.
HygieneRowDelegate::Status HygieneRowDelegate::statusOf(const HygieneFinding& finding) {
    if (finding.isActiveProject) {
        return {QStringLiteral("shield.lefthalf.filled"), true,
                QStringLiteral("Active project source touched within 14 days \u2014 protected from auto-staging.")};
    }
    if (finding.isSafeRebuildable) {
        return {QStringLiteral("checkmark.circle.fill"), false,
                QStringLiteral("Safe rebuildable cache or stale dependency folder.")};
    }
    return {QStringLiteral("exclamationmark.circle.fill"), true, QStringLiteral("Review before removing.")};
}

// Negative ages are raised to 0 before the fraction is dropped, so -0.5 gives "0d untouched" and
// not "-1d untouched".
QString HygieneRowDelegate::untouchedText(double days) {
    return QString::number(static_cast<long long>(std::floor(std::max(0.0, days)))) + QStringLiteral("d untouched");
}

QString HygieneRowDelegate::sizeAndFreedText(std::int64_t sizeBytes, std::int64_t freedBytes) {
    // If the freed amount reaches the size, one figure says it all. Sizes of 100 with 100 freed
    // show a single amount, 100 with 40 freed show both.
    if (sizeBytes <= freedBytes) return bytesText(freedBytes);
    return bytesText(sizeBytes) + QStringLiteral(" \u00B7 frees ") + bytesText(freedBytes);
}

// Builds the buttons from the model's current state, then places them from right to left, so the
// first one in the result is the rightmost. Another type of model, an invalid index or a row past
// the end gives an empty result, which callers can loop over without a check.
std::vector<HygieneRowButton> HygieneRowDelegate::buttons(const QRect& rowRect, const QModelIndex& index) const {
    std::vector<HygieneRowButton> result;
    const auto* model = qobject_cast<const HygieneRowsModel*>(index.model());
    if (!model || !index.isValid() || index.row() >= model->rowCount()) return result;
    if (kind_ == HygieneRowKind::coldGiant) {
        // A cold giant has the same three buttons whether or not it is staged. Locate is the
        // inspect action under another title.
        result = {{QStringLiteral("Locate"), {}, true, HygieneRowAction::inspect, {}},
                  {QStringLiteral("Relocate..."), {}, true, HygieneRowAction::relocate, {}},
                  {QStringLiteral("Stage"), {}, true, HygieneRowAction::stage, {}}};
    } else {
        const HygieneFinding& finding = model->finding(index.row());
        result.push_back({QStringLiteral("Inspect"), {}, true, HygieneRowAction::inspect, {}});
        // Relocate and Stage are offered only for a finding with a node id; without one, Inspect
        // stands alone.
        if (finding.nodeID) {
            if (relocatable(finding)) {
                result.push_back({QStringLiteral("Relocate..."), {}, true, HygieneRowAction::relocate,
                                  QStringLiteral("Move to an external SSD and leave a transparent symlink so paths keep working.")});
            }
            // A staged finding keeps a disabled button in the same place, so a click there still
            // counts as a button hit but requests nothing.
            if (model->isStaged(*finding.nodeID)) {
                result.push_back({QStringLiteral("Staged"), {}, false, HygieneRowAction::stage, {}});
            } else {
                result.push_back({QStringLiteral("Stage"), {}, true, HygieneRowAction::stage,
                                  finding.isActiveProject
                                      ? QStringLiteral("Active project (<14d) \u2014 click to confirm before staging.")
                                      : QStringLiteral("Stage in Cleanup Basket.")});
            }
        }
    }
    // For a 400 pixel row at x 0, right() is 399 and the first edge 391. A 60 pixel button covers
    // 331 to 390, and the next one is placed from edge 325. In a 50 pixel row at y 0 the centre is
    // 24, so the buttons span 14 to 33.
    int edge = rowRect.right() - 8;
    for (HygieneRowButton& button : result) {
        const int width = buttonWidth(button.title);
        button.rect = QRect(edge - width, rowRect.center().y() - 10, width, 20);
        edge -= width + buttonSpacing;
    }
    return result;
}

QSize HygieneRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The height is fixed because the text offsets in paintFinding() are laid out for it.
    return {option.rect.width(), rowHeight};
}

void HygieneRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const HygieneRowsModel*>(index.model());
    if (!model || index.row() >= model->rowCount()) return;
    // The view goes on to paint other rows with this painter, so its font, pen and hints are put
    // back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.row() % 2 == 1) painter->fillRect(option.rect, option.palette.color(QPalette::AlternateBase));
    const std::vector<HygieneRowButton> faces = buttons(option.rect, index);
    // With right() at 399 and 202 reserved, the button column starts at 189 and the figures must
    // end by 179.
    const int buttonsLeft = option.rect.right() - 8 - widestButtons_;
    const auto row = static_cast<std::size_t>(index.row());
    // The delegate's kind has to match the model's. rowCount() follows the model's kind, so with a
    // mismatch the row check above would measure the wrong list.
    if (kind_ == HygieneRowKind::finding) {
        paintFinding(painter, option, model->finding(index.row()), buttonsLeft - 10);
    } else {
        paintColdGiant(painter, option, model->coldGiants()[row], buttonsLeft - 10);
    }
    const QWidget* widget = option.widget;
    // The option may carry no widget, and then the application's style draws the buttons.
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->setFont(rowButtonFont());
    for (const HygieneRowButton& button : faces) {
        QStyleOptionButton face;
        face.rect = button.rect;
        face.text = button.title;
        face.palette = option.palette;
        face.fontMetrics = QFontMetrics(rowButtonFont());
        face.state = QStyle::State_Raised;
        // Leaving this flag out is what makes the style draw "Staged" as disabled.
        if (button.enabled) face.state |= QStyle::State_Enabled;
        style->drawControl(QStyle::CE_PushButton, &face, painter, widget);
    }
    painter->restore();
}

void HygieneRowDelegate::paintFinding(QPainter* painter, const QStyleOptionViewItem& option,
                                      const HygieneFinding& finding, int textRight) const {
    // The figures are drawn before the texts because their left edge bounds all three lines. In a
    // row at y 0 the lines take 4 to 19, 21 to 34 and 35 to 47 of the 50 pixels, so taller lines
    // would need a larger rowHeight.
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    const QColor secondary = tintColor(Tint::secondary, palette);
    const Status status = statusOf(finding);
    const QColor statusColor =
        status.orange ? SystemColor::orange().resolved(palette) : SystemColor::green().resolved(palette);
    painter->drawPixmap(row.left() + 8, row.center().y() - 8,
                        symbolPixmap(status.symbol, statusColor, 16, painter->device()->devicePixelRatioF()));
    const int left = row.left() + 34;
    const int sizeLeft = drawFigures(painter, row, textRight, bytesText(finding.reclaimableBytes), {}, secondary);
    const int right = sizeLeft - 10;
    const int top = row.top() + 4;
    // The badge keeps its room: a long title is elided before it, not under it.
    QString badge;
    QColor badgeColor;
    // An active project outranks a stale build folder, in the same order as statusOf(), so a row
    // shows at most one badge.
    if (finding.isActiveProject) {
        badge = QStringLiteral("ACTIVE PROJECT");
        badgeColor = SystemColor::orange().resolved(palette);
    } else if (finding.category == HygieneCategory::devBuildArtifact && finding.isSafeRebuildable) {
        badge = QStringLiteral("STALE 30d+");
        badgeColor = SystemColor::green().resolved(palette);
    }
    // With `right` at 400 and an 80 pixel badge the room is 86: the title stops by 314 and the
    // badge, 6 pixels on, fills 320 to 400.
    const int badgeRoom = badge.isEmpty() ? 0 : badgeWidth(badge) + 6;
    const int titleEnd = drawLine(painter, left, std::max(left, right - badgeRoom), top, 16, displayName(finding.title),
                                  sizedFont(12.5, false, QFont::DemiBold), palette.color(QPalette::Text));
    if (!badge.isEmpty()) drawBadge(painter, titleEnd + 6, top + 8, badge, badgeColor);
    // Eliding in the middle keeps both the start of the path and its last component readable.
    drawLine(painter, left, right, top + 17, 14, displayName(finding.fullPath), sizedFont(11, true), secondary, Qt::ElideMiddle);
    drawLine(painter, left, right, top + 31, 13,
             qText(std::string(rawValue(finding.category))) + QStringLiteral(" \u2022 ") + qText(finding.safetyNote), sizedFont(10.5),
             withOpacity(secondary, 0.7));
}

void HygieneRowDelegate::paintColdGiant(QPainter* painter, const QStyleOptionViewItem& option, const ColdGiantItem& item,
                                        int textRight) const {
    const QRect row = option.rect;
    const QPalette& palette = option.palette;
    const QColor secondary = tintColor(Tint::secondary, palette);
    painter->drawPixmap(row.left() + 8, row.center().y() - 8,
                        symbolPixmap(QStringLiteral("snowflake"), DuviAdaptiveColor::purple().resolved(palette), 16,
                                     painter->device()->devicePixelRatioF()));
    const int left = row.left() + 34;
    const int sizeLeft =
        drawFigures(painter, row, textRight, sizeAndFreedText(item.sizeBytes, item.reclaimableBytes),
                    untouchedText(item.daysUntouched), secondary);
    const int right = sizeLeft - 10;
    // Name, gap and path form a 32 pixel block around the row's centre: a centre of 24 puts the
    // name at 8 to 23 and the path at 26 to 39.
    const int top = row.center().y() - 16;
    drawLine(painter, left, right, top, 16, displayName(item.name), sizedFont(12, false, QFont::DemiBold),
             palette.color(QPalette::Text));
    drawLine(painter, left, right, top + 18, 14, displayName(item.fullPath), sizedFont(10.5, true), secondary, Qt::ElideMiddle);
}

bool HygieneRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    // Buttons act on release, so presses, moves and keys keep the base class's handling.
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    // Qt sends a release after the double click as well, and that release is tested against the
    // buttons below. The double click itself is only consumed.
    if (event->type() == QEvent::MouseButtonDblClick) return true;
    const QPoint point = mouse->position().toPoint();
    for (const HygieneRowButton& button : buttons(option.rect, index)) {
        if (!button.rect.contains(point)) continue;
        // A hit on a disabled button is consumed without a signal. Nothing uses `index` after the
        // signal, since a connected slot may reset the model.
        if (button.enabled) emit actionRequested(button.action, index.row());
        return true;
    }
    return false;
}

bool HygieneRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
    QString tip;
    // The rectangles do not overlap, so at most one button supplies its help. A button without
    // help leaves the text empty.
    for (const HygieneRowButton& button : buttons(option.rect, index)) {
        if (button.rect.contains(event->pos())) tip = button.help;
    }
    const auto* model = qobject_cast<const HygieneRowsModel*>(index.model());
    // The symbol is 16 pixels wide from offset 8. The hover zone runs from 4 to 27 over the full
    // row height, so the pointer need not hit it exactly.
    if (tip.isEmpty() && kind_ == HygieneRowKind::finding && model && index.row() < model->rowCount() &&
        QRect(option.rect.left() + 4, option.rect.top(), 24, option.rect.height()).contains(event->pos())) {
        tip = statusOf(model->finding(index.row())).help;
    }
    // With nothing to explain at this spot, a tip still showing from a neighbouring one is taken
    // down.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

QListView* makeHygieneListView(HygieneRowsModel* model, HygieneRowDelegate* delegate, QWidget* parent) {
    return makePaintedListView(model, delegate, true, parent);
}

} // namespace orvanta::ui

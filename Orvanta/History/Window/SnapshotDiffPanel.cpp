/*
 * Builds a two-pane panel for saving snapshots, comparing against them and reading the resulting
 * growth report. Its texts, list models and delegates are in this file too. Data flows from the
 * view model through refresh() into two list models and three cards. Delegates paint each row from
 * model roles and hit-test the same button rectangles they painted, then emit a row number that
 * the panel turns back into a snapshot or entry for a view model call. Changes come back through
 * the changed signal, which queues one refresh. The constructor must build every widget before its
 * first refresh().
 */
#include "History/Window/SnapshotDiffPanel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyleOptionButton>
#include <QToolTip>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <limits>

#include "CleanupViews/SheetParts.h"
#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/QuotedPath.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Symbols.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

// These titles serve both as card captions and as the keys that cardValue() and cardTint() match
// exactly, so a caption change also changes what callers must pass.
const QString netGrowthTitle = QStringLiteral("Net \u0394 Growth");
const QString velocityTitle = QStringLiteral("Growth Velocity");
const QString growingFoldersTitle = QStringLiteral("Growing Folders");

/// A rate cut to whole bytes toward zero, held at the 64-bit limits.
std::int64_t wholeBytes(double bytes) {
    // Converting NaN to an integer is undefined behaviour, so it is caught first; NaN would also
    // fail both limit comparisons below and reach the cast.
    if (std::isnan(bytes)) return 0;
    // The limit lies a little under 2^63 (about 9.223e18), so whatever passes both checks fits the
    // cast. Rates between the two values are also held at the maximum.
    constexpr double limit = 9.2e18;
    if (bytes >= limit) return std::numeric_limits<std::int64_t>::max();
    if (bytes <= -limit) return std::numeric_limits<std::int64_t>::min();
    // The cast drops the fraction for both signs: 1500.9 becomes 1500 and -1500.9 becomes -1500.
    return static_cast<std::int64_t>(bytes);
}

// Absolute value without overflow: the smallest 64-bit number has no positive counterpart, so it
// yields the maximum, one less than its true magnitude.
std::int64_t magnitude(std::int64_t value) {
    if (value == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return value < 0 ? -value : value;
}

// Gives the creation time as a local QDateTime. Fractions of a second are dropped, which no text
// here shows.
QDateTime createdAtTime(const SnapshotMetadata& snapshot) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(snapshot.createdAt.time_since_epoch()).count();
    return QDateTime::fromSecsSinceEpoch(seconds);
}

/// The locale's long date without the weekday and with the month abbreviated ("Dec 16, 2026").
QString abbreviatedDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Takes out the weekday with the commas and spaces after it, so "dddd, MMMM d, yyyy" becomes
    // "MMMM d, yyyy". A lone "d" or "dd" is the day of the month and does not match.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,\\s]*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Trimming removes the space left at the end when a locale puts the weekday last.
    return format.trimmed();
}

/// The locale's short date with the full year ("12/16/2026").
QString numericDateFormat(const QLocale& locale) {
    QString format = locale.dateFormat(QLocale::ShortFormat);
    // The check keeps a four-digit year intact: without it "yyyy" would match "yy" twice and grow
    // to eight letters. "M/d/yy" becomes "M/d/yyyy".
    if (!format.contains(QStringLiteral("yyyy"))) format.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
    return format;
}

// Joins date and time into one format string, so a single toString() call renders both; the comma
// and space between them are not format letters and come out as written.
QString dateAndShortTime(const SnapshotMetadata& snapshot, const QLocale& locale, const QString& dateFormat) {
    return locale.toString(createdAtTime(snapshot), dateFormat + QStringLiteral(", ") + locale.timeFormat(QLocale::ShortFormat));
}

// An option may come without a widget; the application style then stands in, so painting never
// goes through a null pointer.
const QStyle* styleOf(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->style() : QApplication::style();
}

/// A push button drawn by the style at the small control size.
void paintButton(QPainter* painter, const QStyleOptionViewItem& option, const QRect& rect, const QString& text) {
    // The option is filled by hand because no real button exists. It takes its palette from the
    // row, and its state is fixed, so the button looks the same whether or not it is pressed.
    QStyleOptionButton button;
    button.rect = rect;
    button.text = text;
    button.palette = option.palette;
    button.state = QStyle::State_Enabled | QStyle::State_Raised;
    const QFont font = sizedFont(11);
    // The metrics must belong to the font set on the painter below, since a style may measure with
    // one and draw with the other.
    button.fontMetrics = QFontMetrics(font);
    painter->save();
    painter->setFont(font);
    styleOf(option)->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
    painter->restore();
}

// True when the left button is let go inside rect. The type is tested before the cast because
// editorEvent() also receives events that are not mouse events. The position and the row rectangle
// share the viewport's coordinates.
bool isLeftRelease(QEvent* event, const QRect& rect) {
    if (event->type() != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton && rect.contains(mouse->position().toPoint());
}

/// Presses on a row's button are taken too, so the view does not start a selection drag.
bool isLeftPress(QEvent* event, const QRect& rect) {
    // The second press of a quick pair arrives as a double-click event instead of a press, so both
    // types have to count.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    return mouse->button() == Qt::LeftButton && rect.contains(mouse->position().toPoint());
}

// Draws two lines as one block centred in rect, with 2 pixels between them. With line heights of
// 15 and 13 the block is 30 high, so it starts 15 pixels above the centre. Each line is cut to the
// width of rect: the first in the given mode, the second at its right end. The painter's font and
// pen are left changed, so callers save and restore around it.
void paintTwoLines(QPainter* painter, const QRect& rect, const QString& first, const QFont& firstFont,
                   const QColor& firstColor, Qt::TextElideMode firstElide, const QString& second, const QFont& secondFont,
                   const QColor& secondColor, Qt::Alignment alignment) {
    const QFontMetrics firstMetrics(firstFont), secondMetrics(secondFont);
    const int top = rect.center().y() - (firstMetrics.height() + 2 + secondMetrics.height()) / 2;
    painter->setFont(firstFont);
    painter->setPen(firstColor);
    painter->drawText(QRect(rect.left(), top, rect.width(), firstMetrics.height()), alignment | Qt::AlignVCenter,
                      firstMetrics.elidedText(first, firstElide, rect.width()));
    painter->setFont(secondFont);
    painter->setPen(secondColor);
    painter->drawText(QRect(rect.left(), top + firstMetrics.height() + 2, rect.width(), secondMetrics.height()),
                      alignment | Qt::AlignVCenter, secondMetrics.elidedText(second, Qt::ElideRight, rect.width()));
}

void paintRowBackground(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Rows count from 0, so the second, fourth and later even-placed rows get the alternate
    // colour. Other rows keep the view's own background.
    if (index.row() % 2 == 1) painter->fillRect(option.rect, option.palette.color(QPalette::AlternateBase));
}

} // namespace

// MARK: Texts

QString snapshotTitle(const SnapshotMetadata& snapshot, const QLocale& locale) {
    // A label given by the user replaces the date as title; the date then appears only in the
    // detail line.
    if (!snapshot.note.empty()) return qText(snapshot.note);
    return dateAndShortTime(snapshot, locale, abbreviatedDateFormat(locale));
}

// Builds "date • size • file count", with the time of day after the date when withTime is set.
// SnapshotHistoryDelegate::fittedDetail() cuts the line after its first bullet, so the date must
// stay in front and the separator must be the same in both places.
QString snapshotDetail(const SnapshotMetadata& snapshot, const QLocale& locale, bool withTime) {
    const QString when = withTime ? dateAndShortTime(snapshot, locale, numericDateFormat(locale))
                                  : locale.toString(createdAtTime(snapshot), numericDateFormat(locale));
    return when + QStringLiteral(" \u2022 ") +
           qText(ByteFormat::string(snapshot.totalPhysicalBytes)) + QStringLiteral(" \u2022 ") +
           countText(snapshot.fileCount, QStringLiteral("file"), QStringLiteral("files"), locale);
}

QString diffEntryDetail(const GrowthDeltaEntry& entry) {
    // The number brings its own minus sign, so a plus is added only from zero up: 3 gives "+3
    // files", 0 gives "+0 files" and -1 gives "-1 file".
    return QStringLiteral("Prev ") + qText(ByteFormat::string(entry.previousBytes)) + QStringLiteral(" \u2192 Now ") +
           qText(ByteFormat::string(entry.currentBytes)) + QStringLiteral(" \u2022 ") +
           (entry.fileCountDelta >= 0 ? QStringLiteral("+") : QString()) +
           QLocale().toString(static_cast<qlonglong>(entry.fileCountDelta)) +
           (entry.fileCountDelta == 1 || entry.fileCountDelta == -1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

QString diffEntryRate(const GrowthDeltaEntry& entry) {
    // to_chars writes the C locale's digits and rounds as printf's "%.1f" does.
    char digits[64];
    const auto written = std::to_chars(digits, digits + sizeof digits, entry.deltaPercent, std::chars_format::fixed, 1);
    QString percent = QString::fromLatin1(digits, static_cast<qsizetype>(written.ptr - digits));
    // A negative percentage already starts with a minus, so others get a plus: 12.34 reads
    // "+12.3%".
    if (!percent.startsWith(QLatin1Char('-'))) percent.prepend(QLatin1Char('+'));
    // The speed is shown without its sign, next to the signed percentage. It is cut to whole bytes
    // first, so -1500.9 bytes a day is formatted as 1500.
    return percent + QStringLiteral("% \u2022 ") + qText(ByteFormat::string(magnitude(wholeBytes(entry.velocityBytesPerDay)))) +
           QStringLiteral("/d");
}

// MARK: History

void SnapshotHistoryModel::update(const std::vector<SnapshotMetadata>& snapshots) {
    // Refreshes also come for changes that do not touch the snapshots. Returning early for an
    // equal list spares the view a reset, which would make it lay out again.
    if (snapshots == snapshots_) return;
    beginResetModel();
    snapshots_ = snapshots;
    endResetModel();
}

int SnapshotHistoryModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(snapshots_.size());
}

QVariant SnapshotHistoryModel::data(const QModelIndex& index, int role) const {
    // The row is checked against the current vector, so an index past its end gives an empty value
    // instead of a read out of bounds.
    if (!index.isValid() || index.row() >= static_cast<int>(snapshots_.size())) return {};
    const SnapshotMetadata& snapshot = snapshots_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    // Assistive technology gets the same title and detail texts that the delegate draws. The
    // buttons are painted and not widgets, so their names have roles of their own.
    case Qt::AccessibleTextRole: return snapshotTitle(snapshot, QLocale());
    case DetailRole:
    case Qt::AccessibleDescriptionRole: return snapshotDetail(snapshot, QLocale());
    case DateOnlyDetailRole: return snapshotDetail(snapshot, QLocale(), false);
    case CompareButtonNameRole: return QStringLiteral("Compare");
    case DeleteButtonNameRole: return QStringLiteral("Delete snapshot");
    default: return {};
    }
}

QRect SnapshotHistoryDelegate::deleteButtonRect(const QRect& rowRect) {
    // Painting, clicks and tooltips all use this rectangle, so a change here moves them together.
    // For a row spanning x 0 to 299 it starts at 271, is 20 wide and leaves 9 pixels free at the
    // right.
    return QRect(rowRect.right() - 28, rowRect.center().y() - 10, 20, 20);
}

// Placed from the delete button, 6 pixels to its left. In a row spanning x 0 to 299, where the
// delete button starts at 271, this one starts at 199 and ends at 264.
QRect SnapshotHistoryDelegate::compareButtonRect(const QRect& rowRect) {
    const QRect trash = deleteButtonRect(rowRect);
    return QRect(trash.left() - 6 - 66, rowRect.center().y() - 11, 66, 22);
}

QFont SnapshotHistoryDelegate::detailFont() { return sizedFont(10.5, true); }

QString SnapshotHistoryDelegate::fittedDetail(const QModelIndex& index, int width) {
    // The size and the file count end the line and stay: a narrow row gives
    // up the time of day first, then the date (the title shows it unless the
    // snapshot has a label), then the start of what is left.
    const QFontMetrics metrics(detailFont());
    const QString detail = index.data(SnapshotHistoryModel::DetailRole).toString();
    if (metrics.horizontalAdvance(detail) <= width) return detail;
    const QString dateOnly = index.data(SnapshotHistoryModel::DateOnlyDetailRole).toString();
    if (metrics.horizontalAdvance(dateOnly) <= width) return dateOnly;
    const QString separator = QStringLiteral(" \u2022 ");
    // Keeps what follows the first bullet: "12/16/2026 • 4 GB • 12 files" becomes "4 GB • 12
    // files". snapshotDetail() writes that bullet in each line, so the search finds it.
    const QString figures = dateOnly.mid(dateOnly.indexOf(separator) + separator.size());
    // Cutting from the left means the file count at the end is the last part to go.
    return metrics.elidedText(figures, Qt::ElideLeft, width);
}

QSize SnapshotHistoryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The fixed height is what lets the list be told that its items are of uniform size; rows of
    // different heights would break that setting.
    return QSize(option.rect.width(), rowHeight);
}

void SnapshotHistoryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    paintRowBackground(painter, option, index);
    const QRect row = option.rect;
    const QRect compare = compareButtonRect(row);
    paintButton(painter, option, compare, index.data(SnapshotHistoryModel::CompareButtonNameRole).toString());
    const QRect trash = deleteButtonRect(row);
    // The symbol is rendered at the device's pixel ratio so it stays sharp on scaled displays; 1.0
    // covers a painter without a device.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Insetting the 20 pixel button by 3 on each side leaves 14, the size the symbol is asked for,
    // so it is not stretched.
    painter->drawPixmap(trash.adjusted(3, 3, -3, -3),
                        symbolPixmap(QStringLiteral("trash"), tintColor(Tint::danger, option.palette), 14, ratio));
    // The text ends 8 pixels before the Compare button. With that button at x 199 and the row at
    // 0, the text starts at 8 and is 183 wide. The lower bound of zero keeps a very narrow row
    // from giving a negative width.
    const QRect text(row.left() + 8, row.top() + 2, std::max(0, compare.left() - 8 - (row.left() + 8)), row.height() - 4);
    paintTwoLines(painter, text, index.data(Qt::DisplayRole).toString(), sizedFont(12, false, QFont::DemiBold),
                  option.palette.color(QPalette::Text), Qt::ElideRight, fittedDetail(index, text.width()), detailFont(),
                  tintColor(Tint::secondary, option.palette), Qt::AlignLeft);
    painter->restore();
}

bool SnapshotHistoryDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) {
    // The rectangles are computed again from the row as in paint(), since the buttons hold no
    // state. A button acts on release, and returning true marks the event as handled. Events
    // elsewhere in the row go to the base class.
    const QRect compare = compareButtonRect(option.rect), trash = deleteButtonRect(option.rect);
    if (isLeftRelease(event, compare)) {
        emit compareRequested(index.row());
        return true;
    }
    if (isLeftRelease(event, trash)) {
        emit deleteRequested(index.row());
        return true;
    }
    if (isLeftPress(event, compare) || isLeftPress(event, trash)) return true;
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool SnapshotHistoryDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex&) {
    // The tooltip belongs to the delete button alone. Over the rest of the row an open tip is
    // hidden, and returning true keeps the default handling from showing another.
    if (event->type() == QEvent::ToolTip && deleteButtonRect(option.rect).contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("Delete saved snapshot"), view);
        return true;
    }
    QToolTip::hideText();
    return true;
}

// MARK: Diff entries

void DiffEntriesModel::update(const std::vector<GrowthDeltaEntry>& entries) {
    // Besides real changes, showSection() calls this each time a section is chosen; an equal list
    // leaves the view untouched.
    if (entries == entries_) return;
    beginResetModel();
    entries_ = entries;
    endResetModel();
}

int DiffEntriesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

QVariant DiffEntriesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(entries_.size())) return {};
    const GrowthDeltaEntry& entry = entries_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return displayName(entry.relPath);
    case DetailRole: return diffEntryDetail(entry);
    case DeltaRole: return qText(ByteFormat::signedDelta(entry.deltaBytes));
    // The tint travels as its name because roles carry plain values; paint() turns it back with
    // tintFromName(). Only a shrinking entry is positive, so a delta of zero takes the danger
    // tint.
    case DeltaTintRole: return QString::fromLatin1(tintName(entry.deltaBytes < 0 ? Tint::positive : Tint::danger));
    case RateRole: return diffEntryRate(entry);
    case Qt::AccessibleDescriptionRole:
        return diffEntryDetail(entry) + QStringLiteral(", ") + qText(ByteFormat::signedDelta(entry.deltaBytes));
    // Decides both whether paint() draws the Inspect button and whether editorEvent() reacts to
    // it, so the two cannot disagree.
    case HasNodeRole: return entry.nodeID.has_value();
    case InspectButtonNameRole: return entry.nodeID ? QVariant(QStringLiteral("Inspect")) : QVariant();
    default: return {};
    }
}

QRect DiffEntryDelegate::inspectButtonRect(const QRect& rowRect) {
    // Shared by painting and hit testing. In a row spanning x 0 to 299 the button starts at 227
    // and ends at 290.
    return QRect(rowRect.right() - 8 - 64, rowRect.center().y() - 11, 64, 22);
}

QSize DiffEntryDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), rowHeight);
}

void DiffEntryDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    painter->save();
    paintRowBackground(painter, option, index);
    const QRect row = option.rect;
    // The row is laid out from right to left: the optional button, then the figures, then the
    // names in what remains. This marks where the figures end, and it moves left only when a
    // button is drawn, so rows without one use that space.
    int right = row.right() - 8;
    if (index.data(DiffEntriesModel::HasNodeRole).toBool()) {
        const QRect inspect = inspectButtonRect(row);
        paintButton(painter, option, inspect, index.data(DiffEntriesModel::InspectButtonNameRole).toString());
        right = inspect.left() - 10;
    }
    const QString delta = index.data(DiffEntriesModel::DeltaRole).toString();
    const QString rate = index.data(DiffEntriesModel::RateRole).toString();
    const QFont deltaFont = sizedFont(12, true, QFont::Bold), rateFont = sizedFont(10);
    // A little slack: eliding measures the text a pixel wider than its advance at some sizes.
    const int figuresWidth =
        std::max(QFontMetrics(deltaFont).horizontalAdvance(delta), QFontMetrics(rateFont).horizontalAdvance(rate)) + 4;
    // The column is as wide as the wider of its two lines, so the delta is never elided. With
    // right at 217 and a width of 70 the figures start at 147.
    const QRect figures(right - figuresWidth, row.top() + 2, figuresWidth, row.height() - 4);
    const Tint deltaTint = tintFromName(index.data(DiffEntriesModel::DeltaTintRole).toString());
    paintTwoLines(painter, figures, delta, deltaFont, tintColor(deltaTint, option.palette), Qt::ElideNone, rate, rateFont,
                  tintColor(Tint::secondary, option.palette), Qt::AlignRight);
    // A gap of 12 separates names from figures: with figures starting at 147 and the row at 0, the
    // text starts at 8 and is 127 wide. The path is elided in the middle so that both its start
    // and its end stay readable.
    const QRect text(row.left() + 8, row.top() + 2, std::max(0, figures.left() - 12 - (row.left() + 8)), row.height() - 4);
    paintTwoLines(painter, text, index.data(Qt::DisplayRole).toString(), sizedFont(12, true, QFont::Medium),
                  option.palette.color(QPalette::Text), Qt::ElideMiddle, index.data(DiffEntriesModel::DetailRole).toString(),
                  sizedFont(10.5), tintColor(Tint::secondary, option.palette), Qt::AlignLeft);
    painter->restore();
}

bool DiffEntryDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    // Without a node no button was painted, so clicks in that place must fall through to the
    // default handling.
    if (index.data(DiffEntriesModel::HasNodeRole).toBool()) {
        const QRect inspect = inspectButtonRect(option.rect);
        if (isLeftRelease(event, inspect)) {
            emit inspectRequested(index.row());
            return true;
        }
        if (isLeftPress(event, inspect)) return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// MARK: Panel

SnapshotDiffPanel::SnapshotDiffPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    // Child widgets and layouts are owned through Qt's parent tree, so the raw pointers kept as
    // members need no deletion.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    // Dragging the handle stops at a pane's minimum width and cannot hide the pane altogether.
    splitter_->setChildrenCollapsible(false);
    outer->addWidget(splitter_);

    // Left: the baselines.
    auto* left = new QWidget(splitter_);
    left->setObjectName(QStringLiteral("snapshotHistoryPane"));
    left->setMinimumWidth(300);
    left->setMaximumWidth(380);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(12, 12, 12, 12);
    leftColumn->setSpacing(8);
    QLabel* title = plainLabel(QStringLiteral("Saved Scan Baselines"), left);
    title->setFont(styleFont(TextStyle::headline));
    leftColumn->addWidget(title);
    auto* saveRow = new QHBoxLayout;
    noteField_ = new QLineEdit(left);
    noteField_->setPlaceholderText(QStringLiteral("Snapshot label (optional)..."));
    noteField_->setAccessibleName(QStringLiteral("Snapshot label"));
    saveRow->addWidget(noteField_, 1);
    saveButton_ = new QPushButton(QStringLiteral("Save Snapshot"), left);
    // In a dialog, Enter could otherwise press an auto-default button while the user is typing a
    // label.
    saveButton_->setAutoDefault(false);
    fillWithAccent(saveButton_);
    connect(saveButton_, &QPushButton::clicked, this, [this] {
        // The label is read before the field is cleared, or an empty note would be saved. An empty
        // field is fine: the snapshot is then titled by its date.
        const std::string note = noteField_->text().toStdString();
        noteField_->clear();
        vm_.saveCurrentSnapshot(note);
    });
    saveRow->addWidget(saveButton_);
    leftColumn->addLayout(saveRow);

    historyStates_ = new QStackedWidget(left);
    historyEmpty_ = new ContentUnavailableView(
        QStringLiteral("No Snapshots Yet"), QStringLiteral("clock.arrow.circlepath"),
        QStringLiteral("Save a baseline snapshot after scanning, then compare future scans to isolate exact growth leaks "
                       "and MB/day velocity."),
        historyStates_);
    historyStates_->addWidget(historyEmpty_);
    historyView_ = new QListView(historyStates_);
    historyView_->setObjectName(QStringLiteral("snapshotHistory"));
    historyView_->setAccessibleName(QStringLiteral("Saved snapshots"));
    historyView_->setUniformItemSizes(true);
    // Rows cannot be selected, as they act only through their painted buttons.
    historyView_->setSelectionMode(QAbstractItemView::NoSelection);
    historyView_->setMouseTracking(true);
    historyModel_ = new SnapshotHistoryModel(historyView_);
    historyView_->setModel(historyModel_);
    auto* historyDelegate = new SnapshotHistoryDelegate(historyView_);
    historyView_->setItemDelegate(historyDelegate);
    connect(historyDelegate, &SnapshotHistoryDelegate::compareRequested, this, [this](int row) {
        // The delegate reports just a row, so the snapshot is looked up in the model that painted
        // it, with the range checked first. Refreshes are queued, so a changed signal raised by
        // the call does not replace this list while its element is being passed.
        const auto& snapshots = historyModel_->snapshots();
        if (row >= 0 && row < static_cast<int>(snapshots.size())) vm_.compareAgainstSnapshot(snapshots[static_cast<std::size_t>(row)]);
    });
    connect(historyDelegate, &SnapshotHistoryDelegate::deleteRequested, this, [this](int row) {
        const auto& snapshots = historyModel_->snapshots();
        if (row >= 0 && row < static_cast<int>(snapshots.size())) vm_.deleteSnapshot(snapshots[static_cast<std::size_t>(row)]);
    });
    historyStates_->addWidget(historyView_);
    leftColumn->addWidget(historyStates_, 1);
    splitter_->addWidget(left);

    // Right: the active report.
    auto* right = new QWidget(splitter_);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(12, 12, 12, 12);
    rightColumn->setSpacing(10);
    reportStates_ = new QStackedWidget(right);
    reportPrompt_ = new ContentUnavailableView(
        QStringLiteral("Select a Snapshot to Compare"), QStringLiteral("arrow.left.arrow.right.circle"),
        QStringLiteral("Choose a saved baseline on the left to compute folder-level \u0394 growth, churn, and paint the "
                       "treemap with a Growth Heatmap."),
        reportStates_);
    reportStates_->addWidget(reportPrompt_);

    report_ = new QWidget(reportStates_);
    report_->setObjectName(QStringLiteral("snapshotDiffReport"));
    auto* reportColumn = new QVBoxLayout(report_);
    reportColumn->setContentsMargins(0, 0, 0, 0);
    reportColumn->setSpacing(10);
    auto* cardsRow = new QHBoxLayout;
    cardsRow->setSpacing(16);
    // The order matters: refresh() fills the cards by position, with net growth at 0, velocity at
    // 1 and growing folders at 2.
    for (const QString& cardTitle : {netGrowthTitle, velocityTitle, growingFoldersTitle}) {
        Card card;
        card.title = cardTitle;
        card.frame = new QWidget(report_);
        // The name is matched by the selector in setCard(), which keeps the coloured background on
        // the frame and off the labels inside it.
        card.frame->setObjectName(QStringLiteral("metricCard"));
        card.frame->setAttribute(Qt::WA_StyledBackground);
        auto* cardColumn = new QVBoxLayout(card.frame);
        cardColumn->setContentsMargins(12, 8, 12, 8);
        cardColumn->setSpacing(3);
        QLabel* cardLabel = plainLabel(cardTitle, card.frame);
        cardLabel->setFont(sizedFont(10.5));
        cardLabel->setForegroundRole(QPalette::PlaceholderText);
        cardColumn->addWidget(cardLabel);
        card.value = plainLabel(QString(), card.frame);
        card.value->setFont(sizedFont(15, true, QFont::Bold));
        card.value->setAccessibleName(cardTitle);
        cardColumn->addWidget(card.value);
        cardsRow->addWidget(card.frame);
        cards_.push_back(card);
    }
    cardsRow->addStretch(1);
    heatmapButton_ = new QPushButton(QStringLiteral("Open Growth Heatmap"), report_);
    heatmapButton_->setAutoDefault(false);
    setSymbol(heatmapButton_, QStringLiteral("square.grid.3x3.fill"), Tint::text, 14);
    fillWithAccent(heatmapButton_);
    connect(heatmapButton_, &QPushButton::clicked, this, [this] {
        // Growth colouring is requested before the section changes, so the analyzer is not first
        // brought up in the previous colour mode.
        vm_.setColorSchemeMode(ColorSchemeMode::growthDelta);
        vm_.setActiveSection(WorkspaceSection::analyzer);
    });
    cardsRow->addWidget(heatmapButton_, 0, Qt::AlignVCenter);
    reportColumn->addLayout(cardsRow);

    auto* picker = new QWidget(report_);
    picker->setObjectName(QStringLiteral("diffSectionPicker"));
    picker->setAccessibleName(QStringLiteral("Diff Section"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    sections_ = new QButtonGroup(this);
    sections_->setExclusive(true);
    const std::pair<DiffSection, QString> sectionTitles[] = {{DiffSection::growingDirs, QStringLiteral("Growing Folders")},
                                                             {DiffSection::growingFiles, QStringLiteral("Growing Files")},
                                                             {DiffSection::shrunk, QStringLiteral("Shrunk / Freed")}};
    for (const auto& [section, sectionTitle] : sectionTitles) {
        auto* button = new QPushButton(sectionTitle, picker);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setChecked(section == diffSection_);
        // The enum value serves as the button id, so clicks, sectionButton() and showSection() can
        // convert between the two by a cast.
        sections_->addButton(button, static_cast<int>(section));
        pickerRow->addWidget(button, 1);
    }
    // idClicked comes from user clicks and not from setChecked(), so showSection() can check a
    // button without calling itself again.
    connect(sections_, &QButtonGroup::idClicked, this, [this](int id) { showSection(static_cast<DiffSection>(id)); });
    reportColumn->addWidget(picker);

    // Created without a parent; adding it to entriesStates_ below hands over ownership.
    entriesView_ = new QListView;
    entriesView_->setObjectName(QStringLiteral("diffEntries"));
    entriesView_->setAccessibleName(QStringLiteral("Diff entries"));
    entriesView_->setUniformItemSizes(true);
    entriesView_->setSelectionMode(QAbstractItemView::NoSelection);
    entriesModel_ = new DiffEntriesModel(entriesView_);
    entriesView_->setModel(entriesModel_);
    auto* entryDelegate = new DiffEntryDelegate(entriesView_);
    entriesView_->setItemDelegate(entryDelegate);
    connect(entryDelegate, &DiffEntryDelegate::inspectRequested, this, [this](int row) {
        const auto& entries = entriesModel_->entries();
        // The row shows the relative path, but the jump needs the full one.
        if (row >= 0 && row < static_cast<int>(entries.size())) vm_.jumpToPath(entries[static_cast<std::size_t>(row)].fullPath);
    });
    entriesStates_ = new QStackedWidget(report_);
    entriesStates_->addWidget(entriesView_);
    // Its title and text start empty because they depend on the section and the baseline;
    // showSection() sets them before bringing this page up.
    entriesEmpty_ = new ContentUnavailableView(QString(), QStringLiteral("checkmark.circle.fill"), QString(), entriesStates_);
    entriesEmpty_->setObjectName(QStringLiteral("diffEntriesEmpty"));
    entriesStates_->addWidget(entriesEmpty_);
    reportColumn->addWidget(entriesStates_, 1);
    reportStates_->addWidget(report_);
    rightColumn->addWidget(reportStates_, 1);
    splitter_->addWidget(right);
    // Extra width goes to the report, while the history keeps its size within its limits of 300 to
    // 380.
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // The history opens at its widest, so its detail lines have the most room.
    splitter_->setSizes({left->maximumWidth(), 10'000});

    // Later changes go through the queue, but the first refresh() runs directly, so the panel has
    // its content when the constructor returns. It has to come last because it uses the cards, the
    // section buttons and both stacks.
    connect(&vm_, &WorkspaceViewModel::changed, this, &SnapshotDiffPanel::scheduleRefresh);
    refresh();
}

QWidget* SnapshotDiffPanel::currentReportState() const { return reportStates_->currentWidget(); }

QPushButton* SnapshotDiffPanel::sectionButton(DiffSection section) const {
    // The cast holds because the constructor adds nothing but QPushButtons to this group. An id
    // that was not added gives null.
    return static_cast<QPushButton*>(sections_->button(static_cast<int>(section)));
}

// Finds the value label by the card's exact title; an unknown title gives null, so callers have to
// check.
QLabel* SnapshotDiffPanel::cardValue(const QString& title) const {
    for (const Card& card : cards_) {
        if (card.title == title) return card.value;
    }
    return nullptr;
}

std::optional<Tint> SnapshotDiffPanel::cardTint(const QString& title) const {
    for (const Card& card : cards_) {
        if (card.title == title) return card.tint;
    }
    return std::nullopt;
}

void SnapshotDiffPanel::scheduleRefresh() {
    // Merges bursts of signals: ten changes before control returns to the event loop lead to one
    // refresh. The flag is cleared when that refresh starts.
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &SnapshotDiffPanel::refresh, Qt::QueuedConnection);
}

void SnapshotDiffPanel::setCard(Card& card, const QString& value, Tint tint) {
    // The tint is stored as well as painted so that cardTint() can report it without reading
    // colours back from a style sheet.
    card.tint = tint;
    card.value->setText(value);
    const QColor color = tintColor(tint, palette());
    card.value->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    // The background is the text colour at a tenth of its opacity, so both always come from the
    // same tint.
    card.frame->setStyleSheet(QStringLiteral("QWidget#metricCard { background: %1; border-radius: 8px; }")
                                  .arg(cssColor(withOpacity(color, 0.1))));
}

// Called for a click and by refresh() when the report changes. The choice is remembered even
// without a report, so the next comparison opens in the same section. The model is filled before
// the page is chosen, because that choice depends on whether any entries are left.
void SnapshotDiffPanel::showSection(DiffSection section) {
    diffSection_ = section;
    // After a click the button is already checked; this line keeps the picker right when the call
    // comes from code.
    if (QAbstractButton* button = sections_->button(static_cast<int>(section))) button->setChecked(true);
    if (!shownReport_) {
        // With no report the old entries are dropped. The entry page is left as it is, since
        // refresh() then shows the prompt over the whole report area.
        entriesModel_->update({});
        return;
    }
    switch (section) {
    case DiffSection::growingDirs: entriesModel_->update(shownReport_->topGrowingDirs); break;
    case DiffSection::growingFiles: entriesModel_->update(shownReport_->topGrowingFiles); break;
    case DiffSection::shrunk: entriesModel_->update(shownReport_->topShrunkPaths); break;
    }
    if (!entriesModel_->entries().empty()) {
        entriesStates_->setCurrentWidget(entriesView_);
        return;
    }
    // An empty section says what was compared and that nothing changed that way.
    const SnapshotMetadata& baseline = shownReport_->baseline;
    const QString compared = QStringLiteral("Compared ") + quotedPath(baseline.rootPath) +
                             QStringLiteral(" with the snapshot of ") +
                             dateAndShortTime(baseline, QLocale(), abbreviatedDateFormat(QLocale())) + QStringLiteral(": ");
    switch (section) {
    case DiffSection::growingDirs:
        entriesEmpty_->setTexts(QStringLiteral("No Growing Folders"), compared + QStringLiteral("no folder grew."));
        break;
    case DiffSection::growingFiles: {
        QString files = compared + QStringLiteral("no file grew.");
        // Growth in files below the snapshot's size threshold cannot appear in the list, so the
        // message says so. A threshold of zero adds nothing.
        if (baseline.minFileSizeBytes > 0) {
            files += QStringLiteral(" Files under ") + qText(ByteFormat::string(baseline.minFileSizeBytes)) +
                     QStringLiteral(" are not kept in the snapshot.");
        }
        entriesEmpty_->setTexts(QStringLiteral("No Growing Files"), files);
        break;
    }
    case DiffSection::shrunk:
        entriesEmpty_->setTexts(QStringLiteral("Nothing Shrunk or Freed"),
                                compared + QStringLiteral("no folder or file shrank or went away."));
        break;
    }
    entriesStates_->setCurrentWidget(entriesEmpty_);
}

void SnapshotDiffPanel::refresh() {
    // Cleared before any work, so a change signalled during this refresh queues another one
    // instead of being lost.
    refreshPending_ = false;
    // Saving is possible only while the model holds an arena.
    saveButton_->setEnabled(vm_.arena() != nullptr);
    historyModel_->update(vm_.savedSnapshots());
    // The two pages are of unrelated widget types, so one is cast to QWidget* to give the
    // conditional a common type.
    historyStates_->setCurrentWidget(vm_.savedSnapshots().empty() ? historyEmpty_ : static_cast<QWidget*>(historyView_));

    const auto& report = vm_.activeDiffReport();
    if (!report) {
        // The report must be dropped before showSection() runs, because that is what makes it
        // empty the list.
        shownReport_.reset();
        showSection(diffSection_);
        reportStates_->setCurrentWidget(reportPrompt_);
        return;
    }
    // Cards and entries are rebuilt only when the report differs from the one on display, so
    // unrelated model changes cost no more than this comparison. The first test guards against
    // reading an empty optional.
    if (!shownReport_ || *shownReport_ != *report) {
        shownReport_ = *report;
        // No net change counts as good: zero takes the positive tint, and only real growth takes
        // danger.
        setCard(cards_[0], qText(ByteFormat::signedDelta(report->netDeltaBytes)),
                report->netDeltaBytes <= 0 ? Tint::positive : Tint::danger);
        // The text uses whole bytes but the tint uses the raw rate, so 0.4 bytes a day is
        // formatted from 0 and still takes the warning tint. A NaN rate reads as 0 with the
        // positive tint.
        setCard(cards_[1], qText(ByteFormat::signedDelta(wholeBytes(report->velocityBytesPerDay))) + QStringLiteral("/day"),
                report->velocityBytesPerDay > 0 ? Tint::warning : Tint::positive);
        // Counts the entries of the list that the Growing Folders section shows.
        setCard(cards_[2], QString::number(report->topGrowingDirs.size()), Tint::info);
        // Runs after shownReport_ is replaced, so the remembered section is filled from the new
        // report.
        showSection(diffSection_);
    }
    reportStates_->setCurrentWidget(report_);
}

} // namespace orvanta::ui

/*
 * Builds the sheet's widgets once and afterwards updates them from the workspace model. Clicks and
 * ticks call the model; its `changed` signal leads back through `scheduleRefresh` to `refresh`,
 * which sets texts, page, ticks and enabled states. When the report differs from the one shown,
 * `refresh` first has `rebuildRows` make new rows, and `makeRow` leaves the handles of each in
 * `rows_`. Those handles are bare pointers into the scroll area's content, so the vector and that
 * content have to be replaced together. The free functions at the top make the badges, chips and
 * figures.
 */
#include "AdvisorPanels/Window/QuickSweepSheet.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>

#include "CleanupViews/SheetParts.h"
#include "Shell/DisplayName.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Divider.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

/// A label on a capsule of its colour at `opacity`, in that colour.
QLabel* capsule(const QString& text, const QColor& color, double opacity, const QFont& font, int horizontalInset,
                QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    // Both colours go in through one `arg` call and `%3` takes the integer after them: an inset of
    // 7 gives "padding: 1px 7px".
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 1px %3px; }")
                             .arg(cssColor(color), cssColor(withOpacity(color, opacity)))
                             .arg(horizontalInset));
    return label;
}

QLabel* secondaryCaption(const QString& text, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(styleFont(TextStyle::caption));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

/// One summary figure: the title over the value, on a tinted rounded box.
QFrame* statPill(const QString& title, const QColor& color, QLabel*& titleLabel, QLabel*& valueLabel, QWidget* parent) {
    auto* pill = new QFrame(parent);
    // The name limits the style rule to this frame. QLabel derives from QFrame, so a bare QFrame
    // selector would also paint the background and rounding on the two labels inside.
    pill->setObjectName(QStringLiteral("statPill"));
    pill->setStyleSheet(
        QStringLiteral("QFrame#statPill { background: %1; border-radius: 7px; }").arg(cssColor(withOpacity(color, 0.10))));
    auto* column = new QVBoxLayout(pill);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(2);
    // Both labels are handed back through the reference parameters while the pill stays their
    // parent. The value starts empty and gets its text from `refresh`.
    titleLabel = secondaryCaption(title, pill);
    valueLabel = plainLabel(QString(), pill);
    valueLabel->setFont(sizedFont(13.5, true, QFont::Bold));
    valueLabel->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    column->addWidget(titleLabel);
    column->addWidget(valueLabel);
    return pill;
}

/// The width of each row's button columns: that of the widest button title,
/// so sizes and buttons line up from row to row.
int buttonColumnWidth(QWidget* parent) {
    int width = 0;
    // These are the titles `makeRow` gives its buttons. A new title there belongs here too, or
    // `setFixedWidth` may cut it off.
    for (const char* title : {"Copy Cmd", "Trash", "Prune", "Finder"}) {
        // The probe takes its font and style from `parent` as a real button would. It is destroyed
        // at the end of its turn of the loop, so it never shows.
        QPushButton probe(QString::fromLatin1(title), parent);
        width = std::max(width, probe.sizeHint().width());
    }
    return width;
}

/// Keeps a button column's place in a row that has no button there.
void addEmptyColumn(QHBoxLayout* line, int width, QWidget* row) {
    auto* blank = new QWidget(row);
    // One pixel of height holds the column's width without making the row taller.
    blank->setFixedSize(width, 1);
    line->addWidget(blank);
}

// The cast drops the fraction and does not round: 13.9 days read as "13".
QString wholeDays(double days) { return QString::number(static_cast<long long>(days)); }

// The empty test has to stay ahead of `front()`, which has no defined result on an empty string.
// Relative paths count as absent. `lstat` looks at the entry itself, so a link whose target is
// gone still exists here.
bool pathExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && path.front() == '/' && ::lstat(path.c_str(), &st) == 0;
}

/// The status badge: the text on a capsule of its colour, led by the
/// symbol of the Sacred, active and stale states.
QWidget* statusBadge(const QuickSweepItem& item, QWidget* parent) {
    // The tests run in the same order as in `quickSweepBadgeText`, so colour and symbol fit the
    // words: protected first, then active, then stale, then the kind of execution. An item both
    // protected and active gets the lock. A change of order has to be made in both functions.
    Tint tint = Tint::secondary;
    QString symbol;
    if (item.isSacredProtected) {
        tint = Tint::warning;
        symbol = QStringLiteral("lock.shield.fill");
    } else if (item.isActiveProject) {
        tint = Tint::warning;
        symbol = QStringLiteral("shield.lefthalf.filled");
    } else if (item.projectDaysUntouched) {
        tint = Tint::positive;
        symbol = QStringLiteral("checkmark.circle.fill");
    } else if (std::holds_alternative<QuickSweepExecutionKind::MoveToTrash>(item.execution.value())) {
        tint = Tint::positive;
    }
    // The tint is still `secondary` here only if no branch above matched, which leaves advisory
    // and prune items. Purple sets the prune ones apart; a prune item of an active project keeps
    // the warning colour.
    const bool purple = tint == Tint::secondary &&
                        std::holds_alternative<QuickSweepExecutionKind::NativeCLIPrune>(item.execution.value());
    const QColor color = purple ? DuviAdaptiveColor::purple().resolved(parent->palette()) : tintColor(tint, parent->palette());
    auto* badge = new QFrame(parent);
    badge->setObjectName(QStringLiteral("badgeCapsule"));
    badge->setStyleSheet(QStringLiteral("QFrame#badgeCapsule { background: %1; border-radius: 7px; }")
                             .arg(cssColor(withOpacity(color, symbol.isEmpty() ? 0.16 : 0.18))));
    auto* line = new QHBoxLayout(badge);
    line->setContentsMargins(6, 1, 6, 1);
    line->setSpacing(3);
    if (!symbol.isEmpty()) {
        auto* icon = new QLabel(badge);
        setSymbol(icon, symbol, tint, 10);
        line->addWidget(icon);
    }
    QLabel* text = plainLabel(quickSweepBadgeText(item), badge);
    text->setObjectName(QStringLiteral("badge"));
    text->setFont(sizedFont(9.5, false, QFont::Bold));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    line->addWidget(text);
    return badge;
}

} // namespace

// The first matching state decides the words. An active item untouched for 3.7 days reads "Active
// (3d • <14d)", and without a day count "Active (<14d)". The 14-day limit is not tested here: a
// day count on an item not flagged active is worded as stale, so 21.4 days give "Stale (14d+ •
// 21d)".
QString quickSweepBadgeText(const QuickSweepItem& item) {
    if (item.isSacredProtected) return QStringLiteral("Sacred Locked");
    if (item.isActiveProject) {
        const QString days = item.projectDaysUntouched ? wholeDays(*item.projectDaysUntouched) + QStringLiteral("d \u2022 ")
                                                       : QString();
        return QStringLiteral("Active (") + days + QStringLiteral("<14d)");
    }
    if (item.projectDaysUntouched) {
        return QStringLiteral("Stale (14d+ \u2022 ") + wholeDays(*item.projectDaysUntouched) + QStringLiteral("d)");
    }
    // Reached only for items that are neither protected nor active and have no day count, so the
    // way of cleaning is what is left to tell. A kind that matches neither test below gets the
    // prune text, which a newly added kind would get as well.
    const QuickSweepExecutionKind::Value& execution = item.execution.value();
    if (std::holds_alternative<QuickSweepExecutionKind::AdvisoryOnly>(execution)) return QStringLiteral("Advisory");
    if (std::holds_alternative<QuickSweepExecutionKind::MoveToTrash>(execution)) {
        return QStringLiteral("Recoverable Trash");
    }
    return QStringLiteral("Native CLI Prune");
}

// The size appears from two items on; for none or one, `bytes` is ignored. `refresh` passes the
// same filtered count that enables the button, so the "Select Items to Sweep" title goes with a
// disabled button.
QString quickSweepButtonTitle(std::size_t count, std::int64_t bytes) {
    if (count == 0) return QStringLiteral("Select Items to Sweep");
    if (count == 1) return QStringLiteral("Sweep Selected Item");
    return QStringLiteral("Sweep Selected (") + groupedCount(count) + QStringLiteral(") \u2014 ") + byteText(bytes);
}

// Lays out the parts from top to bottom and leaves texts that depend on the report empty; the
// `refresh` near the end fills them. Widgets that `refresh` needs are kept in members, the others
// belong to their Qt parents alone.
QuickSweepSheet::QuickSweepSheet(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // 1. Header.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* titleIcon = new QLabel(this);
    setSymbol(titleIcon, QStringLiteral("sparkles"), Tint::accent, 18);
    QLabel* title = plainLabel(QStringLiteral("Quick AI & Dev Sweep"), this);
    QFont titleFont = styleFont(TextStyle::title2);
    titleFont.setBold(true);
    title->setFont(titleFont);
    const QColor green = DuviAdaptiveColor::positive().resolved(palette());
    elapsedChip_ = capsule(QString(), green, 0.15, sizedFont(10.5, true, QFont::DemiBold), 7, this);
    titleRow->addWidget(titleIcon);
    titleRow->addWidget(title);
    titleRow->addWidget(elapsedChip_);
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    QLabel* caption = secondaryCaption(
        QStringLiteral("Targeted ~2s developer & local-AI hygiene sweep \u2014 no full disk scan needed. Active projects "
                       "(<14d) stay unchecked by default and Sacred Folders are excluded."),
        this);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    rescan_ = new QPushButton(QStringLiteral("Rescan"), this);
    // In a QDialog push buttons are auto-default, so Return in the sheet could press one. This is
    // turned off on the sheet's buttons so that the key starts no scan or sweep.
    rescan_->setAutoDefault(false);
    setSymbol(rescan_, QStringLiteral("arrow.clockwise"), Tint::text, 14);
    connect(rescan_, &QPushButton::clicked, this, [this] { vm_.runQuickSweepScan(); });
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setAutoDefault(false);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    // Closing only hides the sheet: a running scan or sweep goes on.
    connect(close, &QPushButton::clicked, this, [this] { vm_.setShowQuickSweepSheet(false); });
    header->addWidget(rescan_, 0, Qt::AlignTop);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    // 2. Summary figures (with a report) and the report area.
    summary_ = new QWidget(this);
    auto* figures = new QHBoxLayout(summary_);
    figures->setContentsMargins(0, 0, 0, 0);
    figures->setSpacing(12);
    // The first two titles are fixed, so their labels need no handle and share this throwaway
    // pointer. The third title carries the number of selected items and is kept in
    // `selectedTitle_` for `refresh`.
    QLabel* unusedTitle = nullptr;
    figures->addWidget(statPill(QStringLiteral("Total Discovered"), DuviAdaptiveColor::info().resolved(palette()),
                                unusedTitle, totalValue_, summary_));
    figures->addWidget(statPill(QStringLiteral("Safe Stale (14d+) & Stores"), green, unusedTitle, defaultsValue_, summary_));
    figures->addWidget(statPill(QStringLiteral("Selected (0)"), DuviAdaptiveColor::warning().resolved(palette()),
                                selectedTitle_, selectedValue_, summary_));
    figures->addStretch(1);
    column->addWidget(summary_);

    // Holds three pages: the scan notice, the rows and the empty notice. `refresh` picks one, so
    // no page is hidden or shown by hand.
    area_ = new QStackedWidget(this);
    scanning_ = new QWidget(area_);
    scanning_->setMinimumHeight(280);
    auto* scanningColumn = new QVBoxLayout(scanning_);
    scanningColumn->setSpacing(10);
    scanningColumn->addStretch(1);
    auto* spinner = new QProgressBar(scanning_);
    // A range from 0 to 0 turns the bar into a moving busy indicator, as the scan reports no
    // progress here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    scanningColumn->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* scanningCaption = plainLabel(
        QStringLiteral("Scanning pnpm, uv, Homebrew, Xcode Simulators, DerivedData & workspace build folders..."), scanning_);
    scanningCaption->setForegroundRole(QPalette::PlaceholderText);
    scanningColumn->addWidget(scanningCaption, 0, Qt::AlignHCenter);
    scanningColumn->addStretch(1);
    area_->addWidget(scanning_);

    list_ = new QScrollArea(area_);
    list_->setObjectName(QStringLiteral("quickSweepItems"));
    list_->setMinimumHeight(280);
    // The content follows the width of the viewport. With the horizontal bar off, long paths are
    // therefore shortened in the middle and subtitles wrap instead of running out of reach.
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->addWidget(list_);

    empty_ = new ContentUnavailableView(
        QStringLiteral("Workspace & Tool Caches Look Clean"), QStringLiteral("checkmark.seal.fill"),
        QStringLiteral("No large pnpm/uv/Homebrew stores, unavailable Xcode simulators, DerivedData, or stale workspace "
                       "build folders were found."),
        area_);
    empty_->setMinimumHeight(250);
    area_->addWidget(empty_);
    // The stretch gives spare height to the report area, so header and footer keep their size when
    // the sheet grows.
    column->addWidget(area_, 1);

    // 3. Divider and 4. footer.
    column->addWidget(divider(this));
    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    selectDefaults_ = new QPushButton(QStringLiteral("Select Safe Defaults (14d+)"), this);
    selectDefaults_->setAutoDefault(false);
    connect(selectDefaults_, &QPushButton::clicked, this, [this] {
        // The report is read at the click, not remembered from the last refresh, which may lag a
        // turn behind the model. Without a report the click does nothing.
        if (const OptionalQuickSweepReport& report = vm_.quickSweepReport()) {
            vm_.setSelectedQuickSweepIDs(WorkspaceViewModel::defaultQuickSweepSelection(*report));
        }
    });
    clearSelection_ = new QPushButton(QStringLiteral("Clear Selection"), this);
    clearSelection_->setAutoDefault(false);
    connect(clearSelection_, &QPushButton::clicked, this, [this] { vm_.setSelectedQuickSweepIDs({}); });
    footerSpinner_ = new QProgressBar(this);
    footerSpinner_->setObjectName(QStringLiteral("footerSpinner"));
    footerSpinner_->setRange(0, 0);
    footerSpinner_->setTextVisible(false);
    footerSpinner_->setMaximumSize(60, 10);
    sweep_ = new QPushButton(this);
    sweep_->setObjectName(QStringLiteral("sweepSelected"));
    sweep_->setAutoDefault(false);
    setSymbol(sweep_, QStringLiteral("sparkles"), Tint::text, 14);
    fillWithAccent(sweep_);
    connect(sweep_, &QPushButton::clicked, this, [this] { vm_.executeSelectedQuickSweep(); });
    footer->addWidget(selectDefaults_);
    footer->addWidget(clearSelection_);
    footer->addStretch(1);
    footer->addWidget(footerSpinner_);
    footer->addWidget(sweep_);
    column->addLayout(footer);

    // Connected before the first refresh and the scan that may start below, so a change published
    // while that scan starts is not missed.
    connect(&vm_, &WorkspaceViewModel::changed, this, &QuickSweepSheet::scheduleRefresh);
    // Fills the widgets at once instead of a turn later, so the sheet does not first appear with
    // empty texts. With no report it selects the scan page whether or not a scan runs, hence the
    // check that follows.
    refresh();
    // Shown some other way than through the model's open operation.
    if (!vm_.quickSweepReport() && !vm_.isRunningQuickSweep()) vm_.runQuickSweepScan();
}

void QuickSweepSheet::scheduleRefresh() {
    // Joins a burst of changes into one update: three signals before control returns to the event
    // loop queue one `refresh`, as the second and third find the flag set.
    if (refreshPending_) return;
    refreshPending_ = true;
    // The queued call waits for the running handler to return. A direct one could rebuild the rows
    // from inside a row button's own click and delete that button under it. If the sheet is
    // destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(this, &QuickSweepSheet::refresh, Qt::QueuedConnection);
}

// Matches the model's selected ids against the current report and returns copies in report order.
// Ids that are not in the report, or belong to an item that may not be selected, do not count
// towards the footer's number and size.
std::vector<QuickSweepItem> QuickSweepSheet::selectedItems() const {
    std::vector<QuickSweepItem> selected;
    const OptionalQuickSweepReport& report = vm_.quickSweepReport();
    if (!report) return selected;
    for (const QuickSweepItem& item : report->items) {
        if (item.isSelectable() && vm_.selectedQuickSweepIDs().contains(item.id)) selected.push_back(item);
    }
    return selected;
}

// Copies the whole id set, changes one id and hands the set back, so the other ticks are kept. The
// guard holds even if a checkbox of a protected item were toggled by code.
void QuickSweepSheet::setItemSelected(const QuickSweepItem& item, bool selected) {
    if (!item.isSelectable()) return;
    TextSet ids = vm_.selectedQuickSweepIDs();
    if (selected) {
        ids.insert(item.id);
    } else {
        ids.erase(item.id);
    }
    vm_.setSelectedQuickSweepIDs(std::move(ids));
}

void QuickSweepSheet::refresh() {
    // Cleared before the model is read, so that a change arriving from here on queues another
    // refresh and is not swallowed.
    refreshPending_ = false;
    // A reference into the model, used down to the end of the method. Nothing in between may start
    // a scan or otherwise change the model's report.
    const OptionalQuickSweepReport& report = vm_.quickSweepReport();
    const bool running = vm_.isRunningQuickSweep();
    // Reports are compared by value, so a change of selection or running flag keeps the row
    // widgets and the scroll position. When the report goes away, the old rows stay built behind
    // the scan page; if an equal report comes next, they are shown again as they are.
    if (report && report != shownReport_) rebuildRows(*report);

    elapsedChip_->setVisible(report.has_value());
    summary_->setVisible(report.has_value());
    if (!report) {
        area_->setCurrentWidget(scanning_);
    } else {
        // Two decimals: 1.834 seconds read "1.83s scan".
        elapsedChip_->setText(QString::asprintf("%.2fs scan", report->elapsedSeconds));
        totalValue_->setText(byteText(report->totalDiscoveredBytes));
        defaultsValue_->setText(byteText(report->defaultSelectedBytes));
        area_->setCurrentWidget(report->items.empty() ? empty_ : static_cast<QWidget*>(list_));
    }
    // Count, size, button title and the button's enabled state all come from this one list, so
    // they cannot disagree.
    const std::vector<QuickSweepItem> selected = selectedItems();
    std::int64_t selectedBytes = 0;
    for (const QuickSweepItem& item : selected) selectedBytes += item.estimatedBytes;
    selectedTitle_->setText(QStringLiteral("Selected (") + groupedCount(selected.size()) + QStringLiteral(")"));
    selectedValue_->setText(byteText(selectedBytes));

    for (Row& row : rows_) {
        // `setChecked` would otherwise emit `toggled`, and `setItemSelected` would write the
        // selection back to the model in the middle of the loop that is reading it.
        const QSignalBlocker blocker(row.check);
        row.check->setChecked(vm_.selectedQuickSweepIDs().contains(row.item.id));
        row.check->setEnabled(row.item.isSelectable() && !running);
        // Actions of selectable items change files and are locked during a run. "Copy Cmd" on an
        // item that cannot be selected touches just the clipboard and stays usable.
        if (row.action && row.item.isSelectable()) row.action->setEnabled(!running);
    }
    rescan_->setEnabled(!running);
    selectDefaults_->setEnabled(report.has_value() && !running);
    // Looks at the raw id set, not the filtered list, so leftover ids without a selectable row can
    // still be cleared.
    clearSelection_->setEnabled(!vm_.selectedQuickSweepIDs().empty() && !running);
    footerSpinner_->setVisible(running);
    sweep_->setText(quickSweepButtonTitle(selected.size(), selectedBytes));
    sweep_->setEnabled(!selected.empty() && !running);
}

void QuickSweepSheet::rebuildRows(const QuickSweepReport& report) {
    // Remembered first, as `refresh` compares later reports with this copy to decide whether rows
    // are rebuilt.
    shownReport_ = report;
    // Emptied before `setWidget` below deletes the old content, so no handle to a deleted checkbox
    // or button remains. `makeRow` fills the vector again.
    rows_.clear();
    // Has no parent until the scroll area takes ownership at the end, so the old rows stay in
    // place while the new ones are made.
    auto* content = new QWidget;
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(8, 4, 8, 4);
    sections->setSpacing(4);
    bool firstSection = true;
    const int buttonWidth = buttonColumnWidth(this);
    // One pass over the items per category: sections follow the category list, and rows keep the
    // report's order within a section. A heading is made at the first matching item, so a category
    // without items leaves no empty section.
    for (QuickSweepCategory category : allQuickSweepCategories()) {
        bool headed = false;
        for (const QuickSweepItem& item : report.items) {
            if (item.category != category) continue;
            if (!headed) {
                QLabel* heading = plainLabel(qText(std::string(rawValue(category))), content);
                heading->setObjectName(QStringLiteral("sectionHeader"));
                heading->setFont(styleFont(TextStyle::headline));
                if (!firstSection) sections->addSpacing(6);
                sections->addWidget(heading);
                headed = true;
                firstSection = false;
            }
            sections->addWidget(makeRow(item, pathExists(item.path), buttonWidth, content));
        }
    }
    // Spare height goes below the last row; otherwise a short list would be spread over the whole
    // viewport.
    sections->addStretch(1);
    // The old content and its rows go with the replaced widget.
    list_->setWidget(content);
}

// Lays out one row as checkbox, details, size, action and Finder button. Besides returning the
// widget it appends the row's handles to `rows_`, so it belongs inside `rebuildRows`, after that
// vector is cleared.
QWidget* QuickSweepSheet::makeRow(const QuickSweepItem& item, bool exists, int buttonWidth, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(qText(item.id));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    // The handles keep their own copy of the item, and the button and checkbox handlers below
    // capture copies too, so none of them depends on the report passed in.
    Row handles{item};

    handles.check = new QCheckBox(row);
    handles.check->setAccessibleName(QStringLiteral("Select ") + qText(item.title));
    // Fires for the user's clicks; `refresh` blocks the signal when it sets the tick itself.
    connect(handles.check, &QCheckBox::toggled, this, [this, item](bool on) { setItemSelected(item, on); });
    line->addWidget(handles.check);

    // Title, badge and command chip; subtitle; path.
    auto* details = new QVBoxLayout;
    details->setSpacing(3);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    QLabel* title = plainLabel(qText(item.title), row);
    title->setFont(sizedFont(12.5, false, QFont::DemiBold));
    titleLine->addWidget(title);
    const QPalette& colors = palette();
    titleLine->addWidget(statusBadge(item, row));
    const std::optional<std::string> command = item.execution.commandPreview();
    if (command) {
        QLabel* chip = capsule(qText(*command), DuviAdaptiveColor::info().resolved(colors), 0.12,
                               sizedFont(10, true, QFont::Medium), 6, row);
        chip->setObjectName(QStringLiteral("commandChip"));
        titleLine->addWidget(chip);
    }
    titleLine->addStretch(1);
    details->addLayout(titleLine);
    QLabel* subtitle = plainLabel(qText(item.subtitle), row);
    subtitle->setFont(sizedFont(10.5));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    subtitle->setWordWrap(true);
    details->addWidget(subtitle);
    auto* path = new ElidedLabel(row);
    path->setObjectName(QStringLiteral("path"));
    path->setElideMode(Qt::ElideMiddle);
    path->setFont(sizedFont(10.5, true));
    path->setForegroundRole(QPalette::PlaceholderText);
    path->setText(displayName(item.path));
    details->addWidget(path);
    // The details take the spare width, which pushes size and buttons to the right edge in line
    // with the other rows.
    line->addLayout(details, 1);

    QLabel* size = plainLabel(byteText(item.estimatedBytes), row);
    size->setFont(sizedFont(12, true, QFont::Bold));
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Reserves room for a typical size text, so that "9 MB" and "512.3 MB" end at the same place.
    // A longer text still widens its label.
    size->setMinimumWidth(size->fontMetrics().horizontalAdvance(QStringLiteral("000.0 MB")));
    line->addWidget(size);

    // The action: Trash or Prune for a selectable item, Copy Cmd for an
    // advisory one, none for a protected item the engine could clean.
    if (command && !item.execution.isExecutable()) {
        handles.action = new QPushButton(QStringLiteral("Copy Cmd"), row);
        connect(handles.action, &QPushButton::clicked, this,
                [text = qText(*command)] { QGuiApplication::clipboard()->setText(text); });
    } else if (item.isSelectable()) {
        const bool trash = std::holds_alternative<QuickSweepExecutionKind::MoveToTrash>(item.execution.value());
        handles.action = new QPushButton(trash ? QStringLiteral("Trash") : QStringLiteral("Prune"), row);
        // Runs this item alone, whatever is ticked in the list.
        connect(handles.action, &QPushButton::clicked, this, [this, item] { vm_.executeQuickSweepItems({item}); });
    }
    if (handles.action) {
        handles.action->setAutoDefault(false);
        handles.action->setFixedWidth(buttonWidth);
        line->addWidget(handles.action);
    } else {
        addEmptyColumn(line, buttonWidth, row);
    }
    if (exists) {
        auto* finder = new QPushButton(QStringLiteral("Finder"), row);
        finder->setAutoDefault(false);
        finder->setFixedWidth(buttonWidth);
        connect(finder, &QPushButton::clicked, this, [this, path = item.path] { vm_.revealInFileManager({path}); });
        line->addWidget(finder);
    } else {
        // Without the blank, the action button of a row whose path is gone would slide into the
        // Finder column.
        addEmptyColumn(line, buttonWidth, row);
    }
    rows_.push_back(std::move(handles));
    return row;
}

} // namespace orvanta::ui

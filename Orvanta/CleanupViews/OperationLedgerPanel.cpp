/*
 * Builds a panel with a list of past file operations above a list of locked folders, and fills
 * both from the view model. The constructor lays out the fixed parts once and then draws the first
 * state. Later changes of the model go through scheduleRefresh(), which folds them into one queued
 * refresh(). That method compares the model's data with the copies it keeps in shownEntries_ and
 * shownPaths_, and rebuilds a list when they differ or when built_ is false. Buttons change
 * nothing in the panel itself: they call the view model, whose changed signal brings the panel up
 * to date.
 */
#include "CleanupViews/OperationLedgerPanel.h"

#include <QDateTime>
#include <QEvent>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "CleanupViews/SheetParts.h"
#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Divider.h"
#include "Visualisation/ShortenedLabel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::OperationLedgerEntry;
using duvi::SafeOperationKind;

namespace {

/// How many removed items a ledger row names on lines of their own.
constexpr std::size_t maxNamedLedgerPaths = 5;

// The tint is resolved once, against the palette the label has now, and stored as a fixed colour.
// A label made here does not pick a new tint when the theme changes, which is why changeEvent()
// forces the rows to be made again.
QLabel* tintedLabel(const QString& text, const QFont& font, Tint tint, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tintColor(tint, palette));
    label->setPalette(palette);
    return label;
}

QFont boldFont(QFont font) {
    font.setBold(true);
    return font;
}

// Auto-default is off so that Enter in a surrounding dialog does not press one of these buttons.
// The fixed size policy keeps a button at its size hint, leaving spare width to the texts beside
// it.
QPushButton* smallButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(menuTitle(title), parent);
    button->setAutoDefault(false);
    button->setFont(styleFont(TextStyle::caption));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

/// A vertical scroll area over a column of rows, its background the window's.
QScrollArea* columnScroller(QVBoxLayout*& column, int spacing, QWidget* parent) {
    // Hands the new layout back through `column`, which the caller keeps for inserting rows. The
    // scroll area owns the host widget and the host owns the layout, so the caller must not delete
    // either.
    auto* scroller = new QScrollArea(parent);
    // The host follows the width of the viewport, so long paths have to shorten themselves instead
    // of causing sideways scrolling.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* host = new QWidget(scroller);
    column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // The stretch takes the spare height and keeps a short list at the top. It must stay the last
    // item: clearRows() and both rebuild methods count on that.
    column->addStretch(1);
    scroller->setWidget(host);
    // Must come after setWidget(), which switches the host's background filling on; cleared any
    // earlier, the setting would be overwritten.
    scroller->viewport()->setAutoFillBackground(false);
    host->setAutoFillBackground(false);
    return scroller;
}

/// Removes every row of `column`, keeping its trailing stretch.
void clearRows(QVBoxLayout* column) {
    // The stretch is the last item, so taking index 0 until one item is left removes the rows and
    // spares it. With three rows the count goes from 4 to 1.
    while (column->count() > 1) {
        QLayoutItem* item = column->takeAt(0);
        // A layout item does not own its widget, so both are deleted. The deletion is immediate,
        // and pointers to the row or its buttons held elsewhere dangle from here on.
        if (QWidget* widget = item->widget()) delete widget;
        delete item;
    }
}

} // namespace

OperationLedgerPanel::OperationLedgerPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("OperationLedgerPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // 1. Header.
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    titles->addWidget(plainLabel(QStringLiteral("Safe Operations Audit & Rollback Ledger"), this));
    // The title label has no variable of its own, so it is fetched back as the first item of the
    // layout.
    titles->itemAt(0)->widget()->setFont(styleFont(TextStyle::headline));
    QLabel* caption = tintedLabel(
        QStringLiteral("Every Trash, Zip-Before-Delete, APFS Clone Dedup, Batch Rename, Cloud Evict, App Reset, and "
                       "Symlink Relocation is recorded locally with 1-click Restore where reversible."),
        styleFont(TextStyle::caption), Tint::secondary, this);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    totalLabel_ = tintedLabel(QString(), sizedFont(12, true, QFont::Bold), Tint::positive, this);
    totalLabel_->setObjectName(QStringLiteral("totalReclaimed"));
    header->addWidget(totalLabel_, 0, Qt::AlignVCenter);
    QPushButton* refreshButton = smallButton(QStringLiteral("Refresh"), this);
    connect(refreshButton, &QPushButton::clicked, this, [this] { vm_.refreshLedger(); });
    header->addWidget(refreshButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The store's problem, when its file could not be read.
    problemLabel_ = tintedLabel(QString(), styleFont(TextStyle::caption), Tint::danger, this);
    problemLabel_->setObjectName(QStringLiteral("ledgerProblem"));
    problemLabel_->setWordWrap(true);
    problemLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Starts hidden; refresh() shows it while the ledger store reports a load state that is not
    // OK.
    problemLabel_->hide();
    column->addWidget(problemLabel_);

    // 2. The journal, or its empty state.
    journal_ = new QStackedWidget(this);
    emptyState_ = new ContentUnavailableView(QStringLiteral("No Dova Operations Logged Yet"), QStringLiteral("checklist.checked"),
                                        QStringLiteral("Perform any Trash, Zip-Before-Delete, Symlink Relocation, Batch "
                                                       "Rename, or Deduplication to see its audit receipt and rollback "
                                                       "controls here."),
                                        journal_);
    journal_->addWidget(emptyState_);
    // Also sets rowsColumn_, the layout that rebuildRows() fills.
    rowsScroll_ = columnScroller(rowsColumn_, 0, journal_);
    rowsScroll_->setObjectName(QStringLiteral("ledgerRows"));
    journal_->addWidget(rowsScroll_);
    // The stretch factor gives the journal the spare height of the panel, while the parts above
    // and below keep what they need.
    column->addWidget(journal_, 1);

    // 3. Divider.
    column->addWidget(divider(this));

    // 4. Sacred Folders.
    sacredBox_ = new QGroupBox(this);
    sacredBox_->setObjectName(QStringLiteral("sacredFolders"));
    auto* sacredColumn = new QVBoxLayout(sacredBox_);
    sacredColumn->setContentsMargins(4, 4, 4, 4);
    sacredColumn->setSpacing(6);
    auto* sacredHeader = new QHBoxLayout();
    sacredHeader->setSpacing(6);
    auto* shield = new QLabel(sacredBox_);
    setSymbol(shield, QStringLiteral("lock.shield.fill"), Tint::warning, 14);
    sacredHeader->addWidget(shield);
    sacredTitle_ = tintedLabel(QString(), boldFont(styleFont(TextStyle::subheadline)), Tint::warning, sacredBox_);
    sacredTitle_->setObjectName(QStringLiteral("sacredTitle"));
    sacredHeader->addWidget(sacredTitle_);
    sacredHeader->addStretch(1);
    QPushButton* lock = smallButton(QStringLiteral("+ Lock Folder..."), sacredBox_);
    connect(lock, &QPushButton::clicked, this, [this] { vm_.addUserProtectedPathPanel(); });
    sacredHeader->addWidget(lock);
    sacredColumn->addLayout(sacredHeader);
    sacredHint_ = tintedLabel(QStringLiteral("No Sacred Folders locked yet. Lock important folders (e.g. Taxes, "
                                             "Photos, Client Work) here or from Explorer/Inspector."),
                              styleFont(TextStyle::caption), Tint::secondary, sacredBox_);
    sacredHint_->setObjectName(QStringLiteral("sacredHint"));
    sacredHint_->setWordWrap(true);
    sacredColumn->addWidget(sacredHint_);
    sacredScroll_ = columnScroller(sacredColumn_, 4, sacredBox_);
    // Caps the folder list so that many locked folders scroll inside it instead of squeezing the
    // journal.
    sacredScroll_->setMaximumHeight(110);
    sacredScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    sacredColumn->addWidget(sacredScroll_);
    column->addWidget(sacredBox_);

    // Connected once the widgets exist, since refresh() uses them without null checks. The direct
    // call that follows fills the panel at once instead of waiting for the first change.
    connect(&vm_, &WorkspaceViewModel::changed, this, &OperationLedgerPanel::scheduleRefresh);
    refresh();
}

// MARK: Values

std::int64_t OperationLedgerPanel::totalReclaimedAllTime(const std::vector<OperationLedgerEntry>& entries) {
    // Undone entries do not count, because their space is in use again. Entries of 100, 50
    // (undone) and 25 bytes give 125; an empty ledger gives 0.
    std::int64_t total = 0;
    for (const OperationLedgerEntry& entry : entries) {
        if (!entry.undoneAt) total += entry.bytesReclaimed;
    }
    return total;
}

QString OperationLedgerPanel::icon(SafeOperationKind kind) {
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // later. The return after the switch covers a value outside the enum.
    switch (kind) {
    case SafeOperationKind::moveToTrash: return QStringLiteral("trash");
    case SafeOperationKind::archiveAndTrash: return QStringLiteral("archivebox.fill");
    case SafeOperationKind::permanentDelete: return QStringLiteral("flame.fill");
    case SafeOperationKind::batchRename: return QStringLiteral("pencil.and.list.clipboard");
    case SafeOperationKind::duplicateCoWDedup: return QStringLiteral("doc.on.doc.fill");
    case SafeOperationKind::symlinkRelocate: return QStringLiteral("link.badge.plus");
    case SafeOperationKind::cloudEvict: return QStringLiteral("icloud.and.arrow.up");
    case SafeOperationKind::appReset: return QStringLiteral("arrow.counterclockwise");
    case SafeOperationKind::appUninstall: return QStringLiteral("app.badge.minus");
    case SafeOperationKind::hygieneSweep: return QStringLiteral("sparkles");
    }
    return QStringLiteral("sparkles");
}

QString OperationLedgerPanel::dateText(duvi::LedgerTime time) {
    const QLocale locale;
    // The medium date: the long form without the weekday, its month abbreviated.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Matches runs of three or four d, the weekday, with the punctuation and spaces after it; the
    // day number, d or dd, is too short to match. "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" and
    // then "MMM d, yyyy".
    format.remove(QRegularExpression(QStringLiteral("d{3,4}[,.]?\\s*")));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // The count is read as whole seconds since the epoch, so LedgerTime has to tick in seconds for
    // the date to be right.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(time.time_since_epoch().count()).toLocalTime();
    // The short time without seconds (some locales' short form carries them).
    QString shortTime = locale.timeFormat(QLocale::ShortFormat);
    // Takes the separator away together with the seconds: "HH:mm:ss" becomes "HH:mm".
    shortTime.remove(QRegularExpression(QStringLiteral("[:.]ss")));
    return locale.toString(when.date(), format.trimmed()) + QStringLiteral(", ") +
           locale.toString(when.time(), shortTime);
}

// MARK: Rows

QWidget* OperationLedgerPanel::makeRow(const OperationLedgerEntry& entry) {
    // Created without a parent; the row belongs to the panel once rebuildRows() inserts it into
    // the column. Until then the caller owns it.
    auto* row = new QWidget();
    row->setObjectName(QStringLiteral("ledgerRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 6, 3);
    layout->setSpacing(10);
    const bool undone = entry.undoneAt.has_value();

    auto* symbol = new QLabel(row);
    symbol->setObjectName(QStringLiteral("kindSymbol"));
    symbol->setFixedWidth(18);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    setSymbol(symbol, icon(entry.kind), undone ? Tint::secondary : Tint::accent, 15);
    layout->addWidget(symbol, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(3);
    auto* badges = new QHBoxLayout();
    badges->setSpacing(6);
    QLabel* badge = plainLabel(qText(std::string(duvi::rawValue(entry.kind))), row);
    badge->setObjectName(QStringLiteral("kindBadge"));
    badge->setFont(sizedFont(11, false, QFont::Bold));
    // palette() is the panel's own, as the row has no parent yet to inherit from. The colour is
    // written into the style sheet as text and stays as it is until the row is made again.
    badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 8px; padding: 1px 6px; }")
                             .arg(cssColor(withOpacity(tintColor(Tint::accent, palette()), 0.14))));
    badges->addWidget(badge);
    QLabel* date = tintedLabel(dateText(entry.timestamp), styleFont(TextStyle::caption2), Tint::secondary, row);
    date->setObjectName(QStringLiteral("entryDate"));
    badges->addWidget(date);
    if (undone) {
        QLabel* stamp = tintedLabel(QStringLiteral("Restored ") + dateText(*entry.undoneAt),
                                    boldFont(styleFont(TextStyle::caption2)), Tint::positive, row);
        stamp->setObjectName(QStringLiteral("restoredStamp"));
        badges->addWidget(stamp);
    }
    badges->addStretch(1);
    texts->addLayout(badges);
    QLabel* summary = plainLabel(displayName(entry.summary), row);
    summary->setObjectName(QStringLiteral("entrySummary"));
    summary->setFont(sizedFont(12));
    texts->addWidget(summary);
    // An entry without paths gets no path line, which also keeps the index 0 read below within
    // range.
    if (!entry.affectedPaths.empty()) {
        const auto pathLabel = [row](const QString& text) {
            auto* path = new ShortenedLabel(Qt::ElideMiddle, row);
            path->setObjectName(QStringLiteral("entryPath"));
            path->setFont(sizedFont(10.5, true));
            path->setForegroundRole(QPalette::PlaceholderText);
            path->setFullText(text);
            return path;
        };
        // Where every path is an item removed, each is named on its own line,
        // up to a few; the rest are counted, and the count's tooltip names them.
        const bool pathsAreItems = entry.kind == duvi::SafeOperationKind::moveToTrash ||
                                   entry.kind == duvi::SafeOperationKind::archiveAndTrash ||
                                   entry.kind == duvi::SafeOperationKind::permanentDelete;
        // Eight trashed items give five named lines and "and 3 more items", whose tooltip lists
        // indexes 5 to 7. Eight paths of another kind, such as a batch rename, give the first path
        // alone with no count, since they need not each stand for a removed item.
        const std::size_t named = pathsAreItems ? std::min(entry.affectedPaths.size(), maxNamedLedgerPaths) : 1;
        for (std::size_t i = 0; i < named; ++i) texts->addWidget(pathLabel(displayName(entry.affectedPaths[i])));
        if (named < entry.affectedPaths.size() && pathsAreItems) {
            const auto others = static_cast<qint64>(entry.affectedPaths.size() - named);
            ShortenedLabel* more = pathLabel(QStringLiteral("and ") +
                                             countText(others, QStringLiteral("more item"), QStringLiteral("more items")));
            more->setObjectName(QStringLiteral("entryMorePaths"));
            QStringList rest;
            for (std::size_t i = named; i < entry.affectedPaths.size(); ++i) rest << displayName(entry.affectedPaths[i]);
            more->setToolTip(rest.join(QLatin1Char('\n')));
            texts->addWidget(more);
        }
    }
    layout->addLayout(texts, 1);

    // Zero or a negative figure shows no size at all.
    if (entry.bytesReclaimed >= 1) {
        QLabel* bytes = tintedLabel(byteText(entry.bytesReclaimed), sizedFont(11.5, true, QFont::Bold), Tint::positive, row);
        bytes->setObjectName(QStringLiteral("entryBytes"));
        layout->addWidget(bytes, 0, Qt::AlignTop);
    }
    if (entry.archivePath) {
        QPushButton* reveal = smallButton(QStringLiteral("Reveal .zip"), row);
        // The path is copied into the handler because `entry` refers into shownEntries_, which a
        // later refresh replaces. The same holds for the restore and undo handlers below, which
        // copy the whole entry.
        connect(reveal, &QPushButton::clicked, this, [this, archive = *entry.archivePath] {
            vm_.revealInFileManager({archive});
        });
        layout->addWidget(reveal, 0, Qt::AlignTop);
    }
    // A row gets at most one of the two reversing buttons, and restoring a relocation is checked
    // first.
    if (entry.canRestoreRelocation()) {
        QPushButton* restore = smallButton(QStringLiteral("Restore Original"), row);
        restore->setObjectName(QStringLiteral("restoreOriginal"));
        fillWithAccent(restore);
        setSymbol(restore, QStringLiteral("arrow.uturn.backward"), Tint::text, 12);
        connect(restore, &QPushButton::clicked, this, [this, entry] { vm_.restoreLedgerRelocation(entry); });
        // Remembered so that refresh() can enable or disable it without rebuilding the row. The
        // undo button is not in this list and stays enabled.
        restoreButtons_.push_back(restore);
        layout->addWidget(restore, 0, Qt::AlignTop);
    } else if (entry.canUndoRename()) {
        QPushButton* undo = smallButton(QStringLiteral("Undo Rename"), row);
        undo->setObjectName(QStringLiteral("undoRename"));
        setSymbol(undo, QStringLiteral("arrow.uturn.backward"), Tint::text, 12);
        connect(undo, &QPushButton::clicked, this, [this, entry] { vm_.undoLedgerRename(entry); });
        layout->addWidget(undo, 0, Qt::AlignTop);
    }
    return row;
}

void OperationLedgerPanel::rebuildRows() {
    // Deletes the old widgets, so both pointer lists are emptied straight after. This has to
    // happen before the loop, because makeRow() adds to restoreButtons_ as it goes.
    clearRows(rowsColumn_);
    rows_.clear();
    restoreButtons_.clear();
    for (const OperationLedgerEntry& entry : shownEntries_) {
        QWidget* row = makeRow(entry);
        // Inserts just before the trailing stretch, which keeps the rows in the order of the
        // entries. With two rows present the count is 3 and the new row goes in at index 2.
        rowsColumn_->insertWidget(rowsColumn_->count() - 1, row);
        rows_.push_back(row);
    }
}

void OperationLedgerPanel::rebuildSacredRows() {
    // No pointers to these rows are kept, so clearing the layout is all the cleanup they need.
    clearRows(sacredColumn_);
    for (const std::string& path : shownPaths_) {
        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("sacredRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 6, 0);
        layout->setSpacing(8);
        auto* symbol = new QLabel(row);
        setSymbol(symbol, QStringLiteral("lock.fill"), Tint::warning, 12);
        layout->addWidget(symbol);
        auto* text = new ShortenedLabel(Qt::ElideMiddle, row);
        text->setObjectName(QStringLiteral("sacredPath"));
        text->setFont(sizedFont(11, true));
        text->setFullText(displayName(path));
        layout->addWidget(text, 1);
        QPushButton* unlock = smallButton(QStringLiteral("Unlock"), row);
        unlock->setFont(styleFont(TextStyle::caption2));
        // Captures a copy of the path, since the loop variable refers into shownPaths_, which
        // refresh() assigns anew once the folder is unlocked.
        connect(unlock, &QPushButton::clicked, this, [this, path] { vm_.removeUserProtectedPath(path); });
        layout->addWidget(unlock);
        sacredColumn_->insertWidget(sacredColumn_->count() - 1, row);
    }
}

// MARK: Drawing the state

void OperationLedgerPanel::scheduleRefresh() {
    // Several changes in one turn of the event loop lead to a single refresh. Queuing it also lets
    // the code that emitted the signal, often a row button's own click handler, carry on before
    // that row may be deleted. A queued call is dropped if the panel is destroyed first.
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &OperationLedgerPanel::refresh, Qt::QueuedConnection);
}

void OperationLedgerPanel::refresh() {
    // Cleared first, so a change announced while the refresh runs can schedule another one instead
    // of being lost.
    refreshPending_ = false;
    const auto& entries = vm_.ledgerEntries();
    // Rows are rebuilt when the entries differ, so an unrelated change of the model leaves the
    // existing widgets alone. The copy is stored before rebuildRows(), which reads shownEntries_
    // and not the model.
    if (!built_ || entries != shownEntries_) {
        shownEntries_ = entries;
        rebuildRows();
    }
    // The cast gives both branches of the conditional the common type QWidget*.
    journal_->setCurrentWidget(shownEntries_.empty() ? emptyState_ : static_cast<QWidget*>(rowsScroll_));
    totalLabel_->setText(QStringLiteral("Total Reclaimed: ") + byteText(totalReclaimedAllTime(shownEntries_)));
    // Done on each refresh, even when no row was rebuilt, because this state can change while the
    // ledger stays the same.
    for (QPushButton* restore : restoreButtons_) restore->setEnabled(!vm_.isMutatingAIModels());

    const duvi::StoreLoadState state = vm_.ledgerStore().loadState();
    problemLabel_->setVisible(!state.isOK());
    if (!state.isOK()) problemLabel_->setText(qText(state.description()));

    const auto& paths = vm_.protectedUserPaths();
    if (!built_ || paths != shownPaths_) {
        shownPaths_ = paths;
        rebuildSacredRows();
    }
    sacredTitle_->setText(QStringLiteral("Sacred Folders & Locked Paths (%1)").arg(groupedCount(static_cast<std::int64_t>(shownPaths_.size()))));
    sacredHint_->setVisible(shownPaths_.empty());
    sacredScroll_->setVisible(!shownPaths_.empty());
    // Set last because both comparisons above read it: on the first pass, or after a palette
    // change, each list has to be rebuilt even if its data is equal.
    built_ = true;
}

void OperationLedgerPanel::showEvent(QShowEvent* event) {
    // Asks the model to reload each time the panel is shown; new entries then arrive through the
    // changed signal like any other change.
    QWidget::showEvent(event);
    // The journal may have grown meanwhile (the command-line tool writes it too).
    vm_.refreshLedger();
}

void OperationLedgerPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // The badges and symbols carry colours of the palette they were made with.
        built_ = false;
        // Clearing built_ is enough if a refresh is already queued, as that one will see the flag
        // and rebuild both lists in the new colours.
        if (!refreshPending_) scheduleRefresh();
    }
}

} // namespace orvanta::ui

/*
 * Lets the user set rename rules, see the resulting names and apply or undo the batch. An edit of
 * a rule goes through inputsChanged, which restarts a delay timer; when it fires, startPreview has
 * the view model compute the items, and refresh draws the state from them. The list model only
 * borrows the sheet's item vector, so a change to the vector must be followed by setItems.
 * Generation numbers and guarded pointers keep late results from reaching a newer preview or a
 * deleted sheet. After a rename or undo the items are cleared and previewed anew.
 */
#include "CleanupViews/BatchRenameSheet.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "CleanupViews/SheetParts.h"
#include "Platform/CountText.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {
/// The width of the conflict column when its reasons are short.
constexpr int reasonColumnMinimumWidth = 190;
} // namespace

using duvi::BatchRenameRule;
using duvi::RenamePreviewItem;

// MARK: The preview list

/// One row per preview item: the old name, an arrow, the new name and the
/// conflict, if any. Only the visible rows are ever drawn.
class RenamePreviewTableModel final : public QAbstractTableModel {
public:
    // columnCount_ has to stay last, since its value, 4, is the number of columns.
    enum Column { originalColumn, arrowColumn, proposedColumn, reasonColumn, columnCount_ };

    explicit RenamePreviewTableModel(QObject* parent) : QAbstractTableModel(parent) {}

    // Keeps the pointer and copies nothing, so the vector must outlive its use here. The reset is
    // needed even when the pointer is the same: the view would otherwise keep the row count of the
    // old contents.
    void setItems(const std::vector<RenamePreviewItem>* items) {
        beginResetModel();
        items_ = items;
        endResetModel();
    }
    void setPalette(const QPalette& palette) {
        palette_ = palette;
        // An empty table is skipped because it has no valid first and last index to report.
        if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount_ - 1));
    }

    // A valid parent means the children of a cell, and a flat table has none. A null items pointer
    // counts as an empty list.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() || !items_ ? 0 : static_cast<int>(items_->size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : columnCount_; }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || !items_ || index.row() >= rowCount()) return {};
        const RenamePreviewItem& item = (*items_)[static_cast<std::size_t>(index.row())];
        const bool changed = item.hasChange();
        const bool conflict = item.conflictReason.has_value();
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case originalColumn: return displayName(item.originalName);
            case proposedColumn: return displayName(item.proposedName);
            case reasonColumn: return conflict ? qText(*item.conflictReason) : QString();
            default: return {};
            }
        case Qt::ToolTipRole:
            if (index.column() == originalColumn) return plainToolTip(displayName(item.sourceURL));
            if (index.column() == proposedColumn) return plainToolTip(displayName(item.destinationURL));
            if (index.column() == reasonColumn && conflict) return plainToolTip(qText(*item.conflictReason));
            return {};
        case Qt::DecorationRole:
            if (index.column() == arrowColumn) return symbolIcon(QStringLiteral("arrow.right"), tertiary(), 2.0, 12);
            return {};
        case Qt::FontRole:
            if (index.column() == reasonColumn) return styleFont(TextStyle::caption2);
            // Only a new name that differs is set semi-bold, so unchanged rows stay quiet in the
            // list.
            return sizedFont(11.5, true, index.column() == proposedColumn && changed ? QFont::DemiBold : QFont::Normal);
        case Qt::ForegroundRole:
            switch (index.column()) {
            case originalColumn: return tintColor(Tint::secondary, palette_);
            case proposedColumn:
                // A conflict takes precedence over a change: a new name that is both is drawn in
                // the danger tint.
                if (conflict) return tintColor(Tint::danger, palette_);
                return tintColor(changed ? Tint::text : Tint::secondary, palette_);
            case reasonColumn: return tintColor(Tint::danger, palette_);
            default: return {};
            }
        case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
        default: return {};
        }
    }

private:
    QColor tertiary() const { return withOpacity(tintColor(Tint::secondary, palette_), 0.55); }

    // Borrowed from the sheet and null until setItems is called.
    const std::vector<RenamePreviewItem>* items_ = nullptr;
    QPalette palette_;
};

namespace {

QLineEdit* ruleField(const char* placeholder, const char* name, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(QString::fromUtf8(placeholder));
    field->setObjectName(QString::fromLatin1(name));
    field->setClearButtonEnabled(true);
    return field;
}

/// A whole-number field over the full int range, in the locale's format.
QSpinBox* integerField(int value, int width, const char* name, QWidget* parent) {
    auto* field = new QSpinBox(parent);
    field->setObjectName(QString::fromLatin1(name));
    field->setRange(INT_MIN, INT_MAX);
    field->setValue(value);
    field->setGroupSeparatorShown(true);
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    field->setAlignment(Qt::AlignRight);
    field->setMinimumWidth(width);
    field->setMaximumWidth(width * 2);
    return field;
}

QLabel* captionLabel(const QString& text, Tint tint, bool bold, const char* name, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = styleFont(TextStyle::caption);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tintColor(tint, palette));
    label->setPalette(palette);
    return label;
}

// Spells a toggle for previewTriggerKey; the text is compared and not shown.
std::string yesNo(bool value) { return value ? "true" : "false"; }

/// A sentence shown whole at any width: wrapped at spaces where it can be and
/// anywhere else (a quoted name may have no space to wrap at), and as tall as
/// its lines at the width it is given.
class WrappingLabel final : public QLabel {
public:
    explicit WrappingLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        // Without this flag a layout would not ask heightForWidth and would give the label its
        // sizeHint height at any width.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    // Measures with the same laidOut that paintEvent uses, so the height reserved fits the lines
    // drawn. The sum is rounded up, so 41.2 becomes 42 and the last line isn't cut.
    int heightForWidth(int width) const override {
        QTextLayout layout(text(), font());
        return static_cast<int>(std::ceil(laidOut(layout, width)));
    }
    QSize sizeHint() const override {
        // Prefers one line, but no wider than 80 average characters. With 7 pixels per character a
        // text of 900 pixels asks for 560 and the height that width needs; an empty text is
        // measured at width 1.
        const int width = std::min(fontMetrics().horizontalAdvance(text()), fontMetrics().averageCharWidth() * 80);
        return {width, heightForWidth(std::max(width, 1))};
    }
    // Small, so that a long sentence can't force a minimum width on the sheet.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        // The layout is built again at the actual width; nothing is cached between measuring and
        // painting.
        QTextLayout layout(text(), font());
        laidOut(layout, width());
        layout.draw(&painter, QPointF(0, 0));
    }

private:
    // Lays the text out in lines of `width`; the height they take.
    double laidOut(QTextLayout& layout, int width) const {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        double y = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, y));
            // Lines of 14 pixels are placed at 0, 14 and 28, and the 42 left in y at the end is
            // the total height.
            y += line.height();
        }
        layout.endLayout();
        return y;
    }
};

} // namespace

// The rule fields are connected only after they hold their start values, so filling them doesn't
// reach inputsChanged before the timer and labels it uses exist.
BatchRenameSheet::BatchRenameSheet(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    resize(760, 560);
    // Shown in the main window's sheet dialog: the dialog follows the sheet's size.
    if (auto* dialog = qobject_cast<QDialog*>(parent); dialog && dialog->layout()) {
        dialog->layout()->setContentsMargins(0, 0, 0, 0);
        dialog->resize(760, 560);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout();
    titleLabel_ = plainLabel(QString(), this);
    titleLabel_->setObjectName(QStringLiteral("renameTitle"));
    titleLabel_->setFont(sizedFont(17, false, QFont::Bold));
    header->addWidget(titleLabel_);
    header->addStretch(1);
    undoButton_ = new QPushButton(this);
    undoButton_->setObjectName(QStringLiteral("undoLastBatch"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in a field would
    // press one.
    undoButton_->setAutoDefault(false);
    connect(undoButton_, &QPushButton::clicked, this, &BatchRenameSheet::undoLastBatch);
    header->addWidget(undoButton_);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &BatchRenameSheet::dismiss);
    header->addWidget(close);
    column->addLayout(header);

    // The rules.
    auto* rules = new QGroupBox(QStringLiteral("Rename Pipeline Rules"), this);
    auto* grid = new QGridLayout(rules);
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->addWidget(plainLabel(QStringLiteral("Find / Replace:"), rules), 0, 0);
    findField_ = ruleField("Find text or regex...", "findText", rules);
    grid->addWidget(findField_, 0, 1);
    replaceField_ = ruleField("Replace with...", "replaceText", rules);
    grid->addWidget(replaceField_, 0, 2);
    regexToggle_ = new QCheckBox(QStringLiteral("Regex"), rules);
    grid->addWidget(regexToggle_, 0, 3);
    grid->addWidget(plainLabel(QStringLiteral("Prefix / Suffix:"), rules), 1, 0);
    prefixField_ = ruleField("Prefix...", "prefixText", rules);
    grid->addWidget(prefixField_, 1, 1);
    suffixField_ = ruleField("Suffix (before ext)...", "suffixText", rules);
    grid->addWidget(suffixField_, 1, 2);
    caseToggle_ = new QCheckBox(QStringLiteral("Case Transform:"), rules);
    grid->addWidget(caseToggle_, 2, 0);
    casePicker_ = new QComboBox(rules);
    casePicker_->setObjectName(QStringLiteral("casePicker"));
    for (const duvi::RenameCaseTransform transform : duvi::allRenameCaseTransforms) {
        // The item's data holds the enum's number, which activeRules and previewTriggerKey cast
        // back, so neither depends on the text or the order of the entries.
        casePicker_->addItem(qText(std::string(duvi::rawValue(transform))), static_cast<int>(transform));
    }
    grid->addWidget(casePicker_, 2, 1);
    sequenceToggle_ = new QCheckBox(QStringLiteral("Sequence #:"), rules);
    grid->addWidget(sequenceToggle_, 2, 2);
    auto* sequenceFields = new QHBoxLayout();
    sequenceFields->setSpacing(6);
    startLabel_ = plainLabel(QStringLiteral("Start"), rules);
    startField_ = integerField(1, 44, "sequenceStart", rules);
    padLabel_ = plainLabel(QStringLiteral("Pad"), rules);
    padField_ = integerField(3, 34, "sequencePadding", rules);
    sequenceFields->addWidget(startLabel_);
    sequenceFields->addWidget(startField_);
    sequenceFields->addWidget(padLabel_);
    sequenceFields->addWidget(padField_);
    sequenceFields->addStretch(1);
    grid->addLayout(sequenceFields, 2, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    column->addWidget(rules);

    // Summary.
    auto* summary = new QHBoxLayout();
    summary->setSpacing(8);
    readyLabel_ = captionLabel(QString(), Tint::text, true, "readySummary", this);
    summary->addWidget(readyLabel_);
    conflictLabel_ = captionLabel(QString(), Tint::danger, true, "conflictSummary", this);
    summary->addWidget(conflictLabel_);
    summary->addStretch(1);
    statusLabel_ = captionLabel(QString(), Tint::positive, false, "renameStatus", this);
    summary->addWidget(statusLabel_);
    column->addLayout(summary);

    // The preview.
    previewModel_ = new RenamePreviewTableModel(this);
    previewModel_->setPalette(palette());
    // Hands over the address of the member, which stays the same for the life of the sheet; later
    // calls pass it again just to reset the view.
    previewModel_->setItems(&previewItems_);
    previewList_ = new QTableView(this);
    previewList_->setObjectName(QStringLiteral("renamePreview"));
    previewList_->setModel(previewModel_);
    previewList_->setMinimumHeight(200);
    previewList_->setShowGrid(false);
    previewList_->setWordWrap(false);
    previewList_->setTextElideMode(Qt::ElideMiddle);
    // A click picks the row whose refusal is spelled out beneath the list.
    previewList_->setSelectionMode(QAbstractItemView::SingleSelection);
    previewList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    previewList_->setFocusPolicy(Qt::NoFocus);
    previewList_->setAlternatingRowColors(true);
    previewList_->horizontalHeader()->hide();
    previewList_->verticalHeader()->hide();
    previewList_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // One fixed height for all rows, taken from the font of the names plus 8 pixels, spares the
    // view measuring rows in a long list.
    previewList_->verticalHeader()->setDefaultSectionSize(QFontMetrics(sizedFont(11.5, true)).height() + 8);
    QHeaderView* columns = previewList_->horizontalHeader();
    // The two name columns share what the fixed ones leave over; refresh adjusts the width of the
    // reason column.
    columns->setSectionResizeMode(RenamePreviewTableModel::originalColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(RenamePreviewTableModel::arrowColumn, QHeaderView::Fixed);
    columns->setSectionResizeMode(RenamePreviewTableModel::proposedColumn, QHeaderView::Stretch);
    columns->setSectionResizeMode(RenamePreviewTableModel::reasonColumn, QHeaderView::Fixed);
    columns->resizeSection(RenamePreviewTableModel::arrowColumn, 28);
    columns->resizeSection(RenamePreviewTableModel::reasonColumn, reasonColumnMinimumWidth);
    column->addWidget(previewList_, 1);
    // The whole refusal of the row picked in the list, or of the first
    // refused row: the list's column may have to shorten it.
    conflictDetail_ = new WrappingLabel(this);
    conflictDetail_->setObjectName(QStringLiteral("conflictDetail"));
    conflictDetail_->setFont(styleFont(TextStyle::caption));
    QPalette detailPalette = conflictDetail_->palette();
    detailPalette.setColor(QPalette::WindowText, tintColor(Tint::danger, detailPalette));
    conflictDetail_->setPalette(detailPalette);
    column->addWidget(conflictDetail_);
    // Has to follow setModel, which gives the view a new selection model; a connection made
    // earlier would not hear the rows picked in this list.
    connect(previewList_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &BatchRenameSheet::showConflictDetail);

    // Bottom row.
    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    applyButton_ = new QPushButton(this);
    applyButton_->setObjectName(QStringLiteral("applyRename"));
    // Not the dialog's default: Return in a rule field must not rename with
    // a preview that may still show the rules from before the last keystroke.
    applyButton_->setAutoDefault(false);
    fillWithAccent(applyButton_);
    connect(applyButton_, &QPushButton::clicked, this, &BatchRenameSheet::apply);
    bottom->addWidget(applyButton_);
    column->addLayout(bottom);

    previewTimer_ = new QTimer(this);
    // Single-shot, and start() on a running timer begins the wait anew, so a burst of keystrokes
    // leads to one preview after the last.
    previewTimer_->setSingleShot(true);
    previewTimer_->setInterval(previewDelayMilliseconds);
    connect(previewTimer_, &QTimer::timeout, this, &BatchRenameSheet::startPreview);

    for (QLineEdit* field : {findField_, replaceField_, prefixField_, suffixField_}) {
        connect(field, &QLineEdit::textChanged, this, &BatchRenameSheet::inputsChanged);
    }
    for (QCheckBox* toggle : {regexToggle_, caseToggle_, sequenceToggle_}) {
        connect(toggle, &QCheckBox::toggled, this, &BatchRenameSheet::inputsChanged);
    }
    connect(casePicker_, &QComboBox::currentIndexChanged, this, &BatchRenameSheet::inputsChanged);
    for (QSpinBox* field : {startField_, padField_}) {
        connect(field, &QSpinBox::valueChanged, this, &BatchRenameSheet::inputsChanged);
    }
    connect(&vm_, &WorkspaceViewModel::changed, this, [this] {
        // Several change signals in one turn of the event loop lead to a single queued refresh;
        // the flag is cleared when that refresh starts.
        if (refreshPending_) return;
        refreshPending_ = true;
        QMetaObject::invokeMethod(this, &BatchRenameSheet::refresh, Qt::QueuedConnection);
    });

    // The first preview runs once the delay has passed after opening.
    scheduledKey_ = previewTriggerKey();
    // Recorded before refresh runs, which would otherwise take the targets for changed and go
    // through inputsChanged.
    scheduledTargets_ = vm_.batchRenameTargetURLs();
    previewTimer_->start();
    refresh();
}

// MARK: Derived values

std::vector<BatchRenameRule> BatchRenameSheet::activeRules() const {
    // The order is fixed: find and replace, prefix and suffix, case, sequence. With find text
    // "IMG", prefix "trip_" and the sequence box ticked, the result has three rules in that order;
    // empty fields and unticked boxes add none.
    std::vector<BatchRenameRule> rules;
    const std::string find = findField_->text().toStdString();
    const std::string replace = replaceField_->text().toStdString();
    // The find text alone decides: an empty replacement still makes a rule, while a replacement
    // without a find text makes none.
    if (!find.empty()) {
        rules.push_back(regexToggle_->isChecked() ? BatchRenameRule::regexReplaceRule(find, replace)
                                                  : BatchRenameRule::findReplaceRule(find, replace, false));
    }
    const std::string prefix = prefixField_->text().toStdString();
    const std::string suffix = suffixField_->text().toStdString();
    if (!prefix.empty() || !suffix.empty()) rules.push_back(BatchRenameRule::addPrefixSuffixRule(prefix, suffix, true));
    if (caseToggle_->isChecked()) {
        const auto transform = static_cast<duvi::RenameCaseTransform>(casePicker_->currentData().toInt());
        rules.push_back(BatchRenameRule::changeCaseRule(transform, false));
    }
    if (sequenceToggle_->isChecked()) {
        rules.push_back(BatchRenameRule::sequenceNumberRule(startField_->value(), padField_->value(), "_", false));
    }
    return rules;
}

// Joins the inputs into one text, so a single comparison shows whether a new preview is due. Three
// targets, find "a", replace "b" and nothing else set give "3|a|b|false|||false|1|3|false|"
// followed by the chosen case transform.
std::string BatchRenameSheet::previewTriggerKey() const {
    const auto transform = static_cast<duvi::RenameCaseTransform>(casePicker_->currentData().toInt());
    const std::vector<std::string> parts{std::to_string(vm_.batchRenameTargetURLs().size()),
                                         findField_->text().toStdString(),
                                         replaceField_->text().toStdString(),
                                         yesNo(regexToggle_->isChecked()),
                                         prefixField_->text().toStdString(),
                                         suffixField_->text().toStdString(),
                                         yesNo(sequenceToggle_->isChecked()),
                                         std::to_string(startField_->value()),
                                         std::to_string(padField_->value()),
                                         yesNo(caseToggle_->isChecked()),
                                         std::string(duvi::rawValue(transform))};
    std::string key;
    for (std::size_t i = 0; i < parts.size(); ++i) key += (i ? "|" : "") + parts[i];
    return key;
}

// Counts rows that have a new name and nothing against it. A changed row with a conflict is left
// to conflictCount, and an unchanged row without one is in neither count, so the two needn't add
// up to the number of rows.
std::int64_t BatchRenameSheet::readyCount() const {
    return std::count_if(previewItems_.begin(), previewItems_.end(),
                         [](const RenamePreviewItem& item) { return item.hasChange() && !item.conflictReason; });
}

std::int64_t BatchRenameSheet::conflictCount() const {
    return std::count_if(previewItems_.begin(), previewItems_.end(),
                         [](const RenamePreviewItem& item) { return item.conflictReason.has_value(); });
}

// True from the moment an edit is scheduled until its result arrives, covering both the delay and
// the computation.
bool BatchRenameSheet::isPreviewPending() const { return previewTimer_->isActive() || previewComputing_; }

// MARK: The preview

void BatchRenameSheet::inputsChanged() {
    // The key holds the count of the targets; the targets themselves are
    // compared too, so a preview never outlives the items it names.
    const std::string key = previewTriggerKey();
    const bool targetsChanged = vm_.batchRenameTargetURLs() != scheduledTargets_;
    if (key == scheduledKey_ && !targetsChanged) {
        // Nothing to recompute, but refresh still brings the controls up to date. It can't loop
        // back, as it calls inputsChanged only for changed targets.
        refresh();
        return;
    }
    if (targetsChanged && !previewItems_.empty()) {
        // The list names items that are no longer the targets: nothing to apply until the new one arrives.
        previewItems_.clear();
        previewModel_->setItems(&previewItems_);
    }
    scheduledKey_ = key;
    // Must be stored before refresh, which calls this method while the targets differ from
    // scheduledTargets_; otherwise the two would call each other without end.
    scheduledTargets_ = vm_.batchRenameTargetURLs();
    previewTimer_->start();
    refresh();
}

void BatchRenameSheet::startPreview() {
    // Each preview gets its own number. If number 5 starts while 4 is still computing, the result
    // of 4 is dropped whenever it arrives.
    const std::uint64_t generation = ++previewGeneration_;
    previewComputing_ = true;
    QPointer<BatchRenameSheet> self(this);
    // Rules and targets are read now, when the delay is over, and not when the edit was made.
    vm_.previewBatchRename(vm_.batchRenameTargetURLs(), activeRules(),
                           [self, generation](std::vector<RenamePreviewItem> items) {
                               if (!self || generation != self->previewGeneration_) return;
                               self->previewComputing_ = false;
                               self->setPreviewItems(std::move(items));
                           });
}

// Replaces the contents and resets the list at once, before refresh counts the rows; an empty
// vector clears the list.
void BatchRenameSheet::setPreviewItems(std::vector<RenamePreviewItem> items) {
    previewItems_ = std::move(items);
    previewModel_->setItems(&previewItems_);
    refresh();
}

void BatchRenameSheet::setStatus(std::string text) {
    statusMessage_ = std::move(text);
    refresh();
}

// MARK: Actions

void BatchRenameSheet::apply() {
    // Checked here although the button is disabled too: refresh can be queued, so the button may
    // lag behind the model.
    if (vm_.isRunningBatchRename() || readyCount() == 0) return;
    // A result of a preview under way would name the items before the rename.
    ++previewGeneration_;
    // The callback that would clear this flag now returns early, so it has to be cleared here, or
    // the preview would count as pending until another one ends.
    previewComputing_ = false;
    previewTimer_->stop();
    QPointer<BatchRenameSheet> self(this);
    vm_.executeBatchRename(previewItems_, [self](const duvi::BatchRenameReceipt& receipt) {
        if (!self) return;
        // The items shown no longer exist under these names.
        self->setPreviewItems({});
        // A key holds separators even with empty fields, so it can't equal the empty string and
        // inputsChanged is sure to schedule a new preview.
        self->scheduledKey_.clear();
        self->inputsChanged();
        self->setStatus(WorkspaceViewModel::batchRenameResultText(receipt));
    });
    refresh();
}

void BatchRenameSheet::undoLastBatch() {
    if (vm_.isRunningBatchRename()) return;
    QPointer<BatchRenameSheet> self(this);
    vm_.undoLastBatchRename([self](const WorkspaceViewModel::RenameUndoOutcome& outcome) {
        if (!self) return;
        // Items moved back: the names shown are stale even where the targets stay.
        self->setPreviewItems({});
        // The undo can leave targets and rules as they were, so without this inputsChanged would
        // see nothing new and the emptied list would stay empty.
        self->scheduledKey_.clear();
        self->inputsChanged();
        self->setStatus(WorkspaceViewModel::renameUndoResultText(outcome));
    });
    refresh();
}

void BatchRenameSheet::dismiss() {
    // Sets the model's flag only when no enclosing dialog could be rejected.
    if (!rejectEnclosingDialog(this)) vm_.setShowBatchRenameSheet(false);
}

// MARK: Drawing the state

void BatchRenameSheet::refresh() {
    // Cleared first, so a change signalled while this runs queues another refresh and isn't lost.
    refreshPending_ = false;
    // A change of the targets restarts the preview.
    if (vm_.batchRenameTargetURLs() != scheduledTargets_) {
        // inputsChanged ends in a refresh of its own, with the targets brought up to date, so this
        // pass stops here.
        inputsChanged();
        return;
    }
    const bool running = vm_.isRunningBatchRename();
    titleLabel_->setText(QStringLiteral("Batch Rename (%1)")
                             .arg(itemCountText(static_cast<qint64>(vm_.batchRenameTargetURLs().size()))));

    const auto& receipt = vm_.lastRenameReceipt();
    // A receipt without pairs has nothing to move back, so the button is hidden rather than
    // disabled.
    const bool undoable = receipt && !receipt->undoPairs.empty();
    undoButton_->setVisible(undoable);
    if (undoable) undoButton_->setText(QStringLiteral("Undo Last Batch (%1)").arg(groupedCount(receipt->renamedCount)));
    undoButton_->setEnabled(!running);

    casePicker_->setEnabled(caseToggle_->isChecked());
    for (QWidget* field : {static_cast<QWidget*>(startLabel_), static_cast<QWidget*>(startField_),
                           static_cast<QWidget*>(padLabel_), static_cast<QWidget*>(padField_)}) {
        field->setEnabled(sequenceToggle_->isChecked());
    }

    const std::int64_t ready = readyCount();
    const std::int64_t conflicts = conflictCount();
    readyLabel_->setText(QStringLiteral("Live Preview: %1 will change").arg(groupedCount(ready)));
    conflictLabel_->setText(QStringLiteral("\u2022 %1 blocked")
                                .arg(countText(conflicts, QStringLiteral("conflict"), QStringLiteral("conflicts"))));
    conflictLabel_->setVisible(conflicts >= 1);
    statusLabel_->setVisible(statusMessage_.has_value());
    if (statusMessage_) statusLabel_->setText(displayName(*statusMessage_));
    previewList_->setColumnHidden(RenamePreviewTableModel::reasonColumn, conflicts == 0);
    // The reasons take the room their longest needs, up to most of the list;
    // a longer one is elided there, and its tooltip and the line beneath the
    // list hold the whole sentence.
    if (conflicts > 0) {
        // Measures in the font that the model returns for this column, or the widths would not fit
        // the text drawn. The 12 pixels are spare room beside it.
        const QFontMetrics metrics(styleFont(TextStyle::caption2));
        int widest = reasonColumnMinimumWidth;
        for (const RenamePreviewItem& item : previewItems_) {
            if (item.conflictReason) widest = std::max(widest, metrics.horizontalAdvance(qText(*item.conflictReason)) + 12);
        }
        // In a list 700 pixels wide the limit is 420: a reason of 250 gets 250 and one of 500 gets
        // 420. At 300 pixels the limit is 180, and the minimum of 190 wins.
        const int room = previewList_->viewport()->width() * 3 / 5;
        previewList_->horizontalHeader()->resizeSection(RenamePreviewTableModel::reasonColumn,
                                                        std::max(reasonColumnMinimumWidth, std::min(widest, room)));
    }

    showConflictDetail();

    applyButton_->setText(QStringLiteral("Apply Rename (%1)").arg(groupedCount(ready)));
    applyButton_->setEnabled(ready > 0 && !running);
}

void BatchRenameSheet::showConflictDetail() {
    // Without a current row this is -1, also after the list was reset, so the sign is tested
    // before the value is used as an index.
    const int row = previewList_->selectionModel()->currentIndex().row();
    const RenamePreviewItem* shown = nullptr;
    const auto at = static_cast<std::size_t>(row);
    if (row >= 0 && at < previewItems_.size() && previewItems_[at].conflictReason) {
        shown = &previewItems_[at];
    } else {
        // Falls back to the first refused row when no row is picked or the picked one has no
        // conflict, so the label isn't blank while a conflict exists.
        const auto refused = std::find_if(previewItems_.begin(), previewItems_.end(),
                                          [](const RenamePreviewItem& item) { return item.conflictReason.has_value(); });
        if (refused != previewItems_.end()) shown = &*refused;
    }
    conflictDetail_->setText(shown ? qText(*shown->conflictReason) : QString());
    // Hidden without a conflict, so the empty label takes no space in the column.
    conflictDetail_->setVisible(shown != nullptr);
}

} // namespace orvanta::ui

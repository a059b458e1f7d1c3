/*
 * Builds a toolbar over two folder panes and runs file operations from the active pane towards the
 * opposite one. A column reports activity through a callback, which flips the active side, and one
 * refresh then recomputes the toolbar from that side's selection. Copy, move and trash share a
 * pattern: take the selection, mark the view as operating, hand the work to the workspace model,
 * and finish in a callback that clears the mark, relists panes and reports one line. The callbacks
 * hold QPointers, because the view or a pane can be gone by then. The pane models must outlive the
 * columns that refer to them.
 */
#include "Explorer/Window/DualPaneExplorerView.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

#include "Explorer/ExplorerPaneModel.h"
#include "Explorer/QuickLookCoordinator.h"
#include "Shell/DisplayName.h"
#include "Visualisation/ShortenedLabel.h"
#include "Explorer/Window/ExplorerPaneColumnView.h"
#include "Explorer/Window/ExplorerSymbols.h"
#include "Platform/StandardPath.h"
#include "Shell/CountText.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

// The fixed size policy keeps a button at its natural width, so spare toolbar width goes to the
// feedback text.
QPushButton* toolbarButton(const QString& title, const QString& symbol, const QString& help, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    setExplorerSymbol(button, symbol, Tint::text, 14);
    button->setToolTip(help);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

QString itemsText(std::size_t n) { return itemCountText(static_cast<qint64>(n)); }

} // namespace

// One flag serves all views, and callers change it by assigning through the reference. Nothing is
// signalled: a view picks up a new value at its next refreshToolbar.
bool& DualPaneExplorerView::reduceMotion() {
    static bool reduced = false;
    return reduced;
}

// The order matters: the pane models come first because the columns take references to them, and
// setActiveSide comes last because it touches both columns and the toolbar.
DualPaneExplorerView::DualPaneExplorerView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    const std::string home = QDir::homePath().toStdString();
    // The left pane starts at the scanned root when the model has an arena, and at the home folder
    // when it has none.
    const std::string leftStart = vm_.arena() ? vm_.arena()->rootPath() : home;
    leftPane_ = new ExplorerPaneModel(leftStart, this);
    // The downloads folder where there is one, else the home folder itself.
    const std::string downloads = duvi::StandardPath::join(home, "Downloads");
    rightPane_ = new ExplorerPaneModel(QFileInfo(QString::fromStdString(downloads)).isDir() ? downloads : home, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("dualPaneToolbar"));
    toolbar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    copyButton_ = toolbarButton(QStringLiteral("Copy →"), QStringLiteral("doc.on.doc"),
                                QStringLiteral("Copy selected items to the opposite pane"), toolbar);
    moveButton_ = toolbarButton(QStringLiteral("Move →"), QStringLiteral("arrow.right.doc.on.clipboard"),
                                QStringLiteral("Move selected items to the opposite pane"), toolbar);
    newFolderButton_ = toolbarButton(QStringLiteral("New Folder"), QStringLiteral("folder.badge.plus"),
                                     QStringLiteral("Create a new folder in the active pane"), toolbar);
    renameButton_ = toolbarButton(QStringLiteral("Batch Rename..."), QStringLiteral("pencil.and.list.clipboard"),
                                  QStringLiteral("Batch rename selected items"), toolbar);
    quickLookButton_ = toolbarButton(QStringLiteral("Quick Look"), QStringLiteral("eye"),
                                     QStringLiteral("Preview selected items with Quick Look"), toolbar);
    trashButton_ = toolbarButton(QStringLiteral("Trash"), QStringLiteral("trash"),
                                 QStringLiteral("Move selected items to recoverable macOS Trash with Pre-Flight checks and Operation Ledger recording"),
                                 toolbar);
    // Replaces the text-coloured symbol that toolbarButton has just set with one in the danger
    // tint.
    setExplorerSymbol(trashButton_, QStringLiteral("trash"), Tint::danger, 14);
    trashButton_->setAccessibleName(QStringLiteral("Move selected items to Trash"));
    spinner_ = new QProgressBar(toolbar);
    spinner_->setObjectName(QStringLiteral("operationSpinner"));
    // An empty range (0 to 0) puts a QProgressBar in its busy state, which shows activity without
    // a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 8);
    hourglass_ = new QLabel(toolbar);
    hourglass_->setObjectName(QStringLiteral("operationHourglass"));
    setExplorerSymbol(hourglass_, QStringLiteral("hourglass"), Tint::secondary, 14);
    feedbackLabel_ = new ShortenedLabel(Qt::ElideMiddle, toolbar);
    feedbackLabel_->setObjectName(QStringLiteral("operationFeedback"));
    feedbackLabel_->setFont(sizedFont(11));
    feedbackLabel_->setForegroundRole(QPalette::PlaceholderText);
    visualizeButton_ = toolbarButton(QStringLiteral("Visualize Active Pane"), QStringLiteral("square.grid.3x3.fill"),
                                     QStringLiteral("Scan and visualize the active pane folder in the Analyzer"), toolbar);
    setExplorerSymbol(visualizeButton_, QStringLiteral("square.grid.3x3.fill"), Tint::text, 12);
    visualizeButton_->setDefault(true);
    visualizeButton_->setFont(sizedFont(11.5, false, QFont::DemiBold));
    for (QPushButton* button : {copyButton_, moveButton_, newFolderButton_, renameButton_, quickLookButton_, trashButton_})
        row->addWidget(button);
    row->addSpacing(4);
    // This spacer has no stretch factor, so the feedback label, with factor 1, takes the free
    // width while it is visible. When the label is hidden the spacer expands instead and keeps the
    // last button at the right edge.
    row->addStretch(0);
    row->addWidget(hourglass_);
    row->addWidget(spinner_);
    row->addWidget(feedbackLabel_, 1);
    row->addWidget(visualizeButton_);
    column->addWidget(toolbar);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    column->addWidget(line);

    split_ = new QSplitter(Qt::Horizontal, this);
    // Keeps a pane from being dragged down to nothing, so both sides of a copy or move stay in
    // view.
    split_->setChildrenCollapsible(false);
    // The callback makes this side active. It runs setActiveSide, which uses both columns, so it
    // must not run before the right column exists; the column calls it only on a non-empty
    // selection or an activated row.
    leftColumn_ = new ExplorerPaneColumnView(*leftPane_, [this] { setActiveSide(true); }, split_);
    leftColumn_->setObjectName(QStringLiteral("leftPaneColumn"));
    rightColumn_ = new ExplorerPaneColumnView(*rightPane_, [this] { setActiveSide(false); }, split_);
    rightColumn_->setObjectName(QStringLiteral("rightPaneColumn"));
    split_->addWidget(leftColumn_);
    split_->addWidget(rightColumn_);
    // QSplitter shares out its real width in proportion to these numbers, so equal values give
    // equal halves.
    split_->setSizes({1, 1});
    column->addWidget(split_, 1);

    connect(copyButton_, &QPushButton::clicked, this, &DualPaneExplorerView::copySelected);
    connect(moveButton_, &QPushButton::clicked, this, &DualPaneExplorerView::moveSelected);
    connect(newFolderButton_, &QPushButton::clicked, this, &DualPaneExplorerView::showNewFolderAlert);
    connect(renameButton_, &QPushButton::clicked, this, [this] { vm_.openBatchRenameForURLs(activeSelection()); });
    connect(quickLookButton_, &QPushButton::clicked, this, [this] { QuickLookCoordinator::shared().togglePreview(activeSelection()); });
    connect(trashButton_, &QPushButton::clicked, this, &DualPaneExplorerView::trashSelected);
    // The folder is read at the click and captured by value along with the model, never the view.
    // The model is also the timer's context object, so the call still runs after this view is
    // deleted but is dropped if the model goes first.
    connect(visualizeButton_, &QPushButton::clicked, this, [this] {
        // Leaving the section deletes this view, so the model changes run as
        // their own task on the GUI thread, after the click's handler.
        QTimer::singleShot(0, &vm_, [vm = &vm_, folder = activePane().currentURL()] {
            vm->startScan(folder);
            vm->setActiveSection(WorkspaceSection::analyzer);
        });
    });
    // Both panes are watched, not just the active one, because Move also depends on the folder the
    // opposite pane shows. Loading changes matter too, since activeSelection is empty while
    // entries are stale.
    for (ExplorerPaneModel* pane : {leftPane_, rightPane_}) {
        connect(pane, &ExplorerPaneModel::selectedURLsChanged, this, &DualPaneExplorerView::refreshToolbar);
        connect(pane, &ExplorerPaneModel::currentURLChanged, this, &DualPaneExplorerView::refreshToolbar);
        connect(pane, &ExplorerPaneModel::isLoadingChanged, this, &DualPaneExplorerView::refreshToolbar);
    }
    connect(&vm_, &WorkspaceViewModel::volumesChanged, this, [this] {
        leftColumn_->setVolumes(vm_.volumes());
        rightColumn_->setVolumes(vm_.volumes());
    });
    // The signal reports later changes only, so the volumes already known are handed over here.
    leftColumn_->setVolumes(vm_.volumes());
    rightColumn_->setVolumes(vm_.volumes());
    setActiveSide(true);
}

// QObject deletes children in the order they were added, which would destroy the pane models
// before the splitter. Deleting the splitter here takes both columns with it while the models
// still exist; it also leaves the parent's child list, so it is not deleted twice.
DualPaneExplorerView::~DualPaneExplorerView() {
    // The columns show the pane models: they go first.
    delete split_;
}

// Null before the alert is first shown and again once the closed dialog has been deleted, because
// the QPointer clears itself.
QDialog* DualPaneExplorerView::newFolderAlert() const { return newFolderAlert_.data(); }

// Returns a copy, so an operation keeps its list when the selection changes later. The paths come
// in the set's sorted order, not the order on screen, and include selected items that the filter
// hides.
std::vector<std::string> DualPaneExplorerView::activeSelection() const {
    const ExplorerPaneModel& pane = activePane();
    // An older folder's items are never acted on while the new one is listed.
    if (pane.entriesAreStale()) return {};
    const auto& selected = pane.selectedURLs();
    return {selected.begin(), selected.end()};
}

// Compares standardized paths instead of the raw strings, so two spellings that standardize to the
// same path count as one folder.
bool DualPaneExplorerView::panesShowSameFolder() const {
    return duvi::StandardPath::standardize(leftPane_->currentURL()) == duvi::StandardPath::standardize(rightPane_->currentURL());
}

// The flag is set first because refreshToolbar finds the active pane through it.
void DualPaneExplorerView::setActiveSide(bool left) {
    activeSideIsLeft_ = left;
    leftColumn_->setActive(left);
    rightColumn_->setActive(!left);
    refreshToolbar();
}

// The true set at the start of an operation is paired with a false in its completion callback.
// Calls come on the GUI thread, as the toolbar is updated at once.
void DualPaneExplorerView::setOperating(bool operating) {
    isOperating_ = operating;
    refreshToolbar();
}

// No value hides the label, while a text stays until the next one replaces it.
void DualPaneExplorerView::setFeedback(std::optional<QString> text) {
    operationFeedback_ = std::move(text);
    // The texts are built with their names and paths already shown through displayName.
    feedbackLabel_->setFullText(operationFeedback_.value_or(QString()));
    feedbackLabel_->setVisible(operationFeedback_.has_value());
}

// Recomputes the whole toolbar from current state, so callers need not know what changed. With two
// items selected and both panes on the same folder, Copy is enabled and Move is not. New Folder
// needs no selection, and Quick Look stays available during an operation.
void DualPaneExplorerView::refreshToolbar() {
    const bool left = activeSideIsLeft_;
    copyButton_->setText(left ? QStringLiteral("Copy →") : QStringLiteral("← Copy"));
    moveButton_->setText(left ? QStringLiteral("Move →") : QStringLiteral("← Move"));
    const bool empty = activeSelection().empty();
    copyButton_->setEnabled(!isOperating_ && !empty);
    moveButton_->setEnabled(!isOperating_ && !empty && !panesShowSameFolder());
    newFolderButton_->setEnabled(!isOperating_);
    renameButton_->setEnabled(!isOperating_ && !empty);
    quickLookButton_->setEnabled(!empty);
    trashButton_->setEnabled(!isOperating_ && !empty);
    // At most one of the two indicators shows: the spinner normally, the hourglass when motion is
    // reduced, and neither when idle.
    spinner_->setVisible(isOperating_ && !reduceMotion());
    hourglass_->setVisible(isOperating_ && reduceMotion());
    feedbackLabel_->setVisible(operationFeedback_.has_value());
}

// Public, so it repeats the checks that the disabled button already makes.
void DualPaneExplorerView::copySelected() {
    const std::vector<std::string> sources = activeSelection();
    if (sources.empty() || isOperating_) return;
    // The destination is fixed as text here, so navigating the opposite pane during the copy
    // changes neither where the items go nor what the final message names.
    const std::string destination = oppositePane().currentURL();
    QPointer<ExplorerPaneModel> target(&oppositePane());
    // Set before the model is called, so that even a callback run at once would leave the flag
    // false at the end.
    setOperating(true);
    setFeedback(QStringLiteral("Copying ") + itemsText(sources.size()) + QStringLiteral("..."));
    QPointer<DualPaneExplorerView> guard(this);
    // The model copies on a worker and then puts what was made in the tree.
    vm_.copyURLs(sources, destination, [guard, target, destination](const WorkspaceViewModel::FileTransferOutcome& outcome) {
        if (!guard) return;
        guard->setOperating(false);
        const auto& succeeded = outcome.result.succeeded;
        // Reloads on partial success too. If two of three items are copied and then an error comes
        // back, the target lists the two new items and the line shows the error instead of a
        // count.
        if (!succeeded.empty() && target) target->reload();
        if (outcome.refusal) {
            guard->setFeedback(displayName(*outcome.refusal));
        } else if (outcome.result.failedError) {
            guard->setFeedback(displayName(*outcome.result.failedError));
        } else {
            guard->setFeedback(QStringLiteral("Copied ") + itemsText(succeeded.size()) + QStringLiteral(" to ") +
                               displayName(duvi::StandardPath::lastComponent(destination)));
        }
    });
}

void DualPaneExplorerView::moveSelected() {
    // Checked before the selection, so the reason is shown even when nothing is selected. The Move
    // button is disabled in this state, but a direct call can still arrive here.
    if (panesShowSameFolder()) {
        setFeedback(QStringLiteral("Source and destination folders are identical."));
        return;
    }
    const std::vector<std::string> sources = activeSelection();
    if (sources.empty() || isOperating_) return;
    const std::string destination = oppositePane().currentURL();
    // Both panes are pinned now, since activePane and oppositePane would swap if the user switched
    // sides before the move ends.
    QPointer<ExplorerPaneModel> source(&activePane());
    QPointer<ExplorerPaneModel> target(&oppositePane());
    setOperating(true);
    setFeedback(QStringLiteral("Moving ") + itemsText(sources.size()) + QStringLiteral("..."));
    QPointer<DualPaneExplorerView> guard(this);
    // The model moves on a worker and then takes the sources out of the tree
    // and puts what was made in it.
    vm_.moveURLs(sources, destination,
                 [guard, source, target, destination](const WorkspaceViewModel::FileTransferOutcome& outcome) {
                     if (!guard) return;
                     guard->setOperating(false);
                     const auto& result = outcome.result;
                     // Entries in the incomplete list are enough to relist both panes, even when
                     // nothing succeeded. If both lists are empty, the selection is kept and the
                     // user can try again with it.
                     if (!result.succeeded.empty() || !result.incomplete.empty()) {
                         if (source) {
                             // The selection may name paths that have moved away, so it is cleared
                             // before the reload. An empty selection does not activate a column,
                             // so this cannot switch the active side back.
                             source->setSelectedURLs({});
                             source->reload();
                         }
                         if (target) target->reload();
                     }
                     if (outcome.refusal) {
                         guard->setFeedback(displayName(*outcome.refusal));
                     } else if (result.failedError) {
                         guard->setFeedback(displayName(*result.failedError));
                     } else {
                         guard->setFeedback(QStringLiteral("Moved ") + itemsText(result.succeeded.size()) +
                                            QStringLiteral(" to ") +
                                            displayName(duvi::StandardPath::lastComponent(destination)));
                     }
                 });
}

// Sets no progress text, so an earlier message stays beside the spinner until the result replaces
// it.
void DualPaneExplorerView::trashSelected() {
    const std::vector<std::string> items = activeSelection();
    if (items.empty() || isOperating_) return;
    setOperating(true);
    QPointer<DualPaneExplorerView> guard(this);
    QPointer<ExplorerPaneModel> pane(&activePane());
    vm_.trashURLs(items, "Dual-Pane Explorer", [guard, pane](const duvi::SafeFileOperations::PartialBatchResult& result) {
        if (!guard) return;
        guard->setOperating(false);
        // Only the pane the items came from is relisted, and only if something was moved;
        // otherwise its selection stays as it was.
        if (!result.succeededURLs.empty() && pane) {
            pane->setSelectedURLs({});
            pane->reload();
        }
        if (result.failedError) {
            guard->setFeedback(displayName(*result.failedError));
        } else {
            guard->setFeedback(QStringLiteral("Moved ") + itemsText(result.succeededURLs.size()) + QStringLiteral(" to Trash"));
        }
    });
}

void DualPaneExplorerView::showNewFolderAlert() {
    // The pointer is set until the dialog is deleted, so a second request while it is open does
    // nothing.
    if (newFolderAlert_) return;
    auto* alert = new QDialog(this);
    alert->setObjectName(QStringLiteral("newFolderAlert"));
    alert->setWindowTitle(QStringLiteral("New Folder"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(alert);
    auto* title = plainLabel(QStringLiteral("New Folder"), alert);
    title->setFont(styleFont(TextStyle::headline));
    auto* field = new QLineEdit(alert);
    field->setObjectName(QStringLiteral("newFolderName"));
    field->setPlaceholderText(QStringLiteral("Folder Name"));
    // Starts from the last name typed, kept in the member even after Cancel, and selects it so
    // that typing replaces it.
    field->setText(newFolderName_);
    field->selectAll();
    auto* buttons = new QDialogButtonBox(alert);
    QPushButton* create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    create->setDefault(true);
    layout->addWidget(title);
    layout->addWidget(field);
    layout->addWidget(buttons);
    connect(field, &QLineEdit::textChanged, this, [this](const QString& text) { newFolderName_ = text; });
    // The name comes from the member, which follows the field through textChanged, so creating the
    // folder does not depend on the closing dialog.
    connect(buttons, &QDialogButtonBox::accepted, alert, [this, alert] {
        alert->accept();
        createFolder(newFolderName_);
    });
    connect(buttons, &QDialogButtonBox::rejected, alert, &QDialog::reject);
    newFolderAlert_ = alert;
    // Returns at once instead of running a nested event loop; the outcome arrives through the
    // button box signals.
    alert->open();
}

// Uses the pane that is active when the dialog is accepted. The model call has no callback, so the
// operating flag is not involved: it returns and the pane is reloaded, or it throws and the reload
// and success text are skipped.
void DualPaneExplorerView::createFolder(const QString& name) {
    ExplorerPaneModel& pane = activePane();
    try {
        vm_.createFolder(name.toStdString(), pane.currentURL());
        pane.reload();
        setFeedback(QStringLiteral("Created ") + displayName(name));
    } catch (const std::exception& error) {
        setFeedback(displayName(std::string_view(error.what())));
    }
}

} // namespace orvanta::ui

/*
 * Shows the hygiene findings beside a pane that switches between AI models with developer tools
 * and the cold giants, and passes what the user does with a row to the workspace model. The
 * constructor builds and wires the widgets once; refresh then brings them in line with the model.
 * A model change reaches refresh through scheduleRefresh, which merges a burst of signals into one
 * queued call, while a change of the findings runs reloadFindings directly. Dirty flags keep
 * refresh from refilling a list whose data has not changed. Staging and relocating go through
 * actOnListedNode, which first checks the row's node against the current tree.
 */
#include "AdvisorPanels/Window/HygieneAndColdGiantsPanel.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "AdvisorPanels/Window/AIModelsGroup.h"
#include "AdvisorPanels/Window/DevToolAndGameGroups.h"
#include "AdvisorPanels/Window/ExternalDestinationPicker.h"
#include "AdvisorPanels/Window/HygieneRowViews.h"
#include "CleanupViews/SafeReclaimSummaryStrip.h"
#include "Diagnostics/Window/PanelLabels.h"
#include "Platform/StandardPath.h"
#include "Shell/DisplayName.h"
#include "Shell/QuotedPath.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/ContextualTipBanner.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/InfoPopoverButton.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

// The tip's dismissed state is both read and stored under this key, so the two uses must share it.
const std::string safetyTipID = "hygiene.safety";

/// A pill of the filter row: a checkable capsule, outlined in the accent when checked.
QPushButton* filterPill(const QString& title, bool selected, QWidget* parent) {
    // Category names hold "&", which a button would take for a mnemonic.
    auto* pill = new QPushButton(menuTitle(title), parent);
    // Font, colours and border are worked out here from the selected argument and do not follow
    // later check changes. A new filter therefore shows only after rebuildPills has made new
    // pills.
    pill->setCheckable(true);
    pill->setChecked(selected);
    pill->setFlat(true);
    pill->setFont(sizedFont(10.5, false, selected ? QFont::DemiBold : QFont::Normal));
    const QPalette& colors = parent->palette();
    const QColor accent = colors.color(QPalette::Highlight);
    const QColor secondary = tintColor(Tint::secondary, colors);
    // The two-argument call fills %1 and %2 with the text and background colours; the next calls
    // each fill the lowest marker left, %3 with the border width and %4 with its colour.
    // Reordering the calls would put values in the wrong places.
    pill->setStyleSheet(
        QStringLiteral("QPushButton { padding: 3px 8px; border-radius: 10px; color: %1; background: %2; border: %3px solid %4; }")
            .arg(cssColor(colors.color(QPalette::WindowText)),
                 cssColor(selected ? withOpacity(accent, 0.18) : withOpacity(secondary, 0.10)))
            .arg(selected ? 1.5 : 1.0)
            .arg(cssColor(selected ? accent : withOpacity(secondary, 0.18))));
    // Colour and weight alone would not tell a screen reader which pill is active.
    pill->setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    return pill;
}

/// Whether a finding passes the batch item's test (the same the model's operations apply).
bool passesBatchItem(int item, const HygieneFinding& finding) {
    // The number is the action's position in batchItems_, so the cases must keep the order in
    // which the constructor adds the menu entries. Case 2 does not ask for isSafeRebuildable: an
    // old installer that cannot be rebuilt still enables its entry. The default serves item 3, and
    // a further entry would need a case of its own.
    switch (item) {
    case 0: return finding.isSafeRebuildable;
    case 1: return finding.category == HygieneCategory::creativeRenderCaches && finding.isSafeRebuildable;
    case 2: return finding.category == HygieneCategory::oldInstallers;
    default: return finding.category == HygieneCategory::devBuildArtifact && finding.isSafeRebuildable;
    }
}

QLabel* headline(const QString& text, QWidget* parent) {
    return styledLabel(text, styleFont(TextStyle::headline), std::nullopt, parent);
}

} // namespace

// Builds the strip, tip and scope note on top, then the splitter with both panes. The refresh at
// the end touches widgets from every section, so it has to stay after all of them and after the
// connections.
HygieneAndColdGiantsPanel::HygieneAndColdGiantsPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("HygieneAndColdGiantsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 6);
    column->setSpacing(8);

    // The callbacks run later, on a click, so they may reach members such as the filter and the
    // tabs that are created further down.
    strip_ = new SafeReclaimSummaryStrip(
        vm_.safeReclaimSummary(), [this] { vm_.stageAllSafeRebuildableHygiene(); }, [this] { vm_.stageOldInstallers(); },
        [this] { vm_.setSelectedLeakTab(LeakTab::duplicates); }, [this] { openAIFindings(); },
        [this] { vm_.revealUserTrash(); }, this);
    column->addWidget(strip_);
    tip_ = new ContextualTipBanner(
        QString::fromStdString(safetyTipID), QStringLiteral("checkmark.shield.fill"),
        QStringLiteral("Safety First: Active Work & AI Weights Are Protected"),
        QStringLiteral("Kestrune Dova only auto-stages rebuildable caches and dependencies untouched for 30+ days. Active "
                       "projects (<14d), Downloads installers, and Ollama shared blobs never get bulk-deleted without your "
                       "explicit review."),
        SystemColor::green(), vm_.isTipDismissed(safetyTipID), [this] { vm_.dismissTip(safetyTipID); }, this);
    column->addWidget(tip_);
    scopeNote_ = secondaryLabel(QString(), styleFont(TextStyle::caption), this);
    scopeNote_->setObjectName(QStringLiteral("searchScopeNote"));
    scopeNote_->setWordWrap(true);
    // Stays hidden until syncSearchScope finds that the lists cover only part of the scan.
    scopeNote_->setVisible(false);
    column->addWidget(scopeNote_);

    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    column->addWidget(split, 1);

    // Left pane: the findings.
    auto* left = new QWidget(split);
    auto* leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(10, 10, 10, 10);
    leftColumn->setSpacing(8);
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(headline(QStringLiteral("AI, Installers & Hygiene"), left));
    header->addWidget(new InfoPopoverButton(
        QStringLiteral("Hygiene Classification"),
        QStringLiteral("Green badges are safe to Trash and automatically rebuilt on next run (App Caches, Logs, Unavailable "
                       "Simulators, Stale 30d+ build folders). Orange badges are Active projects (<14d), Downloads "
                       "installers, AI models, or residual app folders requiring review."),
        std::nullopt, std::nullopt, left));
    header->addStretch(1);
    // The zero is a starting text that reloadFindings replaces. The colour is resolved against the
    // palette once, here, and refresh does not set it again.
    findingsTotal_ = styledLabel(byteText(0), sizedFont(12.5, true, QFont::Bold),
                                 DuviAdaptiveColor::positive().resolved(palette()), left);
    findingsTotal_->setObjectName(QStringLiteral("findingsTotal"));
    header->addWidget(findingsTotal_);
    quickSweep_ = smallButton(QStringLiteral("Quick AI & Dev Sweep"), left);
    quickSweep_->setToolTip(QStringLiteral("Run an instant (~2s) targeted sweep of pnpm/uv/Homebrew stores, simulators, "
                                           "DerivedData, and stale project builds."));
    header->addWidget(quickSweep_);
    batchMenu_ = new QToolButton(left);
    batchMenu_->setText(QStringLiteral("Batch Stage"));
    batchMenu_->setPopupMode(QToolButton::InstantPopup);
    batchMenu_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    batchMenu_->setToolTip(QStringLiteral("Stage safe caches, old Downloads installers, or stale (>30d) dependency folders "
                                          "into Cleanup Basket."));
    auto* menu = new QMenu(batchMenu_);
    // The order of these entries is a contract with passesBatchItem, which knows them by index: 0
    // safe caches, 1 creative caches, 2 installers, 3 stale dev folders. reloadFindings enables or
    // disables them by the same index.
    batchItems_ = {menu->addAction(QStringLiteral("Stage Safe Rebuildable Caches"), this,
                                   [this] { vm_.stageAllSafeRebuildableHygiene(); }),
                   menu->addAction(QStringLiteral("Stage Creative Render Caches"), this, [this] { vm_.stageCreativeCaches(); }),
                   menu->addAction(QStringLiteral("Stage Old Installers (>14d)"), this, [this] { vm_.stageOldInstallers(); }),
                   menu->addAction(QStringLiteral("Stage Stale Dev Folders (>30d)"), this,
                                   [this] { vm_.stageStaleDevArtifacts(); })};
    batchMenu_->setMenu(menu);
    header->addWidget(batchMenu_);
    leftColumn->addLayout(header);

    auto* pillScroll = new QScrollArea(left);
    pillScroll->setFrameShape(QFrame::NoFrame);
    pillScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pillScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the holder follow the size of its pills each time they are rebuilt. Both scroll bars
    // are off, so the row keeps its fixed height of 28 however many categories appear.
    pillScroll->setWidgetResizable(true);
    pillHolder_ = new QWidget(pillScroll);
    pillRow_ = new QHBoxLayout(pillHolder_);
    pillRow_->setContentsMargins(0, 0, 0, 0);
    pillRow_->setSpacing(6);
    pillScroll->setWidget(pillHolder_);
    pillScroll->setFixedHeight(28);
    leftColumn->addWidget(pillScroll);

    // Holds the list and the empty view as alternatives; reloadFindings picks one by whether any
    // row passes the filter.
    findingsStack_ = new QStackedWidget(left);
    findingsModel_ = new HygieneRowsModel(HygieneRowKind::finding, this);
    findingsDelegate_ = new HygieneRowDelegate(HygieneRowKind::finding, this);
    findingsList_ = makeHygieneListView(findingsModel_, findingsDelegate_, findingsStack_);
    findingsList_->setObjectName(QStringLiteral("findingsList"));
    findingsStack_->addWidget(findingsList_);
    findingsEmpty_ = new ContentUnavailableView(
        QStringLiteral("No Hygiene Findings"), QStringLiteral("sparkles"),
        QStringLiteral("Scan a home directory or workspace to detect old Downloads installers, stale "
                       "node_modules/target/DerivedData (with Active <14d protection), caches, and AI folders."),
        findingsStack_);
    findingsStack_->addWidget(findingsEmpty_);
    leftColumn->addWidget(findingsStack_, 1);
    split->addWidget(left);

    // Right pane: the tab picker over the AI pane and the cold giants.
    auto* right = new QWidget(split);
    auto* rightColumn = new QVBoxLayout(right);
    rightColumn->setContentsMargins(10, 10, 10, 10);
    rightColumn->setSpacing(8);
    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    // Each button's id is the numeric value of its tab. setRightPaneTab uses that number both to
    // find the button and as the page index, so the pages must be added to rightStack_ in the
    // order of the enum values.
    for (RightPaneTab tab : {RightPaneTab::aiAndDevTools, RightPaneTab::coldGiants}) {
        auto* segment = new QPushButton(right);
        segment->setCheckable(true);
        segment->setChecked(tab == tab_);
        tabs_->addButton(segment, static_cast<int>(tab));
        picker->addWidget(segment, 1);
    }
    rightColumn->addLayout(picker);
    rightStack_ = new QStackedWidget(right);
    auto* aiScroll = new QScrollArea(rightStack_);
    aiScroll->setFrameShape(QFrame::NoFrame);
    aiScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    aiScroll->setWidgetResizable(true);
    aiPane_ = new QWidget(aiScroll);
    aiPane_->setObjectName(QStringLiteral("aiModelsAndDevTools"));
    auto* aiColumn = new QVBoxLayout(aiPane_);
    aiColumn->setContentsMargins(0, 0, 0, 0);
    aiColumn->setSpacing(12);
    aiModels_ = new AIModelsGroup(vm_, aiPane_);
    aiColumn->addWidget(aiModels_);
    groups_ = new DevToolAndGameGroups(vm_, aiPane_);
    aiColumn->addWidget(groups_);
    // Takes up the spare height, so the groups stay at the top when they are shorter than the
    // pane.
    aiColumn->addStretch(1);
    aiScroll->setWidget(aiPane_);
    // The page is the scroll area, not aiPane_ itself, which is why rightPaneContent does not
    // simply return the stack's current widget.
    rightStack_->addWidget(aiScroll);

    coldPane_ = new QWidget(rightStack_);
    coldPane_->setObjectName(QStringLiteral("coldGiants"));
    auto* coldColumn = new QVBoxLayout(coldPane_);
    coldColumn->setContentsMargins(0, 0, 0, 0);
    coldColumn->setSpacing(8);
    auto* coldHeader = new QHBoxLayout;
    coldHeader->addWidget(headline(QStringLiteral("Cold Giants (Large & Untouched \u2265 90d)"), coldPane_));
    coldHeader->addWidget(new InfoPopoverButton(
        QStringLiteral("Cold Giants"),
        QStringLiteral("Files and bundles of at least 20 MB that have not been modified in 90 or more days, ranked by "
                       "Size \u00d7 Age."),
        std::nullopt, std::nullopt, coldPane_));
    coldHeader->addStretch(1);
    coldTotal_ = styledLabel(byteText(0), sizedFont(12, true, QFont::Bold), DuviAdaptiveColor::purple().resolved(palette()),
                             coldPane_);
    coldTotal_->setObjectName(QStringLiteral("coldGiantsTotal"));
    coldHeader->addWidget(coldTotal_);
    coldColumn->addLayout(coldHeader);
    coldStack_ = new QStackedWidget(coldPane_);
    coldModel_ = new HygieneRowsModel(HygieneRowKind::coldGiant, this);
    coldDelegate_ = new HygieneRowDelegate(HygieneRowKind::coldGiant, this);
    coldList_ = makeHygieneListView(coldModel_, coldDelegate_, coldStack_);
    coldList_->setObjectName(QStringLiteral("coldGiantsList"));
    coldStack_->addWidget(coldList_);
    coldEmpty_ = new ContentUnavailableView(
        QStringLiteral("No Cold Giants Found"), QStringLiteral("snowflake"),
        QStringLiteral("Large files or packages \u2265 20 MB untouched for 90+ days appear here ranked by Size \u00d7 Age."),
        coldStack_);
    coldStack_->addWidget(coldEmpty_);
    coldColumn->addWidget(coldStack_, 1);
    rightStack_->addWidget(coldPane_);
    rightColumn->addWidget(rightStack_, 1);
    split->addWidget(right);
    // The model and tool rows need more width than the findings list.
    split->setSizes({500, 780});

    // The sheet opens on every click, but a sweep starts only when none is running, so clicking
    // during a sweep just brings its sheet up.
    connect(quickSweep_, &QPushButton::clicked, this, [this] {
        vm_.setShowQuickSweepSheet(true);
        if (!vm_.isRunningQuickSweep()) vm_.runQuickSweepScan();
    });
    // idClicked comes from user clicks and not from setChecked, so setRightPaneTab can check the
    // button without calling itself again.
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setRightPaneTab(static_cast<RightPaneTab>(id)); });
    connect(findingsDelegate_, &HygieneRowDelegate::actionRequested, this, &HygieneAndColdGiantsPanel::onFindingAction);
    connect(coldDelegate_, &HygieneRowDelegate::actionRequested, this, &HygieneAndColdGiantsPanel::onColdGiantAction);
    // The findings list reads the model's findings in place, so it is
    // brought up to date at once rather than a turn later.
    connect(&vm_, &WorkspaceViewModel::hygieneFindingsChanged, this, &HygieneAndColdGiantsPanel::reloadFindings);
    // Only marks the list as out of date. The rows are refilled by the next refresh, so until then
    // they may come from an older tree; coldGiantsTree_ records which one.
    connect(&vm_, &WorkspaceViewModel::coldGiantsChanged, this, [this] { coldGiantsDirty_ = true; });
    connect(&vm_, &WorkspaceViewModel::changed, this, &HygieneAndColdGiantsPanel::scheduleRefresh);
    // Called directly rather than queued, so the panel has its texts, rows and pills before it is
    // first shown.
    refresh();
}

// Reads the pills back from the layout. The stretch at the end of the row has no widget, so the
// cast gives null and it is left out.
QList<QAbstractButton*> HygieneAndColdGiantsPanel::pills() const {
    QList<QAbstractButton*> result;
    for (int i = 0; i < pillRow_->count(); ++i) {
        if (auto* pill = qobject_cast<QAbstractButton*>(pillRow_->itemAt(i)->widget())) result << pill;
    }
    return result;
}

QWidget* HygieneAndColdGiantsPanel::findingsContent() const { return findingsStack_->currentWidget(); }
QWidget* HygieneAndColdGiantsPanel::coldGiantsContent() const { return coldStack_->currentWidget(); }
QWidget* HygieneAndColdGiantsPanel::rightPaneContent() const {
    return tab_ == RightPaneTab::coldGiants ? coldPane_ : aiPane_;
}
QAbstractButton* HygieneAndColdGiantsPanel::tabButton(RightPaneTab tab) const { return tabs_->button(static_cast<int>(tab)); }

// Setting the filter already in force does nothing. Otherwise the findings are marked dirty, as
// the model's data has not changed and refresh would skip them, and the refresh runs at once.
void HygieneAndColdGiantsPanel::setCategoryFilter(std::optional<HygieneCategory> filter) {
    if (filter == filter_) return;
    filter_ = filter;
    findingsDirty_ = true;
    refresh();
}

// tab_ is the lasting record of the choice: refresh sets the page from it again. The button is
// checked here as well because openAIFindings switches tabs without a click.
void HygieneAndColdGiantsPanel::setRightPaneTab(RightPaneTab tab) {
    tab_ = tab;
    tabButton(tab)->setChecked(true);
    rightStack_->setCurrentIndex(static_cast<int>(tab));
}

// Answers the strip's AI button by choosing both a filter for the left pane and a tab for the
// right one.
void HygieneAndColdGiantsPanel::openAIFindings() {
    std::optional<HygieneCategory> wanted;
    // The list is in order of preference and the first category with a finding wins. With findings
    // in containersAndVMs and deviceBackups but none in aiModelsAndCaches, deviceBackups is
    // chosen.
    for (HygieneCategory category : {HygieneCategory::aiModelsAndCaches, HygieneCategory::deviceBackups,
                                     HygieneCategory::containersAndVMs, HygieneCategory::orphanAppResidual}) {
        const auto& findings = vm_.hygieneFindings();
        if (std::any_of(findings.begin(), findings.end(), [&](const HygieneFinding& f) { return f.category == category; })) {
            wanted = category;
            break;
        }
    }
    // When none of the four categories has a finding, wanted is still empty and this clears the
    // filter, showing the whole list.
    setCategoryFilter(wanted);
    // Cold giants are shown only when there are no models and at least one giant. With both lists
    // empty the AI tab is used.
    setRightPaneTab(vm_.aiModels().empty() && !vm_.coldGiants().empty() ? RightPaneTab::coldGiants
                                                                          : RightPaneTab::aiAndDevTools);
}

// Does the work that waits for the panel to appear: settling an offload destination and starting
// the first detection.
void HygieneAndColdGiantsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example when a minimised window is
    // restored. The panel was not newly opened then, so nothing is started.
    if (event->spontaneous()) return;
    aiModels_->picker()->adoptFirstVolumeIfNone();
    // Detection starts only with no models, no Ollama status and no scan under way. If it finds
    // neither, the next showing runs it again.
    if (vm_.aiModels().empty() && !vm_.ollamaStoreStatus() && !vm_.isScanningDevTools()) vm_.runLeakDetectors();
}

// The model may signal several changes in a row; the flag lets the first queue a refresh and the
// others return. With this panel as the receiver, Qt drops the queued call if the panel is
// destroyed first.
void HygieneAndColdGiantsPanel::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &HygieneAndColdGiantsPanel::refresh, Qt::QueuedConnection);
}

void HygieneAndColdGiantsPanel::refresh() {
    // Cleared before the work, so a change signalled while refreshing queues another pass instead
    // of being lost.
    refreshPending_ = false;
    // The strip is given a new summary only when it differs from the one shown, since most model
    // changes leave it alone.
    if (strip_->summary() != vm_.safeReclaimSummary()) strip_->setSummary(vm_.safeReclaimSummary());
    tip_->setDismissed(vm_.isTipDismissed(safetyTipID));
    // When hygieneFindingsChanged has already run reloadFindings the flag is clear, and the rows
    // are not built a second time here.
    if (findingsDirty_) reloadFindings();
    syncSearchScope();
    // Done on every refresh, outside the dirty check, because the basket can change while the
    // findings stay the same.
    findingsModel_->setStagedNodeIDs(vm_.cleanupBasket().stagedNodeIDs());
    if (coldGiantsDirty_) {
        coldGiantsDirty_ = false;
        // Remembers the tree these rows belong to. onColdGiantAction compares it with the current
        // tree, so a row left from an earlier scan cannot act on a node that happens to have the
        // same id.
        coldGiantsTree_ = vm_.findingsTreeIdentity();
        const auto& giants = vm_.coldGiants();
        std::int64_t size = 0, freed = 0;
        for (const ColdGiantItem& item : giants) {
            size += item.sizeBytes;
            freed += item.reclaimableBytes;
        }
        coldTotal_->setText(HygieneRowDelegate::sizeAndFreedText(size, freed));
        coldModel_->setColdGiants(giants);
        // The cast gives both branches of the conditional one pointer type, which two different
        // widget classes would not have by themselves.
        coldStack_->setCurrentWidget(giants.empty() ? static_cast<QWidget*>(coldEmpty_) : coldList_);
    }
    // menuTitle is needed for the "&" in the text, which a button would take for a mnemonic. The
    // first number adds models and games: 3 models, 2 games and 4 tools give "AI, Games (5) & Dev
    // (4)".
    tabButton(RightPaneTab::aiAndDevTools)
        ->setText(menuTitle(QStringLiteral("AI, Games (%1) & Dev (%2)")
                                .arg(groupedCount(static_cast<std::int64_t>(vm_.aiModels().size() + vm_.installedGames().size())),
                                     groupedCount(static_cast<std::int64_t>(vm_.devToolOpportunities().size())))));
    tabButton(RightPaneTab::coldGiants)
        ->setText(QStringLiteral("Cold Giants (%1)").arg(groupedCount(static_cast<std::int64_t>(vm_.coldGiants().size()))));
    rightStack_->setCurrentIndex(static_cast<int>(tab_));
    aiModels_->refresh();
    groups_->refresh();
}

// Rebuilds what depends on the findings or the filter: total, rows, batch entries and pills. It
// runs directly on the model's signal and also from refresh when the filter has changed.
void HygieneAndColdGiantsPanel::reloadFindings() {
    findingsDirty_ = false;
    const auto& all = vm_.hygieneFindings();
    std::vector<std::uint32_t> shown;
    shown.reserve(filter_ ? 0 : all.size());
    std::int64_t total = 0;
    // Collects positions in the model's list rather than copies of findings. If the filter matches
    // entries 1 and 4, shown becomes {1, 4} and the total adds up just those two.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (filter_ && all[i].category != *filter_) continue;
        total += all[i].reclaimableBytes;
        shown.push_back(static_cast<std::uint32_t>(i));
    }
    findingsTotal_->setText(byteText(total));
    // Has to come before the next statement, which moves shown away and leaves nothing reliable to
    // test.
    findingsStack_->setCurrentWidget(shown.empty() ? static_cast<QWidget*>(findingsEmpty_) : findingsList_);
    findingsModel_->setFindings(all, std::move(shown));
    // Tests all findings, not the filtered ones, since the batch operations do not depend on the
    // filter. An entry can be enabled while no matching row is visible.
    for (int item = 0; item < batchItemCount; ++item) {
        batchItems_[static_cast<std::size_t>(item)]->setEnabled(
            std::any_of(all.begin(), all.end(), [item](const HygieneFinding& f) { return passesBatchItem(item, f); }));
    }
    rebuildPills();
}

// Words the note and both empty views for one of three cases: the searched folder or scan root is
// unknown, the whole scan was searched, or only a folder inside it was.
void HygieneAndColdGiantsPanel::syncSearchScope() {
    // The lists cover the folder their run searched; the scan root is known
    // only while the tree they came from is still the model's.
    const std::string& searched = vm_.findingsSearchedPath();
    const ArenaPointer& tree = vm_.arena();
    // If the model has moved on to another tree, its root says nothing about these findings. The
    // root is then left empty, which leads to the general texts below.
    const std::string root = tree && tree->identity() == vm_.findingsTreeIdentity() ? tree->rootPath() : std::string();
    if (searched.empty() || root.empty()) {
        scopeNote_->setVisible(false);
        findingsEmpty_->setTexts(QStringLiteral("No Hygiene Findings"),
                                 QStringLiteral("Scan a home directory or workspace to detect old Downloads installers, stale "
                                                "node_modules/target/DerivedData (with Active <14d protection), caches, and AI "
                                                "folders."));
        coldEmpty_->setTexts(QStringLiteral("No Cold Giants Found"),
                             QStringLiteral("Large files or packages \u2265 20 MB untouched for 90+ days appear here ranked "
                                            "by Size \u00d7 Age."));
        return;
    }
    const QString searchedText = quotedPath(searched);
    const QString rootText = quotedPath(root);
    // The whole scan was covered, so an empty list really means nothing was found, and the texts
    // may say so.
    if (searched == root) {
        scopeNote_->setVisible(false);
        findingsEmpty_->setTexts(QStringLiteral("No Hygiene Findings"),
                                 QStringLiteral("Searched all of ") + rootText +
                                     QStringLiteral(": no old Downloads installers, stale node_modules/target/DerivedData, "
                                                    "caches, or AI folders were found."));
        coldEmpty_->setTexts(QStringLiteral("No Cold Giants Found"),
                             QStringLiteral("Searched all of ") + rootText +
                                 QStringLiteral(": nothing \u2265 20 MB has gone untouched for 90+ days."));
        return;
    }
    // With a root of /data and a search of /data/work, the headings end in "work" while the longer
    // texts name both paths.
    const QString name = displayName(StandardPath::lastComponent(searched));
    // The pieces are joined with + rather than filled in with arg, so a folder name containing
    // "%1" comes through unchanged.
    const QString onlyThere = QStringLiteral("Only ") + searchedText +
                              QStringLiteral(" was searched (the explorer was zoomed into it), not the whole scan of ") +
                              rootText + QStringLiteral(". Zoom out and choose Refresh Diagnostics to search all of it.");
    scopeNote_->setText(QStringLiteral("Hygiene findings and cold giants cover only ") + searchedText +
                        QStringLiteral(", the folder the explorer was zoomed into when they were computed, not the whole "
                                       "scan of ") +
                        rootText + QStringLiteral(". Zoom out and choose Refresh Diagnostics to cover all of it."));
    // The note is needed even when the lists have rows, because the empty views that carry the
    // same warning are not visible then.
    scopeNote_->setVisible(true);
    findingsEmpty_->setTexts(QStringLiteral("No Hygiene Findings in ") + name, onlyThere);
    coldEmpty_->setTexts(QStringLiteral("No Cold Giants in ") + name, onlyThere);
}

void HygieneAndColdGiantsPanel::rebuildPills() {
    // takeAt hands over the layout item but not the widget in it, so both are deleted. For the
    // stretch, widget() is null and deleting it has no effect.
    while (QLayoutItem* item = pillRow_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto& all = vm_.hygieneFindings();
    // The category's numeric value is the array index, so the enum values must stay below the size
    // of allHygieneCategories. Counts cover all findings, so choosing one category does not remove
    // the pills of the others.
    std::array<std::size_t, allHygieneCategories.size()> counts{};
    for (const HygieneFinding& finding : all) ++counts[static_cast<std::size_t>(finding.category)];
    QPushButton* allPill = filterPill(QStringLiteral("All (%1)").arg(groupedCount(all.size())), !filter_, pillHolder_);
    connect(allPill, &QPushButton::clicked, this, [this] { setCategoryFilter(std::nullopt); });
    pillRow_->addWidget(allPill);
    for (HygieneCategory category : allHygieneCategories) {
        const std::size_t count = counts[static_cast<std::size_t>(category)];
        if (count == 0) continue;
        QPushButton* pill = filterPill(QStringLiteral("%1 (%2)").arg(qText(std::string(rawValue(category)))).arg(groupedCount(count)),
                                       filter_ == category, pillHolder_);
        connect(pill, &QPushButton::clicked, this, [this, category] { setCategoryFilter(category); });
        pillRow_->addWidget(pill);
    }
    pillRow_->addStretch(1);
}

namespace {

/// Whether node `id` of tree `treeIdentity` still names `path` in the model's current tree.
bool stillListed(const WorkspaceViewModel& vm, std::uint64_t treeIdentity, NodeID id, const std::string& path) {
    // The order of the tests matters: contains must hold before node and fullPath are asked about
    // the id. Identity 0 is never accepted, and the path comparison rejects an id that now stands
    // for something else.
    const ArenaPointer& tree = vm.arena();
    return tree && treeIdentity != 0 && tree->identity() == treeIdentity && tree->contains(id) &&
           !tree->node(id).isRemoved && tree->fullPath(id) == path;
}

/// Stages (with the finding's premise, if any) or opens the relocation sheet
/// for a listed node, or says the list is out of date.
void actOnListedNode(WorkspaceViewModel& vm, std::uint64_t treeIdentity, NodeID id, const std::string& path,
                     bool relocate, std::optional<FindingPremise> premise = std::nullopt) {
    // Nothing is staged or relocated from an outdated row; the user gets the stale-items banner
    // instead.
    if (!stillListed(vm, treeIdentity, id, path)) {
        vm.postProblemBanner(WorkspaceViewModel::staleItemsMessage);
        return;
    }
    if (relocate) {
        vm.openRelocateSheet(id);
    } else {
        // The premise goes along only when staging. The relocation sheet is given just the node.
        vm.stageInBasket(id, premise);
    }
}

} // namespace

void HygieneAndColdGiantsPanel::onFindingAction(HygieneRowAction action, int row) {
    if (row < 0 || row >= findingsModel_->rowCount()) return;
    // The row may be replaced by what the action starts: the finding is copied first.
    const HygieneFinding finding = findingsModel_->finding(row);
    // Inspecting needs only the path, so it also works for a finding without a node and skips the
    // check for an outdated tree.
    if (action == HygieneRowAction::inspect) {
        vm_.jumpToPath(finding.fullPath);
        return;
    }
    // Staging and relocating both act on a tree node; a finding without one ends here with no
    // message.
    if (!finding.nodeID) return;
    const bool relocate = action == HygieneRowAction::relocate;
    if (finding.isActiveProject) {
        confirmActiveProject(finding, relocate);
        return;
    }
    // The findings list is reloaded as soon as the model's findings change, so the model's current
    // identity fits its rows. The cold giants, refilled later, need the identity saved with them.
    actOnListedNode(vm_, vm_.findingsTreeIdentity(), *finding.nodeID, finding.fullPath, relocate, finding.premise);
}

// Works like onFindingAction, but has no active-project question and passes no premise. The item
// is copied, because the rows may be refilled as a result of the action.
void HygieneAndColdGiantsPanel::onColdGiantAction(HygieneRowAction action, int row) {
    if (row < 0 || row >= coldModel_->rowCount()) return;
    const ColdGiantItem item = coldModel_->coldGiants()[static_cast<std::size_t>(row)];
    if (action == HygieneRowAction::inspect) {
        vm_.jumpToPath(item.fullPath);
        return;
    }
    actOnListedNode(vm_, coldGiantsTree_, item.nodeID, item.fullPath, action == HygieneRowAction::relocate);
}

void HygieneAndColdGiantsPanel::confirmActiveProject(const HygieneFinding& finding, bool relocate) {
    // At most one confirmation is open. Rejecting the old one emits its finished signal, whose
    // handler sees no click on the action button and so does nothing to the node.
    if (dialog_) dialog_->reject();
    const QString title = (relocate ? QStringLiteral("Relocate active project folder '")
                                    : QStringLiteral("Stage active project folder '")) +
                          displayName(finding.title) + QStringLiteral("'?");
    auto* box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("activeProjectConfirmation"));
    // The title contains a folder name; as plain text, any markup-like characters in it are shown
    // as they are.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("Source files in this project were modified within the last 14 days. Moving or "
                                           "deleting its build dependencies may interrupt active development."));
    box->setWindowModality(Qt::WindowModal);
    QPushButton* act = nullptr;
    // The action button exists only when there is a node, so the handler's test of act also guards
    // its use of finding.nodeID.
    if (finding.nodeID) {
        act = relocate ? box->addButton(QStringLiteral("Continue to Relocate..."), QMessageBox::AcceptRole)
                       : box->addButton(QStringLiteral("Stage in Cleanup Basket"), QMessageBox::DestructiveRole);
    }
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter and Escape both lead to Cancel, so going ahead takes a deliberate choice of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // The dialog keeps the tree its finding came from, so a rescan while it is open voids it.
    connect(box, &QMessageBox::finished, this, [this, box, act, finding, relocate, tree = vm_.findingsTreeIdentity()] {
        // The comparison keeps a box that closes late from clearing the pointer to a newer one.
        if (dialog_ == box) dialog_ = nullptr;
        box->deleteLater();
        if (act && box->clickedButton() == act) {
            actOnListedNode(vm_, tree, *finding.nodeID, finding.fullPath, relocate, finding.premise);
        }
    });
    dialog_ = box;
    // open returns at once, so the finding was captured by value above: the caller's copy is gone
    // by the time a button is clicked.
    box->open();
}

} // namespace orvanta::ui

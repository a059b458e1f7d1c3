/*
 * Builds the duplicates panel and keeps it in step with the workspace model and the similarity
 * store. The constructor lays out a mode switch, a network warning and a stack with one body for
 * exact and one for similar duplicates. User input is passed on to the model or the store; their
 * change signals queue a single refresh, which sets the widgets from the current values. The panel
 * itself holds no results, only choices such as the minimum file size. Clicks on the painted list
 * rows come in through act, which turns an index into a clone, stage, preview or reveal call.
 */
#include "FinderPanels/Window/DuplicateFinderPanel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "Explorer/QuickLookCoordinator.h"
#include "FinderPanels/Window/DuplicateClusterList.h"
#include "FinderPanels/Window/SimilarMediaBody.h"
#include "Shell/CountText.h"
#include "Shell/QuotedPath.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/TintedBox.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

// Passes the length along, since a string_view need not end in a zero byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Uses a palette role rather than a fixed colour, so the label follows a change of palette.
QLabel* secondaryLabel(const QString& value, const QFont& font, QWidget* parent) {
    QLabel* label = plainLabel(value, parent);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Resolves the tint to a concrete colour at the time of the call and stores it in the label's own
// palette.
void colourText(QLabel* label, Tint tint) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tintColor(tint, label->palette()));
    label->setPalette(palette);
}

/// A small button filled with the system purple.
void makePurple(QPushButton* button) {
    // Starts from the button's present palette, so roles that aren't set here keep their values.
    QPalette palette = button->palette();
    const QColor purple = DuviAdaptiveColor::purple().resolved(palette);
    palette.setColor(QPalette::Button, purple);
    palette.setColor(QPalette::ButtonText, Qt::white);
    // Turned off (nothing to clone, or a file system without clones) it
    // reads as off, pale like the rows' own clone buttons.
    // The style paints the fill opaque, so the pale purple is mixed here.
    const QColor window = palette.color(QPalette::Window);
    // Mixes 45 % of the first colour with 55 % of the second, channel by channel: 200 over a
    // window value of 240 gives 90 + 132 = 222.
    const auto pale = [&](int a, int b) { return qRound(a * 0.45 + b * 0.55); };
    // setColor without a colour group, as used above, covers the disabled state too. The disabled
    // colours must therefore be set after it, or they would be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::Button,
                     QColor(pale(purple.red(), window.red()), pale(purple.green(), window.green()),
                            pale(purple.blue(), window.blue())));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::white);
    button->setPalette(palette);
    button->setProperty("prominent", true);
}

} // namespace

// The order of construction matters: setReduceMotion touches the spinner, the hourglass and the
// similar body, and refresh touches widgets from every section, so both calls come after all of
// them exist.
DuplicateFinderPanel::DuplicateFinderPanel(WorkspaceViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm), store_(vm.similarityStore()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // 1. Mode row.
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(12);
    auto* modes = new QWidget(this);
    modes->setObjectName(QStringLiteral("duplicateMode"));
    modes->setAccessibleName(QStringLiteral("Duplicate scan mode"));
    modes->setToolTip(plainToolTip(
        QStringLiteral("Switch between byte-identical SHA-256 duplicates and perceptual Similar Photos & Videos")));
    modes->setFixedWidth(340);
    auto* segments = new QHBoxLayout(modes);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // Checking one button unchecks the others, so refresh only has to check the button of the
    // current mode.
    group->setExclusive(true);
    for (std::size_t i = 0; i < allDuplicateScanModes.size(); ++i) {
        const DuplicateScanMode mode = allDuplicateScanModes[i];
        auto* button = new QPushButton(menuTitle(text(rawValue(mode))), modes);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(button);
        segments->addWidget(button);
        // Connected to clicked rather than toggled: the setChecked call in refresh doesn't emit
        // clicked, so a refresh can't write the mode back to the store. The visible body is
        // switched in refresh, not here.
        connect(button, &QPushButton::clicked, this, [this, mode] { store_.setScanMode(mode); });
        modeButtons_[i] = button;
    }
    modeRow->addWidget(modes);
    modeRow->addStretch(1);
    column->addLayout(modeRow);

    // 2. Network opt-in banner.
    networkBanner_ = new TintedBox(Tint::warning, 0.1, this);
    networkBanner_->setObjectName(QStringLiteral("networkBanner"));
    auto* bannerRow = new QHBoxLayout(networkBanner_);
    bannerRow->setContentsMargins(10, 6, 10, 6);
    bannerRow->setSpacing(8);
    auto* shield = new QLabel(networkBanner_);
    setSymbol(shield, QStringLiteral("network.badge.shield.half.filled"), Tint::warning, 14);
    bannerRow->addWidget(shield, 0, Qt::AlignVCenter);
    QLabel* bannerText = secondaryLabel(
        QStringLiteral("Network share active: hashing or frame sampling reads remote file contents over the share. Opt in "
                       "explicitly if you want to scan this network volume."),
        styleFont(TextStyle::caption), networkBanner_);
    bannerText->setObjectName(QStringLiteral("networkBannerText"));
    bannerText->setWordWrap(true);
    bannerRow->addWidget(bannerText, 1);
    networkButton_ = smallButton(QStringLiteral("Scan Network Share Anyway"), networkBanner_);
    networkButton_->setAccessibleName(QStringLiteral("Scan network share for duplicates anyway"));
    connect(networkButton_, &QPushButton::clicked, this, &DuplicateFinderPanel::scanNetworkShareAnyway);
    bannerRow->addWidget(networkButton_, 0, Qt::AlignVCenter);
    column->addWidget(networkBanner_);

    // 3. The mode's body.
    bodies_ = new QStackedWidget(this);
    exactBody_ = buildExactBody();
    // The body is created without a parent; adding it to the stack hands over its ownership.
    bodies_->addWidget(exactBody_);
    similarBody_ = new SimilarMediaBody(vm_, bodies_);
    bodies_->addWidget(similarBody_);
    column->addWidget(bodies_, 1);

    // Makes sure that from the start only one of spinner and hourglass is shown.
    setReduceMotion(false);
    // Both sources go through scheduleRefresh, so a burst of signals from either or both ends in
    // one refresh. The direct call below fills the panel before any signal has come.
    connect(&vm_, &WorkspaceViewModel::changed, this, &DuplicateFinderPanel::scheduleRefresh);
    connect(&store_, &MediaSimilarityStore::changed, this, &DuplicateFinderPanel::scheduleRefresh);
    refresh();
}

// Creates the widgets of the exact mode and keeps pointers to those that refresh updates later.
// Texts and states given here are only starting values. The result has no parent, so the caller
// must give it one.
QWidget* DuplicateFinderPanel::buildExactBody() {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("exactDuplicatesBody"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Controls row.
    auto* controls = new QHBoxLayout;
    controls->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    QLabel* title = plainLabel(QStringLiteral("Exact Duplicate Finder & APFS Copy-on-Write Deduplicator"), body);
    title->setFont(styleFont(TextStyle::headline));
    titleLine->addWidget(title);
    titleLine->addWidget(new InfoPopoverButton(
        QStringLiteral("Keeper Rules & APFS Clone Deduplication"),
        QStringLiteral("Uses exact SHA-256 verification. 'Deduplicate via APFS Clone' keeps all filenames in place while "
                       "linking duplicate copies to the same disk blocks on APFS \u2014 freeing 100% of duplicate space "
                       "without breaking playlists, projects, or aliases. Sacred Folders are never selected for removal."),
        std::nullopt, std::nullopt, body));
    titleLine->addStretch(1);
    titles->addLayout(titleLine);
    QLabel* caption = secondaryLabel(
        QStringLiteral("Uses Size \u2192 3\u00d74KB Partial Hash \u2192 Full SHA-256. Replace duplicates with APFS "
                       "clonefile(2) to reclaim 100% of duplicate blocks while keeping every file path intact."),
        styleFont(TextStyle::caption), body);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    controls->addLayout(titles, 1);

    auto* minimum = new QHBoxLayout;
    minimum->setSpacing(4);
    QLabel* minimumLabel = plainLabel(QStringLiteral("Min Size:"), body);
    minimumLabel->setFont(styleFont(TextStyle::caption));
    minimum->addWidget(minimumLabel);
    minimumSize_ = new QComboBox(body);
    minimumSize_->setObjectName(QStringLiteral("minimumDuplicateSize"));
    minimumSize_->setAccessibleName(QStringLiteral("Minimum duplicate size"));
    for (const SizeChoice& choice : minimumSizes) minimumSize_->addItem(QString::fromLatin1(choice.label), choice.megabytes);
    // Runs before the connection below, so the slot doesn't see this choice; the initial value of
    // minFileSizeMB_ has to match entry 1 by itself.
    minimumSize_->setCurrentIndex(1);
    minimumSize_->setFixedWidth(90);
    connect(minimumSize_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Looks the size up by position, so the entries must stay in the order of minimumSizes.
        // The index is -1 when nothing is selected, and the last size is then kept.
        if (index >= 0) minFileSizeMB_ = minimumSizes[static_cast<std::size_t>(index)].megabytes;
    });
    minimum->addWidget(minimumSize_);
    controls->addLayout(minimum);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), body);
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { vm_.cancelDuplicateScan(); });
    controls->addWidget(cancelButton_);
    scanButton_ = new QPushButton(QStringLiteral("Scan Duplicates"), body);
    scanButton_->setAutoDefault(false);
    scanButton_->setAccessibleName(QStringLiteral("Scan Duplicates"));
    makeProminent(scanButton_);
    // The size is read when the button is clicked, so a new choice in the box counts from the next
    // scan on.
    connect(scanButton_, &QPushButton::clicked, this, [this] { vm_.runDuplicateScan(minFileSizeMB_); });
    controls->addWidget(scanButton_);
    column->addLayout(controls);

    // Progress row.
    progressRow_ = new QWidget(body);
    progressRow_->setObjectName(QStringLiteral("duplicateProgress"));
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 4, 0, 4);
    spinner_ = new BusyIndicator(progressRow_);
    progress->addWidget(spinner_);
    hourglass_ = new QLabel(progressRow_);
    hourglass_->setObjectName(QStringLiteral("hourglass"));
    setSymbol(hourglass_, QStringLiteral("hourglass"), Tint::secondary, 14);
    progress->addWidget(hourglass_);
    progressText_ = plainLabel({}, progressRow_);
    progressText_->setObjectName(QStringLiteral("progressText"));
    progressText_->setFont(sizedFont(11.5, true));
    progress->addWidget(progressText_, 1);
    column->addWidget(progressRow_);

    // Results: the empty state, or the summary bar over the list.
    emptyState_ = new ContentUnavailableView(
        QStringLiteral("No Duplicate Scan Run Yet"), QStringLiteral("doc.on.doc"),
        QStringLiteral("Click Scan Duplicates to locate exact duplicate files and deduplicate them safely via Trash or "
                       "zero-copy APFS clonefile(2)."),
        body);
    // The placeholder and the results stretch over the same room; refresh shows at most one of
    // them.
    column->addWidget(emptyState_, 1);

    results_ = new QWidget(body);
    auto* resultsColumn = new QVBoxLayout(results_);
    resultsColumn->setContentsMargins(0, 0, 0, 0);
    resultsColumn->setSpacing(10);
    summaryBar_ = new TintedBox(Tint::danger, 0.08, results_);
    summaryBar_->setObjectName(QStringLiteral("duplicateSummary"));
    auto* summary = new QHBoxLayout(summaryBar_);
    summary->setContentsMargins(10, 6, 10, 6);
    summary->setSpacing(8);
    auto* groupsSymbol = new QLabel(summaryBar_);
    setSymbol(groupsSymbol, QStringLiteral("doc.on.doc.fill"), Tint::text, 13);
    summary->addWidget(groupsSymbol);
    groupCount_ = plainLabel({}, summaryBar_);
    groupCount_->setObjectName(QStringLiteral("groupCount"));
    summary->addWidget(groupCount_);
    summary->addWidget(plainLabel(QStringLiteral("\u2022"), summaryBar_));
    wastedTotal_ = plainLabel({}, summaryBar_);
    wastedTotal_->setObjectName(QStringLiteral("wastedTotal"));
    wastedTotal_->setFont(sizedFont(12, true, QFont::Bold));
    colourText(wastedTotal_, Tint::danger);
    summary->addWidget(wastedTotal_);
    summary->addStretch(1);
    keepRule_ = new QComboBox(summaryBar_);
    keepRule_->setObjectName(QStringLiteral("duplicateKeepRule"));
    keepRule_->setAccessibleName(QStringLiteral("Duplicate keeper rule"));
    for (DuplicateKeepRule rule : DuplicateEngine::allKeepRules()) {
        // The rule is kept as the entry's data, so the slot below and refresh find it by value and
        // the order of the entries doesn't matter.
        keepRule_->addItem(text(DuplicateEngine::title(rule)), static_cast<int>(rule));
    }
    keepRule_->setFixedWidth(175);
    // activated fires only on a choice by the user. With currentIndexChanged, the index that
    // refresh sets would be sent back to the workspace model as if it were a new choice.
    connect(keepRule_, &QComboBox::activated, this, [this](int index) {
        vm_.setDuplicateKeepRule(static_cast<DuplicateKeepRule>(keepRule_->itemData(index).toInt()));
    });
    summary->addWidget(keepRule_);
    stageAllButton_ = smallButton(QStringLiteral("Stage Redundant"), summaryBar_);
    stageAllButton_->setToolTip(plainToolTip(QStringLiteral("Stage redundant duplicate copies in the Cleanup Basket")));
    connect(stageAllButton_, &QPushButton::clicked, this, [this] { vm_.stageAllRedundantDuplicates(); });
    summary->addWidget(stageAllButton_);
    deduplicateAllButton_ = smallButton(QStringLiteral("Deduplicate All (APFS CoW)"), summaryBar_);
    setSymbol(deduplicateAllButton_, QStringLiteral("doc.on.doc.fill"), Tint::text, 12);
    makePurple(deduplicateAllButton_);
    deduplicateAllButton_->setAccessibleName(
        QStringLiteral("Deduplicate all exact duplicate groups via APFS Copy-on-Write clones"));
    // Acts on all groups at once and goes straight to the workspace model, while the buttons in
    // the rows pass through act.
    connect(deduplicateAllButton_, &QPushButton::clicked, this, [this] { vm_.deduplicateAllDuplicateClusters(); });
    summary->addWidget(deduplicateAllButton_);
    resultsColumn->addWidget(summaryBar_);

    list_ = new QTreeView(results_);
    list_->setObjectName(QStringLiteral("duplicateGroups"));
    list_->setHeaderHidden(true);
    // Lets the view take one row's height for all instead of asking for each. That is right only
    // as long as the delegate's sizeHint is the same for groups and members.
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Mouse moves then reach the list even when no button is held down.
    list_->setMouseTracking(true);
    // The model comes first because the delegate keeps a reference to it. Both are children of the
    // list and are deleted with it.
    model_ = new DuplicateClustersModel(vm_, list_);
    delegate_ = new DuplicateClusterDelegate(vm_, *model_, list_);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    // act takes the action as a plain int, so it is cast here and cast back there.
    connect(delegate_, &DuplicateClusterDelegate::activated, this,
            [this](DuplicateClusterDelegate::Action action, const QModelIndex& index) { act(static_cast<int>(action), index); });
    // The painted buttons follow the busy state of the clone runs, the locks the Sacred Folders.
    const auto repaintRows = [this] { list_->viewport()->update(); };
    // A repaint is enough here, as no rows come or go: the delegate reads the busy state and the
    // locks again while painting. The viewport is the context object, so the connections end with
    // it.
    connect(&vm_, &WorkspaceViewModel::isDeduplicatingDuplicatesChanged, list_->viewport(), repaintRows);
    connect(&vm_, &WorkspaceViewModel::protectedUserPathsChanged, list_->viewport(), repaintRows);
    resultsColumn->addWidget(list_, 1);
    column->addWidget(results_, 1);
    // Takes the room while neither form shows (an empty list during a scan).
    column->addStretch(0);
    return body;
}

// Swaps the moving spinner for the still hourglass and passes the setting on to the similar body.
// It needs all three to exist, so it can't be called before the bodies are built.
void DuplicateFinderPanel::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    spinner_->setVisible(!reduceMotion);
    hourglass_->setVisible(reduceMotion);
    similarBody_->setReduceMotion(reduceMotion);
}

double DuplicateFinderPanel::minMediaSizeKB() const { return similarBody_->minMediaSizeKB(); }

// Relies on the order in which the constructor filled the array from allDuplicateScanModes:
// similar media at 1, the exact mode at 0.
QPushButton* DuplicateFinderPanel::modeButton(DuplicateScanMode mode) const {
    return modeButtons_[mode == DuplicateScanMode::similarMedia ? 1 : 0];
}

// True when a scan in the current mode would read a network volume and the user hasn't agreed to
// that yet. Either the scanned tree or the chosen volume is enough to count as network;
// activeVolume() may be empty and is tested before it is read.
bool DuplicateFinderPanel::isNetworkScanWithoutOptIn() const {
    const bool network = vm_.activeScanIsNetworkVolume() || (vm_.activeVolume() && vm_.activeVolume()->isNetworkVolume);
    if (!network) return false;
    if (store_.scanMode() == DuplicateScanMode::exactSHA256) return !vm_.allowNetworkDuplicateScan();
    // The two consents differ in reach: the one for exact duplicates covers both modes, the
    // store's own covers only similar media. Someone who agreed only under similar media sees the
    // banner again after switching to exact.
    return !store_.allowNetworkScan() && !vm_.allowNetworkDuplicateScan();
}

// Records consent for the current mode and starts that mode's scan with its own size limit, in
// megabytes or kilobytes. The consent is set first, so that it is in place when the scan starts.
void DuplicateFinderPanel::scanNetworkShareAnyway() {
    if (store_.scanMode() == DuplicateScanMode::similarMedia) {
        store_.setAllowNetworkScan(true);
        vm_.runSimilarityScan(minMediaSizeKB());
    } else {
        vm_.setAllowNetworkDuplicateScan(true);
        vm_.runDuplicateScan(minFileSizeMB_);
    }
    // Called directly rather than queued, so the banner is brought up to date at once.
    refresh();
}

// Works in two steps: the group actions finish in the first switch, and the member actions pass
// through its default and need a member behind the index. An index that no longer leads to a group
// or member is ignored.
void DuplicateFinderPanel::act(int action, const QModelIndex& index) {
    const DuplicateCluster* cluster = model_->cluster(index);
    if (!cluster) return;
    switch (static_cast<DuplicateClusterDelegate::Action>(action)) {
    case DuplicateClusterDelegate::Action::deduplicateGroup: {
        // Copied because cluster points into the workspace model's list, which the clone run may
        // change while it still needs its argument.
        const DuplicateCluster requested = *cluster;
        vm_.deduplicateClusterWithAPFSClone(requested);
        return;
    }
    case DuplicateClusterDelegate::Action::stageGroup: {
        const auto selection = DuplicateEngine::selectRedundantMembers(*cluster, vm_.duplicateKeepRule(),
                                                                       vm_.protectedPathsStore());
        // With no selection for this group the basket stays as it is.
        if (!selection) return;
        NodeIDList redundant;
        CleanupBasket::PremiseMap premises;
        // Worked out once and handed to each premise in the loop; the single-member case further
        // down leaves it out.
        const auto group = DuplicateEngine::premiseGroup(*cluster);
        // Puts every id into both the list and the map, so each staged node has its premise. With
        // four copies and one kept, three nodes go to the basket in one call.
        for (const DuplicateFileMember& member : selection->redundant) {
            redundant.push_back(member.nodeID);
            premises[member.nodeID] = DuplicateEngine::removalPremise(*cluster, member, group);
        }
        vm_.stageManyInBasket(redundant, premises);
        return;
    }
    default: break;
    }
    const DuplicateFileMember* member = model_->member(index);
    if (!member) return;
    // Copied out of the list before the calls below, so the path doesn't depend on the member
    // staying in place.
    const std::string path = member->fullPath;
    switch (static_cast<DuplicateClusterDelegate::Action>(action)) {
    case DuplicateClusterDelegate::Action::preview: QuickLookCoordinator::shared().togglePreview({path}); break;
    case DuplicateClusterDelegate::Action::stage:
        // Stages just the member that was clicked, without asking the keeper rule here.
        vm_.stageInBasket(member->nodeID, DuplicateEngine::removalPremise(*cluster, *member));
        break;
    case DuplicateClusterDelegate::Action::reveal: vm_.revealInFileManager({path}); break;
    default: break;
    }
}

// The first signal queues a refresh and sets the flag, and later ones return until it has run, so
// ten signals in a row cost one refresh. Being queued, it runs from the event loop and not in the
// middle of the code that raised the signal.
void DuplicateFinderPanel::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &DuplicateFinderPanel::refresh, Qt::QueuedConnection);
}

// Derives the state of the widgets from the model and the store each time, not from what was shown
// before, so it can be called directly or repeatedly.
void DuplicateFinderPanel::refresh() {
    // Cleared first, so that a signal raised during this refresh queues another one instead of
    // being dropped.
    refreshPending_ = false;
    const DuplicateScanMode mode = store_.scanMode();
    modeButton(mode)->setChecked(true);
    bodies_->setCurrentWidget(mode == DuplicateScanMode::similarMedia ? similarBody_ : exactBody_);
    networkBanner_->setVisible(isNetworkScanWithoutOptIn());
    const bool hasTree = vm_.arena() != nullptr;
    // Without a scanned tree there is nothing to search, so this button and the scan button below
    // are both off.
    networkButton_->setEnabled(hasTree);
    similarBody_->refresh();

    const bool scanning = vm_.isScanningDuplicates();
    cancelButton_->setVisible(scanning);
    scanButton_->setEnabled(hasTree && !scanning);
    const auto& progress = vm_.duplicateProgress();
    // Progress is optional: a scan that hasn't reported any yet shows no row, and progress left
    // over after a scan stays hidden.
    progressRow_->setVisible(scanning && progress.has_value());
    if (progress) {
        progressText_->setText(qText(progress->stage) + QStringLiteral(": ") + groupedCount(progress->processedCount) +
                               QStringLiteral(" / ") + groupedCount(progress->totalCandidates));
    }

    const DuplicateClusterList& clusters = vm_.duplicateClusters();
    std::int64_t wasted = 0;
    // Adds up bytes over all groups, so 4096, 0 and 8192 give 12288. The sum is both the total
    // shown and the switch for the two buttons that act on the whole list.
    for (const DuplicateCluster& cluster : clusters) wasted += cluster.wastedReclaimableBytes;
    results_->setVisible(!clusters.empty());
    emptyState_->setVisible(clusters.empty() && !scanning);
    // After a finished search the placeholder says where it looked.
    const std::string& searched = vm_.duplicateSearchedPath();
    // An empty path means that no search has finished. The texts are set even while the
    // placeholder is hidden, so they are right when it appears.
    if (searched.empty()) {
        emptyState_->setTexts(QStringLiteral("No Duplicate Scan Run Yet"),
                              QStringLiteral("Click Scan Duplicates to locate exact duplicate files and deduplicate them "
                                             "safely via Trash or zero-copy APFS clonefile(2)."));
    } else {
        emptyState_->setTexts(QStringLiteral("No Duplicates Found"),
                              QStringLiteral("Searched ") + quotedPath(searched) +
                                  QStringLiteral(" for files with identical contents: no duplicate groups remain."));
    }
    groupCount_->setText(countText(static_cast<qint64>(clusters.size()), QStringLiteral("duplicate group"),
                                   QStringLiteral("duplicate groups")));
    wastedTotal_->setText(QStringLiteral("Wasted Physical Space: ") + byteText(wasted));
    // Setting the index in code doesn't emit activated, so the rule isn't sent back. findData
    // gives -1 for a rule without an entry, which leaves the box with no selection.
    keepRule_->setCurrentIndex(keepRule_->findData(static_cast<int>(vm_.duplicateKeepRule())));
    // When every group is already cloned, the list still shows but the total is 0, and both
    // buttons are off.
    stageAllButton_->setEnabled(wasted != 0);
    const OptionalText& noClones = vm_.duplicateCloneUnavailableReason();
    // Needs all three: something to reclaim, no clone run in progress and a file system that can
    // clone. Only the last has its reason shown in the tooltip below.
    deduplicateAllButton_->setEnabled(wasted != 0 && !vm_.isDeduplicatingDuplicates() && !noClones);
    deduplicateAllButton_->setToolTip(plainToolTip(
        noClones ? qText(*noClones)
                 : QStringLiteral("Replace duplicate files with APFS clonefile links so paths stay intact while "
                                  "reclaiming disk blocks")));
}

} // namespace orvanta::ui

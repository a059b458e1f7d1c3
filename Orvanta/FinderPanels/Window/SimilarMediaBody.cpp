/*
 * Builds the panel that starts a similar-media search and shows what it found, and turns clicks
 * into calls on the workspace model and the similar-media store. The constructor makes the widgets
 * once; refresh() then only shows, hides, enables and relabels them from the current state. No
 * click handler calls refresh(), so a change made through the model or the store reaches these
 * widgets at the next refresh() from outside. The cluster list differs: its own model follows the
 * store's signal, and its delegate reports clicks on painted buttons to act().
 */
#include "FinderPanels/Window/SimilarMediaBody.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "Explorer/QuickLookCoordinator.h"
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

// The secondary colour is set as a palette role, not as a fixed colour, so the caption goes on
// following the widget's palette.
QLabel* captionLabel(const QString& value, QWidget* parent, bool secondary = false) {
    QLabel* label = plainLabel(value, parent);
    label->setFont(styleFont(TextStyle::caption));
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Each entry carries its number as item data; the handlers read that number and findData() looks
// for it, never for the label. A value must equal one of the choices to be found: 0.9 finds
// "90%+", while 0.87 gives index -1 and a picker with nothing selected.
template <std::size_t N>
QComboBox* choicePicker(const std::array<SimilarMediaBody::Choice, N>& choices, const QString& name, int width,
                        QWidget* parent) {
    auto* picker = new QComboBox(parent);
    picker->setAccessibleName(name);
    for (const auto& choice : choices) picker->addItem(QString::fromLatin1(choice.label), choice.value);
    picker->setFixedWidth(width);
    return picker;
}

} // namespace

SimilarMediaBody::SimilarMediaBody(WorkspaceViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm), store_(vm.similarityStore()) {
    setObjectName(QStringLiteral("similarMediaBody"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Header row.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    QLabel* title = plainLabel(QStringLiteral("Similar-Photo & Near-Duplicate Video Finder"), this);
    title->setFont(styleFont(TextStyle::headline));
    titleLine->addWidget(title);
    titleLine->addWidget(new InfoPopoverButton(
        QStringLiteral("Perceptual Photo & Video Similarity"),
        QStringLiteral("Uses 64-bit dHash, Apple Vision feature prints, and bounded video keyframe sampling without "
                       "downloading cloud stubs (SF_DATALESS). Review candidates side-by-side and clean via Cleanup "
                       "Basket or recoverable Trash."),
        std::nullopt, std::nullopt, this));
    titleLine->addStretch(1);
    titles->addLayout(titleLine);
    QLabel* caption = captionLabel(QStringLiteral("Finds visually similar photos and re-encoded near-duplicate videos "
                                                  "locally with non-hydrating checks and side-by-side comparison."),
                                   this, true);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    header->addLayout(titles, 1);

    auto* pickers = new QHBoxLayout;
    pickers->setSpacing(6);
    pickers->addWidget(captionLabel(QStringLiteral("Min:"), this));
    minimumSize_ = choicePicker(minimumSizes, QStringLiteral("Minimum media size"), 85, this);
    minimumSize_->setObjectName(QStringLiteral("minimumMediaSize"));
    minimumSize_->setCurrentIndex(minimumSize_->findData(minMediaSizeKB_));
    // Connected after the initial index is set, so that first selection does not run the handler.
    // The size is only remembered here; picking another one starts no search. Index -1 stands for
    // no entry and leaves the last size in place.
    connect(minimumSize_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) minMediaSizeKB_ = minimumSize_->itemData(index).toDouble();
    });
    pickers->addWidget(minimumSize_);
    pickers->addWidget(captionLabel(QStringLiteral("Match:"), this));
    threshold_ = choicePicker(thresholds, QStringLiteral("Similarity threshold"), 78, this);
    threshold_->setObjectName(QStringLiteral("similarityThreshold"));
    // `activated` comes only from a choice by the user, while `currentIndexChanged` also follows
    // setCurrentIndex(). refresh() sets this picker from the store, and with the other signal that
    // would write the value back into the store.
    connect(threshold_, &QComboBox::activated, this,
            [this](int index) { store_.setSimilarityThreshold(threshold_->itemData(index).toDouble()); });
    pickers->addWidget(threshold_);
    header->addLayout(pickers);

    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { vm_.cancelSimilarityScan(); });
    header->addWidget(cancelButton_);
    scanButton_ = new QPushButton(QStringLiteral("Scan Similar Media"), this);
    scanButton_->setAutoDefault(false);
    setSymbol(scanButton_, QStringLiteral("photo.on.rectangle.angled"), Tint::text, 14);
    scanButton_->setAccessibleName(QStringLiteral("Scan Similar Photos and Videos"));
    scanButton_->setToolTip(plainToolTip(QStringLiteral("Scan scanned local media files for visual and video similarity")));
    makeProminent(scanButton_);
    // Reads the remembered size at the moment of the click. The choices are in KiB, so "1 MB" is
    // passed on as 1024.
    connect(scanButton_, &QPushButton::clicked, this, [this] { vm_.runSimilarityScan(minMediaSizeKB_); });
    header->addWidget(scanButton_);
    column->addLayout(header);

    // Progress row.
    progressRow_ = new QWidget(this);
    progressRow_->setObjectName(QStringLiteral("similarMediaProgress"));
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 4, 0, 4);
    // The spinner and the hourglass take the same place in the row; setReduceMotion() decides
    // which one is visible.
    spinner_ = new BusyIndicator(progressRow_);
    progress->addWidget(spinner_);
    hourglass_ = new QLabel(progressRow_);
    setSymbol(hourglass_, QStringLiteral("hourglass"), Tint::secondary, 14);
    progress->addWidget(hourglass_);
    progressText_ = plainLabel({}, progressRow_);
    progressText_->setObjectName(QStringLiteral("similarMediaProgressText"));
    progressText_->setFont(sizedFont(11.5, true));
    progress->addWidget(progressText_, 1);
    column->addWidget(progressRow_);

    // Results: the empty state, or the summary bar over the list.
    emptyState_ = new ContentUnavailableView(
        QStringLiteral("No Similar Media Scan Run Yet"), QStringLiteral("photo.on.rectangle.angled"),
        QStringLiteral("Click Scan Similar Media to group visually similar photos and near-duplicate videos with "
                       "side-by-side preview and recoverable Trash cleanup."),
        this);
    // The empty state and the results both have stretch 1. refresh() never shows the two together,
    // so the visible one gets the free height.
    column->addWidget(emptyState_, 1);

    results_ = new QWidget(this);
    auto* resultsColumn = new QVBoxLayout(results_);
    resultsColumn->setContentsMargins(0, 0, 0, 0);
    resultsColumn->setSpacing(10);
    summaryBar_ = new TintedBox(Tint::info, 0.08, results_);
    summaryBar_->setObjectName(QStringLiteral("similarMediaSummary"));
    auto* summary = new QHBoxLayout(summaryBar_);
    summary->setContentsMargins(10, 6, 10, 6);
    summary->setSpacing(8);
    auto* stackSymbol = new QLabel(summaryBar_);
    setSymbol(stackSymbol, QStringLiteral("photo.stack"), Tint::text, 13);
    summary->addWidget(stackSymbol);
    groupCount_ = plainLabel({}, summaryBar_);
    groupCount_->setObjectName(QStringLiteral("visualGroupCount"));
    summary->addWidget(groupCount_);
    summary->addWidget(plainLabel(QStringLiteral("\u2022"), summaryBar_));
    reclaimable_ = plainLabel({}, summaryBar_);
    reclaimable_->setObjectName(QStringLiteral("similarReclaimable"));
    reclaimable_->setFont(sizedFont(12, true, QFont::Bold));
    // Starts from the label's own palette and replaces only WindowText, the role a QLabel draws
    // its text with, so the other roles keep their colours.
    QPalette positive = reclaimable_->palette();
    positive.setColor(QPalette::WindowText, tintColor(Tint::positive, positive));
    reclaimable_->setPalette(positive);
    summary->addWidget(reclaimable_);
    summary->addStretch(1);
    keepRule_ = new QComboBox(summaryBar_);
    keepRule_->setObjectName(QStringLiteral("similarityKeepRule"));
    keepRule_->setAccessibleName(QStringLiteral("Media similarity keeper rule"));
    // The rule is stored as its integer value. The handler below casts it back and refresh()
    // searches for it in the same form, so these three places have to change together.
    for (SimilarityKeepRule rule : allSimilarityKeepRules()) keepRule_->addItem(qText(std::string(rawValue(rule))), static_cast<int>(rule));
    // At least the designed width, wider where this desktop's font needs it
    // to show the longest rule whole.
    keepRule_->setMinimumWidth(215);
    keepRule_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Reacts to the user's choice only, so refresh() can show the store's current rule without
    // applying it again.
    connect(keepRule_, &QComboBox::activated, this, [this](int index) {
        vm_.applySimilarityKeepRule(static_cast<SimilarityKeepRule>(keepRule_->itemData(index).toInt()));
    });
    summary->addWidget(keepRule_);
    stageAllButton_ = smallButton(QStringLiteral("Stage All Redundant"), summaryBar_);
    setSymbol(stageAllButton_, QStringLiteral("basket"), Tint::text, 12);
    stageAllButton_->setAccessibleName(QStringLiteral("Stage all redundant similar media in Cleanup Basket"));
    stageAllButton_->setToolTip(plainToolTip(QStringLiteral(
        "Stage all non-keeper copies in the Cleanup Basket (keeps the selected keeper and skips Sacred Folders)")));
    connect(stageAllButton_, &QPushButton::clicked, this, [this] { vm_.stageAllRedundantSimilarMedia(); });
    summary->addWidget(stageAllButton_);
    resultsColumn->addWidget(summaryBar_);

    list_ = new QTreeView(results_);
    list_->setObjectName(QStringLiteral("similarMediaGroups"));
    list_->setHeaderHidden(true);
    // Lets the view measure one row and use its height for the others. This holds because the
    // delegate's sizeHint() gives cluster and member rows the same size; a taller kind of row
    // would need this turned off.
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setMouseTracking(true);
    // The delegate keeps a reference to the model, so the model is made first. Both have the list
    // as parent and are destroyed with it.
    model_ = new SimilarMediaClustersModel(store_, list_);
    delegate_ = new SimilarMediaClusterDelegate(*model_, list_);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    connect(delegate_, &SimilarMediaClusterDelegate::activated, this, &SimilarMediaBody::act);
    resultsColumn->addWidget(list_, 1);
    column->addWidget(results_, 1);
    // Takes the room while neither form shows (no clusters during a search).
    column->addStretch(0);

    // These calls come last because they use widget pointers that have no value until the code
    // above has assigned them.
    setReduceMotion(false);
    refresh();
}

// Exactly one of the two indicators is left visible inside the progress row, whichever value is
// given.
void SimilarMediaBody::setReduceMotion(bool reduceMotion) {
    spinner_->setVisible(!reduceMotion);
    hourglass_->setVisible(reduceMotion);
}

// Works in two stages. Actions on a whole cluster need only the group and return from the first
// switch; the others go on to the second, which needs a member. An index whose cluster is gone
// from the store does nothing.
void SimilarMediaBody::act(SimilarMediaClusterDelegate::Action action, const QModelIndex& index) {
    using Action = SimilarMediaClusterDelegate::Action;
    const MediaSimilarityCluster* listed = model_->cluster(index);
    if (!listed) return;
    // A copy: the operations may replace the store's list.
    const MediaSimilarityCluster cluster = *listed;
    switch (action) {
    case Action::compare: store_.setSelectedClusterForComparison(cluster); return;
    case Action::stageRedundant: vm_.stageRedundantSimilarMedia(cluster); return;
    case Action::trashRedundant: vm_.trashRedundantSimilarMedia(cluster); return;
    default: break;
    }
    // Null for a cluster row. The pointer leads into the store's list, not into the copy above, so
    // it must not be used after a call that may replace that list.
    const MediaSimilarityMember* member = model_->member(index);
    if (!member) return;
    const std::string path = member->fullPath;
    switch (action) {
    case Action::preview: QuickLookCoordinator::shared().togglePreview({path}); break;
    // The premise is worked out from the copied cluster and the member before staging begins, and
    // is handed over together with the node ID.
    case Action::stage: vm_.stageInBasket(member->nodeID, vm_.similarMediaPremise(cluster, *member)); break;
    case Action::reveal: vm_.revealInFileManager({path}); break;
    default: break;
    }
}

void SimilarMediaBody::refresh() {
    const bool scanning = store_.isScanning();
    cancelButton_->setVisible(scanning);
    // A search needs an arena to work on, and a second one cannot be started from here while the
    // first is running.
    scanButton_->setEnabled(vm_.arena() != nullptr && !scanning);
    const auto& progress = store_.progress();
    // Needs both a running search and a progress value: before the first value arrives, only the
    // Cancel button shows that a search is on.
    progressRow_->setVisible(scanning && progress.has_value());
    if (progress) {
        progressText_->setText(qText(progress->stage) + QStringLiteral(": ") + groupedCount(progress->processedCount) +
                               QStringLiteral(" / ") + groupedCount(progress->totalCandidates));
    }
    const auto& clusters = store_.clusters();
    const std::int64_t total = store_.totalReclaimableBytes();
    // There are three outcomes: with clusters the results show, even during a search; without
    // clusters and without a search the empty state shows; without clusters during a search
    // neither does.
    results_->setVisible(!clusters.empty());
    emptyState_->setVisible(clusters.empty() && !scanning);
    // After a finished search the placeholder says where it looked.
    const std::string& searched = store_.searchedFolder();
    // Only the searched folder decides the wording. The texts are set even while the empty state
    // is hidden, so they already fit when the last cluster goes away.
    if (searched.empty()) {
        emptyState_->setTexts(QStringLiteral("No Similar Media Scan Run Yet"),
                              QStringLiteral("Click Scan Similar Media to group visually similar photos and near-duplicate "
                                             "videos with side-by-side preview and recoverable Trash cleanup."));
    } else {
        emptyState_->setTexts(QStringLiteral("No Similar Media Found"),
                              QStringLiteral("Searched ") + quotedPath(searched) +
                                  QStringLiteral(" for visually similar photos and near-duplicate videos: no groups "
                                                 "remain."));
    }
    groupCount_->setText(
        countText(static_cast<qint64>(clusters.size()), QStringLiteral("visual group"), QStringLiteral("visual groups")));
    reclaimable_->setText(QStringLiteral("Reclaimable: ") + byteText(total));
    // A threshold that is not among the choices gives -1, which clears the picker's selection and
    // leaves the store's value alone.
    threshold_->setCurrentIndex(threshold_->findData(store_.similarityThreshold()));
    keepRule_->setCurrentIndex(keepRule_->findData(static_cast<int>(store_.keepRule())));
    // Uses the same total as the label: at 0 bytes there is nothing to stage, and the button is
    // off.
    stageAllButton_->setEnabled(total != 0);
}

} // namespace orvanta::ui

/*
 * Builds the cloud storage panel and keeps it in step with the view model. Signals mark the report
 * or the clusters as changed and queue one refresh(), which takes a snapshot of the report,
 * recomputes the filtered lists and updates banner, rail, detail header, toolbar and content page.
 * Large reports are copied in slices on the GUI thread and filtered on a worker, with generation
 * counters to drop outdated results. In the other direction, selection, eviction and reveal are
 * passed to the view model, while provider, search text, sort order and sub-tab are the panel's
 * own state.
 */
#include "FinderPanels/Window/CloudStorageCleanupPanel.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "CleanupViews/SheetParts.h"
#include "FinderPanels/Window/CapsuleBadge.h"
#include "Platform/ByteFormat.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/ElidedLabel.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

// The order is that of the entries added to unopenedPicker_ in buildHeader(): the picker's index
// reads this array, and refresh() searches it for the index to show. 0 belongs to the entry "All
// Hydrated".
constexpr std::array<double, 3> unopenedChoices{30, 90, 0};
// Chips are created in this order and later found by the enumeration's numeric value, in
// subTabChip() and refreshDetail(). The order here, those values and the counts array in
// refreshDetail() have to agree.
constexpr std::array<CloudDetailSubTab, 3> allSubTabs{CloudDetailSubTab::evictable, CloudDetailSubTab::protectedItems,
                                                      CloudDetailSubTab::duplicates};

QString providerSymbol(const CloudProviderSummary* summary) {
    // No summary means that all providers are shown together; that view shares its symbol with
    // iCloud Drive.
    if (!summary) return QStringLiteral("icloud.fill");
    switch (summary->provider) {
    case CloudProviderKind::iCloudDrive: return QStringLiteral("icloud.fill");
    case CloudProviderKind::dropbox: return QStringLiteral("shippingbox.fill");
    case CloudProviderKind::oneDrive: return QStringLiteral("cloud.fill");
    case CloudProviderKind::googleDrive: return QStringLiteral("externaldrive.connected.to.line.below.fill");
    case CloudProviderKind::box: return QStringLiteral("archivebox.fill");
    case CloudProviderKind::otherFileProvider: return QStringLiteral("icloud.and.arrow.down.fill");
    }
    return QStringLiteral("icloud.fill");
}

// The length is passed on because a string_view need not end in a zero byte.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The colour is read from the parent's palette once, when the label is made, so `parent` must not
// be null.
QLabel* secondaryLabel(const QString& value, const QFont& font, QWidget* parent) {
    return styledLabel(value, font, tintColor(Tint::secondary, parent->palette()), parent);
}

/// A centred spinner (or, with reduced motion, a still symbol) above a caption.
QWidget* busyState(const QString& symbol, const QString& caption, int spacing, QWidget*& spinner, QLabel*& still,
                   QWidget* parent) {
    // Both the spinner and the still symbol are created here and handed out through the reference
    // parameters; setReduceMotion() later shows one of the two. Equal stretches above and below
    // keep the group centred in height.
    auto* state = new QWidget(parent);
    auto* column = new QVBoxLayout(state);
    column->setSpacing(spacing);
    column->addStretch(1);
    spinner = new BusyIndicator(state);
    spinner->setFixedSize(24, 24);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    still = colouredSymbol(symbol, tintColor(Tint::secondary, parent->palette()), 22, state);
    column->addWidget(still, 0, Qt::AlignHCenter);
    QLabel* text = secondaryLabel(caption, styleFont(TextStyle::caption), state);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch(1);
    return state;
}

} // namespace

QString rawValue(CloudDetailSubTab tab) {
    switch (tab) {
    case CloudDetailSubTab::evictable: return QStringLiteral("Evictable");
    case CloudDetailSubTab::protectedItems: return QStringLiteral("Protected / Unsynced");
    case CloudDetailSubTab::duplicates: return QStringLiteral("Duplicates");
    }
    return {};
}

// MARK: Share bar and rail cards

CloudShareBar::CloudShareBar(std::int64_t localBytes, std::int64_t cloudOnlyBytes, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("shareBar"));
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Added as doubles, so two huge byte counts cannot overflow a 64-bit integer, and held at 1 or
    // more, so a root without any bytes gives a share of 0 instead of a division by zero. 3 GB
    // local and 1 GB in the cloud give 0.75.
    const double total = std::max(static_cast<double>(localBytes) + static_cast<double>(cloudOnlyBytes), 1.0);
    const double share = static_cast<double>(localBytes) / total;
    // The clamp keeps a negative count from producing a part that reaches outside the bar.
    localShare_ = std::isfinite(share) ? std::clamp(share, 0.0, 1.0) : 0.0;
}

void CloudShareBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    // With the capsule as clip both parts can be plain rectangles and still get round outer ends.
    // At a width of 200 and a share of 0.75 the local part covers 150 and the cloud part the
    // remaining 50.
    painter.setClipPath(capsule);
    const double local = std::max(area.width(), 1.0) * localShare_;
    painter.fillRect(QRectF(0, 0, local, area.height()), SystemColor::orange().resolved(palette()));
    painter.fillRect(QRectF(local, 0, area.width() - local, area.height()),
                     withOpacity(SystemColor::teal().resolved(palette()), 0.45));
}

CloudRailCard::CloudRailCard(const Figures& figures, const QString& ageLabel, QWidget* parent)
    : QFrame(parent), figures_(figures) {
    // The style sheet below selects by this name. QLabel is a QFrame too, so a rule for QFrame
    // alone would also draw the border around the labels inside the card.
    setObjectName(QStringLiteral("railCard"));
    // Accepting focus makes keyPressEvent() reachable, so a card can be chosen without a mouse.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    const QPalette& colors = palette();
    const QColor accent = tintColor(Tint::accent, colors);
    const QColor secondary = tintColor(Tint::secondary, colors);
    // The look is settled at construction, selection included. A change of figures or selection
    // therefore needs a new card, which refreshRail() builds.
    setStyleSheet(figures.isSelected
                      ? QStringLiteral("QFrame#railCard { background: %1; border: 1.5px solid %2; border-radius: 8px; }")
                            .arg(cssColor(withOpacity(accent, 0.12)), cssColor(accent))
                      : QStringLiteral("QFrame#railCard { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(cssColor(colors.color(QPalette::Base)), cssColor(withOpacity(secondary, 0.2))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(9, 9, 9, 9);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(colouredSymbol(figures.icon, figures.isSelected ? accent : SystemColor::blue().resolved(colors), 16, this), 0,
                   Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* title = new ElidedLabel(this);
    title->setFont(sizedFont(12, false, QFont::DemiBold));
    title->setText(figures.title);
    title->setObjectName(QStringLiteral("cardTitle"));
    titles->addWidget(title);
    QLabel* subtitle = secondaryLabel(figures.subtitle, sizedFont(10), this);
    subtitle->setObjectName(QStringLiteral("cardSubtitle"));
    titles->addWidget(subtitle);
    top->addLayout(titles, 1);
    if (figures.protectedCount >= 1) {
        QLabel* badge = capsuleBadge(groupedCount(figures.protectedCount) + QStringLiteral(" protected"),
                                     sizedFont(9.5, false, QFont::DemiBold), DuviAdaptiveColor::warning().resolved(colors),
                                     withOpacity(SystemColor::orange().resolved(colors), 0.16), 6, 2, this);
        badge->setObjectName(QStringLiteral("protectedBadge"));
        top->addWidget(badge, 0, Qt::AlignVCenter);
    }
    column->addLayout(top);

    bar_ = new CloudShareBar(figures.localBytes, figures.cloudOnlyBytes, this);
    column->addWidget(bar_);

    auto* figuresRow = new QHBoxLayout;
    const QFont figureFont = sizedFont(10, true, QFont::Medium);
    QLabel* ssd = styledLabel(QStringLiteral("SSD ") + byteText(figures.localBytes), figureFont,
                              DuviAdaptiveColor::warning().resolved(colors), this);
    ssd->setObjectName(QStringLiteral("ssdBytes"));
    figuresRow->addWidget(ssd);
    figuresRow->addStretch(1);
    QLabel* cloud = styledLabel(QStringLiteral("Cloud ") + byteText(figures.cloudOnlyBytes), figureFont,
                                DuviAdaptiveColor::teal().resolved(colors), this);
    cloud->setObjectName(QStringLiteral("cloudBytes"));
    figuresRow->addWidget(cloud);
    column->addLayout(figuresRow);

    // The line carries the age label because the count depends on that threshold. It has the
    // positive colour from one file upwards and the secondary colour at zero.
    QLabel* evictable = styledLabel(QStringLiteral("Evictable (") + ageLabel + QStringLiteral("): ") +
                                        groupedCount(figures.evictableCount) + QStringLiteral(" \u2022 ") +
                                        byteText(figures.evictableBytes),
                                    sizedFont(10, false, QFont::DemiBold),
                                    figures.evictableCount >= 1 ? DuviAdaptiveColor::positive().resolved(colors) : secondary,
                                    this);
    evictable->setObjectName(QStringLiteral("evictableLine"));
    column->addWidget(evictable);

    // To assistive technology the card is one control, so the figures spread over its labels are
    // repeated here as one text.
    setAccessibleName(figures.title + QStringLiteral(", ") + figures.subtitle);
    setAccessibleDescription(QStringLiteral("Local SSD ") + byteText(figures.localBytes) + QStringLiteral(", Cloud-only ") +
                             byteText(figures.cloudOnlyBytes) + QStringLiteral(", Evictable ") +
                             itemCountText(figures.evictableCount) + QStringLiteral(" totaling ") +
                             byteText(figures.evictableBytes) + QStringLiteral(", ") + groupedCount(figures.protectedCount) +
                             QStringLiteral(" protected"));
}

QStringList CloudRailCard::texts() const {
    // The title comes from the stored figures, the remaining texts from the child labels; labels
    // without text are passed over.
    QStringList result{figures_.title};
    for (const QLabel* label : findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) result << label->text();
    }
    return result;
}

void CloudRailCard::mouseReleaseEvent(QMouseEvent* event) {
    // Choosing happens on release inside the card, so a press can be taken back by moving off the
    // card before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        // The receiver may replace the whole rail while this runs. The card and the id it passes
        // survive that because refreshRail() hands the old cards to deleteLater().
        emit chosen(figures_.id);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

void CloudRailCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit chosen(figures_.id);
        return;
    }
    QFrame::keyPressEvent(event);
}

// MARK: Empty state

CloudEmptyState::CloudEmptyState(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(8);
    clear_ = smallButton(QStringLiteral("Clear Search"), this);
    connect(clear_, &QPushButton::clicked, this, &CloudEmptyState::clearSearchRequested);
    column_->addWidget(clear_, 0, Qt::AlignHCenter);
    column_->addStretch(1);
}

// The button is updated before the comparison, because clearSearch is not part of it. With the
// same texts as before the view is kept, so repeated refreshes do not rebuild it; otherwise a new
// one goes in at position 0, above the button and the closing stretch.
void CloudEmptyState::show(const QString& title, const QString& symbol, const QString& description, bool clearSearch) {
    clear_->setVisible(clearSearch);
    if (view_ && title == title_ && symbol == symbol_ && description == description_) return;
    title_ = title;
    symbol_ = symbol;
    description_ = description;
    delete view_;
    view_ = new ContentUnavailableView(title, symbol, description, this);
    column_->insertWidget(0, view_, 1);
}

// MARK: Panel

CloudStorageCleanupPanel::CloudStorageCleanupPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    // From here on lists_ is not null: the other methods read it without a check, and an empty
    // CloudLists stands for having nothing to show yet.
    lists_ = std::make_shared<CloudLists>();
    candidatesModel_ = new CloudItemsModel(CloudRowKind::candidate, this);
    protectedModel_ = new CloudItemsModel(CloudRowKind::protectedItem, this);
    clustersModel_ = new CloudItemsModel(CloudRowKind::duplicateCluster, this);
    candidateDelegate_ = new CloudRowDelegate(CloudRowKind::candidate, this);
    protectedDelegate_ = new CloudRowDelegate(CloudRowKind::protectedItem, this);
    clusterDelegate_ = new CloudRowDelegate(CloudRowKind::duplicateCluster, this);
    // The model reads the view model's own set through this pointer, so that set has to stay at
    // the same address while the panel lives. Changes go the other way, through the handler and
    // toggleSelection().
    candidatesModel_->setSelection(&vm_.selectedCloudItemPaths(),
                                   [this](const std::string& path, bool checked) { toggleSelection(path, checked); });
    // One pair of handlers serves the row buttons of the three lists; a single row is passed on as
    // a list of one.
    for (CloudRowDelegate* delegate : {candidateDelegate_, protectedDelegate_, clusterDelegate_}) {
        connect(delegate, &CloudRowDelegate::evictRequested, this,
                [this](const CloudHydratedFileItem& item) { evict({item}); });
        connect(delegate, &CloudRowDelegate::revealRequested, this, [this](const std::string& path) { reveal({path}); });
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);
    column->addWidget(buildHeader());
    bannerHolder_ = new QVBoxLayout;
    bannerHolder_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(bannerHolder_);

    // Holds one page for each state of the area below the header; refresh() picks it from the
    // report and the scan state.
    states_ = new QStackedWidget(this);
    scanning_ = busyState(QStringLiteral("icloud.and.arrow.down"),
                          QStringLiteral("Inspecting iCloud Drive & CloudStorage metadata without downloading remote files..."),
                          10, scanSpinner_, scanStill_, states_);
    scanning_->setObjectName(QStringLiteral("cloudScanning"));
    states_->addWidget(scanning_);

    split_ = new QSplitter(Qt::Horizontal, states_);
    split_->setChildrenCollapsible(false);
    rail_ = new QScrollArea(split_);
    rail_->setObjectName(QStringLiteral("providerRail"));
    rail_->setWidgetResizable(true);
    rail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rail_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    rail_->setMinimumWidth(255);
    rail_->setMaximumWidth(330);
    rail_->setFrameShape(QFrame::NoFrame);
    {
        const QPalette& colors = palette();
        rail_->setStyleSheet(QStringLiteral("QScrollArea#providerRail { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                 .arg(cssColor(withOpacity(colors.color(QPalette::Base), 0.5)),
                                      cssColor(withOpacity(tintColor(Tint::secondary, colors), 0.18))));
    }
    split_->addWidget(rail_);
    split_->addWidget(buildDetailPane());
    // Extra width goes to the detail pane, while the rail stays between its limits of 255 and 330.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({280, 800});
    states_->addWidget(split_);

    noFolders_ = new ContentUnavailableView(
        QStringLiteral("No Cloud Sync Folders Found"), QStringLiteral("icloud.and.arrow.down"),
        QStringLiteral("No ~/Library/Mobile Documents or ~/Library/CloudStorage provider directories were detected on this Mac."),
        states_);
    states_->addWidget(noFolders_);
    ready_ = new ContentUnavailableView(
        QStringLiteral("Cloud Storage Scanner Ready"), QStringLiteral("icloud.and.arrow.down"),
        QStringLiteral("Click Scan Cloud Storage to inspect locally cached files across iCloud Drive, Dropbox, OneDrive, "
                       "Google Drive, and Box without triggering cloud downloads."),
        states_);
    states_->addWidget(ready_);
    column->addWidget(states_, 1);

    // Has to come after both busy pages exist, the second of which is made in buildDetailPane(),
    // as it switches the spinner and the still symbol of each.
    setReduceMotion(false);
    // The slot sets a flag and queues the work, so a burst of signals in one turn of the event
    // loop costs one refresh. The flags tell refresh() which of the costly steps are needed.
    connect(&vm_, &WorkspaceViewModel::cloudScanReportChanged, this, [this] {
        reportDirty_ = true;
        scheduleRefresh();
    });
    connect(&vm_, &WorkspaceViewModel::cloudDuplicateClustersChanged, this, [this] {
        clustersDirty_ = true;
        scheduleRefresh();
    });
    // The check boxes are repainted at once, the totals in the toolbar follow with the queued
    // refresh.
    connect(&vm_, &WorkspaceViewModel::selectedCloudItemPathsChanged, this, [this] {
        candidatesModel_->selectionChanged();
        scheduleRefresh();
    });
    connect(&vm_, &WorkspaceViewModel::changed, this, &CloudStorageCleanupPanel::scheduleRefresh);
    // Called directly, so texts, button states and the page are settled before the panel is first
    // shown.
    refresh();
}

CloudStorageCleanupPanel::~CloudStorageCleanupPanel() = default;

// Runs once; refresh() later changes the texts and states of the scan button and the picker it
// leaves in members. The header is a child of the panel and owns the widgets made here.
QWidget* CloudStorageCleanupPanel::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(styledLabel(QStringLiteral("Cloud Storage Local Cache Cleanup"), styleFont(TextStyle::headline),
                                    std::nullopt, header));
    titleRow->addWidget(new InfoPopoverButton(
        QStringLiteral("Non-Hydrating Cloud Cache Inspection & Safe Eviction"),
        QStringLiteral("Scans ~/Library/Mobile Documents and ~/Library/CloudStorage/* using metadata-only lstat(2) and "
                       "URLResourceValues without opening files or descending into unmaterialized SF_DATALESS folders. "
                       "Pending/errored uploads, Sacred Folders, and Pinned ('Keep Downloaded') files are skipped "
                       "automatically. Evicting removes only the local cached SSD copy while preserving your cloud file."),
        std::nullopt, std::nullopt, header));
    titleRow->addStretch(1);
    titles->addLayout(titleRow);
    QLabel* caption = secondaryLabel(QStringLiteral("Inspect each cloud account separately, evict safe local copies to free "
                                                    "SSD space, or check unsynced & duplicate files."),
                                     styleFont(TextStyle::caption), header);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    row->addLayout(titles, 1);

    auto* picker = new QHBoxLayout;
    picker->setSpacing(6);
    picker->addWidget(secondaryLabel(QStringLiteral("Unopened:"), styleFont(TextStyle::caption), header));
    unopenedPicker_ = new QComboBox(header);
    unopenedPicker_->setAccessibleName(QStringLiteral("Unopened Filter"));
    unopenedPicker_->addItems({QStringLiteral("30d+ Unopened"), QStringLiteral("90d+ Unopened"), QStringLiteral("All Hydrated")});
    unopenedPicker_->setFixedWidth(135);
    unopenedPicker_->setFont(sizedFont(11));
    // Only the user's choice rescans, not the model's value arriving.
    connect(unopenedPicker_, &QComboBox::activated, this, [this](int choice) {
        // The index is checked before it reads the array. Choosing the threshold that is already
        // set starts no new scan.
        if (choice < 0 || choice >= static_cast<int>(unopenedChoices.size())) return;
        const double days = unopenedChoices[static_cast<std::size_t>(choice)];
        if (days == vm_.cloudMinUnopenedDays()) return;
        vm_.setCloudMinUnopenedDays(days);
        vm_.runCloudStorageScan();
    });
    picker->addWidget(unopenedPicker_);
    row->addLayout(picker);

    scanButton_ = smallButton(QStringLiteral("Scan Cloud Storage"), header);
    scanButton_->setObjectName(QStringLiteral("scanCloudStorage"));
    setSymbol(scanButton_, QStringLiteral("arrow.clockwise"), Tint::text, 13);
    fillWithAccent(scanButton_);
    scanButton_->setToolTip(plainToolTip(
        QStringLiteral("Scan iCloud Drive and ~/Library/CloudStorage using metadata-only lstat(2) without hydrating cloud stubs.")));
    connect(scanButton_, &QPushButton::clicked, this, [this] { vm_.runCloudStorageScan(); });
    row->addWidget(scanButton_, 0, Qt::AlignVCenter);
    return header;
}

// Fills the member pointers that the refresh methods use, so it has to run before the first
// refresh(). The splitter, the three models and the three delegates must exist already, as the
// list views are built on them.
QWidget* CloudStorageCleanupPanel::buildDetailPane() {
    auto* pane = new QWidget(split_);
    pane->setObjectName(QStringLiteral("detailPane"));
    pane->setMinimumWidth(520);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(8, 0, 0, 0);
    column->setSpacing(10);
    const QPalette& colors = palette();

    // Detail header.
    auto* header = new QFrame(pane);
    header->setObjectName(QStringLiteral("detailHeader"));
    header->setStyleSheet(QStringLiteral("QFrame#detailHeader { background: %1; border-radius: 8px; }")
                              .arg(cssColor(withOpacity(tintColor(Tint::secondary, colors), 0.07))));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(10, 10, 10, 10);
    headerColumn->setSpacing(6);
    auto* headerRow = new QHBoxLayout;
    headerRow->setSpacing(10);
    detailSymbol_ = new QLabel(header);
    detailSymbol_->setFixedSize(20, 20);
    headerRow->addWidget(detailSymbol_, 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    detailTitle_ = styledLabel({}, sizedFont(14, false, QFont::Bold), std::nullopt, header);
    detailTitle_->setObjectName(QStringLiteral("detailTitle"));
    names->addWidget(detailTitle_);
    detailSubtitle_ = new ElidedLabel(header);
    detailSubtitle_->setObjectName(QStringLiteral("detailSubtitle"));
    detailSubtitle_->setElideMode(Qt::ElideMiddle);
    detailSubtitle_->setFont(sizedFont(10.5, true));
    names->addWidget(detailSubtitle_);
    headerRow->addLayout(names, 1);
    revealRoot_ = smallButton(QStringLiteral("Reveal Root"), header);
    setSymbol(revealRoot_, QStringLiteral("folder"), Tint::text, 13);
    connect(revealRoot_, &QPushButton::clicked, this, [this] {
        // With all providers shown there is no single root to reveal; refreshDetail() hides the
        // button in that case.
        if (lists_->selectedSummary) reveal({lists_->selectedSummary->rootPath});
    });
    headerRow->addWidget(revealRoot_, 0, Qt::AlignVCenter);
    evictAll_ = smallButton(QStringLiteral("Evict All Safe (0)"), header);
    evictAll_->setObjectName(QStringLiteral("evictAllSafe"));
    setSymbol(evictAll_, QStringLiteral("icloud.and.arrow.up"), Tint::text, 13);
    fillWithAccent(evictAll_);
    connect(evictAll_, &QPushButton::clicked, this, [this] {
        // Takes the files at the time of the click from the same list that the button's count
        // comes from. The items are copied out of the report, since the lists may be replaced
        // while the eviction runs.
        std::vector<CloudHydratedFileItem> items;
        for (std::size_t i : lists_->scopedSafeCandidates) items.push_back(lists_->index->report->candidates[i]);
        evict(std::move(items));
    });
    headerRow->addWidget(evictAll_, 0, Qt::AlignVCenter);
    headerColumn->addLayout(headerRow);
    detailGuidance_ = secondaryLabel({}, styleFont(TextStyle::caption), header);
    detailGuidance_->setObjectName(QStringLiteral("detailGuidance"));
    detailGuidance_->setWordWrap(true);
    headerColumn->addWidget(detailGuidance_);
    column->addWidget(header);

    // Category strip.
    categories_ = new QScrollArea(pane);
    categories_->setObjectName(QStringLiteral("categoryStrip"));
    categories_->setFrameShape(QFrame::NoFrame);
    categories_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    categories_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    categories_->setWidgetResizable(true);
    categories_->viewport()->setAutoFillBackground(false);
    column->addWidget(categories_);

    // Controls bar.
    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    auto* chipsRow = new QHBoxLayout;
    chipsRow->setSpacing(4);
    const QColor accent = tintColor(Tint::accent, colors);
    const QColor secondary = tintColor(Tint::secondary, colors);
    // chips_ is filled in the order of allSubTabs, which is what makes a tab's value its index.
    for (CloudDetailSubTab tab : allSubTabs) {
        auto* chip = new QPushButton(rawValue(tab), pane);
        chip->setObjectName(QStringLiteral("subTabChip"));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFont(sizedFont(11, false, QFont::Medium));
        // The look of the current chip depends on the dynamic property `current`, which
        // refreshDetail() sets; no chip has it until the first refresh.
        chip->setStyleSheet(
            QStringLiteral("QPushButton#subTabChip { color: %1; background: %2; border: 1px solid %3; border-radius: 11px; "
                           "padding: 4px 9px; }"
                           "QPushButton#subTabChip[current=\"true\"] { background: %4; border: 1.5px solid %5; }")
                .arg(cssColor(colors.color(QPalette::WindowText)), cssColor(withOpacity(secondary, 0.08)),
                     cssColor(withOpacity(secondary, 0.2)), cssColor(withOpacity(accent, 0.16)), cssColor(accent)));
        connect(chip, &QPushButton::clicked, this, [this, tab] { setDetailSubTab(tab); });
        chipsRow->addWidget(chip);
        chips_.push_back(chip);
    }
    controls->addLayout(chipsRow);
    controls->addStretch(1);
    filter_ = new QLineEdit(pane);
    filter_->setPlaceholderText(QStringLiteral("Filter by filename or path..."));
    filter_->setMaximumWidth(220);
    filter_->setClearButtonEnabled(true);
    filter_->setFont(sizedFont(11));
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& value) {
        // Typed text and setSearchQuery() both arrive here, so this is the one place that stores
        // the search text. Clusters are filtered apart from the other lists, hence the separate
        // call.
        query_.searchQuery = value;
        recomputeLists();
        refreshClusters();
        refresh();
    });
    controls->addWidget(filter_);
    sortPicker_ = new QComboBox(pane);
    sortPicker_->setAccessibleName(QStringLiteral("Sort"));
    // An index in the picker is an index in allCloudItemSortOrders, as the entries are added in
    // that order. setSortOrder() and refreshDetail() also use the order's numeric value as the
    // index, so the two have to agree.
    for (CloudItemSortOrder order : allCloudItemSortOrders) sortPicker_->addItem(rawValue(order));
    sortPicker_->setFixedWidth(145);
    sortPicker_->setFont(sizedFont(11));
    // activated reports choices by the user, so setting the index from code does not come back
    // here.
    connect(sortPicker_, &QComboBox::activated, this,
            [this](int choice) { setSortOrder(allCloudItemSortOrders[std::clamp(choice, 0, 2)]); });
    controls->addWidget(sortPicker_);
    column->addLayout(controls);

    // The sub-tabs' contents.
    content_ = new QStackedWidget(pane);
    // Toolbar and list share one page, so the selection buttons disappear together with the list
    // when no candidate is left.
    evictablePage_ = new QWidget(content_);
    auto* evictableColumn = new QVBoxLayout(evictablePage_);
    evictableColumn->setContentsMargins(0, 0, 0, 0);
    evictableColumn->setSpacing(8);
    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(8);
    selectAll_ = smallButton(QStringLiteral("Select All (0)"), evictablePage_);
    connect(selectAll_, &QPushButton::clicked, this, [this] {
        // Adds the listed rows to what is selected already; files ticked under another provider or
        // another search stay selected.
        TextSet selection = vm_.selectedCloudItemPaths();
        const auto& candidates = lists_->index ? lists_->index->report->candidates : std::vector<CloudHydratedFileItem>{};
        for (std::size_t i : lists_->filteredCandidates) selection.insert(candidates[i].fullPath);
        vm_.setSelectedCloudItemPaths(std::move(selection));
    });
    toolbar->addWidget(selectAll_);
    clear_ = smallButton(QStringLiteral("Clear"), evictablePage_);
    connect(clear_, &QPushButton::clicked, this, [this] {
        // What follows reads the query stored with the lists, not query_: while a worker is still
        // filtering, query_ may be ahead of the rows the user sees.
        if (!lists_->index) return;
        // Only listed rows are deselected: a selected path leaves when it is
        // a candidate of the shown roots that matches the filter.
        const QString needle = normalisedQuery(lists_->query.searchQuery);
        TextSet selection = vm_.selectedCloudItemPaths();
        for (auto it = selection.begin(); it != selection.end();) {
            // The map gives the candidate's position, which leads to the item and, in
            // candidateKeys, to its search keys. A path that is not in this report does not count
            // as listed and stays selected.
            const auto found = lists_->index->candidateByPath.find(*it);
            const bool listed = found != lists_->index->candidateByPath.end() &&
                                inProviderScope(lists_->index->report->candidates[found->second], lists_->query.selectedRootID) &&
                                matchesQuery(lists_->index->candidateKeys[found->second], needle);
            // erase() returns the element after the erased one, so the loop does not advance an
            // iterator that is no longer valid.
            it = listed ? selection.erase(it) : std::next(it);
        }
        vm_.setSelectedCloudItemPaths(std::move(selection));
    });
    toolbar->addWidget(clear_);
    QFont summaryFont = styleFont(TextStyle::caption);
    summaryFont.setBold(true);
    selectionSummary_ = styledLabel({}, summaryFont, DuviAdaptiveColor::positive().resolved(colors), evictablePage_);
    selectionSummary_->setObjectName(QStringLiteral("selectionSummary"));
    toolbar->addWidget(selectionSummary_);
    toolbar->addStretch(1);
    evictionProgress_ = new BusyIndicator(evictablePage_);
    toolbar->addWidget(evictionProgress_, 0, Qt::AlignVCenter);
    evictSelected_ = smallButton(QStringLiteral("Select Files to Evict"), evictablePage_);
    evictSelected_->setObjectName(QStringLiteral("evictSelected"));
    setSymbol(evictSelected_, QStringLiteral("icloud.and.arrow.up"), Tint::text, 13);
    connect(evictSelected_, &QPushButton::clicked, this, [this] { evict(selectedItems()); });
    toolbar->addWidget(evictSelected_);
    evictableColumn->addLayout(toolbar);
    candidatesView_ = makeCloudListView(candidatesModel_, candidateDelegate_, evictablePage_);
    candidatesView_->setObjectName(QStringLiteral("candidatesList"));
    evictableColumn->addWidget(candidatesView_, 1);
    content_->addWidget(evictablePage_);

    evictableEmpty_ = new CloudEmptyState(content_);
    protectedView_ = makeCloudListView(protectedModel_, protectedDelegate_, content_);
    protectedView_->setObjectName(QStringLiteral("protectedList"));
    protectedEmpty_ = new CloudEmptyState(content_);
    duplicatesView_ = makeCloudListView(clustersModel_, clusterDelegate_, content_);
    duplicatesView_->setObjectName(QStringLiteral("duplicatesList"));
    duplicatesEmpty_ = new CloudEmptyState(content_);
    for (CloudEmptyState* empty : {evictableEmpty_, protectedEmpty_, duplicatesEmpty_}) {
        // Emptying the field sets off its textChanged handler, which recomputes the lists without
        // a search text.
        connect(empty, &CloudEmptyState::clearSearchRequested, this, [this] { setSearchQuery({}); });
    }
    duplicatesChecking_ = busyState(QStringLiteral("doc.on.doc.fill"),
                                    QStringLiteral("Checking locally hydrated cloud files (>= 1 MB) for SHA-256 duplicates "
                                                   "without hydrating cloud stubs..."),
                                    8, duplicatesSpinner_, duplicatesStill_, content_);
    duplicatesChecking_->setObjectName(QStringLiteral("duplicatesChecking"));
    // The order of the pages has no meaning, as refreshContent() selects them by pointer.
    for (QWidget* page : {static_cast<QWidget*>(evictableEmpty_), static_cast<QWidget*>(protectedView_),
                          static_cast<QWidget*>(protectedEmpty_), duplicatesChecking_, static_cast<QWidget*>(duplicatesView_),
                          static_cast<QWidget*>(duplicatesEmpty_)}) {
        content_->addWidget(page);
    }
    column->addWidget(content_, 1);
    return pane;
}

void CloudStorageCleanupPanel::setReduceMotion(bool reduceMotion) {
    // Each busy page holds both variants, and the paired calls keep exactly one of them switched
    // on.
    reduceMotion_ = reduceMotion;
    scanSpinner_->setVisible(!reduceMotion);
    scanStill_->setVisible(reduceMotion);
    duplicatesSpinner_->setVisible(!reduceMotion);
    duplicatesStill_->setVisible(reduceMotion);
}

void CloudStorageCleanupPanel::setSelectedRootID(const std::optional<std::string>& rootID) {
    // An empty optional stands for all providers. Choosing the root that is already chosen does no
    // work.
    if (rootID == query_.selectedRootID) return;
    query_.selectedRootID = rootID;
    // For a small report the new lists are in place by the time refresh() runs. For a large one
    // refresh() shows the new card selection beside the old rows, and applyLists() queues another
    // refresh once the worker is done.
    recomputeLists();
    refreshClusters();
    refresh();
}

void CloudStorageCleanupPanel::setDetailSubTab(CloudDetailSubTab tab) {
    // The rows of the three sub-tabs are kept up to date whichever is shown, so switching needs no
    // new filtering.
    subTab_ = tab;
    refresh();
}

QString CloudStorageCleanupPanel::searchQuery() const { return query_.searchQuery; }

void CloudStorageCleanupPanel::setSearchQuery(const QString& query) {
    // The field's change recomputes the lists.
    if (filter_->text() != query) filter_->setText(query);
}

void CloudStorageCleanupPanel::setSortOrder(CloudItemSortOrder order) {
    // Done before the comparison, so the picker shows the order even when this is called from code
    // with the value already set.
    sortPicker_->setCurrentIndex(static_cast<int>(order));
    if (order == query_.sortOrder) return;
    query_.sortOrder = order;
    // The duplicate rows are not filtered again here; the picker is hidden on their tab.
    recomputeLists();
    refresh();
}

bool CloudStorageCleanupPanel::listsCurrent() const {
    // True when the rows on screen answer the latest report and query: no report is waiting, no
    // copy is under way and the newest request has been applied. After two quick key presses on a
    // large report listGeneration_ may be 7 and appliedGeneration_ 5; this then stays false until
    // result 7 is in.
    return !reportDirty_ && !copying_ && appliedGeneration_ == listGeneration_;
}

std::vector<CloudHydratedFileItem> CloudStorageCleanupPanel::selectedItems() const {
    // Reduces the selected paths to files found in the shown report and under the shown provider.
    // Other paths are skipped but stay in the selection. The search text is not considered, so a
    // ticked file that the filter hides still counts.
    std::vector<CloudHydratedFileItem> items;
    if (!lists_->index) return items;
    const CloudReportIndex& index = *lists_->index;
    std::vector<std::size_t> rows;
    for (const std::string& path : vm_.selectedCloudItemPaths()) {
        const auto found = index.candidateByPath.find(path);
        if (found == index.candidateByPath.end()) continue;
        if (inProviderScope(index.report->candidates[found->second], lists_->query.selectedRootID)) rows.push_back(found->second);
    }
    // The set yields the paths in its own order; sorting the positions puts the items into the
    // report's order.
    std::sort(rows.begin(), rows.end());
    for (std::size_t row : rows) items.push_back(index.report->candidates[row]);
    return items;
}

std::vector<CloudRailCard*> CloudStorageCleanupPanel::railCards() const {
    std::vector<CloudRailCard*> cards;
    // Before the first rail is built there is no content and the result is empty. The direct
    // children come in the order of their creation, the combined card first and then one card per
    // provider.
    if (QWidget* content = rail_->widget()) {
        for (CloudRailCard* card : content->findChildren<CloudRailCard*>(Qt::FindDirectChildrenOnly)) cards.push_back(card);
    }
    return cards;
}

// Relies on chips_ being filled in the order of the enumeration; at() throws for a value beyond
// its end.
QPushButton* CloudStorageCleanupPanel::subTabChip(CloudDetailSubTab tab) const { return chips_.at(static_cast<std::size_t>(tab)); }

QWidget* CloudStorageCleanupPanel::currentState() const { return states_->currentWidget(); }

QWidget* CloudStorageCleanupPanel::currentContent() const { return content_->currentWidget(); }

CloudRowDelegate* CloudStorageCleanupPanel::rowDelegate(CloudRowKind kind) const {
    switch (kind) {
    case CloudRowKind::candidate: return candidateDelegate_;
    case CloudRowKind::protectedItem: return protectedDelegate_;
    case CloudRowKind::duplicateCluster: return clusterDelegate_;
    }
    return nullptr;
}

void CloudStorageCleanupPanel::toggleSelection(const std::string& path, bool checked) {
    // Works on a copy and hands the whole set back, so the view model learns of the change and can
    // announce it. That announcement, not this method, repaints the check boxes.
    TextSet selection = vm_.selectedCloudItemPaths();
    if (checked) {
        selection.insert(path);
    } else {
        selection.erase(path);
    }
    vm_.setSelectedCloudItemPaths(std::move(selection));
}

void CloudStorageCleanupPanel::evict(std::vector<CloudHydratedFileItem> items) {
    // The common gate for row buttons, the selected files and the evict-all button. A request
    // during a running eviction is dropped, even if the click came before the refresh that
    // disables the buttons.
    if (items.empty() || vm_.isEvictingCloudStorage()) return;
    vm_.evictSelectedCloudItems(items);
}

void CloudStorageCleanupPanel::reveal(const std::vector<std::string>& paths) { vm_.revealInFileManager(paths); }

void CloudStorageCleanupPanel::scheduleRefresh() {
    // Further requests are absorbed while one is waiting. refresh() clears the flag as its first
    // step, so a change that arrives while it runs queues another one.
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &CloudStorageCleanupPanel::refresh, Qt::QueuedConnection);
}

void CloudStorageCleanupPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen without anything to show starts the first scan.
    if (!vm_.cloudScanReport() && !vm_.isScanningCloudStorage()) {
        // The direct refresh() lets the page follow the scan state without waiting for a signal.
        // As long as there is no report, showing the panel again starts another scan unless one is
        // running.
        vm_.runCloudStorageScan();
        refresh();
    }
}

void CloudStorageCleanupPanel::reportChanged() {
    // Takes a snapshot of the view model's report. The panel needs its own because a worker reads
    // it while the view model may change or drop the original. The new copy number and the reset
    // of copying_ stop a sliced copy that is still in progress.
    reportDirty_ = false;
    ++copyGeneration_;
    copying_.reset();
    const auto& report = vm_.cloudScanReport();
    if (!report) {
        // Goes through recomputeLists() like any other report, which replaces the rows with empty
        // lists.
        useReport(nullptr);
        return;
    }
    // Everything but the candidates is small. The list of every downloaded
    // file is not shown, so it is not copied.
    auto copy = std::make_shared<CloudStorageScanReport>();
    copy->providers = report->providers;
    copy->protectedItems = report->protectedItems;
    copy->totalLocalHydratedBytes = report->totalLocalHydratedBytes;
    copy->totalCloudOnlyBytes = report->totalCloudOnlyBytes;
    copy->totalCloudOnlyFileCount = report->totalCloudOnlyFileCount;
    copy->skippedUnsyncedCount = report->skippedUnsyncedCount;
    copy->skippedSacredOrPinnedCount = report->skippedSacredOrPinnedCount;
    // Up to this size the copy is made in one go, and the lists are ready when this method
    // returns.
    if (report->candidates.size() <= workerThreshold) {
        copy->candidates = report->candidates;
        useReport(std::move(copy));
        return;
    }
    // Copying a hundred thousand candidates at once would hold the GUI
    // thread for a noticeable time: one slice per turn, the old lists stay
    // on screen meanwhile.
    copy->candidates.reserve(report->candidates.size());
    // The space reserved above keeps later slices from moving items that are already copied. While
    // copying_ is set, report_ and lists_ still belong to the previous report and listsCurrent()
    // answers false.
    copying_ = std::move(copy);
    const std::uint64_t generation = copyGeneration_;
    QMetaObject::invokeMethod(this, [this, generation] { copySliceOfReport(generation); }, Qt::QueuedConnection);
}

void CloudStorageCleanupPanel::copySliceOfReport(std::uint64_t copy) {
    // A newer report (or none) replaced the one being copied.
    if (copy != copyGeneration_ || !copying_ || reportDirty_ || !vm_.cloudScanReport()) return;
    // The source is fetched anew on each turn; when it changes, reportDirty_ is set and the check
    // above ends the copy. The target's size is the position reached: with a slice of 1,000, a
    // report of 2,500 candidates takes three turns, ending at 1,000, 2,000 and 2,500.
    const std::vector<CloudHydratedFileItem>& source = vm_.cloudScanReport()->candidates;
    std::vector<CloudHydratedFileItem>& target = copying_->candidates;
    const std::size_t end = std::min(source.size(), target.size() + copySlice);
    target.insert(target.end(), source.begin() + static_cast<std::ptrdiff_t>(target.size()),
                  source.begin() + static_cast<std::ptrdiff_t>(end));
    if (target.size() < source.size()) {
        // Queuing the next slice instead of looping gives clicks and repaints their turn in
        // between.
        QMetaObject::invokeMethod(this, [this, copy] { copySliceOfReport(copy); }, Qt::QueuedConnection);
        return;
    }
    // The move empties copying_, which marks the copy as finished, and the pointer to const makes
    // the snapshot read-only before a worker sees it.
    std::shared_ptr<const CloudStorageScanReport> done = std::move(copying_);
    useReport(std::move(done));
    // A report of this size is filtered on a worker, whose result comes later. This refresh
    // already updates the rail, which reads the snapshot and not the lists.
    scheduleRefresh();
}

void CloudStorageCleanupPanel::useReport(std::shared_ptr<const CloudStorageScanReport> report) {
    // The index belongs to the previous report, and its positions would name the wrong candidates
    // in this one. It has to be dropped before the lists are computed.
    report_ = std::move(report);
    index_.reset();
    recomputeLists();
}

void CloudStorageCleanupPanel::recomputeLists() {
    // Each request gets a new number, which makes results still under way for earlier requests
    // outdated, whichever branch this one takes.
    const std::uint64_t generation = ++listGeneration_;
    if (!report_) {
        auto lists = std::make_shared<CloudLists>();
        // The empty lists carry the query too, because code such as selectedItems() reads the
        // provider from lists_ and not from query_.
        lists->query = query_;
        applyLists(std::move(lists), generation);
        return;
    }
    if (report_->candidates.size() <= workerThreshold) {
        // The index depends on the report alone, so typing, sorting or changing the provider can
        // reuse it.
        if (!index_) index_ = indexCloudReport(report_);
        applyLists(std::make_shared<CloudLists>(computeCloudLists(index_, query_)), generation);
        return;
    }
    // A large report: indexing, filtering and sorting happen on a worker; the
    // lists on screen stay until the result arrives, and only the newest applies.
    QPointer<CloudStorageCleanupPanel> guard(this);
    // The worker gets its own shared pointers and a copy of the query and reads no member of the
    // panel, which may change or be destroyed meanwhile.
    QThreadPool::globalInstance()->start([guard, report = report_, index = index_, query = query_, generation] {
        std::shared_ptr<const CloudReportIndex> built = index ? index : indexCloudReport(report);
        auto lists = std::make_shared<const CloudLists>(computeCloudLists(built, query));
        // The result is posted to the application object because the panel may be gone by then.
        // The guard is tested on the GUI thread, where the panel is also destroyed, so it cannot
        // vanish between the test and the call.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [guard, lists, generation] {
            if (guard) guard->applyLists(lists, generation);
        }, Qt::QueuedConnection);
    });
}

void CloudStorageCleanupPanel::applyLists(std::shared_ptr<const CloudLists> lists, std::uint64_t generation) {
    // Workers can finish in another order than they were started. Once request 5 has been made,
    // result 4 is dropped, whether it arrives before or after result 5.
    if (generation != listGeneration_) return;
    appliedGeneration_ = generation;
    // Keeps an index that the worker had to build, so the next query on the same report can skip
    // that step. The comparison makes sure that it belongs to the current snapshot.
    if (lists->index && lists->index->report == report_) index_ = lists->index;
    lists_ = std::move(lists);
    candidatesModel_->setCandidates(lists_);
    protectedModel_->setProtected(lists_);
    // Queued and not called directly, since this may itself run inside refresh() by way of
    // reportChanged().
    scheduleRefresh();
}

void CloudStorageCleanupPanel::refreshClusters() {
    clustersDirty_ = false;
    // Contents are compared and copied when they differ, so unchanged clusters keep their address,
    // on which the test below depends.
    if (!clusters_ || *clusters_ != vm_.cloudDuplicateClusters()) {
        clusters_ = std::make_shared<const std::vector<CloudDuplicateCluster>>(vm_.cloudDuplicateClusters());
    }
    std::vector<std::size_t> rows = filterDuplicateClusters(*clusters_, query_);
    const auto* current = clustersModel_->rowCount() > 0 ? clustersModel_->cluster(0) : nullptr;
    // Asks by address whether the model's first row lies in the current vector. If so, and the
    // rows are the same too, the model is left alone and the view is spared a reset. An empty
    // model has no row to compare and is set again.
    const bool sameSource = current && current >= clusters_->data() && current < clusters_->data() + clusters_->size();
    if (sameSource && rows == clusterRows_) return;
    // The panel keeps its own copy of the rows for the chip's count and for the choice of page in
    // refreshContent().
    clusterRows_ = rows;
    clustersModel_->setClusters(clusters_, std::move(rows));
}

void CloudStorageCleanupPanel::refresh() {
    refreshPending_ = false;
    // Both steps come first, as what follows reads the snapshot, the lists and the cluster rows
    // that they replace. While a large report is still being copied or filtered, the rest works
    // with the previous lists.
    if (reportDirty_) reportChanged();
    if (clustersDirty_) refreshClusters();

    const bool scanning = vm_.isScanningCloudStorage();
    const bool evicting = vm_.isEvictingCloudStorage();
    scanButton_->setText(scanning ? QStringLiteral("Scanning...") : QStringLiteral("Scan Cloud Storage"));
    scanButton_->setEnabled(!scanning && !evicting);
    const auto choice = std::find(unopenedChoices.begin(), unopenedChoices.end(), vm_.cloudMinUnopenedDays());
    // An index of -1 leaves the picker without an entry when the threshold is none of the three
    // choices. The search compares doubles exactly, which works for values taken from the same
    // array.
    unopenedPicker_->setCurrentIndex(choice == unopenedChoices.end() ? -1 : static_cast<int>(choice - unopenedChoices.begin()));

    refreshBanner();
    const auto& report = vm_.cloudScanReport();
    // The scanning page needs the absence of any report, so during a repeated scan the old results
    // stay visible. This test reads the view model's report, not the snapshot, so the page can
    // appear before the copy of a large report is complete.
    if (report && !report->providers.empty()) {
        states_->setCurrentWidget(split_);
    } else if (report) {
        states_->setCurrentWidget(noFolders_);
    } else {
        states_->setCurrentWidget(scanning ? scanning_ : ready_);
    }
    refreshRail();
    refreshDetail();
    refreshToolbar();
    refreshContent();
}

void CloudStorageCleanupPanel::refreshBanner() {
    const std::vector<CloudEvictionFailure>& failures = vm_.lastCloudEvictionFailures();
    // An unchanged list of failures keeps the banner, its scroll of rows and its buttons as they
    // are. Without a banner the comparison is passed over, and the empty check below ends the
    // method.
    if (banner_ && failures == shownFailures_) return;
    // Deleting at once also works after a click on Dismiss: the view model's signals just queue a
    // refresh, so the button's own handler has returned by the time its banner goes.
    delete banner_;
    banner_ = nullptr;
    shownFailures_ = failures;
    if (failures.empty()) return;

    const QPalette& colors = palette();
    const QColor orange = SystemColor::orange().resolved(colors);
    const QColor warning = DuviAdaptiveColor::warning().resolved(colors);
    auto* banner = new QFrame(this);
    banner->setObjectName(QStringLiteral("guidanceBanner"));
    banner->setStyleSheet(QStringLiteral("QFrame#guidanceBanner { background: %1; border: 1px solid %2; border-radius: 8px; }")
                              .arg(cssColor(withOpacity(orange, 0.10)), cssColor(withOpacity(orange, 0.30))));
    auto* column = new QVBoxLayout(banner);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->addWidget(colouredSymbol(QStringLiteral("info.circle.fill"), warning, 13, banner), 0, Qt::AlignVCenter);
    QFont headerFont = styleFont(TextStyle::caption);
    headerFont.setBold(true);
    QLabel* headline = styledLabel(QStringLiteral("Finder Action Required for ") +
                                       countText(static_cast<qint64>(failures.size()), QStringLiteral("Cloud Provider Item"),
                                                 QStringLiteral("Cloud Provider Items")),
                                   headerFont, warning, banner);
    headline->setObjectName(QStringLiteral("bannerHeadline"));
    header->addWidget(headline);
    header->addStretch(1);
    if (failures.size() >= 2) {
        QPushButton* revealAll = smallButton(QStringLiteral("Reveal All in Finder"), banner);
        revealAll->setFont(sizedFont(10));
        // The handler holds its own copy of the failures and reveals all of them, including those
        // beyond the rows shown below.
        connect(revealAll, &QPushButton::clicked, this, [this, failures] {
            std::vector<std::string> paths;
            for (const CloudEvictionFailure& failure : failures) paths.push_back(failure.path);
            reveal(paths);
        });
        header->addWidget(revealAll);
    }
    QPushButton* dismiss = smallButton(QStringLiteral("Dismiss"), banner);
    dismiss->setFont(sizedFont(10));
    connect(dismiss, &QPushButton::clicked, this, [this] { vm_.setLastCloudEvictionFailures({}); });
    header->addWidget(dismiss);
    column->addLayout(header);

    // At most four rows are built, which limits the banner's height, while the headline counts all
    // failures: 7 failures give a headline of 7 above 4 rows.
    for (std::size_t i = 0; i < failures.size() && i < 4; ++i) {
        const CloudEvictionFailure& failure = failures[i];
        auto* row = new QWidget(banner);
        row->setObjectName(QStringLiteral("failureRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(capsuleBadge(text(duvi::rawValue(failure.provider)), sizedFont(9.5, false, QFont::Bold), warning,
                                     withOpacity(orange, 0.18), 6, 1, row),
                        0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        // Shows the part after the last slash, c.txt for /a/b/c.txt; a path without a slash is
        // shown whole.
        const auto slash = failure.path.find_last_of('/');
        const std::string name = slash == std::string::npos ? failure.path : failure.path.substr(slash + 1);
        texts->addWidget(styledLabel(displayName(name), sizedFont(11.5, false, QFont::DemiBold), std::nullopt, row));
        QLabel* guidance = secondaryLabel(qText(failure.guidance), sizedFont(10.5), row);
        guidance->setWordWrap(true);
        texts->addWidget(guidance);
        line->addLayout(texts, 1);
        QPushButton* revealOne = smallButton(QStringLiteral("Reveal in Finder"), row);
        connect(revealOne, &QPushButton::clicked, this, [this, path = failure.path] { reveal({path}); });
        line->addWidget(revealOne, 0, Qt::AlignVCenter);
        column->addWidget(row);
    }
    bannerHolder_->addWidget(banner);
    banner_ = banner;
}

void CloudStorageCleanupPanel::refreshRail() {
    // Without a snapshot, or with one that has no providers, there are no cards to build and the
    // rail stays as it is. That includes the time in which a first large report is still being
    // copied.
    if (!report_ || report_->providers.empty()) return;
    const QString age = ageThresholdLabel(vm_.cloudMinUnopenedDays());
    // The key combines the snapshot's address, the chosen root and the age label. While it is the
    // same the cards are kept, so refreshes caused by other parts do not disturb the rail's scroll
    // position or its keyboard focus.
    const QString key = QString::number(reinterpret_cast<quintptr>(report_.get())) + QLatin1Char('|') +
                        (query_.selectedRootID ? qText(*query_.selectedRootID) : QStringLiteral("<all>")) + QLatin1Char('|') +
                        age;
    if (key == railKey_) return;
    railKey_ = key;

    // Built without a parent; setWidget() at the end makes the scroll area its owner.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    const auto choose = [this](const std::optional<std::string>& id) { setSelectedRootID(id); };

    CloudRailCard::Figures all;
    all.icon = QStringLiteral("icloud.fill");
    all.title = QStringLiteral("All Providers");
    all.subtitle = countText(static_cast<qint64>(report_->providers.size()), QStringLiteral("sync root"),
                             QStringLiteral("sync roots"));
    all.localBytes = report_->totalLocalHydratedBytes;
    all.cloudOnlyBytes = report_->totalCloudOnlyBytes;
    // The evictable sum of the combined card is added up from the candidates, whereas the provider
    // cards below take theirs from the summaries.
    for (const CloudHydratedFileItem& item : report_->candidates) all.evictableBytes += item.localAllocatedBytes;
    all.evictableCount = static_cast<std::int64_t>(report_->candidates.size());
    // The report counts the two grounds for protection apart and the card shows their sum: 3
    // unsynced and 2 sacred or pinned files give 5.
    all.protectedCount = report_->skippedUnsyncedCount + report_->skippedSacredOrPinnedCount;
    all.isSelected = !query_.selectedRootID;
    auto* allCard = new CloudRailCard(all, age, content);
    connect(allCard, &CloudRailCard::chosen, this, choose);
    column->addWidget(allCard);
    auto* line = new QWidget(content);
    auto* lineColumn = new QVBoxLayout(line);
    lineColumn->setContentsMargins(0, 2, 0, 2);
    lineColumn->addWidget(divider(line));
    column->addWidget(line);
    for (const CloudProviderSummary& summary : report_->providers) {
        CloudRailCard::Figures figures;
        figures.id = summary.id;
        figures.icon = providerSymbol(&summary);
        figures.title = displayName(summary.displayName);
        figures.subtitle = text(duvi::rawValue(summary.provider));
        figures.localBytes = summary.localHydratedBytes;
        figures.cloudOnlyBytes = summary.cloudOnlyBytes;
        figures.evictableBytes = summary.evictableCandidateBytes;
        figures.evictableCount = summary.evictableCandidateCount;
        figures.protectedCount = summary.totalProtectedCount;
        figures.isSelected = query_.selectedRootID && *query_.selectedRootID == summary.id;
        auto* card = new CloudRailCard(figures, age, content);
        connect(card, &CloudRailCard::chosen, this, choose);
        column->addWidget(card);
    }
    column->addStretch(1);
    // The old cards go with the replaced widget (later: a card's click may be what rebuilds the rail).
    if (QWidget* old = rail_->takeWidget()) old->deleteLater();
    rail_->setWidget(content);
}

void CloudStorageCleanupPanel::refreshDetail() {
    // The provider is read from the lists and not from query_, so title, evictable count and rows
    // belong together while a worker is still filtering. The rail, in contrast, follows query_ at
    // once.
    const CloudLists& lists = *lists_;
    const CloudProviderSummary* summary = lists.selectedSummary;
    const QPalette& colors = palette();
    detailSymbol_->setPixmap(symbolPixmap(providerSymbol(summary), SystemColor::blue().resolved(colors), 20, devicePixelRatioF()));
    // A pixmap does not tell which symbol it shows, so the name is kept beside it as a property.
    detailSymbol_->setProperty("symbolName", providerSymbol(summary));
    const std::size_t roots = report_ ? report_->providers.size() : 0;
    detailTitle_->setText(summary ? displayName(summary->displayName)
                                  : QStringLiteral("All Cloud Providers (") +
                                        countText(static_cast<qint64>(roots), QStringLiteral("Root"), QStringLiteral("Roots")) +
                                        QStringLiteral(")"));
    detailSubtitle_->setText(summary ? displayName(summary->rootPath)
                                     : QStringLiteral("Combined view across ~/Library/Mobile Documents and ~/Library/CloudStorage"));
    {
        QPalette subtitleColors = detailSubtitle_->palette();
        subtitleColors.setColor(QPalette::WindowText, tintColor(Tint::secondary, colors));
        detailSubtitle_->setPalette(subtitleColors);
    }
    detailGuidance_->setText(summary ? text(manualEvictionGuidance(summary->provider))
                                     : QStringLiteral("Select an individual provider root on the left to inspect "
                                                      "account-specific files, Finder online-only steps, and protected "
                                                      "uploads."));
    revealRoot_->setVisible(summary != nullptr);
    const std::size_t safe = lists.scopedSafeCandidates.size();
    evictAll_->setText(safe == 0 ? QStringLiteral("Evict All Safe (0)")
                                 : QStringLiteral("Evict All Safe (") + itemCountText(qint64(safe)) + QStringLiteral(", ") +
                                       byteText(lists.scopedSafeBytes) + QStringLiteral(")"));
    // Disabled during an eviction, in line with the gate in evict().
    evictAll_->setEnabled(safe > 0 && !vm_.isEvictingCloudStorage());

    // Category chips, rebuilt only when the breakdown changed.
    if (!categoriesShown_ || lists.categoryBreakdown != shownCategories_) {
        // The flag covers the first pass, in which an empty breakdown would equal the still empty
        // shownCategories_.
        categoriesShown_ = true;
        shownCategories_ = lists.categoryBreakdown;
        auto* strip = new QWidget;
        strip->setAutoFillBackground(false);
        auto* row = new QHBoxLayout(strip);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        const QColor secondary = tintColor(Tint::secondary, colors);
        for (const CloudFileCategorySummary& category : shownCategories_) {
            auto* chip = new QFrame(strip);
            chip->setObjectName(QStringLiteral("categoryChip"));
            chip->setStyleSheet(QStringLiteral("QFrame#categoryChip { background: %1; border-radius: 10px; }")
                                    .arg(cssColor(withOpacity(secondary, 0.09))));
            auto* chipRow = new QHBoxLayout(chip);
            chipRow->setContentsMargins(8, 4, 8, 4);
            chipRow->setSpacing(6);
            chipRow->addWidget(styledLabel(text(duvi::rawValue(category.category)), sizedFont(10.5, false, QFont::DemiBold),
                                           std::nullopt, chip));
            chipRow->addWidget(secondaryLabel(groupedCount(category.fileCount) + QStringLiteral(" \u2022 ") +
                                                  byteText(category.localBytes),
                                              sizedFont(10.5, true), chip));
            row->addWidget(chip);
        }
        row->addStretch(1);
        if (QWidget* old = categories_->takeWidget()) old->deleteLater();
        categories_->setWidget(strip);
        // Both scroll bars are off, so the area is given the height that the new strip asks for.
        categories_->setFixedHeight(strip->sizeHint().height());
    }
    categories_->setVisible(!shownCategories_.empty());

    // In the order of the enumeration's values, because the loop reads it by the tab's number. The
    // duplicates are counted from clusterRows_, which refreshClusters() filters apart from the
    // lists.
    const std::array<std::size_t, 3> counts{lists.filteredCandidates.size(), lists.filteredProtectedItems.size(),
                                            clusterRows_.size()};
    for (CloudDetailSubTab tab : allSubTabs) {
        QPushButton* chip = chips_[static_cast<std::size_t>(tab)];
        const std::size_t count = counts[static_cast<std::size_t>(tab)];
        chip->setText(rawValue(tab) + QStringLiteral(" (") + groupedCount(count) + QStringLiteral(")"));
        const bool current = tab == subTab_;
        // A property that was not set yet reads as false, so without the null test a chip that is
        // not current would be passed over on the first pass. Later passes skip chips whose state
        // is unchanged.
        if (chip->property("current").toBool() != current || chip->property("current").isNull()) {
            // The weight changes the text's width: the chip is sized again with its font.
            chip->setProperty("current", current);
            chip->setFont(sizedFont(11, false, current ? QFont::DemiBold : QFont::Medium));
            // Style sheet rules that depend on a property are not applied again when the property
            // changes; unpolish and polish make the style look at them anew.
            chip->style()->unpolish(chip);
            chip->style()->polish(chip);
        }
        chip->setAccessibleName(rawValue(tab) + QStringLiteral(", ") + itemCountText(static_cast<qint64>(count)));
    }
    sortPicker_->setVisible(subTab_ != CloudDetailSubTab::duplicates);
    sortPicker_->setCurrentIndex(static_cast<int>(query_.sortOrder));
}

void CloudStorageCleanupPanel::refreshToolbar() {
    const bool evicting = vm_.isEvictingCloudStorage();
    // The count, the size and the click on the evict button all use selectedItems(), so the
    // toolbar announces the same files that a click would evict.
    const std::vector<CloudHydratedFileItem> selected = selectedItems();
    std::int64_t bytes = 0;
    for (const CloudHydratedFileItem& item : selected) bytes += item.localAllocatedBytes;
    const std::size_t n = selected.size();
    // This count is that of the filtered rows. The numbers below are those of the selection within
    // the provider, ticked rows hidden by the search included, so they can be larger.
    selectAll_->setText(QStringLiteral("Select All (") + groupedCount(lists_->filteredCandidates.size()) +
                        QStringLiteral(")"));
    clear_->setEnabled(n > 0);
    selectionSummary_->setVisible(n > 0);
    selectionSummary_->setText(groupedCount(n) + QStringLiteral(" selected \u2022 ") + byteText(bytes) +
                               QStringLiteral(" reclaimable on local SSD"));
    evictionProgress_->setVisible(evicting);
    if (n == 0) {
        evictSelected_->setText(QStringLiteral("Select Files to Evict"));
    } else if (n == 1) {
        evictSelected_->setText(QStringLiteral("Evict Local Copy"));
    } else {
        evictSelected_->setText(QStringLiteral("Bulk Evict Selected (") + groupedCount(n) + QStringLiteral(") \u2014 ") +
                                byteText(bytes));
    }
    evictSelected_->setEnabled(n > 0 && !evicting);
    // The row buttons are paint and not widgets, so a changed state reaches the screen through a
    // repaint of the viewports. Delegates whose state already matches cause none.
    for (CloudRowDelegate* delegate : {candidateDelegate_, protectedDelegate_, clusterDelegate_}) {
        if (delegate->evicting() == evicting) continue;
        delegate->setEvicting(evicting);
        for (QListView* view : {candidatesView_, protectedView_, duplicatesView_}) view->viewport()->update();
    }
}

void CloudStorageCleanupPanel::refreshContent() {
    // Trimming makes a search of blanks count as no search here, so the messages speak of the
    // filter and offer no button to clear it.
    const QString trimmed = query_.searchQuery.trimmed();
    const bool hasQuery = !trimmed.isEmpty();
    const QString age = ageThresholdLabel(vm_.cloudMinUnopenedDays());
    switch (subTab_) {
    case CloudDetailSubTab::evictable:
        // Rows win over messages: the empty state is filled in when no row is left. Its
        // description names the age threshold with or without a search; title, symbol and the
        // clear button depend on the search.
        if (!lists_->filteredCandidates.empty()) {
            content_->setCurrentWidget(evictablePage_);
            return;
        }
        evictableEmpty_->show(hasQuery ? QStringLiteral("No Matching Evictable Files")
                                       : QStringLiteral("No Evictable Cloud Files Match Filter"),
                              hasQuery ? QStringLiteral("magnifyingglass") : QStringLiteral("icloud.and.arrow.down"),
                              QStringLiteral("No locally downloaded synced files matched the ") + age +
                                  QStringLiteral(" unopened filter (unsynced uploads, Sacred Folders, and pinned items stay "
                                                 "protected)."),
                              hasQuery);
        content_->setCurrentWidget(evictableEmpty_);
        return;
    case CloudDetailSubTab::protectedItems:
        if (!lists_->filteredProtectedItems.empty()) {
            content_->setCurrentWidget(protectedView_);
            return;
        }
        // The search text is quoted as typed, blanks included, while the choice between the two
        // wordings uses the trimmed text.
        protectedEmpty_->show(hasQuery ? QStringLiteral("No Matching Protected Items")
                                       : QStringLiteral("No Protected or Unsynced Items"),
                              hasQuery ? QStringLiteral("magnifyingglass") : QStringLiteral("checkmark.shield.fill"),
                              hasQuery ? QStringLiteral("No protected or unsynced items matched '") + query_.searchQuery +
                                             QStringLiteral("'.")
                                       : QStringLiteral("All scanned files under this provider are synced and unpinned."),
                              hasQuery);
        content_->setCurrentWidget(protectedEmpty_);
        return;
    case CloudDetailSubTab::duplicates:
        // A running check takes precedence over rows that are already there, as its result may
        // replace them.
        if (vm_.isScanningCloudDuplicates()) {
            content_->setCurrentWidget(duplicatesChecking_);
            return;
        }
        if (!clusterRows_.empty()) {
            content_->setCurrentWidget(duplicatesView_);
            return;
        }
        // Explains an empty result that is not caused by a search; with a search text the general
        // message below is used. A count of 1 leads to "was" in the sentence, 3 to "were".
        if (const std::int64_t unknown = lists_->scopeUploadUnknownCount; !hasQuery && unknown > 0) {
            // Without a confirmed upload no copy may be evicted: those files
            // were not compared, and the empty state says how many.
            const QString leftOut = countText(unknown, QStringLiteral("downloaded file"), QStringLiteral("downloaded files")) +
                                    QStringLiteral(" (>= 1 MB) whose upload state is unknown ") +
                                    (unknown == 1 ? QStringLiteral("was") : QStringLiteral("were")) +
                                    QStringLiteral(" left out of the check (the cloud client's upload state cannot be "
                                                   "read on this system)");
            // If some files had a confirmed upload, the message can report that no duplicate was
            // found among them. If none had, it reports the unknown state instead of a result.
            if (lists_->scopeHasConfirmedUpload) {
                duplicatesEmpty_->show(QStringLiteral("No Hydrated Cloud Duplicates Found"), QStringLiteral("doc.on.doc.fill"),
                                       QStringLiteral("No duplicate was found among the downloaded files known to be "
                                                      "uploaded under this provider root. ") +
                                           leftOut + QLatin1Char('.'),
                                       false);
            } else {
                duplicatesEmpty_->show(QStringLiteral("Upload State Unknown"), QStringLiteral("icloud.fill"),
                                       leftOut + QStringLiteral(", so no copy is offered as a duplicate to remove."), false);
            }
            content_->setCurrentWidget(duplicatesEmpty_);
            return;
        }
        // Reached with a search text, or when no file's upload state is unknown. show() keeps its
        // view when the wording is the same as before.
        duplicatesEmpty_->show(hasQuery ? QStringLiteral("No Matching Cloud Duplicates")
                                        : QStringLiteral("No Hydrated Cloud Duplicates Found"),
                               hasQuery ? QStringLiteral("magnifyingglass") : QStringLiteral("doc.on.doc.fill"),
                               hasQuery ? QStringLiteral("No hydrated duplicate files matched '") + query_.searchQuery +
                                              QStringLiteral("'.")
                                        : QStringLiteral("No duplicate locally downloaded files (>= 1 MB) were found under "
                                                         "this provider root."),
                               hasQuery);
        content_->setCurrentWidget(duplicatesEmpty_);
        return;
    }
}

} // namespace orvanta::ui

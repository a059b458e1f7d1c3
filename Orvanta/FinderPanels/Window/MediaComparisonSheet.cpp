#include "FinderPanels/Window/MediaComparisonSheet.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <limits>

#include "CleanupViews/SheetParts.h"
#include "Explorer/QuickLookCoordinator.h"
#include "FinderPanels/MediaSimilarityStore.h"
#include "FinderPanels/Window/AsyncMediaThumbnailView.h"
#include "FinderPanels/Window/CapsuleBadge.h"
#include "FinderPanels/Window/SimilarMediaClusterList.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/TintedBox.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

constexpr int thumbnailHeight = 220;
constexpr int pickerMaximumWidth = 360;

QString percentText(double value) { return SimilarMediaClustersModel::percent(value) + QStringLiteral("%"); }

/// A symbol before a text, as one row; the text's label is returned through `text`.
QWidget* labelled(const QString& symbol, Tint tint, int symbolSize, const QString& value, const QFont& font,
                  const std::optional<QColor>& color, QWidget* parent, QLabel** text = nullptr) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* icon = new QLabel(row);
    setSymbol(icon, symbol, tint, symbolSize);
    layout->addWidget(icon);
    QLabel* label = styledLabel(value, font, color, row);
    layout->addWidget(label);
    if (text != nullptr) *text = label;
    return row;
}

QString modifiedText(std::chrono::system_clock::time_point time) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return QStringLiteral("Modified: ") +
           QLocale().toString(QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds)), QLocale::ShortFormat);
}

} // namespace

QString formatDuration(double seconds) {
    const double rounded = std::isfinite(seconds) ? std::round(seconds) : 0;
    // A damaged video can claim a duration beyond any integer: it saturates
    // rather than being converted out of range.
    constexpr double beyond = 9'223'372'036'854'775'807.0;
    const long long total = rounded <= 0 ? 0 : rounded >= beyond ? std::numeric_limits<long long>::max()
                                                                  : static_cast<long long>(rounded);
    return QString::asprintf("%lld:%02lld", total / 60, total % 60);
}

// MARK: Card

MediaComparisonCard::MediaComparisonCard(WorkspaceViewModel& vm, const MediaSimilarityMember& member, bool isKeeper,
                                         bool reduceMotion, QWidget* parent)
    : QFrame(parent), vm_(vm), member_(member), isKeeper_(isKeeper) {
    setObjectName(isKeeper ? QStringLiteral("keeperCard") : QStringLiteral("candidateCard"));
    const QPalette colors = palette();
    const QColor secondary = tintColor(Tint::secondary, colors);
    setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 10px; }")
                      .arg(objectName(), cssColor(colors.color(QPalette::Window)), cssColor(withOpacity(secondary, 0.22))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    // Title row: the role, the Sacred Folder mark and the match percentage.
    auto* titleRow = new QHBoxLayout;
    const Tint roleTint = isKeeper ? Tint::positive : Tint::warning;
    QFont caption = styleFont(TextStyle::caption);
    caption.setBold(true);
    titleRow->addWidget(labelled(isKeeper ? QStringLiteral("checkmark.seal.fill") : QStringLiteral("doc.on.doc"), roleTint,
                                 13, isKeeper ? QStringLiteral("Keeper (Preserved)") : QStringLiteral("Candidate Copy"),
                                 caption, tintColor(roleTint, colors), this, &title_));
    titleRow->addStretch(1);
    QFont caption2 = styleFont(TextStyle::caption2);
    caption2.setBold(true);
    QWidget* sacred = labelled(QStringLiteral("lock.shield.fill"), Tint::warning, 11, QStringLiteral("Sacred"), caption2,
                               tintColor(Tint::warning, colors), this, &sacred_);
    sacred->setAccessibleName(QStringLiteral("Protected inside Sacred Folder"));
    sacred->setToolTip(plainToolTip(
        QStringLiteral("Inside a locked Sacred Folder \u2014 never staged or trashed automatically.")));
    titleRow->addWidget(sacred);
    const QColor badgeColor = tintColor(isKeeper ? Tint::positive : Tint::info, colors);
    percent_ = capsuleBadge(QString(), sizedFont(11.5, true, QFont::Bold), badgeColor, withOpacity(badgeColor, 0.14), 6, 2,
                            this);
    titleRow->addWidget(percent_);
    column->addLayout(titleRow);

    // The thumbnail on its framed well.
    auto* well = new QFrame(this);
    well->setObjectName(QStringLiteral("thumbnailWell"));
    const QColor edge = isKeeper ? withOpacity(tintColor(Tint::positive, colors), 0.45) : withOpacity(secondary, 0.25);
    well->setStyleSheet(QStringLiteral("QFrame#thumbnailWell { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(cssColor(colors.color(QPalette::Base)), cssColor(edge)));
    well->setFixedHeight(thumbnailHeight);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(4, 4, 4, 4);
    thumbnail_ = new AsyncMediaThumbnailView(member.fullPath, member.mediaCategory, reduceMotion, well);
    wellLayout->addWidget(thumbnail_);
    column->addWidget(well);

    // Details.
    auto* details = new QVBoxLayout;
    details->setSpacing(4);
    name_ = new ElidedLabel(this);
    name_->setObjectName(QStringLiteral("fileName"));
    name_->setFont(sizedFont(13, false, QFont::DemiBold));
    details->addWidget(name_);
    path_ = new ElidedLabel(this);
    path_->setObjectName(QStringLiteral("fullPath"));
    path_->setFont(sizedFont(10.5, true));
    path_->setMaximumLineCount(2);
    path_->setForegroundRole(QPalette::PlaceholderText);
    details->addWidget(path_);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(12);
    const QFont figureFont = sizedFont(11, true);
    figures->addWidget(labelled(QStringLiteral("aspectratio"), Tint::secondary, 12, QString(), figureFont, secondary, this,
                                &resolution_));
    figures->addWidget(labelled(QStringLiteral("internaldrive"), Tint::secondary, 12, QString(), figureFont, secondary,
                                this, &size_));
    durationItem_ = labelled(QStringLiteral("clock"), Tint::secondary, 12, QString(), figureFont, secondary, this, &duration_);
    figures->addWidget(durationItem_);
    figures->addStretch(1);
    details->addLayout(figures);
    modified_ = styledLabel(QString(), styleFont(TextStyle::caption2), secondary, this);
    details->addWidget(modified_);
    column->addLayout(details);

    // Buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    quickLook_ = smallButton(QStringLiteral("Quick Look"), this);
    setSymbol(quickLook_, QStringLiteral("eye"), Tint::text, 13);
    reveal_ = smallButton(QStringLiteral("Reveal in Finder"), this);
    setSymbol(reveal_, QStringLiteral("folder"), Tint::text, 13);
    buttons->addWidget(quickLook_);
    buttons->addWidget(reveal_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    connect(quickLook_, &QPushButton::clicked, this,
            [this] { QuickLookCoordinator::shared().togglePreview({member_.fullPath}); });
    connect(reveal_, &QPushButton::clicked, this, [this] { vm_.revealInFileManager({member_.fullPath}); });

    setMember(member);
}

void MediaComparisonCard::setMember(const MediaSimilarityMember& member) {
    const bool sameFile = member.fullPath == member_.fullPath && member.mediaCategory == member_.mediaCategory;
    member_ = member;
    if (!sameFile) thumbnail_->setPath(member.fullPath, member.mediaCategory);
    sacred_->parentWidget()->setVisible(member.isProtectedSacred);
    percent_->setText(percentText(member.similarityToKeeper));
    const QString fileName = displayName(member.fileName);
    name_->setText(fileName);
    path_->setText(displayName(member.fullPath));
    resolution_->setText(qText(member.resolutionLabel()));
    size_->setText(byteText(member.physicalSize));
    const bool timed = member.mediaCategory == MediaSimilarityCategory::video && member.durationSeconds > 0;
    durationItem_->setVisible(timed);
    duration_->setText(timed ? formatDuration(member.durationSeconds) : QString());
    modified_->setText(modifiedText(member.modTime));
    quickLook_->setAccessibleName(QStringLiteral("Quick Look ") + fileName);
    quickLook_->setToolTip(plainToolTip(QStringLiteral("Preview ") + fileName + QStringLiteral(" with Quick Look")));
    const QString reveal = QStringLiteral("Reveal ") + fileName + QStringLiteral(" in Finder");
    reveal_->setAccessibleName(reveal);
    reveal_->setToolTip(plainToolTip(reveal));
}

// MARK: Sheet

MediaComparisonSheet::MediaComparisonSheet(WorkspaceViewModel& vm, QWidget* parent)
    : QWidget(parent), vm_(vm), store_(vm.similarityStore()),
      cluster_(store_.selectedClusterForComparison().value_or(MediaSimilarityCluster())) {
    setObjectName(QStringLiteral("MediaComparisonSheet"));
    setMinimumSize(minimumSheetWidth, minimumSheetHeight);
    const QPalette colors = palette();
    const QColor secondary = tintColor(Tint::secondary, colors);

    const std::optional<MediaSimilarityMember> keeper = cluster_.keeper();
    for (const MediaSimilarityMember& member : cluster_.members) {
        if (!keeper || member.nodeID != keeper->nodeID) nonKeeperMembers_.push_back(member);
    }
    for (const MediaSimilarityMember& member : cluster_.members) {
        if (member.nodeID != cluster_.keeperNodeID) {
            selectedCandidateID_ = member.nodeID;
            break;
        }
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    setSymbol(icon,
              cluster_.mediaCategory == MediaSimilarityCategory::video ? QStringLiteral("film.stack")
                                                                       : QStringLiteral("photo.on.rectangle.angled"),
              Tint::info, 22);
    header->addWidget(icon);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    const QFont titleFont = sizedFont(15, false, QFont::Bold);
    titles->addWidget(styledLabel(QStringLiteral("Side-by-Side Media Comparison"), titleFont, std::nullopt, this));
    const QString kind = QString::fromUtf8(displayLabel(cluster_.matchKind).data(),
                                           static_cast<qsizetype>(displayLabel(cluster_.matchKind).size()));
    subtitle_ = styledLabel(kind + QStringLiteral(" \u2022 ") + SimilarMediaClustersModel::percent(cluster_.similarityScore) +
                                QStringLiteral("% similarity \u2022 ") +
                                countText(static_cast<qint64>(cluster_.members.size()), QStringLiteral("file"),
                                          QStringLiteral("files")),
                            styleFont(TextStyle::caption), secondary, this);
    subtitle_->setObjectName(QStringLiteral("comparisonSubtitle"));
    titles->addWidget(subtitle_);
    header->addLayout(titles);
    header->addStretch(1);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setAutoDefault(false);
    close_->setAccessibleName(QStringLiteral("Close side-by-side comparison"));
    close_->setToolTip(plainToolTip(QStringLiteral("Close side-by-side comparison")));
    header->addWidget(close_);
    column->addLayout(header);
    connect(close_, &QPushButton::clicked, this, &MediaComparisonSheet::dismiss);

    // The scrolled middle: the candidate picker, the cards and the note.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* middle = new QWidget(scroll);
    auto* stack = new QVBoxLayout(middle);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    if (nonKeeperMembers_.size() >= 2) {
        auto* pickerRow = new QHBoxLayout;
        pickerRow->setSpacing(8);
        QFont pickerCaption = styleFont(TextStyle::caption);
        pickerCaption.setBold(true);
        pickerRow->addWidget(styledLabel(QStringLiteral("Compare Candidate:"), pickerCaption, secondary, middle));
        picker_ = new QComboBox(middle);
        picker_->setObjectName(QStringLiteral("candidatePicker"));
        picker_->setAccessibleName(QStringLiteral("Select candidate file to compare with keeper"));
        picker_->setMaximumWidth(pickerMaximumWidth);
        picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        for (const MediaSimilarityMember& member : nonKeeperMembers_) {
            picker_->addItem(displayName(member.fileName) + QStringLiteral(" (") + percentText(member.similarityToKeeper) +
                                 QStringLiteral(")"),
                             QVariant::fromValue(static_cast<quint32>(member.nodeID)));
        }
        pickerRow->addWidget(picker_);
        pickerRow->addStretch(1);
        stack->addLayout(pickerRow);
        connect(picker_, &QComboBox::activated, this, [this](int index) {
            selectCandidate(static_cast<NodeID>(picker_->itemData(index).toUInt()));
        });
    }
    auto* cards = new QHBoxLayout;
    cards->setSpacing(14);
    if (keeper) {
        keeperCard_ = new MediaComparisonCard(vm_, *keeper, true, reduceMotion_, middle);
        cards->addWidget(keeperCard_, 1, Qt::AlignTop);
    }
    if (const MediaSimilarityMember* candidate = activeCandidate()) {
        candidateCard_ = new MediaComparisonCard(vm_, *candidate, false, reduceMotion_, middle);
        cards->addWidget(candidateCard_, 1, Qt::AlignTop);
        if (picker_) picker_->setCurrentIndex(picker_->findData(QVariant::fromValue(static_cast<quint32>(candidate->nodeID))));
    }
    stack->addLayout(cards);
    auto* note = new TintedBox(Tint::positive, 0.08, middle);
    auto* noteRow = new QHBoxLayout(note);
    noteRow->setContentsMargins(10, 6, 10, 6);
    noteRow->setSpacing(8);
    auto* shield = new QLabel(note);
    setSymbol(shield, QStringLiteral("checkmark.shield.fill"), Tint::positive, 13);
    noteRow->addWidget(shield, 0, Qt::AlignTop);
    QLabel* noteText = styledLabel(
        QStringLiteral("Near-duplicate media is cleaned via Cleanup Basket or recoverable macOS Trash (APFS clonefile is "
                       "disabled to protect distinct image/video data)."),
        styleFont(TextStyle::caption), secondary, note);
    noteText->setWordWrap(true);
    noteRow->addWidget(noteText, 1);
    stack->addWidget(note);
    stack->addStretch(1);
    scroll->setWidget(middle);
    column->addWidget(scroll, 1);

    column->addWidget(divider(this));

    // Footer: what the buttons reclaim, or why they cannot.
    const std::size_t redundant = cluster_.redundantMembers().size();
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    reclaimable_ = styledLabel(QStringLiteral("Reclaimable from ") +
                                   countText(static_cast<qint64>(redundant), QStringLiteral("redundant copy"),
                                             QStringLiteral("redundant copies")) +
                                   QStringLiteral(": ") + byteText(cluster_.potentialReclaimableBytes),
                               sizedFont(12, true, QFont::DemiBold), tintColor(Tint::positive, colors), this);
    reclaimable_->setObjectName(QStringLiteral("reclaimableText"));
    reclaimable_->setVisible(redundant != 0);
    footer->addWidget(reclaimable_);
    QLabel* lockedText = nullptr;
    locked_ = labelled(QStringLiteral("lock.shield.fill"), Tint::warning, 13,
                       QStringLiteral("All non-keeper copies are locked in Sacred Folders."), styleFont(TextStyle::caption),
                       tintColor(Tint::warning, colors), this, &lockedText);
    locked_->setObjectName(QStringLiteral("lockedNote"));
    locked_->setVisible(redundant == 0);
    footer->addWidget(locked_);
    footer->addStretch(1);
    const QString count =
        countText(static_cast<qint64>(redundant), QStringLiteral("redundant media file"), QStringLiteral("redundant media files"));
    stage_ = new QPushButton(QStringLiteral("Stage Redundant in Basket"), this);
    stage_->setAutoDefault(false);
    setSymbol(stage_, QStringLiteral("basket"), Tint::text);
    stage_->setAccessibleName(QStringLiteral("Stage ") + count + QStringLiteral(" in Cleanup Basket"));
    stage_->setToolTip(plainToolTip(QStringLiteral("Stage non-keeper copies in the Cleanup Basket for review before trashing")));
    stage_->setEnabled(redundant != 0);
    trash_ = new QPushButton(QStringLiteral("Move Redundant to Trash"), this);
    trash_->setAutoDefault(false);
    setSymbol(trash_, QStringLiteral("trash"), Tint::text);
    fillWithAccent(trash_);
    trash_->setAccessibleName(QStringLiteral("Move ") + count + QStringLiteral(" to Trash"));
    trash_->setToolTip(plainToolTip(QStringLiteral("Move non-keeper copies to recoverable macOS Trash")));
    trash_->setEnabled(redundant != 0);
    footer->addWidget(stage_);
    footer->addWidget(trash_);
    column->addLayout(footer);

    // The model reports the outcome (banner, confirmation, the basket sheet);
    // the sheet closes whatever it was.
    connect(stage_, &QPushButton::clicked, this, [this] {
        vm_.stageRedundantSimilarMedia(cluster_);
        dismiss();
    });
    connect(trash_, &QPushButton::clicked, this, [this] {
        vm_.trashRedundantSimilarMedia(cluster_);
        dismiss();
    });
}

void MediaComparisonSheet::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    for (MediaComparisonCard* card : {keeperCard_, candidateCard_}) {
        if (card) card->thumbnail()->setReduceMotion(reduceMotion);
    }
}

void MediaComparisonSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* dialog = window();
    if (windowSized_ || dialog == this) return;
    windowSized_ = true;
    // A new window is sized to at most two thirds of the screen, which can
    // hide the bottom of the cards; the sheet opens at its ideal size where
    // the screen has the room.
    QSize wanted = dialog->sizeHint();
    if (const QScreen* screen = dialog->screen()) wanted = wanted.boundedTo(screen->availableGeometry().size());
    dialog->resize(wanted.expandedTo(dialog->size()));
}

const MediaSimilarityMember* MediaComparisonSheet::activeCandidate() const {
    if (selectedCandidateID_) {
        for (const MediaSimilarityMember& member : nonKeeperMembers_) {
            if (member.nodeID == *selectedCandidateID_) return &member;
        }
    }
    return nonKeeperMembers_.empty() ? nullptr : &nonKeeperMembers_.front();
}

void MediaComparisonSheet::selectCandidate(NodeID nodeID) {
    selectedCandidateID_ = nodeID;
    const MediaSimilarityMember* candidate = activeCandidate();
    if (candidate && candidateCard_) candidateCard_->setMember(*candidate);
}

void MediaComparisonSheet::dismiss() {
    // The window closes the sheet when the selection goes.
    store_.setSelectedClusterForComparison(std::nullopt);
}

} // namespace orvanta::ui

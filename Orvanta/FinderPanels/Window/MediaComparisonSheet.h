#pragma once
// The side-by-side comparison of one similar-media cluster: the keeper's card
// on the left and one candidate copy's card on the right, each with its
// thumbnail, name, path, pixel size, byte size, duration (videos), time of
// change, match percentage and Sacred Folder state; a candidate picker when
// more than one copy could be shown; a footer that stages or trashes the
// cluster's redundant copies through the workspace model and closes.
//
// The window shows it while the similar-media store has a cluster selected
// for comparison; the cluster is read once, when the sheet is made, and stays
// fixed. Closing clears the selection. The footer acts on the whole cluster
// (the model checks that its tree is still the current one); the picker only
// changes what the right-hand card shows.
#include <QFrame>
#include <QWidget>

#include <optional>

#include "SpaceFinders/MediaSimilarityEngine.h"

class QComboBox;
class QFrame;
class QLabel;
class QPushButton;

namespace orvanta {
class WorkspaceViewModel;
class MediaSimilarityStore;
} // namespace orvanta

namespace orvanta::ui {

class AsyncMediaThumbnailView;
class ElidedLabel;

/// A duration in seconds as "<minutes>:<seconds, two digits>": rounded to
/// the whole second (halves away from zero), negatives as 0, minutes not
/// capped at 59; a duration beyond the largest 64-bit count of seconds is that count.
QString formatDuration(double seconds);

/// One member's card of the comparison sheet.
class MediaComparisonCard final : public QFrame {
    Q_OBJECT
public:
    MediaComparisonCard(WorkspaceViewModel& vm, const duvi::MediaSimilarityMember& member, bool isKeeper,
                        bool reduceMotion, QWidget* parent = nullptr);

    /// Shows another member (the candidate card when the picker changes).
    void setMember(const duvi::MediaSimilarityMember& member);
    const duvi::MediaSimilarityMember& member() const { return member_; }

    AsyncMediaThumbnailView* thumbnail() const { return thumbnail_; }
    QLabel* title() const { return title_; }
    QLabel* sacredBadge() const { return sacred_; }
    QLabel* percentBadge() const { return percent_; }
    ElidedLabel* nameLabel() const { return name_; }
    ElidedLabel* pathLabel() const { return path_; }
    QLabel* resolutionLabel() const { return resolution_; }
    QLabel* sizeLabel() const { return size_; }
    /// Hidden unless the member is a video with a positive duration.
    QLabel* durationLabel() const { return duration_; }
    QLabel* modifiedLabel() const { return modified_; }
    QPushButton* quickLookButton() const { return quickLook_; }
    QPushButton* revealButton() const { return reveal_; }

private:
    WorkspaceViewModel& vm_;
    duvi::MediaSimilarityMember member_;
    bool isKeeper_;
    AsyncMediaThumbnailView* thumbnail_;
    QLabel* title_;
    QLabel* sacred_;
    QLabel* percent_;
    ElidedLabel* name_;
    ElidedLabel* path_;
    QLabel* resolution_;
    QLabel* size_;
    QWidget* durationItem_;
    QLabel* duration_;
    QLabel* modified_;
    QPushButton* quickLook_;
    QPushButton* reveal_;
};

class MediaComparisonSheet final : public QWidget {
    Q_OBJECT
    // Given by the window that shows the sheet; handed to the thumbnails.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion)
public:
    static constexpr int minimumSheetWidth = 780;
    static constexpr int minimumSheetHeight = 580;
    static constexpr int idealSheetWidth = 860;
    static constexpr int idealSheetHeight = 620;

    explicit MediaComparisonSheet(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {idealSheetWidth, idealSheetHeight}; }

    const duvi::MediaSimilarityCluster& cluster() const { return cluster_; }
    /// The cluster's members other than its keeper, in order (protected ones included).
    const std::vector<duvi::MediaSimilarityMember>& nonKeeperMembers() const { return nonKeeperMembers_; }

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);

    QLabel* subtitle() const { return subtitle_; }
    QPushButton* closeButton() const { return close_; }
    /// Null unless two or more copies could be compared.
    QComboBox* candidatePicker() const { return picker_; }
    /// Null without a keeper (a cluster without members).
    MediaComparisonCard* keeperCard() const { return keeperCard_; }
    /// Null without a candidate.
    MediaComparisonCard* candidateCard() const { return candidateCard_; }
    QLabel* reclaimableText() const { return reclaimable_; }
    QWidget* lockedNote() const { return locked_; }
    QPushButton* stageButton() const { return stage_; }
    QPushButton* trashButton() const { return trash_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// The candidate the picker chose when it is a non-keeper, else the first non-keeper.
    const duvi::MediaSimilarityMember* activeCandidate() const;
    void selectCandidate(duvi::NodeID nodeID);
    void dismiss();

    WorkspaceViewModel& vm_;
    MediaSimilarityStore& store_;
    duvi::MediaSimilarityCluster cluster_;
    std::vector<duvi::MediaSimilarityMember> nonKeeperMembers_;
    std::optional<duvi::NodeID> selectedCandidateID_;
    bool reduceMotion_ = false;
    bool windowSized_ = false;

    QLabel* subtitle_ = nullptr;
    QPushButton* close_ = nullptr;
    QComboBox* picker_ = nullptr;
    MediaComparisonCard* keeperCard_ = nullptr;
    MediaComparisonCard* candidateCard_ = nullptr;
    QLabel* reclaimable_ = nullptr;
    QWidget* locked_ = nullptr;
    QPushButton* stage_ = nullptr;
    QPushButton* trash_ = nullptr;
};

} // namespace orvanta::ui

#pragma once
// The "Ghost & APFS" tab: one accounting of the active volume's capacity
// (the reconciliation box), the deleted files that running processes still
// hold open (filtered to the active volume unless "All Volumes" is ticked),
// and the volume's local snapshots with their thinning button.
//
// The panel reads the model and acts only through it (besides copying a
// process id). Each published change schedules one refresh a turn later; a
// box is rebuilt only when what it shows changed. Both lists are small: at
// most 512 open files, and a volume's few snapshots.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

#include "Audit/UnlinkedOpenFile.h"
#include "ScanEngine/VolumeInfo.h"
#include "ScanEngine/VolumeReconciliation.h"

class QCheckBox;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class GhostSpacePanel final : public QWidget {
    Q_OBJECT
public:
    explicit GhostSpacePanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr std::int64_t thinRequestBytes = 10'000'000'000;

    /// The open files the ghost box lists: all of them with `showAllVolumes`,
    /// without an active volume or when its device id is 0; otherwise those
    /// on the active volume's device, in the model's order.
    static std::vector<duvi::UnlinkedOpenFile> visibleUnlinkedFiles(const std::vector<duvi::UnlinkedOpenFile>& files,
                                                                    const std::optional<duvi::VolumeInfo>& activeVolume,
                                                                    bool showAllVolumes);

    QScrollArea* scrollArea() const { return scroll_; }
    /// The reconciliation box (null while it is left out).
    QWidget* reconciliationBox() const { return reconciliationBox_; }
    QWidget* ghostBox() const { return ghostBox_; }
    QWidget* snapshotBox() const { return snapshotBox_; }
    QCheckBox* allVolumesToggle() const { return allVolumes_; }
    /// The files the ghost box lists now.
    const std::vector<duvi::UnlinkedOpenFile>& shownFiles() const { return shownFiles_; }

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void scheduleRefresh();
    void rebuildReconciliation();
    void rebuildGhostRows();
    void rebuildSnapshots();
    QWidget* ghostRow(const duvi::UnlinkedOpenFile& file, QWidget* parent);

    WorkspaceViewModel& vm_;
    bool refreshPending_ = false;
    /// What the boxes show.
    std::optional<duvi::VolumeReconciliation> shownReconciliation_;
    std::optional<duvi::VolumeInfo> shownVolume_;
    std::vector<duvi::UnlinkedOpenFile> shownFiles_;
    bool built_ = false;

    QScrollArea* scroll_;
    QVBoxLayout* column_;
    QWidget* reconciliationBox_ = nullptr;
    QWidget* ghostBox_;
    QCheckBox* allVolumes_;
    QWidget* ghostRows_ = nullptr;
    QVBoxLayout* ghostBody_;
    QWidget* snapshotBox_ = nullptr;
};

} // namespace orvanta::ui

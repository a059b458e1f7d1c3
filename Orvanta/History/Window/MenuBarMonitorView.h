#pragma once
// The tray popup's content: the start-up volume's free space with its
// purgeable space, snapshots and the user's Trash, the top live writer while
// the write radar has one, quick pickers and toggles, and buttons into the
// main window. The view keeps no state of its own: it redraws from the
// model's `changed()` (at most once per event-loop turn) and calls the
// model's operations. Toggles and pickers follow the Settings window's rule:
// refreshed with their signals blocked, only user actions call the model.
#include <QWidget>

#include <optional>
#include <vector>

#include "ScanEngine/VolumeInfo.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ElidedLabel;

class MenuBarMonitorView final : public QWidget {
    Q_OBJECT
public:
    explicit MenuBarMonitorView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr int fixedWidth = 320;

    /// The volume the popup shows: the first root file system, else the
    /// first volume, else none.
    static const duvi::VolumeInfo* shownVolume(const std::vector<duvi::VolumeInfo>& volumes);
    /// Used over total, or nothing when the total is 0 or less.
    static std::optional<double> usedRatio(const duvi::VolumeInfo& volume);
    /// Above 0.85 of the capacity used; never for a total of 0 or less.
    static bool isNearlyFull(const duvi::VolumeInfo& volume);

    /// Every button into the main window calls this first: it emits
    /// `openMainWindowRequested()` when something listens, else it raises and
    /// activates the first main window itself (leaving the popup open).
    void activateAndOpenMainWindow();

signals:
    void openMainWindowRequested();
    void quitRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildVolumeBlock();
    void buildWriterBlock();
    void buildSettings();
    void buildActions();
    void scheduleRefresh();
    void refresh();
    QCheckBox* toggle(const QString& title);
    QToolButton* actionButton(const QString& title, const QString& symbol);

    WorkspaceViewModel& vm_;
    bool refreshPending_ = false;
    QPushButton* refreshButton_ = nullptr;
    QWidget* volumeBlock_ = nullptr;
    QLabel* volumeName_ = nullptr;
    QLabel* freeText_ = nullptr;
    QProgressBar* usedBar_ = nullptr;
    QLabel* purgeable_ = nullptr;
    QPushButton* trash_ = nullptr;
    QLabel* snapshots_ = nullptr;
    QWidget* writerBlock_ = nullptr;
    ElidedLabel* writerPath_ = nullptr;
    QLabel* writerFigures_ = nullptr;
    QComboBox* labelMode_ = nullptr;
    QComboBox* schedule_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QWidget* approvalNote_ = nullptr;
    QCheckBox* hideDock_ = nullptr;
    QCheckBox* radar_ = nullptr;
};

} // namespace orvanta::ui

#pragma once
// The main window's toolbar: "Scan Target", "Refresh" and the quick sweep at
// the leading edge; the centred "Workspace" picker of the three sections; and
// "Report", "Save Snapshot", the basket and "Inspector" at the trailing edge.
// It keeps no state: `refresh` reads the model again. Where the window is
// too narrow for every title, the least needed buttons show only their symbol.
#include <QImage>
#include <QKeySequence>
#include <QToolBar>

#include <tuple>
#include <vector>

#include "ScanEngine/VolumeInfo.h"

class QAction;
class QButtonGroup;
class QMenu;
class QToolButton;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class WindowActions;

class MainWindowToolbar final : public QToolBar {
    Q_OBJECT
public:
    MainWindowToolbar(WorkspaceViewModel& vm, WindowActions& actions, QWidget* parent = nullptr);
    void refresh();

    static constexpr int sectionPickerWidth = 440;

    QMenu* scanTargetMenu() const { return scanTargetMenu_; }
    QAction* scanTargetAction() const { return scanTarget_; }
    QAction* refreshAction() const { return refresh_; }
    QAction* quickSweepAction() const { return quickSweep_; }
    QWidget* sectionPicker() const { return sectionPicker_; }
    QButtonGroup* sectionButtons() const { return sectionButtons_; }
    QAction* reportAction() const { return report_; }
    QMenu* reportMenu() const { return reportMenu_; }
    QAction* saveSnapshotAction() const { return saveSnapshot_; }
    QAction* basketAction() const { return basket_; }
    QAction* inspectorAction() const { return inspector_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    /// A button whose tooltip is `help` followed by the key of its menu twin, if any.
    QAction* addToolAction(const QString& title, const QString& symbolName, const QString& help,
                           const QKeySequence& key = {});
    /// Where the toolbar is too narrow for every title, the least needed
    /// buttons show their symbol alone (their title stays the tooltip), so
    /// that no item goes into the overflow menu.
    void fitToWidth();
    /// The width every item needs side by side, as the buttons are now.
    int neededWidth() const;
    void rebuildScanTargetMenu(const std::vector<duvi::VolumeInfo>& volumes);

    WorkspaceViewModel& vm_;
    WindowActions& actions_;
    QMenu* scanTargetMenu_;
    QAction* scanTarget_;
    QAction* refresh_;
    QAction* quickSweep_;
    QWidget* sectionPicker_;
    QButtonGroup* sectionButtons_;
    QMenu* reportMenu_;
    QAction* report_;
    QAction* saveSnapshot_;
    QAction* basket_;
    QAction* inspector_;
    /// The style's background of a horizontal toolbar, one point wide, and
    /// what it was drawn for besides its size and scale: the palette, the
    /// toolbar's state and its place.
    QImage backgroundColumn_;
    std::tuple<qint64, int, int, int, int> backgroundColumnKey_{};
    std::vector<duvi::VolumeInfo> menuVolumes_;
    bool menuBuilt_ = false;
    int shownBasketCount_ = -1;
};

} // namespace orvanta::ui

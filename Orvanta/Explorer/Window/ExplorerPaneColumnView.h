#pragma once
// One pane of the dual-pane file manager: a header of folder controls (up,
// reload, path, sort, hidden switch, filter), the list of the folder's items
// (or "Cannot Open Directory" when it cannot be read) and a footer with the
// counts, a busy indicator and the "Jump" menu. The pane outlines itself
// while it is the active one and tells its owner when the user starts
// working in it. All state lives in the pane model and the owner.
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "ScanEngine/VolumeInfo.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace orvanta {
class ExplorerPaneModel;
}

namespace orvanta::ui {

class ShortenedLabel;
class PaneListModel;

class ExplorerPaneColumnView final : public QWidget {
    Q_OBJECT
public:
    ExplorerPaneColumnView(ExplorerPaneModel& pane, std::function<void()> onActivate, QWidget* parent = nullptr);
    ~ExplorerPaneColumnView() override;

    ExplorerPaneModel& pane() const { return pane_; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    /// The volumes the "Jump" menu offers, in order.
    void setVolumes(std::vector<duvi::VolumeInfo> volumes);

    QListView* listView() const { return list_; }
    PaneListModel* listModel() const { return listModel_; }
    /// The paths the context menu acts on for a click at `row` (-1: empty space).
    std::vector<std::string> actedOnPaths(int row) const;
    /// The context menu for those paths (the caller owns it).
    QMenu* makeContextMenu(const std::vector<std::string>& paths, QWidget* parent);
    /// A double-click's primary action on `row`.
    void activateRow(int row);

    /// The folders "Jump" offers before the volumes: title and path.
    static std::vector<std::pair<QString, std::string>> jumpFolders();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshHeader();
    void refreshContent();
    void refreshFooter();
    void applySelectionToList();
    void takeSelectionFromList();
    void rebuildJumpMenu();

    ExplorerPaneModel& pane_;
    std::function<void()> onActivate_;
    bool active_ = false;
    bool applyingSelection_ = false;
    std::vector<duvi::VolumeInfo> volumes_;

    QWidget* header_;
    QToolButton* upButton_;
    QToolButton* reloadButton_;
    ShortenedLabel* pathLabel_;
    QPushButton* sortButton_;
    QCheckBox* hiddenBox_;
    QLineEdit* filterField_;
    QStackedWidget* content_;
    /// The list under the titles of its two columns.
    QWidget* listPage_;
    QListView* list_;
    PaneListModel* listModel_;
    QWidget* placeholder_;
    QLabel* placeholderSymbol_;
    QLabel* placeholderText_;
    QLabel* countLabel_;
    QProgressBar* busy_;
    QToolButton* jumpButton_;
    QMenu* jumpMenu_;
    QWidget* outline_;
};

} // namespace orvanta::ui

#pragma once
// The "App Uninstaller" tab: the installed applications with their total
// footprint, a filter by name or identifier, each application's Library
// leftovers under its row, the reset of its caches and its move to the
// Trash after a confirmation that keeps or removes its data and preferences.
//
// The panel holds only view state; it reads the model's published list and
// scanning flag and acts through the model. A published change schedules one
// refresh a turn later; the tree is rebuilt only when what it shows changed.
#include <QWidget>

#include <optional>
#include <vector>

#include "Shell/FeatureRecords.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QTreeWidget;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ContentUnavailableView;

class AppUninstallerPanel final : public QWidget {
    Q_OBJECT
public:
    explicit AppUninstallerPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// The applications whose name or identifier contains the trimmed,
    /// lowercased `query`, in the given order; all of them for a blank query.
    static std::vector<InstalledAppFootprint> filteredApps(const std::vector<InstalledAppFootprint>& apps,
                                                           const QString& query);
    /// The confirmation's title for `app` (or for none).
    static QString uninstallTitle(const InstalledAppFootprint* app);

    QLineEdit* filterField() const { return filter_; }
    QPushButton* scanButton() const { return scanButton_; }
    QTreeWidget* appTree() const { return tree_; }
    ContentUnavailableView* emptyView() const { return empty_; }
    /// The page the content shows: the progress row, the tree or the empty view.
    QWidget* currentContent() const;
    /// The uninstall confirmation while one is open.
    QMessageBox* uninstallDialog() const { return dialog_; }
    const std::optional<InstalledAppFootprint>& pendingUninstallApp() const { return pending_; }

    void refresh();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void rebuildTree();
    void syncEmptyState();
    QWidget* appRow(const InstalledAppFootprint& app);
    QWidget* leftoverRow(const duvi::AppAssociatedItem& item);
    void askToUninstall(const InstalledAppFootprint& app);

    WorkspaceViewModel& vm_;
    bool refreshPending_ = false;
    bool built_ = false;
    std::vector<InstalledAppFootprint> shown_;
    std::optional<InstalledAppFootprint> pending_;

    QLineEdit* filter_;
    QPushButton* scanButton_;
    QStackedWidget* content_;
    QWidget* progress_;
    QTreeWidget* tree_;
    ContentUnavailableView* empty_;
    QMessageBox* dialog_ = nullptr;
};

} // namespace orvanta::ui

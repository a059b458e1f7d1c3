#pragma once
// The application's command menus: "Kestrune Dova" (Settings, Quit), "File",
// "Edit", "Navigate" and "View Options", with their shortcuts (Ctrl stands
// for Command, Alt for Option). One set of actions serves every window that
// carries the menus, so a shortcut works in the Settings window as in the
// main window. Enablement and check marks follow the model's `changed()`,
// applied once per turn of the event loop.
#include <QMenu>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ScanEngine/FileTreeArena.h"
#include "Shell/Window/WindowActions.h"

class QAction;
class QMenuBar;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class AppMenus final : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        /// Leaves quiet mode and brings the main window to the front.
        std::function<void()> showMainWindow;
        std::function<void()> showSettings;
        std::function<void()> quit;
        /// Exports a picture of the main window, proposing `label` as its name.
        std::function<void(const QString& label)> exportVisualSnapshot;
        /// Whether the main window is the active one (none: taken as yes).
        std::function<bool()> isMainWindowActive;
    };

    AppMenus(WorkspaceViewModel& vm, Hooks hooks, QObject* parent = nullptr);
    ~AppMenus() override;

    /// Adds the five menus to `bar` (a window's menu bar), and F10 to its
    /// window to open the first of them.
    void installInto(QMenuBar* bar);

    /// Applies enablement and check marks now.
    void refresh();

    /// The picture label "Export Visual Snapshot..." proposes.
    QString pictureLabel() const;

    /// An item's title as the user reads it (the menus escape "&" as "&&",
    /// mark a mnemonic with "&" and may add a shortcut column after a tab).
    static QString plainTitle(const QAction* item);

    /// The action titled `title` in any of the menus and submenus (nullptr when none).
    QAction* action(const QString& title) const;

    QMenu* applicationMenu() const { return applicationMenu_; }
    QMenu* fileMenu() const { return fileMenu_; }
    QMenu* editMenu() const { return editMenu_; }
    QMenu* navigateMenu() const { return navigateMenu_; }
    QMenu* viewOptionsMenu() const { return viewOptionsMenu_; }
    QMenu* exportAuditMenu() const { return exportAuditMenu_; }
    QMenu* scanVolumeMenu() const { return scanVolumeMenu_; }
    QMenu* leakTabsMenu() const { return leakTabsMenu_; }

    /// Saves a snapshot with `note` (the model's `saveCurrentSnapshot`; tests record it).
    std::function<void(const std::string& note)> saveSnapshot;

protected:
    /// Keeps the Trash keys with a focused text field.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildApplicationMenu();
    void buildFileMenu();
    void buildEditMenu();
    void buildNavigateMenu();
    void buildViewOptionsMenu();
    QAction* add(QMenu* menu, const QString& title, const QKeySequence& shortcut, std::function<void()> run);
    void scheduleRefresh();
    /// The selected item "Move to Trash" sends when no explorer list has the
    /// focus: none outside the explorer's section, without a tree, and for
    /// the zoom root.
    std::optional<duvi::NodeID> trashableSelection() const;
    void moveSelectionToTrash();

    WorkspaceViewModel& vm_;
    Hooks hooks_;
    WindowActions actions_;
    bool refreshPending_ = false;

    QMenu* applicationMenu_;
    QMenu* fileMenu_;
    QMenu* editMenu_;
    QMenu* navigateMenu_;
    QMenu* viewOptionsMenu_;
    QMenu* exportAuditMenu_ = nullptr;
    QMenu* scanVolumeMenu_ = nullptr;
    QMenu* leakTabsMenu_ = nullptr;

    QAction* saveSnapshotAction_ = nullptr;
    QAction* zoomInAction_ = nullptr;
    QAction* zoomOutAction_ = nullptr;
    QAction* backAction_ = nullptr;
    QAction* forwardAction_ = nullptr;
    QAction* refreshSelectionAction_ = nullptr;
    QAction* refreshAllAction_ = nullptr;
    QAction* basketAction_ = nullptr;
    QAction* trashAction_ = nullptr;
    std::vector<std::pair<QAction*, std::function<bool()>>> checks_;
};

} // namespace orvanta::ui

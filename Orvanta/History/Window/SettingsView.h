#pragma once
// The Settings window's content: five tabs of forms over the workspace model.
// The view keeps no preference of its own. Model to widget: each control is
// refreshed from the model's change signals with its own signals blocked.
// Widget to model: only user actions (activated, clicked) call the model, so
// a refresh never calls an operation and never flips a toggle back.
#include <QWidget>

#include <utility>
#include <vector>

#include "Visualisation/WindowStyle.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class SettingsView final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr int fixedWidth = 560;
    static constexpr int fixedHeight = 420;

    QTabWidget* tabs() const { return tabs_; }
    /// The "Production (<domain>)" text of the update channel row.
    static QString updateChannelText();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeGeneralTab();
    QWidget* makeTreemapTab();
    QWidget* makeLeakMonitorTab();
    QWidget* makeSafetyTab();
    QWidget* makeUpdatesTab();
    /// A check box that shows `read` and, when the user clicks it, calls `write`.
    template <class Read, class Write>
    QCheckBox* boundToggle(const QString& title, void (WorkspaceViewModel::*changed)(), Read read, Write write);
    /// A check box over one Boolean preference of the model.
    QCheckBox* preferenceToggle(const QString& title, void (WorkspaceViewModel::*changed)(),
                                const bool& (WorkspaceViewModel::*read)() const,
                                void (WorkspaceViewModel::*write)(bool));
    /// A picker over `all` that shows `read` and, when the user picks a row, calls `write`.
    template <class All, class Read, class Write>
    QComboBox* boundPicker(const All& all, void (WorkspaceViewModel::*changed)(), Read read, Write write);
    QLabel* tinted(QLabel* label, Tint tint);
    void applyTints();
    void refreshLaunchAtLogin();
    void refreshProtectedFolders();
    void refreshUpdates();
    void updatesTabShown();

    WorkspaceViewModel& vm_;
    QTabWidget* tabs_ = nullptr;
    QWidget* updatesTab_ = nullptr;
    QCheckBox* showMenuBarExtra_ = nullptr;
    QCheckBox* launchAtLogin_ = nullptr;
    QWidget* approvalNote_ = nullptr;
    QWidget* folderList_ = nullptr;
    QVBoxLayout* folderRows_ = nullptr;
    QLabel* noFolders_ = nullptr;
    QPushButton* checkButton_ = nullptr;
    QPushButton* installButton_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QLabel* status_ = nullptr;
    std::vector<std::pair<QLabel*, Tint>> tints_;
};

} // namespace orvanta::ui

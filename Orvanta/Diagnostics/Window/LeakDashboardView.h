#pragma once
// The "Leaks & Hygiene" section of the main window: a header with a strip of
// nine capsule tabs and "Refresh Diagnostics", a divider, and the panel of the
// selected tab.
//
// The selected tab is the model's `selectedLeakTab`: a capsule click sets it,
// and whoever else sets it (menus, other panels, "Why is my disk full?") moves
// the strip too, which scrolls the tab's capsule to the centre. A panel
// exists only while its tab is selected: it is made by name through the view
// factory and deleted on the next switch, so its own view state (filters,
// sub-tabs, pending confirmations) starts fresh each time.
#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>

#include "Shell/LeakTab.h"

class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

/// One tab of the strip: the title with its symbol on a capsule, accent when
/// checked, secondary otherwise.
class LeakTabCapsule final : public QAbstractButton {
    Q_OBJECT
public:
    LeakTabCapsule(LeakTab tab, QWidget* parent = nullptr);
    LeakTab tab() const { return tab_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QFont labelFont() const;
    LeakTab tab_;
};

class LeakDashboardView final : public QWidget {
    Q_OBJECT
    /// Handed to each panel the dashboard makes (as the panel's own
    /// "reduceMotion" property); with it the strip jumps instead of scrolling.
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion)
public:
    explicit LeakDashboardView(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// The view-factory name of the tab's panel.
    static QString panelName(LeakTab tab);
    static constexpr int scrollAnimationMilliseconds = 200;

    bool reduceMotion() const { return reduceMotion_; }
    void setReduceMotion(bool reduceMotion);

    /// Re-runs the analyses the tabs show: the leak detectors always, the
    /// cloud scan and the System Data inspection when their tab is selected or
    /// their report exists, then the volume list.
    void refreshDiagnostics();

    LeakTabCapsule* capsule(LeakTab tab) const { return capsules_[static_cast<std::size_t>(tab)]; }
    QPushButton* refreshButton() const { return refreshButton_; }
    QScrollArea* strip() const { return strip_; }
    QPropertyAnimation* scrollAnimation() const { return scrollAnimation_; }
    /// The panel of the selected tab.
    QWidget* panel() const { return panel_; }
    /// The strip's scroll value that centres `tab`'s capsule, as far as scrolling allows.
    int centredScrollValue(LeakTab tab) const;

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleRefresh();
    /// Shows the fades over the ends of the strip where capsules are cut off.
    void placeEdgeFades();
    void showPanel(LeakTab tab);
    void centreSelectedTab(bool animated);

    WorkspaceViewModel& vm_;
    bool reduceMotion_ = false;
    bool refreshPending_ = false;
    bool shownOnce_ = false;
    LeakTab shownTab_;

    std::array<LeakTabCapsule*, allLeakTabs.size()> capsules_{};
    QScrollArea* strip_;
    QWidget* leadingFade_;
    QWidget* trailingFade_;
    QPushButton* refreshButton_;
    QPropertyAnimation* scrollAnimation_;
    QVBoxLayout* panelHolder_;
    QPointer<QWidget> panel_;
};

} // namespace orvanta::ui

#pragma once
// The "Write Radar" tab: starts and stops the live write monitor and lists,
// one row per folder, where the disk is being written: growth since the start,
// rate, latest file, with "Locate" (the folder in the analyser) and "Finder".
//
// The panel holds no state of its own: each published change of the model
// schedules one refresh a turn later, and the rows (at most 50) are rebuilt
// only when the model's hot-path list changed. Stopping keeps the last rows;
// only "Reset Counters" empties them.
#include <QWidget>

#include <QString>

#include <vector>

#include "Monitoring/LiveWriteMonitor.h"

class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ContentUnavailableView;

class LiveWriteRadarPanel final : public QWidget {
    Q_OBJECT
public:
    explicit LiveWriteRadarPanel(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// "{rate}/min": the magnitude of the rate, truncated to whole bytes.
    static QString rateText(double bytesPerMinute);

    QPushButton* toggleButton() const { return toggle_; }
    QPushButton* resetButton() const { return reset_; }
    /// The state shown now: one of the two placeholders or the list.
    QWidget* currentState() const;
    ContentUnavailableView* placeholder() const;
    QScrollArea* list() const { return list_; }

    /// Reads the model again now (normally once per event-loop turn after a change).
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void scheduleRefresh();
    void rebuildRows();
    QWidget* row(const duvi::LiveHotPath& entry, QWidget* parent);

    WorkspaceViewModel& vm_;
    bool refreshPending_ = false;
    bool built_ = false;
    /// What the list shows, and the folder the inactive placeholder names.
    std::vector<duvi::LiveHotPath> shownRows_;
    QString shownRoot_;

    QPushButton* toggle_;
    QPushButton* reset_;
    QStackedWidget* states_;
    ContentUnavailableView* inactive_ = nullptr;
    ContentUnavailableView* listening_;
    QScrollArea* list_;
};

} // namespace orvanta::ui

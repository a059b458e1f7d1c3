#pragma once
// The application's main window. From top to bottom: the toolbar, the scan
// progress row, the selected section and, under it, the band of the scan
// error banner, the privacy banner and the alert banner while any shows.
// The band takes its own room, so no banner covers content, and rows at the
// top of the section stay put when one comes or goes. An informational alert
// line goes by itself after a few seconds; failures, warnings and the other
// two banners stay until dismissed. It also presents the feature
// sheets while their flags are set and the two delete confirmations of the
// Trash flow while their requests wait.
//
// The window keeps no state of its own: every published change of the model
// schedules one refresh on the next turn of the event loop, which reads the
// model again; every control calls a model operation or sets a flag. A
// refresh reads only small published values, never the tree.
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Shell/WorkspaceRequests.h"
#include "Shell/Window/WindowActions.h"

class QDialog;
class QStackedWidget;
class QTimer;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class AnalyzerWorkspace;
class BannerRow;
class MainWindowToolbar;
class ScanProgressBar;

class MainWorkspaceView final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWorkspaceView(WorkspaceViewModel& vm, QWidget* parent = nullptr);
    ~MainWorkspaceView() override;

    static constexpr int minimumWindowWidth = 1080;
    static constexpr int minimumWindowHeight = 680;
    /// The banners' distance from the window's sides.
    static constexpr int bannerMargin = 14;
    /// How long an informational alert line stays.
    static constexpr int informationalBannerMilliseconds = 8000;

    /// Whether an alert line is informational (it times out) rather than a
    /// failure or a warning (it stays until dismissed), by its words; a line
    /// the model posts as a problem stays whatever its words.
    static bool isInformationalBanner(std::string_view text);
    /// Replaces the time an informational line stays (tests shorten it).
    void setInformationalBannerTimeout(int milliseconds);

    /// Whether motion is reduced: the progress row shows a still hourglass,
    /// the leak dashboard's tab strip jumps instead of scrolling and its
    /// panels show still symbols. No system setting reports it here, so it
    /// is an input of the window.
    void setReduceMotion(bool reduceMotion);
    bool reduceMotion() const { return reduceMotion_; }

    /// Reads the model again now (normally it runs once per event-loop turn after a change).
    void refresh();

    /// The message of the "Files Currently In Use" confirmation.
    static QString trashConfirmationMessage(const TrashConfirmationRequest& request);
    /// The message of the "Network Share Delete Warning".
    static QString remoteDeleteMessage(const RemoteDeleteWarningRequest& request);

    WindowActions& actions() { return actions_; }
    MainWindowToolbar* toolbar() const { return toolbar_; }
    BannerRow* scanErrorBanner() const { return scanErrorBanner_; }
    BannerRow* privacyBanner() const { return privacyBanner_; }
    BannerRow* alertBanner() const { return alertBanner_; }
    /// The band of the three banners under the section.
    QWidget* bannerStack() const { return bannerStack_; }
    QWidget* progressRow() const { return progressRow_; }
    ScanProgressBar* progressBar() const { return progressBar_; }
    AnalyzerWorkspace* analyzer() const { return analyzer_; }
    QWidget* sectionContent() const;
    /// The open confirmations and sheets, when shown.
    QMessageBox* trashAlert() const { return trashAlert_.box; }
    QMessageBox* remoteDeleteAlert() const { return remoteDeleteAlert_.box; }
    QDialog* sheet(const QString& viewName) const;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reserveBackingStore();
    struct SheetSlot {
        QString viewName;
        QString title;
        std::function<bool()> isShown;
        std::function<void()> close;
        QPointer<QDialog> dialog;
    };

    /// A shown confirmation and the id of the request it shows.
    struct ConfirmationSlot {
        QPointer<QMessageBox> box;
        std::string requestID;
    };
    /// What a confirmation shows for one waiting request.
    struct Confirmation {
        std::string id;
        QString title;
        QString message;
        QString destructiveTitle;
    };

    void scheduleRefresh();
    void refreshBanners();
    /// The informational line's time is up: it goes unless it is being read.
    void alertTimedOut();
    void refreshProgress();
    void refreshSections();
    void refreshSheets();
    void refreshTrashAlert();
    void refreshRemoteDeleteAlert();
    /// Shows `wanted` in the slot (a window-modal alert with "Cancel" and one
    /// destructive button), replacing an alert of another request, or closes
    /// the slot's alert when nothing is wanted. `closed` runs once when the
    /// user closes it, with whether the destructive button closed it.
    void syncConfirmation(ConfirmationSlot& slot, const std::optional<Confirmation>& wanted,
                          std::function<void(const std::string& id, bool confirmed)> closed);
    void openSheet(SheetSlot& slot);
    /// Closes an alert whose request went away without running its buttons' paths.
    static void discardAlert(QPointer<QMessageBox>& alert);
    void redrawSymbols();

    WorkspaceViewModel& vm_;
    WindowActions actions_;
    bool reduceMotion_ = false;
    bool refreshPending_ = false;

    MainWindowToolbar* toolbar_;
    BannerRow* scanErrorBanner_;
    BannerRow* privacyBanner_;
    BannerRow* alertBanner_;
    QPushButton* revealButton_;
    QWidget* bannerStack_;
    QTimer* alertTimer_;
    /// The alert line whose time runs (none while no line shows).
    std::optional<std::string> timedAlert_;
    int informationalBannerTimeout_ = informationalBannerMilliseconds;
    QWidget* progressRow_;
    ScanProgressBar* progressBar_;
    QStackedWidget* sections_;
    AnalyzerWorkspace* analyzer_;
    QWidget* leakDashboard_;
    QWidget* dualPaneHolder_;
    QWidget* dualPane_ = nullptr;

    std::vector<SheetSlot> sheets_;
    ConfirmationSlot trashAlert_;
    ConfirmationSlot remoteDeleteAlert_;
    bool screenHooked_ = false;
    /// The size the backing store was last reserved at (see reserveBackingStore).
    QSize backingStoreRoom_;
};

} // namespace orvanta::ui

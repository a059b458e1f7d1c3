#include "Shell/Window/MainWorkspaceView.h"

#include <QApplication>
#include <QBackingStore>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QThreadPool>
#include <QtMath>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cctype>

#include "FinderPanels/MediaSimilarityStore.h"
#include "Platform/ProcessMemory.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/DisplayFlushPacer.h"
#include "Shell/Window/AnalyzerWorkspace.h"
#include "Shell/Window/MainWindowToolbar.h"
#include "Shell/Window/ScanProgressBar.h"
#include "Visualisation/Symbols.h"
#include "Shell/Window/ViewFactory.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

MainWorkspaceView::MainWorkspaceView(WorkspaceViewModel& vm, QWidget* parent)
    : QMainWindow(parent), vm_(vm), actions_(vm) {
    setObjectName(QStringLiteral("MainWorkspaceView"));
    setWindowTitle(QStringLiteral("Kestrune Dova"));
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    setContextMenuPolicy(Qt::NoContextMenu);

    toolbar_ = new MainWindowToolbar(vm_, actions_, this);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    scanErrorBanner_ = new BannerRow(QStringLiteral("exclamationmark.triangle.fill"), Tint::danger, Tint::danger, 0.12, content);
    scanErrorBanner_->setObjectName(QStringLiteral("scanErrorBanner"));
    connect(scanErrorBanner_->addButton(QStringLiteral("Full Dova Access...")), &QPushButton::clicked, this,
            [this] { actions_.openFullAccessSettings(); });
    connect(scanErrorBanner_->addButton(QStringLiteral("Dismiss")), &QPushButton::clicked, this,
            [this] { vm_.setScanErrorMessage(std::nullopt); });

    privacyBanner_ = new BannerRow(QStringLiteral("lock.shield.fill"), Tint::warning, Tint::warning, 0.12, content);
    privacyBanner_->setObjectName(QStringLiteral("privacyBanner"));
    connect(privacyBanner_->addButton(QStringLiteral("Grant Full Dova Access")), &QPushButton::clicked, this,
            [this] { actions_.openFullAccessSettings(); });
    connect(privacyBanner_->addButton(QStringLiteral("Dismiss")), &QPushButton::clicked, this,
            [this] { vm_.setDismissedTCCBanner(true); });

    alertBanner_ = new BannerRow(QStringLiteral("info.circle.fill"), Tint::text, Tint::accent, 0.14, content);
    alertBanner_->setObjectName(QStringLiteral("alertBanner"));
    revealButton_ = alertBanner_->addButton(QStringLiteral("Reveal in Finder"));
    connect(revealButton_, &QPushButton::clicked, this, [this] {
        if (vm_.alertBannerRevealURL()) actions_.revealInFileManager(*vm_.alertBannerRevealURL());
    });
    connect(alertBanner_->addButton(QStringLiteral("Dismiss")), &QPushButton::clicked, this,
            [this] { vm_.dismissAlertBanner(); });

    progressRow_ = new QWidget(content);
    progressRow_->setObjectName(QStringLiteral("progressRow"));
    auto* progressColumn = new QVBoxLayout(progressRow_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(0);
    progressBar_ = new ScanProgressBar(progressRow_);
    progressColumn->addWidget(progressBar_);
    progressColumn->addWidget(divider(progressRow_));
    connect(progressBar_, &ScanProgressBar::cancelRequested, this, [this] { vm_.cancelScan(); });

    sections_ = new QStackedWidget(content);
    sections_->setObjectName(QStringLiteral("sections"));
    analyzer_ = new AnalyzerWorkspace(vm_, actions_, sections_);
    leakDashboard_ = ViewFactory::make(QStringLiteral("LeakDashboardView"), ViewArguments{&vm_, {}}, sections_);
    // The dual-pane manager is made when its section is entered and
    // discarded, with its panes' state, when it is left.
    dualPaneHolder_ = new QWidget(sections_);
    dualPaneHolder_->setObjectName(QStringLiteral("dualPaneSection"));
    auto* dualPaneLayout = new QVBoxLayout(dualPaneHolder_);
    dualPaneLayout->setContentsMargins(0, 0, 0, 0);
    sections_->addWidget(analyzer_);
    sections_->addWidget(leakDashboard_);
    sections_->addWidget(dualPaneHolder_);

    // The banners sit in a band under the section, in the layout: a banner
    // takes its own room, never covering the last rows or the figures at
    // the section's foot, and the rows at the top stay where they are when
    // one comes or goes.
    bannerStack_ = new QWidget(content);
    bannerStack_->setObjectName(QStringLiteral("bannerStack"));
    auto* bannerColumn = new QVBoxLayout(bannerStack_);
    bannerColumn->setContentsMargins(bannerMargin, 6, bannerMargin, 6);
    bannerColumn->setSpacing(6);
    for (BannerRow* banner : {scanErrorBanner_, privacyBanner_, alertBanner_}) {
        banner->setParent(bannerStack_);
        banner->hide();
        bannerColumn->addWidget(banner);
    }
    bannerStack_->hide();

    progressRow_->hide();
    column->addWidget(progressRow_);
    column->addWidget(sections_, 1);
    column->addWidget(bannerStack_);
    setCentralWidget(content);

    // An informational line goes by itself after a while (not while the
    // pointer rests on it); failures and warnings stay until dismissed.
    alertTimer_ = new QTimer(this);
    alertTimer_->setSingleShot(true);
    connect(alertTimer_, &QTimer::timeout, this, &MainWorkspaceView::alertTimedOut);

    sheets_.push_back({QStringLiteral("CleanupBasketSheet"), QStringLiteral("Cleanup Basket"),
                       [this] { return vm_.showCleanupBasketSheet(); },
                       [this] { vm_.setShowCleanupBasketSheet(false); }, {}});
    sheets_.push_back({QStringLiteral("RelocateSymlinkSheet"), QStringLiteral("Relocate with Symbolic Link"),
                       [this] { return vm_.showRelocateSheet(); }, [this] { vm_.setShowRelocateSheet(false); }, {}});
    sheets_.push_back({QStringLiteral("BatchRenameSheet"), QStringLiteral("Batch Rename"),
                       [this] { return vm_.showBatchRenameSheet(); }, [this] { vm_.setShowBatchRenameSheet(false); }, {}});
    sheets_.push_back({QStringLiteral("QuickSweepSheet"), QStringLiteral("Quick AI & Dev Sweep"),
                       [this] { return vm_.showQuickSweepSheet(); }, [this] { vm_.setShowQuickSweepSheet(false); }, {}});
    // Shown while the similar-media store has a cluster to compare; closing clears it.
    MediaSimilarityStore& similarity = vm_.similarityStore();
    sheets_.push_back({QStringLiteral("MediaComparisonSheet"), QStringLiteral("Side-by-Side Media Comparison"),
                       [&similarity] { return similarity.selectedClusterForComparison().has_value(); },
                       [&similarity] { similarity.setSelectedClusterForComparison(std::nullopt); }, {}});
    connect(&similarity, &MediaSimilarityStore::changed, this, &MainWorkspaceView::scheduleRefresh);

    connect(&vm_, &WorkspaceViewModel::changed, this, &MainWorkspaceView::scheduleRefresh);
    // The progress row follows the scan's state at once, not a turn later: a
    // scan's end then changes the window's layout in the turn its tree
    // appears, before the charts lay out their first picture of it.
    connect(&vm_, &WorkspaceViewModel::isScanningChanged, this, &MainWorkspaceView::refreshProgress);
    refresh();
}

MainWorkspaceView::~MainWorkspaceView() {
    // Closing here must not run the alerts' cancel paths: the model outlives
    // the window and keeps its requests.
    discardAlert(trashAlert_.box);
    discardAlert(remoteDeleteAlert_.box);
    for (SheetSlot& slot : sheets_) {
        if (slot.dialog) {
            slot.dialog->disconnect(this);
            delete slot.dialog;
        }
    }
    disconnect(&vm_, nullptr, this, nullptr);
}

void MainWorkspaceView::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    progressBar_->setReduceMotion(reduceMotion);
    // The dashboard hands it on to the panels it makes.
    leakDashboard_->setProperty("reduceMotion", reduceMotion);
    for (SheetSlot& slot : sheets_) {
        QWidget* view = slot.dialog ? slot.dialog->findChild<QWidget*>(slot.viewName) : nullptr;
        if (view && view->metaObject()->indexOfProperty("reduceMotion") >= 0) view->setProperty("reduceMotion", reduceMotion);
    }
}

void MainWorkspaceView::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &MainWorkspaceView::refresh, Qt::QueuedConnection);
}

void MainWorkspaceView::refresh() {
    refreshPending_ = false;
    refreshBanners();
    refreshProgress();
    refreshSections();
    toolbar_->refresh();
    refreshSheets();
    refreshTrashAlert();
    refreshRemoteDeleteAlert();
}

void MainWorkspaceView::refreshBanners() {
    const OptionalText& error = vm_.scanErrorMessage();
    if (error) scanErrorBanner_->setText(displayName(*error));
    scanErrorBanner_->setVisible(error.has_value());

    const std::int64_t skipped = vm_.arena() ? vm_.arena()->summary().permissionDeniedCount : 0;
    const bool privacy = vm_.arena() && !vm_.isScanning() && !vm_.dismissedTCCBanner() && skipped >= 1;
    if (privacy) {
        privacyBanner_->setText(countText(skipped, QStringLiteral("restricted folder"), QStringLiteral("restricted folders")) +
                                (skipped == 1 ? QStringLiteral(" was") : QStringLiteral(" were")) +
                                QStringLiteral(" skipped due to macOS privacy (TCC). Grant "
                                               "Full Dova Access for complete volume totals."));
    }
    privacyBanner_->setVisible(privacy);

    const OptionalText& alert = vm_.alertBannerMessage();
    if (alert) alertBanner_->setText(displayName(*alert));
    revealButton_->setVisible(vm_.alertBannerRevealURL().has_value());
    alertBanner_->setVisible(alert.has_value());
    // A new line starts its time; the same line kept by a refresh keeps it.
    if (alert != timedAlert_) {
        timedAlert_ = alert;
        alertTimer_->stop();
        if (alert && !vm_.alertBannerIsProblem() && isInformationalBanner(*alert)) alertTimer_->start(informationalBannerTimeout_);
    }
    bannerStack_->setVisible(!scanErrorBanner_->isHidden() || !privacyBanner_->isHidden() || !alertBanner_->isHidden());
}

void MainWorkspaceView::alertTimedOut() {
    const OptionalText& alert = vm_.alertBannerMessage();
    if (!alert || alert != timedAlert_) return;
    // Read while the pointer rests on it or a button of it has the window's
    // focus (also while another window is active): ask again shortly.
    if (alertBanner_->underMouse() || alertBanner_->isAncestorOf(alertBanner_->window()->focusWidget())) {
        alertTimer_->start(std::min(informationalBannerTimeout_, 2000));
        return;
    }
    vm_.dismissAlertBanner();
}

bool MainWorkspaceView::isInformationalBanner(std::string_view text) {
    // The alert line carries outcomes, failures and warnings alike; the
    // words of a failure or a warning keep it up until dismissed.
    static constexpr std::string_view stayMarkers[] = {
        "fail",      "error",  "could not", "couldn't", "cannot", "can't",   "unable",    "denied",  "blocked",
        "refus",     "not permitted", "skipped", "protected", "warning", "low disk space", "no longer", "not found",
        "interrupted", "requires", "not available", "advisory"};
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view marker : stayMarkers) {
        if (lower.find(marker) != std::string::npos) return false;
    }
    return true;
}

void MainWorkspaceView::setInformationalBannerTimeout(int milliseconds) { informationalBannerTimeout_ = milliseconds; }

bool MainWorkspaceView::eventFilter(QObject* watched, QEvent* event) {
    // The room is made when the server exposes the window, not while it is
    // being shown: the server clears a picture of the room's size for it, and
    // a request answered during the show call waited for that (30-40 ms in a
    // virtual X server that has served other clients before). At the expose
    // it is cleared while the first paint runs, and the flush pacer holds the
    // next repaint until the server is done.
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) reserveBackingStore();
    return QMainWindow::eventFilter(watched, event);
}

void MainWorkspaceView::refreshProgress() {
    const bool shown = vm_.isScanning() && vm_.scanProgress().has_value();
    if (shown) progressBar_->setProgress(*vm_.scanProgress());
    progressRow_->setVisible(shown);
}

void MainWorkspaceView::refreshSections() {
    const WorkspaceSection section = vm_.activeSection();
    if (section == WorkspaceSection::dualPane && !dualPane_) {
        dualPane_ = ViewFactory::make(QStringLiteral("DualPaneExplorerView"), ViewArguments{&vm_, {}}, dualPaneHolder_);
        dualPaneHolder_->layout()->addWidget(dualPane_);
    } else if (section != WorkspaceSection::dualPane && dualPane_) {
        delete dualPane_;
        dualPane_ = nullptr;
    }
    switch (section) {
    case WorkspaceSection::analyzer: sections_->setCurrentWidget(analyzer_); break;
    case WorkspaceSection::leaks: sections_->setCurrentWidget(leakDashboard_); break;
    case WorkspaceSection::dualPane: sections_->setCurrentWidget(dualPaneHolder_); break;
    }
    analyzer_->refresh();
}

QWidget* MainWorkspaceView::sectionContent() const {
    QWidget* current = sections_->currentWidget();
    return current == dualPaneHolder_ ? dualPane_ : current;
}

// MARK: Sheets

QDialog* MainWorkspaceView::sheet(const QString& viewName) const {
    for (const SheetSlot& slot : sheets_) {
        if (slot.viewName == viewName) return slot.dialog;
    }
    return nullptr;
}

void MainWorkspaceView::refreshSheets() {
    for (SheetSlot& slot : sheets_) {
        const bool wanted = slot.isShown();
        if (wanted && !slot.dialog) {
            openSheet(slot);
        } else if (!wanted && slot.dialog) {
            // The flag was cleared elsewhere; closing runs the same path as any close.
            slot.dialog->reject();
        }
    }
}

void MainWorkspaceView::openSheet(SheetSlot& slot) {
    auto* dialog = new QDialog(this);
    dialog->setObjectName(slot.viewName + QStringLiteral("Dialog"));
    dialog->setWindowTitle(slot.title);
    dialog->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(dialog);
    QWidget* view = ViewFactory::make(slot.viewName, ViewArguments{&vm_, {}}, dialog);
    if (view->metaObject()->indexOfProperty("reduceMotion") >= 0) view->setProperty("reduceMotion", reduceMotion_);
    layout->addWidget(view, 1);
    if (ViewFactory::isPlaceholder(view)) {
        // A placeholder cannot close itself; give it a way out.
        dialog->resize(520, 320);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        layout->addWidget(buttons);
    }
    slot.dialog = dialog;
    const QString name = slot.viewName;
    connect(dialog, &QDialog::finished, this, [this, name, dialog] {
        for (SheetSlot& entry : sheets_) {
            if (entry.viewName == name && entry.dialog == dialog) {
                entry.dialog = nullptr;
                dialog->deleteLater();
                if (entry.isShown()) entry.close();
            }
        }
    });
    dialog->open();
}

// MARK: Confirmations

QString MainWorkspaceView::trashConfirmationMessage(const TrashConfirmationRequest& request) {
    if (request.openConflicts.empty()) {
        return QStringLiteral("An open process currently holds handles inside this selection.");
    }
    const auto& first = request.openConflicts.front();
    return displayName(first.processName) + QStringLiteral(" (PID ") + QString::number(first.pid) +
           QStringLiteral(") currently has open file handles (") + groupedCount(request.openConflicts.size()) +
           QStringLiteral(" total) inside this selection, such as ") + displayName(first.openPath) +
           QStringLiteral(".\n\nMoving to Trash while open can cause data loss or APFS Ghost Space until that app quits.");
}

QString MainWorkspaceView::remoteDeleteMessage(const RemoteDeleteWarningRequest& request) {
    return displayName(warningMessage(request)) + QStringLiteral("\n\nTarget: ") + itemCountText(qint64(request.urls.size())) +
           QStringLiteral(" under ") + displayName(request.mountPath) + QStringLiteral(".");
}

void MainWorkspaceView::discardAlert(QPointer<QMessageBox>& alert) {
    if (!alert) return;
    QMessageBox* box = alert;
    alert = nullptr;
    box->disconnect();
    box->hide();
    box->deleteLater();
}


void MainWorkspaceView::syncConfirmation(ConfirmationSlot& slot, const std::optional<Confirmation>& wanted,
                                         std::function<void(const std::string& id, bool confirmed)> closed) {
    if (!wanted) {
        discardAlert(slot.box);
        return;
    }
    if (slot.box && slot.requestID == wanted->id) return;
    discardAlert(slot.box);
    auto* box = new QMessageBox(QMessageBox::Warning, wanted->title, wanted->message, QMessageBox::NoButton, this);
    box->setObjectName(wanted->title);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* destructive = box->addButton(menuTitle(wanted->destructiveTitle), QMessageBox::DestructiveRole);
    // Escape and every other close take the cancel path.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [&slot, box, destructive, id = wanted->id, closed = std::move(closed)] {
        if (slot.box == box) slot.box = nullptr;
        box->deleteLater();
        closed(id, box->clickedButton() == destructive);
    });
    slot.box = box;
    slot.requestID = wanted->id;
    box->open();
}

void MainWorkspaceView::refreshTrashAlert() {
    const auto& request = vm_.pendingTrashConfirmation();
    std::optional<Confirmation> wanted;
    if (request) {
        wanted = Confirmation{request->id, QStringLiteral("Files Currently In Use"), trashConfirmationMessage(*request),
                              QStringLiteral("Move to Trash Anyway")};
    }
    // Each close names the request its alert showed; the model ignores a
    // name that is no longer the waiting request.
    syncConfirmation(trashAlert_, wanted, [this](const std::string& id, bool confirmed) {
        if (confirmed) {
            vm_.confirmPendingTrash(id);
        } else {
            vm_.cancelPendingTrash(id);
        }
    });
}

void MainWorkspaceView::refreshRemoteDeleteAlert() {
    const auto& request = vm_.pendingRemoteDeleteWarning();
    std::optional<Confirmation> wanted;
    if (request) {
        wanted = Confirmation{request->id, QStringLiteral("Network Share Delete Warning"), remoteDeleteMessage(*request),
                              request->requiresPermanentFallback ? QStringLiteral("Permanently Delete")
                                                                 : QStringLiteral("Continue Delete")};
    }
    syncConfirmation(remoteDeleteAlert_, wanted, [this](const std::string& id, bool confirmed) {
        if (confirmed) {
            vm_.confirmPendingRemoteDelete(id);
        } else {
            vm_.cancelPendingRemoteDelete(id);
        }
    });
}

// MARK: Palette and screen

void MainWorkspaceView::redrawSymbols() { refreshSymbols(this); }

void MainWorkspaceView::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) redrawSymbols();
}

void MainWorkspaceView::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A move to a screen of another pixel ratio sends no event of its own.
    if (!screenHooked_ && windowHandle()) {
        screenHooked_ = true;
        connect(windowHandle(), &QWindow::screenChanged, this, [this] {
            redrawSymbols();
            backingStoreRoom_ = QSize();
            reserveBackingStore();
        });
        redrawSymbols();
        new DisplayFlushPacer(this);
        windowHandle()->installEventFilter(this);
    }
}

void MainWorkspaceView::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    reserveBackingStore();
}

void MainWorkspaceView::reserveBackingStore() {
    // Qt's X11 backing store makes a new shared image whenever the window grows
    // past the one it has (two round trips to the display server, and a page
    // fault for each page on the next paint), and it drops an image more than
    // twice the size the window needs. Room for the window to grow by 40% each
    // way, within the screen, is just under twice its area: a drag repaints
    // into the same image until the window outgrows that room.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !isVisible()) return;
    QBackingStore* store = backingStore();
    const QScreen* screen = windowHandle() ? windowHandle()->screen() : nullptr;
    if (!store || !screen) return;
    const QSize window = size();
    const auto area = [](QSize size) { return qint64(size.width()) * size.height(); };
    const bool fits = window.width() <= backingStoreRoom_.width() && window.height() <= backingStoreRoom_.height();
    if (fits && 2 * area(window) > area(backingStoreRoom_)) return;
    constexpr qreal growth = 1.4;
    const QSize room = (QSizeF(window) * growth).toSize().boundedTo(screen->availableSize()).expandedTo(window);
    // Qt would keep the larger image for the smaller room, and drop it at the
    // next paint for one of just the window's size: drop it now instead.
    if (fits) store->resize(QSize(1, 1));
    backingStoreRoom_ = room;
    store->resize(room);
    // The next paint fills the window's part of the new image; a pool thread
    // maps those pages meanwhile, so that the paint does not stop on each.
    // Mapping never changes memory, so it is harmless if the image is gone.
    const QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return;
    const auto* image = static_cast<const QImage*>(device);
    // Sized to the window, the image is laid out row after row from the start.
    const qreal ratio = devicePixelRatioF();
    const qsizetype used = std::min<qsizetype>(
        image->sizeInBytes(), qsizetype(qCeil(window.width() * ratio)) * (image->depth() / 8) * qCeil(window.height() * ratio));
    QThreadPool::globalInstance()->start([bits = image->constBits(), used] { duvi::mapPagesForWriting(bits, std::size_t(used)); });
}

} // namespace orvanta::ui

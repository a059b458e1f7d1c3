/*
 * Shows the installed applications with their leftovers in a tree, and passes scans, cache resets,
 * uninstalls and reveals to the view model. The model's changed signal goes through
 * scheduleRefresh, which folds a burst into one queued refresh; an edit of the filter calls
 * refresh directly. refresh puts the filtered list in shown_, rebuilds the tree from it when it
 * differs, then picks the progress, tree or empty page. Row buttons act on their own copies of the
 * records. An uninstall first passes a confirmation, with the application waiting in pending_ and
 * the open box in dialog_.
 */
#include "AdvisorPanels/Window/AppUninstallerPanel.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "AdvisorPanels/Window/CapsuleLabel.h"
#include "Diagnostics/Window/PanelLabels.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/QuotedPath.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/ElidedLabel.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

// The label shows the displayName form of the path, for reading only. Callers that act on the path
// keep the raw string themselves.
ElidedLabel* pathLabel(const std::string& path, const QFont& font, QWidget* parent) {
    auto* label = new ElidedLabel(parent);
    label->setText(displayName(path));
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

std::vector<InstalledAppFootprint> AppUninstallerPanel::filteredApps(const std::vector<InstalledAppFootprint>& apps,
                                                                     const QString& query) {
    // A query of "  MAIL " becomes "mail" and matches the name "Mailbox" as well as the identifier
    // "org.example.mail".
    const QString needle = query.trimmed().toLower();
    // contains() is true for an empty needle, so a blank query would match everything anyway;
    // returning here only saves the work.
    if (needle.isEmpty()) return apps;
    std::vector<InstalledAppFootprint> matching;
    for (const InstalledAppFootprint& app : apps) {
        if (qText(app.name).toLower().contains(needle) || qText(app.bundleIdentifier).toLower().contains(needle)) {
            matching.push_back(app);
        }
    }
    return matching;
}

// A null app gives the word "app" and a count of 0. The count covers all associated items, because
// the title is made before the user picks between the two kinds of removal.
QString AppUninstallerPanel::uninstallTitle(const InstalledAppFootprint* app) {
    // One arg() call for both: a "%2" inside the name stays text.
    return QStringLiteral("Move %1 and %2 to Trash?")
        .arg(app ? displayName(app->name) : QStringLiteral("app"),
             countText(app ? static_cast<qint64>(app->associatedItems.size()) : 0,
                       QStringLiteral("associated ~/Library item"), QStringLiteral("associated ~/Library items")));
}

// Builds the header and the three pages, then connects and refreshes. The refresh must stay last:
// it uses the filter field, the scan button and all three pages.
AppUninstallerPanel::AppUninstallerPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("AppUninstallerPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(styledLabel(QStringLiteral("Installed App Footprint, Cache Resetter & Uninstaller"),
                                  styleFont(TextStyle::headline), std::nullopt, this));
    QLabel* caption = secondaryLabel(
        QStringLiteral("Inspect exact total app size (.app bundle + ~/Library Application Support, Caches, Containers, "
                       "Preferences & Saved State). Running and Apple system apps are strictly protected."),
        styleFont(TextStyle::caption), this);
    caption->setWordWrap(true);
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("appFilter"));
    filter_->setPlaceholderText(QStringLiteral("Filter apps..."));
    filter_->setFixedWidth(180);
    header->addWidget(filter_);
    scanButton_ = new QPushButton(QStringLiteral("Scan Applications"), this);
    scanButton_->setObjectName(QStringLiteral("scanApps"));
    makeProminent(scanButton_);
    header->addWidget(scanButton_);
    column->addLayout(header);

    // The three pages share one place below the header, and refresh() alone decides which of them
    // is current.
    content_ = new QStackedWidget(this);
    progress_ = new QWidget(content_);
    progress_->setObjectName(QStringLiteral("scanningRow"));
    auto* progressColumn = new QVBoxLayout(progress_);
    auto* progressRow = new QHBoxLayout;
    progressRow->setContentsMargins(0, 6, 0, 6);
    progressRow->setSpacing(8);
    progressRow->addStretch(1);
    progressRow->addWidget(new BusyIndicator(progress_));
    progressRow->addWidget(secondaryLabel(
        QStringLiteral("Mapping /Applications, ~/Applications, and ~/Library support containers..."),
        styleFont(TextStyle::caption), progress_));
    progressRow->addStretch(1);
    progressColumn->addLayout(progressRow);
    // The stretch below the row keeps it at the top of the page instead of halfway down.
    progressColumn->addStretch(1);
    content_->addWidget(progress_);

    tree_ = new QTreeWidget(content_);
    tree_->setObjectName(QStringLiteral("appTree"));
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    // The rows are widgets with their own buttons, so the tree itself takes neither a selection
    // nor the keyboard focus.
    tree_->setSelectionMode(QAbstractItemView::NoSelection);
    tree_->setFocusPolicy(Qt::NoFocus);
    // Rows are taller than plain text lines; scrolling by whole items would make the list jump.
    tree_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    content_->addWidget(tree_);

    empty_ = new ContentUnavailableView(
        QStringLiteral("No Applications Scanned Yet"), QStringLiteral("app.badge.checkmark"),
        QStringLiteral("Click Scan Applications to inspect full app footprints, reset bloated caches, or safely move "
                       "apps + leftovers to Trash."),
        content_);
    content_->addWidget(empty_);
    column->addWidget(content_, 1);

    connect(scanButton_, &QPushButton::clicked, this, [this] { vm_.scanInstalledApps(); });
    // The filter applies at once, not a turn later.
    connect(filter_, &QLineEdit::textChanged, this, &AppUninstallerPanel::refresh);
    connect(&vm_, &WorkspaceViewModel::changed, this, &AppUninstallerPanel::scheduleRefresh);
    refresh();
}

QWidget* AppUninstallerPanel::currentContent() const { return content_->currentWidget(); }

// An empty list counts as not yet scanned, so showing the panel again after a scan that found
// nothing starts another one. The scanning test keeps a second showing from starting a scan over a
// running one.
void AppUninstallerPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first showing lists the applications; a later one keeps the last list.
    if (vm_.installedApps().empty() && !vm_.isScanningApps()) vm_.scanInstalledApps();
}

// With three changes in one turn, the first sets the flag and queues the call, the other two
// return at once, and the one refresh reads the model's state as it is by then.
void AppUninstallerPanel::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    // Qt drops a queued call whose receiver is destroyed first, so the panel may go away while a
    // refresh is waiting.
    QMetaObject::invokeMethod(this, &AppUninstallerPanel::refresh, Qt::QueuedConnection);
}

void AppUninstallerPanel::refresh() {
    // Cleared before the model is read, so that a change published from here on queues a new
    // refresh instead of being swallowed. A filter edit can get here while a queued call still
    // waits; that later call skips the rebuild if the list is still equal.
    refreshPending_ = false;
    const bool scanning = vm_.isScanningApps();
    scanButton_->setText(scanning ? QStringLiteral("Scanning...") : QStringLiteral("Scan Applications"));
    scanButton_->setEnabled(!scanning);
    std::vector<InstalledAppFootprint> apps = filteredApps(vm_.installedApps(), filter_->text());
    // On the first pass both lists may be empty and compare equal, so built_ forces that one
    // build. Later the comparison spares the tree: a rebuild starts with clear() and would lose
    // the scroll position and the opened rows at each published change.
    if (!built_ || apps != shown_) {
        shown_ = std::move(apps);
        rebuildTree();
    }
    built_ = true;
    // Runs even without a rebuild, because the text quotes the filter. Going from "xy" to "xyz"
    // may leave shown_ empty both times, yet the message must name the new query.
    syncEmptyState();
    // A scan's progress row stands in for an older list too.
    content_->setCurrentWidget(scanning ? progress_ : shown_.empty() ? static_cast<QWidget*>(empty_) : tree_);
}

void AppUninstallerPanel::syncEmptyState() {
    // After a finished scan the placeholder says where it looked, or that
    // the filter hides what it found.
    const TextList& folders = vm_.appSearchFolders();
    // Tests the model's whole list, not shown_: if the model has applications, an empty tree can
    // only come from the filter.
    if (!vm_.installedApps().empty()) {
        empty_->setTexts(QStringLiteral("No Matching Applications"),
                         QStringLiteral("No scanned application matches ") + quotedPath(filter_->text().toStdString()) +
                             QStringLiteral("."));
    } else if (folders.empty()) {
        empty_->setTexts(QStringLiteral("No Applications Scanned Yet"),
                         QStringLiteral("Click Scan Applications to inspect full app footprints, reset bloated caches, "
                                        "or safely move apps + leftovers to Trash."));
    } else {
        // Folders are joined by " and " throughout, so three of them read as "A and B and C".
        QStringList places;
        for (const std::string& folder : folders) places << quotedPath(folder);
        empty_->setTexts(QStringLiteral("No Applications Found"),
                         QStringLiteral("Searched ") + places.join(QStringLiteral(" and ")) +
                             QStringLiteral(": no applications are installed there."));
    }
}

// Expects shown_ to hold the new list already. clear() removes the old items together with their
// row widgets, and the new items start collapsed.
void AppUninstallerPanel::rebuildTree() {
    tree_->clear();
    for (const InstalledAppFootprint& app : shown_) {
        // Passing the parent to the constructor inserts the item at once. setItemWidget needs
        // that, as an item outside the tree has no index to attach a widget to.
        auto* item = new QTreeWidgetItem(tree_);
        // The raw path is kept as item data, since the visible text comes from the row widget and
        // has been through displayName.
        item->setData(0, Qt::UserRole, qText(app.bundlePath));
        tree_->setItemWidget(item, 0, appRow(app));
        if (app.associatedItems.empty()) {
            auto* none = new QTreeWidgetItem(item);
            // The note has no parent because setItemWidget hands it to the tree. Its item carries
            // no path in Qt::UserRole, which sets it apart from a real leftover.
            tree_->setItemWidget(none, 0,
                                 secondaryLabel(QStringLiteral("No matching ~/Library support or cache folders found."),
                                                styleFont(TextStyle::caption), nullptr));
        }
        for (const AppAssociatedItem& leftover : app.associatedItems) {
            auto* child = new QTreeWidgetItem(item);
            child->setData(0, Qt::UserRole, qText(leftover.path));
            tree_->setItemWidget(child, 0, leftoverRow(leftover));
        }
    }
}

// Returns a row without a parent; the caller must give it to the tree, which then owns it.
QWidget* AppUninstallerPanel::appRow(const InstalledAppFootprint& app) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("app_") + qText(app.bundlePath));
    // The row has no parent to inherit colours from yet, so the badges are resolved against the
    // tree's palette.
    const QPalette& colors = tree_->palette();
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 6, 2);
    line->setSpacing(10);
    auto* icon = new QLabel(row);
    // The icon is looked up by the raw bundle path, not by its display form, which need not name a
    // file.
    icon->setPixmap(QFileIconProvider().icon(QFileInfo(qText(app.bundlePath))).pixmap(24, 24));
    icon->setFixedSize(24, 24);
    line->addWidget(icon);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    QLabel* name = styledLabel(displayName(app.name), sizedFont(12.5, false, QFont::DemiBold), std::nullopt, row);
    name->setObjectName(QStringLiteral("appName"));
    nameRow->addWidget(name);
    // Without this test an application that has no version would show a bare "v".
    if (!app.version.empty()) {
        QLabel* version = secondaryLabel(QStringLiteral("v") + displayName(app.version), styleFont(TextStyle::caption2), row);
        version->setObjectName(QStringLiteral("appVersion"));
        nameRow->addWidget(version);
    }
    // This badge and the next are independent, so a protected application that is running shows
    // both.
    if (app.isRunning) {
        QLabel* badge = capsuleLabel(QStringLiteral("Running"), SystemColor::orange().resolved(colors), 0.18,
                                     sizedFont(9.5, false, QFont::Bold), 5, 1, row);
        badge->setObjectName(QStringLiteral("runningBadge"));
        nameRow->addWidget(badge);
    }
    if (app.isProtectedApp) {
        QLabel* badge = capsuleLabel(QStringLiteral("Protected"), SystemColor::red().resolved(colors), 0.16,
                                     sizedFont(9.5, false, QFont::Bold), 5, 1, row);
        badge->setObjectName(QStringLiteral("protectedBadge"));
        nameRow->addWidget(badge);
    }
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    ElidedLabel* path = pathLabel(app.bundlePath, sizedFont(10, true), row);
    texts->addWidget(path);
    QLabel* parts = secondaryLabel(QStringLiteral("App: %1 \u2022 Caches/State: %2 \u2022 Support/Prefs: %3")
                                       .arg(byteText(app.bundleSizeBytes), byteText(app.cacheAndStateBytes()),
                                            byteText(app.appDataBytes())),
                                   sizedFont(10.5, true), row);
    parts->setObjectName(QStringLiteral("appParts"));
    texts->addWidget(parts);
    // The texts take all the spare width, which keeps the total and the buttons at the right edge.
    line->addLayout(texts, 1);

    QLabel* total = styledLabel(byteText(app.totalFootprintBytes()), sizedFont(12.5, true, QFont::Bold), std::nullopt, row);
    total->setObjectName(QStringLiteral("appTotal"));
    line->addWidget(total);
    // Either flag turns both buttons off. An unprotected application that is running with 500 MB
    // of caches can be neither reset nor uninstalled; one that is not running and has 0 bytes of
    // caches can only be uninstalled.
    const bool locked = app.isProtectedApp || app.isRunning;
    QPushButton* reset = smallButton(QStringLiteral("Reset Caches"), row);
    reset->setObjectName(QStringLiteral("resetCaches"));
    reset->setEnabled(!locked && app.cacheAndStateBytes() > 0);
    line->addWidget(reset);
    QPushButton* uninstall = smallButton(QStringLiteral("Uninstall..."), row);
    uninstall->setObjectName(QStringLiteral("uninstall"));
    uninstall->setEnabled(!locked);
    line->addWidget(uninstall);
    // Both handlers capture the record by value. The reference points into shown_, which the next
    // refresh may replace while this row still exists.
    connect(reset, &QPushButton::clicked, this, [this, app] { vm_.resetAppCaches(app); });
    connect(uninstall, &QPushButton::clicked, this, [this, app] { askToUninstall(app); });
    return row;
}

QWidget* AppUninstallerPanel::leftoverRow(const AppAssociatedItem& item) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("leftover_") + qText(item.path));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 1, 6, 1);
    line->setSpacing(8);
    const QPalette& colors = tree_->palette();
    // Data and preferences are orange; any other kind falls to green.
    const QColor color = item.kind == AppAssociatedItemKind::appDataAndPrefs ? SystemColor::orange().resolved(colors)
                                                                              : SystemColor::green().resolved(colors);
    QLabel* badge =
        capsuleLabel(qText(item.categoryLabel), color, 0.14, sizedFont(10, false, QFont::DemiBold), 6, 2, row);
    badge->setObjectName(QStringLiteral("category"));
    line->addWidget(badge);
    line->addWidget(pathLabel(item.path, sizedFont(10.5, true), row), 1);
    QLabel* size = styledLabel(byteText(item.sizeBytes), sizedFont(11, true), std::nullopt, row);
    line->addWidget(size);
    QPushButton* reveal = smallButton(QStringLiteral("Finder"), row);
    reveal->setObjectName(QStringLiteral("reveal"));
    line->addWidget(reveal);
    // Only the path is captured, as a copy, and the braces make it a list of one for the call.
    connect(reveal, &QPushButton::clicked, this, [this, path = item.path] { vm_.revealInFileManager({path}); });
    return row;
}

void AppUninstallerPanel::askToUninstall(const InstalledAppFootprint& app) {
    // Must come before pending_ is set. reject() runs the old box's finished handler at once, and
    // that handler empties pending_; in the other order it would take the new application away. No
    // button was clicked in that case, so the old request uninstalls nothing.
    if (dialog_) dialog_->reject();
    pending_ = app;
    auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("App Uninstaller"), uninstallTitle(&app),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("uninstallConfirmation"));
    // Application names are part of the text; as plain text, any markup in a name is shown
    // literally.
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    // The handler below recognises the choice by button pointer, so the roles affect only how the
    // box arranges and treats the buttons.
    QPushButton* all = box->addButton(QStringLiteral("Move App + All Leftovers to Trash"), QMessageBox::DestructiveRole);
    QPushButton* cachesOnly =
        box->addButton(QStringLiteral("Move App + Caches Only (Keep Preferences)"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Escape and every other close take the cancel path.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, all, cachesOnly] {
        // Clears the pointer only if it still means this box, so that a box opened later is not
        // forgotten.
        if (dialog_ == box) dialog_ = nullptr;
        // The box is still emitting its signal, so it is deleted a turn later; clickedButton()
        // below can still be read.
        box->deleteLater();
        // pending_ is emptied before the model is called, so code that runs during the uninstall
        // no longer sees a request waiting.
        std::optional<InstalledAppFootprint> app = std::exchange(pending_, std::nullopt);
        if (!app) return;
        // The second argument is true for the button that takes all leftovers and false for the
        // one that keeps preferences. Cancel matches neither test.
        if (box->clickedButton() == all) vm_.uninstallApp(*app, true);
        if (box->clickedButton() == cachesOnly) vm_.uninstallApp(*app, false);
    });
    dialog_ = box;
    // open() returns at once; the answer arrives through the finished handler, which is why the
    // application waits in pending_ and not in a local.
    box->open();
}

} // namespace orvanta::ui

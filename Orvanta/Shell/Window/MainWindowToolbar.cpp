/*
 * Lays out the main toolbar as a leading group, a section picker between two spacers and a
 * trailing group. Buttons and menu rows call WindowActions, while the picker sets the active
 * section on the view model. State comes back through refresh(), which reads the model and updates
 * the enabled buttons, the volume menu, the basket count and the checked segment. Button titles
 * give way to icons when the width runs short, which is worked out again on a resize and when the
 * basket count changes. The background is painted from a cached one-point column.
 */
#include "Shell/Window/MainWindowToolbar.h"

#include <QAction>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionToolBar>
#include <QToolButton>

#include <algorithm>
#include <tuple>

#include "Shell/DisplayName.h"
#include "Shell/Window/ActionKeys.h"
#include "Visualisation/Symbols.h"
#include "Shell/Window/WindowActions.h"
#include "Visualisation/WindowStyle.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

namespace {

// Two of these share the free width equally, so the picker is centred between the two groups, not
// exactly in the window when the groups differ in width.
QWidget* expandingSpacer(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

// The report menu adds a row for each listed format, so a new format needs a case here or its row
// has no title.
QString reportTitle(duvi::AuditReportFormat format) {
    switch (format) {
    case duvi::AuditReportFormat::html: return QStringLiteral("Interactive HTML Report (.html)");
    case duvi::AuditReportFormat::csv: return QStringLiteral("Spreadsheet Inventory (.csv)");
    case duvi::AuditReportFormat::json: return QStringLiteral("Structured Audit (.json)");
    }
    return {};
}

} // namespace

MainWindowToolbar::MainWindowToolbar(WorkspaceViewModel& vm, WindowActions& actions, QWidget* parent)
    : QToolBar(QStringLiteral("Toolbar"), parent), vm_(vm), actions_(actions) {
    setObjectName(QStringLiteral("mainToolbar"));
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(16, 16));

    // Leading group.
    scanTargetMenu_ = new QMenu(this);
    scanTargetMenu_->setObjectName(QStringLiteral("scanTargetMenu"));
    scanTarget_ = addToolAction(QStringLiteral("Scan Target"), QStringLiteral("internaldrive.fill"), QString());
    scanTarget_->setMenu(scanTargetMenu_);
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(scanTarget_))) {
        // Nothing is connected to this action's own trigger, so the menu has to open on the press
        // itself; with a delayed popup a plain click would do nothing.
        button->setPopupMode(QToolButton::InstantPopup);
    }
    refresh_ = addToolAction(QStringLiteral("Refresh"), QStringLiteral("arrow.clockwise"),
                             QStringLiteral("Re-scan the current folder or volume"), keys::refreshAll());
    connect(refresh_, &QAction::triggered, this, [this] { actions_.rescanCurrentRoot(); });
    quickSweep_ = addToolAction(QStringLiteral("Quick AI & Dev Sweep"), QStringLiteral("sparkles"),
                                QStringLiteral("Instant (~2s) AI & Developer cache sweep without a full disk scan"),
                                keys::quickSweep());
    connect(quickSweep_, &QAction::triggered, this, [this] { actions_.quickSweep(); });

    // The centred section picker.
    addWidget(expandingSpacer(this));
    sectionPicker_ = new QWidget(this);
    sectionPicker_->setObjectName(QStringLiteral("sectionPicker"));
    sectionPicker_->setAccessibleName(QStringLiteral("Workspace"));
    sectionPicker_->setToolTip(
        QStringLiteral("Switch between Visualizer & Explorer, Leaks & Hygiene diagnostics, and Dual-Pane Manager"));
    // A fixed width also sets the minimum width, which neededWidth() counts. fitToWidth()
    // therefore makes room by narrowing the buttons around the picker, not the picker.
    sectionPicker_->setFixedWidth(sectionPickerWidth);
    auto* segments = new QHBoxLayout(sectionPicker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    sectionButtons_ = new QButtonGroup(this);
    sectionButtons_->setExclusive(true);
    for (std::size_t i = 0; i < allWorkspaceSections.size(); ++i) {
        const WorkspaceSection section = allWorkspaceSections[i];
        auto* button = new QToolButton(sectionPicker_);
        button->setText(menuTitle(qText(std::string(rawValue(section)))));
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        // Segments share the width by their titles' lengths, so none is elided.
        button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        button->setFont(sizedFont(11));
        // The style sheet below selects on this property to shape the corners and borders. With
        // three sections, indexes 0, 1 and 2 become first, middle and last. It is set before the
        // style sheet is applied, because Qt does not restyle a widget when a dynamic property
        // changes later.
        button->setProperty("segment", i == 0 ? "first" : i + 1 == allWorkspaceSections.size() ? "last" : "middle");
        setSymbol(button, qText(std::string(systemImage(section))), Tint::text, 13);
        // The button's id is the section's index in allWorkspaceSections. The click handler and
        // refresh() both translate through it, so that array also sets the order of the segments.
        sectionButtons_->addButton(button, static_cast<int>(i));
        segments->addWidget(button);
    }
    // Middle and last segments drop their left border, so neighbours share one line instead of
    // showing two. The focus ring of a checked segment uses the text colour, since a ring in the
    // highlight colour would vanish against its background.
    sectionPicker_->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid palette(mid); background: palette(button); padding: 3px 3px; }"
        "QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }"
        "QToolButton:focus { border: 2px solid palette(highlight); }"
        "QToolButton:checked:focus { border: 2px solid palette(window-text); }"
        "QToolButton[segment=\"first\"] { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
        "QToolButton[segment=\"middle\"] { border-left: none; }"
        "QToolButton[segment=\"last\"] { border-left: none; border-top-right-radius: 5px; border-bottom-right-radius: 5px; }"));
    // idClicked comes from clicks, not from setChecked(), so refresh() can check a segment without
    // setting the section on the model again.
    connect(sectionButtons_, &QButtonGroup::idClicked, this,
            [this](int id) { vm_.setActiveSection(allWorkspaceSections[static_cast<std::size_t>(id)]); });
    addWidget(sectionPicker_);
    addWidget(expandingSpacer(this));

    // Trailing group.
    reportMenu_ = new QMenu(this);
    reportMenu_->setObjectName(QStringLiteral("reportMenu"));
    QAction* markdown = reportMenu_->addAction(QStringLiteral("Copy Top-25 Markdown Summary"));
    connect(markdown, &QAction::triggered, this, [this] { actions_.copyMarkdownSummary(); });
    reportMenu_->addSeparator();
    for (const duvi::AuditReportFormat format : duvi::allAuditReportFormats) {
        QAction* item = reportMenu_->addAction(reportTitle(format));
        setSymbol(item, QStringLiteral("doc.text"), Tint::text);
        // The format is captured by value, because the loop variable is gone by the time the row
        // is chosen.
        connect(item, &QAction::triggered, this, [this, format] { actions_.exportReport(format); });
    }
    report_ = addToolAction(QStringLiteral("Report"), QStringLiteral("square.and.arrow.up"),
                            QStringLiteral("Copy Markdown Summary or Export HTML / CSV / JSON Audit Report"));
    report_->setMenu(reportMenu_);
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(report_))) {
        button->setPopupMode(QToolButton::InstantPopup);
    }
    saveSnapshot_ = addToolAction(QStringLiteral("Save Snapshot"), QStringLiteral("camera.fill"),
                                  QStringLiteral("Save SQLite baseline snapshot for future \u0394 growth leak tracking"),
                                  keys::saveSnapshot());
    connect(saveSnapshot_, &QAction::triggered, this, [this] { actions_.saveSnapshot(); });
    basket_ = addToolAction(QStringLiteral("Basket"), QStringLiteral("basket"), QStringLiteral("Open Cleanup Staging Basket"),
                            keys::openBasket());
    connect(basket_, &QAction::triggered, this, [this] { actions_.openBasket(); });
    inspector_ = addToolAction(QStringLiteral("Inspector"), QStringLiteral("sidebar.right"),
                               QStringLiteral("Toggle Kinds & Selection Inspector"), keys::toggleInspector());
    connect(inspector_, &QAction::triggered, this, [this] { actions_.toggleInspector(); });
    // Comes last, since refresh() touches the actions, the volume menu and the section buttons
    // made above.
    refresh();
}

void MainWindowToolbar::resizeEvent(QResizeEvent* event) {
    QToolBar::resizeEvent(event);
    // width() already holds the new size here, so titles come back as the window grows and drop
    // out as it shrinks.
    fitToWidth();
}

void MainWindowToolbar::paintEvent(QPaintEvent* event) {
    // Fusion draws a main window's horizontal toolbar alike at every point
    // along it: a gradient across it and one-pixel lines along its edges. At
    // full length each line is rasterised pixel by pixel, and Qt's raster
    // engine hands every batch of 255 such pixels to the thread pool in four
    // pieces and waits for them: some 40 hand-offs for this toolbar, which
    // took 10-20 ms of every repaint of the window while a scan kept the
    // processors busy. So the style draws the background once, one point
    // wide, and that column is stretched along the toolbar. Another style,
    // a handle or an open overflow panel is painted by QToolBar as drawn.
    QStyleOptionToolBar option;
    initStyleOption(&option);
    // QToolBar has no public accessor for its overflow button, so it is looked up by Qt's internal
    // object name. If none is found, the overflow counts as not visible.
    const QWidget* extension = findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button"), Qt::FindDirectChildrenOnly);
    if (style()->name() != QLatin1String("fusion") || orientation() != Qt::Horizontal || isWindow() ||
        (extension && extension->isVisible()) || style()->subElementRect(QStyle::SE_ToolBarHandle, &option, this).isValid()) {
        QToolBar::paintEvent(event);
        return;
    }
    const qreal scale = devicePixelRatioF();
    // The column's own size and scale say which height and scale it was drawn for.
    const std::tuple key{palette().cacheKey(), int(option.state), int(option.toolBarArea), int(option.positionOfLine),
                         int(option.positionWithinLine)};
    // The column is drawn again only when the palette, state, position, height or scale changes;
    // other repaints reuse it. At height 40 and scale 2 the image is 2 by 80 pixels.
    if (key != backgroundColumnKey_ || backgroundColumn_.size() != QSize(1, height()) * scale ||
        backgroundColumn_.devicePixelRatio() != scale) {
        backgroundColumn_ = QImage(QSize(1, height()) * scale, QImage::Format_ARGB32_Premultiplied);
        backgroundColumn_.setDevicePixelRatio(scale);
        // A new QImage holds uninitialised pixels, and whatever the style leaves unpainted would
        // show them.
        backgroundColumn_.fill(Qt::transparent);
        QPainter column(&backgroundColumn_);
        // Narrowed only now, because the handle check above needs the rectangle of the whole
        // toolbar.
        option.rect = QRect(0, 0, 1, height());
        style()->drawControl(QStyle::CE_ToolBar, &option, &column, this);
        backgroundColumnKey_ = key;
    }
    QPainter painter(this);
    // The target is in logical points and the source in image pixels, so the whole column is used
    // at any scale. Stretching it sideways loses nothing, as the background does not vary along
    // the toolbar.
    painter.drawImage(QRectF(rect()), backgroundColumn_, QRectF(backgroundColumn_.rect()));
}

// The width the visible items want with their present button styles, whatever the toolbar's actual
// width. Three items of 100 with spacing 4 and a margin of 3 need 300 + 4 * 2 + 2 * 3 = 314, plus
// the contents margins.
int MainWindowToolbar::neededWidth() const {
    int width = 0;
    int items = 0;
    for (QAction* action : actions()) {
        const QWidget* widget = widgetForAction(action);
        if (!widget || !action->isVisible()) continue;
        // A spacer has no layout, so its size hint is -1 wide; the maximum with its minimum width
        // makes it count as 0. It still counts as an item, since spacing is laid out around it.
        width += std::max(widget->sizeHint().width(), widget->minimumWidth());
        ++items;
    }
    const int spacing = style()->pixelMetric(QStyle::PM_ToolBarItemSpacing, nullptr, this);
    const int margin = style()->pixelMetric(QStyle::PM_ToolBarItemMargin, nullptr, this) +
                       style()->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, this);
    const QMargins contents = contentsMargins();
    // The lower bound of 0 keeps a toolbar without visible items from subtracting a spacing.
    return width + spacing * std::max(items - 1, 0) + 2 * margin + contents.left() + contents.right();
}

// Starts again from full titles, so the outcome depends on the present width and not on what was
// shown before. Titles are then dropped one at a time, measuring again before each. If 1100 is
// needed, 1000 is available and the first button saves 130, the need falls to 970 and the others
// keep their titles. If icons alone are still too wide, QToolBar's own overflow takes over.
void MainWindowToolbar::fitToWidth() {
    // The least needed titles go first; "Basket" (with its count) and
    // "Inspector" keep theirs longest.
    const QAction* const order[] = {quickSweep_, saveSnapshot_, report_, refresh_, scanTarget_, basket_, inspector_};
    std::vector<QToolButton*> buttons;
    for (const QAction* action : order) {
        // widgetForAction() takes a non-const pointer; the cast serves the lookup and the action
        // is not changed.
        if (auto* button = qobject_cast<QToolButton*>(widgetForAction(const_cast<QAction*>(action)))) buttons.push_back(button);
    }
    for (QToolButton* button : buttons) button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    for (QToolButton* button : buttons) {
        if (neededWidth() <= width()) break;
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
}

QAction* MainWindowToolbar::addToolAction(const QString& title, const QString& symbolName, const QString& help,
                                          const QKeySequence& key) {
    QAction* action = addAction(menuTitle(title));
    // The object name stays the plain title, so the basket action can still be found by it once
    // its text carries a count.
    action->setObjectName(title);
    setSymbol(action, symbolName, Tint::text);
    // The key itself is bound by the menus; the tooltip only names it.
    if (!help.isEmpty()) {
        // On Linux, for example, Refresh reads "Re-scan the current folder or volume (Ctrl+R)".
        action->setToolTip(key.isEmpty() ? help : help + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + u')');
    }
    // A toolbar keeps its buttons out of the Tab chain; these are in it, so
    // the keyboard reaches every control of the window.
    // The style's own focus frame of a flat button is faint: a ring in the
    // selection colour shows where the keyboard is.
    if (QWidget* button = widgetForAction(action)) {
        // Tab focus without click focus: pressing a button with the mouse leaves the keyboard
        // focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        button->setStyleSheet(QStringLiteral("QToolButton:focus { border: 2px solid palette(highlight); border-radius: 4px; }"));
    }
    return action;
}

void MainWindowToolbar::rebuildScanTargetMenu(const std::vector<duvi::VolumeInfo>& volumes) {
    // Clearing deletes the rows the menu owns, and their connections go with them, so a rebuild
    // leaves no duplicate handlers.
    scanTargetMenu_->clear();
    QAction* open = scanTargetMenu_->addAction(QStringLiteral("Open Folder..."));
    connect(open, &QAction::triggered, this, [this] { actions_.chooseFolder(); });
    QAction* home = scanTargetMenu_->addAction(QStringLiteral("Scan Home Folder (~)"));
    connect(home, &QAction::triggered, this, [this] { actions_.scanHomeFolder(); });
    scanTargetMenu_->addSeparator();
    for (const duvi::VolumeInfo& volume : volumes) {
        const QString title = displayName(volume.name) + QStringLiteral(" \u2014 ") + byteText(volume.usedBytes) +
                              QStringLiteral(" / ") + byteText(volume.totalCapacity);
        QAction* item = scanTargetMenu_->addAction(menuTitle(title));
        // The row keeps its own copy of the mount path, so it does not depend on the volume list
        // outliving this call.
        connect(item, &QAction::triggered, this, [this, path = volume.mountURL] { actions_.scanLocation(path); });
    }
}

void MainWindowToolbar::refresh() {
    const bool hasTree = vm_.arena() != nullptr;
    // Rescanning needs a tree and no scan in progress. While a tree is being rescanned, Report and
    // Save Snapshot stay enabled and Refresh does not.
    refresh_->setEnabled(hasTree && !vm_.isScanning());
    report_->setEnabled(hasTree);
    saveSnapshot_->setEnabled(hasTree);

    // The flag covers the first call with no volumes: the empty list would equal the empty
    // remembered one, and the menu would never get its Open Folder and Scan Home Folder rows.
    // Later calls leave an unchanged menu alone.
    if (!menuBuilt_ || vm_.volumes() != menuVolumes_) {
        menuVolumes_ = vm_.volumes();
        menuBuilt_ = true;
        rebuildScanTargetMenu(menuVolumes_);
    }

    // The count of staged ids as stored, before folders absorb their descendants.
    const int staged = static_cast<int>(vm_.cleanupBasket().stagedNodeIDs().size());
    if (staged != shownBasketCount_) {
        shownBasketCount_ = staged;
        // An empty basket shows no count, just the bare title and the unfilled symbol.
        basket_->setText(staged >= 1 ? QStringLiteral("Basket (%1)").arg(groupedCount(staged)) : QStringLiteral("Basket"));
        setSymbol(basket_, staged >= 1 ? QStringLiteral("basket.fill") : QStringLiteral("basket"), Tint::text);
        // A longer title may no longer fit.
        fitToWidth();
    }

    const auto index = std::find(allWorkspaceSections.begin(), allWorkspaceSections.end(), vm_.activeSection());
    // If the active section is not in the array, the index equals its size, no button has that id
    // and the checked segment stays as it was.
    if (QAbstractButton* button = sectionButtons_->button(static_cast<int>(index - allWorkspaceSections.begin()))) {
        // The group is exclusive, so checking this segment unchecks the previous one.
        if (!button->isChecked()) button->setChecked(true);
    }
}

} // namespace orvanta::ui

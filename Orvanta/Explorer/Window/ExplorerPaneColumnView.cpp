/*
 * Shows one pane model as a column with a path header, a file list or an error page, and a footer
 * with counts and a jump menu. Controls write to the pane model, whose change signals then refresh
 * the matching part of the column, so the model stays the source of truth. Selection travels both
 * ways, between paths in the model and rows in the list, and the applyingSelection_ flag stops a
 * change from echoing back. A non-empty selection or an activated row calls the owner's callback,
 * which lets the owner mark this column as active. While the entries are stale, previewing,
 * opening and the context menu have nothing to act on.
 */
#include "Explorer/Window/ExplorerPaneColumnView.h"

#include <cerrno>

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "Explorer/ExplorerPaneModel.h"
#include "Explorer/QuickLookCoordinator.h"
#include "Explorer/Window/DesktopServices.h"
#include "Shell/DisplayName.h"
#include "Visualisation/ShortenedLabel.h"
#include "Explorer/Window/ExplorerSymbols.h"
#include "Explorer/Window/PaneListModel.h"
#include "Shell/CountText.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("color: palette(mid);"));
    return line;
}

// Draws one row: symbol, name (shortened in the middle) and the size or
// "Folder" on the right. Rows of an older folder are drawn faded.
class PaneRowDelegate final : public QStyledItemDelegate {
public:
    explicit PaneRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

    // The style paints the row background first, including the selection and alternate row
    // colours, from a copy of the option with text and icon removed. The symbol, detail and name
    // are then drawn over it.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        // Must follow initStyleOption, which fills the text and icon from the model; otherwise the
        // style would draw them under the custom ones.
        background.text.clear();
        background.icon = QIcon();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

        const bool enabled = index.flags().testFlag(Qt::ItemIsEnabled);
        const bool selected = option.state.testFlag(QStyle::State_Selected);
        const bool isDirectory = index.data(PaneListModel::isDirectoryRole).toBool();
        painter->save();
        // Applies only to what is drawn from here on, so the symbol and texts fade but the
        // background does not. The restore at the end undoes it for the next row.
        if (!enabled) painter->setOpacity(0.45);
        const QRect area = option.rect.adjusted(8, 0, -8, 0);
        const QPixmap symbol = explorerSymbolPixmap(isDirectory ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"),
                                                    isDirectory ? Tint::info : Tint::secondary, widget, 15);
        // Centres the 15-pixel symbol. In a 24-pixel row starting at 0 the centre is 11, so the
        // symbol covers 4 to 18, with 4 pixels free above and 5 below.
        const QRect symbolRect(area.left(), area.center().y() - 7, 15, 15);
        painter->drawPixmap(symbolRect, symbol);

        const QPalette& palette = option.palette;
        const QColor textColor = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
        const QColor secondary = selected ? palette.color(QPalette::HighlightedText) : tintColor(Tint::secondary, palette);
        const QFont detailFont = sizedFont(11, true);
        const QString detail = index.data(PaneListModel::detailRole).toString();
        const int detailWidth = QFontMetrics(detailFont).horizontalAdvance(detail);
        // The detail is measured and placed first, because the name gets what is left. In a row
        // 300 wide starting at 0, a detail 50 wide begins at 241; the name begins at 30 and gets
        // 241 - 8 - 30 = 203 pixels.
        const QRect detailRect(area.right() - detailWidth, area.top(), detailWidth, area.height());
        painter->setFont(detailFont);
        painter->setPen(secondary);
        painter->drawText(detailRect, Qt::AlignVCenter | Qt::AlignRight, detail);

        const QFont nameFont = sizedFont(12);
        const QRect nameRect(symbolRect.right() + 8, area.top(), detailRect.left() - 8 - (symbolRect.right() + 8), area.height());
        painter->setFont(nameFont);
        painter->setPen(textColor);
        // In a very narrow column the remaining width can be negative, so it is held at 0 for the
        // shortening.
        const QString name = QFontMetrics(nameFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle,
                                                               qMax(0, nameRect.width()));
        painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->restore();
    }

    // The same size for all rows, which the list's uniform item sizes setting requires.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, 24}; }
};

// The 1.5-point outline over the whole column; it takes no clicks.
class OutlineOverlay final : public QWidget {
public:
    // The overlay lies over the whole column, so mouse events must pass through it to the controls
    // below, and it must not fill its background over them.
    explicit OutlineOverlay(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    void setActive(bool active) {
        active_ = active;
        update();
    }

protected:
    // Paints nothing while inactive; the update in setActive makes a change visible.
    void paintEvent(QPaintEvent*) override {
        if (!active_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(withOpacity(tintColor(Tint::accent, palette()), 0.55), 1.5);
        painter.setPen(pen);
        // A pen is centred on its path, so half of its 1.5 width falls outside. Moving the
        // rectangle in by 0.75 keeps the whole stroke inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }

private:
    bool active_ = false;
};

QToolButton* symbolButton(const QString& symbol, const QString& accessibleName, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    setExplorerSymbol(button, symbol, Tint::text, 14);
    button->setAccessibleName(accessibleName);
    button->setToolTip(help);
    button->setAutoRaise(true);
    return button;
}

} // namespace

// Keeps a reference to the pane, which must outlive this column. Widgets are built first, then the
// signals are connected, and the refresh calls at the end fill in the current state.
ExplorerPaneColumnView::ExplorerPaneColumnView(ExplorerPaneModel& pane, std::function<void()> onActivate, QWidget* parent)
    : QWidget(parent), pane_(pane), onActivate_(std::move(onActivate)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("paneHeader"));
    header_->setAutoFillBackground(true);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(6, 6, 6, 6);
    headerRow->setSpacing(6);
    upButton_ = symbolButton(QStringLiteral("arrow.up"), QStringLiteral("Go to parent folder"), QStringLiteral("Go up one folder"), header_);
    reloadButton_ = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reload folder"),
                                 QStringLiteral("Refresh directory listing"), header_);
    // The path is shortened at its start, so the folder's own name stays visible.
    pathLabel_ = new ShortenedLabel(Qt::ElideLeft, header_);
    pathLabel_->setObjectName(QStringLiteral("panePath"));
    pathLabel_->setFont(sizedFont(11.5, true, QFont::Medium));
    sortButton_ = new QPushButton(header_);
    sortButton_->setObjectName(QStringLiteral("sortButton"));
    sortButton_->setFont(sizedFont(10.5));
    sortButton_->setToolTip(QStringLiteral("Toggle Sort by Size / Name"));
    sortButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hiddenBox_ = new QCheckBox(QStringLiteral("Hidden"), header_);
    hiddenBox_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    filterField_ = new QLineEdit(header_);
    filterField_->setPlaceholderText(QStringLiteral("Filter..."));
    filterField_->setAccessibleName(QStringLiteral("Filter pane entries"));
    filterField_->setFixedWidth(110);
    filterField_->setClearButtonEnabled(false);
    headerRow->addWidget(upButton_);
    headerRow->addWidget(reloadButton_);
    headerRow->addWidget(pathLabel_, 1);
    headerRow->addSpacing(4);
    headerRow->addWidget(sortButton_);
    headerRow->addWidget(hiddenBox_);
    headerRow->addWidget(filterField_);
    column->addWidget(header_);
    column->addWidget(divider(this));

    content_ = new QStackedWidget(this);
    listPage_ = new QWidget(content_);
    auto* listColumn = new QVBoxLayout(listPage_);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    // The titles of the two things each row shows, over where they are drawn.
    auto* titles = new QWidget(listPage_);
    titles->setObjectName(QStringLiteral("paneColumnTitles"));
    auto* titleRow = new QHBoxLayout(titles);
    // The left margin adds the row's inset of 8, the symbol's 15 and the gap of 8, 31 in all, to
    // bring the title over the names that PaneRowDelegate draws.
    titleRow->setContentsMargins(8 + 15 + 8, 3, 8, 3);
    auto* nameTitle = plainLabel(QStringLiteral("Name"), titles);
    auto* sizeTitle = plainLabel(QStringLiteral("Size (Physical)"), titles);
    sizeTitle->setObjectName(QStringLiteral("paneSizeTitle"));
    sizeTitle->setToolTip(QStringLiteral("Space the item takes on disk (its allocated blocks), the analyzer's Physical "
                                         "measure. A folder shows \u201cFolder\u201d: its contents are not added up here."));
    for (QLabel* title : {nameTitle, sizeTitle}) {
        title->setFont(sizedFont(10.5, false, QFont::Medium));
        title->setForegroundRole(QPalette::PlaceholderText);
    }
    titleRow->addWidget(nameTitle);
    titleRow->addStretch();
    titleRow->addWidget(sizeTitle);
    listColumn->addWidget(titles);
    listColumn->addWidget(divider(listPage_));
    list_ = new QListView(listPage_);
    list_->setObjectName(QStringLiteral("paneList"));
    // Lets the view measure one row and use its size for the rest, which keeps large folders quick
    // to lay out. It holds because the delegate returns a constant size.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setAlternatingRowColors(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setItemDelegate(new PaneRowDelegate(list_));
    listModel_ = new PaneListModel(pane_, list_);
    list_->setModel(listModel_);
    // Key presses reach eventFilter before the list, which is how Space becomes a preview key.
    list_->installEventFilter(this);
    listColumn->addWidget(list_, 1);
    content_->addWidget(listPage_);

    placeholder_ = new QWidget(content_);
    placeholder_->setObjectName(QStringLiteral("cannotOpenPlaceholder"));
    auto* placeholderColumn = new QVBoxLayout(placeholder_);
    placeholderColumn->addStretch();
    placeholderSymbol_ = new QLabel(placeholder_);
    placeholderSymbol_->setObjectName(QStringLiteral("cannotOpenSymbol"));
    placeholderSymbol_->setAlignment(Qt::AlignCenter);
    auto* title = plainLabel(QStringLiteral("Cannot Open Directory"), placeholder_);
    title->setFont(styleFont(TextStyle::title2));
    title->setAlignment(Qt::AlignCenter);
    placeholderText_ = plainLabel(QString(), placeholder_);
    placeholderText_->setObjectName(QStringLiteral("cannotOpenDescription"));
    placeholderText_->setAlignment(Qt::AlignCenter);
    placeholderText_->setWordWrap(true);
    placeholderText_->setForegroundRole(QPalette::PlaceholderText);
    placeholderColumn->addWidget(placeholderSymbol_);
    placeholderColumn->addWidget(title);
    placeholderColumn->addWidget(placeholderText_);
    placeholderColumn->addStretch();
    content_->addWidget(placeholder_);
    column->addWidget(content_, 1);
    column->addWidget(divider(this));

    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("paneFooter"));
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Window);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(8, 4, 8, 4);
    countLabel_ = plainLabel(QString(), footer);
    countLabel_->setObjectName(QStringLiteral("paneCount"));
    countLabel_->setFont(sizedFont(10.5));
    countLabel_->setForegroundRole(QPalette::PlaceholderText);
    busy_ = new QProgressBar(footer);
    busy_->setObjectName(QStringLiteral("paneBusy"));
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 8);
    busy_->setAccessibleName(QStringLiteral("Loading folder"));
    jumpButton_ = new QToolButton(footer);
    jumpButton_->setText(QStringLiteral("Jump"));
    jumpButton_->setPopupMode(QToolButton::InstantPopup);
    jumpMenu_ = new QMenu(jumpButton_);
    jumpButton_->setMenu(jumpMenu_);
    footerRow->addWidget(countLabel_);
    footerRow->addWidget(busy_);
    footerRow->addStretch();
    footerRow->addWidget(jumpButton_);
    column->addWidget(footer);

    // The overlay is in no layout, so resizeEvent gives it its size. It is raised to lie above the
    // widgets created before it.
    outline_ = new OutlineOverlay(this);
    outline_->raise();

    connect(upButton_, &QToolButton::clicked, this, [this] { pane_.goUp(); });
    connect(reloadButton_, &QToolButton::clicked, this, [this] { pane_.reload(); });
    // Only the model is changed here. The button's text follows through sortBySizeChanged and
    // refreshHeader, so it also stays right when the order is changed elsewhere.
    connect(sortButton_, &QPushButton::clicked, this, [this] { pane_.setSortBySize(!pane_.sortBySize()); });
    connect(hiddenBox_, &QCheckBox::toggled, this, [this](bool on) {
        // The toggled signal also fires when refreshHeader sets the box from the model, and the
        // comparison ends that round trip.
        if (on != pane_.showHidden()) pane_.setShowHidden(on);
    });
    // Uses textEdited, which reports typing but not setText, so refreshHeader can fill the field
    // without coming back here.
    connect(filterField_, &QLineEdit::textEdited, this, [this](const QString& text) { pane_.setFilterText(text.toStdString()); });
    // Must come after setModel, because that call gives the list the selection model connected
    // here.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { takeSelectionFromList(); });
    // The list knows its selection by row and the pane by path. New rows can put other items at
    // the same numbers, so the selection is worked out again from the paths.
    connect(listModel_, &PaneListModel::rowsRebuilt, this, [this] { applySelectionToList(); });
    connect(listModel_, &QAbstractItemModel::modelReset, this, [this] { refreshFooter(); });
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& index) { activateRow(index.row()); });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& point) {
        const QModelIndex index = list_->indexAt(point);
        // Row -1 stands for a click on empty space, outside the entries.
        const std::vector<std::string> paths = actedOnPaths(index.isValid() ? index.row() : -1);
        QMenu* menu = makeContextMenu(paths, this);
        // popup returns at once, so the menu must delete itself when it closes; its actions hold
        // their own copies of the paths.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(list_->viewport()->mapToGlobal(point));
    });

    connect(&pane_, &ExplorerPaneModel::currentURLChanged, this, [this] { refreshHeader(); });
    connect(&pane_, &ExplorerPaneModel::sortBySizeChanged, this, [this] { refreshHeader(); });
    connect(&pane_, &ExplorerPaneModel::showHiddenChanged, this, [this] { refreshHeader(); });
    connect(&pane_, &ExplorerPaneModel::filterTextChanged, this, [this] { refreshHeader(); });
    connect(&pane_, &ExplorerPaneModel::statusErrorChanged, this, [this] { refreshContent(); });
    connect(&pane_, &ExplorerPaneModel::isLoadingChanged, this, [this] { refreshFooter(); });
    // When the change came from the list, the flag is set and the list already shows it, so it is
    // not written back. Only a non-empty selection activates the column: clearing one, as after a
    // move, leaves the active side alone.
    connect(&pane_, &ExplorerPaneModel::selectedURLsChanged, this, [this] {
        refreshFooter();
        if (!applyingSelection_) applySelectionToList();
        if (!pane_.selectedURLs().empty() && onActivate_) onActivate_();
    });

    // The signals report changes only, so the first state is read here. The column starts inactive
    // until its owner says otherwise.
    refreshHeader();
    refreshContent();
    refreshFooter();
    rebuildJumpMenu();
    setActive(false);
}

// The list and its models are child objects, deleted by the base class after this class's own
// members are gone. Without the disconnects, signals sent during that teardown would run handlers
// on a partly destroyed column.
ExplorerPaneColumnView::~ExplorerPaneColumnView() {
    // The list's teardown must not write a selection back into the model.
    list_->selectionModel()->disconnect(this);
    listModel_->disconnect(this);
}

// The folders are listed without checking that they exist, so a menu entry may lead to one that is
// not there.
std::vector<std::pair<QString, std::string>> ExplorerPaneColumnView::jumpFolders() {
    const std::string home = QDir::homePath().toStdString();
    return {{QStringLiteral("Home"), home},
            {QStringLiteral("Downloads"), home + "/Downloads"},
            {QStringLiteral("Desktop"), home + "/Desktop"},
            {QStringLiteral("Library"), home + "/Library"}};
}

void ExplorerPaneColumnView::setActive(bool active) {
    active_ = active;
    static_cast<OutlineOverlay*>(outline_)->setActive(active);
    QPalette palette = header_->palette();
    // Starts from the application's button colour, not the header's current one, so repeated calls
    // do not add tint upon tint.
    QColor fill = QApplication::palette().color(QPalette::Button);
    if (active) {
        const QColor tint = withOpacity(tintColor(Tint::accent, palette), 0.14);
        const double a = tint.alphaF();
        // Mixes the tint into an opaque colour, channel by channel. With a at 0.14, a fill of 0.90
        // and a tint of 0.20 give 0.90 * 0.86 + 0.20 * 0.14 = 0.802.
        fill = QColor::fromRgbF(fill.redF() * (1 - a) + tint.redF() * a, fill.greenF() * (1 - a) + tint.greenF() * a,
                                fill.blueF() * (1 - a) + tint.blueF() * a);
    }
    // The header fills its background with the Window role, so that is the role to change.
    palette.setColor(QPalette::Window, fill);
    header_->setPalette(palette);
}

// Takes over the list and rebuilds the whole menu, so volumes that are gone disappear from it.
void ExplorerPaneColumnView::setVolumes(std::vector<duvi::VolumeInfo> volumes) {
    volumes_ = std::move(volumes);
    rebuildJumpMenu();
}

void ExplorerPaneColumnView::rebuildJumpMenu() {
    jumpMenu_->clear();
    for (const auto& [title, path] : jumpFolders()) {
        // The path is copied into the action, because the list from jumpFolders lasts only as long
        // as this loop.
        jumpMenu_->addAction(title, this, [this, path = path] { pane_.navigate(path); });
    }
    jumpMenu_->addSeparator();
    for (const auto& volume : volumes_) {
        // Only the label goes through displayName and menuTitle; navigation uses the mount path
        // unchanged.
        jumpMenu_->addAction(menuTitle(displayName(volume.name)), this, [this, path = volume.mountURL] { pane_.navigate(path); });
    }
}

// Fits the outline to the column's new size, which no layout does for it, and keeps it on top.
void ExplorerPaneColumnView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    outline_->setGeometry(rect());
    outline_->raise();
}

bool ExplorerPaneColumnView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only plain Space is taken. With a modifier such as Ctrl it goes on to the list, which
        // has its own use for it in extended selection.
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            // The key is consumed here as well, so while an older folder is still shown Space
            // neither previews nor changes the selection.
            if (pane_.entriesAreStale()) return true;
            const auto& selected = pane_.selectedURLs();
            QuickLookCoordinator::shared().togglePreview(std::vector<std::string>(selected.begin(), selected.end()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Copies the pane's state into the header. The box and the field are written only when they
// differ, which stops needless signals and keeps the cursor in place while the user types a
// filter, since setText would move it to the end.
void ExplorerPaneColumnView::refreshHeader() {
    pathLabel_->setFullText(displayName(pane_.currentURL()));
    const QString word = pane_.sortBySize() ? QStringLiteral("Size") : QStringLiteral("Name");
    sortButton_->setText(word);
    sortButton_->setAccessibleName(QStringLiteral("Sort by ") + word);
    if (hiddenBox_->isChecked() != pane_.showHidden()) hiddenBox_->setChecked(pane_.showHidden());
    const QString filter = QString::fromStdString(pane_.filterText());
    if (filterField_->text() != filter) filterField_->setText(filter);
}

// Switches between the two pages of the stack: an error shows the placeholder with its text, and
// no error brings back the list.
void ExplorerPaneColumnView::refreshContent() {
    if (const auto& error = pane_.statusError()) {
        placeholderText_->setText(displayName(*error));
        // The padlock only where access was refused; a folder that is missing
        // (or fails otherwise) is not locked.
        const int number = pane_.statusErrorNumber();
        const bool refused = number == EACCES || number == EPERM;
        const QString symbol = refused ? QStringLiteral("lock.fill") : QStringLiteral("questionmark.square");
        setExplorerSymbol(placeholderSymbol_, symbol, Tint::secondary, 36);
        // Stores the symbol's name on the label as a dynamic property, so it can be read back
        // without comparing pictures.
        placeholderSymbol_->setProperty("placeholderSymbol", symbol);
        content_->setCurrentWidget(placeholder_);
    } else {
        content_->setCurrentWidget(listPage_);
    }
}

// The first number counts the rows shown after filtering, the second the pane's whole selection.
// With a filter active the line can therefore report more selected than listed, such as 3 items
// and 5 selected.
void ExplorerPaneColumnView::refreshFooter() {
    countLabel_->setText(QStringLiteral("%1 • %2 selected")
                             .arg(itemCountText(listModel_->rowCount()),
                                  groupedCount(static_cast<std::int64_t>(pane_.selectedURLs().size()))));
    busy_->setVisible(pane_.isLoading());
}

// Turns the pane's selected paths into row ranges, joining neighbours so that a large selection
// needs few ranges. With rows 0 to 4 and 1, 2 and 4 selected, the ranges are 1 to 2 and 4 to 4.
// Selected paths without a row are skipped here and stay in the pane.
void ExplorerPaneColumnView::applySelectionToList() {
    const auto& selected = pane_.selectedURLs();
    QItemSelection selection;
    if (!selected.empty()) {
        const auto& entries = pane_.entries();
        const auto& rows = listModel_->rows();
        int start = -1;
        // Runs one step past the last row. That extra step counts as not selected and so closes a
        // range that reaches the end of the list.
        for (int row = 0; row <= static_cast<int>(rows.size()); ++row) {
            const bool in = row < static_cast<int>(rows.size()) && selected.count(entries[rows[static_cast<std::size_t>(row)]].id) > 0;
            if (in && start < 0) start = row;
            if (!in && start >= 0) {
                selection.select(listModel_->index(start), listModel_->index(row - 1));
                start = -1;
            }
        }
    }
    // Keeps takeSelectionFromList from treating this change as the user's. ClearAndSelect replaces
    // the old selection, so an empty one clears the list.
    applyingSelection_ = true;
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
}

void ExplorerPaneColumnView::takeSelectionFromList() {
    if (applyingSelection_) return;
    // Selected paths that the filter hides stay selected.
    std::set<std::string> selected = pane_.selectedURLs();
    // Drops the paths of all listed rows, then the loop below adds back those the list has
    // selected. With a, b and c selected, c hidden by the filter and only b still selected in the
    // list, this leaves c and the result is b and c.
    for (const std::size_t position : listModel_->rows()) selected.erase(pane_.entries()[position].id);
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
        if (const PaneEntry* entry = listModel_->entryAt(index.row())) selected.insert(entry->id);
    }
    // An unchanged set is not written, so the pane gets no needless update.
    if (selected == pane_.selectedURLs()) return;
    // The pane's signal handler still refreshes the footer and activates the column, but with the
    // flag set it does not write the selection back into the list.
    applyingSelection_ = true;
    pane_.setSelectedURLs(std::move(selected));
    applyingSelection_ = false;
}

// A click on a selected row acts on the whole selection, a click on another row on that item
// alone. With a and b selected, clicking b gives both and clicking c gives only c. No entry or
// stale entries give an empty list.
std::vector<std::string> ExplorerPaneColumnView::actedOnPaths(int row) const {
    const PaneEntry* entry = listModel_->entryAt(row);
    if (!entry || pane_.entriesAreStale()) return {};
    const auto& selected = pane_.selectedURLs();
    if (selected.count(entry->id) > 0) return {selected.begin(), selected.end()};
    return {entry->id};
}

QMenu* ExplorerPaneColumnView::makeContextMenu(const std::vector<std::string>& paths, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The paths are captured by value, so the menu acts on what was clicked even if the selection
    // changes while it is open. With an empty list the entries are still shown but do nothing.
    menu->addAction(QStringLiteral("Quick Look"), menu, [paths] {
        if (!paths.empty()) QuickLookCoordinator::shared().togglePreview(paths);
    });
    menu->addAction(QStringLiteral("Reveal in Finder"), menu, [paths] {
        // The services are looked up when the action runs, so a replacement made in the meantime
        // is used, and an unset function is skipped.
        if (!paths.empty() && DesktopServices::current().reveal) DesktopServices::current().reveal(paths);
    });
    return menu;
}

void ExplorerPaneColumnView::activateRow(int row) {
    // Comes before the checks, so a double click makes this column active even when the row cannot
    // be opened.
    if (onActivate_) onActivate_();
    const PaneEntry* entry = listModel_->entryAt(row);
    if (!entry || pane_.entriesAreStale()) return;
    if (entry->isDirectory) {
        // The path is copied before navigating, because entry points into a listing that
        // navigation may replace.
        const std::string path = entry->id;
        pane_.navigate(path);
    } else if (DesktopServices::current().open) {
        DesktopServices::current().open(entry->id);
    }
}

} // namespace orvanta::ui

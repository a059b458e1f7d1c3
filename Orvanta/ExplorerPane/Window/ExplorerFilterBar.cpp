/*
 * Builds three rows of controls and keeps them in step with the workspace model in both
 * directions. A user's action calls a setter on the model; the model's changed signal then queues
 * one refresh, which copies the model's values back into the controls. The handlers are tied to
 * signals that Qt sends for user actions, not for the setters refresh uses, so the two directions
 * do not feed each other. Buttons are matched to modes and chips by position, and picker entries
 * to the enum arrays likewise, so their orders must agree.
 */
#include "ExplorerPane/Window/ExplorerFilterBar.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QScrollBar>
#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ExplorerPane/ExplorerQueryTokens.h"
#include "ExplorerPane/FlatTableModel.h"
#include "ExplorerPane/Window/ExplorerNodeActions.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

/// The icon theme's picture of a mode or control, else none (the text shows).
QIcon themeIcon(const char* name) {
    const QString themeName = QString::fromLatin1(name);
    return QIcon::hasThemeIcon(themeName) ? QIcon::fromTheme(themeName) : QIcon();
}

const char* modeIconName(ExplorerViewMode mode) {
    switch (mode) {
    case ExplorerViewMode::outline: return "view-list-bullet-symbolic";
    case ExplorerViewMode::millerColumns: return "view-dual-symbolic";
    case ExplorerViewMode::flatTable: return "view-list-symbolic";
    }
    return "view-list-symbolic";
}

// Border plus padding add up to the same with and without focus: 1 + 7 = 2 + 6 sideways and 1 + 2
// = 2 + 1 upright. An inactive chip keeps a transparent border for the same reason, so its frame
// takes the same room whether or not the border is seen.
QString chipStyle(const QPalette& palette, bool active) {
    const QColor info = tintColor(Tint::info, palette);
    const QColor fill = active ? withOpacity(info, 0.16) : withOpacity(tintColor(Tint::secondary, palette), 0.12);
    const QColor text = active ? info : palette.color(QPalette::WindowText);
    const QColor border = active ? withOpacity(info, 0.45) : QColor(Qt::transparent);
    // The focus ring replaces the border (and one point of padding, so the chip keeps its size).
    return QStringLiteral("QToolButton { background: %1; color: %2; border: 1px solid %3; border-radius: 9px; padding: 2px 7px; }"
                          "QToolButton:focus { border: 2px solid %4; padding: 1px 6px; }")
        .arg(cssColor(fill), cssColor(text), cssColor(border), cssColor(palette.color(QPalette::Highlight)));
}

} // namespace

ExplorerFilterBar::ExplorerFilterBar(WorkspaceViewModel& vm, std::vector<FilterChip> chips, QWidget* parent)
    : QWidget(parent), vm_(vm), chips_(std::move(chips)) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(8, 6, 8, 6);
    rows->setSpacing(5);

    // Row 1: the modes and the search field.
    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    for (const ExplorerViewMode mode : allExplorerViewModes) {
        auto* button = new QToolButton(this);
        const QString title = QString::fromUtf8(rawValue(mode).data(), static_cast<qsizetype>(rawValue(mode).size()));
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setToolTip(title);
        button->setAccessibleName(title);
        button->setText(title);
        const QIcon icon = themeIcon(modeIconName(mode));
        if (!icon.isNull()) {
            button->setIcon(icon);
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        button->setFixedWidth(icon.isNull() ? button->sizeHint().width() : 34);
        modes->addButton(button);
        connect(button, &QToolButton::clicked, this, [this, mode] { vm_.setExplorerViewMode(mode); });
        modeButtons_.push_back(button);
        first->addWidget(button);
    }
    auto* field = new QFrame(this);
    field->setObjectName(QStringLiteral("explorerSearchGroup"));
    field->setFrameShape(QFrame::StyledPanel);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(7, 2, 7, 2);
    fieldRow->setSpacing(5);
    auto* glass = new QLabel(field);
    const QIcon find = themeIcon("edit-find-symbolic");
    if (!find.isNull()) glass->setPixmap(find.pixmap(12, 12));
    fieldRow->addWidget(glass);
    search_ = new QLineEdit(field);
    search_->setObjectName(QStringLiteral("explorerSearchField"));
    search_->setPlaceholderText(QString::fromLatin1(searchPlaceholder));
    search_->setFrame(false);
    search_->setFont(sizedFont(11.5));
    fieldRow->addWidget(search_, 1);
    clear_ = new QToolButton(field);
    clear_->setAutoRaise(true);
    clear_->setToolTip(QStringLiteral("Clear search query"));
    clear_->setAccessibleName(QStringLiteral("Clear search query"));
    const QIcon clearIcon = themeIcon("edit-clear-symbolic");
    if (clearIcon.isNull()) {
        clear_->setText(QStringLiteral("\u2715"));
    } else {
        clear_->setIcon(clearIcon);
    }
    fieldRow->addWidget(clear_);
    first->addWidget(field, 1);
    rows->addLayout(first);

    // Row 2: grouping, sort, direction and the match count.
    auto* second = new QHBoxLayout;
    second->setSpacing(6);
    group_ = new QComboBox(this);
    group_->setObjectName(QStringLiteral("explorerGroupPicker"));
    group_->setAccessibleName(QStringLiteral("Group"));
    // An entry's index is its position in the enum array; the activated handler turns the index
    // back into a value and refresh does the reverse, so entries may not be sorted or left out
    // here. The sort picker works the same way.
    for (const duvi::ExplorerGroupBy groupBy : duvi::allExplorerGroupBys) {
        const std::string_view raw = duvi::rawValue(groupBy);
        group_->addItem(QStringLiteral("Group: ") + QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    sort_ = new QComboBox(this);
    sort_->setObjectName(QStringLiteral("explorerSortPicker"));
    sort_->setAccessibleName(QStringLiteral("Sort"));
    for (const duvi::ExplorerSortKey key : duvi::allExplorerSortKeys) {
        const std::string_view raw = duvi::rawValue(key);
        sort_->addItem(QStringLiteral("Sort: ") + QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
    }
    for (QComboBox* picker : {group_, sort_}) {
        picker->setFont(sizedFont(11));
        // As wide as its longest title ("Sort: Reclaimable Space" needs more
        // than 155 in most fonts), yet a narrow pane may still shrink it.
        picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        picker->setMinimumWidth(96);
    }
    direction_ = new QToolButton(this);
    direction_->setAutoRaise(true);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("explorerMatchCount"));
    count_->setFont(sizedFont(10.5, true, QFont::Medium));
    count_->setForegroundRole(QPalette::PlaceholderText);
    second->addWidget(group_);
    second->addWidget(sort_);
    second->addWidget(direction_);
    second->addStretch(1);
    second->addWidget(count_);
    rows->addLayout(second);

    // Row 3: the chips, scrolling sideways without bars.
    auto* strip = new QScrollArea(this);
    strip->setObjectName(QStringLiteral("explorerChipStrip"));
    strip->setFrameShape(QFrame::NoFrame);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the holder widen with the strip; the stretch after the last chip then takes the spare
    // room and the chips stay at the start.
    strip->setWidgetResizable(true);
    auto* chipHolder = new QWidget(strip);
    auto* chipRow = new QHBoxLayout(chipHolder);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(5);
    for (const FilterChip& chip : chips_) {
        auto* button = new QToolButton(chipHolder);
        button->setText(menuTitle(chip.label));
        button->setAccessibleName(QStringLiteral("Filter: ") + chip.label);
        button->setToolTip(QStringLiteral("Toggle filter ") + chip.token);
        button->setProperty("token", chip.token);
        connect(button, &QToolButton::clicked, this, [this, token = chip.token] { toggleToken(token); });
        chipButtons_.push_back(button);
        chipRow->addWidget(button);
    }
    chipRow->addStretch(1);
    strip->setWidget(chipHolder);
    strip->setFixedHeight(chipHolder->sizeHint().height() + 2);
    rows->addWidget(strip);

    // textEdited, unlike textChanged, is not sent for setText, so the text refresh writes into the
    // field does not come back as a new query.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { vm_.setQueryText(text.toStdString()); });
    // Only the model is written; the field empties when the refresh that follows the change copies
    // the query back.
    connect(clear_, &QToolButton::clicked, this, [this] { vm_.setQueryText({}); });
    // Escape in the field clears the search, as the clear button does.
    search_->installEventFilter(this);
    connect(group_, &QComboBox::activated, this, [this](int index) {
        // Checked before the cast to size_t, where an index of -1 would become a huge one.
        if (index >= 0 && index < static_cast<int>(duvi::allExplorerGroupBys.size()))
            vm_.setGroupBy(duvi::allExplorerGroupBys[static_cast<std::size_t>(index)]);
    });
    connect(sort_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(duvi::allExplorerSortKeys.size()))
            vm_.setSortKey(duvi::allExplorerSortKeys[static_cast<std::size_t>(index)]);
    });
    connect(direction_, &QToolButton::clicked, this, [this] { vm_.setSortAscending(!vm_.sortAscending()); });
    // A burst of changes costs one refresh, as further signals find refreshQueued_ set. The call
    // is posted to this bar, so Qt drops it if the bar is destroyed first, and with it the
    // reference to the flag.
    connect(&vm_, &WorkspaceViewModel::changed, this, [this] { callOnceLater(this, refreshQueued_, [this] { refresh(); }); });
    // Taken before the first refresh, so that a focus request made before the bar existed does not
    // pull the focus into the new field.
    seenFocusTick_ = vm_.searchFocusTick();
    refresh();
}

// Escape is swallowed while there is text to clear; in an empty field it goes on, and whatever
// else listens for it can act.
bool ExplorerFilterBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == search_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !search_->text().isEmpty()) {
        search_->clear();
        if (!vm_.queryText().empty()) vm_.setQueryText({});
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Starts from the model's query rather than the field's text; the new query reaches the field and
// the chips through refresh.
void ExplorerFilterBar::toggleToken(const QString& token) {
    vm_.setQueryText(toggledQuery(QString::fromStdString(vm_.queryText()), token).toStdString());
}

void ExplorerFilterBar::refresh() {
    const QString query = QString::fromStdString(vm_.queryText());
    const ExplorerViewMode mode = vm_.explorerViewMode();
    // Qt ignores setChecked(false) on the checked button of an exclusive group; the old mode's
    // button is released when the new one is checked, so the order of the loop does not matter.
    for (std::size_t i = 0; i < modeButtons_.size(); ++i) modeButtons_[i]->setChecked(allExplorerViewModes[i] == mode);
    // setText moves the cursor to the end and drops the undo history, so it must not run for text
    // the user has just typed into the field.
    if (search_->text() != query) search_->setText(query);
    clear_->setVisible(!query.isEmpty());

    const bool flat = mode == ExplorerViewMode::flatTable;
    group_->setEnabled(flat);
    group_->setToolTip(flat ? QStringLiteral("Group results in Flat List") : QStringLiteral("Switch to Flat List to group results"));
    const auto groupAt = std::find(duvi::allExplorerGroupBys.begin(), duvi::allExplorerGroupBys.end(), vm_.groupBy());
    group_->setCurrentIndex(static_cast<int>(groupAt - duvi::allExplorerGroupBys.begin()));
    const auto sortAt = std::find(duvi::allExplorerSortKeys.begin(), duvi::allExplorerSortKeys.end(), vm_.sortKey());
    sort_->setCurrentIndex(static_cast<int>(sortAt - duvi::allExplorerSortKeys.begin()));

    const bool ascending = vm_.sortAscending();
    const QIcon arrow = themeIcon(ascending ? "go-up-symbolic" : "go-down-symbolic");
    direction_->setIcon(arrow);
    if (arrow.isNull()) direction_->setText(ascending ? QStringLiteral("\u2191") : QStringLiteral("\u2193"));
    direction_->setAccessibleName(ascending ? QStringLiteral("Sort ascending") : QStringLiteral("Sort descending"));
    direction_->setToolTip(ascending ? QStringLiteral("Ascending") : QStringLiteral("Descending"));

    // The count shows with a query, and whenever the list is cut short.
    const std::uint64_t shown = vm_.filteredNodeIDs().size();
    // Raised to at least the rows shown: with 500 shown and a match count of 0, the total is 500
    // and nothing counts as cut. With 1000 shown of 4200 matches, 1000 < 4200 keeps the label
    // visible even without a query.
    const std::uint64_t total = std::max<std::uint64_t>(vm_.filteredMatchCount(), shown);
    count_->setVisible(!query.isEmpty() || shown < total);
    count_->setText(matchCountText(shown, total, QLocale()));

    for (std::size_t i = 0; i < chipButtons_.size(); ++i) {
        const bool active = queryContainsToken(query, chips_[i].token);
        QToolButton* chip = chipButtons_[i];
        // Setting a style sheet makes Qt work out the button's style anew, so unchanged chips are
        // skipped. On the first pass the missing property reads as false, the same as an inactive
        // chip; the empty style sheet is what gets that chip styled.
        if (chip->property("active").toBool() == active && !chip->styleSheet().isEmpty()) continue;
        chip->setProperty("active", active);
        chip->setFont(sizedFont(10.5, false, active ? QFont::DemiBold : QFont::Normal));
        chip->setStyleSheet(chipStyle(palette(), active));
    }

    // A new tick moves the focus once; storing it keeps later refreshes from taking the focus
    // back. Selecting all lets typing replace the old query.
    if (vm_.searchFocusTick() != seenFocusTick_) {
        seenFocusTick_ = vm_.searchFocusTick();
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    }
}

} // namespace orvanta::ui

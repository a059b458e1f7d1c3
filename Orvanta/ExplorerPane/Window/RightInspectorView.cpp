/*
 * Builds the inspector column: a row of exclusive tab buttons that switches a stack between the
 * kinds legend and the selection details. The legend panel is itself a stack of three pages (the
 * placeholder, the list of kinds and the scale of the other colour schemes), and refreshHeader
 * picks the page. It runs when the legend model reports a new header and at the end of
 * refreshScale, which rebuilds the scale after a change of colour scheme. Clicks and keys in the
 * list both go to the model's toggleRow.
 */
#include "ExplorerPane/Window/RightInspectorView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QListView>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "ExplorerPane/Window/KindsLegendDelegate.h"
#include "ExplorerPane/Window/SelectionDetailsPanel.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/Divider.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

/// The legend's list: Space or Return on the current row acts like a click on it.
class LegendListView final : public QListView {
public:
    using QListView::QListView;
    // Gets the number of the current row. While it is unset, the toggle keys go to QListView like
    // any other key.
    std::function<void(int row)> onToggle;

protected:
    // Returns without calling the base class once a row is toggled, so that QListView does not add
    // its own handling of the same key. A key with a modifier, or a list without a current row,
    // falls through to QListView, which also moves the current row for the arrow keys.
    void keyPressEvent(QKeyEvent* event) override {
        const bool toggles = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (toggles && event->modifiers() == Qt::NoModifier && currentIndex().isValid() && onToggle) {
            onToggle(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

/// A round swatch of one colour, the size of the kinds legend's swatches.
class ScaleSwatch final : public QWidget {
public:
    ScaleSwatch(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(10, 10); }

protected:
    // Without a pen there is no outline, so the filled circle takes up the whole 10 by 10
    // rectangle.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawEllipse(rect());
    }

private:
    QColor color_;
};

// The channels must be fractions from 0 to 1, as fromRgbF expects: a red of 0.5 becomes 128 of
// 255.
QColor qColor(const duvi::RGBAColor& c) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha); }

} // namespace

// MARK: KindsLegendPanel

KindsLegendPanel::KindsLegendPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("kindsLegend"));
    model_ = new KindsLegendModel(vm, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    placeholder_ = new ContentUnavailableView(QStringLiteral("No File Kinds"), QStringLiteral("paintpalette"),
                                              QStringLiteral("Scan a folder to view file kind breakdown."), stack_);
    stack_->addWidget(placeholder_);

    legend_ = new QWidget(stack_);
    auto* legendColumn = new QVBoxLayout(legend_);
    legendColumn->setContentsMargins(0, 0, 0, 0);
    legendColumn->setSpacing(0);
    auto* headerRow = new QHBoxLayout();
    headerRow->setContentsMargins(10, 5, 10, 5);
    header_ = plainLabel(QString(), legend_);
    header_->setObjectName(QStringLiteral("kindsHeader"));
    header_->setFont(sizedFont(11, false, QFont::DemiBold));
    header_->setForegroundRole(QPalette::PlaceholderText);
    headerRow->addWidget(header_);
    headerRow->addStretch(1);
    showAll_ = new QToolButton(legend_);
    showAll_->setObjectName(QStringLiteral("showAllKinds"));
    showAll_->setText(QStringLiteral("Show All"));
    showAll_->setFont(styleFont(TextStyle::caption));
    showAll_->setAutoRaise(true);
    connect(showAll_, &QToolButton::clicked, this, [this] { model_->showAll(); });
    headerRow->addWidget(showAll_);
    legendColumn->addLayout(headerRow);
    legendColumn->addWidget(divider(legend_));

    auto* list = new LegendListView(legend_);
    list_ = list;
    list_->setObjectName(QStringLiteral("kindsLegendList"));
    list_->setFrameShape(QFrame::NoFrame);
    // The list may take the size of one row for all of them, so the delegate has to give every row
    // the same height.
    list_->setUniformItemSizes(true);
    // Qt's selection is off because toggling goes through the model. The list still has a current
    // row, which is what the key handler reads.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A view does not own its delegate; the list as parent is what deletes it.
    list_->setItemDelegate(new KindsLegendDelegate(list_));
    list_->setModel(model_);
    list->onToggle = [this](int row) { model_->toggleRow(row); };
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { model_->toggleRow(index.row()); });
    legendColumn->addWidget(list_, 1);
    stack_->addWidget(legend_);

    scale_ = new QWidget(stack_);
    scale_->setObjectName(QStringLiteral("colorSchemeScale"));
    auto* scaleColumn = new QVBoxLayout(scale_);
    scaleColumn->setContentsMargins(0, 0, 0, 0);
    scaleColumn->setSpacing(0);
    scaleHeader_ = plainLabel(QString(), scale_);
    scaleHeader_->setObjectName(QStringLiteral("colorSchemeScaleHeader"));
    scaleHeader_->setFont(sizedFont(11, false, QFont::DemiBold));
    scaleHeader_->setForegroundRole(QPalette::PlaceholderText);
    scaleHeader_->setContentsMargins(10, 5, 10, 5);
    scaleColumn->addWidget(scaleHeader_);
    scaleColumn->addWidget(divider(scale_));
    // A widget of its own for the entries, so that refreshScale can empty and refill its layout
    // while the header and divider above stay.
    scaleRows_ = new QWidget(scale_);
    auto* rows = new QVBoxLayout(scaleRows_);
    rows->setContentsMargins(10, 6, 10, 6);
    rows->setSpacing(6);
    scaleColumn->addWidget(scaleRows_);
    scaleColumn->addStretch(1);
    stack_->addWidget(scale_);
    column->addWidget(stack_);

    // The panel connects to no other signal of the model, so a change between no kinds and some
    // kinds reaches the choice of page through this one.
    connect(model_, &KindsLegendModel::headerChanged, this, &KindsLegendPanel::refreshHeader);
    connect(&vm_, &WorkspaceViewModel::colorSchemeModeChanged, this, &KindsLegendPanel::refreshScale);
    // Fills the scale and, through refreshHeader at its end, picks the first page. It has to come
    // last, since the two use the pages, labels, button and row layout made above.
    refreshScale();
}

bool KindsLegendPanel::showsPlaceholder() const { return stack_->currentWidget() == placeholder_; }

bool KindsLegendPanel::showsSchemeScale() const { return stack_->currentWidget() == scale_; }

// The colour scheme decides first, then the number of rows: coloured by file kind, 0 rows give the
// placeholder and 3 rows the list. The header text and the button are set whichever page is in
// front, so the list page is current when it comes back.
void KindsLegendPanel::refreshHeader() {
    if (vm_.colorSchemeMode() != duvi::ColorSchemeMode::fileKind) {
        stack_->setCurrentWidget(scale_);
    } else {
        stack_->setCurrentWidget(model_->rowCount() == 0 ? static_cast<QWidget*>(placeholder_) : legend_);
    }
    header_->setText(model_->headerText());
    showAll_->setVisible(model_->showsShowAll());
}

// Empties the scale and fills it again from the mapper in use now. The cast relies on the
// constructor having given scaleRows_ a QVBoxLayout.
void KindsLegendPanel::refreshScale() {
    auto* rows = static_cast<QVBoxLayout*>(scaleRows_->layout());
    // Each row is a layout of a swatch and a label; a layout is its own item.
    while (QLayoutItem* item = rows->takeAt(0)) {
        // The swatch and the label are children of scaleRows_, not of the row's layout. Deleting
        // the layout alone would leave them on screen, so each widget goes before its item.
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* part = row->takeAt(0)) {
                delete part->widget();
                delete part;
            }
        }
        delete item;
    }
    const duvi::ColorMapper mapper = vm_.currentColorMapper();
    scaleHeader_->setText(QString::fromUtf8(duvi::rawValue(mapper.mode())));
    for (const duvi::ColorMapper::ScaleEntry& entry : mapper.scale()) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(new ScaleSwatch(qColor(entry.color), scaleRows_), 0, Qt::AlignVCenter);
        QLabel* text = plainLabel(QString::fromStdString(entry.label), scaleRows_);
        text->setFont(styleFont(TextStyle::caption));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        rows->addLayout(row);
    }
    refreshHeader();
}

// MARK: RightInspectorView

RightInspectorView::RightInspectorView(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* picker = new QWidget(this);
    picker->setObjectName(QStringLiteral("inspectorTabs"));
    picker->setAccessibleName(QStringLiteral("Inspector"));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(8, 8, 8, 8);
    pickerRow->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    for (const InspectorTab tab : allInspectorTabs) {
        auto* button = new QToolButton(picker);
        button->setText(inspectorTabTitle(tab));
        button->setCheckable(true);
        button->setFont(sizedFont(11));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        pickerRow->addWidget(button);
        // The tab's enum value is the button's id, so the click handler and tabButton convert
        // between the two with a cast.
        tabs_->addButton(button, static_cast<int>(tab));
    }
    // idClicked comes from clicks, not from setChecked, so setTab can check the button without
    // being called again.
    connect(tabs_, &QButtonGroup::idClicked, this, [this](int id) { setTab(static_cast<InspectorTab>(id)); });
    column->addWidget(picker);
    column->addWidget(divider(this));

    panels_ = new QStackedWidget(this);
    legend_ = new KindsLegendPanel(vm, panels_);
    details_ = new SelectionDetailsPanel(vm, panels_);
    panels_->addWidget(legend_);
    panels_->addWidget(details_);
    column->addWidget(panels_, 1);
    // Needs the buttons and both panels, so it comes after them.
    setTab(InspectorTab::kinds);
}

// Keeps the stored tab, the checked button and the visible panel in step, for clicks and for
// callers alike. The tab must be one of allInspectorTabs, because its button is used without a
// null check.
void RightInspectorView::setTab(InspectorTab tab) {
    tab_ = tab;
    tabButton(tab)->setChecked(true);
    // Showing the details builds them when they are out of date.
    panels_->setCurrentWidget(tab == InspectorTab::kinds ? static_cast<QWidget*>(legend_) : details_);
}

QAbstractButton* RightInspectorView::tabButton(InspectorTab tab) const { return tabs_->button(static_cast<int>(tab)); }

} // namespace orvanta::ui

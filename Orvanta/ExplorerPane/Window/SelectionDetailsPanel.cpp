/*
 * Shows the details of the selected node as a scrolling column of header, protection banner, size
 * and metadata rows and action buttons, or a placeholder when there is no node. Four signals of
 * the workspace model schedule a refresh, which does nothing while the panel is hidden; showEvent
 * catches up. refresh compares a key of the model's state with the one last shown and calls build
 * when they differ. build replaces details_ first and then the whole content, and the build
 * functions and the buttons' click handlers read from details_. The two text widgets at the top
 * set their own height from the width the layout gives them.
 */
#include "ExplorerPane/Window/SelectionDetailsPanel.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextEdit>
#include <QTimer>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

#include "ExplorerPane/Window/ExplorerNodeActions.h"
#include "Visualisation/ContentUnavailableView.h"
#include "Visualisation/InfoPopoverButton.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/TintedBox.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

namespace {

/// A value that wraps anywhere (a path has no spaces to wrap at), is aligned
/// to the trailing edge, can be selected and copied as written, and is
/// exactly as tall as its lines at the width it is given.
class WrappingValueText final : public QTextEdit {
public:
    // With the frame, the scroll bars and the document margin gone, the widget's width is the
    // width the text wraps in, which heightAt relies on. The font and text are set before the
    // height, since the height is measured from them. That first height is for the preferred
    // width; resizeEvent corrects it once the layout has given the real one.
    WrappingValueText(const QString& text, const QFont& font, QWidget* parent) : QTextEdit(parent) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Tab moves between the buttons, not through every value.
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        viewport()->setAutoFillBackground(false);
        document()->setDocumentMargin(0);
        setFont(font);
        setPlainText(text);
        // Changes a copy of the document's option and sets it back, which keeps the wrap mode
        // chosen above and adds the alignment.
        QTextOption option = document()->defaultTextOption();
        option.setAlignment(Qt::AlignRight);
        document()->setDefaultTextOption(option);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(heightAt(sizeHint().width()));
    }
    // Asks for the width of the whole text on one line plus 4 pixels; the height is the fixed one
    // set last.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(toPlainText()) + 4, height()};
    }
    // Lets the layout squeeze the value to about six characters, where it wraps into more lines
    // instead of forcing the panel wider.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 6, height()}; }

protected:
    // A new width can change the number of lines, so the height is measured again. Setting it
    // causes another resize event, but at the same width the wanted height then matches and the
    // chain ends.
    void resizeEvent(QResizeEvent* event) override {
        QTextEdit::resizeEvent(event);
        const int wanted = heightAt(width());
        if (wanted != height()) setFixedHeight(wanted);
    }
    // The text has nothing to scroll, so the event is passed on to the scroll area around it;
    // otherwise the panel would stop scrolling whenever the pointer is over a value.
    void wheelEvent(QWheelEvent* event) override { event->ignore(); }

private:
    // Measures in a document of its own, so the one on show is not laid out again. The probe must
    // have the same margin, font, text option and text as the real document, or the height would
    // not fit it. Rounding goes up, so that 25.3 becomes 26 and the last line is not cut off. The
    // width is kept at 1 or more, as a negative one would turn wrapping off.
    int heightAt(int width) const {
        QTextDocument probe;
        probe.setDocumentMargin(0);
        probe.setDefaultFont(font());
        probe.setDefaultTextOption(document()->defaultTextOption());
        probe.setPlainText(toPlainText());
        probe.setTextWidth(std::max(width, 1));
        return static_cast<int>(std::ceil(probe.size().height()));
    }
};

/// A name on at most two lines, wrapped anywhere, the second line shortened
/// at its end when the name is longer still.
class NameLabel final : public QWidget {
public:
    NameLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
        setFont(sizedFont(13.5, false, QFont::Bold));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(plainToolTip(text));
        setAccessibleName(text);
        // One line for now; the first resize event sets the height for the real width.
        setFixedHeight(fontMetrics().height());
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_), height()}; }
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 4, height()}; }
    const QString& text() const { return text_; }

protected:
    // The height is the number of lines times the line spacing: with a spacing of 17, a name on
    // two lines gets 34 pixels. As the lines depend on the width alone, the resize event caused by
    // setFixedHeight finds nothing more to change.
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int wanted = static_cast<int>(lines(width()).size()) * fontMetrics().lineSpacing();
        if (wanted != height()) setFixedHeight(std::max(wanted, fontMetrics().height()));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        int y = 0;
        // Splits the name with the same function and width as resizeEvent, so the lines drawn are
        // the ones the height was made for.
        for (const QString& line : lines(width())) {
            painter.drawText(QRect(0, y, width(), fontMetrics().lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += fontMetrics().lineSpacing();
        }
    }

private:
    // Returns the name as the lines to draw, at most two. For a name of 70 characters whose first
    // line ends after 20, the first entry is characters 0 to 19 and the second is the other 50,
    // shortened at the end if they are wider than the line.
    QStringList lines(int width) const {
        QTextLayout layout(text_, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList result;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // The line has to get its width before its length is read, because the width decides
            // where it breaks.
            line.setLineWidth(std::max(width, 1));
            if (result.size() == 1) {
                // The second line takes the rest of the name, shortened to fit.
                result << fontMetrics().elidedText(text_.mid(line.textStart()), Qt::ElideRight, width);
                break;
            }
            result << text_.mid(line.textStart(), line.textLength());
        }
        layout.endLayout();
        return result;
    }
    QString text_;
};

/// The protection banner: a shield and a sentence in the banner's colour on
/// that colour at a tenth of its strength, in a rounded box.
TintedBox* bannerBox(const ProtectionBanner& banner, QWidget* parent) {
    // Any tone other than danger is shown as a warning.
    const Tint tint = banner.tone == BannerTone::danger ? Tint::danger : Tint::warning;
    auto* box = new TintedBox(tint, 0.1, parent);
    box->setObjectName(QStringLiteral("protectionBanner"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(6);
    auto* shield = new QLabel(box);
    setSymbol(shield, QStringLiteral("lock.shield.fill"), tint, 12);
    // Aligned to the top, so the shield stays beside the first line when the sentence wraps.
    row->addWidget(shield, 0, Qt::AlignTop);
    QLabel* text = plainLabel(banner.text, box);
    text->setObjectName(QStringLiteral("protectionBannerText"));
    text->setFont(styleFont(TextStyle::caption));
    text->setWordWrap(true);
    QPalette textPalette = text->palette();
    textPalette.setColor(QPalette::WindowText, tintColor(tint, textPalette));
    text->setPalette(textPalette);
    row->addWidget(text, 1);
    return box;
}

// The label keeps its own width and the value gets the rest of the row, wrapping inside it. Both
// are aligned to the top, so the label stands beside the first line of a long value. The tooltip
// is set on the row and again on the value, which covers most of it.
QWidget* keyValueRow(const DetailRow& row, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("detailRow"));
    line->setProperty("detailLabel", row.label);
    if (!row.toolTip.isEmpty()) line->setToolTip(plainToolTip(row.toolTip));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* label = plainLabel(row.label, line);
    label->setFont(sizedFont(10.5));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(label, 0, Qt::AlignTop);
    layout->addStretch(0);
    auto* value = new WrappingValueText(row.value, sizedFont(10.5, true, row.highlight ? QFont::Bold : QFont::Normal), line);
    value->setObjectName(QStringLiteral("detailValue"));
    if (!row.toolTip.isEmpty()) value->setToolTip(plainToolTip(row.toolTip));
    layout->addWidget(value, 1, Qt::AlignTop);
    return line;
}

} // namespace

SelectionDetailsPanel::SelectionDetailsPanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("selectionDetails"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    placeholder_ = new ContentUnavailableView(QString::fromUtf8(inspectorText::noSelectionTitle),
                                              QString::fromUtf8(inspectorText::noSelectionSymbol),
                                              QString::fromUtf8(inspectorText::noSelectionDescription), stack_);
    stack_->addWidget(placeholder_);
    scroll_ = new QScrollArea(stack_);
    scroll_->setObjectName(QStringLiteral("selectionDetailsScroll"));
    // Makes the content as wide as the viewport, which is what lets the values wrap with no
    // horizontal scroll bar.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stack_->addWidget(scroll_);
    column->addWidget(stack_);

    // All four signals share the one refreshQueued_ flag. Even if refresh runs more than once for
    // the same state, the key comparison allows one build at most.
    const auto schedule = [this] { callOnceLater(this, refreshQueued_, [this] { refresh(); }); };
    connect(&vm_, &WorkspaceViewModel::arenaChanged, this, schedule);
    connect(&vm_, &WorkspaceViewModel::arenaRevisionChanged, this, schedule);
    connect(&vm_, &WorkspaceViewModel::selectedNodeIDChanged, this, schedule);
    connect(&vm_, &WorkspaceViewModel::protectedUserPathsChanged, this, schedule);
}

// Changes that arrive while the panel is hidden are dropped by refresh, so it has to look again
// here. When nothing has changed since the last build, the key matches and the content stays.
void SelectionDetailsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh();
}

// Rebuilds only for a key other than the one last shown. Anything added to the details therefore
// has to be reflected in selectionDetailsKey too, or the panel will keep showing the old value.
void SelectionDetailsPanel::refresh() {
    if (!isVisible()) return;
    SelectionDetailsKey key = selectionDetailsKey(vm_);
    if (shownKey_ == key) return;
    shownKey_ = std::move(key);
    build();
}

void SelectionDetailsPanel::build() {
    ++buildCount_;
    // Has to be read before details_ is replaced in the next line. noNode stands for a panel that
    // showed the placeholder, so a node selected after that starts at the top.
    const duvi::NodeID previous = details_.hasNode ? details_.nodeID : duvi::noNode;
    details_ = buildSelectionDetails(vm_);
    // takeWidget hands the old content to the caller, so it is deleted here, along with its
    // buttons and their connections.
    delete scroll_->takeWidget();
    if (!details_.hasNode) {
        stack_->setCurrentWidget(placeholder_);
        return;
    }
    // Read before setWidget, which puts the scroll bar back to 0.
    const int scrolled = scroll_->verticalScrollBar()->value();
    scroll_->setWidget(buildContent());
    stack_->setCurrentWidget(scroll_);
    // The same node shown again (after a lock, a rename) keeps its place once the new content is laid out.
    if (details_.nodeID == previous && scrolled > 0) {
        // A scroll bar cuts a value to its present range: set at once, with a maximum still at 0,
        // a position of 120 would end up as 0. The call is dropped if the scroll area is gone by
        // then, and the QPointer covers the bar itself.
        QTimer::singleShot(0, scroll_, [bar = QPointer<QScrollBar>(scroll_->verticalScrollBar()), scrolled] {
            if (bar) bar->setValue(scrolled);
        });
    }
}

// Reads details_, so build must have filled it first. The widget has no parent until build gives
// it to the scroll area, which then owns it.
QWidget* SelectionDetailsPanel::buildContent() {
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("selectionDetailsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(12);
    column->addWidget(buildHeader(content));
    if (details_.banner) column->addWidget(bannerBox(*details_.banner, content));
    const QString sizeTitle = QString::fromUtf8(inspectorText::sizeGroupTitle);
    auto* info = new InfoPopoverButton(sizeTitle, QString::fromUtf8(inspectorText::sizeExplanation),
                                       QString::fromUtf8(inspectorText::sizeHint), std::nullopt, content);
    info->setObjectName(QStringLiteral("sizeInfoButton"));
    column->addWidget(buildGroup(sizeTitle, details_.sizeRows, info, content));
    column->addWidget(buildGroup(QString::fromUtf8(inspectorText::metadataGroupTitle), details_.metadataRows, nullptr, content));
    column->addWidget(buildActions(content));
    // The content is stretched to the height of the viewport; this takes the spare height, so the
    // groups stay together at the top.
    column->addStretch(1);
    return content;
}

QWidget* SelectionDetailsPanel::buildHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(header);
    icon->setObjectName(QStringLiteral("detailsIcon"));
    // A pixmap can come out smaller than the size asked for, so the fixed size keeps the texts
    // beside it in the same place.
    icon->setFixedSize(36, 36);
    icon->setPixmap(icons_.icon(QFileInfo(QString::fromStdString(details_.path))).pixmap(36, 36));
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* name = new NameLabel(details_.name, header);
    name->setObjectName(QStringLiteral("detailsName"));
    texts->addWidget(name);
    QLabel* kind = plainLabel(details_.kindName, header);
    kind->setObjectName(QStringLiteral("detailsKind"));
    kind->setFont(styleFont(TextStyle::caption));
    kind->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(kind);
    row->addLayout(texts, 1);
    return header;
}

QWidget* SelectionDetailsPanel::buildGroup(const QString& title, const std::vector<DetailRow>& rows, QWidget* info,
                                           QWidget* parent) {
    auto* group = new QWidget(parent);
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(5);
    QLabel* heading = plainLabel(title, group);
    heading->setObjectName(QStringLiteral("groupTitle"));
    heading->setFont(sizedFont(11, false, QFont::DemiBold));
    titleRow->addWidget(heading);
    // Null for a group without an explanation. The button moves from its first parent to the group
    // when titleRow joins the column.
    if (info) titleRow->addWidget(info);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    // The box has no title of its own, as the heading above it is a separate label that can have
    // the info button beside it.
    auto* box = new QGroupBox(group);
    box->setObjectName(QStringLiteral("detailsGroup"));
    box->setProperty("groupTitle", title);
    auto* rowsColumn = new QVBoxLayout(box);
    rowsColumn->setContentsMargins(6, 6, 6, 6);
    rowsColumn->setSpacing(5);
    for (const DetailRow& row : rows) rowsColumn->addWidget(keyValueRow(row, box));
    column->addWidget(box);
    return group;
}

// Makes a button that runs one action on the node shown. The handler reads details_.target at the
// click, not when the button is made; as build replaces the buttons together with details_, the
// two belong to the same node.
QPushButton* SelectionDetailsPanel::actionButton(const QString& title, const QString& objectName, QWidget* parent,
                                                 ExplorerMenuAction action) {
    auto* button = new QPushButton(menuTitle(title), parent);
    button->setObjectName(objectName);
    button->setFont(sizedFont(11));
    // Keeps Return from pressing the button through the default button handling of a dialog.
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The node of the last build: acted on only while the tree and its path are unchanged.
    connect(button, &QPushButton::clicked, this, [this, action] { queueExplorerAction(vm_, action, details_.target); });
    return button;
}

QWidget* SelectionDetailsPanel::buildActions(QWidget* parent) {
    auto* actions = new QWidget(parent);
    actions->setObjectName(QStringLiteral("detailsActions"));
    auto* column = new QVBoxLayout(actions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // The buttons of a row expand alike, so two of them share the width and a single one fills it.
    const auto addRow = [&](std::initializer_list<QPushButton*> buttons) {
        auto* row = new QHBoxLayout();
        row->setSpacing(6);
        for (QPushButton* button : buttons) row->addWidget(button);
        column->addLayout(row);
    };
    addRow({actionButton(QStringLiteral("Quick Look"), QStringLiteral("quickLookButton"), actions, ExplorerMenuAction::quickLook),
            actionButton(QStringLiteral("Finder"), QStringLiteral("finderButton"), actions, ExplorerMenuAction::reveal)});

    QPushButton* stage = actionButton(QStringLiteral("Stage in Basket"), QStringLiteral("stageButton"), actions, ExplorerMenuAction::stage);
    QPushButton* trash = actionButton(QStringLiteral("Trash"), QStringLiteral("trashButton"), actions, ExplorerMenuAction::trash);
    QPalette destructive = trash->palette();
    // Red while it can be used; a disabled Trash looks like any disabled button.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        destructive.setColor(group, QPalette::ButtonText, tintColor(Tint::danger, destructive));
    }
    trash->setPalette(destructive);
    // Staging and moving to the Trash depend on the same condition, so the two are enabled or
    // disabled together.
    stage->setEnabled(details_.canStageAndTrash);
    trash->setEnabled(details_.canStageAndTrash);
    addRow({stage, trash});

    QPushButton* relocate =
        actionButton(QStringLiteral("Relocate (Symlink)..."), QStringLiteral("relocateButton"), actions, ExplorerMenuAction::relocate);
    relocate->setEnabled(details_.canRelocate);
    // Relocate is there in both cases, disabled when it does not apply, while the evict button is
    // left out altogether. Without it, Relocate takes the full row.
    if (details_.showsEvict) {
        addRow({relocate,
                actionButton(QStringLiteral("Evict Cloud Copy"), QStringLiteral("evictButton"), actions, ExplorerMenuAction::cloudEvict)});
    } else {
        addRow({relocate});
    }

    // Without a value there is no lock button. The title and the symbol come from the details, so
    // they change with the next build and not at the click itself.
    if (details_.lockButton) {
        QPushButton* lock =
            actionButton(details_.lockButton->title, QStringLiteral("lockButton"), actions, ExplorerMenuAction::toggleSacred);
        setSymbol(lock, details_.lockButton->symbolName, Tint::text, 14);
        lock->setToolTip(plainToolTip(QString::fromUtf8(inspectorText::lockToolTip)));
        addRow({lock});
    }
    return actions;
}

} // namespace orvanta::ui

/*
 * Shows one source item, takes a destination folder for it and asks the model to move it there
 * behind a symlink. The model names the source; a change of path starts a background check whose
 * result, together with the chosen folder and the working flag, decides what refresh() draws.
 * Model changes are gathered into one queued refresh, while the sheet's own actions refresh at
 * once. Background answers return through callbacks that first test whether the sheet still
 * exists, and those for the check and the folder also compare a generation number, so a late
 * answer cannot replace a newer one.
 */
#include "CleanupViews/RelocateSymlinkSheet.h"

#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "CleanupViews/SheetParts.h"
#include "Platform/StandardPath.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/ShortenedLabel.h"
#include "Visualisation/Symbols.h"
#include "Visualisation/TintedBox.h"
#include "Visualisation/WindowStyle.h"

namespace orvanta::ui {

using duvi::VolumeInfo;
namespace ops = duvi::SafeFileOperations;

namespace {

// The constructor creates this many line widgets once and refreshPreflight() reuses them. With 7
// open files the heading still says 7 while 4 lines are shown.
constexpr int openFileLinesShown = 4;
// Further blocked entries are dropped without a mark, so the order in which refreshPreflight()
// gathers them decides which ones the user reads.
constexpr int blockedEntriesShown = 2;

/// A flat target-volume button: its symbol and text on a capsule of its
/// colour at 10 % (a little more while pressed or hovered).
class VolumeChip final : public QToolButton {
public:
    // The colour is fixed for the life of the chip. A change from enough to too little space, or a
    // new palette, therefore needs a new chip, which refreshTargets() builds.
    VolumeChip(const QColor& color, QWidget* parent) : QToolButton(parent), color_(color) {
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setIconSize(QSize(13, 13));
        setCursor(Qt::PointingHandCursor);
    }
    // Uses the same offsets as paintEvent(), and the two must change together. With a 13 pixel
    // symbol and text 90 pixels wide, the width is 8 + 13 + 4 + 90 + 8 = 123.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {8 + iconSize().width() + 4 + metrics.horizontalAdvance(text()) + 8,
                qMax(metrics.height(), iconSize().height()) + 8};
    }
    // The full text is also the smallest size, so a layout is not offered a narrower width that
    // would cut off the volume's name or free space.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inside the widget on each side, so the antialiased edge of the capsule is
        // not clipped.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // Pressed is tested before hovered, because a pressed chip normally has the pointer over
        // it as well.
        const double opacity = isDown() ? 0.24 : underMouse() ? 0.16 : 0.10;
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(color_, opacity));
        painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
        const QSize symbol = iconSize();
        const int top = (height() - symbol.height()) / 2;
        icon().paint(&painter, QRect(QPoint(8, top), symbol));
        painter.setPen(palette().color(QPalette::WindowText));
        // The text starts after the left margin, symbol and gap, and ends 8 pixels before the
        // right edge. For the 123 pixel chip it starts at 25 and gets 123 - 13 - 20 = 90 pixels,
        // exactly the text width counted in sizeHint(). TextShowMnemonic makes a doubled ampersand
        // appear as a single one.
        painter.drawText(QRect(8 + symbol.width() + 4, 0, width() - symbol.width() - 20, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
    }
    // The fill depends on underMouse(), so both entering and leaving must ask for a repaint;
    // otherwise the hover shade could appear late or stay behind.
    void enterEvent(QEnterEvent* event) override {
        QToolButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent* event) override {
        QToolButton::leaveEvent(event);
        update();
    }

private:
    QColor color_;
};

// The tint is turned into a fixed colour here, from the palette the label has at this moment. Word
// wrap lets long messages grow downwards within the sheet's fixed width.
QLabel* captionLabel(Tint tint, bool bold, QWidget* parent) {
    QLabel* label = plainLabel(QString(), parent);
    QFont font = styleFont(TextStyle::caption);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tintColor(tint, palette));
    label->setPalette(palette);
    return label;
}

/// A leading symbol and a caption, on one row.
QWidget* symbolRow(const QString& symbolName, Tint tint, bool bold, QLabel*& text, QWidget* parent) {
    // The row owns both the symbol and the caption. The caption is also handed back through the
    // reference parameter, so the caller can change its text later but must not delete it.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* symbol = new QLabel(row);
    setSymbol(symbol, symbolName, tint, 13);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    text = captionLabel(tint, bold, row);
    layout->addWidget(text, 1);
    return row;
}

// Sets two colour roles because it serves two kinds of widget: labels draw with WindowText, while
// the read-only line edit draws with Text.
void setSecondary(QWidget* widget, bool secondary) {
    QPalette palette = widget->palette();
    const Tint tint = secondary ? Tint::secondary : Tint::text;
    palette.setColor(QPalette::WindowText, tintColor(tint, palette));
    palette.setColor(QPalette::Text, tintColor(tint, palette));
    widget->setPalette(palette);
}

// Joins at most `count` items. Three items with a count of 2 give "a, b", a single item gives just
// that item, and an empty list gives an empty string, which refreshPreflight() replaces with a
// general sentence.
QString joinedFirst(const std::vector<std::string>& items, std::size_t count) {
    QStringList parts;
    for (std::size_t i = 0; i < items.size() && i < count; ++i) parts << displayName(items[i]);
    return parts.join(QStringLiteral(", "));
}

} // namespace

RelocateSymlinkSheet::RelocateSymlinkSheet(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setFixedWidth(sheetWidth);
    // Shown in the main window's sheet dialog: the dialog takes the sheet's
    // fixed width and follows its height.
    if (auto* dialog = qobject_cast<QDialog*>(parent); dialog && dialog->layout()) {
        dialog->layout()->setContentsMargins(0, 0, 0, 0);
        dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);

    // Header.
    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(2);
    QLabel* titleLabel = plainLabel(QString::fromUtf8(title), this);
    titleLabel->setObjectName(QStringLiteral("relocateTitle"));
    titleLabel->setFont(sizedFont(15, false, QFont::Bold));
    titles->addWidget(titleLabel);
    QLabel* caption = captionLabel(Tint::secondary, false, this);
    caption->setText(QStringLiteral("Copies data to an external SSD or secondary folder, verifies every file, swaps in a "
                                    "symlink at the original path, and records 1-click Restore in the Operation Ledger."));
    titles->addWidget(caption);
    header->addLayout(titles, 1);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    // Push buttons inside a dialog are auto-default unless told otherwise, and one with the focus
    // would then take the Enter key. Switching it off here and on the folder button leaves that
    // role to the move button, the sheet's default.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &RelocateSymlinkSheet::dismiss);
    header->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Everything below the header needs an item.
    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(14);
    column->addWidget(body_);

    auto* source = new QGroupBox(QStringLiteral("Source Item"), body_);
    auto* sourceColumn = new QVBoxLayout(source);
    sourceColumn->setContentsMargins(4, 4, 4, 4);
    sourceColumn->setSpacing(4);
    nameLabel_ = plainLabel(QString(), source);
    nameLabel_->setObjectName(QStringLiteral("sourceName"));
    nameLabel_->setFont(styleFont(TextStyle::headline));
    sourceColumn->addWidget(nameLabel_);
    // Selectable and shown whole (it scrolls) however long it is.
    pathField_ = new QLineEdit(source);
    pathField_->setObjectName(QStringLiteral("sourcePath"));
    pathField_->setReadOnly(true);
    pathField_->setFrame(false);
    pathField_->setFont(sizedFont(11, true));
    pathField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; padding: 0; }"));
    setSecondary(pathField_, true);
    sourceColumn->addWidget(pathField_);
    sizeLabel_ = captionLabel(Tint::warning, true, source);
    sizeLabel_->setObjectName(QStringLiteral("sourceSize"));
    sourceColumn->addWidget(sizeLabel_);
    bodyColumn->addWidget(source);

    sidecarNote_ = new TintedBox(Tint::warning, 0.08, body_);
    sidecarNote_->setObjectName(QStringLiteral("sidecarNote"));
    auto* sidecarLayout = new QVBoxLayout(sidecarNote_);
    sidecarLayout->setContentsMargins(8, 8, 8, 8);
    sidecarLayout->addWidget(symbolRow(QStringLiteral("photo.on.rectangle"), Tint::warning, false, sidecarText_, sidecarNote_));
    bodyColumn->addWidget(sidecarNote_);

    // The pre-flight status: one of three forms, none while the check runs.
    blockedRow_ = symbolRow(QStringLiteral("xmark.shield.fill"), Tint::danger, false, blockedText_, body_);
    blockedRow_->setObjectName(QStringLiteral("preflightBlocked"));
    bodyColumn->addWidget(blockedRow_);
    openFilesBox_ = new TintedBox(Tint::warning, 0.10, body_);
    openFilesBox_->setObjectName(QStringLiteral("preflightOpenFiles"));
    auto* openColumn = new QVBoxLayout(openFilesBox_);
    openColumn->setContentsMargins(8, 8, 8, 8);
    openColumn->setSpacing(2);
    openColumn->addWidget(
        symbolRow(QStringLiteral("exclamationmark.triangle.fill"), Tint::warning, true, openFilesHeading_, openFilesBox_));
    for (int i = 0; i < openFileLinesShown; ++i) {
        auto* line = new ShortenedLabel(Qt::ElideMiddle, openFilesBox_);
        // An ignored width keeps a long path from demanding room in the layout. The label takes
        // the width it is given and shortens its text in the middle, so both ends of the path stay
        // readable.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        line->setFont(sizedFont(10.5, true));
        setSecondary(line, true);
        openColumn->addWidget(line);
        openFileLines_.push_back(line);
    }
    bodyColumn->addWidget(openFilesBox_);
    // This local hides the class's own `passedText`, which is why the sentence below is fetched
    // with the class name in front.
    QLabel* passedText = nullptr;
    passedRow_ = symbolRow(QStringLiteral("checkmark.shield.fill"), Tint::positive, false, passedText, body_);
    passedRow_->setObjectName(QStringLiteral("preflightPassed"));
    passedText->setText(QString::fromUtf8(RelocateSymlinkSheet::passedText));
    bodyColumn->addWidget(passedRow_);

    // Destination.
    auto* destination = new QGroupBox(QStringLiteral("Destination Folder (External SSD / Secondary Drive)"), body_);
    auto* destinationColumn = new QVBoxLayout(destination);
    destinationColumn->setContentsMargins(4, 4, 4, 4);
    destinationColumn->setSpacing(8);
    quickTargets_ = new QWidget(destination);
    quickTargets_->setObjectName(QStringLiteral("quickTargets"));
    auto* targetsColumn = new QVBoxLayout(quickTargets_);
    targetsColumn->setContentsMargins(0, 0, 0, 0);
    targetsColumn->setSpacing(4);
    QLabel* targetsTitle = plainLabel(QStringLiteral("Quick Target Volumes"), quickTargets_);
    QFont targetsFont = styleFont(TextStyle::caption2);
    targetsFont.setBold(true);
    targetsTitle->setFont(targetsFont);
    setSecondary(targetsTitle, true);
    targetsColumn->addWidget(targetsTitle);
    chipScroller_ = new QScrollArea(quickTargets_);
    chipScroller_->setObjectName(QStringLiteral("chipScroller"));
    chipScroller_->setFrameShape(QFrame::NoFrame);
    chipScroller_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Neither bar is shown, so none takes height from the row. refreshTargets() sets the area's
    // height to that of the tallest chip.
    chipScroller_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroller_->setWidgetResizable(true);
    chipScroller_->viewport()->setAutoFillBackground(false);
    chipRow_ = new QWidget(chipScroller_);
    auto* chipLayout = new QHBoxLayout(chipRow_);
    chipLayout->setContentsMargins(0, 0, 0, 0);
    chipLayout->setSpacing(6);
    chipScroller_->setWidget(chipRow_);
    // The row shows the group's own background (setWidget turned filling on).
    chipRow_->setAutoFillBackground(false);
    targetsColumn->addWidget(chipScroller_);
    destinationColumn->addWidget(quickTargets_);

    auto* chooserRow = new QHBoxLayout();
    destinationLabel_ = new ShortenedLabel(Qt::ElideMiddle, destination);
    destinationLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    destinationLabel_->setObjectName(QStringLiteral("destinationPath"));
    destinationLabel_->setFont(sizedFont(11.5, true));
    chooserRow->addWidget(destinationLabel_, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose Folder..."), destination);
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &RelocateSymlinkSheet::chooseFolder);
    chooserRow->addWidget(choose);
    destinationColumn->addLayout(chooserRow);
    bodyColumn->addWidget(destination);

    errorLabel_ = captionLabel(Tint::danger, false, body_);
    errorLabel_->setObjectName(QStringLiteral("relocateError"));
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bodyColumn->addWidget(errorLabel_);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    progress_ = new QProgressBar(body_);
    // An empty range makes the bar a busy indicator without a percentage, since the move reports
    // only its end to this sheet.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(72, 10);
    actions->addWidget(progress_, 0, Qt::AlignVCenter);
    moveButton_ = new QPushButton(menuTitle(QString::fromUtf8(moveButtonTitle)), body_);
    moveButton_->setObjectName(QStringLiteral("moveButton"));
    moveButton_->setDefault(true);
    connect(moveButton_, &QPushButton::clicked, this, &RelocateSymlinkSheet::startMove);
    actions->addWidget(moveButton_);
    bodyColumn->addLayout(actions);

    // Connected to the queued form, so a burst of model changes costs one redraw. The direct
    // refresh() after it has to stay last in the constructor, because it touches the widgets
    // created above.
    connect(&vm_, &WorkspaceViewModel::changed, this, &RelocateSymlinkSheet::scheduleRefresh);
    refresh();
}

// An empty path counts as no source, just like a missing one. The path is standardized here so
// that the comparison with `checkedPath_`, the text shown and the move itself work from the same
// spelling.
std::optional<std::string> RelocateSymlinkSheet::sourcePath() const {
    const auto& path = vm_.relocateTargetPath();
    if (!path || path->empty()) return std::nullopt;
    return duvi::StandardPath::standardize(*path);
}

// Several calls before the event loop runs lead to one refresh: the first sets the flag and queues
// the call, the others return. The flag is cleared before refresh(), so a change raised during the
// redraw can queue another. With the sheet as context object, Qt drops the queued call if the
// sheet is destroyed first.
void RelocateSymlinkSheet::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshPending_ = false;
            refresh();
        },
        Qt::QueuedConnection);
}

void RelocateSymlinkSheet::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        // The chips carry their colours and icons from when they were built. An unchanged volume
        // list would give the same signature and keep the old colours, so it is cleared to force
        // new chips.
        chipSignature_.clear();
        if (!refreshPending_) scheduleRefresh();
    }
}

// MARK: Drawing the state

void RelocateSymlinkSheet::refresh() {
    // Without a source only the body is hidden; the header with its Close button remains, and the
    // steps below, which need a path, are skipped.
    const std::optional<std::string> source = sourcePath();
    body_->setVisible(source.has_value());
    if (!source) return;
    // Must come before the parts are drawn: it drops the previous item's result and sidecars,
    // which would otherwise appear under the new path. Later refreshes for the same path do not
    // start the check again.
    if (checkedPath_ != source) startSourceCheck(*source);
    refreshSource(*source);
    refreshPreflight();
    refreshTargets();
    refreshDestination();
    errorLabel_->setText(errorMessage_ ? displayName(*errorMessage_) : QString());
    errorLabel_->setVisible(errorMessage_.has_value());
    progress_->setVisible(isWorking_);
    // Wider than the `blocked` of refreshPreflight(): open files are shown in a box of their own
    // there, but they disable the move just as hard blocks do.
    const bool blocked = preflight_ && (preflight_->hasHardBlocks() || !preflight_->openFileConflicts.empty());
    moveButton_->setEnabled(!isWorking_ && destinationDir_.has_value() && !blocked);
    // The prominent style: the accent fill with its own text colour.
    QPalette palette = moveButton_->palette();
    palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
    moveButton_->setPalette(palette);
    moveButton_->setIcon(symbolIcon(QStringLiteral("link.badge.plus"), palette.color(QPalette::HighlightedText),
                                    devicePixelRatioF(), 14));
}

void RelocateSymlinkSheet::refreshSource(const std::string& path) {
    nameLabel_->setText(displayName(duvi::StandardPath::lastComponent(path)));
    // Setting the text of a line edit clears its selection and moves the cursor to the end.
    // Writing only on a change keeps what the user has selected through a redraw, and cursor
    // position 0 shows the start of a long path.
    if (const QString shown = displayName(path); pathField_->text() != shown) {
        pathField_->setText(shown);
        pathField_->setCursorPosition(0);
    }
    // The size comes from the tree only while the node still stands for the path.
    const OptionalNodeID node = vm_.relocateTargetNode();
    if (node) {
        const duvi::FileNode& item = vm_.arena()->node(*node);
        // A directory shows the number of files beneath it, and a file counts as 1.
        const QString count = countText(item.isDirectory() ? static_cast<qint64>(item.descendantFileCount) : 1,
                                        QStringLiteral("file"), QStringLiteral("files"));
        sizeLabel_->setText(QStringLiteral("Size on Source Volume: ") + byteText(item.physicalSize) + QStringLiteral(" (") +
                            count + QStringLiteral(")"));
    }
    sizeLabel_->setVisible(node.has_value());

    // Only the last component of each sidecar's path is listed. With no names the text is still
    // composed, in its plural form, but the note is hidden.
    QStringList names;
    for (const std::string& sidecar : sidecars_) names << displayName(duvi::StandardPath::lastComponent(sidecar));
    sidecarText_->setText((names.size() == 1 ? QStringLiteral("Companion edit sidecar found (")
                                              : QStringLiteral("Companion edit sidecars found (")) +
                          names.join(QStringLiteral(", ")) +
                          QStringLiteral(") \u2014 keep beside photo to preserve Lightroom/Photos edits."));
    sidecarNote_->setVisible(!names.isEmpty());
}

// Chooses at most one of three forms, with hard blocks ahead of open files and open files ahead of
// passed. An item with both a hard block and open files shows only the blocked row. Without a
// result all three are hidden, so an unfinished check is not shown as passed.
void RelocateSymlinkSheet::refreshPreflight() {
    const bool hasResult = preflight_.has_value();
    const bool blocked = hasResult && preflight_->hasHardBlocks();
    const bool openFiles = hasResult && !blocked && !preflight_->openFileConflicts.empty();
    if (blocked) {
        // The user's own protected paths come first, then the other protected paths, those in the
        // Trash and the running applications. With one protected path, one Trash path and one
        // application, the row names the two paths and leaves out the application.
        std::vector<std::string> entries = preflight_->blockedUserProtectedPaths;
        entries.insert(entries.end(), preflight_->blockedProtectedPaths.begin(), preflight_->blockedProtectedPaths.end());
        for (const std::string& path : preflight_->blockedTrashPaths) entries.push_back(path + " (in the Trash)");
        entries.insert(entries.end(), preflight_->runningAppConflicts.begin(), preflight_->runningAppConflicts.end());
        const QString list = joinedFirst(entries, blockedEntriesShown);
        blockedText_->setText(QStringLiteral("Blocked: ") +
                              (list.isEmpty() ? QStringLiteral("Protected path or running application cannot be relocated.")
                                              : list));
    }
    if (openFiles) {
        const auto& conflicts = preflight_->openFileConflicts;
        openFilesHeading_->setText(QStringLiteral("Open Files Detected (") + groupedCount(conflicts.size()) +
                                   QStringLiteral(") \u2014 quit these processes before relocating:"));
        // Walks the fixed line widgets rather than the conflicts, so that surplus lines get
        // hidden. With 2 conflicts the first two lines are filled and shown; the other two keep
        // their old text but are invisible.
        for (std::size_t i = 0; i < openFileLines_.size(); ++i) {
            ShortenedLabel* line = openFileLines_[i];
            if (i < conflicts.size()) {
                const auto& conflict = conflicts[i];
                line->setFullText(QStringLiteral("\u2022 ") + displayName(conflict.processName) + QStringLiteral(" (PID ") +
                                  QString::number(conflict.pid) + QStringLiteral("): ") + displayName(conflict.openPath));
            }
            line->setVisible(i < conflicts.size());
        }
    }
    blockedRow_->setVisible(blocked);
    openFilesBox_->setVisible(openFiles);
    passedRow_->setVisible(hasResult && !blocked && !openFiles);
}

// Rebuilds the chips only when the signature differs from the last one, because refresh() runs on
// every model change and new widgets would lose their hover or pressed state.
void RelocateSymlinkSheet::refreshTargets() {
    const VolumeList targets = vm_.relocateQuickTargetVolumes();
    const std::int64_t required = vm_.relocateRequiredBytes();
    // The required size is part of the signature because it decides each chip's colour and
    // tooltip. With 500 bytes needed and an external volume with id "a", name "B" and 900 bytes
    // free, the signature is "500|a/B/900e".
    QString signature = QString::number(required);
    for (const VolumeInfo& volume : targets) {
        signature += QStringLiteral("|") + qText(volume.id) + QStringLiteral("/") + qText(volume.name) +
                     QStringLiteral("/") + QString::number(volume.freeCapacity) + (volume.isInternal ? "i" : "e");
    }
    quickTargets_->setVisible(!targets.empty());
    if (signature == chipSignature_) return;
    chipSignature_ = signature;

    auto* layout = static_cast<QHBoxLayout*>(chipRow_->layout());
    // Chips go a turn later: this may run inside a chip's own signal.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // The trailing stretch is a layout item without a widget. Deleting an item does not delete
        // its widget, so the two are released separately, and the chip is hidden at once so that
        // it is not seen beside its replacements.
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    int height = 0;
    for (const VolumeInfo& volume : targets) {
        // Free space exactly equal to the required size counts as enough. A volume below it is
        // marked with the warning colour and tooltip, but its chip can still be clicked.
        const bool enough = volume.freeCapacity >= required;
        const QColor color = tintColor(enough ? Tint::positive : Tint::warning, palette());
        auto* chip = new VolumeChip(color, chipRow_);
        chip->setObjectName(QStringLiteral("volumeChip"));
        chip->setProperty("mountPath", qText(volume.mountURL));
        chip->setFont(sizedFont(11, false, QFont::Medium));
        chip->setText(menuTitle(displayName(volume.name) + QStringLiteral(" (") + byteText(volume.freeCapacity) +
                                QStringLiteral(" free)")));
        chip->setIcon(symbolIcon(volume.isInternal ? QStringLiteral("internaldrive") : QStringLiteral("externaldrive.fill"),
                                 color, devicePixelRatioF(), 13));
        chip->setToolTip(plainToolTip(enough ? QStringLiteral("Click to select ") + displayName(volume.mountURL) +
                                                   QStringLiteral("/") + QString::fromUtf8(WorkspaceViewModel::relocationFolderName)
                                             : QStringLiteral("Low free space on ") + displayName(volume.name)));
        // The volume is captured by value, since the loop variable refers into a local list that
        // is gone by the time of the click.
        connect(chip, &QToolButton::clicked, this, [this, volume] { chooseTargetVolume(volume); });
        layout->addWidget(chip);
        height = qMax(height, chip->sizeHint().height());
    }
    layout->addStretch(1);
    chipScroller_->setFixedHeight(height);
}

// With no folder chosen the label shows a prompt in the secondary colour; a chosen folder gets the
// normal text colour.
void RelocateSymlinkSheet::refreshDestination() {
    destinationLabel_->setFullText(destinationDir_ ? displayName(*destinationDir_) : QStringLiteral("Choose destination folder..."));
    setSecondary(destinationLabel_, !destinationDir_);
}

// MARK: Actions

void RelocateSymlinkSheet::startSourceCheck(const std::string& path) {
    // Recorded before the request goes out, so a refresh() that runs while the check is pending
    // finds the path unchanged and does not start a second one.
    checkedPath_ = path;
    preflight_.reset();
    sidecars_.clear();
    // Each check gets a number of its own. If the path changes from A to B while check 1 is
    // pending, B gets number 2, and A's answer is dropped because 1 no longer matches.
    const std::uint64_t generation = ++checkGeneration_;
    QPointer<RelocateSymlinkSheet> self(this);
    vm_.checkRelocationSource(path, [self, generation](WorkspaceViewModel::RelocationSourceCheck check) {
        // The pointer is tested first, because reading the current generation needs a living
        // sheet. The same order is used in chooseTargetVolume().
        if (!self || generation != self->checkGeneration_) return;
        self->preflight_ = std::move(check.preflight);
        self->sidecars_ = std::move(check.sidecars);
        self->refresh();
    });
}

// The folder arrives through a callback, and the previous destination stays until then. When two
// chips are clicked in quick succession, only the answer to the second is taken, whichever arrives
// first.
void RelocateSymlinkSheet::chooseTargetVolume(const VolumeInfo& volume) {
    const std::uint64_t generation = ++destinationGeneration_;
    QPointer<RelocateSymlinkSheet> self(this);
    vm_.prepareRelocationFolder(volume.mountURL, [self, generation](std::string folder) {
        if (!self || generation != self->destinationGeneration_) return;
        self->destinationDir_ = std::move(folder);
        self->refresh();
    });
}

void RelocateSymlinkSheet::chooseFolder() {
    QPointer<RelocateSymlinkSheet> self(this);
    const OptionalText chosen = vm_.chooseRelocationDestination();
    // The chooser runs its own event loop: the sheet may have closed meanwhile.
    if (!self || !chosen) return;
    // Makes a chip's pending answer stale, so it cannot overwrite the folder just picked by hand.
    // It comes after the cancel test: closing the chooser without a choice leaves both the current
    // destination and a pending chip request in force.
    ++destinationGeneration_;
    destinationDir_ = duvi::StandardPath::standardize(*chosen);
    refresh();
}

void RelocateSymlinkSheet::startMove() {
    const std::optional<std::string> source = sourcePath();
    // Repeats the conditions on folder, source and running move instead of relying on the button's
    // state, which may be older than the model because model changes are drawn a turn later.
    if (!destinationDir_ || !source || isWorking_) return;
    // Set before refresh(), which then disables the button and shows the busy bar, and before the
    // request, so a second click cannot start another move.
    isWorking_ = true;
    errorMessage_.reset();
    refresh();
    QPointer<RelocateSymlinkSheet> self(this);
    vm_.executeRelocateWithSymlink(*source, *destinationDir_, [self](const OptionalText& failure) {
        // Closing the sheet does not stop the move; its outcome then reaches the banner only.
        if (!self) return;
        self->isWorking_ = false;
        // A failure keeps the sheet open with its message, and the destination is kept for another
        // attempt. The next startMove() clears the message. Only a move without a failure closes
        // the sheet.
        if (failure) {
            self->errorMessage_ = failure;
            self->refresh();
            return;
        }
        self->dismiss();
    });
}

// Rejects the dialog around the sheet if there is one. Otherwise the model's flag is cleared, so
// the sheet can also be closed when it is not hosted in a dialog.
void RelocateSymlinkSheet::dismiss() {
    if (!rejectEnclosingDialog(this)) vm_.setShowRelocateSheet(false);
}

} // namespace orvanta::ui

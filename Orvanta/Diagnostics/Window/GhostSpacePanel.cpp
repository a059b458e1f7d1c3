/*
 * Shows where a volume's space went in up to three boxes: the reconciliation figures, the deleted
 * files that processes still hold open, and the local snapshots. A change in the model queues one
 * refresh, which compares the model's values with the copies last shown and rebuilds just the
 * boxes whose data differ. The rebuild methods read those shown copies, so the copies must be
 * updated before them. A palette change runs the same rebuilds without asking the model. The boxes
 * keep their places because each is inserted at a fixed end of the column.
 */
#include "Diagnostics/Window/GhostSpacePanel.h"

#include <QCheckBox>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Diagnostics/Window/PanelLabels.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/InfoPopoverButton.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

/// A grouped box: its title row (the title and an info button) above the
/// shaded body; returns the body's column, inset 6 points.
QVBoxLayout* groupBox(const QString& title, InfoPopoverButton* info, QWidget* box) {
    // The caller creates the box and passes the info button without a parent; the box becomes its
    // owner here. The returned column belongs to the shaded body, so widgets added to it land
    // below the title.
    auto* outer = new QVBoxLayout(box);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(5);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    QLabel* titleLabel = styledLabel(title, sizedFont(12, false, QFont::DemiBold), std::nullopt, box);
    titleLabel->setObjectName(QStringLiteral("boxTitle"));
    heading->addWidget(titleLabel);
    info->setParent(box);
    heading->addWidget(info);
    heading->addStretch(1);
    outer->addLayout(heading);
    QFrame* body = shadedBoxBody(box);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(6, 6, 6, 6);
    outer->addWidget(body);
    return column;
}

/// A box's header row: a caption in the secondary colour that wraps, then
/// room for trailing controls.
QHBoxLayout* captionRow(const QString& value, QWidget* parent) {
    // The row has no parent yet: the caller must add it to a layout, which then takes ownership.
    // The caption has the only stretch, so it takes the free width and pushes later controls to
    // the trailing edge.
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    QLabel* caption = secondaryLabel(value, styleFont(TextStyle::caption), parent);
    caption->setWordWrap(true);
    row->addWidget(caption, 1);
    return row;
}

} // namespace

// Keeps the order of the input. With an active device ID of 16, files on devices 16, 17 and 16
// give the first and the third.
std::vector<UnlinkedOpenFile> GhostSpacePanel::visibleUnlinkedFiles(const std::vector<UnlinkedOpenFile>& files,
                                                                    const std::optional<VolumeInfo>& activeVolume,
                                                                    bool showAllVolumes) {
    // A device ID of 0 switches the filter off, as a missing volume does, so the full list is
    // shown rather than one compared against a volume that cannot be matched.
    if (showAllVolumes || !activeVolume || activeVolume->deviceID == 0) return files;
    std::vector<UnlinkedOpenFile> visible;
    for (const UnlinkedOpenFile& file : files) {
        if (file.dev == activeVolume->deviceID) visible.push_back(file);
    }
    return visible;
}

// Builds the permanent parts and then calls refresh once for the rest. The scroll area, the
// column, the ghost box and the check box have to exist before that call, since refresh and the
// rebuilds use them.
GhostSpacePanel::GhostSpacePanel(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("ghostSpaceScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    // Created without a parent; setWidget below hands it to the scroll area, which then owns it
    // and everything in it.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(14);

    // The ghost box's title and header stay; its rows are rebuilt.
    ghostBox_ = new QWidget(content);
    ghostBox_->setObjectName(QStringLiteral("ghostBox"));
    ghostBody_ = groupBox(
        QStringLiteral("Unlinked Open Files (Ghost Space Leak \u2014 nlink == 0)"),
        new InfoPopoverButton(QStringLiteral("Ghost Space (Unlinked Open Files)"),
                              QStringLiteral("When you delete a file that a running app is still reading or writing (like a "
                                             "huge log or VM scratch file), Finder removes the filename immediately, but APFS "
                                             "keeps the disk blocks allocated until that app quits or closes the handle.")),
        ghostBox_);
    ghostBody_->setSpacing(8);
    QHBoxLayout* header = captionRow(QStringLiteral("Processes below still hold open file descriptors to deleted files. "
                                                    "APFS cannot reclaim these blocks until the owning process closes the "
                                                    "descriptor or restarts."),
                                     ghostBox_);
    // Lives in the header and not among the rebuilt rows. Toggling it runs refresh directly, and
    // that must not delete the check box while it is still sending its signal.
    allVolumes_ = new QCheckBox(QStringLiteral("All Volumes"), ghostBox_);
    allVolumes_->setFont(styleFont(TextStyle::caption));
    header->addWidget(allVolumes_, 0, Qt::AlignTop);
    ghostBody_->addLayout(header);
    column_->addWidget(ghostBox_);
    // The stretch has to stay the last item, because the snapshot box is inserted just before it.
    // The column starts as ghost box and stretch; the reconciliation box goes in at 0, which makes
    // three items, and the snapshot box then goes in at 3 - 1 = 2, below the ghost box.
    column_->addStretch(1);
    scroll_->setWidget(content);

    // The filter applies at once, not a turn later.
    connect(allVolumes_, &QCheckBox::toggled, this, &GhostSpacePanel::refresh);
    // The queued route matters for the buttons inside rebuilt boxes: if a click makes the model
    // report a change, the rebuild that deletes the button waits until the click handler has
    // returned.
    connect(&vm_, &WorkspaceViewModel::changed, this, &GhostSpacePanel::scheduleRefresh);
    refresh();
}

// Folds a burst of changes into one refresh: if the model reports three changes in one turn, the
// first queues the call and the other two return at the check above. A call still queued when the
// panel is destroyed is dropped by Qt.
void GhostSpacePanel::scheduleRefresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QMetaObject::invokeMethod(this, &GhostSpacePanel::refresh, Qt::QueuedConnection);
}

void GhostSpacePanel::refresh() {
    // Cleared first, so that a change reported while the refresh runs queues another one instead
    // of being lost.
    refreshPending_ = false;
    const auto& volume = vm_.activeVolume();
    const auto& reconciliation = vm_.reconciliation();
    // Filtered before the comparison, so a new ghost file on another volume does not rebuild the
    // rows while it is hidden.
    std::vector<UnlinkedOpenFile> files = visibleUnlinkedFiles(vm_.unlinkedOpenFiles(), volume, allVolumes_->isChecked());
    // Worked out before the shown copy is overwritten, because the snapshot rebuild further down
    // depends on it too. Until the first pass has finished, built_ is false and forces every part
    // to be built.
    const bool volumeChanged = !built_ || volume != shownVolume_;
    // A changed volume enters this block even when the figures are equal, since the box title
    // carries the volume's name and format. It also ensures that shownVolume_ is current before
    // rebuildSnapshots reads it.
    if (volumeChanged || reconciliation != shownReconciliation_) {
        shownReconciliation_ = reconciliation;
        shownVolume_ = volume;
        rebuildReconciliation();
    }
    if (volumeChanged) rebuildSnapshots();
    if (!built_ || files != shownFiles_) {
        shownFiles_ = std::move(files);
        rebuildGhostRows();
    }
    built_ = true;
}

// Rebuilds from the shown copies, so the contents stay the same and just the colours change.
// Before the first refresh is complete there is nothing to recolour, and the widgets the rebuilds
// need may not exist yet.
void GhostSpacePanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Colours are resolved for the palette the rows were built with.
    if (built_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)) {
        rebuildReconciliation();
        rebuildSnapshots();
        rebuildGhostRows();
    }
}

// Replaces the box as a whole. It exists only when both figures and volume are known; otherwise
// the old box is removed and the other boxes move up.
void GhostSpacePanel::rebuildReconciliation() {
    delete reconciliationBox_;
    // Cleared before the early return, as the next rebuild would otherwise delete the same box
    // twice.
    reconciliationBox_ = nullptr;
    if (!shownReconciliation_ || !shownVolume_) return;
    const VolumeReconciliation& figures = *shownReconciliation_;
    QWidget* content = scroll_->widget();
    const QPalette& colors = content->palette();
    reconciliationBox_ = new QWidget(content);
    reconciliationBox_->setObjectName(QStringLiteral("reconciliationBox"));
    QVBoxLayout* body = groupBox(
        QStringLiteral("APFS Volume Space Reconciliation \u2014 ") + displayName(shownVolume_->name) + QStringLiteral(" (") +
            qText(shownVolume_->fileSystemFormat) + QStringLiteral(")"),
        new InfoPopoverButton(QStringLiteral("APFS Volume Space Reconciliation"),
                              QStringLiteral("Explains where every gigabyte on your APFS volume went: unique scanned files, "
                                             "deduplicated APFS clones, macOS-evictable Purgeable space, unlinked Ghost "
                                             "handles held by running apps, and local snapshots."),
                              QStringLiteral("Large Ghost Space clears automatically when you quit/restart the listed process.")),
        reconciliationBox_);
    body->setSpacing(8);
    // Adds one line: a coloured dot, a label and the byte figure at the trailing edge. It captures
    // by reference, which is fine because it is called only within this method.
    const auto row = [&](const QString& label, std::int64_t bytes, const QColor& color) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        auto* dot = new QLabel(reconciliationBox_);
        dot->setObjectName(QStringLiteral("dot"));
        // A square of 8 with a corner radius of 4 comes out as a circle.
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(cssColor(color)));
        dot->setProperty("dotColor", color);
        line->addWidget(dot, 0, Qt::AlignVCenter);
        line->addWidget(styledLabel(label, sizedFont(12), std::nullopt, reconciliationBox_));
        line->addStretch(1);
        QLabel* figure = styledLabel(byteText(bytes), sizedFont(12, true, QFont::DemiBold), std::nullopt, reconciliationBox_);
        figure->setObjectName(QStringLiteral("figure"));
        line->addWidget(figure);
        body->addLayout(line);
    };
    row(QStringLiteral("Total Capacity"), figures.totalCapacity, colors.color(QPalette::WindowText));
    row(QStringLiteral("Used Space"), figures.usedBytes, tintColor(Tint::secondary, colors));
    row(QStringLiteral("Scanned Unique Physical"), figures.scannedUniquePhysicalBytes, SystemColor::blue().resolved(colors));
    row(QStringLiteral("Scanned APFS Shared Clones"), figures.scannedSharedCloneBytes,
        DuviAdaptiveColor::purple().resolved(colors));
    row(QStringLiteral("APFS Purgeable Space (Auto-Evictable)"), figures.purgeableBytes, SystemColor::teal().resolved(colors));
    row(QStringLiteral("Ghost Space (Unlinked Open File Descriptors)"), figures.ghostUnlinkedBytes,
        SystemColor::red().resolved(colors));
    row(QStringLiteral("System / Snapshots / Unscanned Protected"), figures.otherAndSystemBytes,
        SystemColor::orange().resolved(colors));
    // Shown only when there is something reserved, unlike the other figures, which appear even at
    // 0.
    if (figures.reservedBytes >= 1) {
        row(QStringLiteral("Reserved by File System (Neither Used nor Free)"), figures.reservedBytes,
            SystemColor::gray().resolved(colors));
    }
    row(QStringLiteral("Free Space (Immediate)"), figures.freeCapacity, SystemColor::green().resolved(colors));
    // Index 0 keeps it above the ghost box, whether this is the first build or a later one.
    column_->insertWidget(0, reconciliationBox_);
}

// Replaces only the container below the header, so the title, the caption and the state of the
// check box survive. Appending it to the body is enough to put it back under the header, the only
// other item there.
void GhostSpacePanel::rebuildGhostRows() {
    delete ghostRows_;
    ghostRows_ = new QWidget(ghostBox_);
    ghostRows_->setObjectName(QStringLiteral("ghostRows"));
    auto* rows = new QVBoxLayout(ghostRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    if (shownFiles_.empty()) {
        auto* empty = new QHBoxLayout;
        empty->setContentsMargins(0, 6, 0, 6);
        empty->setSpacing(6);
        empty->addWidget(colouredSymbol(QStringLiteral("checkmark.seal.fill"), SystemColor::green().resolved(palette()), 14,
                                        ghostRows_));
        QLabel* text = styledLabel(QStringLiteral("No unlinked open regular files detected on this volume."), sizedFont(12),
                                   std::nullopt, ghostRows_);
        text->setObjectName(QStringLiteral("ghostEmpty"));
        empty->addWidget(text, 1);
        rows->addLayout(empty);
    }
    for (const UnlinkedOpenFile& file : shownFiles_) {
        // Each row is built from an entry of shownFiles_, which the next refresh may replace, so a
        // row must copy what it needs later.
        rows->addWidget(ghostRow(file, ghostRows_));
        rows->addWidget(divider(ghostRows_));
    }
    ghostBody_->addWidget(ghostRows_);
}

// Builds one row: process name and PID above the path, then the wasted bytes and the copy button.
// The row belongs to the given parent and is deleted with it.
QWidget* GhostSpacePanel::ghostRow(const UnlinkedOpenFile& file, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("ghost_") + qText(file.id()));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // Held as a string of its own so that the click handler below can capture it by value; the
    // file reference may be gone by the time of the click.
    const QString pid = QString::number(file.pid);
    const QString processName = displayName(file.processName);
    QLabel* process = styledLabel(processName + QStringLiteral(" (PID ") + pid + QStringLiteral(")"),
                                  sizedFont(12, false, QFont::DemiBold), std::nullopt, row);
    process->setObjectName(QStringLiteral("process"));
    texts->addWidget(process);
    auto* path = new ElidedLabel(row);
    path->setObjectName(QStringLiteral("openPath"));
    path->setElideMode(Qt::ElideMiddle);
    path->setFont(sizedFont(11, true));
    path->setForegroundRole(QPalette::PlaceholderText);
    // Without a known path the inode identifies the file: an empty path with inode 4211 reads
    // "Inode 4211".
    path->setText(file.openPath.empty() ? QStringLiteral("Inode ") + QString::number(file.inode) : displayName(file.openPath));
    texts->addWidget(path);
    line->addLayout(texts, 1);
    // This colour is resolved for the current palette, whereas the path uses a palette role and
    // adapts by itself.
    QLabel* wasted = styledLabel(byteText(file.wastedBytes), sizedFont(12, true, QFont::Bold),
                                 DuviAdaptiveColor::danger().resolved(palette()), row);
    wasted->setObjectName(QStringLiteral("wasted"));
    line->addWidget(wasted, 0, Qt::AlignVCenter);
    QPushButton* copy = smallButton(QStringLiteral("Copy PID"), row);
    copy->setAccessibleName(QStringLiteral("Copy PID ") + pid + QStringLiteral(" for ") + processName);
    copy->setToolTip(plainToolTip(QStringLiteral("Copy process ID ") + pid + QStringLiteral(" to clipboard")));
    // The digits alone replace whatever the clipboard held.
    connect(copy, &QPushButton::clicked, this, [pid] { QGuiApplication::clipboard()->setText(pid); });
    line->addWidget(copy, 0, Qt::AlignVCenter);
    return row;
}

// Replaces the box as a whole. Unlike the reconciliation box it is built even without a volume,
// then with a count of 0 and the line for an empty list.
void GhostSpacePanel::rebuildSnapshots() {
    delete snapshotBox_;
    QWidget* content = scroll_->widget();
    const std::vector<APFSSnapshot> snapshots = shownVolume_ ? shownVolume_->snapshots : std::vector<APFSSnapshot>{};
    snapshotBox_ = new QWidget(content);
    snapshotBox_->setObjectName(QStringLiteral("snapshotBox"));
    QVBoxLayout* body = groupBox(
        QStringLiteral("APFS Local Snapshots (") + groupedCount(snapshots.size()) + QStringLiteral(")"),
        new InfoPopoverButton(QStringLiteral("APFS Local Snapshots"),
                              QStringLiteral("Time Machine and macOS software updates create APFS snapshots that freeze "
                                             "deleted blocks in place so you can roll back. If deleting large files doesn't "
                                             "raise Free Space immediately, thinning local snapshots releases those pinned "
                                             "blocks.")),
        snapshotBox_);
    body->setSpacing(6);
    QHBoxLayout* header = captionRow(QStringLiteral("Local Time Machine & macOS update snapshots pin deleted extents until "
                                                    "thinned. Files pinned by a snapshot show lower Immediate Reclaimable Size "
                                                    "than Physical Size."),
                                     snapshotBox_);
    if (!snapshots.empty()) {
        // Offered only when there are snapshots to thin. The 10 GB in the label is fixed text
        // while the amount requested comes from thinRequestBytes, so a change to one has to be
        // made in the other.
        QPushButton* thin = smallButton(QStringLiteral("Thin Local Snapshots (10 GB)"), snapshotBox_);
        thin->setObjectName(QStringLiteral("thinSnapshots"));
        setSymbol(thin, QStringLiteral("camera.filters"), Tint::text, 13);
        thin->setToolTip(plainToolTip(QStringLiteral("Runs 'tmutil thinlocalsnapshots' to release pinned blocks held by old "
                                                     "local Time Machine snapshots.")));
        // No mount: the model thins the active volume, the one listed here.
        connect(thin, &QPushButton::clicked, this, [this] { vm_.thinAPFSSnapshots(thinRequestBytes); });
        header->addWidget(thin, 0, Qt::AlignTop);
    }
    body->addLayout(header);
    // Resolved once for all rows; the symbols are drawn in this colour, which is why a palette
    // change rebuilds the box.
    const QColor orange = SystemColor::orange().resolved(content->palette());
    for (const APFSSnapshot& snapshot : snapshots) {
        auto* row = new QWidget(snapshotBox_);
        row->setObjectName(QStringLiteral("snapshot_") + qText(snapshot.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        line->addWidget(colouredSymbol(QStringLiteral("camera.aperture"), orange, 14, row), 0, Qt::AlignVCenter);
        line->addWidget(styledLabel(displayName(snapshot.name), sizedFont(11.5, true), std::nullopt, row));
        line->addStretch(1);
        line->addWidget(secondaryLabel(displayName(snapshot.mountPath), styleFont(TextStyle::caption), row));
        body->addWidget(row);
    }
    if (snapshots.empty()) {
        QLabel* none = secondaryLabel(QStringLiteral("No local APFS snapshots reported on this volume."), sizedFont(12),
                                      snapshotBox_);
        none->setObjectName(QStringLiteral("snapshotsEmpty"));
        none->setContentsMargins(0, 4, 0, 4);
        body->addWidget(none);
    }
    // Last box, above the closing stretch.
    column_->insertWidget(column_->count() - 1, snapshotBox_);
}

} // namespace orvanta::ui

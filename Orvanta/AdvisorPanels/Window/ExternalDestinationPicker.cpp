/*
 * Lets the user pick a destination folder, either by a chip for a mounted volume or through a
 * folder chooser. The choice lives in chosen_, which setChosen writes, redrawing the chips before
 * it emits destinationChanged. resolve gives an action its folder by trying the choice, then the
 * first qualifying volume, then the chooser. volumesChanged drops a choice that no longer exists,
 * and refresh skips the redraw while its signature of choice and volumes stays the same.
 */
#include "AdvisorPanels/Window/ExternalDestinationPicker.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "Diagnostics/Window/PanelLabels.h"
#include "Platform/StandardPath.h"
#include "SafeOps/SafeFileOperationsProtection.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"

namespace orvanta::ui {

using namespace duvi;

namespace {

/// Whether anything (a file counts too) stands at `path`.
bool itemExists(const std::string& path) {
    struct stat info {};
    // lstat does not follow a link, so a symlink with a missing target still counts as present.
    // Any error, such as a parent folder that may not be searched, counts as absent.
    return ::lstat(path.c_str(), &info) == 0;
}

QPushButton* volumeChip(const VolumeInfo& volume, bool selected, QWidget* parent) {
    auto* chip = new QPushButton(menuTitle(displayName(volume.name) + QStringLiteral(" (") + byteText(volume.freeCapacity) +
                                           QStringLiteral(")")),
                                 parent);
    chip->setObjectName(QStringLiteral("volumeChip"));
    chip->setFlat(true);
    // In a dialog, a push button is auto-default unless told otherwise, and Enter could then press
    // a chip.
    chip->setAutoDefault(false);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setFont(sizedFont(10.5, false, selected ? QFont::Bold : QFont::Medium));
    const QPalette& colors = parent->palette();
    const QColor accent = colors.color(QPalette::Highlight);
    chip->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 7px; border: none; border-radius: 9px; color: %1; background: %2; }")
                            .arg(cssColor(selected ? accent : colors.color(QPalette::WindowText)),
                                 cssColor(selected ? withOpacity(accent, 0.22)
                                                   : withOpacity(tintColor(Tint::secondary, colors), 0.12))));
    // The properties keep the state and the raw mount path readable on the chip, whose caption
    // holds only the display name and the free space.
    chip->setProperty("selected", selected);
    chip->setProperty("mountPath", qText(volume.mountURL));
    chip->setToolTip(plainToolTip(displayName(volume.mountURL)));
    return chip;
}

} // namespace

// Keeps the given order, which matters because firstQualifyingMount() takes the front. From the
// root volume, a read-only disk and a writable one outside the protected paths, only the last
// remains.
std::vector<VolumeInfo> ExternalDestinationPicker::qualifyingVolumes(const std::vector<VolumeInfo>& volumes) {
    std::vector<VolumeInfo> result;
    for (const VolumeInfo& volume : volumes) {
        // A text test only: the mount may be a share that does not answer.
        if (volume.isReadOnly || volume.isRootFileSystem ||
            SafeFileOperations::isProtectedSystemPathLexical(volume.mountURL)) {
            continue;
        }
        result.push_back(volume);
    }
    return result;
}

ExternalDestinationPicker::ExternalDestinationPicker(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("targetDriveRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(colouredSymbol(QStringLiteral("externaldrive.fill"), tintColor(Tint::secondary, palette()), 14, this));
    QFont bold = styleFont(TextStyle::caption);
    bold.setWeight(QFont::Bold);
    row->addWidget(secondaryLabel(QStringLiteral("Target Drive:"), bold, this));
    chipScroll_ = new QScrollArea(this);
    chipScroll_->setFrameShape(QFrame::NoFrame);
    // Both bars stay hidden because refresh() fixes the strip's height to the tallest chip,
    // leaving no room for one.
    chipScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll_->setWidgetResizable(true);
    auto* chipHolder = new QWidget(chipScroll_);
    chipRow_ = new QHBoxLayout(chipHolder);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(5);
    chipScroll_->setWidget(chipHolder);
    row->addWidget(chipScroll_, 1);
    placeholder_ = secondaryLabel({}, styleFont(TextStyle::caption), this);
    placeholder_->setObjectName(QStringLiteral("targetDrivePlaceholder"));
    row->addWidget(placeholder_);
    row->addStretch(1);
    choose_ = smallButton(QStringLiteral("Choose SSD..."), this);
    choose_->setFont(sizedFont(10));
    row->addWidget(choose_);
    connect(choose_, &QPushButton::clicked, this, [this] { choose(); });
    refresh();
}

QList<QPushButton*> ExternalDestinationPicker::chips() const {
    QList<QPushButton*> result;
    for (int i = 0; i < chipRow_->count(); ++i) {
        // The layout also holds the trailing stretch, whose widget() is null; the cast turns that
        // into null and skips it.
        if (auto* chip = qobject_cast<QPushButton*>(chipRow_->itemAt(i)->widget())) result << chip;
    }
    return result;
}

std::optional<std::string> ExternalDestinationPicker::firstQualifyingMount() const {
    const auto volumes = qualifyingVolumes(vm_.volumes());
    if (volumes.empty()) return std::nullopt;
    return volumes.front().mountURL;
}

void ExternalDestinationPicker::setChosen(std::optional<std::string> folder) {
    // An unchanged choice emits nothing. The strings are compared as given, without standardizing,
    // so another spelling of the same folder counts as a change.
    if (folder == chosen_) return;
    chosen_ = std::move(folder);
    // Redrawn before the signal, so listeners find the chips already in step with the new choice.
    refresh();
    emit destinationChanged();
}

// The callback runs at once if a folder is found, or after the user picks one. If the chooser is
// cancelled or not available, it does not run at all.
void ExternalDestinationPicker::resolve(const std::function<void(const std::string&)>& then) {
    // Checked again at the time of use, because the drive may have been unmounted since it was
    // chosen.
    if (chosen_ && itemExists(*chosen_)) {
        then(*chosen_);
        return;
    }
    if (const auto first = firstQualifyingMount(); first && itemExists(*first)) {
        setChosen(*first);
        then(*first);
        return;
    }
    choose(then);
}

void ExternalDestinationPicker::choose(const std::function<void(const std::string&)>& onPicked) {
    const FolderChooser& chooser = vm_.services().chooseFolder;
    // Without a chooser service the button does nothing, and a waiting callback is dropped.
    if (!chooser) return;
    FolderChooserRequest request{chooserPrompt, chooserMessage};
    request.canCreateFolders = true;
    QPointer<ExternalDestinationPicker> self(this);
    const std::optional<std::string> picked = chooser(request);
    // The chooser runs its own event loop: the panel may have gone meanwhile.
    if (!self || !picked) return;
    setChosen(*picked);
    // Runs even when the picked folder was already the choice and setChosen() returned early.
    if (onPicked) onPicked(*picked);
}

void ExternalDestinationPicker::adoptFirstVolumeIfNone() {
    // With no qualifying volume this passes an empty value, which equals the present one, so no
    // signal goes out.
    if (!chosen_) setChosen(firstQualifyingMount());
}

void ExternalDestinationPicker::volumesChanged() {
    // A choice that still exists stays, even off the list.
    if (!chosen_ || !itemExists(*chosen_)) {
        // Falls back to the first volume left, or to no choice at all when there is none.
        setChosen(firstQualifyingMount());
    } else {
        // The choice stands, but the list of volumes or their free space may have changed.
        refresh();
    }
}

void ExternalDestinationPicker::refresh() {
    const auto volumes = qualifyingVolumes(vm_.volumes());
    // Both sides of the later comparison are standardized, so a choice spelled differently from
    // the mount path can still mark its chip.
    const std::optional<std::string> chosen = chosen_ ? std::optional(StandardPath::standardize(*chosen_)) : std::nullopt;
    QString signature = chosen ? qText(*chosen) : QStringLiteral("-");
    for (const VolumeInfo& volume : volumes) {
        // Free space is included because the chips show it. With no choice and one volume of id
        // "7", name "Work", mount "/Volumes/Work" and 1000 bytes free, the result is
        // "-|7/Work//Volumes/Work/1000".
        signature += QStringLiteral("|") + qText(volume.id) + QStringLiteral("/") + qText(volume.name) + QStringLiteral("/") +
                     qText(volume.mountURL) + QStringLiteral("/") + QString::number(volume.freeCapacity);
    }
    if (signature == shownSignature_) return;
    shownSignature_ = signature;

    // Old chips go a turn later: this may run inside a chip's own signal.
    while (QLayoutItem* item = chipRow_->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        // takeAt() gives up ownership of the layout item, and deleting the item does not delete
        // its widget, so the two are released separately.
        delete item;
    }
    QWidget* holder = chipScroll_->widget();
    int height = 0;
    for (const VolumeInfo& volume : volumes) {
        // A chosen folder that is not itself a mount path matches no chip, and all of them stay
        // unselected.
        const bool selected = chosen && *chosen == StandardPath::standardize(volume.mountURL);
        QPushButton* chip = volumeChip(volume, selected, holder);
        connect(chip, &QPushButton::clicked, this, [this, mount = volume.mountURL] { setChosen(mount); });
        chipRow_->addWidget(chip);
        height = qMax(height, chip->sizeHint().height());
    }
    chipRow_->addStretch(1);
    // The minimum of 1 covers an empty list, where no chip has set a height; the strip is hidden
    // then anyway.
    chipScroll_->setFixedHeight(qMax(height, 1));
    chipScroll_->setVisible(!volumes.empty());

    if (volumes.empty()) {
        if (chosen_) {
            // chosen is set exactly when chosen_ is, so it can be read here. The label shows the
            // folder's last component and the tooltip its whole path.
            placeholder_->setText(displayName(StandardPath::lastComponent(*chosen)));
            placeholder_->setFont(sizedFont(10.5, true, QFont::DemiBold));
            placeholder_->setForegroundRole(QPalette::WindowText);
            placeholder_->setToolTip(plainToolTip(displayName(*chosen)));
        } else {
            placeholder_->setText(QStringLiteral("No external drive mounted"));
            placeholder_->setFont(styleFont(TextStyle::caption));
            placeholder_->setForegroundRole(QPalette::PlaceholderText);
            placeholder_->setToolTip({});
        }
    }
    // The placeholder and the chip strip take turns: one is visible exactly when the other is not.
    placeholder_->setVisible(volumes.empty());
}

} // namespace orvanta::ui

/*
 * Fills two boxes with widget rows, one for developer-tool cleanups and one for installed games.
 * refresh compares the model's lists with the copies kept here and rebuilds only the group that
 * differs, by clearing its rows and making new ones. Nothing here listens to the model: the
 * constructor refreshes once, and after that the owner must call refresh when the model changes.
 * The buttons pass copies of their row's data to the model or, for commands the application does
 * not run, to the clipboard.
 */
#include "AdvisorPanels/Window/DevToolAndGameGroups.h"

#include <QClipboard>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "AdvisorPanels/Window/AdvisorGroupBox.h"
#include "AdvisorPanels/Window/CapsuleLabel.h"
#include "Diagnostics/Window/PanelLabels.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/InfoPopoverButton.h"

namespace orvanta::ui {

using namespace duvi;

// The Docker advisory copies a fixed command whatever its preview says; the other kinds copy their
// preview unchanged.
QString DevToolAndGameGroups::copiedCommand(const DevToolOpportunity& opportunity) {
    if (opportunity.kind == DevToolActionKind::dockerReclaimAdvisory) return QStringLiteral("docker image prune");
    return qText(opportunity.commandPreview);
}

// groupWithHeading returns the layout that later takes the rows. Both row layouts and the game
// title must exist before the refresh at the end, which fills them.
DevToolAndGameGroups::DevToolAndGameGroups(WorkspaceViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    devBox_ = new QWidget(this);
    devBox_->setObjectName(QStringLiteral("devToolGroup"));
    auto* devHeading = new QHBoxLayout;
    devHeading->setSpacing(6);
    devHeading->addWidget(styledLabel(QStringLiteral("Developer Tool Maintenance"), sizedFont(12, false, QFont::DemiBold),
                                      std::nullopt, devBox_));
    devHeading->addStretch(1);
    quickSweep_ = smallButton(QStringLiteral("Quick Sweep..."), devBox_);
    devHeading->addWidget(quickSweep_);
    refresh_ = new QToolButton(devBox_);
    refresh_->setAutoRaise(true);
    refresh_->setAccessibleName(QStringLiteral("Refresh Developer Tool Maintenance"));
    refresh_->setToolTip(QStringLiteral("Re-check Xcode unavailable simulators, Homebrew, pnpm, uv, and Docker DF."));
    setSymbol(refresh_, QStringLiteral("arrow.clockwise"), Tint::secondary);
    devHeading->addWidget(refresh_);
    devRows_ = groupWithHeading(devBox_, devHeading);
    column->addWidget(devBox_);

    gameBox_ = new QWidget(this);
    gameBox_->setObjectName(QStringLiteral("gameGroup"));
    auto* gameHeading = new QHBoxLayout;
    gameHeading->setSpacing(6);
    // Starts without text; rebuildGames writes the title, as it contains the total size.
    gameTitle_ = styledLabel({}, sizedFont(12, false, QFont::DemiBold), std::nullopt, gameBox_);
    gameHeading->addWidget(gameTitle_);
    gameHeading->addWidget(new InfoPopoverButton(
        QStringLiteral("External SSD Game Offloading"),
        QStringLiteral("Quit Steam before offloading. Kestrune Dova copies the entire game folder to your external SSD, "
                       "verifies byte-for-byte integrity, swaps the original for a verified symlink, and logs a 1-click "
                       "Restore entry."),
        std::nullopt, std::nullopt, gameBox_));
    gameHeading->addStretch(1);
    gameRows_ = groupWithHeading(gameBox_, gameHeading);
    column->addWidget(gameBox_);

    connect(quickSweep_, &QPushButton::clicked, this, [this] {
        // The sheet is shown first, and a scan starts only when none is running, so a second click
        // during a sweep just brings the sheet back.
        vm_.setShowQuickSweepSheet(true);
        if (!vm_.isRunningQuickSweep()) vm_.runQuickSweepScan();
    });
    connect(refresh_, &QToolButton::clicked, this, [this] { vm_.refreshDevToolAdvisor(); });
    refresh();
}

void DevToolAndGameGroups::refresh() {
    // Set on each call, outside the comparisons, so the button follows the scanning flag whether
    // or not any rows are rebuilt.
    refresh_->setEnabled(!vm_.isScanningDevTools());
    // The scanning flag is compared as well because the placeholder depends on it. When a scan
    // finds nothing, the list is empty before and after, and only the flag's change from true to
    // false turns "Checking..." into "No large...".
    if (!built_ || vm_.devToolOpportunities() != shownTools_ || vm_.isScanningDevTools() != shownScanning_) {
        shownTools_ = vm_.devToolOpportunities();
        shownScanning_ = vm_.isScanningDevTools();
        rebuildDevTools();
    }
    // Tested apart from the tools, so a developer-tool scan leaves the game rows alone.
    if (!built_ || vm_.installedGames() != shownGames_) {
        shownGames_ = vm_.installedGames();
        rebuildGames();
    }
    // Set only after both tests. Set any earlier, an empty game list would compare equal on the
    // first pass and the game box would stay without title and placeholder.
    built_ = true;
}

void DevToolAndGameGroups::rebuildDevTools() {
    clearRows(devRows_);
    // The old placeholder was one of the rows just cleared, so the pointer is reset before
    // devToolPlaceholder() can hand it out again.
    devPlaceholder_ = nullptr;
    // The rows are made as children of the widget that carries the layout, so they belong to it
    // from the start.
    QWidget* body = devRows_->parentWidget();
    if (shownTools_.empty()) {
        // An empty list has two meanings, told apart by the flag: still checking, or checked with
        // nothing found.
        devPlaceholder_ = captionText(
            shownScanning_ ? QStringLiteral("Checking Xcode Simulators, Homebrew, pnpm, uv & Docker (bounded timeout)...")
                           : QStringLiteral("No large Xcode unavailable simulator, Homebrew, pnpm, uv, or Docker reclaimable "
                                            "items detected."),
            body);
        devRows_->addWidget(devPlaceholder_);
        return;
    }
    const QColor secondary = tintColor(Tint::secondary, palette());
    for (const DevToolOpportunity& opportunity : shownTools_) {
        auto* row = new QWidget(body);
        row->setObjectName(QStringLiteral("devTool_") + qText(opportunity.id()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(styledLabel(qText(opportunity.title), sizedFont(12, false, QFont::DemiBold), std::nullopt, row));
        QLabel* subtitle = secondaryLabel(qText(opportunity.subtitle), sizedFont(10.5), row);
        subtitle->setWordWrap(true);
        texts->addWidget(subtitle);
        // This line shows the preview for the Docker advisory too, while its button copies the
        // command that copiedCommand() picks.
        texts->addWidget(styledLabel(qText(opportunity.commandPreview), sizedFont(10.5, true), withOpacity(secondary, 0.7), row));
        line->addLayout(texts, 1);
        line->addWidget(styledLabel(byteText(opportunity.estimatedBytes), sizedFont(12, true, QFont::Bold), std::nullopt, row));
        // One flag picks both the caption here and the handler below; the two must stay in step,
        // or a button would do something other than it says.
        QPushButton* action = smallButton(opportunity.canExecuteInApp ? QStringLiteral("Run Cleanup") : QStringLiteral("Copy Cmd"), row);
        action->setObjectName(QStringLiteral("devToolAction"));
        if (opportunity.canExecuteInApp) {
            // The whole record is copied into the handler, since the loop's reference points into
            // shownTools_, which the next refresh may replace.
            connect(action, &QPushButton::clicked, this, [this, opportunity] { vm_.runDevToolAction(opportunity); });
        } else {
            action->setToolTip(QStringLiteral("Copies safe terminal command without auto-pruning running containers."));
            // The command is worked out now and captured as text, so the click needs neither the
            // record nor the panel's state. Passing this as context ends the connection with the
            // panel.
            connect(action, &QPushButton::clicked, this, [command = copiedCommand(opportunity)] {
                QGuiApplication::clipboard()->setText(command);
            });
        }
        line->addWidget(action);
        devRows_->addWidget(row);
        devRows_->addWidget(divider(body));
    }
}

void DevToolAndGameGroups::rebuildGames() {
    clearRows(gameRows_);
    // Summed in 64 bits: two games of 40,000,000,000 and 25,000,000,000 bytes make 65,000,000,000,
    // far beyond a 32-bit integer. Games already offloaded are counted too.
    std::int64_t total = 0;
    for (const InstalledGameEntry& game : shownGames_) total += game.sizeBytes;
    // Written before the empty test, so a list that has become empty also brings the title back to
    // a total of zero.
    gameTitle_->setText(QStringLiteral("Game Libraries & SSD Offload (") + byteText(total) + QStringLiteral(")"));
    QWidget* body = gameRows_->parentWidget();
    if (shownGames_.empty()) {
        gameRows_->addWidget(captionText(QStringLiteral("No Steam or Heroic/CrossOver game manifests detected. External "
                                                        "drive games already offloaded via symlink appear here cleanly."),
                                         body));
        return;
    }
    // Badge colours are resolved while the row is built and stay in its style sheet until the next
    // rebuild.
    const QPalette& colors = palette();
    for (const InstalledGameEntry& game : shownGames_) {
        auto* row = new QWidget(body);
        row->setObjectName(QStringLiteral("game_") + qText(game.id()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(5);
        QLabel* store = capsuleLabel(qText(std::string(rawValue(game.storefront))), SystemColor::teal().resolved(colors), 0.18,
                                     sizedFont(9.5, false, QFont::Bold), 5, 1, row);
        store->setObjectName(QStringLiteral("storefront"));
        nameRow->addWidget(store);
        nameRow->addWidget(styledLabel(displayName(game.name), sizedFont(12, false, QFont::DemiBold), std::nullopt, row));
        // A game that is already a symlink gets this badge and, further down, no offload button,
        // so it is not offered for a second move. The Finder button stays in both cases.
        if (game.isAlreadyRelocatedSymlink) {
            QLabel* offloaded = capsuleLabel(QStringLiteral("OFFLOADED"), SystemColor::green().resolved(colors), 0.18,
                                             sizedFont(9, false, QFont::Bold), 5, 1, row);
            offloaded->setObjectName(QStringLiteral("offloaded"));
            nameRow->addWidget(offloaded);
        }
        nameRow->addStretch(1);
        texts->addLayout(nameRow);
        QLabel* note = secondaryLabel(qText(game.safetyNote), sizedFont(10.5), row);
        note->setWordWrap(true);
        texts->addWidget(note);
        line->addLayout(texts, 1);
        line->addWidget(styledLabel(byteText(game.sizeBytes), sizedFont(12, true, QFont::Bold), std::nullopt, row));
        if (!game.isAlreadyRelocatedSymlink) {
            QPushButton* offload = smallButton(QStringLiteral("Offload to SSD..."), row);
            offload->setToolTip(QStringLiteral("Move this game folder to an external SSD and leave a transparent symlink so "
                                               "Steam still launches it normally."));
            // The click only hands the folder's path to the model's relocate sheet; no file is
            // moved from here.
            connect(offload, &QPushButton::clicked, this, [this, path = game.installPath] { vm_.openRelocateSheetForPath(path); });
            line->addWidget(offload);
        }
        QPushButton* reveal = smallButton(QStringLiteral("Finder"), row);
        connect(reveal, &QPushButton::clicked, this, [this, path = game.installPath] { vm_.revealInFileManager({path}); });
        line->addWidget(reveal);
        gameRows_->addWidget(row);
        // A divider follows each row, the last one included.
        gameRows_->addWidget(divider(body));
    }
}

} // namespace orvanta::ui

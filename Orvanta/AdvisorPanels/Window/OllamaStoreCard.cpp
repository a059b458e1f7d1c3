/*
 * Builds a card for the Ollama model store from one status value: a header with totals, drive
 * badge and a single action button, the store's path, and a warning row when processes block the
 * move. The offload state decides whether the button restores or offloads, and blocking processes
 * or a running change disable it. Restoring and rechecking go straight to the view model, while
 * offloading is left to the caller's callback. The click handlers keep a reference to the view
 * model, so it must outlive the card.
 */
#include "AdvisorPanels/Window/OllamaStoreCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Diagnostics/Window/PanelLabels.h"
#include "Shell/CountText.h"
#include "Shell/DisplayName.h"
#include "Shell/Window/WindowWidgets.h"
#include "Shell/WorkspaceViewModel.h"
#include "Visualisation/DuviAdaptiveColor.h"
#include "Visualisation/ElidedLabel.h"

namespace orvanta::ui {

using namespace duvi;

// Returns null when the state has no badge text, so callers must test the result before adding it
// to a layout. `parent` must not be null: its palette resolves the colour, and it owns the badge.
QWidget* offloadBadge(const AIModelOffloadState& state, QWidget* parent) {
    const std::optional<std::string> text = state.volumeBadgeText();
    if (!text) return nullptr;
    const bool connected = state.isConnected();
    const QColor color = (connected ? SystemColor::green() : SystemColor::orange()).resolved(parent->palette());
    auto* badge = new QFrame(parent);
    badge->setObjectName(QStringLiteral("offloadBadge"));
    // The selector names this one frame, so the capsule background does not spread to the symbol
    // and label inside, which a bare QFrame rule would also match.
    badge->setStyleSheet(QStringLiteral("QFrame#offloadBadge { background: %1; border-radius: 7px; }")
                             .arg(cssColor(withOpacity(color, 0.18))));
    badge->setProperty("badgeColor", color);
    auto* row = new QHBoxLayout(badge);
    row->setContentsMargins(6, 1, 6, 1);
    row->setSpacing(3);
    row->addWidget(colouredSymbol(connected ? QStringLiteral("externaldrive.fill.badge.checkmark")
                                            : QStringLiteral("externaldrive.trianglebadge.exclamationmark"),
                                  color, 10, badge));
    QLabel* label = styledLabel(displayName(*text), sizedFont(9.5, false, QFont::Bold), color, badge);
    label->setObjectName(QStringLiteral("badgeText"));
    row->addWidget(label);
    // A fixed size keeps the capsule tight around its text when the surrounding layout has room to
    // spare.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return badge;
}

QString OllamaStoreCard::summaryText(const OllamaStoreStatus& status) {
    return countText(status.modelCount, QStringLiteral("model"), QStringLiteral("models")) + QStringLiteral(" \u2022 ") +
           byteText(status.totalBytes);
}

OllamaStoreCard::OllamaStoreCard(WorkspaceViewModel& vm, const OllamaStoreStatus& status, bool isMutating,
                                 std::function<void()> offload, QWidget* parent)
    : QFrame(parent) {
    // The name has to match the selector in the style sheet below, or the card loses its
    // background and border.
    setObjectName(QStringLiteral("ollamaStoreCard"));
    const QColor blue = SystemColor::blue().resolved(palette());
    const QColor orange = SystemColor::orange().resolved(palette());
    setStyleSheet(QStringLiteral("QFrame#ollamaStoreCard { background: %1; border: 1px solid %2; border-radius: 7px; }")
                      .arg(cssColor(withOpacity(blue, 0.07)), cssColor(withOpacity(blue, 0.22))));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    QLabel* title = styledLabel(QStringLiteral("Ollama Whole-Store SSD Offload"), sizedFont(11.5, false, QFont::Bold),
                                std::nullopt, this);
    // In a narrow pane the title takes two lines rather than push the button out.
    title->setWordWrap(true);
    header->addWidget(title);
    summary_ = styledLabel(summaryText(status), sizedFont(11, true, QFont::DemiBold), blue, this);
    summary_->setObjectName(QStringLiteral("storeSummary"));
    header->addWidget(summary_);
    if (QWidget* badge = offloadBadge(status.offloadState, this)) header->addWidget(badge);
    header->addStretch(1);
    // One blocking process is enough to disable either action and to add the warning row at the
    // bottom.
    const bool blocked = !status.blockingProcesses.empty();
    if (status.offloadState.isOffloaded()) {
        action_ = smallButton(QStringLiteral("Restore Store"), this);
        setSymbol(action_, QStringLiteral("arrow.uturn.backward"), Tint::text, 13);
        const bool connected = status.offloadState.isConnected();
        // Restoring needs the external drive present, no blocking process and no change in
        // progress. Unlike offloading, it does not look at the store's size.
        action_->setEnabled(connected && !blocked && !isMutating);
        // The missing drive is named first, so with the drive unplugged and Ollama running the tip
        // asks for the drive. A button disabled only by a change in progress keeps the ordinary
        // description.
        action_->setToolTip(plainToolTip(
            !connected ? QStringLiteral("Connect external drive '") + displayName(status.offloadState.volumeName().value_or("")) +
                             QStringLiteral("' to restore.")
            : blocked ? QStringLiteral("Quit Ollama.app and stop 'ollama serve' before restoring.")
                      : QStringLiteral("Moves ~/.ollama/models back to the internal drive and removes the symbolic link.")));
        // The card is the connection's context object, so the handler is dropped when the card is
        // destroyed.
        connect(action_, &QPushButton::clicked, this, [&vm] { vm.restoreOllamaStore(); });
    } else {
        action_ = smallButton(QStringLiteral("Offload Store to SSD..."), this);
        setSymbol(action_, QStringLiteral("externaldrive.badge.plus"), Tint::text, 13);
        // A store of 0 bytes leaves nothing to move, so the button stays disabled even when no
        // process blocks it.
        action_->setEnabled(!blocked && status.totalBytes != 0 && !isMutating);
        action_->setToolTip(plainToolTip(
            blocked ? QStringLiteral("Quit Ollama.app and stop 'ollama serve' before offloading.")
                    : QStringLiteral("Moves the shared ~/.ollama/models blob store to an external SSD and leaves a verified "
                                     "symbolic link in its place.")));
        // The callback is moved into the handler and lives as long as the connection. It may be
        // empty, and calling an empty std::function would throw, hence the test.
        connect(action_, &QPushButton::clicked, this, [offload = std::move(offload)] {
            if (offload) offload();
        });
    }
    // Both branches share this name, so a lookup finds the button whichever action it holds.
    action_->setObjectName(QStringLiteral("storeAction"));
    header->addWidget(action_);
    column->addLayout(header);

    path_ = new ElidedLabel(this);
    path_->setObjectName(QStringLiteral("storePath"));
    path_->setFont(sizedFont(10, true));
    path_->setForegroundRole(QPalette::PlaceholderText);
    path_->setText(displayName(status.storeURL));
    column->addWidget(path_);

    // The warning label and the Recheck button are created only in this case, so code that uses
    // blocking_ or recheck_ has to allow for a card without them.
    if (blocked) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        row->addWidget(colouredSymbol(QStringLiteral("exclamationmark.triangle.fill"), orange, 12, this));
        QStringList names;
        for (const std::string& name : status.blockingProcesses) names << displayName(name);
        blocking_ = styledLabel(QStringLiteral("Quit Ollama.app / stop 'ollama serve' first (active: ") +
                                    names.join(QStringLiteral(", ")) + QStringLiteral(")."),
                                sizedFont(10.5, false, QFont::Medium), orange, this);
        blocking_->setObjectName(QStringLiteral("storeBlocking"));
        blocking_->setWordWrap(true);
        row->addWidget(blocking_, 1);
        recheck_ = smallButton(QStringLiteral("Recheck"), this);
        recheck_->setFont(sizedFont(10));
        // Recheck only asks the view model to run its detectors again; the handler itself changes
        // nothing on this card.
        connect(recheck_, &QPushButton::clicked, this, [&vm] { vm.runLeakDetectors(); });
        row->addWidget(recheck_);
        column->addLayout(row);
    }
}

} // namespace orvanta::ui

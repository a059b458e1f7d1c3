#pragma once
// Five cards of safely reclaimable space: safe caches, old installers,
// duplicates and cloud copies, AI models with backups and cold giants, and
// the Trash, each with its bytes, a subtitle from its count, an information
// button and, when there is something to act on, one action button. The
// strip only shows a summary; the embedding view supplies the actions, and
// an action it leaves empty shows its button disabled.
#include <QWidget>

#include <array>
#include <functional>

#include "Audit/SafeReclaimSummary.h"

class QLabel;
class QPushButton;

namespace orvanta::ui {

class SafeReclaimSummaryStrip final : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    SafeReclaimSummaryStrip(const duvi::SafeReclaimSummary& summary, Action onStageSafeCaches,
                            Action onStageOldInstallers, Action onOpenDuplicates, Action onOpenAIFindings,
                            Action onInspectTrash, QWidget* parent = nullptr);

    void setSummary(const duvi::SafeReclaimSummary& summary);
    const duvi::SafeReclaimSummary& summary() const { return summary_; }

    static constexpr int cardCount = 5;
    /// The parts of card `index` (0 to 4, in strip order), for tests.
    QWidget* card(int index) const { return cards_[static_cast<std::size_t>(index)].frame; }
    QLabel* bytesLabel(int index) const { return cards_[static_cast<std::size_t>(index)].bytes; }
    QLabel* subtitleLabel(int index) const { return cards_[static_cast<std::size_t>(index)].subtitle; }
    /// The card's action button when it is shown, else null.
    QPushButton* actionButton(int index) const;
    /// Whether the figure is drawn in the secondary colour (bytes below 1).
    bool figureIsSecondary(int index) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Card {
        QWidget* frame = nullptr;
        QLabel* symbol = nullptr;
        QLabel* bytes = nullptr;
        QLabel* subtitle = nullptr;
        QPushButton* button = nullptr;
        Action action;
    };
    void restyle();

    duvi::SafeReclaimSummary summary_;
    std::array<Card, cardCount> cards_;
};

} // namespace orvanta::ui

#pragma once
// The Ollama whole-store card of the AI models group and the offload badge
// it shares with every model row. Ollama's models share their blobs, so only
// the whole store moves to another drive, and only while no Ollama process
// runs. Both are views over one published record; the buttons call the
// workspace model's store operations, whose outcome the banner tells.
#include <QFrame>

#include <functional>

#include "Advisors/OllamaStoreStatus.h"

class QLabel;
class QPushButton;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ElidedLabel;

/// "Connected (<volume>)" in green or "Disconnected (<volume>)" in orange on a
/// faint capsule, named "offloadBadge" (its text label "badgeText"); null for a
/// local model, so it takes no space.
QWidget* offloadBadge(const duvi::AIModelOffloadState& state, QWidget* parent);

class OllamaStoreCard final : public QFrame {
    Q_OBJECT
public:
    /// `offload` starts the store's offload once a destination is resolved.
    OllamaStoreCard(WorkspaceViewModel& vm, const duvi::OllamaStoreStatus& status, bool isMutating,
                    std::function<void()> offload, QWidget* parent = nullptr);

    /// "1 model • <size>", "1,234 models • <size>".
    static QString summaryText(const duvi::OllamaStoreStatus& status);

    QLabel* summary() const { return summary_; }
    /// "Offload Store to SSD..." for a local store, else "Restore Store".
    QPushButton* actionButton() const { return action_; }
    ElidedLabel* pathLabel() const { return path_; }
    /// The blocking processes' text and "Recheck"; null without blocking processes.
    QLabel* blockingText() const { return blocking_; }
    QPushButton* recheckButton() const { return recheck_; }

private:
    QLabel* summary_;
    QPushButton* action_;
    ElidedLabel* path_;
    QLabel* blocking_ = nullptr;
    QPushButton* recheck_ = nullptr;
};

} // namespace orvanta::ui

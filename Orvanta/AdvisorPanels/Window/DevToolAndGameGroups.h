#pragma once
// The developer-tool and game-library groups of the AI & Hygiene panel's
// right pane: the reclaimable developer caches the advisor found (run the
// cleanups the application may run, copy the command of the others, open
// the quick sweep) and the installed games (offload a game folder through
// the relocate sheet, reveal it). Both lists are short: rows are widgets,
// rebuilt only when the model publishes a different list.
#include <QWidget>

#include <vector>

#include "Shell/FeatureRecords.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class DevToolAndGameGroups final : public QWidget {
    Q_OBJECT
public:
    explicit DevToolAndGameGroups(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// What "Copy Cmd" puts on the clipboard for `opportunity`.
    static QString copiedCommand(const duvi::DevToolOpportunity& opportunity);

    QToolButton* refreshButton() const { return refresh_; }
    QPushButton* quickSweepButton() const { return quickSweep_; }
    QWidget* devToolBox() const { return devBox_; }
    QWidget* gameBox() const { return gameBox_; }
    QLabel* gameTitle() const { return gameTitle_; }
    /// The text shown in place of the developer-tool rows (null while rows show).
    QLabel* devToolPlaceholder() const { return devPlaceholder_; }

    void refresh();

private:
    void rebuildDevTools();
    void rebuildGames();

    WorkspaceViewModel& vm_;
    bool built_ = false;
    std::vector<duvi::DevToolOpportunity> shownTools_;
    bool shownScanning_ = false;
    std::vector<duvi::InstalledGameEntry> shownGames_;

    QWidget* devBox_;
    QVBoxLayout* devRows_;
    QLabel* devPlaceholder_ = nullptr;
    QToolButton* refresh_;
    QPushButton* quickSweep_;
    QWidget* gameBox_;
    QLabel* gameTitle_;
    QVBoxLayout* gameRows_;
};

} // namespace orvanta::ui

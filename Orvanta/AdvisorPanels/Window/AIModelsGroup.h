#pragma once
// The AI models group of the AI & Hygiene panel's right pane: the Ollama
// store card, the destination picker bar with the selected-models actions,
// and one row per local model (its runtime chip, name, offload badge, size,
// and remove, offload or restore). The list is short: rows are widgets,
// rebuilt only when the models or the busy flag change; ticking a model only
// updates the boxes and the action row.
//
// While an offload or restore of models runs every box and model button is
// disabled and the title shows a spinner.
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "Shell/FeatureRecords.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class BusyIndicator;
class ExternalDestinationPicker;
class OllamaStoreCard;

class AIModelsGroup final : public QWidget {
    Q_OBJECT
public:
    explicit AIModelsGroup(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    /// The ticked models that may move one by one (never Ollama's), in list order.
    static std::vector<duvi::AIModelEntry> selectedPerModelEntries(const WorkspaceViewModel& vm);
    /// Of those, the local ones and the ones offloaded to a connected drive.
    static std::vector<duvi::AIModelEntry> selectedLocalModels(const WorkspaceViewModel& vm);
    static std::vector<duvi::AIModelEntry> selectedOffloadedModels(const WorkspaceViewModel& vm);

    ExternalDestinationPicker* picker() const { return picker_; }
    QLabel* title() const { return title_; }
    BusyIndicator* progress() const { return progress_; }
    /// Null while the store does not exist.
    OllamaStoreCard* storeCard() const { return card_; }
    /// The picker and the selected-models row; hidden with no model and no store.
    QWidget* pickerBar() const { return pickerBar_; }
    QWidget* selectionRow() const { return selectionRow_; }
    QLabel* selectedCount() const { return selectedCount_; }
    QPushButton* offloadSelectedButton() const { return offloadSelected_; }
    QPushButton* restoreSelectedButton() const { return restoreSelected_; }
    QPushButton* clearButton() const { return clear_; }
    /// The text shown with no model and no store; null otherwise.
    QLabel* emptyText() const { return empty_; }
    /// The row of the model with that id, named "aiModel_<id>"; null when not listed.
    QWidget* modelRow(const std::string& id) const;

    void refresh();

private:
    void rebuild();
    void updateSelection();
    /// Resolves the destination a turn later, then calls `then` with it.
    void resolveLater(std::function<void(const std::string&)> then);

    WorkspaceViewModel& vm_;
    bool built_ = false;
    std::vector<duvi::AIModelEntry> shownModels_;
    std::optional<duvi::OllamaStoreStatus> shownStatus_;
    bool shownMutating_ = false;

    QLabel* title_;
    BusyIndicator* progress_;
    QVBoxLayout* content_;
    QVBoxLayout* cardSlot_;
    OllamaStoreCard* card_ = nullptr;
    QWidget* pickerBar_;
    ExternalDestinationPicker* picker_;
    QWidget* selectionRow_;
    QLabel* selectedCount_;
    QPushButton* clear_;
    QPushButton* offloadSelected_;
    QPushButton* restoreSelected_;
    QWidget* pickerDivider_;
    QVBoxLayout* rows_;
    QLabel* empty_ = nullptr;
    std::vector<QCheckBox*> boxes_;
};

} // namespace orvanta::ui

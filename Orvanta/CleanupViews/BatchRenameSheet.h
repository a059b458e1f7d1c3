#pragma once
// The sheet in which the user builds a small rename pipeline (find and
// replace or a regular expression, prefix and suffix, case, sequence number)
// for the model's rename targets, sees every new name and its conflict live
// (the refusal of the row picked, or of the first refused row, in full
// beneath the list), applies the batch and undoes the latest batch in one step.
//
// The preview waits 80 ms after the last change of an input (the rule fields
// or the targets themselves) and is computed on the model's workers; every
// computation carries a generation, so a superseded result is dropped. The
// rename and the undo run in the model on a worker; both buttons are disabled
// while one runs, and an apply clears the preview, so a batch is never
// executed twice from a preview of names that no longer exist.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SafeOps/BatchRenameEngine.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTimer;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class RenamePreviewTableModel;

class BatchRenameSheet final : public QWidget {
    Q_OBJECT

public:
    explicit BatchRenameSheet(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr int minimumSheetWidth = 700;
    static constexpr int minimumSheetHeight = 500;
    static constexpr int previewDelayMilliseconds = 80;

    /// The rules the fields describe, in pipeline order (each with a new id).
    std::vector<duvi::BatchRenameRule> activeRules() const;
    /// Changes whenever an input of the preview changes.
    std::string previewTriggerKey() const;
    const std::vector<duvi::RenamePreviewItem>& previewItems() const { return previewItems_; }
    /// Items with a new name and no conflict.
    std::int64_t readyCount() const;
    std::int64_t conflictCount() const;
    const std::optional<std::string>& statusMessage() const { return statusMessage_; }
    /// A preview is waiting for its delay or being computed.
    bool isPreviewPending() const;

    /// "Apply Rename": renames the ready items of the preview shown.
    void apply();
    /// "Undo Last Batch": undoes the model's latest batch.
    void undoLastBatch();
    /// Closes the sheet (its dialog, or the model's flag without one).
    void dismiss();

    /// Brings every part up to date with the model and the sheet's state.
    void refresh();

private:
    void inputsChanged();
    void startPreview();
    void setPreviewItems(std::vector<duvi::RenamePreviewItem> items);
    void setStatus(std::string text);
    /// Spells out beneath the list the refusal of the current row, or of the
    /// first refused row when the current one has none.
    void showConflictDetail();

    WorkspaceViewModel& vm_;
    std::vector<duvi::RenamePreviewItem> previewItems_;
    std::optional<std::string> statusMessage_;
    /// The key and targets the preview timer was last started for.
    std::string scheduledKey_;
    std::vector<std::string> scheduledTargets_;
    /// Raised by every preview start and every apply: a late result of an older one is dropped.
    std::uint64_t previewGeneration_ = 0;
    bool previewComputing_ = false;
    bool refreshPending_ = false;

    QTimer* previewTimer_;
    QLabel* titleLabel_;
    QPushButton* undoButton_;
    QLineEdit* findField_;
    QLineEdit* replaceField_;
    QCheckBox* regexToggle_;
    QLineEdit* prefixField_;
    QLineEdit* suffixField_;
    QCheckBox* caseToggle_;
    QComboBox* casePicker_;
    QCheckBox* sequenceToggle_;
    QLabel* startLabel_;
    QSpinBox* startField_;
    QLabel* padLabel_;
    QSpinBox* padField_;
    QLabel* readyLabel_;
    QLabel* conflictLabel_;
    QLabel* statusLabel_;
    QTableView* previewList_;
    QLabel* conflictDetail_;
    RenamePreviewTableModel* previewModel_;
    QPushButton* applyButton_;
};

} // namespace orvanta::ui

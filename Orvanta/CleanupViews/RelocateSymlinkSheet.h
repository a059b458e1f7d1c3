#pragma once
// The sheet that moves one item to another drive and leaves a symbolic link
// at its old path: the item with its size, its photo-edit sidecars, the
// pre-flight result, one-click target volumes, a folder chooser and the move.
//
// It is built with the workspace model alone and follows its relocation
// target. The pre-flight check, the sidecar look-up and the relocation folder
// of a target volume are asked on the model's workers; their answers arrive
// on this thread and are dropped when the sheet is gone or asked again
// meanwhile. The move runs in the model: closing the sheet does not stop it.
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SafeOps/SafeFileOperationsPreflight.h"
#include "ScanEngine/VolumeInfo.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace orvanta {
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ShortenedLabel;

class RelocateSymlinkSheet final : public QWidget {
    Q_OBJECT

public:
    explicit RelocateSymlinkSheet(WorkspaceViewModel& vm, QWidget* parent = nullptr);

    static constexpr int sheetWidth = 580;
    static constexpr const char* title = "Safe Drive Relocator (Move & Leave Symlink)";
    static constexpr const char* moveButtonTitle = "Move & Leave Symlink";
    static constexpr const char* passedText = "Pre-Flight Passed: Not protected, no open file handles detected.";

    // The sheet's state, as the user sees it.
    const std::optional<std::string>& destinationDir() const { return destinationDir_; }
    const std::optional<duvi::SafeFileOperations::PreflightCheckResult>& preflight() const { return preflight_; }
    bool isWorking() const { return isWorking_; }
    const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    /// The item: the model's target path when set and not empty.
    std::optional<std::string> sourcePath() const;

    /// The chip action: the volume's relocation folder (made when missing), else its root.
    void chooseTargetVolume(const duvi::VolumeInfo& volume);
    /// The "Choose Folder..." action.
    void chooseFolder();
    /// The button's action: starts the move into the chosen folder.
    void startMove();
    /// Closes the sheet (its dialog, or the model's flag without one).
    void dismiss();

    /// Brings every part up to date with the model and the sheet's state.
    void refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void scheduleRefresh();
    void startSourceCheck(const std::string& path);
    void refreshSource(const std::string& path);
    void refreshPreflight();
    void refreshTargets();
    void refreshDestination();

    WorkspaceViewModel& vm_;
    std::optional<std::string> destinationDir_;
    std::optional<duvi::SafeFileOperations::PreflightCheckResult> preflight_;
    std::vector<std::string> sidecars_;
    bool isWorking_ = false;
    std::optional<std::string> errorMessage_;

    /// The path the pre-flight result and the sidecars belong to.
    std::optional<std::string> checkedPath_;
    /// Raised by every check and every destination choice: a late answer of an older one is dropped.
    std::uint64_t checkGeneration_ = 0;
    std::uint64_t destinationGeneration_ = 0;
    /// What the chips were built from, to rebuild them only when it changes.
    QString chipSignature_;
    bool refreshPending_ = false;

    QWidget* body_;
    QLabel* nameLabel_;
    QLineEdit* pathField_;
    QLabel* sizeLabel_;
    QWidget* sidecarNote_;
    QLabel* sidecarText_;
    QWidget* blockedRow_;
    QLabel* blockedText_;
    QWidget* openFilesBox_;
    QLabel* openFilesHeading_;
    std::vector<ShortenedLabel*> openFileLines_;
    QWidget* passedRow_;
    QWidget* quickTargets_;
    QWidget* chipRow_;
    QScrollArea* chipScroller_;
    ShortenedLabel* destinationLabel_;
    QLabel* errorLabel_;
    QProgressBar* progress_;
    QPushButton* moveButton_;
};

} // namespace orvanta::ui

#pragma once
// The "Dual-Pane Manager" section: two panes over the live file system side
// by side, one of them active, under a toolbar that copies or moves the
// active selection into the other pane's folder, creates a folder, starts
// batch rename, previews, moves items to the Trash through the workspace
// model's checked Trash flow and scans the active folder. One line reports
// the outcome of the last operation.
//
// Copies, moves and new folders go through the workspace model, which runs
// copies and moves on a worker and then brings its tree up to date; their
// results come back to the view through a QPointer, so leaving the section
// (which deletes the view) drops the view's part of them only.
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QDialog;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;

namespace orvanta {
class ExplorerPaneModel;
class WorkspaceViewModel;
}

namespace orvanta::ui {

class ShortenedLabel;
class ExplorerPaneColumnView;

class DualPaneExplorerView final : public QWidget {
    Q_OBJECT
public:
    explicit DualPaneExplorerView(WorkspaceViewModel& vm, QWidget* parent = nullptr);
    ~DualPaneExplorerView() override;

    /// Whether motion is reduced (an hourglass instead of the spinning
    /// indicator). Qt has no such system setting: off unless set.
    static bool& reduceMotion();

    void copySelected();
    void moveSelected();
    void trashSelected();
    /// Shows the "New Folder" alert.
    void showNewFolderAlert();

    ExplorerPaneModel& leftPane() const { return *leftPane_; }
    ExplorerPaneModel& rightPane() const { return *rightPane_; }
    ExplorerPaneColumnView* leftColumn() const { return leftColumn_; }
    ExplorerPaneColumnView* rightColumn() const { return rightColumn_; }
    bool activeSideIsLeft() const { return activeSideIsLeft_; }
    const std::optional<QString>& operationFeedback() const { return operationFeedback_; }
    bool isOperating() const { return isOperating_; }
    /// The alert while it is shown.
    QDialog* newFolderAlert() const;

private:
    ExplorerPaneModel& activePane() const { return activeSideIsLeft_ ? *leftPane_ : *rightPane_; }
    ExplorerPaneModel& oppositePane() const { return activeSideIsLeft_ ? *rightPane_ : *leftPane_; }
    std::vector<std::string> activeSelection() const;
    bool panesShowSameFolder() const;
    void setActiveSide(bool left);
    void setOperating(bool operating);
    void setFeedback(std::optional<QString> text);
    void createFolder(const QString& name);
    void refreshToolbar();

    WorkspaceViewModel& vm_;
    ExplorerPaneModel* leftPane_;
    ExplorerPaneModel* rightPane_;
    bool activeSideIsLeft_ = true;
    QString newFolderName_ = QStringLiteral("New Folder");
    std::optional<QString> operationFeedback_;
    bool isOperating_ = false;

    QPushButton* copyButton_;
    QPushButton* moveButton_;
    QPushButton* newFolderButton_;
    QPushButton* renameButton_;
    QPushButton* quickLookButton_;
    QPushButton* trashButton_;
    QPushButton* visualizeButton_;
    QProgressBar* spinner_;
    QLabel* hourglass_;
    ShortenedLabel* feedbackLabel_;
    QSplitter* split_;
    ExplorerPaneColumnView* leftColumn_;
    ExplorerPaneColumnView* rightColumn_;
    QPointer<QDialog> newFolderAlert_;
};

} // namespace orvanta::ui

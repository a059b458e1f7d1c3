#pragma once
// The preview window behind the preview coordinator: our own top-level
// window showing one of the coordinator's items at a time ("1 of 3"); the
// arrow keys step through them, Space and Escape close it. Each item is
// loaded on a worker; only the newest load is shown.
#include <QWidget>

#include <cstdint>

#include "Explorer/QuickLookCoordinator.h"
#include "Explorer/Window/PreviewContent.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace orvanta::ui {

class QuickLookPreviewWindow final : public QWidget, public PreviewPanel {
    Q_OBJECT
public:
    explicit QuickLookPreviewWindow(QuickLookCoordinator& coordinator);

    /// Makes the shared coordinator's window this kind of window.
    static void install();

    bool isPanelVisible() const override { return isVisible(); }
    void showPanel() override;
    void hidePanel() override { hide(); }
    void reloadData() override;

    int currentIndex() const { return index_; }
    /// Moves to another item (clamped to the list).
    void step(int delta);
    /// "1 of 3"; empty without items.
    QString counterText() const;
    /// What is shown now (after its load finished).
    const PreviewContent& shownContent() const { return shown_; }
    /// Whether a load is still running.
    bool isLoading() const { return loading_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void loadCurrent();
    void present(PreviewContent content);

    QuickLookCoordinator& coordinator_;
    int index_ = 0;
    std::uint64_t generation_ = 0;
    bool loading_ = false;
    PreviewContent shown_;

    QLabel* counter_;
    QStackedWidget* stack_;
    QLabel* imageView_;
    QPlainTextEdit* textView_;
    QWidget* infoView_;
    QLabel* infoIcon_;
    QLabel* infoName_;
    QLabel* infoSize_;
    QLabel* infoKind_;
    QLabel* infoDate_;
};

} // namespace orvanta::ui

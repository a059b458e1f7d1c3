#pragma once
// The preview window behind the preview coordinator: our own top-level
// window showing one of the coordinator's items at a time ("1 of 3"); the
// arrow keys step through them, Space and Escape close it. Each item is
// loaded on a worker; only the newest load is shown. A picture is decoded
// at most at the screen's size and fitted to the window at every resize.
#include <QWidget>

#include <cstdint>

#include "Explorer/QuickLookCoordinator.h"
#include "Explorer/Window/PreviewContent.h"

class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace orvanta::ui {

class ElidedLabel;

/// A picture fitted into the widget's area (aspect kept, never enlarged past
/// its own pixels), scaled again whenever the area changes size.
class PreviewImageView final : public QWidget {
    Q_OBJECT
public:
    explicit PreviewImageView(QWidget* parent = nullptr);
    void setImage(QImage image);
    /// Where the picture is drawn, in the widget's coordinates (empty without one).
    QRect imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    /// The picture at the size last drawn, made once per size.
    QPixmap scaled_;
};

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
    PreviewImageView* imageView_;
    /// Under a picture or a text: its name, and its kind and size.
    QWidget* caption_;
    ElidedLabel* captionName_;
    QLabel* captionDetail_;
    QPlainTextEdit* textView_;
    QWidget* infoView_;
    QLabel* infoIcon_;
    QLabel* infoName_;
    QLabel* infoSize_;
    QLabel* infoKind_;
    QLabel* infoDate_;
};

} // namespace orvanta::ui
